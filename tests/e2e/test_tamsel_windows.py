"""tamsel.exe under Wine in the Japanese locale, driven from outside with
xdotool and checked with Wine's own `reg`, xclip, xwininfo and xprop; a
real copy.exe stamps what it saved."""

import pathlib
import re
import subprocess
import tempfile
import unittest

import harness
import test_copy_windows as copy_tests
import wine

EXE = harness.WINDOWS_BIN / "tamsel.exe"
TOOLS = harness.WINDOWS_BIN
APPLICATION_KEY = r"HKCU\Software\VB and VBA Program Settings\tasmel_nadro"
RECORD_KEY = APPLICATION_KEY + r"\Text"
CAPTION = "MainForm（設定画面）"
CLIENT_TWIPS = (3060, 1470)
# Child windows by their text: (class, twips rectangle).
CONTROLS = {
    "コピーする文字（最大５０文字）": ("Static", (120, 480, 2415, 255)),
    "Text1": ("Edit", (120, 720, 2775, 270)),
    "設定更新": ("Button", (480, 1080, 1065, 255)),
    "閉じる": ("Button", (1680, 1080, 1065, 255)),
}
WINDOW_WAIT = 60
END_WAIT = 30
pixels = copy_tests.pixels


class TamselUnderWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.require("Xvfb", "openbox", "xclip", "xdotool", "xwininfo", "xprop", "import",
                        "wine", "wineserver")
        for exe in (EXE, harness.WINDOWS_BIN / "copy.exe", TOOLS / "childrects.exe", TOOLS / "dpichange.exe"):
            if not exe.exists():
                raise unittest.SkipTest(f"{exe} is not built (cmake --build --preset windows)")
        cls.display, _, cls.session = wine.display_session()

    @classmethod
    def tearDownClass(cls):
        wine.end_session(cls.display, cls.session)

    def setUp(self):
        self.session.reg_delete(APPLICATION_KEY)

    # -- helpers ---------------------------------------------------------------

    def record(self):
        """The stored text as `reg export` writes it out; None when absent."""
        with tempfile.TemporaryDirectory() as folder:
            out = pathlib.Path(folder) / "record.reg"
            status, _ = self.session.reg("export", RECORD_KEY, "Z:" + str(out).replace("/", "\\"), "/y",
                                         check=False)
            if status != 0 or not out.exists():
                return None
            text = out.read_bytes().decode("utf-16")
        found = re.search(r'^"Data"="((?:[^"\\]|\\.)*)"', text, re.MULTILINE)
        if not found:
            return None
        escapes = {"\\": "\\", '"': '"', "n": "\n", "r": "\r", "0": "\0"}
        return re.sub(r"\\(.)", lambda m: escapes.get(m.group(1), m.group(0)), found.group(1))

    def store(self, text):
        self.session.reg_add(RECORD_KEY, "Data", text)

    def start(self, env=None):
        proc = self.session.start_program("tamsel", env=env)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait(10)))
        windows = harness.wait_until(lambda: self.display.windows(name=CAPTION, pid=proc.pid), WINDOW_WAIT,
                                     "tamsel's window")
        self.assertEqual(len(windows), 1)
        window = windows[0]
        self.display.wait_focus(window, "tamsel's window to have the focus", timeout=10)
        return proc, window

    def key(self, *keys):
        self.display.run(["xdotool", "key", "--clearmodifiers", "--delay", "30", *keys])

    def type(self, text):
        self.display.run(["xdotool", "type", "--delay", "10", text])

    def wait_record(self, text):
        try:
            harness.wait_until(lambda: self.record() == text, 15, f"the record to hold {text!r}")
        except harness.Timeout:
            self.assertEqual(self.record(), text)

    def wait_end(self, proc, why):
        harness.wait_until(lambda: harness.process_ended(proc), END_WAIT, f"tamsel to end by {why}")
        self.assertEqual(proc.returncode, 0)

    def set_windows_clipboard(self, text):
        """Puts text on the Windows clipboard as it is, at once (the X bridge
        brings a new X clipboard over a moment later and turns line feeds into
        CR LF); returns what a plain single-line EDIT pastes of it."""
        tool = self.session.start_exe(TOOLS / "editpaste.exe", stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        out, _ = tool.communicate(text.encode("utf-8"), timeout=WINDOW_WAIT)
        self.assertEqual(tool.returncode, 0)
        return out.decode("utf-8")

    def windows_clipboard(self):
        tool = self.session.start_exe(TOOLS / "editpaste.exe", "--read", stdout=subprocess.PIPE)
        out, _ = tool.communicate(timeout=WINDOW_WAIT)
        return out.decode("utf-8") if tool.returncode == 0 else None

    def box_text(self):
        """Text1's text as another program reads it (WM_GETTEXT); None without the window."""
        status, out = wine.wine_command(["wine", str(TOOLS / "windowtext.exe"), CAPTION], self.session.env)
        if status != 0:
            return None
        # The tool's stdout is in text mode: every "\n" arrives as "\r\n".
        _, _, text = out.replace("\r\n", "\n").partition("\n--\n")
        return text[:-1] if text.endswith("\n") else text

    def child_rects(self):
        tool = self.session.start_exe(TOOLS / "childrects.exe", CAPTION, stdout=subprocess.PIPE)
        out, _ = tool.communicate(timeout=WINDOW_WAIT)
        self.assertEqual(tool.returncode, 0, out)
        lines = out.decode("utf-8").splitlines()
        client = tuple(map(int, lines[0].split()[1:]))
        children = {}
        for line in lines[1:]:
            kind, x, y, w, h, *text = line.split(" ", 5)
            children[kind, text[0] if text else ""] = (int(x), int(y), int(w), int(h))
        return client, children

    def click_control(self, window, rect_twips):
        bx, by, bw, bh = pixels(rect_twips)
        x, y, width, height = self.display.geometry(window)
        menu = height - pixels(CLIENT_TWIPS)[1]
        self.display.run(["xdotool", "mousemove", str(x + bx + bw // 2), str(y + menu + by + bh // 2),
                          "click", "1"])

    # -- saving ----------------------------------------------------------------

    def test_pasted_japanese_text_saved_with_f4_is_what_copy_stamps(self):
        text = "日本語のテキスト　全角ＡＢＣ 😀 abc"
        proc, _ = self.start()
        self.assertIsNone(self.record(), "Load wrote the default")
        # Copied in an X program, pasted once Wine's bridge has brought it over.
        self.display.set_clipboard(text)
        harness.wait_until(lambda: self.windows_clipboard() == text, 15, "Wine to see the X clipboard")
        self.key("ctrl+a", "ctrl+v", "F4")
        self.wait_record(text)
        self.assertIsNone(proc.poll(), "saving ended the program")
        self.key("F6")
        self.wait_end(proc, "F6")
        self.display.set_clipboard("earlier")
        copy = self.session.start_program("copy")
        harness.wait_until(lambda: harness.process_ended(copy), WINDOW_WAIT + END_WAIT, "copy.exe to end")
        self.assertEqual(self.display.clipboard(), text)

    def test_the_box_takes_fifty_units_typed_or_pasted(self):
        fifty = "あ" * 25 + "a" * 25
        cases = [
            # (what, the box's text at start, how it is edited, clipboard, saved)
            ("51st typed", "", lambda: self.type("a" * 50 + "bc"), None, "a" * 50),
            ("51st pasted", "", lambda: self.key("ctrl+v"), fifty + "xyz", fifty),
            ("a pair is not cut", "a" * 49, lambda: self.key("End", "ctrl+v"), "😀z", "a" * 49),
        ]
        for what, start, edit, clip, saved in cases:
            with self.subTest(what):
                self.store(start)
                proc, _ = self.start()
                if clip is not None:
                    self.set_windows_clipboard(clip)
                if not start:
                    self.key("ctrl+a", "BackSpace")
                edit()
                self.key("F4")
                self.wait_record(saved)
                self.key("F6")
                self.wait_end(proc, "F6")

    def test_a_pasted_line_break_ends_the_text_as_in_a_plain_box(self):
        for pasted, expected in [("first line\r\nsecond", "first line"), ("one\r\r\ntwo", "one"),
                                 ("a\rb\nc", "a\rb"), ("\nsecond", "")]:
            with self.subTest(repr(pasted)):
                self.store("before")
                proc, _ = self.start()
                plain = self.set_windows_clipboard(pasted)
                self.assertEqual(plain, expected, "Wine's own single-line box")
                self.key("ctrl+a", "ctrl+v", "F4")
                self.wait_record(plain)
                self.key("F6")
                self.wait_end(proc, "F6")

    def test_alt_f_then_s_saves_the_empty_text(self):
        self.store("before")
        proc, _ = self.start()
        self.key("ctrl+a", "BackSpace", "alt+f", "s")
        self.wait_record("")
        self.assertIsNone(proc.poll())
        self.key("F6")
        self.wait_end(proc, "F6")

    def test_a_reading_converted_by_ibus_through_wines_xim_goes_into_text1_within_the_limit(self):
        harness.require("ibus-daemon", "ibus", "gsettings", "gdbus", "dbus-daemon", "dbus-monitor")
        with harness.InputMethod(self.display) as ime:
            # Wine's X11 driver talks to ibus as an XIM server.
            env = dict(self.session.env, XMODIFIERS="@im=ibus")
            for what, start, saved in [("converted", "", "日本語"),
                                       # three characters committed where one fits
                                       ("at the limit", "a" * 49, "a" * 49 + "日")]:
                with self.subTest(what):
                    self.store(start)
                    before = ime.focused_context()
                    proc, _ = self.start(env)
                    ime.wait_for_new_context(before)
                    self.key("ctrl+a", "BackSpace") if not start else self.key("End")
                    self.type("nihongo")
                    with ime.preedit_drawn("日本語"):
                        self.key("space")
                    self.key("Return")
                    # As a person does, until the converted text shows in the
                    # box: a key sent earlier can overtake the input method's
                    # commit (Ctrl+A then selects the text the commit replaces).
                    try:
                        harness.wait_until(lambda: self.box_text() == saved, 30, f"the box to hold {saved!r}")
                    except harness.Timeout:
                        self.display.screenshot(f"tamsel-windows-ibus-failed-{what.replace(' ', '-')}")
                        self.assertEqual(self.box_text(), saved)
                    if not start:
                        self.display.screenshot("tamsel-windows-ibus")
                    self.key("F4")
                    self.wait_record(saved)
                    self.key("F6")
                    self.wait_end(proc, "F6")

    # -- ending ----------------------------------------------------------------

    def test_every_way_of_ending_saves_nothing(self):
        ways = {
            "閉じる": lambda w: self.click_control(w, CONTROLS["閉じる"][1]),
            "F6": lambda w: self.key("F6"),
            "終了(&E)": lambda w: self.key("alt+f", "e"),
            "Alt+F4": lambda w: self.key("alt+F4"),
            "the close box": self.display.click_close_box,
        }
        for way, end in ways.items():
            with self.subTest(way):
                self.store("before")
                proc, window = self.start()
                self.type("edited")
                end(window)
                self.wait_end(proc, way)
                self.assertEqual(self.record(), "before")

    def test_tab_reaches_the_buttons_in_order_and_neither_takes_enter_or_esc(self):
        # Keys are handled in order: a save by Return would show in the second
        # case, an end by Escape in the first.
        cases = [
            # (what, keys after the edit, the record at the end)
            ("Tab to 設定更新", ["Return", "Escape", "Tab", "space"], "edited"),
            ("Tab, Tab to 閉じる", ["Return", "Escape", "Tab", "Tab", "space"], None),
        ]
        for what, keys, saved in cases:
            with self.subTest(what):
                self.session.reg_delete(APPLICATION_KEY)
                proc, _ = self.start()
                self.key("ctrl+a")
                self.type("edited")
                self.key(*keys)
                if saved is None:
                    self.wait_end(proc, "閉じる")
                    self.assertIsNone(self.record(), "Return saved")
                else:
                    self.wait_record(saved)
                    self.assertIsNone(proc.poll(), "Escape ended the program")
                    self.key("F6")
                    self.wait_end(proc, "F6")

    # -- a failed save -----------------------------------------------------------

    def test_a_failed_save_shows_the_box_and_keeps_the_window_and_the_edit(self):
        # A volatile application key: the record's key under it, not volatile,
        # cannot be created, not even by an administrator.
        tool = self.session.start_exe(TOOLS / "volatilekey.exe", APPLICATION_KEY.split("\\", 1)[1],
                                      stdout=subprocess.PIPE)
        out, _ = tool.communicate(timeout=WINDOW_WAIT)
        self.assertEqual((tool.returncode, out.strip()), (0, b"created"))
        proc, window = self.start()
        self.key("ctrl+a")
        self.type("my edit")
        self.key("F4")
        boxes = harness.wait_until(lambda: self.display.windows(name="^Tamsel$", pid=proc.pid), 15,
                                   "the message box titled Tamsel")
        self.assertEqual(len(boxes), 1)
        self.display.screenshot("tamsel-windows-failed-save")
        self.assertIsNone(self.record())
        self.assertIsNone(proc.poll(), "the failed save ended the program")
        self.display.wait_focus(boxes[0], "the message box to have the focus", timeout=10)
        self.key("Return")
        harness.wait_until(lambda: not self.display.windows(name="^Tamsel$", pid=proc.pid), 15,
                           "the message box to close")
        self.assertIn(window, self.display.windows(pid=proc.pid))
        self.session.reg_delete(APPLICATION_KEY)
        self.key("F4")
        self.wait_record("my edit")
        self.key("F6")
        self.wait_end(proc, "F6")

    # -- the window ----------------------------------------------------------------

    def test_window_shape_and_layout_in_pixels_at_96_and_144_dpi(self):
        for dpi in (96, 144):
            with self.subTest(dpi=dpi):
                if dpi != 96:
                    # Wine takes the screen's DPI from the registry at each program's start.
                    self.session.reg_add(copy_tests.DPI_KEY, "LogPixels", str(dpi), "REG_DWORD")
                    self.addCleanup(self.session.reg, "delete", copy_tests.DPI_KEY, "/v", "LogPixels", "/f",
                                    check=False)
                proc, window = self.start()
                client, children = self.child_rects()
                self.assertEqual(client, pixels(CLIENT_TWIPS, dpi))
                for text, (kind, rect) in CONTROLS.items():
                    # Another process reads a box's creation text, which is empty.
                    shown = "" if text == "Text1" else text
                    self.assertEqual(children.get((kind, shown)), pixels(rect, dpi), text)
                x, y, width, height = self.display.geometry(window)
                self.assertEqual(width, client[0])
                self.assertGreater(height - client[1], 10, "a menu bar above the client area")
                screen_width, _ = map(int, self.display.run(["xdotool", "getdisplaygeometry"]).stdout.split())
                self.assertLessEqual(abs(x + width / 2 - screen_width / 2), 1)
                props = self.display.run(["xprop", "-id", str(window)]).stdout
                self.assertNotIn("_NET_WM_STATE_SKIP_TASKBAR", props)
                self.assertIn("_NET_WM_ICON(CARDINAL)", props)
                hints = self.display.run(["xprop", "-id", str(window), "WM_NORMAL_HINTS"]).stdout
                self.assertIn(f"program specified minimum size: {width} by {height}", hints)
                self.assertIn(f"program specified maximum size: {width} by {height}", hints)
                # Wine asks for neither a minimize nor a maximize function
                # (openbox draws both buttons on any normal window anyway).
                harness.assert_window_functions(self, self.display, window)
                self.display.run(["import", "-window", str(window),
                                  str(harness.SCREENS / f"tamsel-windows-window-{dpi}dpi.png")])
                self.display.screenshot(f"tamsel-windows-{dpi}dpi")
                self.key("F6")
                self.wait_end(proc, "F6")


    def test_a_change_of_dpi_lays_the_running_window_out_again_at_the_new_dpi(self):
        # Wine has one DPI for every screen: dpichange.exe tells the window
        # it is on a screen of 144 DPI and back, from another process, with a
        # place in lParam that points into the tool's own memory: the window
        # takes the layout where it is.
        proc, window = self.start()
        for dpi in (144, 96):
            with self.subTest(dpi=dpi):
                x, y, _, _ = self.display.geometry(window)
                tool = self.session.start_exe(TOOLS / "dpichange.exe", CAPTION, str(dpi), stdout=subprocess.PIPE)
                out, _ = tool.communicate(timeout=WINDOW_WAIT)
                self.assertEqual(tool.returncode, 0, out)
                self.assertIsNone(proc.poll(), "tamsel ended")
                client, children = self.child_rects()
                self.assertEqual(client, pixels(CLIENT_TWIPS, dpi))
                for text, (kind, rect) in CONTROLS.items():
                    shown = "" if text == "Text1" else text
                    self.assertEqual(children.get((kind, shown)), pixels(rect, dpi), text)
                # The X window follows, as xwininfo sees it.
                harness.wait_until(lambda: self.display.geometry(window)[2] == client[0], 10,
                                   f"the window {client[0]} pixels wide")
                self.assertEqual(self.display.geometry(window)[:2], (x, y), "the window moved")
                self.display.screenshot(f"tamsel-windows-changed-to-{dpi}dpi")
                self.display.run(["import", "-window", str(window),
                                  str(harness.SCREENS / f"tamsel-windows-window-changed-to-{dpi}dpi.png")])
        self.key("F6")
        self.wait_end(proc, "F6")


    def test_dpi_messages_from_another_process_with_values_no_system_sends(self):
        # Any process on the desktop can send these two messages; a pointer
        # in lParam from another process points at nothing of the window's,
        # and a DPI of 0 or 65535 is no screen's. Wine swallows a fault in a
        # window procedure called for a sent message (as WOW64 does), so the
        # program would stay up: its own exception trace tells.
        # Each with the DPI the window is laid out at afterwards: 144 DPI is a
        # screen's, taken without the pointer, the rest is refused.
        cases = [
            ("changed", "0x00900090", "0x10", 144),  # WM_DPICHANGED, 144 DPI, a pointer to nothing
            ("scaled", "96", "0x10", 144),  # WM_GETDPISCALEDSIZE, a pointer to nothing
            ("scaled", "0x7fffffff", "0x10", 144),
            ("changed", "0xffffffff", "0", 144),
            ("changed", "0x00600090", "0x10", 144),  # 144 across, 96 down
            # Posted, it comes to the window from its own thread's queue.
            ("posted", "0x00600060", "0x10", 96),
        ]
        env = dict(self.session.env, WINEDEBUG="+seh")
        with tempfile.TemporaryDirectory() as folder:
            trace_path = pathlib.Path(folder) / "seh.log"
            with open(trace_path, "wb") as trace:
                proc = self.session.display.start(wine.command_for("tamsel"), env=env, stderr=trace)
            self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait(10)))
            harness.wait_until(lambda: self.display.windows(name=CAPTION, pid=proc.pid), WINDOW_WAIT,
                               "tamsel's window")
            for message, wparam, lparam, dpi in cases:
                with self.subTest(message=message, wparam=wparam, lparam=lparam):
                    before = trace_path.read_bytes().count(b"EXCEPTION_ACCESS_VIOLATION")
                    tool = self.session.start_exe(TOOLS / "dpihostile.exe", CAPTION, message, wparam, lparam,
                                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                    out, _ = tool.communicate(timeout=WINDOW_WAIT)
                    self.assertIsNone(proc.poll(), f"tamsel ended: {out!r}")
                    self.assertEqual(tool.returncode, 0, out)
                    # A posted message is handled after the tool has ended: the new layout tells.
                    harness.wait_until(lambda: self.child_rects()[0] == pixels(CLIENT_TWIPS, dpi), WINDOW_WAIT,
                                       f"the layout at {dpi} DPI")
                    faults = trace_path.read_bytes().count(b"EXCEPTION_ACCESS_VIOLATION") - before
                    self.assertEqual(faults, 0, "tamsel faulted on the message")
            self.key("F6")
            self.wait_end(proc, "F6")

    def test_a_dpi_no_screen_has_is_refused(self):
        # WM_DPICHANGED with 65535 DPI from another process: the window
        # would be laid out 682 times as large as at 96 DPI.
        proc, window = self.start()
        tool = self.session.start_exe(TOOLS / "dpichange.exe", CAPTION, "65535", stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT)
        out, _ = tool.communicate(timeout=WINDOW_WAIT)
        self.assertIsNone(proc.poll(), f"tamsel ended: {out!r}")
        client, _ = self.child_rects()
        self.display.screenshot("tamsel-windows-dpi-65535")
        self.assertEqual(client, pixels(CLIENT_TWIPS, 96), out)
        self.key("F6")
        self.wait_end(proc, "F6")


if __name__ == "__main__":
    unittest.main()
