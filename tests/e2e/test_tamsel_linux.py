"""End-to-end tests of the Linux build of tamsel: the real settings window on
a private X display with a window manager, driven with xdotool, the record
checked in its INI file and through a real `copy`."""

import contextlib
import ctypes
import os
import pathlib
import re
import shutil
import unittest

import harness

TAMSEL = harness.LINUX_BIN / "tamsel"
COPY = harness.LINUX_BIN / "copy"
RECORD = harness.RECORD
PR_SET_CHILD_SUBREAPER = 36
# Twips at 96 DPI: 15 per pixel.
CLIENT = (3060 // 15, 1470 // 15)
COMMAND2_CENTRE = ((1680 + 1065 // 2) // 15, (1080 + 255 // 2) // 15)
CLIENT_TWIPS = (3060, 1470)
# The controls' twips rectangles, top to bottom, left to right.
CONTROL_TWIPS = [(120, 480, 2415, 255), (120, 720, 2775, 270), (480, 1080, 1065, 255), (1680, 1080, 1065, 255)]


def pixels(twips, dpi):
    """Twips to pixels as Windows rounds them: to the nearest, halves up."""
    return tuple((t * dpi + 720) // 1440 for t in twips)
# The banner's first blue pixels, from its pixel map: where they appear on the
# screen tells where the client area begins.
BANNER = pathlib.Path(__file__).resolve().parents[2] / "resources" / "pixmaps" / "banner.txt"


def banner_blue_box():
    lines = BANNER.read_text(encoding="utf-8").splitlines()
    rows = lines[lines.index("pixels:") + 1:]
    points = [(x, y) for y, row in enumerate(rows) for x, c in enumerate(row) if c == "b"]
    return min(x for x, _ in points), min(y for _, y in points), max(x for x, _ in points), max(y for _, y in points)


class TamselLinuxTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.require("Xvfb", "openbox", "xclip", "xdotool", "xwininfo", "xprop", "import")
        if not TAMSEL.exists() or not COPY.exists():
            raise unittest.SkipTest("tamsel or copy is not built (cmake --build --preset linux)")
        # The clipboard holder copy forks is reparented to us and reaped.
        ctypes.CDLL(None).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

    def setUp(self):
        self.display = harness.Display().__enter__()
        self.config = pathlib.Path(self.display.env["XDG_CONFIG_HOME"])
        self.addCleanup(self.display.__exit__, None, None, None)

    # --- helpers -------------------------------------------------------------

    def record(self):
        """The stored text as the key file holds it; None when absent."""
        path = self.config / RECORD
        if not path.is_file():
            return None
        section = None
        for line in path.read_text(encoding="utf-8").splitlines():
            if line.startswith("["):
                section = line.strip()[1:-1]
            elif section == "Text" and line.startswith("Data="):
                return harness.key_file_text(line[len("Data="):])
        return None

    def write_record(self, text):
        harness.write_record(self.config, text)

    def start(self, env=None):
        proc = self.display.start([str(TAMSEL)], **({"env": env} if env else {}))
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait(5)))
        windows = harness.wait_until(lambda: self.display.windows(name="MainForm", pid=proc.pid), 15,
                                     "tamsel's window")
        window = windows[0]
        self.display.wait_focus(window, "tamsel's window to have the focus", timeout=5)
        # The settings program never stamps: no clipboard holder, no child at all.
        children = [pid for pid, (_, parent, _) in harness.process_table().items() if parent == proc.pid]
        self.assertEqual(children, [], "tamsel started a child process")
        return proc, window

    def key(self, *keys):
        self.display.run(["xdotool", "key", "--clearmodifiers", *keys])

    def type(self, text):
        self.display.run(["xdotool", "type", "--delay", "5", text])

    def wait_record(self, text):
        try:
            harness.wait_until(lambda: self.record() == text, 10, f"the record to hold {text!r}")
        except harness.Timeout:
            self.assertEqual(self.record(), text)

    def end_with_f6(self, proc):
        self.key("F6")
        harness.wait_until(lambda: harness.process_ended(proc), 10, "tamsel to end")
        self.assertEqual(proc.returncode, 0)

    # --- saving ----------------------------------------------------------------

    def test_pasted_japanese_text_saved_with_f4_is_what_copy_stamps(self):
        text = "日本語のテキスト　全角ＡＢＣ 😀 abc"
        self.assertIsNone(self.record())
        proc, _ = self.start()
        self.assertIsNone(self.record(), "Load wrote the default")
        self.display.set_clipboard(text)
        self.key("ctrl+a", "ctrl+v")
        self.key("F4")
        self.wait_record(text)
        self.assertIsNone(proc.poll(), "saving ended the program")
        self.end_with_f6(proc)
        copy = self.display.start([str(COPY)])
        self.display.set_clipboard("earlier")
        harness.wait_until(lambda: harness.process_ended(copy), 15, "copy to end")
        self.assertEqual(self.display.clipboard(), text)

    def test_a_relative_config_folder_is_ignored_wherever_the_programs_start(self):
        # Invalid by the base-directory rules: every program reads and saves ~/.config's
        # record, not one under the folder it was started from.
        home = pathlib.Path(self.display.env["HOME"])
        env = dict(self.display.env, XDG_CONFIG_HOME="config")
        started = {name: home / name for name in ("here", "there")}
        for folder in started.values():
            (folder / "config").mkdir(parents=True)
        harness.write_record(started["here"] / "config", "beside the start")
        harness.write_record(home / ".config", "the home's record")
        for name, folder in started.items():
            with self.subTest(copy_started_in=name):
                self.display.set_clipboard("earlier")
                copy = self.display.start([str(COPY)], env=env, cwd=folder)
                harness.wait_until(lambda: harness.process_ended(copy), 15, "copy to end")
                self.assertEqual(self.display.clipboard(), "the home's record")
        proc = self.display.start([str(TAMSEL)], env=env, cwd=started["there"])
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait(5)))
        window = harness.wait_until(lambda: self.display.windows(name="MainForm", pid=proc.pid), 15,
                                    "tamsel's window")[0]
        self.display.wait_focus(window, "tamsel's window to have the focus")
        self.key("ctrl+a")
        self.type("saved")
        self.key("F4")
        self.wait_record("saved")
        self.assertEqual(os.listdir(started["there"] / "config"), [])
        self.end_with_f6(proc)

    def test_the_box_takes_fifty_units_typed_or_pasted_and_the_first_line_only(self):
        fifty = "あ" * 25 + "a" * 25
        cases = [
            # (what, the box's text at start, how it is edited, clipboard, saved)
            ("51st typed", "", lambda: self.type("a" * 50 + "bc"), None, "a" * 50),
            ("51st pasted", "", lambda: self.key("ctrl+v"), fifty + "xyz", fifty),
            ("a pair is not cut", "a" * 49, lambda: self.key("End", "ctrl+v"), "😀z", "a" * 49),
            ("a pair that fits", "a" * 48, lambda: self.key("End", "ctrl+v"), "😀z", "a" * 48 + "😀"),
            ("lines", "", lambda: self.key("ctrl+v"), "first line\r\nsecond line\n", "first line"),
        ]
        for what, start, edit, clip, saved in cases:
            with self.subTest(what):
                self.write_record(start)
                proc, _ = self.start()
                if clip is not None:
                    self.display.set_clipboard(clip)
                if not start:
                    self.key("ctrl+a", "BackSpace")
                edit()
                self.key("F4")
                self.wait_record(saved)
                self.end_with_f6(proc)

    def test_a_longer_record_is_shown_whole_and_saved_back_whole(self):
        # 80 units, and one beyond the 32767 a Qt line edit keeps by default.
        for longer in ("長い記録" * 20, "長い記録" * 10000):
            with self.subTest(units=len(longer)):
                self.write_record(longer)
                proc, _ = self.start()
                self.key("End", "x")  # typing is refused: the box is over its limit
                os.utime(self.config / RECORD, (0, 0))
                self.key("F4")
                harness.wait_until(lambda: (self.config / RECORD).stat().st_mtime != 0, 10, "the save")
                self.assertEqual(self.record(), longer)
                self.end_with_f6(proc)

    def test_alt_f_then_s_saves_and_the_empty_text_is_a_text(self):
        self.write_record("before")
        proc, _ = self.start()
        self.key("ctrl+a", "BackSpace")
        self.key("alt+f")
        self.key("s")
        self.wait_record("")
        self.assertIsNone(proc.poll())
        self.end_with_f6(proc)

    def test_a_reading_converted_by_ibus_goes_into_text1_within_the_limit(self):
        harness.require("ibus-daemon", "ibus", "gsettings", "gdbus", "dbus-daemon", "dbus-monitor")
        ime = harness.InputMethod(self.display).__enter__()
        self.addCleanup(ime.__exit__, None, None, None)
        env = dict(ime.env, QT_IM_MODULE="ibus")
        cases = [
            # (what, the box's text at start, saved)
            ("converted", "", "日本語"),
            # Three characters committed at once where one fits: one goes in.
            ("at the limit", "a" * 49, "a" * 49 + "日"),
        ]
        for what, start, saved in cases:
            with self.subTest(what):
                self.write_record(start)
                before = ime.focused_context()
                proc, _ = self.start(env)
                ime.wait_for_new_context(before)
                self.key("ctrl+a", "BackSpace") if not start else self.key("End")
                # Typed as a reading, converted with Space and committed with
                # Return once the conversion is drawn, as a person would.
                self.type("nihongo")
                with ime.preedit_drawn("日本語"):
                    self.key("space")
                self.key("Return")

                # F4 can be taken before the input method has handed back the
                # keys typed before it, saving the box as it was: read the box
                # by saving it until the record settles. A commit put in the
                # wrong place, or more of it than fits, shows, and fails.
                def box():
                    self.key("F4")
                    return self.record()

                try:
                    harness.wait_until(lambda: box() == saved, 30, f"the box to hold {saved!r}", interval=0.3)
                except harness.Timeout:
                    self.display.screenshot(f"tamsel-linux-ibus-failed-{what.replace(' ', '-')}")
                    self.assertEqual(self.record(), saved)
                if not start:
                    self.display.screenshot("tamsel-linux-ibus")
                self.end_with_f6(proc)

    # --- ending ----------------------------------------------------------------

    def test_every_way_of_ending_saves_nothing(self):
        ways = {
            "閉じる": lambda w: self.display.run(["xdotool", "mousemove", "--window", str(w),
                                               *map(str, (COMMAND2_CENTRE[0], COMMAND2_CENTRE[1] + self.menu_height)),
                                               "click", "1"]),
            "F6": lambda w: self.key("F6"),
            "終了(&E)": lambda w: (self.key("alt+f"), self.key("e")),
            "Alt+F4": lambda w: self.key("alt+F4"),
            "the close box": self.display.click_close_box,
        }
        for way, end in ways.items():
            with self.subTest(way):
                self.write_record("before")
                proc, window = self.start()
                self.menu_height = self.display.geometry(window)[3] - CLIENT[1]
                self.type("edited")
                end(window)
                harness.wait_until(lambda: harness.process_ended(proc), 10, f"tamsel to end by {way}")
                self.assertEqual(proc.returncode, 0)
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
                with contextlib.suppress(FileNotFoundError):
                    (self.config / RECORD).unlink()
                proc, _ = self.start()
                self.key("ctrl+a")
                self.type("edited")
                self.key(*keys)
                if saved is None:
                    harness.wait_until(lambda: harness.process_ended(proc), 10, "閉じる to end tamsel")
                    self.assertEqual(proc.returncode, 0)
                    self.assertIsNone(self.record(), "Return saved")
                else:
                    self.wait_record(saved)
                    self.assertIsNone(proc.poll(), "Escape ended the program")
                    self.end_with_f6(proc)

    # --- a failed save -----------------------------------------------------------

    def test_a_failed_save_shows_the_store_error_and_keeps_the_window_and_the_edit(self):
        proc, window = self.start()
        self.key("ctrl+a")
        self.type("my edit")
        # A folder where the record file belongs: the store refuses the write.
        (self.config / RECORD).mkdir()
        self.key("F4")
        boxes = harness.wait_until(lambda: self.display.windows(name="^Tamsel$", pid=proc.pid), 10,
                                   "the message box titled Tamsel")
        self.display.screenshot("tamsel-linux-failed-save")
        self.assertIsNone(proc.poll(), "the failed save ended the program")
        self.key("Return")
        harness.wait_until(lambda: not self.display.windows(name="^Tamsel$", pid=proc.pid), 10,
                           "the message box to close")
        self.assertEqual(len(boxes), 1)
        (self.config / RECORD).rmdir()
        self.key("F4")
        self.wait_record("my edit")
        self.assertIn(window, self.display.windows(pid=proc.pid))
        self.end_with_f6(proc)

    # --- the window ---------------------------------------------------------------

    def test_window_shape_icon_banner_and_taskbar(self):
        proc, window = self.start()
        x, y, width, height = self.display.geometry(window)
        menu_height = height - CLIENT[1]
        self.assertEqual(width, CLIENT[0])
        self.assertGreater(menu_height, 10, "a menu bar above the client area")
        self.assertLessEqual(abs(x + width / 2 - 640), 12)
        props = self.display.run(["xprop", "-id", str(window)]).stdout
        self.assertNotIn("_NET_WM_STATE_SKIP_TASKBAR", props)
        self.assertIn("MainForm（設定画面）", props)
        hints = self.display.run(["xprop", "-id", str(window), "WM_NORMAL_HINTS"]).stdout
        self.assertIn(f"program specified minimum size: {width} by {height}", hints)
        self.assertIn(f"program specified maximum size: {width} by {height}", hints)
        # Neither a minimize nor a maximize function is asked of the window
        # manager (openbox draws both buttons on any normal window anyway).
        harness.assert_window_functions(self, self.display, window)
        icon = self.display.run(["xprop", "-id", str(window), "-notype", "_NET_WM_ICON"]).stdout
        self.assertIn("Icon (32 x 32)", icon)
        self.assertIn("Icon (16 x 16)", icon)
        shot = harness.SCREENS / "tamsel-linux-window.png"
        harness.SCREENS.mkdir(parents=True, exist_ok=True)
        self.display.run(["import", "-window", str(window), str(shot)])
        self.display.screenshot("tamsel-linux")
        # The banner's blue pixels sit where the pixel map puts them, pixel for pixel.
        blue = self.display.run(["convert", str(shot), "-fill", "black", "+opaque", "#0000ff",
                                 "-format", "%@", "info:"]).stdout
        bw, bh, bx, by = map(int, blue.replace("x", "+").split("+"))
        left, top, right, bottom = banner_blue_box()
        self.assertEqual((bx, by - menu_height, bw, bh), (left, top, right - left + 1, bottom - top + 1))
        # Menu bar, icon and banner shown without loading an image-format plugin
        # (each a dlopen at start-up, libjpeg among them).
        with open(f"/proc/{proc.pid}/maps") as maps:
            plugins = {line.split()[-1] for line in maps if "/imageformats/" in line}
        self.assertEqual(plugins, set())
        self.end_with_f6(proc)

    def test_the_window_and_about_are_shown_centred_with_the_window_managers_frame(self):
        # The frame's centre is the screen's, and each window is shown there, never moved
        # there after it shows.
        def body(display, watch, name):
            proc = display.start([str(TAMSEL)])
            self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait(5)))
            window = harness.wait_until(lambda: display.windows(name="MainForm", pid=proc.pid), 15,
                                        "tamsel's window")[0]
            display.wait_focus(window, "tamsel's window to have the focus")
            display.run(["xdotool", "key", "F2"])
            about = harness.wait_until(lambda: display.windows(name="^About$", pid=proc.pid), 15,
                                       "the About dialog")[0]
            display.wait_focus(about, "the About dialog to have the focus")
            display.screenshot(f"tamsel-linux-centred-{name}")
            for shown in (window, about):
                harness.assert_shown_centred(self, display, watch, shown)
            proc.kill()
            proc.wait(5)
        harness.on_each_frame(self, body)

    def test_a_manager_that_never_answers_for_the_frame_or_answers_absurdly_holds_no_window_back(self):
        # It says it answers frame requests and does not, or answers with extents a manager
        # with a fault (or another client) might set: wider than the screen, beyond a signed
        # 32-bit number, or negative as one. After a short wait each window is shown, placed
        # as it would be without any frame (none is drawn here: the client area centred).
        cases = {"never answers": None, "wider than the screen": (5000, 0, 0, 0),
                 "2^31": (2**31, 0, 2**31, 0), "-1 as a signed number": (2**32 - 1, 0, 2**32 - 1, 0)}
        for case, extents in cases.items():
            with self.subTest(case), harness.Display(window_manager=False) as display, \
                    contextlib.closing(harness.SilentFrameManager(display) if extents is None
                                       else harness.AnsweringFrameManager(display, extents)) as manager:
                proc = display.start([str(TAMSEL)])
                self.addCleanup(lambda proc=proc: proc.poll() is None and (proc.kill(), proc.wait(5)))
                window = harness.wait_until(lambda: display.windows(name="MainForm", pid=proc.pid), 30,
                                            "tamsel's window")[0]
                display.run(["xdotool", "key", "--window", str(window), "F2"])
                about = harness.wait_until(lambda: display.windows(name="^About$", pid=proc.pid), 30,
                                           "the About dialog")[0]
                if extents is not None:
                    harness.wait_until(lambda: manager.answered >= 2, 30, "tamsel to ask for each window's frame")
                for shown in (window, about):
                    x, y, width, height = display.geometry(shown)
                    self.assertLessEqual(abs(x + width / 2 - 640), 1, (x, y, width, height))
                    self.assertLessEqual(abs(y + height / 2 - 512), 1, (x, y, width, height))
                proc.kill()
                proc.wait(5)

    def test_client_and_control_rectangles_match_the_twips_at_96_and_144_dpi(self):
        for dpi in (96, 144):
            with self.subTest(dpi=dpi):
                display = self.display if dpi == 96 else harness.Display(dpi=dpi).__enter__()
                if display is not self.display:
                    self.addCleanup(display.__exit__, None, None, None)
                # Each widget a window of its own, so xwininfo sees the controls.
                proc = display.start([str(TAMSEL)], env=dict(display.env, QT_USE_NATIVE_WINDOWS="1"))
                self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait(5)))
                window = harness.wait_until(lambda: display.windows(name="MainForm", pid=proc.pid), 15,
                                            "tamsel's window")[0]
                tree = display.run(["xwininfo", "-tree", "-id", str(window)]).stdout
                # (width, height, x, y) relative to the parent, as xwininfo -tree lists them.
                rects = [tuple(map(int, m)) for m in re.findall(r"\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s", tree)]
                client = pixels(CLIENT_TWIPS, dpi)
                _, _, width, height = display.geometry(window)
                self.assertEqual(width, client[0])
                menu = height - client[1]
                self.assertIn((client[0], client[1], 0, menu), rects, tree)
                for twips in CONTROL_TWIPS:
                    x, y, w, h = pixels(twips, dpi)
                    self.assertIn((w, h, x, y), rects, f"{twips} at {dpi} DPI")
                shot = harness.SCREENS / f"tamsel-linux-window-{dpi}dpi.png"
                harness.SCREENS.mkdir(parents=True, exist_ok=True)
                display.run(["import", "-window", str(window), str(shot)])
                # The banner in whole multiples of its pixels (one below 192 DPI),
                # never smoothed: its two colours only, the blue where the map puts it.
                scale = max(1, dpi // 96)
                colours = display.run(["convert", str(shot), "-crop", f"{115 * scale}x{25 * scale}+0+{menu}",
                                       "-unique-colors", "-format", "%k", "info:"]).stdout
                self.assertEqual(colours.strip(), "2")
                blue = display.run(["convert", str(shot), "-fill", "black", "+opaque", "#0000ff",
                                    "-format", "%@", "info:"]).stdout
                bw, bh, bx, by = map(int, blue.replace("x", "+").split("+"))
                left, top, right, bottom = banner_blue_box()
                self.assertEqual((bx, by - menu, bw, bh),
                                 (left * scale, top * scale, (right - left + 1) * scale, (bottom - top + 1) * scale))
                display.run(["xdotool", "key", "--window", str(window), "F6"], check=False)
                proc.kill() if proc.poll() is None else None
                proc.wait(10)


if __name__ == "__main__":
    unittest.main()
