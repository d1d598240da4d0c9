"""tamseltray.exe under Wine in the Japanese locale, with trayer as the X
tray that Wine's desktop process docks the icon into: driven with xdotool at
the docked icon and at the pop-up menu's rows (keys do not reach Wine's
pop-ups while a window manager runs), checked with xclip, the window tree
and `wine reg`."""

import os
import signal
import subprocess
import unittest

import harness
import test_copy_windows as copy_tests
import wine

EXE = harness.WINDOWS_BIN / "tamseltray.exe"
TASKBAR = harness.WINDOWS_BIN / "taskbar.exe"
TRAYLOAD = harness.WINDOWS_BIN / "trayload.exe"
RECORD_KEY = r"HKCU\Software\VB and VBA Program Settings\tasmel_nadro\Text"
CLIENT = (206, 129)  # 3090 x 1935 twips at 96 DPI
# The buttons reach below the client area (top 1750, height 375 twips): aim at
# the middle of the part that shows.
BUTTON_Y = (1750 + (1935 - 1750) // 2) // 15
OK_X = (600 + 1095 // 2) // 15
END_X = (1800 + 1095 // 2) // 15
SCREEN = "tamseltray-windows"
# Form1's client width and the controls another process reads, in twips.
CLIENT_WIDTH_TWIPS = 3090
CONTROLS_TWIPS = {
    ("Static", "Tamsel Ver 1.20"): (120, 120, 2895, 375),  # widened to fit the stand-in face
    ("Button", "OK"): (600, 1750, 1095, 375),
    ("Button", "終了"): (1800, 1750, 1095, 375),
}
WAIT = 60  # Wine is slow on a loaded machine


class TamseltrayUnderWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.require("Xvfb", "openbox", "trayer", "xclip", "xdotool", "xwininfo", "xprop", "import",
                        "wine", "wineserver")
        if not EXE.exists():
            raise unittest.SkipTest(f"{EXE} is not built (cmake --build --preset windows)")
        cls.display, cls.tray, cls.session = wine.tray_session()

    @classmethod
    def tearDownClass(cls):
        wine.end_session(cls.display, cls.session)

    def setUp(self):
        self.session.reg_delete(RECORD_KEY)

    # -- helpers ---------------------------------------------------------------

    def start(self):
        proc = self.session.start_program("tamseltray")
        self.addCleanup(self.stop, proc)
        icons = self.tray.wait_icons(1, "the tray icon", WAIT)
        return proc, icons[0]

    def stop(self, proc):
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait(timeout=10)
        # The next test starts with an empty tray.
        self.tray.wait_icons(0, "the icon of an ended program to go", WAIT)

    def wait_end(self, proc):
        harness.wait_until(lambda: harness.process_ended(proc), WAIT, "tamseltray.exe to end")
        return proc.returncode

    def click_icon(self, icon, button, repeat=1):
        x, y = self.tray.centre(icon)
        argv = ["xdotool", "mousemove", str(x), str(y), "click"]
        if repeat > 1:
            argv += ["--repeat", str(repeat), "--delay", "80"]
        self.display.run(argv + [str(button)])

    def info_window(self):
        found = self.display.windows(name="^ViruZiva Sample$")
        return found[0] if found else None

    def open_menu(self, proc, icon):
        self.click_icon(icon, 3)
        return harness.wait_until(lambda: harness.popup_menus(self.display, proc.pid), WAIT,
                                  "the pop-up menu")[0]

    def choose(self, proc, menu, row):
        """Clicks a row of the pop-up: 0 "バージョン情報...", 2 "このソフトの終了" (1 is the separator)."""
        x, y, width, height = self.display.geometry(menu)
        # The rows: two items of one height and a thinner separator between them.
        at = {0: 0.2, 2: 0.8}[row]
        self.display.run(["xdotool", "mousemove", str(x + width // 2), str(int(y + height * at)),
                          "click", "1"])
        harness.wait_until(lambda: menu not in harness.popup_menus(self.display, proc.pid),
                           WAIT, "the menu to close")

    def show_info_window(self, proc, icon):
        self.choose(proc, self.open_menu(proc, icon), 0)
        return harness.wait_until(self.info_window, WAIT, "the information window")

    def click_button(self, window, x):
        left, top, _, _ = self.display.geometry(window)
        self.display.run(["xdotool", "mousemove", str(left + x), str(top + BUTTON_Y), "click", "1"])

    def taskbar(self, command):
        status, output = wine.wine_command(["wine", str(TASKBAR), command], self.session.env)
        self.assertEqual(status, 0, output)

    def assert_sizable_with_only_a_close_box(self, window):
        # Asked of the window manager: resizing and closing, neither minimize nor maximize.
        harness.assert_window_functions(self, self.display, window, harness.MWM_FUNC_RESIZE | harness.MWM_FUNC_CLOSE)
        self.assertNotIn("_NET_WM_STATE_SKIP_TASKBAR", self.display.run(["xprop", "-id", str(window)]).stdout)

    # -- behaviour -------------------------------------------------------------

    def test_a_stamp_and_a_failed_one_each_sound_once(self):
        # Wine rings the one X bell for every MessageBeep type, so from
        # outside the error sound cannot be told from the beep here; which
        # sound is chosen is the unit tests' to check.
        for case, expected_clipboard in (("stamped", "stamped"), ("unreadable", "earlier")):
            with self.subTest(case):
                if case == "unreadable":
                    # A value of another type: the record exists but holds no text.
                    self.session.reg_add(RECORD_KEY, "Data", "1", kind="REG_DWORD")
                else:
                    self.session.reg_add(RECORD_KEY, "Data", "stamped")
                self.display.set_clipboard("earlier")
                proc, icon = self.start()
                bells = harness.BellWatch(self.display)
                self.addCleanup(bells.close)
                self.click_icon(icon, 1, repeat=2)
                harness.wait_until(bells.bells, WAIT, "a bell")
                # The menu is the barrier: opened after the stamp and its sound.
                menu = self.open_menu(proc, icon)
                self.assertEqual(len(bells.bells()), 1, bells.bells())
                self.assertEqual(self.display.clipboard(), expected_clipboard)
                # Keys do not reach Wine's pop-ups: the program ends with its menu open.
                self.stop(proc)

    def test_left_double_click_stamps_the_text_saved_meanwhile_without_a_restart(self):
        self.session.reg_add(RECORD_KEY, "Data", "最初の テキスト")
        self.display.set_clipboard("earlier")
        proc, icon = self.start()
        self.assertIsNone(self.info_window(), "the window stays hidden at start")
        self.click_icon(icon, 1, repeat=2)
        harness.wait_until(lambda: self.display.clipboard() == "最初の テキスト", WAIT, "the first stamp")
        self.session.reg_add(RECORD_KEY, "Data", "二番目")
        self.click_icon(icon, 1, repeat=2)
        harness.wait_until(lambda: self.display.clipboard() == "二番目", WAIT, "the second stamp")
        self.assertIsNone(proc.poll())

    def test_menu_shows_the_information_window_and_ok_hides_it(self):
        proc, icon = self.start()
        menu = self.open_menu(proc, icon)
        self.display.screenshot(SCREEN + "-menu")
        self.choose(proc, menu, 0)
        window = harness.wait_until(self.info_window, WAIT, "the information window")
        self.display.screenshot(SCREEN + "-window")
        x, y, width, height = self.display.geometry(window)
        # The menu bar went with the menus; the window kept its size, so the
        # client area took the bar's height.
        self.assertEqual(width, CLIENT[0])
        self.assertGreater(height, CLIENT[1])
        self.assertLess(height, CLIENT[1] + 40)
        # Centred by start-up on the outer size with the menu bar still shown:
        # the client's centre a little below the screen's.
        self.assertLessEqual(abs(x + width / 2 - 640), 12)
        self.assertLessEqual(abs(y + height / 2 - 512), 40)
        self.assert_sizable_with_only_a_close_box(window)
        self.click_button(window, OK_X)
        harness.wait_until(lambda: self.info_window() is None, WAIT, "OK to hide the window")
        self.assertIsNone(proc.poll())
        self.assertEqual(len(self.tray.icons()), 1, "the icon stays")

    def test_the_information_window_scales_with_the_screen_dpi(self):
        # Wine takes the screen's DPI from the registry at each program's start.
        self.session.reg_add(copy_tests.DPI_KEY, "LogPixels", "144", "REG_DWORD")
        self.addCleanup(self.session.reg, "delete", copy_tests.DPI_KEY, "/v", "LogPixels", "/f", check=False)
        proc, icon = self.start()
        window = self.show_info_window(proc, icon)
        tool = self.session.start_exe(harness.WINDOWS_BIN / "childrects.exe", "ViruZiva Sample",
                                      stdout=subprocess.PIPE)
        out, _ = tool.communicate(timeout=WAIT)
        self.assertEqual(tool.returncode, 0, out)
        first, *lines = out.decode("utf-8").splitlines()
        client = tuple(map(int, first.split()[1:]))
        # The client took the menu bar's height (see above); its width is the window's own.
        self.assertEqual(client[0], copy_tests.pixels((CLIENT_WIDTH_TWIPS,), 144)[0])
        rects = {}
        for line in lines:
            parts = line.split(" ", 5)
            # Label1's text runs over several lines; the lines after its first are text only.
            if len(parts) >= 5 and all(p.lstrip("-").isdigit() for p in parts[1:5]):
                rects[(parts[0], parts[5] if len(parts) > 5 else "")] = tuple(map(int, parts[1:5]))
        for control, twips in CONTROLS_TWIPS.items():
            self.assertEqual(rects.get(control), copy_tests.pixels(twips, 144), control)
        harness.SCREENS.mkdir(parents=True, exist_ok=True)
        self.display.run(["import", "-window", str(window), str(harness.SCREENS / f"{SCREEN}-window-144dpi.png")])

    def test_exit_item_ends_the_program_and_removes_the_icon(self):
        proc, icon = self.start()
        self.choose(proc, self.open_menu(proc, icon), 2)
        self.assertEqual(self.wait_end(proc), 0)
        self.tray.wait_icons(0, "the icon to go", WAIT)

    def test_end_button_and_close_box_end_the_program_and_remove_the_icon(self):
        for how in ("button", "close box"):
            with self.subTest(how):
                proc, icon = self.start()
                window = self.show_info_window(proc, icon)
                if how == "button":
                    self.click_button(window, END_X)
                else:
                    # openbox closes the active window on Alt+F4, as its close button does.
                    self.display.run(["xdotool", "windowactivate", str(window)])
                    self.display.wait_focus(window, "the information window to have the focus")
                    self.display.run(["xdotool", "key", "alt+F4"])
                self.assertEqual(self.wait_end(proc), 0)
                self.tray.wait_icons(0, "the icon to go", WAIT)

    def test_a_second_start_ends_at_once_and_the_first_keeps_its_single_icon(self):
        first, icon = self.start()
        second = self.session.start_program("tamseltray")
        self.assertEqual(self.wait_end(second), 0)
        self.assertIsNone(first.poll())
        self.assertEqual(self.tray.icons(), [icon])

    def test_right_double_click_on_the_icon_shows_the_window_and_closes_the_menu(self):
        # A real double-click: the first press opens the menu at once, the second one, on the icon
        # within the double-click time, is the right double-click the menu would have taken.
        proc, icon = self.start()
        self.click_icon(icon, 3, repeat=2)
        harness.wait_until(self.info_window, WAIT, "the information window")
        harness.wait_until(lambda: harness.popup_menus(self.display, proc.pid) == [], WAIT, "the menu to close")
        self.display.screenshot(SCREEN + "-right-double-click")
        self.assertEqual(self.tray.icons(), [icon])
        self.assertIsNone(proc.poll())
        # (A single right press opens the menu and nothing else: the tests above open it so.)

    def test_a_close_from_outside_with_the_menu_open_ends_the_program(self):
        # What an installer or a taskkill without /F does: WM_CLOSE to the program's main window
        # alone, or to each of its top-level windows (Wine's taskkill, the menu's own included),
        # here while the icon's menu is open.
        for how, menu in (("Form1", True), ("taskkill", True), ("Form1", False)):
            with self.subTest(how=how, menu=menu):
                proc, icon = self.start()
                if menu:
                    self.open_menu(proc, icon)
                if how == "Form1":
                    self.taskbar("close")
                else:
                    status, output = wine.wine_command(["wine", "taskkill", "/im", "tamseltray.exe"],
                                                       self.session.env)
                    self.assertEqual(status, 0, output)
                self.assertEqual(self.wait_end(proc), 0)
                self.tray.wait_icons(0, "the icon to go", WAIT)
        # The instance it held is free: a new start gets its icon.
        self.start()

    def test_the_end_of_the_session_removes_the_icon_and_ends_the_program(self):
        # As the system (or Restart Manager, "closeapp") ends the session: the icon is gone from
        # the shell by the time the windows have answered WM_ENDSESSION, after which the system
        # may end the process at any moment, so no icon is left behind.
        for args, menu in (((), False), (("closeapp",), False), (("closeapp",), True)):
            with self.subTest(args=args, menu=menu):
                proc, icon = self.start()
                if menu:
                    self.open_menu(proc, icon)
                status, output = wine.wine_command(["wine", str(TASKBAR), "endsession", *args], self.session.env)
                self.assertEqual(status, 0, output)
                self.assertIn("icon removed", output.splitlines(), output)
                self.assertEqual(self.wait_end(proc), 0)
                self.tray.wait_icons(0, "the icon to go", WAIT)

    def test_a_second_start_brings_back_an_icon_the_shell_lost(self):
        self.session.reg_add(RECORD_KEY, "Data", "また見える")
        first, _ = self.start()
        self.taskbar("forget")
        self.tray.wait_icons(0, "the shell to lose the icon", WAIT)
        second = self.session.start_program("tamseltray")
        self.assertEqual(self.wait_end(second), 0)
        icon = self.tray.wait_icons(1, "the icon to come back", WAIT)[0]
        # It is the first one's: a stamp through it.
        self.display.set_clipboard("earlier")
        self.click_icon(icon, 1, repeat=2)
        harness.wait_until(lambda: self.display.clipboard() == "また見える", WAIT, "a stamp through the icon")
        self.assertEqual(self.tray.icons(), [icon], "exactly one icon")
        self.assertIsNone(first.poll())

    def test_pointer_across_a_widened_window_at_pixel_515_does_nothing(self):
        self.session.reg_add(RECORD_KEY, "Data", "stamped")
        self.display.set_clipboard("earlier")
        proc, icon = self.start()
        window = self.show_info_window(proc, icon)
        self.display.run(["xdotool", "windowsize", "--sync", str(window), "700", str(CLIENT[1])])
        harness.wait_until(lambda: self.display.geometry(window)[2] == 700, WAIT, "the wider window")
        for x in (514, 515, 516, 517, 518, 519, 600):
            self.display.run(["xdotool", "mousemove", "--window", str(window), str(x), "20"])
        # OK is the barrier: its click is handled after the movement was.
        self.click_button(window, OK_X)
        harness.wait_until(lambda: self.info_window() is None, WAIT, "OK to hide the window")
        self.assertEqual(harness.popup_menus(self.display, proc.pid), [], "no menu opened")
        self.assertEqual(self.display.clipboard(), "earlier")

    def test_taskbar_created_brings_a_lost_icon_back_once(self):
        self.session.reg_add(RECORD_KEY, "Data", "戻ったアイコン")
        proc, _ = self.start()
        self.taskbar("forget")
        self.tray.wait_icons(0, "the shell to lose the icon", WAIT)
        self.taskbar("broadcast")
        icon = self.tray.wait_icons(1, "the icon to come back", WAIT)[0]
        # A shell that restarts again while the icon is there: still one icon.
        # The broadcast returns once every window has handled it, the icon's
        # add to the shell included.
        self.taskbar("broadcast")
        self.display.set_clipboard("earlier")
        self.click_icon(icon, 1, repeat=2)
        harness.wait_until(lambda: self.display.clipboard() == "戻ったアイコン", WAIT,
                           "a stamp through the icon that came back")
        self.assertEqual(self.tray.icons(), [icon], "exactly one icon")
        self.assertIsNone(proc.poll())

    def test_the_icon_comes_back_once_when_the_tray_restarts(self):
        # Wine's desktop docks its icons again into a tray that (re)appears.
        # (Restarting Wine's desktop process is no test here: it owns the
        # desktop window, and the server destroys every window on it when it
        # dies, the hidden icon window of a program still running included; a
        # new desktop gets icons only from new programs. Explorer on Windows
        # owns no desktop window. TaskbarCreated has its test above.)
        self.session.reg_add(RECORD_KEY, "Data", "戻ったアイコン")
        proc, _ = self.start()
        for how in (signal.SIGTERM, signal.SIGKILL):
            with self.subTest(how.name):
                os.killpg(self.tray.proc.pid, how)
                self.tray.proc.wait(timeout=10)
                self.tray.stop()  # waits for the tray selection to go
                self.tray.start()
                icon = self.tray.wait_icons(1, "the icon in the new tray", WAIT)[0]
                self.display.set_clipboard("earlier")
                self.click_icon(icon, 1, repeat=2)
                harness.wait_until(lambda: self.display.clipboard() == "戻ったアイコン", WAIT,
                                   "a stamp through the icon that came back")
                self.assertEqual(self.tray.icons(), [icon], "exactly one icon, docked once")
                self.assertIsNone(proc.poll())

    def trayload(self, *args):
        status, output = wine.wine_command(["wine", str(TRAYLOAD)] + list(args), self.session.env, timeout=300)
        self.assertEqual(status, 0, output)
        return output

    def test_ten_thousand_stamps_leave_memory_handles_and_windows_flat(self):
        # The icon's notifications as the shell gives them, sent by trayload
        # one after the other to the icon's window, through the program's real
        # window procedure and decoding; a stamp and a bell each. Compared
        # after a warm-up against the end.
        stamps, warm_up, batch = 10000, 1000, 1000
        # As on Linux: a couple of the allocators' growth steps are noise, a
        # leak of 30 bytes a stamp over the 9000 measured ones is not.
        margin_kb = 256
        text = "クリップボードのテキスト"
        self.session.reg_add(RECORD_KEY, "Data", text)
        proc, _ = self.start()
        watch = harness.ClipboardWatch(self.display)
        self.addCleanup(watch.close)
        bells = harness.BellWatch(self.display)
        self.addCleanup(bells.close)

        def stamp(count):
            before = watch.now()
            for _ in range(count // batch):
                self.assertEqual(self.trayload("dblclicks", str(batch)).strip(), "done")
            # Wine's desktop puts each text on the X clipboard: one owner change a stamp.
            harness.wait_until(lambda: len(watch.changes_after(before)) >= count, WAIT, f"{count} stamps")
            self.assertEqual(len(watch.changes_after(before)), count, "one stamp for each double-click")

        def figures():
            counts = self.trayload("counts").split()
            system = dict(zip(counts[::2], map(int, counts[1::2])))
            server = self.session.server_pid()
            return dict(system, rss_kb=harness.resident_memory_kb(proc.pid), fds=harness.open_descriptors(proc.pid),
                        server_rss_kb=harness.resident_memory_kb(server), server_fds=harness.open_descriptors(server))

        stamp(warm_up)
        warm = figures()
        stamp(stamps - warm_up)
        end = figures()
        self.assertEqual(len(bells.bells()), stamps, "a bell for each stamp")
        self.assertEqual(self.display.clipboard(), text)
        print(f"\n  {stamps} stamps: after {warm_up} {warm}, at the end {end}")
        for name in ("rss_kb", "server_rss_kb"):
            self.assertLessEqual(end[name] - warm[name], margin_kb, name)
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
