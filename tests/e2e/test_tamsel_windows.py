"""tamsel.exe under Wine in the Japanese locale, driven from outside with
xdotool and checked with Wine's own `reg`, xclip, xwininfo and xprop; a
real copy.exe stamps what it saved."""

import pathlib
import re
import shutil
import subprocess
import tempfile
import unittest

import harness
import settings_scenarios
import test_copy_windows as copy_tests
import wine
from harness import pixels
from settings_scenarios import CLIENT_TWIPS

EXE = harness.WINDOWS_BIN / "tamsel.exe"
TOOLS = harness.WINDOWS_BIN
# The start-up benchmark's floor: the same window built by hand with the bare API.
BY_HAND = harness.WINDOWS_BIN / "floor_mform_win32.exe"
APPLICATION_KEY = r"HKCU\Software\VB and VBA Program Settings\tasmel_nadro"
RECORD_KEY = APPLICATION_KEY + r"\Text"
CAPTION = "MainForm（設定画面）"
# Child windows by their text: their class.
CLASSES = {"コピーする文字（最大５０文字）": "Static", "Text1": "Edit", "設定更新": "Button", "閉じる": "Button"}
WINDOW_WAIT = 60
END_WAIT = 30


class WineSettings(settings_scenarios.SettingsDriver):
    """tamsel.exe in the class's Wine session; its record is the registry key."""

    name = "windows"
    # The module's bounds (a class body reads the module's names): Wine starts slowly.
    WINDOW_WAIT, RECORD_WAIT, END_WAIT = WINDOW_WAIT, 15, END_WAIT

    def __init__(self, test, session):
        super().__init__(test, session.display)
        self.session = session

    def start(self, env=None):
        proc = self.session.start_program("tamsel", env=env)
        self.test.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait(10)))
        windows = harness.wait_until(lambda: self.display.windows(name=CAPTION, pid=proc.pid), WINDOW_WAIT,
                                     "tamsel's window")
        self.test.assertEqual(len(windows), 1)
        window = windows[0]
        self.display.wait_focus(window, "tamsel's window to have the focus", timeout=WINDOW_WAIT)
        return proc, window

    def key(self, *keys):
        self.display.run(["xdotool", "key", "--clearmodifiers", "--delay", "30", *keys])

    def type(self, text):
        self.display.run(["xdotool", "type", "--delay", "10", text])

    def record(self):
        return self.session.exported(RECORD_KEY, "Data")

    def write_record(self, text):
        self.session.reg_add(RECORD_KEY, "Data", text)

    def remove_record(self):
        self.session.reg_delete(APPLICATION_KEY)

    def copy_in_x(self, text):
        # Pasted once Wine's bridge has brought it over.
        self.display.set_clipboard(text)
        harness.wait_until(lambda: self.session.windows_clipboard() == text, 15, "Wine to see the X clipboard")

    def put_on_clipboard(self, text):
        self.session.set_windows_clipboard(text)

    def run_copy(self):
        copy = self.session.start_program("copy")
        harness.wait_until(lambda: harness.process_ended(copy), WINDOW_WAIT + END_WAIT, "copy.exe to end")

    def input_method_env(self, ime):
        # Wine's X11 driver talks to ibus as an XIM server.
        return dict(self.session.env, XMODIFIERS="@im=ibus")

    def read_box(self):
        """Text1's text as another program reads it (WM_GETTEXT); None without the window.
        Read, not saved: a key sent earlier can overtake the input method's commit."""
        status, out = wine.wine_command(["wine", str(TOOLS / "windowtext.exe"), CAPTION], self.session.env)
        if status != 0:
            return None
        # The tool's stdout is in text mode: every "\n" arrives as "\r\n".
        _, _, text = out.replace("\r\n", "\n").partition("\n--\n")
        return text[:-1] if text.endswith("\n") else text

    def refuse_saves(self):
        # A volatile application key: the record's key under it, not volatile,
        # cannot be created, not even by an administrator. Its parent made
        # first: a parent the tool had to make would be volatile too, and
        # would refuse the record after allow_saves().
        self.session.reg("add", APPLICATION_KEY.rsplit("\\", 1)[0], "/f")
        tool = self.session.start_exe(TOOLS / "volatilekey.exe", APPLICATION_KEY.split("\\", 1)[1],
                                      stdout=subprocess.PIPE)
        out, _ = tool.communicate(timeout=WINDOW_WAIT)
        self.test.assertEqual((tool.returncode, out.strip()), (0, b"created"))

    def allow_saves(self):
        self.session.reg_delete(APPLICATION_KEY)


def loaded_libraries(trace, exe):
    """The libraries a +loaddll trace names as loaded, in lower case, the program's own image left out."""
    names = re.findall(r'Loaded L"(?:[^"]*\\)?([^"\\]+)"', trace.read_text(errors="replace"))
    return {name.lower() for name in names} - {exe.name.lower()}


class TamselUnderWine(settings_scenarios.SettingsScenarios, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.require("Xvfb", "openbox", "xclip", "xdotool", "xwininfo", "xprop", "import",
                        "wine", "wineserver")
        for exe in (EXE, harness.WINDOWS_BIN / "copy.exe", TOOLS / "childrects.exe", TOOLS / "dpichange.exe",
                    BY_HAND):
            if not exe.exists():
                raise unittest.SkipTest(f"{exe} is not built (cmake --build --preset windows)")
        cls.display, _, cls.session = wine.display_session()

    @classmethod
    def tearDownClass(cls):
        wine.end_session(cls.display, cls.session)

    def setUp(self):
        self.session.reg_delete(APPLICATION_KEY)
        self.app = WineSettings(self, self.session)

    # -- helpers ---------------------------------------------------------------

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

    def start_loader_traced(self, exe, folder):
        """(process, trace): a program showing its window, focused, with Wine's loader naming each
        library it loads in the trace file."""
        trace = pathlib.Path(folder) / f"{exe.stem}.txt"
        with open(trace, "wb") as out:
            proc = self.session.start_exe(exe, env=dict(self.session.env, WINEDEBUG="+loaddll"), stderr=out)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait(10)))
        [window] = harness.wait_until(lambda: self.display.windows(name=CAPTION, pid=proc.pid), WINDOW_WAIT,
                                      f"{exe.name}'s window")
        self.display.wait_focus(window, f"{exe.name}'s window to have the focus", timeout=WINDOW_WAIT)
        return proc, trace

    def assert_controls_at(self, children, dpi):
        for text, rect in settings_scenarios.CONTROLS.items():
            # Another process reads a box's creation text, which is empty.
            shown = "" if text == "Text1" else text
            self.assertEqual(children.get((CLASSES[text], shown)), pixels(rect, dpi), text)

    # -- the Windows build's own -------------------------------------------------

    def test_the_line_break_cases_are_what_wines_own_single_line_box_pastes(self):
        for pasted, saved in settings_scenarios.LINE_BREAK_CASES:
            with self.subTest(repr(pasted)):
                self.assertEqual(self.session.set_windows_clipboard(pasted), saved)

    # -- the window ----------------------------------------------------------------

    def test_window_shape_and_layout_in_pixels_at_96_and_144_dpi(self):
        for dpi in (96, 144):
            with self.subTest(dpi=dpi):
                if dpi != 96:
                    # Wine takes the screen's DPI from the registry at each program's start.
                    self.session.reg_add(copy_tests.DPI_KEY, "LogPixels", str(dpi), "REG_DWORD")
                    self.addCleanup(self.session.reg, "delete", copy_tests.DPI_KEY, "/v", "LogPixels", "/f",
                                    check=False)
                proc, window = self.app.start()
                client, children = self.child_rects()
                self.assertEqual(client, pixels(CLIENT_TWIPS, dpi))
                self.assert_controls_at(children, dpi)
                x, y, width, height = self.display.geometry(window)
                self.assertEqual(width, client[0])
                self.assertGreater(height - client[1], 10, "a menu bar above the client area")
                screen_width, _ = map(int, self.display.run(["xdotool", "getdisplaygeometry"]).stdout.split())
                self.assertLessEqual(abs(x + width / 2 - screen_width / 2), 1)
                props = self.display.run(["xprop", "-id", str(window)]).stdout
                self.assertNotIn("_NET_WM_STATE_SKIP_TASKBAR", props)
                self.assertIn("_NET_WM_ICON(CARDINAL)", props)
                if dpi == 96:
                    # Both images of its own icon, not Wine's default one of 32 x 32 alone.
                    icon = self.display.run(["xprop", "-id", str(window), "-notype", "_NET_WM_ICON"]).stdout
                    self.assertEqual(re.findall(r"Icon \((\d+ x \d+)\)", icon), ["32 x 32", "16 x 16"])
                hints = self.display.run(["xprop", "-id", str(window), "WM_NORMAL_HINTS"]).stdout
                self.assertIn(f"program specified minimum size: {width} by {height}", hints)
                self.assertIn(f"program specified maximum size: {width} by {height}", hints)
                # Wine asks for neither a minimize nor a maximize function
                # (openbox draws both buttons on any normal window anyway).
                harness.assert_window_functions(self, self.display, window)
                self.display.run(["import", "-window", str(window),
                                  str(harness.SCREENS / f"tamsel-windows-window-{dpi}dpi.png")])
                self.display.screenshot(f"tamsel-windows-{dpi}dpi")
                self.app.end_with_f6(proc)


    def test_it_imports_no_library_beyond_the_window_by_hand_but_two_it_needs(self):
        # What the loader trace below cannot tell: a library the window by hand loads later by
        # itself (ole32) still costs tamsel.exe's start when imported. The two allowed: the input
        # method's (the box's composition) and the version resource reader's.
        objdump = shutil.which("i686-w64-mingw32-objdump")
        self.assertIsNotNone(objdump, "i686-w64-mingw32-objdump is not installed (scripts/install-deps)")

        def imports(exe):
            table = subprocess.run([objdump, "-p", str(exe)], capture_output=True, text=True, check=True).stdout
            return {name.lower() for name in re.findall(r"DLL Name: (\S+)", table)}

        self.assertIn("user32.dll", imports(EXE))
        self.assertLessEqual(imports(EXE), imports(BY_HAND) | {"imm32.dll", "version.dll"})

    def test_its_start_loads_no_library_the_same_window_built_by_hand_does_not(self):
        # Every library a program imports is loaded and started before its first line runs, so
        # one the window does not need (the shell's, COM's: the help's, for a web page) costs each
        # start. The window by hand, shown and focused too, must in time have loaded all that
        # tamsel.exe had by then.
        with tempfile.TemporaryDirectory() as folder:
            proc, trace = self.start_loader_traced(EXE, folder)
            proc.kill()
            proc.wait(END_WAIT)
            loaded = loaded_libraries(trace, EXE)
            self.assertIn("user32.dll", loaded)
            by_hand, trace = self.start_loader_traced(BY_HAND, folder)
            try:
                harness.wait_until(lambda: loaded <= loaded_libraries(trace, BY_HAND), WINDOW_WAIT,
                                   "the window by hand to load what tamsel.exe loaded")
            except harness.Timeout:
                self.fail(f"tamsel.exe loads {sorted(loaded - loaded_libraries(trace, BY_HAND))} beyond the "
                          f"window by hand")
            finally:
                by_hand.kill()
                by_hand.wait(END_WAIT)

    def test_a_change_of_dpi_lays_the_running_window_out_again_at_the_new_dpi(self):
        # Wine has one DPI for every screen: dpichange.exe tells the window
        # it is on a screen of 144 DPI and back, from another process, with a
        # place in lParam that points into the tool's own memory: the window
        # takes the layout where it is.
        proc, window = self.app.start()
        for dpi in (144, 96):
            with self.subTest(dpi=dpi):
                x, y, _, _ = self.display.geometry(window)
                tool = self.session.start_exe(TOOLS / "dpichange.exe", CAPTION, str(dpi), stdout=subprocess.PIPE)
                out, _ = tool.communicate(timeout=WINDOW_WAIT)
                self.assertEqual(tool.returncode, 0, out)
                self.assertIsNone(proc.poll(), "tamsel ended")
                client, children = self.child_rects()
                self.assertEqual(client, pixels(CLIENT_TWIPS, dpi))
                self.assert_controls_at(children, dpi)
                # The X window follows, as xwininfo sees it.
                harness.wait_until(lambda: self.display.geometry(window)[2] == client[0], 10,
                                   f"the window {client[0]} pixels wide")
                self.assertEqual(self.display.geometry(window)[:2], (x, y), "the window moved")
                self.display.screenshot(f"tamsel-windows-changed-to-{dpi}dpi")
                self.display.run(["import", "-window", str(window),
                                  str(harness.SCREENS / f"tamsel-windows-window-changed-to-{dpi}dpi.png")])
        self.app.end_with_f6(proc)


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
            self.app.end_with_f6(proc)

    def test_a_dpi_no_screen_has_is_refused(self):
        # WM_DPICHANGED with 65535 DPI from another process: the window
        # would be laid out 682 times as large as at 96 DPI.
        proc, window = self.app.start()
        tool = self.session.start_exe(TOOLS / "dpichange.exe", CAPTION, "65535", stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT)
        out, _ = tool.communicate(timeout=WINDOW_WAIT)
        self.assertIsNone(proc.poll(), f"tamsel ended: {out!r}")
        client, _ = self.child_rects()
        self.display.screenshot("tamsel-windows-dpi-65535")
        self.assertEqual(client, pixels(CLIENT_TWIPS, 96), out)
        self.app.end_with_f6(proc)


if __name__ == "__main__":
    unittest.main()
