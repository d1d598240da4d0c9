"""The tray resident's end-to-end scenarios, written once for both builds.

TrayScenarios holds the tests; a build's TestCase mixes it in and sets
self.app in setUp to its TrayDriver: what starts that build's tamseltray,
writes its record, chooses an item of its pop-up menu and ends it. Both
builds run on a private X display with trayer as the XEmbed tray (the Linux
program docks into it itself, Wine's desktop process for the Windows one)
and are driven with xdotool at the docked icon and at the information window,
so those steps are the driver's common part. A scenario says what a person
does and sees; the driver says how, on its build; where the builds really
differ (which sound a stamp rings, how start-up centres the window), the
driver says so, never a scenario. Not a test module itself: tests/e2e/run.py
collects only test_*_linux.py and test_*_windows.py."""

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


class TrayDriver:
    """One build's tamseltray, driven from outside on `display` with `tray` (a
    harness.Trayer) as its tray, for the TestCase `test` (its cleanups and
    assertions). A build's driver gives the steps below that say "the
    build's"; the rest is the same on both."""

    name = None  # the build in screenshot names: "linux", "windows"
    WAIT = ICON_WAIT = None  # seconds: the bounds for what the program does, for its icon in the tray

    def __init__(self, test, display, tray):
        self.test = test
        self.display = display
        self.tray = tray

    # -- the build's -------------------------------------------------------------

    def start(self):
        """Starts the resident and waits for its icon: (process, icon). Whatever
        happens, nothing of it is left running."""
        raise NotImplementedError

    def start_again(self):
        """Another start while one runs, not waited for: its process."""
        raise NotImplementedError

    def write_record(self, text):
        """Saves the text into the record as another program would."""
        raise NotImplementedError

    def spoil_record(self):
        """Leaves a record that is there but cannot be read as a text."""
        raise NotImplementedError

    def pick(self, menu, item):
        """Chooses "about" or "exit" in the open pop-up menu."""
        raise NotImplementedError

    def assert_centred(self, window):
        """The information window where start-up put it."""
        raise NotImplementedError

    def assert_bells(self, bells, stamped):
        """The bells a stamp (stamped) or a failed one rang, as harness.BellWatch names them."""
        raise NotImplementedError

    def clipboard(self):
        """The clipboard's text where the program's stamp puts it first, as it is now."""
        raise NotImplementedError

    def end(self, proc, menu=None):
        """Ends the program, with its pop-up `menu` open or none (None), and waits for its icon to go."""
        raise NotImplementedError

    # -- the same on both ----------------------------------------------------------

    def click_icon(self, icon, button, repeat=1):
        x, y = self.tray.centre(icon)
        argv = ["xdotool", "mousemove", str(x), str(y), "click"]
        if repeat > 1:
            argv += ["--repeat", str(repeat), "--delay", "80"]
        self.display.run(argv + [str(button)])

    def stamp(self, icon, text, what):
        """A left double-click on the icon, then the text on the clipboard."""
        self.click_icon(icon, 1, repeat=2)
        harness.wait_until(lambda: self.display.clipboard() == text, self.WAIT, what)

    def set_earlier(self, text):
        """The user's clipboard before a stamp: copied in an X program, and there too where the
        program's stamp goes first."""
        self.display.set_clipboard(text)
        harness.wait_until(lambda: self.clipboard() == text, self.WAIT, "the earlier text where a stamp goes")

    def wait_icons(self, count, what):
        return self.tray.wait_icons(count, what, self.ICON_WAIT)

    def wait_end(self, proc):
        harness.wait_until(lambda: harness.process_ended(proc), self.WAIT, "tamseltray to end")
        return proc.returncode

    def wait_end_and_icon_gone(self, proc):
        """Waits until the resident has ended well and its icon has left the tray. Where the tray
        drops an ended program's icon by itself (Wine's shell does; Windows' keeps it), the build
        also checks that the program removed it."""
        self.test.assertEqual(self.wait_end(proc), 0)
        self.wait_icons(0, "the icon to go")

    def info_window(self):
        # Only this program has a window of that name.
        found = self.display.windows(name="^ViruZiva Sample$")
        return found[0] if found else None

    def open_menu(self, proc, icon):
        self.click_icon(icon, 3)
        return harness.wait_until(lambda: harness.popup_menus(self.display, proc.pid), self.WAIT,
                                  "the pop-up menu")[0]

    def choose(self, proc, menu, item):
        """Chooses "about" or "exit" in the open pop-up menu, which then closes."""
        self.pick(menu, item)
        harness.wait_until(lambda: menu not in harness.popup_menus(self.display, proc.pid), self.WAIT,
                           "the menu to close")

    def show_info_window(self, proc, icon):
        self.choose(proc, self.open_menu(proc, icon), "about")
        return harness.wait_until(self.info_window, self.WAIT, "the information window")

    def click_button(self, window, x):
        left, top, _, _ = self.display.geometry(window)
        self.display.run(["xdotool", "mousemove", str(left + x), str(top + BUTTON_Y), "click", "1"])

    def assert_sizable_with_only_a_close_box(self, window):
        # Asked of the window manager: resizing and closing, neither minimize nor maximize.
        harness.assert_window_functions(self.test, self.display, window,
                                        harness.MWM_FUNC_RESIZE | harness.MWM_FUNC_CLOSE)
        self.test.assertNotIn("_NET_WM_STATE_SKIP_TASKBAR", self.display.run(["xprop", "-id", str(window)]).stdout)

    def screenshot(self, what):
        self.display.screenshot(f"tamseltray-{self.name}-{what}")


class TrayScenarios:
    """The scenarios; self.app is the build's TrayDriver."""

    def test_left_double_click_stamps_the_text_saved_meanwhile_without_a_restart(self):
        app = self.app
        app.write_record("最初の テキスト")
        app.display.set_clipboard("earlier")
        proc, icon = app.start()
        self.assertIsNone(app.info_window(), "the window stays hidden at start")
        app.stamp(icon, "最初の テキスト", "the first stamp")
        app.write_record("二番目")
        app.stamp(icon, "二番目", "the second stamp")
        self.assertIsNone(proc.poll())

    def test_a_stamp_and_a_failed_one_each_sound_once(self):
        app = self.app
        for case, expected_clipboard in (("stamped", "stamped"), ("unreadable", "earlier")):
            with self.subTest(case):
                if case == "unreadable":
                    app.spoil_record()
                else:
                    app.write_record("stamped")
                app.set_earlier("earlier")
                proc, icon = app.start()
                menu = None
                try:
                    bells = harness.BellWatch(app.display)
                    self.addCleanup(bells.close)
                    app.click_icon(icon, 1, repeat=2)
                    harness.wait_until(bells.bells, app.WAIT, "a bell")
                    # The menu is the barrier: opened after the stamp and its sound.
                    menu = app.open_menu(proc, icon)
                    app.assert_bells(bells.bells(), stamped=case == "stamped")
                    self.assertEqual(app.clipboard(), expected_clipboard)
                finally:
                    # Ended whatever the case showed, so that the next case starts its own
                    # rather than finding this one's icon.
                    app.end(proc, menu)

    def test_a_single_left_click_stamps_nothing(self):
        app = self.app
        app.write_record("stamped")
        app.set_earlier("earlier")
        proc, icon = app.start()
        app.click_icon(icon, 1)
        # The menu is the barrier: opened after the click was handled.
        menu = app.open_menu(proc, icon)
        self.assertEqual(app.clipboard(), "earlier")
        app.end(proc, menu)

    def test_menu_shows_the_information_window_and_ok_hides_it(self):
        app = self.app
        proc, icon = app.start()
        menu = app.open_menu(proc, icon)
        _, _, width, height = app.display.geometry(menu)
        app.screenshot("menu")
        self.assertGreater(height, 2 * width // 10, "three rows: two items and a separator")
        app.choose(proc, menu, "about")
        window = harness.wait_until(app.info_window, app.WAIT, "the information window")
        app.screenshot("window")
        _, _, width, height = app.display.geometry(window)
        # The menu bar went with the menus; the window kept its size, so the
        # client area took the bar's height.
        self.assertEqual(width, CLIENT[0])
        self.assertGreater(height, CLIENT[1])
        self.assertLess(height, CLIENT[1] + 40)
        app.assert_centred(window)
        app.assert_sizable_with_only_a_close_box(window)
        app.click_button(window, OK_X)
        harness.wait_until(lambda: app.info_window() is None, app.WAIT, "OK to hide the window")
        self.assertIsNone(proc.poll())
        self.assertEqual(len(app.tray.icons()), 1, "the icon stays")

    def test_exit_item_ends_the_program_and_removes_the_icon(self):
        app = self.app
        proc, icon = app.start()
        app.choose(proc, app.open_menu(proc, icon), "exit")
        app.wait_end_and_icon_gone(proc)

    def test_end_button_and_close_box_end_the_program_and_remove_the_icon(self):
        app = self.app
        for how in ("button", "close box"):
            with self.subTest(how):
                proc, icon = app.start()
                window = app.show_info_window(proc, icon)
                if how == "button":
                    app.click_button(window, END_X)
                else:
                    # openbox closes the active window on Alt+F4, as its close button does.
                    app.display.run(["xdotool", "windowactivate", str(window)])
                    app.display.wait_focus(window, "the information window to have the focus")
                    app.display.run(["xdotool", "key", "alt+F4"])
                app.wait_end_and_icon_gone(proc)

    def test_a_second_start_ends_at_once_and_the_first_keeps_its_single_icon(self):
        app = self.app
        first, icon = app.start()
        second = app.start_again()
        self.assertEqual(app.wait_end(second), 0)
        self.assertIsNone(first.poll())
        # Read from trayer's window tree with several X tools one after the
        # other: once, under the sanitizer build, it came back empty. Once it
        # shows an icon, it must be the first's, the only one.
        self.assertEqual(harness.wait_until(app.tray.icons, app.WAIT, "the first's icon in the tray"), [icon])

    def test_pointer_across_a_widened_window_at_pixel_515_does_nothing(self):
        app = self.app
        app.write_record("stamped")
        app.set_earlier("earlier")
        proc, icon = app.start()
        window = app.show_info_window(proc, icon)
        app.display.run(["xdotool", "windowsize", "--sync", str(window), "700", str(CLIENT[1])])
        harness.wait_until(lambda: app.display.geometry(window)[2] == 700, app.WAIT, "the wider window")
        for x in (514, 515, 516, 517, 518, 519, 600):
            app.display.run(["xdotool", "mousemove", "--window", str(window), str(x), "20"])
        self.assertEqual(harness.popup_menus(app.display, proc.pid), [], "no menu opened")
        # OK is the barrier: its click is handled after the movement was.
        app.click_button(window, OK_X)
        harness.wait_until(lambda: app.info_window() is None, app.WAIT, "OK to hide the window")
        self.assertEqual(harness.popup_menus(app.display, proc.pid), [], "no menu opened by the movement")
        self.assertEqual(app.clipboard(), "earlier")

    def test_the_icon_comes_back_once_when_the_tray_restarts(self):
        app = self.app
        app.write_record("戻ったアイコン")
        proc, _ = app.start()
        for how in (signal.SIGTERM, signal.SIGKILL):
            with self.subTest(how.name):
                os.killpg(app.tray.proc.pid, how)
                app.tray.proc.wait(timeout=10)
                app.tray.stop()  # waits for the tray selection to go
                app.tray.start()
                icon = app.wait_icons(1, "the icon in the new tray")[0]
                # A stamp through the new icon is the barrier: the program
                # handles it after everything the new tray sent before.
                app.display.set_clipboard("earlier")
                app.stamp(icon, "戻ったアイコン", "a stamp through the icon that came back")
                self.assertEqual(app.tray.icons(), [icon], "exactly one icon, docked once")
                self.assertIsNone(proc.poll())


# The allocators grow and trim their heaps in steps (glibc's are 128 KiB); two
# steps are noise, while a leak of 30 bytes a stamp over the 9000 measured
# stamps below is not.
MARGIN_KB = 256


def ten_thousand_stamps(app, text, double_click, figures):
    """The load scenario's steps, the same on both builds: 10000 stamps of the
    record's `text`, a bell each, through double_click(count, stamped), which
    sends that many double-clicks to the running resident and may wait on
    stamped(), the stamps come since the call began. figures() reads what
    must stay flat, after a warm-up (so that what the first stamps set up once,
    the allocators' pools and caches, does not count) and at the end; returns
    both, for the build to compare."""
    stamps, warm_up = 10000, 1000
    watch = harness.ClipboardWatch(app.display)
    app.test.addCleanup(watch.close)
    bells = harness.BellWatch(app.display)
    app.test.addCleanup(bells.close)

    def stamp(count):
        before = watch.now()
        double_click(count, lambda: len(watch.changes_after(before)))
        harness.wait_until(lambda: len(watch.changes_after(before)) >= count, 60, f"{count} stamps")
        app.test.assertEqual(len(watch.changes_after(before)), count, "one stamp for each double-click")

    stamp(warm_up)
    warm = figures()
    stamp(stamps - warm_up)
    end = figures()
    app.test.assertEqual(len(bells.bells()), stamps, "a bell for each stamp")
    app.test.assertEqual(app.display.clipboard(), text)
    print(f"\n  {stamps} stamps: after {warm_up} {warm}, at the end {end}")
    return warm, end
