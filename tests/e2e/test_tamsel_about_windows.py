"""The Help menu of tamsel.exe under Wine in the Japanese locale: F1 starts
Wine's own help viewer (winhlp32) on Tamsel.hlp beside the program where the
prefix says an older Windows, and hands the help page Tamsel.html to the
desktop's browser (winebrowser, xdg-open) where it says Windows 10; F2 shows
the modal About dialog. Read from outside with xdotool, xprop and
childrects.exe (the dialog's child windows and their texts)."""

import pathlib
import re
import select
import shutil
import tempfile
import unittest

import harness
import test_copy_windows as copy_tests
import test_help_windows as help_tests
import test_tamsel_help_linux as help_linux
import wine

EXE = harness.WINDOWS_BIN / "tamsel.exe"
PAGE = harness.WINDOWS_BIN / "Tamsel.html"
CAPTION = "MainForm（設定画面）"
ABOUT_CLIENT = (2520 // 15, 2385 // 15)
ABOUT_CLIENT_TWIPS = (2520, 2385)
# The dialog's controls in twips, by what another process reads of each.
ABOUT_CONTROLS = {
    ("Static", "Tamsel"): (600, 240, 1575, 330),
    ("Static", "Ver 1.20.7"): (600, 600, 1575, 210),
    ("Static", "Copyright (C) ViruZiva. All rights reserved."): (120, 960, 2280, 420),
    ("Static", "無償でお使いいただけます。ただし無保証です。"): (120, 1440, 2280, 420),
    ("Button", "閉じる"): (1320, 1950, 855, 280),
}
WAIT = 60
RECORD_KEY = copy_tests.RECORD_KEY


class TamselHelpUnderWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.require("Xvfb", "openbox", "xdotool", "xprop", "import", "wine", "wineserver")
        for path in (EXE, help_tests.HELP, harness.WINDOWS_BIN / "childrects.exe"):
            if not path.exists():
                raise unittest.SkipTest(f"{path} is not built (cmake --build --preset windows)")
        cls.title, _ = help_tests.source_outline()
        cls.display, _, cls.session = wine.display_session()

    @classmethod
    def tearDownClass(cls):
        wine.end_session(cls.display, cls.session)

    def tearDown(self):
        # The viewer outlives the program, as it should; the next test starts clean.
        wine.wine_command(["wineserver", "-k"], self.session.env, 30)
        self.session.__exit__(None, None, None)
        type(self).session = wine.WineSession(self.display).__enter__()

    def start(self, exe=EXE, env=None):
        proc = self.session.start_exe(exe, env=env)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait(10)))
        window = harness.wait_until(lambda: self.display.windows(name=re.escape(CAPTION), pid=proc.pid), WAIT,
                                    "tamsel's window")[0]
        self.wait_focus(window, "tamsel's window")
        return proc, window

    def focused(self):
        out = self.display.run(["xdotool", "getwindowfocus"], check=False).stdout.strip()
        return int(out) if out.isdigit() else None

    def wait_focus(self, window, what):
        harness.wait_until(lambda: self.focused() == window, 15, f"{what} to have the focus")

    def key(self, *keys):
        self.display.run(["xdotool", "key", "--clearmodifiers", "--delay", "30", *keys])

    def viewer_windows(self):
        return self.display.windows(name=re.escape(self.title))

    def program_boxes(self, proc):
        return self.display.windows(name="^Tamsel$", pid=proc.pid)

    def about(self, proc):
        return self.display.windows(name="^About$", pid=proc.pid)

    def children_of_about(self, title="About"):
        tool = self.session.start_exe(harness.WINDOWS_BIN / "childrects.exe", title,
                                      stdout=__import__("subprocess").PIPE)
        out, _ = tool.communicate(timeout=WAIT)
        self.assertEqual(tool.returncode, 0, out)
        lines = out.decode("utf-8").splitlines()
        client = tuple(map(int, lines[0].split()[1:]))
        return client, [line.split(" ", 5) for line in lines[1:]]

    def test_f1_opens_the_help_contents_in_wines_viewer(self):
        proc, window = self.start()
        self.key("F1")
        harness.wait_until(self.viewer_windows, WAIT, "the help viewer")
        self.display.screenshot("tamsel-windows-help")
        self.assertEqual(self.program_boxes(proc), [])
        self.assertIsNone(proc.poll())

    def test_f1_on_windows_xp_opens_the_help_contents_in_wines_viewer(self):
        with self.session.windows_version("winxp"):
            proc, window = self.start()
            self.key("F1")
            harness.wait_until(self.viewer_windows, WAIT, "the help viewer")
        self.assertEqual(self.program_boxes(proc), [])
        self.assertIsNone(proc.poll())

    def browser_env(self):
        """The session's variables with the display's recording xdg-open and browser first;
        (env, what xdg-open was given, what the browser got)."""
        saved = dict(self.display.env)
        self.addCleanup(lambda: (self.display.env.clear(), self.display.env.update(saved)))
        opened, viewed = help_linux.recording_opener(self.display)
        desktop = {name: self.display.env[name] for name in ("PATH", "XDG_DATA_HOME", "XDG_DATA_DIRS")}
        # A prefix made without Wine's browser engine has no .html association; every Windows has one.
        self.session.reg("add", r"HKCR\.html", "/ve", "/d", "htmlfile", "/f")
        return dict(self.session.env, **desktop), opened, viewed

    def test_f1_on_windows_10_opens_the_help_page_in_the_desktops_browser(self):
        env, opened, viewed = self.browser_env()
        lines = lambda path: path.read_text().splitlines() if path.exists() else []
        with self.session.windows_version("win10"):
            proc, window = self.start(env=env)
            self.key("F1")
            got = harness.wait_until(lambda: lines(viewed), WAIT, "the browser to be started")
        self.assertEqual(got, [str(PAGE.resolve())])
        self.assertEqual(lines(opened), [PAGE.resolve().as_uri()])
        self.assertEqual(self.viewer_windows(), [], "WinHelp was asked too")
        self.assertEqual(self.program_boxes(proc), [])
        self.assertIsNone(proc.poll())
        # The settings window takes input again at once.
        self.wait_focus(window, "the settings window")

    def test_f1_on_windows_10_without_the_page_shows_the_reason(self):
        env, _, viewed = self.browser_env()
        with tempfile.TemporaryDirectory() as folder:
            exe = pathlib.Path(folder) / "tamsel.exe"
            shutil.copy2(EXE, exe)
            with self.session.windows_version("win10"):
                proc, window = self.start(exe, env)
                self.key("F1")
                harness.wait_until(lambda: self.program_boxes(proc), WAIT, "the program's warning box")
            self.display.screenshot("tamsel-windows-help-page-missing")
            _, children = self.children_of_about("Tamsel")
            texts = [child[5] for child in children if len(child) > 5]
            self.assertTrue(any("Tamsel.html" in text for text in texts), children)
            self.assertIn("OK", texts)
            self.assertFalse(viewed.exists(), "a browser was started")
            self.key("Return")
            harness.wait_until(lambda: not self.program_boxes(proc), 15, "the box to close")
            self.wait_focus(window, "the settings window")
            self.assertIsNone(proc.poll())
            proc.kill()
            proc.wait(10)

    def test_f1_without_the_help_file_shows_no_box_of_the_program(self):
        with tempfile.TemporaryDirectory() as folder:
            exe = pathlib.Path(folder) / "tamsel.exe"
            shutil.copy2(EXE, exe)
            proc, window = self.start(exe)
            self.key("F1")
            # The viewer is started all the same and reports the missing file
            # itself, in a box of its own process titled "エラー".
            boxes = harness.wait_until(lambda: self.display.windows(name="^エラー$"), WAIT,
                                       "the help viewer's own report")
            self.assertEqual([b for b in boxes if b in self.display.windows(pid=proc.pid)], [])
            self.display.screenshot("tamsel-windows-help-missing")
            self.assertEqual(self.program_boxes(proc), [])
            self.assertIsNone(proc.poll())
            proc.kill()
            proc.wait(10)

    def test_f2_shows_a_modal_about_dialog_with_the_version_resource(self):
        # The prefix is shared: an earlier suite may have left a record, which
        # would read as F4 having saved behind the dialog.
        self.session.reg_delete(RECORD_KEY)
        proc, window = self.start()
        self.key("F2")
        first = harness.wait_until(lambda: self.about(proc), WAIT, "the About dialog")[0]
        self.wait_focus(first, "the About dialog")
        client, children = self.children_of_about()
        self.assertEqual(client, ABOUT_CLIENT)
        texts = {child[5] if len(child) > 5 else "": child[0] for child in children}
        self.assertEqual(texts.get("Ver 1.20.7"), "Static", children)
        self.assertEqual(texts.get("Tamsel"), "Static", children)
        self.assertEqual(texts.get("閉じる"), "Button", children)
        x, y, width, height = self.display.geometry(first)
        self.assertLessEqual(abs(x + width / 2 - 640), 12, "centred")
        props = self.display.run(["xprop", "-id", str(first)]).stdout
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", props)
        harness.SCREENS.mkdir(parents=True, exist_ok=True)
        self.display.run(["import", "-window", str(first), str(harness.SCREENS / "tamsel-windows-about.png")])
        self.display.screenshot("tamsel-windows-about-screen")

        self.key("Escape", "F4", "F6", "F1", "F2")
        self.key("F6")
        harness.wait_until(lambda: self.focused() == first, 5, "the dialog to keep the focus")
        self.assertEqual(self.about(proc), [first])
        self.assertIsNone(proc.poll(), "F6 ended the program behind the dialog")
        self.assertEqual(self.viewer_windows(), [], "F1 ran behind the dialog")
        status, _ = self.session.reg_query(RECORD_KEY, "Data")
        self.assertNotEqual(status, 0, "F4 saved behind the dialog")

        self.key("Return")
        harness.wait_until(lambda: not self.about(proc), 15, "Enter to close the dialog")
        self.wait_focus(window, "the settings window")
        self.key("F2")
        second = harness.wait_until(lambda: self.about(proc), WAIT, "a second About dialog")
        self.assertNotEqual(second, [first])
        self.display.click_close_box(second[0])
        harness.wait_until(lambda: not self.about(proc), 15, "the close box to close the dialog")
        self.wait_focus(window, "the settings window")
        self.key("F6")
        harness.wait_until(lambda: harness.process_ended(proc), 30, "F6 to end tamsel")
        self.assertEqual(proc.returncode, 0)

    def stacking(self):
        """The managed windows bottom to top, as the window manager stacks them."""
        out = self.display.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"]).stdout
        return [int(w, 16) for w in out.partition("#")[2].replace(",", " ").split()]

    def test_about_stays_above_the_settings_window_and_gives_it_the_activation_back(self):
        # Another program's window, which the system could hand the activation to.
        other = self.session.start_exe(harness.WINDOWS_BIN / "otherwindow.exe")
        self.addCleanup(lambda: other.poll() is None and (other.kill(), other.wait(10)))
        others = harness.wait_until(lambda: self.display.windows(name="^otherwindow$"), WAIT,
                                    "the other program's window")
        proc, window = self.start()
        self.key("F2")
        about = harness.wait_until(lambda: self.about(proc), WAIT, "the About dialog")[0]
        self.wait_focus(about, "the About dialog")
        # The other window stacked on top, clear of the settings window, without the focus: the
        # click below raises the settings window above it, which tells that the window manager
        # has acted on the click.
        x, y, width, height = self.display.geometry(window)
        ox, oy, ow, oh = self.display.geometry(others[0])
        self.assertTrue(ox + ow < x or oy + oh < y, "the other window covers the settings window")
        self.display.run(["xdotool", "windowraise", str(others[0])])
        harness.wait_until(lambda: self.stacking()[-1:] == others, 15, "the other window on top")
        # A click on the strip of the settings window the dialog leaves uncovered.
        ax, _, _, _ = self.display.geometry(about)
        self.assertGreater(ax, x + 6, "no strip of the settings window is uncovered")
        self.display.run(["xdotool", "mousemove", str(x + 3), str(y + height // 2), "click", "1"])
        harness.wait_until(lambda: self.stacking().index(window) > self.stacking().index(others[0]), 15,
                           "the click to raise the settings window")
        self.assertGreater(self.stacking().index(about), self.stacking().index(window),
                           "the dialog is below the settings window")
        self.display.screenshot("tamsel-windows-about-after-click")
        self.assertEqual(self.about(proc), [about])

        # Which windows are active while the dialog closes, as the window manager reports them.
        # Under Wine the window manager chooses the next focus from its own focus order when the
        # dialog goes, so this sees another program taking the activation, not the order in which
        # the program enables its window and destroys the dialog.
        spy = self.display.start(["xprop", "-root", "-spy", "_NET_ACTIVE_WINDOW"],
                                 stdout=__import__("subprocess").PIPE)
        self.addCleanup(lambda: spy.poll() is None and (spy.kill(), spy.wait(5)))
        # It names the active window first: from then on it sees each change.
        ready, _, _ = select.select([spy.stdout], [], [], WAIT)
        self.assertTrue(ready, "the spy named no active window")
        self.wait_focus(about, "the About dialog")
        self.key("Return")
        harness.wait_until(lambda: not self.about(proc), 15, "Enter to close the dialog")
        self.wait_focus(window, "the settings window")
        spy.kill()
        seen = {int(line.rpartition("#")[2].split(",")[0], 16) for line in spy.communicate()[0].decode().splitlines()
                if "#" in line}
        self.assertLessEqual(seen - {0}, {about, window}, "another window was active in between")

    def test_the_about_dialogs_layout_scales_with_the_screen_dpi(self):
        # Wine takes the screen's DPI from the registry at each program's start.
        self.session.reg_add(copy_tests.DPI_KEY, "LogPixels", "144", "REG_DWORD")
        self.addCleanup(self.session.reg, "delete", copy_tests.DPI_KEY, "/v", "LogPixels", "/f", check=False)
        proc, _ = self.start()
        self.key("F2")
        about = harness.wait_until(lambda: self.about(proc), WAIT, "the About dialog")[0]
        self.wait_focus(about, "the About dialog")
        client, children = self.children_of_about()
        self.assertEqual(client, harness.pixels(ABOUT_CLIENT_TWIPS, 144))
        rects = {(child[0], child[5] if len(child) > 5 else ""): tuple(map(int, child[1:5])) for child in children}
        for control, twips in ABOUT_CONTROLS.items():
            self.assertEqual(rects.get(control), harness.pixels(twips, 144), control)
        # The paper clip, the one control without a text, at its place and the size of its icon.
        self.assertEqual(rects.get(("Static", "")), harness.pixels((120, 240), 144) + (32, 32), children)
        harness.SCREENS.mkdir(parents=True, exist_ok=True)
        self.display.run(["import", "-window", str(about), str(harness.SCREENS / "tamsel-windows-about-144dpi.png")])
        self.key("Return")
        harness.wait_until(lambda: not self.about(proc), 15, "Enter to close the dialog")


if __name__ == "__main__":
    unittest.main()
