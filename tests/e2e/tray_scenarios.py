"""The tray resident's scenarios that both builds share, written once.

Both builds run on a private X display with trayer as the XEmbed tray (the
Linux program docks into it itself, Wine's desktop process for the Windows
one) and are driven with xdotool at the docked icon and at the information
window, so the steps at the icon and the window are the same here. What each
build does its own way (starting it, writing the record, choosing an item of
its pop-up menu, how start-up centres the window, which sound a stamp rings)
is its test file's driver: the TestCase there mixes TrayScenarios in and
provides

    wait, icon_wait      the bounds, in seconds, for what the program does and
                         for its icon in the tray
    screen               the prefix of the screenshots' names
    display, tray        the harness.Display and harness.Trayer it runs on
    start()              starts the resident, waits for its icon; (proc, icon).
                         Whatever happens, nothing of it is left running.
    start_again()        another start while one runs; its proc
    write_record(text)   saves the text into the record as another program would
    spoil_record()       leaves a record that cannot be read as a text
    pick(menu, item)     chooses "about" or "exit" in the open pop-up menu
    assert_centred(window)          the information window where start-up put it
    assert_bells(bells, stamped)    the sounds a stamp (or a failed one) rang
    end_with_menu_open(proc, menu)  ends the program and waits for its icon to go

This module is not named test_*.py, so tests/e2e/run.py collects the
scenarios only through the builds' TestCases."""

import os
import signal

import harness

# Form1's client area, 3090 x 1935 twips, at 96 DPI.
CLIENT = (206, 129)
# The buttons reach below the client area (top 1750, height 375 twips): aim at
# the middle of the part that shows.
BUTTON_Y = (1750 + (1935 - 1750) // 2) // 15
OK_X = (600 + 1095 // 2) // 15
END_X = (1800 + 1095 // 2) // 15


class TrayScenarios:
    """A mixin of the shared scenarios for a unittest.TestCase that is its build's driver."""

    # -- the steps both builds take the same way -------------------------------

    def click_icon(self, icon, button, repeat=1):
        x, y = self.tray.centre(icon)
        argv = ["xdotool", "mousemove", str(x), str(y), "click"]
        if repeat > 1:
            argv += ["--repeat", str(repeat), "--delay", "80"]
        self.display.run(argv + [str(button)])

    def stamp(self, icon, text, what):
        """A left double-click on the icon, then the text on the clipboard."""
        self.click_icon(icon, 1, repeat=2)
        harness.wait_until(lambda: self.display.clipboard() == text, self.wait, what)

    def wait_icons(self, count, what):
        return self.tray.wait_icons(count, what, self.icon_wait)

    def wait_end(self, proc):
        harness.wait_until(lambda: harness.process_ended(proc), self.wait, "tamseltray to end")
        return proc.returncode

    def info_window(self):
        # Only this program has a window of that name.
        found = self.display.windows(name="^ViruZiva Sample$")
        return found[0] if found else None

    def open_menu(self, proc, icon):
        self.click_icon(icon, 3)
        return harness.wait_until(lambda: harness.popup_menus(self.display, proc.pid), self.wait,
                                  "the pop-up menu")[0]

    def choose(self, proc, menu, item):
        """Chooses "about" or "exit" in the open pop-up menu, which then closes."""
        self.pick(menu, item)
        harness.wait_until(lambda: menu not in harness.popup_menus(self.display, proc.pid), self.wait,
                           "the menu to close")

    def show_info_window(self, proc, icon):
        self.choose(proc, self.open_menu(proc, icon), "about")
        return harness.wait_until(self.info_window, self.wait, "the information window")

    def click_button(self, window, x):
        left, top, _, _ = self.display.geometry(window)
        self.display.run(["xdotool", "mousemove", str(left + x), str(top + BUTTON_Y), "click", "1"])

    def assert_sizable_with_only_a_close_box(self, window):
        # Asked of the window manager: resizing and closing, neither minimize nor maximize.
        harness.assert_window_functions(self, self.display, window, harness.MWM_FUNC_RESIZE | harness.MWM_FUNC_CLOSE)
        self.assertNotIn("_NET_WM_STATE_SKIP_TASKBAR", self.display.run(["xprop", "-id", str(window)]).stdout)

    # -- the scenarios ---------------------------------------------------------

    def test_left_double_click_stamps_the_text_saved_meanwhile_without_a_restart(self):
        self.write_record("最初の テキスト")
        self.display.set_clipboard("earlier")
        proc, icon = self.start()
        self.assertIsNone(self.info_window(), "the window stays hidden at start")
        self.stamp(icon, "最初の テキスト", "the first stamp")
        self.write_record("二番目")
        self.stamp(icon, "二番目", "the second stamp")
        self.assertIsNone(proc.poll())

    def test_a_stamp_and_a_failed_one_each_sound_once(self):
        for case, expected_clipboard in (("stamped", "stamped"), ("unreadable", "earlier")):
            with self.subTest(case):
                if case == "unreadable":
                    self.spoil_record()
                else:
                    self.write_record("stamped")
                self.display.set_clipboard("earlier")
                proc, icon = self.start()
                bells = harness.BellWatch(self.display)
                self.addCleanup(bells.close)
                self.click_icon(icon, 1, repeat=2)
                harness.wait_until(bells.bells, self.wait, "a bell")
                # The menu is the barrier: opened after the stamp and its sound.
                menu = self.open_menu(proc, icon)
                self.assert_bells(bells.bells(), stamped=case == "stamped")
                self.assertEqual(self.display.clipboard(), expected_clipboard)
                self.end_with_menu_open(proc, menu)

    def test_menu_shows_the_information_window_and_ok_hides_it(self):
        proc, icon = self.start()
        menu = self.open_menu(proc, icon)
        _, _, width, height = self.display.geometry(menu)
        self.display.screenshot(self.screen + "-menu")
        self.assertGreater(height, 2 * width // 10, "three rows: two items and a separator")
        self.choose(proc, menu, "about")
        window = harness.wait_until(self.info_window, self.wait, "the information window")
        self.display.screenshot(self.screen + "-window")
        _, _, width, height = self.display.geometry(window)
        # The menu bar went with the menus; the window kept its size, so the
        # client area took the bar's height.
        self.assertEqual(width, CLIENT[0])
        self.assertGreater(height, CLIENT[1])
        self.assertLess(height, CLIENT[1] + 40)
        self.assert_centred(window)
        self.assert_sizable_with_only_a_close_box(window)
        self.click_button(window, OK_X)
        harness.wait_until(lambda: self.info_window() is None, self.wait, "OK to hide the window")
        self.assertIsNone(proc.poll())
        self.assertEqual(len(self.tray.icons()), 1, "the icon stays")

    def test_exit_item_ends_the_program_and_removes_the_icon(self):
        proc, icon = self.start()
        self.choose(proc, self.open_menu(proc, icon), "exit")
        self.assertEqual(self.wait_end(proc), 0)
        self.wait_icons(0, "the icon to go")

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
                self.wait_icons(0, "the icon to go")

    def test_a_second_start_ends_at_once_and_the_first_keeps_its_single_icon(self):
        first, icon = self.start()
        second = self.start_again()
        self.assertEqual(self.wait_end(second), 0)
        self.assertIsNone(first.poll())
        # Read from trayer's window tree with several X tools one after the
        # other: once, under the sanitizer build, it came back empty. Once it
        # shows an icon, it must be the first's, the only one.
        self.assertEqual(harness.wait_until(self.tray.icons, self.wait, "the first's icon in the tray"), [icon])

    def test_pointer_across_a_widened_window_at_pixel_515_does_nothing(self):
        self.write_record("stamped")
        self.display.set_clipboard("earlier")
        proc, icon = self.start()
        window = self.show_info_window(proc, icon)
        self.display.run(["xdotool", "windowsize", "--sync", str(window), "700", str(CLIENT[1])])
        harness.wait_until(lambda: self.display.geometry(window)[2] == 700, self.wait, "the wider window")
        for x in (514, 515, 516, 517, 518, 519, 600):
            self.display.run(["xdotool", "mousemove", "--window", str(window), str(x), "20"])
        self.assertEqual(harness.popup_menus(self.display, proc.pid), [], "no menu opened")
        # OK is the barrier: its click is handled after the movement was.
        self.click_button(window, OK_X)
        harness.wait_until(lambda: self.info_window() is None, self.wait, "OK to hide the window")
        self.assertEqual(harness.popup_menus(self.display, proc.pid), [], "no menu opened by the movement")
        self.assertEqual(self.display.clipboard(), "earlier")

    def test_the_icon_comes_back_once_when_the_tray_restarts(self):
        self.write_record("戻ったアイコン")
        proc, _ = self.start()
        for how in (signal.SIGTERM, signal.SIGKILL):
            with self.subTest(how.name):
                os.killpg(self.tray.proc.pid, how)
                self.tray.proc.wait(timeout=10)
                self.tray.stop()  # waits for the tray selection to go
                self.tray.start()
                icon = self.wait_icons(1, "the icon in the new tray")[0]
                # A stamp through the new icon is the barrier: the program
                # handles it after everything the new tray sent before.
                self.display.set_clipboard("earlier")
                self.stamp(icon, "戻ったアイコン", "a stamp through the icon that came back")
                self.assertEqual(self.tray.icons(), [icon], "exactly one icon, docked once")
                self.assertIsNone(proc.poll())


# The allocators grow and trim their heaps in steps (glibc's are 128 KiB); two
# steps are noise, while a leak of 30 bytes a stamp over the 9000 measured
# stamps below is not.
MARGIN_KB = 256


def ten_thousand_stamps(test, text, double_click, figures):
    """The load scenario's steps, the same on both builds: 10000 stamps of the
    record's `text`, a bell each, through double_click(count, stamped), which
    sends that many double-clicks to the running resident and may wait on
    stamped(), the stamps come since the call began. figures() reads what
    must stay flat, after a warm-up (so that what the first stamps set up once,
    the allocators' pools and caches, does not count) and at the end; returns
    both, for the build to compare."""
    stamps, warm_up = 10000, 1000
    watch = harness.ClipboardWatch(test.display)
    test.addCleanup(watch.close)
    bells = harness.BellWatch(test.display)
    test.addCleanup(bells.close)

    def stamp(count):
        before = watch.now()
        double_click(count, lambda: len(watch.changes_after(before)))
        harness.wait_until(lambda: len(watch.changes_after(before)) >= count, 60, f"{count} stamps")
        test.assertEqual(len(watch.changes_after(before)), count, "one stamp for each double-click")

    stamp(warm_up)
    warm = figures()
    stamp(stamps - warm_up)
    end = figures()
    test.assertEqual(len(bells.bells()), stamps, "a bell for each stamp")
    test.assertEqual(test.display.clipboard(), text)
    print(f"\n  {stamps} stamps: after {warm_up} {warm}, at the end {end}")
    return warm, end
