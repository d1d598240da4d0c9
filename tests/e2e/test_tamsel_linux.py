"""End-to-end tests of the Linux build of tamsel: the real settings window on
a private X display with a window manager, driven with xdotool, the record
checked in its INI file and through a real `copy`."""

import contextlib
import ctypes
import os
import pathlib
import re
import unittest

import harness
import settings_scenarios
from harness import pixels
from settings_scenarios import CLIENT_TWIPS

TAMSEL = harness.LINUX_BIN / "tamsel"
COPY = harness.LINUX_BIN / "copy"
RECORD = harness.RECORD
PR_SET_CHILD_SUBREAPER = 36
CLIENT = pixels(CLIENT_TWIPS)
# The banner's first blue pixels, from its pixel map: where they appear on the
# screen tells where the client area begins.
BANNER = pathlib.Path(__file__).resolve().parents[2] / "resources" / "pixmaps" / "banner.txt"


def banner_blue_box():
    lines = BANNER.read_text(encoding="utf-8").splitlines()
    rows = lines[lines.index("pixels:") + 1:]
    points = [(x, y) for y, row in enumerate(rows) for x, c in enumerate(row) if c == "b"]
    return min(x for x, _ in points), min(y for _, y in points), max(x for x, _ in points), max(y for _, y in points)


class LinuxSettings(settings_scenarios.SettingsDriver):
    """The Linux build's tamsel on a private display; its record is the key file
    in the display's config folder."""

    name = "linux"
    WINDOW_WAIT, RECORD_WAIT, END_WAIT = 15, 10, 10

    def __init__(self, test, display):
        super().__init__(test, display)
        self.config = pathlib.Path(display.env["XDG_CONFIG_HOME"])

    def start(self, env=None, cwd=None):
        proc = self.display.start([str(TAMSEL)], **({"env": env} if env else {}), cwd=cwd)
        self.test.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait(5)))
        windows = harness.wait_until(lambda: self.display.windows(name="MainForm", pid=proc.pid),
                                     self.WINDOW_WAIT, "tamsel's window")
        window = windows[0]
        self.display.wait_focus(window, "tamsel's window to have the focus", timeout=self.WINDOW_WAIT)
        # The settings program never stamps: no clipboard holder, no child at all.
        children = [pid for pid, (_, parent, _) in harness.process_table().items() if parent == proc.pid]
        self.test.assertEqual(children, [], "tamsel started a child process")
        return proc, window

    def key(self, *keys):
        self.display.run(["xdotool", "key", "--clearmodifiers", *keys])

    def type(self, text):
        self.display.run(["xdotool", "type", "--delay", "5", text])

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

    def remove_record(self):
        with contextlib.suppress(FileNotFoundError):
            (self.config / RECORD).unlink()

    def copy_in_x(self, text):
        self.display.set_clipboard(text)

    put_on_clipboard = copy_in_x

    def run_copy(self):
        copy = self.display.start([str(COPY)])
        harness.wait_until(lambda: harness.process_ended(copy), 15, "copy to end")

    def input_method_env(self, ime):
        return dict(ime.env, QT_IM_MODULE="ibus")

    def read_box(self):
        """Saves the box and reads the record: F4 can be taken before the input
        method has handed back the keys typed before it, saving the box as it
        was, so the caller saves until the record settles."""
        self.key("F4")
        return self.record()

    def refuse_saves(self):
        # A folder where the record file belongs: the store refuses the write.
        (self.config / RECORD).mkdir()

    def allow_saves(self):
        (self.config / RECORD).rmdir()


class TamselLinuxTest(settings_scenarios.SettingsScenarios, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.require("Xvfb", "openbox", "xclip", "xdotool", "xwininfo", "xprop", "import")
        if not TAMSEL.exists() or not COPY.exists():
            raise unittest.SkipTest("tamsel or copy is not built (cmake --build --preset linux)")
        # The clipboard holder copy forks is reparented to us and reaped.
        ctypes.CDLL(None).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

    def setUp(self):
        self.display = harness.Display().__enter__()
        self.addCleanup(self.display.__exit__, None, None, None)
        self.app = LinuxSettings(self, self.display)
        self.config = self.app.config

    # --- the Linux build's own ------------------------------------------------------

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
        app = self.app
        proc, _ = app.start(env, cwd=started["there"])
        app.key("ctrl+a")
        app.type("saved")
        app.key("F4")
        app.wait_record("saved")
        self.assertEqual(os.listdir(started["there"] / "config"), [])
        app.end_with_f6(proc)

    def test_a_longer_record_is_shown_whole_and_saved_back_whole(self):
        # 80 units, and one beyond the 32767 a Qt line edit keeps by default.
        app = self.app
        for longer in ("長い記録" * 20, "長い記録" * 10000):
            with self.subTest(units=len(longer)):
                app.write_record(longer)
                proc, _ = app.start()
                app.key("End", "x")  # typing is refused: the box is over its limit
                os.utime(self.config / RECORD, (0, 0))
                app.key("F4")
                harness.wait_until(lambda: (self.config / RECORD).stat().st_mtime != 0, 10, "the save")
                self.assertEqual(app.record(), longer)
                app.end_with_f6(proc)

    # --- the window ---------------------------------------------------------------

    def test_window_shape_icon_banner_and_taskbar(self):
        proc, window = self.app.start()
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
        self.app.end_with_f6(proc)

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
                for twips in settings_scenarios.CONTROLS.values():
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
