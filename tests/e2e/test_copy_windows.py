"""copy.exe under Wine in the Japanese locale, driven and checked from outside:
the record written with `wine reg`, the clipboard read with xclip on the X
display, the window found and clicked with xdotool and measured with xwininfo
and xprop."""

import os
import pathlib
import re
import select
import signal
import struct
import subprocess
import time
import unittest

import harness
import wine
from harness import pixels

EXE = harness.WINDOWS_BIN / "copy.exe"
HOLDCLIP = harness.WINDOWS_BIN / "holdclip.exe"  # holds the clipboard open until its stdin closes
HOLDFILE = harness.WINDOWS_BIN / "holdfile.exe"  # keeps a file open until its stdin closes
CLIPLOCALE = harness.WINDOWS_BIN / "cliplocale.exe"  # reads the clipboard as an 8-bit text program does
RECORD_KEY = r"HKCU\Software\VB and VBA Program Settings\tasmel_nadro\Text"
CLIENT_TWIPS = (3315, 1665)
COMMAND1_TWIPS = (1620, 1080, 1215, 375)
DPI_KEY = r"HKCU\Control Panel\Desktop"
CODE_PAGE_KEY = r"HKLM\System\CurrentControlSet\Control\Nls\CodePage"


CLIENT = pixels(CLIENT_TWIPS)  # 221 x 111 at 96 DPI
COMMAND1 = pixels(COMMAND1_TWIPS)
WINDOW_WAIT = 60  # Wine starts slowly on a loaded machine
END_WAIT = 60
# When a test looks again at a text whose program has ended: a second after, and past the
# moment Wine would have closed a desktop left without programs (see Bystander).
AFTER_THE_END = (1.0, 4.0)


class Bystander:
    """Another Windows program, windowless, running until the end of the block, as a user's
    desktop runs other programs (the tray resident, say). Wine 8 closes its desktop about a
    second after the last Windows program on it ends; the desktop's process is what serves the
    Windows clipboard to X, so the text goes with it, whoever set it. Windows keeps the text
    until the next copy. Seen here: without a bystander the text is gone 1 s after copy.exe ended
    (and explorer.exe /desktop with it), with one it stays."""

    def __init__(self, session):
        self.session = session

    def __enter__(self):
        held = pathlib.Path(self.session.display.env["HOME"]) / "bystander.txt"
        held.write_text("kept open by another program")
        self.proc = self.session.start_exe(HOLDFILE, wine.windows_path(held),
                                           stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        ready, _, _ = select.select([self.proc.stdout], [], [], WINDOW_WAIT)
        if not ready or self.proc.stdout.readline().strip() != b"held":
            self.__exit__(None, None, None)
            raise AssertionError("the bystander program did not start")
        return self

    def __exit__(self, *exc):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(timeout=10)


class CopyUnderWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.require("Xvfb", "openbox", "xclip", "xdotool", "xwininfo", "xprop", "import",
                        "wine", "wineserver")
        if not EXE.exists():
            raise unittest.SkipTest(f"{EXE} is not built (cmake --build --preset windows)")
        cls.display, _, cls.session = wine.display_session()
        cls.bystander = None
        # What these tests stand for: a Japanese Windows, system code page 932.
        _, out = cls.session.reg("query", CODE_PAGE_KEY, "/v", "ACP")
        if not re.search(r"ACP\s+REG_SZ\s+932", out):
            cls.tearDownClass()
            raise AssertionError(f"the Wine session is not in code page 932: {out!r}")
        # Each test reads the stamped text after copy.exe ended; without another program
        # Wine would close its desktop, and the text with it, a second later.
        try:
            cls.bystander = Bystander(cls.session).__enter__()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.bystander:
            cls.bystander.__exit__(None, None, None)
        wine.end_session(cls.display, cls.session)
        # The daemon of the last `xclip -i` ends with the display.
        for pid in harness.reap_children(timeout=10):
            os.kill(pid, signal.SIGKILL)
        harness.reap_children(timeout=5)

    def setUp(self):
        self.session.reg_delete(RECORD_KEY)
        self.watch = harness.ClipboardWatch(self.display)

    def tearDown(self):
        self.watch.close()
        # The daemons of earlier `xclip -i` calls ended when the next copy took
        # the clipboard; the Popen objects reap their own processes.
        harness.reap_children(keep={p.pid for p in self.display._procs})

    # -- helpers ---------------------------------------------------------------

    def store(self, text, kind="REG_SZ"):
        self.session.reg_add(RECORD_KEY, "Data", text, kind)
        status, out = self.session.reg_query(RECORD_KEY, "Data")
        self.assertEqual(status, 0, out)

    def start(self):
        """Starts copy.exe; (process, its window, a moment from before the start)."""
        start = self.watch.now()
        proc = self.session.start_program("copy")
        windows = harness.wait_until(lambda: self.session.windows_of(proc), WINDOW_WAIT,
                                     "the copier's window")
        self.assertEqual(len(windows), 1, "copy shows exactly one window")
        return proc, windows[0], start

    def wait_end(self, proc):
        harness.wait_until(lambda: harness.process_ended(proc), END_WAIT, "copy.exe to end")
        return proc.returncode

    def end_early(self, proc):
        """Stops a copy whose attempt the tick overtook, before the next attempt starts."""
        if proc.poll() is None:
            proc.kill()
            proc.wait(10)

    def stamp_changes(self, start):
        """Seconds from the start to each change of the X CLIPBOARD's owner,
        once Wine has offered the stamped text; none comes before the tick."""
        # Wine's desktop process takes the X selection a moment after the Windows clipboard changes.
        changes = harness.wait_until(lambda: self.watch.changes_after(start), 10,
                                     "Wine to offer the stamped text on the X display")
        for after in changes:
            self.assertGreaterEqual(after, harness.TICK_FLOOR,
                                    f"the clipboard changed {after:.2f} s after copy started, before its tick")
        return changes

    def cancel(self, proc, start, cancel, window):
        """Cancels with cancel(window) and checks that copy ended without a stamp.

        A cancel the tick overtook proves nothing: TickCameFirst."""
        try:
            cancel(window)
        except subprocess.SubprocessError:
            if harness.process_ended(proc):
                harness.ended_before(self, self.watch, start, "the cancel")
            raise
        # xdotool syncs with the server as it closes its display: the
        # server has handled the input by this moment.
        sent = self.watch.now()
        self.assertEqual(self.wait_end(proc), 0)
        changes = self.watch.changes_after(start)
        if changes:
            after = harness.require_before_tick(start, sent, "the cancel reached the server")
            self.fail(f"the cancel reached copy {after:.2f} s after its start, well before its tick, "
                      f"and still the clipboard changed {changes} s after the start")

    def check_while_shown(self, proc, start, checks):
        """Runs checks() on the live window; checks that the tick cut short prove nothing."""
        try:
            checks()
        except (AssertionError, subprocess.SubprocessError, KeyError, ValueError) as failure:
            if harness.process_ended(proc):
                harness.ended_before(self, self.watch, start, f"the window's checks ({failure})")
            raise
        if harness.process_ended(proc):
            harness.ended_before(self, self.watch, start, "the end of the window's checks")

    def client_origin(self, window, client=CLIENT):
        x, y, width, height = self.display.geometry(window)
        # Wine draws the dialog frame inside the X window; it is as wide on every side.
        frame = (width - client[0]) // 2
        return x + frame, y + frame

    def click_cancel(self, window, dpi=96):
        left, top = self.client_origin(window, pixels(CLIENT_TWIPS, dpi))
        bx, by, bw, bh = pixels(COMMAND1_TWIPS, dpi)
        self.display.run(["xdotool", "mousemove", str(left + bx + bw // 2), str(top + by + bh // 2),
                          "click", "1"])

    # -- behaviour -------------------------------------------------------------

    def test_stored_text_is_stamped_at_the_tick_and_stays_after_the_end(self):
        text = "  日本語の テキスト　全角ＡＢＣ  "
        self.store(text)
        self.display.set_clipboard("earlier")
        proc, _, start = self.start()
        self.assertEqual(self.wait_end(proc), 0)
        ended = time.monotonic()
        # The clipboard was the user's until the tick, whatever the checks took.
        self.stamp_changes(start)
        self.assertEqual(self.session.windows_of(proc), [])
        # Still there seconds after the program ended, while another program keeps Wine's
        # desktop open (Bystander): a text that lived only as long as its program would be gone.
        for after in AFTER_THE_END:
            time.sleep(max(0.0, ended + after - time.monotonic()))
            asked = time.monotonic() - ended
            self.assertEqual(self.display.clipboard(), text, f"asked {asked:.1f} s after copy.exe ended")

    def test_cancel_ends_at_once_and_keeps_the_clipboard(self):
        ways = {
            "click on 中止": self.click_cancel,
            "Space on the focused button": lambda window: self.display.run(["xdotool", "key", "space"]),
        }
        for way, cancel in ways.items():
            with self.subTest(way):
                harness.before_the_tick(self, lambda: self.cancel_once(way, cancel))
                self.assertEqual(self.display.clipboard(), "earlier " + way)

    def cancel_once(self, way, cancel):
        self.store("must not appear")
        self.display.set_clipboard("earlier " + way)
        proc, window, start = self.start()
        try:
            # openbox does not give this window the focus when Wine maps it;
            # a person clicks it first, the test asks for it, and both wait
            # until it has the focus: a key sent before then goes elsewhere.
            self.display.run(["xdotool", "windowactivate", str(window)], check=False)
            if not self.display.wait_focus(window, "copy's window to have the focus",
                                           unless=lambda: harness.process_ended(proc)):
                harness.ended_before(self, self.watch, start, "its window had the focus")
            self.cancel(proc, start, cancel, window)
        finally:
            self.end_early(proc)

    def test_no_record_stamps_the_empty_text(self):
        self.display.set_clipboard("earlier")
        proc, _, start = self.start()
        self.assertEqual(self.wait_end(proc), 0)
        self.stamp_changes(start)
        # The empty text, offered as a text: not a clipboard with nothing on it.
        self.assertEqual(self.display.clipboard(), "")
        self.assertIn("UTF8_STRING", self.display.targets())
        status, _ = self.session.reg_query(RECORD_KEY, "Data")
        self.assertNotEqual(status, 0, "copy created the record")

    def test_a_reader_of_8_bit_text_gets_the_system_code_page_whatever_the_users_locale(self):
        # A user with an English locale (and keyboard) on a Japanese system: Wine takes the
        # user's locale from LC_MESSAGES, the system's from LC_CTYPE. Without a CF_LOCALE of
        # its own the copy would be marked with the user's locale, and an old program reading
        # CF_TEXT would get the code page 1252 conversion: every Japanese character a '?'.
        english_user = {k: v for k, v in self.session.env.items() if k != "LC_ALL"}
        english_user.update(LANG="ja_JP.UTF-8", LC_CTYPE="ja_JP.UTF-8", LC_MESSAGES="en_US.UTF-8")
        text = "日本語のテキスト　全角ＡＢＣ abc"
        self.store(text)
        reader = self.session.start_exe(CLIPLOCALE, text.encode("utf-16-le").hex(), str(WINDOW_WAIT + END_WAIT),
                                        env=english_user, stdout=subprocess.PIPE)
        try:
            # The reader tells its locales first: the user's is English, the system's Japanese.
            ready, _, _ = select.select([reader.stdout], [], [], WINDOW_WAIT)
            self.assertTrue(ready, "cliplocale did not start")
            self.assertEqual(reader.stdout.readline().decode().split(), ["user", "0409", "system", "0411"])
            proc = self.session.start_program("copy", env=english_user)
            self.assertEqual(self.wait_end(proc), 0)
            # The reader read the clipboard as the text arrived, while the copy could still own it.
            out, _ = reader.communicate(timeout=END_WAIT)
        finally:
            self.end_early(reader)
        self.assertEqual(reader.returncode, 0, out)
        self.assertEqual(out.decode().splitlines(), ["locale 0411", "text " + text.encode("cp932").hex()])

    def test_unreadable_record_leaves_the_clipboard_and_still_ends(self):
        self.store("42", kind="REG_DWORD")
        self.display.set_clipboard("earlier")
        proc, _, start = self.start()
        self.assertEqual(self.wait_end(proc), 0)
        self.assertEqual(self.watch.changes_after(start), [], "the clipboard's owner changed")
        self.assertEqual(self.display.clipboard(), "earlier")
        self.assertEqual(self.session.windows_of(proc), [])

    def test_clipboard_held_by_another_program_is_left_alone_and_copy_still_ends(self):
        self.store("must not appear")
        self.display.set_clipboard("earlier")
        holder = self.session.start_exe(HOLDCLIP, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            ready, _, _ = select.select([holder.stdout], [], [], WINDOW_WAIT)
            self.assertTrue(ready, "holdclip did not open the clipboard")
            self.assertEqual(holder.stdout.readline().strip(), b"held")
            proc, _, _ = self.start()
            # The tick finds the clipboard held, tries for a moment, gives up silently.
            self.assertEqual(self.wait_end(proc), 0)
            self.assertIsNone(holder.poll(), "the clipboard was held throughout")
        finally:
            holder.stdin.close()
            holder.wait(timeout=30)
        self.assertEqual(self.display.clipboard(), "earlier")

    def test_two_copies_each_stamp_their_own_text(self):
        # Two at once: no single-instance test, each shows its own window.
        self.store("同時")
        harness.before_the_tick(self, self.two_at_once)
        # One after the other: each reads the record at its own tick.
        for text in ("一つ目", "二つ目"):
            self.store(text)
            proc, _, start = self.start()
            self.assertEqual(self.wait_end(proc), 0)
            self.stamp_changes(start)
            self.assertEqual(self.display.clipboard(), text)

    def two_at_once(self):
        first, first_window, first_start = self.start()
        try:
            second, second_window, _ = self.start()
            try:
                if harness.process_ended(first):
                    harness.ended_before(self, self.watch, first_start, "the second copy's window")
                self.assertNotEqual(first_window, second_window)
                self.assertEqual(self.wait_end(first), 0)
                self.assertEqual(self.wait_end(second), 0)
            finally:
                self.end_early(second)
        finally:
            self.end_early(first)
        self.stamp_changes(first_start)
        self.assertEqual(self.display.clipboard(), "同時")

    def test_twenty_copies_at_once_all_end_and_leave_the_text_whole(self):
        # One record for all (one user's registry); a text longer than one X
        # request, so that Wine's desktop serves it by INCR and a text cut short shows.
        text = "並行コピーのテキスト " * 9000
        self.session.import_text(RECORD_KEY, "Data", text)
        self.display.set_clipboard("earlier")
        procs = [self.session.start_program("copy") for _ in range(20)]
        try:
            for proc in procs:
                harness.wait_until(lambda: harness.process_ended(proc), 120, "every copy.exe to end")
                self.assertEqual(proc.returncode, 0)
        finally:
            for proc in procs:
                self.end_early(proc)
        harness.wait_until(lambda: self.display.clipboard() == text, 20, "the text, whole, on the X clipboard")

    def test_window_has_no_title_bar_is_centred_and_not_in_the_taskbar(self):
        harness.before_the_tick(self, self.check_the_window)
        self.assertEqual(self.display.clipboard(), "earlier")

    def check_the_window(self):
        self.display.set_clipboard("earlier")
        proc, window, start = self.start()
        try:
            self.check_while_shown(proc, start, lambda: self.check_window_looks(window))
            self.cancel(proc, start, self.click_cancel, window)
        finally:
            self.end_early(proc)

    def check_window_looks(self, window):
        x, y, width, height = self.display.geometry(window)
        frame_x, frame_y = width - CLIENT[0], height - CLIENT[1]
        # Only the thin dialog frame around the client area: no caption row.
        self.assertEqual(frame_x, frame_y, (width, height))
        self.assertLessEqual(frame_x, 10)
        props = self.display.run(["xprop", "-id", str(window)]).stdout
        self.assertIn("_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0", props)
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", props)
        self.assertIn("_NET_WM_ICON(CARDINAL)", props)
        screen_width, screen_height = map(int, self.display.run(
            ["xdotool", "getdisplaygeometry"]).stdout.split())
        self.assertLessEqual(abs(x + width / 2 - screen_width / 2), 1)
        self.assertLessEqual(abs(y + height / 2 - screen_height / 2), 1)
        self.display.screenshot("copy-windows")

    def test_layout_scales_with_the_screen_dpi(self):
        # Wine takes the screen's DPI from the registry at each program's start.
        self.session.reg_add(DPI_KEY, "LogPixels", "144", "REG_DWORD")
        try:
            harness.before_the_tick(self, self.check_the_window_at_144_dpi)
            self.assertEqual(self.display.clipboard(), "earlier")
        finally:
            self.session.reg("delete", DPI_KEY, "/v", "LogPixels", "/f", check=False)

    def check_the_window_at_144_dpi(self):
        self.store("must not appear")
        self.display.set_clipboard("earlier")
        proc, window, start = self.start()
        try:
            def checks():
                _, _, width, height = self.display.geometry(window)
                client = pixels(CLIENT_TWIPS, 144)
                self.assertEqual(width - client[0], height - client[1], (width, height))
                self.assertLessEqual(width - client[0], 16)
                self.display.screenshot("copy-windows-144dpi")
            self.check_while_shown(proc, start, checks)
            # The button is where 144 DPI puts it: the click ends the program unstamped.
            self.cancel(proc, start, lambda w: self.click_cancel(w, dpi=144), window)
        finally:
            self.end_early(proc)


class CopyUnderWineInAWesternLocale(unittest.TestCase):
    """The text goes onto the clipboard as Unicode, so Japanese survives on a
    system whose code page has no Japanese characters."""

    def test_japanese_text_survives_code_page_1252(self):
        harness.require("Xvfb", "openbox", "xclip", "xdotool", "wine", "wineserver")
        if not EXE.exists():
            self.skipTest(f"{EXE} is not built (cmake --build --preset windows)")
        with harness.Display() as display, wine.WineSession(display, locale="C.UTF-8") as session:
            _, out = session.reg("query", CODE_PAGE_KEY, "/v", "ACP")
            self.assertRegex(out, r"ACP\s+REG_SZ\s+1252")
            text = "日本語のテキスト　全角ＡＢＣ"
            session.reg_add(RECORD_KEY, "Data", text)
            try:
                display.set_clipboard("earlier")
                with Bystander(session):
                    proc = session.start_program("copy")
                    harness.wait_until(lambda: harness.process_ended(proc), WINDOW_WAIT + END_WAIT,
                                       "copy.exe to end")
                    self.assertEqual(proc.returncode, 0)
                    self.assertEqual(display.clipboard(), text)
            finally:
                session.reg_delete(RECORD_KEY)
        # The daemon `xclip -i` forked ended with the display.
        for pid in harness.reap_children(timeout=10):
            os.kill(pid, signal.SIGKILL)
        harness.reap_children(timeout=5)


# -- the program file, read from outside ----------------------------------------

RT_ICON, RT_GROUP_ICON, RT_VERSION = 3, 14, 16


def pe_resources(path):
    """{(type, name): [data of each language]} from a PE file's .rsrc section."""
    data = path.read_bytes()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0"
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    table = pe + 24 + optional_size
    for i in range(sections):
        name, vsize, rva, raw_size, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
        if name.rstrip(b"\0") == b".rsrc":
            break
    else:
        raise AssertionError("no .rsrc section")

    def entries(offset):
        named, ids = struct.unpack_from("<12xHH", data, raw + offset)
        for k in range(named + ids):
            key, target = struct.unpack_from("<II", data, raw + offset + 16 + 8 * k)
            if key & 0x80000000:
                at = raw + (key & 0x7FFFFFFF)
                length = struct.unpack_from("<H", data, at)[0]
                key = data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
            yield key, target

    found = {}
    for kind, types in entries(0):
        for name, names in entries(types & 0x7FFFFFFF):
            for _, leaf in entries(names & 0x7FFFFFFF):
                data_rva, size = struct.unpack_from("<II", data, raw + leaf)
                start = raw + data_rva - rva
                found.setdefault((kind, name), []).append(data[start:start + size])
    return found


def version_blocks(block):
    """Parses a VS_VERSIONINFO-style block: (key, value bytes, children)."""
    length, value_length, kind = struct.unpack_from("<HHH", block, 0)
    end = block.index(b"\0\0", 6)
    while (end - 6) % 2:
        end = block.index(b"\0\0", end + 1)
    key = block[6:end].decode("utf-16-le")
    at = (end + 2 + 3) & ~3
    size = value_length * (2 if kind == 1 else 1)
    value = block[at:at + size]
    at = (at + size + 3) & ~3
    children = []
    while at < length:
        child_length = struct.unpack_from("<H", block, at)[0]
        if child_length == 0:
            break
        children.append(version_blocks(block[at:at + child_length]))
        at = (at + child_length + 3) & ~3
    return key, value, children


if __name__ == "__main__":
    unittest.main()
