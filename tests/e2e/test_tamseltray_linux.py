"""End-to-end tests of the Linux tamseltray: the real program on a private X
display with trayer as its XEmbed tray, driven with xdotool at the docked
icon and checked with xclip, xwininfo and the tray's window tree. The
scenarios the Windows build shares are in tray_scenarios.py, over the driver
LinuxTray here."""

import os
import pathlib
import shutil
import signal
import time
import unittest

import harness
from tray_scenarios import BUTTON_Y, MARGIN_KB, OK_X, TrayDriver, TrayScenarios, ten_thousand_stamps

TRAY = harness.LINUX_BIN / "tamseltray"
WAIT = 20


class LinuxTray(TrayDriver):
    """The Linux build's tamseltray on a private display; its record is the key
    file in the display's config folder."""

    name = "linux"
    WAIT, ICON_WAIT = WAIT, 30

    def __init__(self, test, display, tray):
        super().__init__(test, display, tray)
        self.config = pathlib.Path(display.env["XDG_CONFIG_HOME"])

    def write_record(self, text):
        harness.write_record(self.config, text)

    def spoil_record(self):
        # A folder stands where the file belongs.
        record = self.config / harness.RECORD
        record.unlink(missing_ok=True)
        record.mkdir()

    def start(self, program=TRAY):
        proc = self.start_again(program)
        return proc, self.wait_icons(1, "the tray icon")[0]

    def start_again(self, program=TRAY):
        proc = self.display.start([str(program)])
        # Whatever happens, nothing of it is left running.
        self.test.addCleanup(lambda: proc.poll() is None and os.killpg(proc.pid, signal.SIGKILL))
        return proc

    def pick(self, menu, item):
        # Qt's pop-up menus take keys: Down selects the first item, Up the last.
        self.display.run(["xdotool", "key", "--delay", "50", {"about": "Down", "exit": "Up"}[item], "Return"])

    def assert_centred(self, window):
        harness.assert_frame_centred(self.test, self.display, window)

    def assert_bells(self, bells, stamped):
        # The plain bell when the text went onto the clipboard; the named
        # error bell when the record could not be read.
        self.test.assertEqual(bells, [""] if stamped else ["MajorError"])

    def clipboard(self):
        return self.display.clipboard()

    def close_menu(self, proc, menu):
        self.display.run(["xdotool", "key", "Escape"])
        harness.wait_until(lambda: menu not in harness.popup_menus(self.display, proc.pid), self.WAIT,
                           "the menu to close")

    def end(self, proc, menu=None):
        if menu is not None:
            self.close_menu(proc, menu)
        os.killpg(proc.pid, signal.SIGTERM)
        self.wait_end(proc)
        self.wait_icons(0, "the icon to go")


class TamseltrayOnLinux(TrayScenarios, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.require("Xvfb", "openbox", "trayer", "xclip", "xdotool", "xwininfo", "xprop", "import")
        if not TRAY.exists():
            raise unittest.SkipTest(f"{TRAY} is not built (cmake --build --preset linux)")

    def setUp(self):
        self.display = harness.Display().__enter__()
        self.addCleanup(self.display.__exit__, None, None, None)
        self.tray = harness.Trayer(self.display).start()
        self.app = LinuxTray(self, self.display, self.tray)

    # -- behaviour of this build alone -----------------------------------------

    def test_a_stamp_after_the_clipboard_holder_died_starts_a_new_one(self):
        # The holder killed (as the out-of-memory killer does): the next
        # double-click still stamps, with the plain bell, through a new holder.
        self.app.write_record("生きている")
        self.display.set_clipboard("earlier")
        proc, icon = self.app.start()

        def holders():
            return [pid for pid, (name, parent, state) in harness.process_table().items()
                    if name == "tamsel-holder" and parent == proc.pid and state != "Z"]

        first = harness.wait_until(holders, WAIT, "the tray's clipboard holder")
        self.assertEqual(len(first), 1)
        os.kill(first[0], signal.SIGKILL)
        harness.wait_until(lambda: first[0] not in holders(), WAIT, "the holder to end")
        bells = harness.BellWatch(self.display)
        self.addCleanup(bells.close)
        self.app.stamp(icon, "生きている", "the stamp")
        harness.wait_until(bells.bells, WAIT, "a bell")
        # The menu is the barrier: opened after the stamp and its sound.
        menu = self.app.open_menu(proc, icon)
        self.assertEqual(bells.bells(), [""], "the plain bell, not the error sound")
        self.app.close_menu(proc, menu)
        second = holders()
        self.assertEqual(len(second), 1)
        self.assertNotEqual(second, first)
        self.app.write_record("二度目")
        self.app.stamp(icon, "二度目", "the next stamp")
        self.assertEqual(holders(), second, "the new holder serves the next stamp")

    def test_a_stamp_that_cannot_start_a_holder_rings_the_error_sound(self):
        # A copy of the program in a folder without libexec/tamsel beside it
        # finds no holder to start, at start-up or at the stamp.
        alone = pathlib.Path(self.display.env["HOME"]) / "bin" / "tamseltray"
        alone.parent.mkdir()
        shutil.copy2(TRAY, alone)
        self.app.write_record("届かない")
        self.display.set_clipboard("earlier")
        proc, icon = self.app.start(alone)
        bells = harness.BellWatch(self.display)
        self.addCleanup(bells.close)
        self.app.click_icon(icon, 1, repeat=2)
        harness.wait_until(bells.bells, WAIT, "a bell")
        menu = self.app.open_menu(proc, icon)
        self.assertEqual(bells.bells(), ["MajorError"])
        self.assertEqual(self.display.clipboard(), "earlier")
        self.app.close_menu(proc, menu)

    def test_start_up_centres_the_window_with_the_window_managers_frame(self):
        # Form1's own arithmetic, from its outer size with the frame the window manager will
        # draw, known before the window ever shows. openbox would put a window it places
        # itself beside trayer's panel, not at the centre.
        def body(display, watch, name):
            tray = harness.Trayer(display).start()
            proc = display.start([str(TRAY)])
            self.addCleanup(lambda: proc.poll() is None and os.killpg(proc.pid, signal.SIGKILL))
            x, y = tray.centre(tray.wait_icons(1, "the tray icon")[0])
            display.run(["xdotool", "mousemove", str(x), str(y), "click", "2"])
            window = harness.wait_until(lambda: display.windows(name="^ViruZiva Sample$"), WAIT,
                                        "the information window")[0]
            display.wait_focus(window, "the information window to have the focus")
            display.screenshot(f"tamseltray-linux-centred-{name}")
            harness.assert_shown_centred(self, display, watch, window)
            os.killpg(proc.pid, signal.SIGTERM)
            self.app.wait_end(proc)
            tray.stop()
        harness.on_each_frame(self, body)

    def test_middle_button_shows_the_window(self):
        # No Linux tray reports a right double-click: the middle button stands in for it.
        proc, icon = self.app.start()
        self.app.click_icon(icon, 2)
        harness.wait_until(self.app.info_window, WAIT, "the information window")

    def test_a_relative_runtime_folder_is_ignored_and_one_resident_runs_wherever_started(self):
        # Invalid by the base-directory rules: the lock goes to the fallback folder in the
        # user's cache, the same one whatever folder each instance starts in.
        home = pathlib.Path(self.display.env["HOME"])
        env = dict(self.display.env, XDG_RUNTIME_DIR="runtime")
        started = [home / "here", home / "there"]
        for folder in started:
            (folder / "runtime").mkdir(parents=True, mode=0o700)
        first = self.display.start([str(TRAY)], env=env, cwd=started[0])
        self.addCleanup(lambda: first.poll() is None and os.killpg(first.pid, signal.SIGKILL))
        self.tray.wait_icons(1, "the tray icon")
        second = self.display.start([str(TRAY)], env=env, cwd=started[1])
        self.assertEqual(self.app.wait_end(second), 0)
        self.assertIsNone(first.poll())
        for folder in started:
            self.assertEqual(os.listdir(folder / "runtime"), [], folder)
        self.assertTrue(list((home / ".cache" / "tamsel").glob("tamseltray-*.lock")))


class TamseltrayUnderLoad(unittest.TestCase):
    """Many stamps in a row. No window manager, which the tray does not need:
    openbox grabs every button press and lets it through again (the program
    sees grab crossings around each), and at XTEST speed most presses never
    arrive (seen here: 684 of 1000 double-clicks stamped with no delay, 13 of
    100 in another run, 997 of 1000 at 1 ms, all at 5 ms)."""

    setUpClass = TamseltrayOnLinux.setUpClass

    def setUp(self):
        self.display = harness.Display(window_manager=False).__enter__()
        self.addCleanup(self.display.__exit__, None, None, None)
        self.tray = harness.Trayer(self.display).start()
        self.app = LinuxTray(self, self.display, self.tray)
        self.app.write_record("クリップボードのテキスト")

    def test_ten_thousand_stamps_leave_memory_and_descriptors_flat(self):
        # XTEST double-clicks with no delay on the docked icon: the program's
        # real event handling, a stamp and a bell each.
        batch = 100
        text = "クリップボードのテキスト"
        proc, icon = self.app.start()
        x, y = self.tray.centre(icon)

        def double_click(count, stamped):
            # Each batch handled before the next: a backlog of thousands of
            # queued clicks would grow the heap for the queue, and glibc keeps
            # what it grew, which is no leak.
            for done in range(batch, count + 1, batch):
                self.display.run(["xdotool", "mousemove", str(x), str(y), "click", "--repeat", str(2 * batch),
                                  "--delay", "0", "1"], timeout=120)
                harness.wait_until(lambda: stamped() >= done, 60, f"{done} stamps")

        def figures():
            table = harness.process_table()
            # (VmRSS kB, fds) of the tray and of its clipboard holder (its child), by pid.
            pids = [proc.pid] + [p for p, (name, parent, _) in table.items() if parent == proc.pid]
            return {p: (harness.resident_memory_kb(p), harness.open_descriptors(p)) for p in pids}

        warm, end = ten_thousand_stamps(self.app, text, double_click, figures)
        self.assertEqual(sorted(end), sorted(warm), "the same processes")
        for pid in warm:
            if not harness.sanitized(TRAY):
                self.assertLessEqual(end[pid][0] - warm[pid][0], MARGIN_KB, f"resident memory of {pid}")
            self.assertEqual(end[pid][1], warm[pid][1], f"open descriptors of {pid}")
        self.assertIsNone(proc.poll())


class TamseltrayWithStatusNotifierHost(unittest.TestCase):
    """The D-Bus tray protocol: no XEmbed tray, a StatusNotifierWatcher and a
    registered host on a private session bus; the test calls the item's
    methods as a KDE or GNOME panel does."""

    # Qt's double-click interval where no desktop sets one (XSETTINGS).
    DOUBLE_CLICK_S = 0.4

    @classmethod
    def setUpClass(cls):
        harness.require("Xvfb", "openbox", "dbus-daemon", "status-notifier-watcher", "gdbus", "dbus-send",
                        "xclip", "xdotool", "xwininfo", "xprop")
        if not TRAY.exists():
            raise unittest.SkipTest(f"{TRAY} is not built (cmake --build --preset linux)")

    def setUp(self):
        self.display = harness.Display().__enter__()
        self.addCleanup(self.display.__exit__, None, None, None)
        self.host = harness.StatusNotifierHost(self.display).start()
        harness.write_record(self.display.env["XDG_CONFIG_HOME"], "SNI の テキスト")
        self.display.set_clipboard("earlier")
        self.proc = self.display.start([str(TRAY)])
        self.addCleanup(lambda: self.proc.poll() is None and os.killpg(self.proc.pid, signal.SIGKILL))
        self.item = self.host.wait_items(1, "the item to register with the watcher")[0]

    def activate_twice(self):
        """Two Activates, as a host reports a double-click; False when the
        machine took longer than the double-click interval for the pair, which
        proves nothing either way."""
        began = time.monotonic()
        self.host.call(self.item, "Activate")
        self.host.call(self.item, "Activate")
        return time.monotonic() - began < self.DOUBLE_CLICK_S

    def menu(self):
        return harness.popup_menus(self.display, self.proc.pid)

    def test_the_item_carries_the_tip(self):
        self.assertIn("Tamsel - ViruZiva", self.host.item_property(self.item, "ToolTip"))

    def test_the_item_describes_itself_to_a_host_that_asks(self):
        described = self.host.introspect(self.item)
        for member in ("interface org.kde.StatusNotifierItem {", "Activate(in  i x,", "SecondaryActivate(in  i x,",
                       "ContextMenu(in  i x,", "readonly a(iiay) IconPixmap", "readonly (sa(iiay)ss) ToolTip",
                       "interface org.freedesktop.DBus.Properties"):
            self.assertIn(member, described)

    def test_two_activations_stamp_once_and_one_stamps_nothing(self):
        watch = harness.ClipboardWatch(self.display)
        self.addCleanup(watch.close)
        for _ in range(3):
            before = watch.now()
            if self.activate_twice():
                break
        else:
            self.skipTest("each pair of calls took longer than the double-click interval")
        harness.wait_until(lambda: self.display.clipboard() == "SNI の テキスト", WAIT, "the stamp")
        self.barrier()
        self.assertEqual(len(watch.changes_after(before)), 1, "one stamp for the pair")
        # The pair was spent on the double-click: one more activation starts a new one.
        self.display.set_clipboard("earlier")
        before = watch.now()
        self.host.call(self.item, "Activate")
        self.barrier()
        self.assertEqual(watch.changes_after(before), [])
        self.assertEqual(self.display.clipboard(), "earlier")

    def barrier(self):
        """Waits until the program has acted on every activation called before. The reply to a call
        comes before the program acts on it (its command runs after the call returns), in the order
        of the calls: the window that a secondary activation shows, then OK hiding it, come last."""
        self.host.call(self.item, "SecondaryActivate")
        window = harness.wait_until(lambda: self.display.windows(name="^ViruZiva Sample$"), WAIT,
                                    "the information window")[0]
        x, y, _, _ = self.display.geometry(window)
        self.display.run(["xdotool", "mousemove", str(x + OK_X), str(y + BUTTON_Y), "click", "1"])
        harness.wait_until(lambda: not self.display.windows(name="^ViruZiva Sample$"), WAIT,
                           "OK to hide the window")

    def test_the_item_is_listed_again_after_each_restart_of_the_watcher(self):
        for restart in range(1, 4):
            with self.subTest(restart=restart):
                self.host.stop()
                self.host.start(own_bus=False)
                self.item = self.host.wait_items(1, f"the item listed again after restart {restart}")[0]
                # The window that a secondary activation shows: the item is the running program's.
                self.barrier()

    def test_secondary_activation_shows_the_window(self):
        self.host.call(self.item, "SecondaryActivate")
        found = harness.wait_until(lambda: self.display.windows(name="^ViruZiva Sample$"), WAIT,
                                   "the information window")
        self.assertEqual(len(found), 1)

    def test_context_menu_opens_the_menu_and_its_exit_item_removes_the_item(self):
        self.display.run(["xdotool", "mousemove", "600", "400"])
        self.host.send(self.item, "ContextMenu")
        menu = harness.wait_until(self.menu, WAIT, "the pop-up menu")[0]
        x, y, _, _ = self.display.geometry(menu)
        self.assertEqual((x, y), (600, 400), "at the pointer")
        self.display.run(["xdotool", "key", "--delay", "50", "Up", "Return"])
        harness.wait_until(lambda: harness.process_ended(self.proc), WAIT, "tamseltray to end")
        self.assertEqual(self.proc.returncode, 0)
        self.host.wait_items(0, "the item to go")


class TamseltrayWhenThePanelComesLate(unittest.TestCase):
    """The resident first, the panel later, as at a login: a StatusNotifierWatcher and its host
    appear on the session bus the resident already uses, and restart (a panel crash, a shell
    reload); an XEmbed tray may come later too."""

    setUpClass = TamseltrayWithStatusNotifierHost.setUpClass

    def setUp(self):
        self.display = harness.Display().__enter__()
        self.addCleanup(self.display.__exit__, None, None, None)
        harness.write_record(self.display.env["XDG_CONFIG_HOME"], "遅れたパネル")
        self.host = harness.StatusNotifierHost(self.display)
        self.proc = self.display.start([str(TRAY)])
        self.addCleanup(lambda: self.proc.poll() is None and os.killpg(self.proc.pid, signal.SIGKILL))
        # On the bus: its tray is chosen, and no panel was there for it.
        harness.wait_until(lambda: self.host.connected(self.proc.pid), WAIT, "tamseltray on the session bus")

    def assert_item_works(self, what):
        item = self.host.wait_items(1, what)[0]
        self.assertIn("Tamsel - ViruZiva", self.host.item_property(item, "ToolTip"))
        # A secondary activation shows the window: the item is the running program's.
        self.host.call(item, "SecondaryActivate")
        window = harness.wait_until(lambda: self.display.windows(name="^ViruZiva Sample$"), WAIT,
                                    "the information window")[0]
        x, y, _, _ = self.display.geometry(window)
        self.display.run(["xdotool", "mousemove", str(x + OK_X), str(y + BUTTON_Y), "click", "1"])
        harness.wait_until(lambda: not self.display.windows(name="^ViruZiva Sample$"), WAIT, "OK to hide it")
        return item

    def restart_on_a_bus_that_refuses_items(self):
        """The resident started again on a bus of its own that refuses every item's registration
        until allow_items(), with a watcher on it; returns the count of registrations tried."""
        os.killpg(self.proc.pid, signal.SIGKILL)
        self.proc.wait(timeout=10)
        self.host.start_bus(refuse_items=True)
        self.proc = self.display.start([str(TRAY)])
        harness.wait_until(lambda: self.host.connected(self.proc.pid), WAIT, "tamseltray on the session bus")
        registrations = self.host.watch_registrations()
        self.host.start(own_bus=False)
        return registrations

    def test_a_watcher_that_comes_later_and_restarts_lists_the_item_every_time(self):
        self.host.start(own_bus=False)
        first = self.assert_item_works("the item listed by the watcher that came later")
        for restart in range(1, 5):
            with self.subTest(restart=restart):
                self.host.stop()
                self.host.start(own_bus=False)
                self.assertEqual(self.assert_item_works(f"the item listed again after restart {restart}"), first)
        self.assertIsNone(self.proc.poll())

    def test_a_refused_registration_is_retried_until_the_watcher_lists_it(self):
        # A bus of its own that refuses the registration, as a watcher that has its name but is not
        # ready yet fails it; then the refusal ends.
        registrations = self.restart_on_a_bus_that_refuses_items()
        harness.wait_until(lambda: registrations() >= 3, 60, "the registration tried again after refusals")
        self.assertEqual(self.host.items(), [])
        self.host.allow_items()
        first = self.assert_item_works("the item listed once the bus lets it register")
        # A second start ends at once; the running one keeps its item, still listed, still working.
        second = self.display.start([str(TRAY)])
        harness.wait_until(lambda: harness.process_ended(second), WAIT, "the second start to end")
        self.assertEqual(second.returncode, 0)
        self.assertEqual(self.assert_item_works("the one item after a second start"), first)
        self.assertIsNone(self.proc.poll())

    def test_after_the_retries_are_spent_a_second_start_gets_the_item_listed(self):
        # The bus refuses every registration until the bounded schedule of retries is spent (the
        # first try and 16 more, about five minutes): the resident stops trying, and only a second
        # start asking it brings the item back, once the bus lets it register.
        registrations = self.restart_on_a_bus_that_refuses_items()
        harness.wait_until(lambda: registrations() == 17, 600, "the schedule of tries to be spent", interval=1)
        self.host.allow_items()
        self.assertEqual(self.host.items(), [])
        second = self.display.start([str(TRAY)])
        harness.wait_until(lambda: harness.process_ended(second), WAIT, "the second start to end")
        self.assertEqual(second.returncode, 0)
        self.assert_item_works("the item listed again at the second start's request")
        self.assertEqual(registrations(), 18, "one try more, for the request")

    def test_an_xembed_tray_that_comes_later_docks_the_icon_and_the_panel_takes_it_over(self):
        tray = harness.Trayer(self.display).start()
        icon = tray.wait_icons(1, "the icon in the tray that came later")[0]
        self.display.set_clipboard("earlier")
        x, y = tray.centre(icon)
        self.display.run(["xdotool", "mousemove", str(x), str(y), "click", "--repeat", "2", "--delay", "80", "1"])
        harness.wait_until(lambda: self.display.clipboard() == "遅れたパネル", WAIT, "a stamp through the icon")
        # A panel that shows items: one icon, the item; the XEmbed one is back when the panel goes.
        self.host.start(own_bus=False)
        self.assert_item_works("the item listed by the watcher")
        tray.wait_icons(0, "the XEmbed icon to give way to the item")
        self.host.stop()
        tray.wait_icons(1, "the XEmbed icon back when the panel went")


if __name__ == "__main__":
    unittest.main()
