"""End-to-end tests of the Linux build of copy: the real program on a private
X display, driven with xdotool and checked with xclip, xwininfo and xprop.

This process makes itself a child subreaper, so the clipboard holder that copy
leaves behind is reparented to it: the tests can see exactly when a holder
ends, and reap it, instead of leaving it to init."""

import ctypes
import os
import pathlib
import select
import signal
import struct
import subprocess
import sys
import unittest

import harness

COPY = harness.LINUX_BIN / "copy"
HERE = pathlib.Path(__file__).resolve().parent
RECORD = harness.RECORD
PR_SET_CHILD_SUBREAPER = 36
IN_OPEN = 0x20
IN_NONBLOCK = 0o4000
# Command1 is 1620, 1080, 1215 x 375 twips: its centre at 96 DPI (15 twips per pixel).
COMMAND1_CENTRE = ((1620 + 1215 // 2) // 15, (1080 + 375 // 2) // 15)

libc = ctypes.CDLL(None, use_errno=True)


class RecordOpens:
    """Counts the openings of the record file, seen through inotify."""

    def __init__(self, folder):
        self.fd = libc.inotify_init1(IN_NONBLOCK)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if libc.inotify_add_watch(self.fd, str(folder).encode(), IN_OPEN) < 0:
            raise OSError(ctypes.get_errno(), "inotify_add_watch")
        self.count = 0

    def opens(self):
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return self.count
            offset = 0
            while offset < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, offset)
                name = data[offset + 16:offset + 16 + length].rstrip(b"\0").decode()
                if mask & IN_OPEN and name == RECORD:
                    self.count += 1
                offset += 16 + length

    def close(self):
        os.close(self.fd)


class CopyLinuxTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.require("Xvfb", "openbox", "xclip", "xdotool", "xwininfo", "xprop", "import")
        if not COPY.exists():
            raise unittest.SkipTest(f"{COPY} is not built (cmake --build --preset linux)")
        if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
            raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")

    def setUp(self):
        self.display = harness.Display().__enter__()
        self.watch = harness.ClipboardWatch(self.display)
        self.config = pathlib.Path(self.display.env["XDG_CONFIG_HOME"])
        self.started = []
        self.holders_seen = set()

    def tearDown(self):
        self.watch.close()
        self.display.__exit__(None, None, None)
        # With the display gone every holder must end; none may stay a zombie.
        try:
            harness.wait_until(lambda: not self.reap_holders(), 10, "every clipboard holder to end")
        finally:
            for pid in self.reap_holders():
                os.kill(pid, signal.SIGKILL)
            self.reap_holders()
        for proc in self.started:
            if proc.poll() is None:
                proc.kill()
                proc.wait(5)
        # Everything else left to this process, such as the daemon `xclip -i`
        # forks, ends with the display; reap it too.
        left = harness.reap_children(timeout=10)
        for pid in left:
            os.kill(pid, signal.SIGKILL)
        harness.reap_children(timeout=5)
        self.assertEqual(left, [], "processes still running after the display ended")

    # --- helpers -------------------------------------------------------------

    def write_record(self, text):
        harness.write_record(self.config, text)

    def start_copy(self):
        proc = self.display.start([str(COPY)])
        self.started.append(proc)
        return proc

    def window_of(self, proc):
        return self.window_of_on(self.display, proc)

    def window_of_on(self, display, proc):
        windows = harness.wait_until(lambda: display.run(
            ["xdotool", "search", "--onlyvisible", "--pid", str(proc.pid)], check=False).stdout.split(),
            15, "copy's window")
        self.assertEqual(len(windows), 1, "copy shows exactly one window")
        return int(windows[0])

    def holders(self):
        """Living clipboard holders this test's copies forked (theirs or, once reparented, ours)."""
        ours = {p.pid for p in self.started}
        found = []
        for pid, (name, parent, state) in harness.process_table().items():
            if name == "tamsel-holder" and pid not in ours and (parent in ours or parent == os.getpid()):
                self.holders_seen.add(pid)
                found.append((pid, state))
        return found

    def reap_holders(self):
        """Reaps holders that have ended; returns those still running."""
        running = []
        for pid, state in self.holders():
            if state == "Z" and self.display_parent(pid) == os.getpid():
                os.waitpid(pid, 0)
            elif state != "Z":
                running.append(pid)
        return running

    @staticmethod
    def display_parent(pid):
        return harness.process_table().get(pid, ("", 0, ""))[1]

    def wait_ended(self, proc, timeout=15):
        harness.wait_until(lambda: harness.process_ended(proc), timeout, "copy to end")
        return proc.returncode

    def paste(self, target):
        out = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", target], env=self.display.env,
                             capture_output=True, timeout=20)
        self.assertEqual(out.returncode, 0, f"xclip -t {target}: {out.stderr!r}")
        return out.stdout

    def run_to_end(self, earlier="earlier"):
        """Runs copy until it ends by itself; returns the seconds from its
        start to each change of the CLIPBOARD's owner."""
        self.display.set_clipboard(earlier)
        start = self.watch.now()
        proc = self.start_copy()
        self.window_of(proc)
        self.assertEqual(self.wait_ended(proc), 0)
        changes = self.watch.changes_after(start)
        # Nothing is stamped before the tick; the server's own time stamps
        # say so, however long this test took for its part.
        for after in changes:
            self.assertGreaterEqual(after, harness.TICK_FLOOR,
                                    f"the clipboard changed {after:.2f} s after copy started, before its tick")
        return changes

    def end_early(self, proc):
        """Stops a copy whose attempt the tick overtook, before the next attempt starts."""
        if proc.poll() is None:
            proc.kill()
            proc.wait(5)

    def cancel(self, proc, start, command, opens=None):
        """Cancels with `command` and checks that copy ended without a stamp.

        A cancel the tick overtook proves nothing: TickCameFirst."""
        sent_ok = self.display.run(command, check=False).returncode == 0
        # xdotool syncs with the server as it closes its display: the
        # server has handled the input by this moment.
        sent = self.watch.now()
        if not sent_ok:
            if harness.process_ended(proc):
                harness.ended_before(self, self.watch, start, "the cancel")
            self.fail(f"{command} failed with copy still running")
        self.assertEqual(self.wait_ended(proc), 0)
        opened = opens.opens() if opens else 0
        changes = self.watch.changes_after(start)
        if opened or changes:
            after = harness.require_before_tick(start, sent, "the cancel reached the server")
            self.fail(f"the cancel reached copy {after:.2f} s after its start, well before its tick, "
                      f"and still it stamped (record opened {opened} times, clipboard changed {changes} s "
                      f"after the start)")

    # --- the stamp -----------------------------------------------------------

    def test_stored_text_is_pasted_in_every_text_target_after_the_program_ends(self):
        text = "  日本語のテキスト　全角ＡＢＣ 100% @ ; \"q\" \\ ,=  "
        self.write_record(text)
        self.run_to_end()
        for target in ("UTF8_STRING", "text/plain;charset=utf-8", "TEXT"):
            self.assertEqual(self.paste(target).decode("utf-8"), text, target)
        # STRING is Latin-1: what it cannot hold becomes "?".
        latin1 = "".join(c if ord(c) < 256 else "?" for c in text)
        self.assertEqual(self.paste("STRING").decode("latin-1"), latin1)
        targets = self.paste("TARGETS").decode().split()
        for target in ("TARGETS", "TIMESTAMP", "UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT"):
            self.assertIn(target, targets)

    def test_latin1_text_survives_as_string(self):
        self.write_record("café déjà vu ½")
        self.run_to_end()
        self.assertEqual(self.paste("STRING").decode("latin-1"), "café déjà vu ½")

    def test_no_record_gives_the_empty_text(self):
        self.assertTrue(self.run_to_end(), "the clipboard's owner never changed")
        # The empty text, offered as a text: not a clipboard with nothing on it.
        self.assertEqual(self.display.clipboard(), "")
        self.assertIn("UTF8_STRING", self.display.targets())

    def test_unreadable_record_leaves_the_earlier_clipboard(self):
        (self.config / RECORD).mkdir()  # exists, but no program can read it as a file
        opens = RecordOpens(self.config)
        try:
            self.assertEqual(self.run_to_end(earlier="earlier 内容"), [], "the clipboard's owner changed")
            # The tick tried to open it (an open of a directory is one too).
            self.assertGreaterEqual(opens.opens(), 1, "copy never tried the record")
        finally:
            opens.close()
        self.assertEqual(self.display.clipboard(), "earlier 内容")
        # The holder owned nothing, so it is gone too.
        harness.wait_until(lambda: not self.reap_holders(), 5, "the holder that owns nothing to end")

    def test_record_is_read_at_the_tick_not_at_start(self):
        harness.before_the_tick(self, self.save_record_while_copy_waits)

    def save_record_while_copy_waits(self):
        self.write_record("at start")
        self.display.set_clipboard("earlier")
        opens = RecordOpens(self.config)
        start = self.watch.now()
        proc = self.start_copy()
        try:
            self.window_of(proc)
            early = opens.opens()
            checked = self.watch.now()
            if early:
                after = start.seconds_until(checked.time_ms)
                if after < harness.TICK_FLOOR:
                    self.fail(f"copy opened the record {early} times within {after:.2f} s of its start, "
                              "before its tick")
                raise harness.TickCameFirst(f"copy had read the record by the check for an early read, "
                                            f"{after:.2f} s after its start")
            self.write_record("saved while waiting")
            ours = opens.opens()  # the openings of our own save
            # Saved before the earliest tick: copy cannot have read the old text.
            harness.require_before_tick(start, self.watch.now(), "the record was saved")
            self.assertEqual(self.wait_ended(proc), 0)
            self.assertGreater(opens.opens(), ours, "copy never opened the record")
        finally:
            opens.close()
            self.end_early(proc)
        self.assertEqual(self.display.clipboard(), "saved while waiting")

    # --- cancel ---------------------------------------------------------------

    def test_cancel_ends_at_once_without_reading_the_record_or_touching_the_clipboard(self):
        ways = {
            "click": lambda w: ["xdotool", "mousemove", "--window", str(w), *map(str, COMMAND1_CENTRE),
                                "click", "1"],
            # Command1 holds the focus from the start, so Space presses it.
            "space": lambda w: ["xdotool", "key", "--window", str(w), "space"],
        }
        for way, command in ways.items():
            with self.subTest(way=way):
                harness.before_the_tick(self, lambda: self.cancel_once(way, command))
                self.assertEqual(self.display.clipboard(), f"earlier {way}")
                harness.wait_until(lambda: not self.reap_holders(), 5, "the idle holder to end")

    def cancel_once(self, way, command):
        self.write_record("must not appear")
        self.display.set_clipboard(f"earlier {way}")
        opens = RecordOpens(self.config)
        start = self.watch.now()
        proc = self.start_copy()
        try:
            window = self.window_of(proc)
            if not self.display.wait_focus(window, "copy's window to have the focus",
                                           unless=lambda: harness.process_ended(proc)):
                harness.ended_before(self, self.watch, start, "its window had the focus")
            self.cancel(proc, start, command(window), opens)
        finally:
            opens.close()
            self.end_early(proc)

    # --- after the program has ended -------------------------------------------

    def test_without_a_manager_the_holder_keeps_a_large_text_until_another_client_copies(self):
        text = ("日本語 text; 100% @ \"q\" \\ ,=\n" * 40000)[: 1024 * 1024 // 3]
        self.write_record(text)
        self.assertEqual(harness.selection_owner(self.display, "CLIPBOARD_MANAGER"), 0)
        self.run_to_end()
        self.assertTrue(self.reap_holders(), "a holder keeps the text")
        # Larger than one X request: it goes by INCR and must arrive whole, every time.
        for _ in range(2):
            self.assertEqual(self.paste("UTF8_STRING").decode("utf-8"), text)
        self.display.set_clipboard("another client")
        harness.wait_until(lambda: not self.reap_holders(), 5, "the holder to end after another copy")
        self.assertEqual(self.display.clipboard(), "another client")

    def test_with_a_clipboard_manager_the_text_is_handed_over(self):
        harness.require("dbus-run-session", "xfsettingsd")
        self.display.start(["dbus-run-session", "--", "xfsettingsd", "--no-daemon", "--replace"])
        harness.wait_until(lambda: harness.selection_owner(self.display, "CLIPBOARD_MANAGER"), 15,
                           "xfsettingsd to own CLIPBOARD_MANAGER")
        text = "マネージャーに渡す  text "
        self.write_record(text)
        self.run_to_end()
        # The manager has taken the text over; the holder has no more purpose.
        harness.wait_until(lambda: not self.reap_holders(), 10, "the holder to end after the handover")
        self.assertTrue(self.holders_seen, "a holder was started")
        self.assertEqual(self.display.clipboard(), text)

    def test_a_manager_that_dies_during_the_handover_leaves_the_text_with_the_holder(self):
        # A short text, which the manager gets in one piece; and one larger
        # than an X request, so that it dies with the INCR transfer open.
        for case, text in (("short", "マネージャーが落ちても残る text "), ("by INCR", "途中で落ちる " * 30000)):
            with self.subTest(case):
                self.manager_dies_during_the_handover(text, incr=case == "by INCR")

    def manager_dies_during_the_handover(self, text, incr):
        self.write_record(text)
        manager = self.display.start([sys.executable, str(HERE / "dying_manager.py"), self.display.name],
                                     stdout=subprocess.PIPE, env=dict(self.display.env, PYTHONPATH=str(HERE)))
        harness.wait_until(lambda: harness.selection_owner(self.display, "CLIPBOARD_MANAGER"), 15,
                           "the manager to own CLIPBOARD_MANAGER")
        self.run_to_end()
        harness.wait_until(lambda: harness.process_ended(manager), 15, "the manager to die mid-handover")
        said = manager.stdout.read().decode().split()
        manager.stdout.close()
        # It got the text (or, by INCR, its announced size) from the holder
        # before it died: the handover was under way.
        got = len(text.encode()) if not incr else 1
        self.assertEqual(said, ["ready", "fetched", str(got)])
        died = self.watch.now()
        self.assertTrue(self.reap_holders(), "the holder still runs")
        self.assertEqual(self.display.clipboard(), text)
        # The holder gives a manager 5 s to answer, then holds the text on its
        # own: it still serves it once that bound is past, by the server's clock.
        harness.wait_until(lambda: died.seconds_until(self.watch.now().time_ms) > 6, 15,
                           "the holder's bound for the manager's answer to pass", interval=0.25)
        self.assertTrue(self.reap_holders(), "the holder still runs past its bound")
        self.assertEqual(self.display.clipboard(), text)
        self.display.set_clipboard("another client")
        harness.wait_until(lambda: not self.reap_holders(), 5, "the holder to end after another copy")

    def test_a_manager_that_refuses_the_handover_leaves_the_text_with_the_holder(self):
        self.write_record("断られた テキスト")
        # Unbuffered, so a line already read from the pipe is never left in a buffer that select() cannot see.
        manager = self.display.start([sys.executable, str(HERE / "dying_manager.py"), self.display.name, "refuse"],
                                     stdout=subprocess.PIPE, bufsize=0,
                                     env=dict(self.display.env, PYTHONPATH=str(HERE)))
        self.addCleanup(lambda: manager.poll() is None and manager.kill())
        harness.wait_until(lambda: harness.selection_owner(self.display, "CLIPBOARD_MANAGER"), 15,
                           "the manager to own CLIPBOARD_MANAGER")
        def said():
            ready, _, _ = select.select([manager.stdout], [], [], 15)
            return manager.stdout.readline().decode().split() if ready else "nothing within 15 s"

        self.assertEqual(said(), ["ready"])
        self.run_to_end()
        self.assertEqual(said(), ["refused"])
        # Refused, the holder serves the text itself, for as long as it takes.
        self.assertTrue(self.reap_holders(), "the holder still runs")
        self.assertEqual(self.display.clipboard(), "断られた テキスト")
        refused = self.watch.now()
        harness.wait_until(lambda: refused.seconds_until(self.watch.now().time_ms) > 6, 15,
                           "the holder's bound for the manager's answer to pass", interval=0.25)
        self.assertTrue(self.reap_holders(), "the holder still runs past its bound")
        self.assertEqual(self.display.clipboard(), "断られた テキスト")
        self.assertIsNone(manager.poll(), "the manager is still there")
        self.display.set_clipboard("another client")
        harness.wait_until(lambda: not self.reap_holders(), 5, "the holder to end after another copy")
        manager.kill()
        manager.wait(5)
        manager.stdout.close()

    def test_twenty_copies_at_once_leave_one_whole_text_and_no_holder_after_another_copy(self):
        # Each with a record of its own; large enough to go by INCR, so that a
        # text cut short or mixed with another would show.
        texts = []
        for i in range(20):
            config = pathlib.Path(self.display.env["HOME"]) / f"config-{i}"
            config.mkdir()
            texts.append(f"{i:02d} " + "並行コピーのテキスト " * 9000 + f"{i:02d}")
            harness.write_record(config, texts[-1])
        for i in range(20):
            env = dict(self.display.env, XDG_CONFIG_HOME=str(pathlib.Path(self.display.env["HOME"]) / f"config-{i}"))
            self.started.append(self.display.start([str(COPY)], env=env))
        for proc in self.started:
            self.assertEqual(self.wait_ended(proc, timeout=60), 0)
        pasted = self.display.clipboard()
        self.assertIn(pasted, texts, "the clipboard holds one copy's text, whole")
        self.assertEqual(self.display.clipboard(), pasted)
        harness.wait_until(lambda: len(self.reap_holders()) == 1, 15, "only the owner's holder to remain")
        self.display.set_clipboard("another client")
        harness.wait_until(lambda: not self.reap_holders(), 10, "the last holder to end")
        self.assertEqual([p for p in self.holders_seen if p in harness.process_table()], [],
                         "no holder left, running or as a zombie")
        self.assertEqual(len(self.holders_seen), 20, "each copy had its holder")
        self.assertEqual(self.display.clipboard(), "another client")

    def test_the_holder_ends_when_the_display_goes_away(self):
        for case in ("after copy ended", "while copy waits"):
            with self.subTest(case):
                display = self.display if case == "after copy ended" else harness.Display().__enter__()
                try:
                    harness.write_record(display.env["XDG_CONFIG_HOME"], "表示が消える")
                    proc = display.start([str(COPY)])
                    self.started.append(proc)
                    self.window_of_on(display, proc)
                    if case == "after copy ended":
                        self.assertEqual(self.wait_ended(proc), 0)
                        self.assertEqual(display.clipboard(), "表示が消える")
                    holders = [pid for pid, _ in self.holders() if self.display_parent(pid) in (proc.pid, os.getpid())]
                    self.assertEqual(len(holders), 1)
                    # This test's own connection first: Xlib ends a process whose display breaks.
                    self.watch.close()
                    display.kill_server()
                    self.wait_ended(proc)
                    # Ended and reaped: neither left running nor as a zombie, by copy or by us.
                    harness.wait_until(lambda: not self.reap_holders() and holders[0] not in harness.process_table(),
                                       10, "the holder to end and be reaped")
                finally:
                    if display is not self.display:
                        display.__exit__(None, None, None)

    def test_two_copies_one_after_the_other_each_stamp(self):
        self.write_record("first")
        first = self.start_copy()
        first_window = self.window_of(first)
        second = self.start_copy()
        second_window = self.window_of(second)
        self.assertNotEqual(first_window, second_window)
        self.assertEqual(self.wait_ended(first), 0)
        self.assertEqual(self.display.clipboard(), "first")
        self.assertEqual(self.wait_ended(second), 0)
        self.assertEqual(self.display.clipboard(), "first")
        # The second holder took the selection, so the first one ended.
        harness.wait_until(lambda: len(self.reap_holders()) == 1, 5, "the first holder to end")
        self.write_record("third")
        third = self.start_copy()
        self.window_of(third)
        self.assertEqual(self.wait_ended(third), 0)
        self.assertEqual(self.display.clipboard(), "third")
        harness.wait_until(lambda: len(self.reap_holders()) == 1, 5, "only the newest holder to remain")

    def test_a_holder_that_dies_early_is_reaped_and_replaced_at_the_stamp(self):
        harness.before_the_tick(self, self.kill_the_holder_before_the_tick)

    def kill_the_holder_before_the_tick(self):
        self.write_record("pasted all the same")
        self.display.set_clipboard("earlier")
        # The holder of an attempt the tick overtook has just lost the selection.
        harness.wait_until(lambda: not self.reap_holders(), 5, "earlier holders to end")
        start = self.watch.now()
        proc = self.start_copy()
        try:
            self.window_of(proc)
            holders = self.holders()
            self.assertEqual(len(holders), 1)
            os.kill(holders[0][0], signal.SIGKILL)
            harness.require_before_tick(start, self.watch.now(), "the holder was killed")
            # copy itself reaps it while its window is still up: no zombie child.
            harness.wait_until(lambda: holders[0][0] not in harness.process_table(), 5, "copy to reap its holder")
            if harness.process_ended(proc):
                harness.ended_before(self, self.watch, start, "the check that it outlived its holder")
            self.assertEqual(self.wait_ended(proc), 0)
        finally:
            self.end_early(proc)
        # The stamp started a new holder, which serves the text after copy.
        self.assertEqual(self.display.clipboard(), "pasted all the same")
        self.assertEqual(len(self.watch.changes_after(start)), 1, "one owner change, the stamp's")
        self.assertEqual(len(self.reap_holders()), 1, "the new holder serves the text")

    # --- the window -------------------------------------------------------------

    def test_window_has_no_title_bar_is_centred_fixed_and_not_in_the_taskbar(self):
        harness.before_the_tick(self, self.check_the_window)

    def check_the_window(self):
        start = self.watch.now()
        proc = self.start_copy()
        try:
            window = self.window_of(proc)
            try:
                self.check_window_looks(window)
            except (AssertionError, subprocess.SubprocessError, KeyError) as failure:
                # Checks of a window that the tick took away mid-way prove nothing.
                if harness.process_ended(proc):
                    harness.ended_before(self, self.watch, start, f"the window's checks ({failure})")
                raise
            if harness.process_ended(proc):
                harness.ended_before(self, self.watch, start, "the screenshots")
            self.cancel(proc, start, ["xdotool", "key", "--window", str(window), "space"])
        finally:
            self.end_early(proc)

    def check_window_looks(self, window):
        x, y, width, height = self.display.geometry(window)
        # A 3315 x 1665 twip client area at 15 twips per pixel in a 3-pixel dialog frame.
        self.assertEqual((width, height), (221 + 6, 111 + 6))
        self.assertLessEqual(abs(x - (1280 - width) / 2), 1)
        self.assertLessEqual(abs(y - (1024 - height) / 2), 1)
        props = self.display.run(["xprop", "-id", str(window)]).stdout
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", props)
        self.assertRegex(props, r"_NET_FRAME_EXTENTS\(CARDINAL\) = 0, 0, 0, 0")
        self.assertIn("WM_NORMAL_HINTS", props)
        hints = self.display.run(["xprop", "-id", str(window), "WM_NORMAL_HINTS"]).stdout
        self.assertIn("program specified minimum size: 227 by 117", hints)
        self.assertIn("program specified maximum size: 227 by 117", hints)
        icon = self.display.run(["xprop", "-id", str(window), "-notype", "_NET_WM_ICON"]).stdout
        self.assertIn("Icon (32 x 32)", icon)
        self.assertIn("Icon (16 x 16)", icon)
        self.display.screenshot("copy-linux")
        self.display.run(["import", "-window", str(window), str(harness.SCREENS / "copy-linux-window.png")])


if __name__ == "__main__":
    unittest.main()
