"""Faults at the stamp and records that cannot be used, for the Windows
programs under Wine: the clipboard held open by another program, registry
values of another type, a megabyte text. Checked from outside with xclip, the
X server's selection and bell events, `wine reg`, a Windows program reading
the Windows clipboard, and Wine's relay trace of the programs' own calls of
OpenClipboard and MessageBeep (Wine rings one X bell for every MessageBeep, so
only the trace tells the error sound from the beep)."""

import os
import pathlib
import select
import signal
import subprocess
import tempfile
import unittest

import harness
import wine

TOOLS = harness.WINDOWS_BIN
HOLDCLIP = TOOLS / "holdclip.exe"
APPLICATION_KEY = r"HKCU\Software\VB and VBA Program Settings\tasmel_nadro"
RECORD_KEY = APPLICATION_KEY + r"\Text"
CAPTION = "MainForm（設定画面）"
WAIT = 60  # Wine is slow on a loaded machine

MB_OK, MB_ICONHAND = 0x0, 0x10

# Values the record's name may hold that are no text (REG_SZ).
OTHER_TYPES = {"REG_DWORD": "42", "REG_BINARY": "e697a5e69cac", "REG_MULTI_SZ": r"one\0two"}
MEGABYTE = ("日本語 text; 100% @ ,= " * 60000)[:1024 * 1024]


class FaultsUnderWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.require("Xvfb", "openbox", "trayer", "xclip", "xdotool", "xwininfo", "xprop", "import",
                        "wine", "wineserver")
        for program in ("copy", "tamseltray", "tamsel", "holdclip", "editpaste", "windowtext", "denykey"):
            if not (TOOLS / f"{program}.exe").exists():
                raise unittest.SkipTest(f"{program}.exe is not built (cmake --build --preset windows)")
        cls.display, cls.tray, cls.session = wine.tray_session()
        # The relay trace of only the two calls the checks read.
        cls.untrace = cls.session.trace_only("user32.OpenClipboard", "user32.MessageBeep")
        cls.logs = tempfile.TemporaryDirectory(prefix="tamsel-relay-")

    @classmethod
    def tearDownClass(cls):
        cls.untrace()
        wine.end_session(cls.display, cls.session)
        cls.logs.cleanup()
        # The daemon of the last `xclip -i` ends with the display.
        for pid in harness.reap_children(timeout=10):
            os.kill(pid, signal.SIGKILL)
        harness.reap_children(timeout=5)

    def setUp(self):
        self.session.reg_delete(APPLICATION_KEY)
        # Last of the cleanups: the next test file's programs find no record of ours.
        self.addCleanup(self.session.reg_delete, APPLICATION_KEY)
        self.watch = harness.ClipboardWatch(self.display)
        self.addCleanup(self.watch.close)

    def tearDown(self):
        harness.reap_children(keep={p.pid for p in self.display._procs})

    # -- helpers ---------------------------------------------------------------

    def start_traced(self, program):
        """Starts a program with Wine's relay trace on; (process, its trace file)."""
        log = pathlib.Path(self.logs.name) / f"{program}-{len(os.listdir(self.logs.name))}.log"
        proc = self.session.start_traced(harness.WINDOWS_BIN / f"{program}.exe", log)
        self.addCleanup(self.stop, proc)
        return proc, log

    def stop(self, proc):
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait(timeout=10)

    @staticmethod
    def opens(log):
        """Whether each OpenClipboard of the program succeeded, in order."""
        return [result != 0 for _, result in wine.relay_calls(log.read_text(errors="replace"), "user32.OpenClipboard")]

    @staticmethod
    def beeps(log):
        return [arguments[0] for arguments, _ in wine.relay_calls(log.read_text(errors="replace"), "user32.MessageBeep")]

    def wait_end(self, proc, what):
        harness.wait_until(lambda: harness.process_ended(proc), WAIT, f"{what} to end")
        return proc.returncode

    def hold_clipboard(self, after_ms):
        """holdclip with the clipboard open; it lets go after_ms after its input closes."""
        holder = self.session.start_exe(HOLDCLIP, str(after_ms), stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(self.stop, holder)
        ready, _, _ = select.select([holder.stdout], [], [], WAIT)
        self.assertTrue(ready, "holdclip did not open the clipboard")
        self.assertEqual(holder.stdout.readline().strip(), b"held")
        return holder

    def record(self, raw=False):
        """The record's text, or with raw its type and data (see WineSession.exported)."""
        return self.session.exported(RECORD_KEY, "Data", raw)

    def set_earlier(self, text):
        """The user's clipboard before the stamp, on the X display and, once
        Wine has taken it over, on the Windows clipboard."""
        self.display.set_clipboard(text)
        harness.wait_until(lambda: self.session.windows_clipboard() == text, WAIT, "Wine to take the earlier text over")

    def double_click_icon(self, wait=True):
        """Double-clicks the icon; with wait False returns the running xdotool,
        which may still sleep its delay after the stamp has begun."""
        icon = self.tray.wait_icons(1, "the tray icon", WAIT)[0]
        x, y = self.tray.centre(icon)
        clicks = subprocess.Popen(["xdotool", "mousemove", str(x), str(y), "click", "--repeat", "2", "--delay", "80",
                                   "1"], env=self.display.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: clicks.poll() is None and (clicks.kill(), clicks.wait(10)))
        if wait:
            self.assertEqual(clicks.wait(timeout=WAIT), 0)
        return clicks

    def end_tray(self, proc):
        self.stop(proc)
        self.tray.wait_icons(0, "the icon of the ended tray to go", WAIT)

    def assert_clipboard_untouched(self, moment, earlier):
        self.assertEqual(self.session.windows_clipboard(), earlier)
        self.assertEqual(self.display.clipboard(), earlier)
        self.assertEqual(self.watch.changes_after(moment), [], "the clipboard's owner changed")

    # -- the clipboard held by another program at the stamp ---------------------

    def test_a_clipboard_held_at_the_stamp(self):
        # The hold ends this long after the stamp's first attempt found it held:
        # a short one the retry outlasts, a long one it gives up on.
        for program in ("tamseltray", "copy"):
            for hold_ms, stamped in ((100, True), (3000, False)):
                with self.subTest(program=program, hold_ms=hold_ms):
                    self.held_stamp(program, hold_ms, stamped)

    def held_stamp(self, program, hold_ms, stamped):
        self.session.reg_add(RECORD_KEY, "Data", "stamped")
        self.set_earlier("earlier")
        holder = self.hold_clipboard(hold_ms)
        moment = self.watch.now()
        proc, log = self.start_traced(program)
        if program == "tamseltray":
            bells = harness.BellWatch(self.display)
            self.addCleanup(bells.close)
            clicks = self.double_click_icon(wait=False)
        first = harness.wait_until(lambda: self.opens(log), WAIT, "the stamp's first OpenClipboard", interval=0.005)
        holder.stdin.close()
        self.assertEqual(first[0], False, "the first attempt found the clipboard free")
        if program == "tamseltray":
            self.assertEqual(clicks.wait(timeout=WAIT), 0)
            harness.wait_until(bells.bells, WAIT, "a bell")
        else:
            self.assertEqual(self.wait_end(proc, "copy"), 0)
        if not stamped:
            # It gave up while the clipboard was still held.
            self.assertIsNone(holder.poll(), "the hold ended before the stamp gave up")
        self.assertEqual(holder.wait(timeout=WAIT), 0)
        self.assertEqual(holder.stdout.read().strip(), b"released")
        opens = self.opens(log)
        if stamped:
            self.assertEqual(opens[-1], True, opens)
            self.assertNotIn(True, opens[:-1], opens)
            self.assertEqual(self.session.windows_clipboard(), "stamped")
            harness.wait_until(lambda: self.display.clipboard() == "stamped", WAIT,
                               "Wine to offer the stamped text on the X display")
        else:
            self.assertNotIn(True, opens, opens)
            self.assertGreater(len(opens), 1, "the stamp did not try again")
            self.assert_clipboard_untouched(moment, "earlier")
        if program == "tamseltray":
            self.assertEqual(self.beeps(log), [MB_OK if stamped else MB_ICONHAND])
            self.assertEqual(len(bells.bells()), 1, bells.bells())
            self.assertIsNone(proc.poll(), "the tray ended")
            self.end_tray(proc)

    # -- records that cannot be used ----------------------------------------------

    def test_a_value_of_another_type_leaves_the_clipboard_and_the_record(self):
        for kind, data in OTHER_TYPES.items():
            for program in ("tamseltray", "copy"):
                if program == "copy" and kind == "REG_DWORD":
                    continue  # test_copy_windows has it
                with self.subTest(program=program, kind=kind):
                    self.session.reg_add(RECORD_KEY, "Data", data, kind)
                    before = self.record(raw=True)
                    self.assertIsNotNone(before)
                    self.set_earlier("earlier " + kind)
                    moment = self.watch.now()
                    proc, log = self.start_traced(program)
                    if program == "tamseltray":
                        self.double_click_icon()
                        harness.wait_until(lambda: self.beeps(log), WAIT, "a sound")
                        # The read failed before any clipboard call.
                        self.assertEqual(self.beeps(log), [MB_ICONHAND])
                        self.end_tray(proc)
                    else:
                        self.assertEqual(self.wait_end(proc, "copy"), 0)
                    self.assertEqual(self.opens(log), [], "the clipboard was opened")
                    self.assert_clipboard_untouched(moment, "earlier " + kind)
                    self.assertEqual(self.record(raw=True), before)

    def test_tamsel_reports_a_value_of_another_type_at_load_and_leaves_it(self):
        for kind, data in OTHER_TYPES.items():
            with self.subTest(kind):
                self.session.reg_add(RECORD_KEY, "Data", data, kind)
                before = self.record(raw=True)
                proc = self.session.start_program("tamsel")
                self.addCleanup(self.stop, proc)
                box = harness.wait_until(lambda: self.display.windows(name="^Tamsel$", pid=proc.pid), WAIT,
                                         "the message box titled Tamsel")[0]
                self.display.screenshot("faults-windows-tamsel-load-" + kind)
                self.assertEqual(self.display.windows(name="MainForm", pid=proc.pid), [],
                                 "the settings window showed")
                self.display.wait_focus(box, "the message box to have the focus", timeout=10)
                self.display.run(["xdotool", "key", "Return"])
                self.assertEqual(self.wait_end(proc, "tamsel"), 1)
                self.assertEqual(self.record(raw=True), before)

    # -- a megabyte is a text --------------------------------------------------------

    def test_a_megabyte_record_is_stamped_whole_and_saved_back_whole(self):
        self.session.import_text(RECORD_KEY, "Data", MEGABYTE)
        # Not assertEqual: a megabyte in a failure message helps nobody.
        self.assertTrue(self.record() == MEGABYTE, "the import changed the text")
        proc = self.session.start_program("copy")
        self.assertEqual(self.wait_end(proc, "copy"), 0)
        self.assertTrue(self.session.windows_clipboard() == MEGABYTE, "the Windows clipboard holds another text")
        harness.wait_until(lambda: self.display.clipboard() == MEGABYTE, WAIT,
                           "Wine to offer the stamped text on the X display")
        proc = self.session.start_program("tamsel")
        self.addCleanup(self.stop, proc)
        window = harness.wait_until(lambda: self.display.windows(name="MainForm", pid=proc.pid), WAIT,
                                    "tamsel's window")[0]
        self.display.wait_focus(window, "tamsel's window to have the focus", timeout=10)
        # Changed meanwhile: only a save of the whole box brings the megabyte back.
        self.session.reg_add(RECORD_KEY, "Data", "changed meanwhile")
        self.display.run(["xdotool", "key", "F4"])
        harness.wait_until(lambda: self.record() == MEGABYTE, WAIT, "the save of the whole text")
        self.display.run(["xdotool", "key", "F6"])
        self.assertEqual(self.wait_end(proc, "tamsel"), 0)


    # -- a failed save --------------------------------------------------------------

    def deny(self, *args):
        tool = self.session.start_exe(TOOLS / "denykey.exe", RECORD_KEY.split("\\", 1)[1], *args,
                                      stdout=subprocess.PIPE)
        out, _ = tool.communicate(timeout=WAIT)
        self.assertEqual(tool.returncode, 0, out)
        return out.strip().decode()

    def box_text(self):
        """Text1's text as another program reads it (WM_GETTEXT)."""
        status, out = wine.wine_command(["wine", str(TOOLS / "windowtext.exe"), CAPTION], self.session.env)
        self.assertEqual(status, 0, out)
        # The tool's stdout is in text mode: every "\n" arrives as "\r\n".
        _, _, text = out.replace("\r\n", "\n").partition("\n--\n")
        return text[:-1] if text.endswith("\n") else text

    def test_a_save_the_registry_refuses_keeps_the_window_the_edit_and_the_record(self):
        # Microsoft's DACL on the record's key: read for everyone, no change for
        # anyone, administrators included; our `wine reg` is refused as well.
        self.session.reg_add(RECORD_KEY, "Data", "before")
        self.assertEqual(self.deny(), "denied")
        self.addCleanup(self.deny, "--allow")
        status, _ = self.session.reg("add", RECORD_KEY, "/v", "Data", "/d", "by reg", "/f", check=False)
        self.assertNotEqual(status, 0, "the DACL did not bind wine reg")
        before = self.record()
        proc = self.session.start_program("tamsel")
        self.addCleanup(self.stop, proc)
        window = harness.wait_until(lambda: self.display.windows(name=CAPTION, pid=proc.pid), WAIT,
                                    "tamsel's window")[0]
        self.display.wait_focus(window, "tamsel's window to have the focus", timeout=10)
        self.assertEqual(self.box_text(), "before")
        self.display.run(["xdotool", "key", "--clearmodifiers", "ctrl+a"])
        self.display.run(["xdotool", "type", "--delay", "10", "my edit"])
        self.display.run(["xdotool", "key", "F4"])
        box = harness.wait_until(lambda: self.display.windows(name="^Tamsel$", pid=proc.pid), WAIT,
                                 "the message box titled Tamsel")[0]
        self.display.screenshot("faults-windows-refused-save")
        self.assertIsNone(proc.poll(), "the failed save ended the program")
        self.assertEqual(self.record(), before)
        self.assertEqual(self.box_text(), "my edit")
        self.display.wait_focus(box, "the message box to have the focus", timeout=10)
        self.display.run(["xdotool", "key", "Return"])
        harness.wait_until(lambda: not self.display.windows(name="^Tamsel$", pid=proc.pid), WAIT,
                           "the message box to close")
        self.assertIn(window, self.display.windows(pid=proc.pid))
        self.assertEqual(self.box_text(), "my edit")
        # Writable again: the same edit saves.
        self.assertEqual(self.deny("--allow"), "allowed")
        self.display.run(["xdotool", "key", "F4"])
        harness.wait_until(lambda: self.record() == "my edit", WAIT, "the record to hold the edit")
        self.display.run(["xdotool", "key", "F6"])
        self.assertEqual(self.wait_end(proc, "tamsel"), 0)


if __name__ == "__main__":
    unittest.main()
