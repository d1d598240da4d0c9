"""The settings window's end-to-end scenarios, written once for both builds.

SettingsScenarios holds the tests; a build's TestCase mixes it in and sets
self.app in setUp to its SettingsDriver: what starts that build's tamsel,
presses keys in it, reads and writes its record and ends it. A scenario
says what a person does and sees; the driver says how, on its build. Where
the builds really differ, the driver says so, as data or as a step, never
a scenario. Not a test module itself: tests/e2e/run.py collects only
test_*_linux.py and test_*_windows.py."""

import harness

# The window's client area and controls in twips, as the form describes them.
CLIENT_TWIPS = (3060, 1470)
CONTROLS = {
    "コピーする文字（最大５０文字）": (120, 480, 2415, 255),
    "Text1": (120, 720, 2775, 270),
    "設定更新": (480, 1080, 1065, 255),
    "閉じる": (1680, 1080, 1065, 255),
}


class SettingsDriver:
    """One build's tamsel, driven from outside on `display` for the TestCase
    `test` (its cleanups and assertions). A build's driver gives the steps
    below that say "the build's"; the rest is the same on both."""

    name = None  # the build in screenshot names: "linux", "windows"
    WINDOW_WAIT = RECORD_WAIT = END_WAIT = None  # seconds, the build's bounds

    def __init__(self, test, display):
        self.test = test
        self.display = display

    # -- the build's -------------------------------------------------------------

    def start(self, env=None):
        """Starts tamsel and waits until its window has the focus: (process, window)."""
        raise NotImplementedError

    def key(self, *keys):
        raise NotImplementedError

    def type(self, text):
        raise NotImplementedError

    def record(self):
        """The stored text as a tool nobody here wrote reads it; None when there is none."""
        raise NotImplementedError

    def write_record(self, text):
        raise NotImplementedError

    def remove_record(self):
        raise NotImplementedError

    def copy_in_x(self, text):
        """Copies text in an X program and returns once tamsel would paste it."""
        raise NotImplementedError

    def put_on_clipboard(self, text):
        """Puts text, exactly as it is, where tamsel's Ctrl+V pastes from."""
        raise NotImplementedError

    def run_copy(self):
        """Runs the build's copy until it ends (it stamps the record onto the clipboard)."""
        raise NotImplementedError

    def input_method_env(self, ime):
        """The environment in which tamsel takes its keys through `ime` (a harness.InputMethod)."""
        raise NotImplementedError

    def read_box(self):
        """Text1's text as it is now."""
        raise NotImplementedError

    def refuse_saves(self):
        """Makes the store refuse every save from now on, until allow_saves()."""
        raise NotImplementedError

    def allow_saves(self):
        raise NotImplementedError

    # -- the same on both ----------------------------------------------------------

    def clipboard(self):
        """The X clipboard as another program pastes it."""
        return self.display.clipboard()

    def wait_record(self, text):
        try:
            harness.wait_until(lambda: self.record() == text, self.RECORD_WAIT, f"the record to hold {text!r}")
        except harness.Timeout:
            self.test.assertEqual(self.record(), text)

    def wait_end(self, proc, why):
        harness.wait_until(lambda: harness.process_ended(proc), self.END_WAIT, f"tamsel to end by {why}")
        self.test.assertEqual(proc.returncode, 0)

    def end_with_f6(self, proc):
        self.key("F6")
        self.wait_end(proc, "F6")

    def click_control(self, window, text):
        """Clicks the middle of the control with this text, where the form puts it at 96 DPI."""
        bx, by, bw, bh = harness.pixels(CONTROLS[text])
        x, y, _, height = self.display.geometry(window)
        menu = height - harness.pixels(CLIENT_TWIPS)[1]
        self.display.run(["xdotool", "mousemove", str(x + bx + bw // 2), str(y + menu + by + bh // 2),
                          "click", "1"])

    def message_boxes(self, proc):
        return self.display.windows(name="^Tamsel$", pid=proc.pid)

    def screenshot(self, what):
        self.display.screenshot(f"tamsel-{self.name}-{what}")


# The box's limit: (what, the box's text at start, how it is edited, clipboard, saved).
FIFTY = "あ" * 25 + "a" * 25
LIMIT_CASES = [
    ("51st typed", "", lambda app: app.type("a" * 50 + "bc"), None, "a" * 50),
    ("51st pasted", "", lambda app: app.key("ctrl+v"), FIFTY + "xyz", FIFTY),
    ("a pair is not cut", "a" * 49, lambda app: app.key("End", "ctrl+v"), "😀z", "a" * 49),
    ("a pair that fits", "a" * 48, lambda app: app.key("End", "ctrl+v"), "😀z", "a" * 48 + "😀"),
]

# A pasted text ends at its first line feed, with up to two carriage returns
# before it, as Windows' single-line box pastes it: (pasted, saved).
LINE_BREAK_CASES = [
    ("first line\r\nsecond line\n", "first line"),
    ("one\r\r\ntwo", "one"),
    ("a\rb\nc", "a\rb"),
    ("\nsecond", ""),
]


class SettingsScenarios:
    """The scenarios; self.app is the build's SettingsDriver."""

    # -- saving ----------------------------------------------------------------

    def test_pasted_japanese_text_saved_with_f4_is_what_copy_stamps(self):
        app = self.app
        text = "日本語のテキスト　全角ＡＢＣ 😀 abc"
        self.assertIsNone(app.record())
        proc, _ = app.start()
        self.assertIsNone(app.record(), "Load wrote the default")
        app.copy_in_x(text)
        app.key("ctrl+a", "ctrl+v")
        app.key("F4")
        app.wait_record(text)
        self.assertIsNone(proc.poll(), "saving ended the program")
        app.end_with_f6(proc)
        app.display.set_clipboard("earlier")
        app.run_copy()
        self.assertEqual(app.clipboard(), text)

    def test_the_box_takes_fifty_units_typed_or_pasted(self):
        app = self.app
        for what, start, edit, clip, saved in LIMIT_CASES:
            with self.subTest(what):
                app.write_record(start)
                proc, _ = app.start()
                if clip is not None:
                    app.put_on_clipboard(clip)
                if not start:
                    app.key("ctrl+a", "BackSpace")
                edit(app)
                app.key("F4")
                app.wait_record(saved)
                app.end_with_f6(proc)

    def test_a_pasted_line_break_ends_the_text_as_in_a_plain_box(self):
        app = self.app
        for pasted, saved in LINE_BREAK_CASES:
            with self.subTest(repr(pasted)):
                app.write_record("before")
                proc, _ = app.start()
                app.put_on_clipboard(pasted)
                app.key("ctrl+a", "ctrl+v", "F4")
                app.wait_record(saved)
                app.end_with_f6(proc)

    def test_alt_f_then_s_saves_and_the_empty_text_is_a_text(self):
        app = self.app
        app.write_record("before")
        proc, _ = app.start()
        app.key("ctrl+a", "BackSpace")
        app.key("alt+f")
        app.key("s")
        app.wait_record("")
        self.assertIsNone(proc.poll())
        app.end_with_f6(proc)

    def test_a_reading_converted_by_ibus_goes_into_text1_within_the_limit(self):
        harness.require("ibus-daemon", "ibus", "gsettings", "gdbus", "dbus-daemon", "dbus-monitor")
        app = self.app
        ime = harness.InputMethod(app.display).__enter__()
        self.addCleanup(ime.__exit__, None, None, None)
        env = app.input_method_env(ime)
        cases = [
            # (what, the box's text at start, saved)
            ("converted", "", "日本語"),
            # Three characters committed at once where one fits: one goes in.
            ("at the limit", "a" * 49, "a" * 49 + "日"),
        ]
        for what, start, saved in cases:
            with self.subTest(what):
                app.write_record(start)
                before = ime.focused_context()
                proc, _ = app.start(env)
                ime.wait_for_new_context(before)
                app.key("ctrl+a", "BackSpace") if not start else app.key("End")
                # Typed as a reading, converted with Space and committed with
                # Return once the conversion is drawn, as a person would.
                app.type("nihongo")
                with ime.preedit_drawn("日本語"):
                    app.key("space")
                app.key("Return")
                # Until the converted text shows in the box, as a person waits:
                # the input method hands it over after the keys. A commit put in
                # the wrong place, or more of it than fits, shows, and fails.
                try:
                    harness.wait_until(lambda: app.read_box() == saved, 30, f"the box to hold {saved!r}",
                                       interval=0.3)
                except harness.Timeout:
                    app.screenshot(f"ibus-failed-{what.replace(' ', '-')}")
                    self.assertEqual(app.read_box(), saved)
                if not start:
                    app.screenshot("ibus")
                app.key("F4")
                app.wait_record(saved)
                app.end_with_f6(proc)

    # -- ending ----------------------------------------------------------------

    def test_every_way_of_ending_saves_nothing(self):
        app = self.app
        ways = {
            "閉じる": lambda w: app.click_control(w, "閉じる"),
            "F6": lambda w: app.key("F6"),
            "終了(&E)": lambda w: (app.key("alt+f"), app.key("e")),
            "Alt+F4": lambda w: app.key("alt+F4"),
            "the close box": app.display.click_close_box,
        }
        for way, end in ways.items():
            with self.subTest(way):
                app.write_record("before")
                proc, window = app.start()
                app.type("edited")
                end(window)
                app.wait_end(proc, way)
                self.assertEqual(app.record(), "before")

    def test_tab_reaches_the_buttons_in_order_and_neither_takes_enter_or_esc(self):
        # Keys are handled in order: a save by Return would show in the second
        # case, an end by Escape in the first.
        app = self.app
        cases = [
            # (what, keys after the edit, the record at the end)
            ("Tab to 設定更新", ["Return", "Escape", "Tab", "space"], "edited"),
            ("Tab, Tab to 閉じる", ["Return", "Escape", "Tab", "Tab", "space"], None),
        ]
        for what, keys, saved in cases:
            with self.subTest(what):
                app.remove_record()
                proc, _ = app.start()
                app.key("ctrl+a")
                app.type("edited")
                app.key(*keys)
                if saved is None:
                    app.wait_end(proc, "閉じる")
                    self.assertIsNone(app.record(), "Return saved")
                else:
                    app.wait_record(saved)
                    self.assertIsNone(proc.poll(), "Escape ended the program")
                    app.end_with_f6(proc)

    # -- a failed save -----------------------------------------------------------

    def test_a_failed_save_shows_the_message_box_and_keeps_the_window_and_the_edit(self):
        app = self.app
        proc, window = app.start()
        app.key("ctrl+a")
        app.type("my edit")
        app.refuse_saves()
        app.key("F4")
        boxes = harness.wait_until(lambda: app.message_boxes(proc), app.WINDOW_WAIT,
                                   "the message box titled Tamsel")
        self.assertEqual(len(boxes), 1)
        app.screenshot("failed-save")
        self.assertIsNone(app.record())
        self.assertIsNone(proc.poll(), "the failed save ended the program")
        app.display.wait_focus(boxes[0], "the message box to have the focus", timeout=app.WINDOW_WAIT)
        app.key("Return")
        harness.wait_until(lambda: not app.message_boxes(proc), app.WINDOW_WAIT, "the message box to close")
        self.assertIn(window, app.display.windows(pid=proc.pid))
        # F4 goes to the window only once the focus has come back from the box.
        app.display.wait_focus(window, "tamsel's window to have the focus again", timeout=app.WINDOW_WAIT)
        app.allow_saves()
        app.key("F4")
        app.wait_record("my edit")
        app.end_with_f6(proc)
