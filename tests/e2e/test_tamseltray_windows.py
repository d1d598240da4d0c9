"""tamseltray.exe under Wine in the Japanese locale, with trayer as the X
tray that Wine's desktop process docks the icon into: driven with xdotool at
the docked icon and at the pop-up menu's rows (keys do not reach Wine's
pop-ups while a window manager runs), checked with xclip, the window tree
and `wine reg`. The scenarios the Linux build shares are in
tray_scenarios.py, over the driver WineTray here."""

import os
import pathlib
import signal
import subprocess
import tempfile
import unittest

import harness
import test_copy_windows as copy_tests
import wine
from tray_scenarios import MARGIN_KB, TrayDriver, TrayScenarios, ten_thousand_stamps

EXE = harness.WINDOWS_BIN / "tamseltray.exe"
TASKBAR = harness.WINDOWS_BIN / "taskbar.exe"
TRAYLOAD = harness.WINDOWS_BIN / "trayload.exe"
RECORD_KEY = r"HKCU\Software\VB and VBA Program Settings\tasmel_nadro\Text"
# Form1's client width and the controls another process reads, in twips.
CLIENT_WIDTH_TWIPS = 3090
CONTROLS_TWIPS = {
    ("Static", "Tamsel Ver 1.20"): (120, 120, 2895, 375),  # widened to fit the stand-in face
    ("Button", "OK"): (600, 1750, 1095, 375),
    ("Button", "終了"): (1800, 1750, 1095, 375),
}
WAIT = 60  # Wine is slow on a loaded machine
NOTIFY = "shell32.Shell_NotifyIconA"
NIM_ADD, NIM_DELETE = 0, 2


class WineTray(TrayDriver):
    """The Windows build's tamseltray.exe in the Wine `session`; its record is
    the registry value that `wine reg` writes."""

    name = "windows"
    WAIT = ICON_WAIT = WAIT

    def __init__(self, test, display, tray, session):
        super().__init__(test, display, tray)
        self.session = session
        self.traces = {}  # pid: the relay trace of a program that start() started

    def write_record(self, text):
        self.session.reg_add(RECORD_KEY, "Data", text)

    def spoil_record(self):
        # A value of another type: the record exists but holds no text.
        self.session.reg_add(RECORD_KEY, "Data", "1", kind="REG_DWORD")

    def start(self, traced=True):
        # Traced: Wine's shell drops the icon of a window that is destroyed, which Windows' does
        # not, so only the program's own calls tell whether it removed its icon. Untraced where
        # no check reads them: the trace holds every message of every window procedure too.
        if traced:
            handle, name = tempfile.mkstemp(prefix="tamseltray-relay-", suffix=".log")
            os.close(handle)
            trace = pathlib.Path(name)
            self.test.addCleanup(trace.unlink, missing_ok=True)
            proc = self.session.start_traced(EXE, trace)
            self.traces[proc.pid] = trace
        else:
            proc = self.session.start_program("tamseltray")
        self.test.addCleanup(self.stop, proc)
        return proc, self.wait_icons(1, "the tray icon")[0]

    def start_again(self):
        proc = self.session.start_program("tamseltray")
        # One that does not end is ended before the first, whose end waits for an empty tray.
        self.test.addCleanup(lambda: proc.poll() is None and os.killpg(proc.pid, signal.SIGKILL))
        return proc

    def stop(self, proc):
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait(timeout=10)
        # The next test starts with an empty tray.
        self.wait_icons(0, "the icon of an ended program to go")

    def pick(self, menu, item):
        # Clicks a row: "バージョン情報..." on top, "このソフトの終了" at the bottom,
        # a separator thinner than either between them.
        x, y, width, height = self.display.geometry(menu)
        at = {"about": 0.2, "exit": 0.8}[item]
        self.display.run(["xdotool", "mousemove", str(x + width // 2), str(int(y + height * at)), "click", "1"])

    def assert_centred(self, window):
        # Centred by start-up on the outer size with the menu bar still shown:
        # the client's centre a little below the screen's.
        x, y, width, height = self.display.geometry(window)
        self.test.assertLessEqual(abs(x + width / 2 - 640), 12)
        self.test.assertLessEqual(abs(y + height / 2 - 512), 40)

    def assert_bells(self, bells, stamped):
        # Wine rings the one X bell for every MessageBeep type, so from
        # outside the error sound cannot be told from the beep here; which
        # sound is chosen is the unit tests' (and test_faults_windows' relay
        # trace's) to check.
        self.test.assertEqual(len(bells), 1, bells)

    def clipboard(self):
        # Wine's desktop offers a new Windows clipboard on the X display a moment later.
        return self.session.windows_clipboard()

    def notify_calls(self, proc, inside=None):
        """(message, result) of each Shell_NotifyIconA of a program start() traced, in order; with
        `inside`, those made while that message was handled (see wine.relay_calls)."""
        trace = self.traces[proc.pid].read_text(errors="replace")
        return [(arguments[0], result) for arguments, result in wine.relay_calls(trace, NOTIFY, inside)]

    def wait_end_and_icon_gone(self, proc):
        super().wait_end_and_icon_gone(proc)
        calls = self.notify_calls(proc)
        self.test.assertIn(NIM_ADD, [message for message, _ in calls], "no icon added: is the relay trace on?")
        # A delete the shell refused (another window's or icon's record) removed nothing.
        self.test.assertEqual(calls[-1][0], NIM_DELETE, f"the program ended without removing its icon: {calls}")
        self.test.assertNotEqual(calls[-1][1], 0, f"the shell refused the program's removal of its icon: {calls}")

    def end(self, proc, menu=None):
        # Keys do not reach Wine's pop-ups: the program ends with its menu open, if one is.
        self.stop(proc)


class TamseltrayUnderWine(TrayScenarios, unittest.TestCase):
    # The tray's restart is a shared scenario. Restarting Wine's desktop
    # process is no test here: it owns the desktop window, and the server
    # destroys every window on it when it dies, the hidden icon window of a
    # program still running included; a new desktop gets icons only from new
    # programs. Explorer on Windows owns no desktop window. TaskbarCreated has
    # its test below.

    @classmethod
    def setUpClass(cls):
        harness.require("Xvfb", "openbox", "trayer", "xclip", "xdotool", "xwininfo", "xprop", "import",
                        "wine", "wineserver")
        if not EXE.exists():
            raise unittest.SkipTest(f"{EXE} is not built (cmake --build --preset windows)")
        cls.display, cls.tray, cls.session = wine.tray_session()
        cls.addClassCleanup(wine.end_session, cls.display, cls.session)
        cls.addClassCleanup(cls.session.trace_only(NOTIFY))

    def setUp(self):
        self.session.reg_delete(RECORD_KEY)
        self.app = WineTray(self, self.display, self.tray, self.session)

    def taskbar(self, command):
        """Runs the tool; its first line of output."""
        status, output = wine.wine_command(["wine", str(TASKBAR), command], self.session.env)
        self.assertEqual(status, 0, output)
        return output.splitlines()[0]

    # -- behaviour of this build alone -----------------------------------------

    def test_the_information_window_scales_with_the_screen_dpi(self):
        # Wine takes the screen's DPI from the registry at each program's start.
        self.session.reg_add(copy_tests.DPI_KEY, "LogPixels", "144", "REG_DWORD")
        self.addCleanup(self.session.reg, "delete", copy_tests.DPI_KEY, "/v", "LogPixels", "/f", check=False)
        proc, icon = self.app.start()
        window = self.app.show_info_window(proc, icon)
        tool = self.session.start_exe(harness.WINDOWS_BIN / "childrects.exe", "ViruZiva Sample",
                                      stdout=subprocess.PIPE)
        out, _ = tool.communicate(timeout=WAIT)
        self.assertEqual(tool.returncode, 0, out)
        first, *lines = out.decode("utf-8").splitlines()
        client = tuple(map(int, first.split()[1:]))
        # The client took the menu bar's height (as the menu scenario shows); its width is the window's own.
        self.assertEqual(client[0], harness.pixels((CLIENT_WIDTH_TWIPS,), 144)[0])
        rects = {}
        for line in lines:
            parts = line.split(" ", 5)
            # Label1's text runs over several lines; the lines after its first are text only.
            if len(parts) >= 5 and all(p.lstrip("-").isdigit() for p in parts[1:5]):
                rects[(parts[0], parts[5] if len(parts) > 5 else "")] = tuple(map(int, parts[1:5]))
        for control, twips in CONTROLS_TWIPS.items():
            self.assertEqual(rects.get(control), harness.pixels(twips, 144), control)
        harness.SCREENS.mkdir(parents=True, exist_ok=True)
        self.display.run(["import", "-window", str(window),
                          str(harness.SCREENS / f"tamseltray-{self.app.name}-window-144dpi.png")])

    def test_right_double_click_on_the_icon_shows_the_window_and_closes_the_menu(self):
        # A real double-click: the first press opens the menu at once, the second one, on the icon
        # within the double-click time, is the right double-click the menu would have taken.
        proc, icon = self.app.start()
        self.app.click_icon(icon, 3, repeat=2)
        harness.wait_until(self.app.info_window, WAIT, "the information window")
        harness.wait_until(lambda: harness.popup_menus(self.display, proc.pid) == [], WAIT, "the menu to close")
        self.app.screenshot("right-double-click")
        self.assertEqual(self.tray.icons(), [icon])
        self.assertIsNone(proc.poll())
        # (A single right press opens the menu and nothing else: the scenarios open it so.)

    def test_the_middle_button_does_nothing(self):
        # What the Linux build's middle button does stands in for the right double-click no Linux
        # tray reports; here its messages (down, up, double-click) are among those the icon ignores.
        self.app.write_record("stamped")
        self.app.set_earlier("earlier")
        proc, icon = self.app.start()
        self.app.click_icon(icon, 2)
        self.app.click_icon(icon, 2, repeat=2)
        # The menu is the barrier: opened after the clicks were handled. Asked of the system, not
        # of X, where a window shows only once the window manager has mapped it.
        self.app.open_menu(proc, icon)
        self.assertEqual(self.taskbar("shown"), "hidden")
        self.assertEqual(self.app.clipboard(), "earlier")

    def test_a_close_from_outside_with_the_menu_open_ends_the_program(self):
        # What an installer or a taskkill without /F does: WM_CLOSE to the program's main window
        # alone, or to each of its top-level windows (Wine's taskkill, the menu's own included),
        # here while the icon's menu is open.
        for how, menu in (("Form1", True), ("taskkill", True), ("Form1", False)):
            with self.subTest(how=how, menu=menu):
                proc, icon = self.app.start()
                if menu:
                    self.app.open_menu(proc, icon)
                if how == "Form1":
                    self.taskbar("close")
                else:
                    status, output = wine.wine_command(["wine", "taskkill", "/im", "tamseltray.exe"],
                                                       self.session.env)
                    self.assertEqual(status, 0, output)
                self.app.wait_end_and_icon_gone(proc)
        # The instance it held is free: a new start gets its icon.
        self.app.start()

    def test_the_end_of_the_session_removes_the_icon_and_ends_the_program(self):
        # As the system (or Restart Manager, "closeapp") ends the session: the icon is gone from
        # the shell by the time the windows have answered WM_ENDSESSION, after which the system
        # may end the process at any moment, so no icon is left behind.
        for args, menu in (((), False), (("closeapp",), False), (("closeapp",), True)):
            with self.subTest(args=args, menu=menu):
                proc, icon = self.app.start()
                if menu:
                    self.app.open_menu(proc, icon)
                status, output = wine.wine_command(["wine", str(TASKBAR), "endsession", *args], self.session.env)
                self.assertEqual(status, 0, output)
                self.assertIn("icon removed", output.splitlines(), output)
                self.app.wait_end_and_icon_gone(proc)
                # Inside the handling of WM_ENDSESSION (wParam TRUE): once the window has
                # answered, the process may be gone before a removal posted for later.
                removals = [(message, result != 0)
                            for message, result in self.app.notify_calls(proc, inside=("WM_ENDSESSION", 1))]
                self.assertEqual(removals, [(NIM_DELETE, True)],
                                 "the icon was not removed (or the shell refused it) while the end of the session "
                                 "was handled")

    def test_a_second_start_brings_back_an_icon_the_shell_lost(self):
        self.app.write_record("また見える")
        first, _ = self.app.start()
        self.taskbar("forget")
        self.app.wait_icons(0, "the shell to lose the icon")
        second = self.app.start_again()
        self.assertEqual(self.app.wait_end(second), 0)
        icon = self.app.wait_icons(1, "the icon to come back")[0]
        # It is the first one's: a stamp through it.
        self.display.set_clipboard("earlier")
        self.app.stamp(icon, "また見える", "a stamp through the icon")
        self.assertEqual(self.tray.icons(), [icon], "exactly one icon")
        self.assertIsNone(first.poll())

    def test_taskbar_created_brings_a_lost_icon_back_once(self):
        self.app.write_record("戻ったアイコン")
        proc, _ = self.app.start()
        self.taskbar("forget")
        self.app.wait_icons(0, "the shell to lose the icon")
        self.taskbar("broadcast")
        icon = self.app.wait_icons(1, "the icon to come back")[0]
        # A shell that restarts again while the icon is there: still one icon.
        # The broadcast returns once every window has handled it, the icon's
        # add to the shell included.
        self.taskbar("broadcast")
        self.display.set_clipboard("earlier")
        self.app.stamp(icon, "戻ったアイコン", "a stamp through the icon that came back")
        self.assertEqual(self.tray.icons(), [icon], "exactly one icon")
        self.assertIsNone(proc.poll())

    def trayload(self, *args):
        status, output = wine.wine_command(["wine", str(TRAYLOAD)] + list(args), self.session.env, timeout=300)
        self.assertEqual(status, 0, output)
        return output

    def test_ten_thousand_stamps_leave_memory_handles_and_windows_flat(self):
        # The icon's notifications as the shell gives them, sent by trayload
        # one after the other to the icon's window, through the program's real
        # window procedure and decoding; a stamp and a bell each (Wine's
        # desktop puts each text on the X clipboard: one owner change a stamp).
        batch = 1000
        text = "クリップボードのテキスト"
        self.app.write_record(text)
        proc, _ = self.app.start(traced=False)

        def double_click(count, stamped):
            for _ in range(count // batch):
                self.assertEqual(self.trayload("dblclicks", str(batch)).strip(), "done")

        def figures():
            counts = self.trayload("counts").split()
            system = dict(zip(counts[::2], map(int, counts[1::2])))
            server = self.session.server_pid()
            return dict(system, rss_kb=harness.resident_memory_kb(proc.pid), fds=harness.open_descriptors(proc.pid),
                        server_rss_kb=harness.resident_memory_kb(server), server_fds=harness.open_descriptors(server))

        warm, end = ten_thousand_stamps(self.app, text, double_click, figures)
        for name in ("rss_kb", "server_rss_kb"):
            self.assertLessEqual(end[name] - warm[name], MARGIN_KB, name)
        # The server's descriptors are not compared: it holds those of every
        # Wine process, trayload's own coming and going.
        for name in ("fds", "windows"):
            self.assertEqual(end[name], warm[name], name)
        # Wine 8 answers GetGuiResources and GetProcessHandleCount with 0 (stubs):
        # compared only where the system counts.
        for name in ("gdi", "user", "handles"):
            if warm[name] > 0:
                self.assertEqual(end[name], warm[name], name)
        self.assertIsNone(proc.poll())


if __name__ == "__main__":
    unittest.main()
