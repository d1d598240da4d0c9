"""Records the Linux programs cannot use, and a save onto a full disk: the real
copy, tamseltray and tamsel on a private X display, checked from outside with
xclip, the X server's own selection and bell events, and the file itself.
The tests run as root, so every fault here binds root too: bytes that are no
UTF-8 key file, a folder where the file belongs, a full file system; a record
its user made read-only is tried with tamsel run as an ordinary user."""

import contextlib
import ctypes
import errno
import os
import pathlib
import shutil
import signal
import subprocess
import tempfile
import unittest

import harness

COPY = harness.LINUX_BIN / "copy"
TRAY = harness.LINUX_BIN / "tamseltray"
TAMSEL = harness.LINUX_BIN / "tamsel"
RECORD = harness.RECORD
PR_SET_CHILD_SUBREAPER = 36
WAIT = 20
# An ordinary user for the faults root is not bound by: nobody, nogroup.
NOBODY = 65534

# Records that exist but are no text: each program must leave them, and the
# clipboard, as they are. A folder where the file belongs is also one; copy's
# and the tray's tests have it already, so here it is tamsel's only.
BAD_RECORDS = {
    "an embedded NUL": b"[Text]\nData=before\0after\n",
    "invalid UTF-8": b"[Text]\nData=\xe6\x97\xa5\xff\xfe\xe6\x97\n",
    "a folder": None,
}
MEGABYTE = ("日本語 text; 100% @ \"q\" ,= " * 50000)[:1024 * 1024]


class FaultsOnLinux(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.require("Xvfb", "openbox", "trayer", "xclip", "xdotool", "xwininfo", "xprop", "import")
        for program in (COPY, TRAY, TAMSEL):
            if not program.exists():
                raise unittest.SkipTest(f"{program} is not built (cmake --build --preset linux)")
        # copy's clipboard holder is reparented to us and reaped.
        ctypes.CDLL(None).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

    def setUp(self):
        self.display = harness.Display().__enter__()
        self.addCleanup(self.reap)
        self.addCleanup(self.display.__exit__, None, None, None)
        self.config = pathlib.Path(self.display.env["XDG_CONFIG_HOME"])
        self.path = self.config / RECORD

    def reap(self):
        # With the display gone the holders end; nothing may stay behind.
        left = harness.reap_children(timeout=10)
        for pid in left:
            os.kill(pid, signal.SIGKILL)
        harness.reap_children(timeout=5)
        self.assertEqual(left, [], "processes still running after the display ended")

    # --- helpers -------------------------------------------------------------

    def start(self, program, prefix=(), env=None):
        proc = self.display.start([*prefix, str(program)], env=env or self.display.env)
        self.addCleanup(lambda: proc.poll() is None and (os.killpg(proc.pid, signal.SIGKILL), proc.wait(5)))
        return proc

    def wait_end(self, proc, what, timeout=WAIT):
        harness.wait_until(lambda: harness.process_ended(proc), timeout, f"{what} to end")
        return proc.returncode

    def place(self, content):
        """Puts a bad record in place; returns what tells it was left alone."""
        if content is None:
            self.path.mkdir()
        else:
            self.path.write_bytes(content)
        return self.snapshot()

    def snapshot(self, path=None):
        path = path or self.path
        status = os.lstat(path)
        body = sorted(os.listdir(path)) if path.is_dir() else path.read_bytes()
        return status.st_ino, status.st_mode, status.st_mtime_ns, body

    def message_box(self, proc):
        return harness.wait_until(lambda: self.display.windows(name="^Tamsel$", pid=proc.pid), WAIT,
                                  "the message box titled Tamsel")

    def close_box(self, proc, box):
        self.display.wait_focus(box, "the message box to have the focus", timeout=10)
        self.display.run(["xdotool", "key", "Return"])
        harness.wait_until(lambda: not self.display.windows(name="^Tamsel$", pid=proc.pid), WAIT,
                           "the message box to close")

    def tamsel_window(self, proc):
        window = harness.wait_until(lambda: self.display.windows(name="MainForm", pid=proc.pid), WAIT,
                                    "tamsel's window")[0]
        self.display.wait_focus(window, "tamsel's window to have the focus", timeout=10)
        return window

    def key(self, *keys):
        self.display.run(["xdotool", "key", "--clearmodifiers", *keys])

    def save_that_fails(self, proc, screenshot):
        """Types an edit into tamsel's box and saves it; returns the window and the failed-save
        box that the save must bring, the program still running."""
        window = self.tamsel_window(proc)
        self.key("ctrl+a")
        self.display.run(["xdotool", "type", "--delay", "5", "my edit"])
        self.key("F4")
        box = self.message_box(proc)[0]
        self.display.screenshot(screenshot)
        self.assertIsNone(proc.poll(), "the failed save ended the program")
        return window, box

    # --- records that cannot be used -----------------------------------------

    def test_copy_leaves_the_clipboard_and_the_record_as_they_were(self):
        for case, content in BAD_RECORDS.items():
            if content is None:
                continue  # test_copy_linux has the folder
            with self.subTest(case):
                before = self.place(content)
                self.display.set_clipboard("earlier " + case)
                watch = harness.ClipboardWatch(self.display)
                self.addCleanup(watch.close)
                start = watch.now()
                proc = self.start(COPY)
                self.assertEqual(self.wait_end(proc, "copy"), 0)
                self.assertEqual(watch.changes_after(start), [], "the clipboard's owner changed")
                self.assertEqual(self.display.clipboard(), "earlier " + case)
                self.assertEqual(self.snapshot(), before)
                self.path.unlink()

    def test_the_tray_sounds_the_error_and_leaves_the_clipboard_and_the_record(self):
        tray = harness.Trayer(self.display).start()
        for case, content in BAD_RECORDS.items():
            if content is None:
                continue  # test_tamseltray_linux has the folder
            with self.subTest(case):
                before = self.place(content)
                self.display.set_clipboard("earlier " + case)
                proc = self.start(TRAY)
                icon = tray.wait_icons(1, "the tray icon")[0]
                watch = harness.ClipboardWatch(self.display)
                bells = harness.BellWatch(self.display)
                self.addCleanup(watch.close)
                self.addCleanup(bells.close)
                start = watch.now()
                x, y = tray.centre(icon)
                self.display.run(["xdotool", "mousemove", str(x), str(y), "click", "--repeat", "2",
                                  "--delay", "80", "1"])
                harness.wait_until(bells.bells, WAIT, "a bell")
                self.assertEqual(bells.bells(), ["MajorError"])
                self.assertEqual(watch.changes_after(start), [], "the clipboard's owner changed")
                self.assertEqual(self.display.clipboard(), "earlier " + case)
                self.assertEqual(self.snapshot(), before)
                self.assertIsNone(proc.poll(), "the tray ended")
                os.killpg(proc.pid, signal.SIGTERM)
                self.wait_end(proc, "tamseltray")
                tray.wait_icons(0, "the icon to go")
                self.path.unlink()

    def test_tamsel_reports_the_record_at_load_and_ends_without_touching_it(self):
        for case, content in BAD_RECORDS.items():
            with self.subTest(case):
                before = self.place(content)
                proc = self.start(TAMSEL)
                box = self.message_box(proc)[0]
                self.display.screenshot("faults-linux-tamsel-load-" + case.replace(" ", "-"))
                # The failure came at Load: the settings window was never shown.
                self.assertEqual(self.display.windows(name="MainForm", pid=proc.pid), [])
                self.close_box(proc, box)
                self.assertEqual(self.wait_end(proc, "tamsel"), 1)
                self.assertEqual(self.snapshot(), before)
                if content is None:
                    self.path.rmdir()
                else:
                    self.path.unlink()

    # --- a record its user made read-only ---------------------------------------

    def as_ordinary_user(self):
        """The command prefix and environment for a program run as nobody, with a home,
        config and runtime folder and a session bus of its own on the test's display."""
        # Not in the run's TMPDIR, which is root's alone: the user could not reach it.
        home = pathlib.Path(tempfile.mkdtemp(prefix="tamsel-user-", dir="/tmp"))
        self.addCleanup(shutil.rmtree, home, True)
        config, runtime, scratch = home / ".config", home / "runtime", home / "tmp"
        for folder in (config, runtime, scratch):
            folder.mkdir(mode=0o700)
        for folder in (home, config, runtime, scratch):
            os.chown(folder, NOBODY, NOBODY)
        user = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--"]
        env = dict(self.display.env, HOME=str(home), XDG_CONFIG_HOME=str(config), XDG_RUNTIME_DIR=str(runtime),
                   TMPDIR=str(scratch))
        bus = self.display.start(user + ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                                 env=env, stdout=subprocess.PIPE)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        bus.stdout.close()
        self.assertTrue(env["DBUS_SESSION_BUS_ADDRESS"], "the user's dbus-daemon did not start")
        return user, env

    def box_text(self, box):
        """The text a message box shows, as tesseract reads it (upscaled 3x: it reads 96-DPI
        screen text poorly at its own size)."""
        with tempfile.TemporaryDirectory() as scratch:
            shot = pathlib.Path(scratch) / "box.png"
            self.display.run(["import", "-window", str(box), str(shot)])
            subprocess.run(["convert", str(shot), "-filter", "Lanczos", "-resize", "300%", str(shot)], check=True)
            return subprocess.run(["tesseract", str(shot), "-", "-l", "eng", "--psm", "6"], capture_output=True,
                                  text=True, check=True).stdout

    def test_a_save_onto_a_record_its_user_made_read_only_fails_with_the_reason_and_leaves_it(self):
        harness.require("setpriv", "tesseract", "convert")
        user, env = self.as_ordinary_user()
        record = pathlib.Path(env["XDG_CONFIG_HOME"]) / RECORD
        harness.write_record(record.parent, "before")
        os.chown(record, NOBODY, NOBODY)
        os.chmod(record, 0o444)
        before = self.snapshot(record)
        proc = self.start(TAMSEL, user, env)
        window, box = self.save_that_fails(proc, "faults-linux-read-only-record")
        # The record and the system's reason, read back from the box's pixels (without the
        # blanks, which tesseract now and then reads into a file name).
        self.assertIn(f"{RECORD}:Permissiondenied", "".join(self.box_text(box).split()))
        self.assertEqual(self.snapshot(record), before)
        self.assertEqual(os.listdir(record.parent), [RECORD], "something of the failed save was left")
        self.close_box(proc, box)
        self.assertIn(window, self.display.windows(pid=proc.pid))
        # Writable again, the same edit saves, and the file keeps the mode its user gave it.
        os.chmod(record, 0o640)
        self.key("F4")
        harness.wait_until(lambda: record.read_text(encoding="utf-8") == "[Text]\nData=my edit\n", WAIT,
                           "the record to hold the edit")
        self.assertEqual(os.stat(record).st_mode & 0o7777, 0o640)
        self.key("F6")
        self.assertEqual(self.wait_end(proc, "tamsel"), 0)

    # --- a megabyte is a text ----------------------------------------------------

    def test_a_megabyte_record_is_stamped_whole_and_saved_back_whole(self):
        harness.write_record(self.config, MEGABYTE)
        before = self.path.read_bytes()
        proc = self.start(COPY)
        self.assertEqual(self.wait_end(proc, "copy"), 0)
        self.assertEqual(self.display.clipboard(), MEGABYTE)
        proc = self.start(TAMSEL)
        self.tamsel_window(proc)
        os.utime(self.path, (0, 0))
        self.key("F4")
        harness.wait_until(lambda: self.path.stat().st_mtime != 0, WAIT, "the save")
        self.assertEqual(self.path.read_bytes(), before)
        self.key("F6")
        self.assertEqual(self.wait_end(proc, "tamsel"), 0)

    # --- a full disk at save -------------------------------------------------------

    def mount_small_file_system(self):
        """A 64 KiB tmpfs over the config folder, filled to its last byte."""
        status = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=0700", "tmpfs", str(self.config)],
                                capture_output=True, text=True, timeout=20)
        if status.returncode != 0:
            raise unittest.SkipTest(f"cannot mount a tmpfs (the tests need root): {status.stderr.strip()}")
        self.addCleanup(self.unmount)
        harness.write_record(self.config, "before")
        filler = self.config / "filler"
        with open(filler, "wb", buffering=0) as out:
            for chunk in (4096, 1):
                with contextlib.suppress(OSError):
                    while True:
                        out.write(b"\0" * chunk)
        probe = self.config / "probe"
        with self.assertRaises(OSError) as refused:
            probe.write_bytes(b"x")
        self.assertEqual(refused.exception.errno, errno.ENOSPC)
        probe.unlink(missing_ok=True)
        return filler

    def unmount(self):
        # Bounded; a lazy unmount if a process still has a file open there.
        status = subprocess.run(["umount", str(self.config)], capture_output=True, timeout=20)
        if status.returncode != 0:
            subprocess.run(["umount", "-l", str(self.config)], capture_output=True, timeout=20, check=True)

    def test_a_full_disk_at_save_shows_the_message_and_keeps_the_window_the_edit_and_the_record(self):
        filler = self.mount_small_file_system()
        before = self.snapshot()
        proc = self.start(TAMSEL)
        window, box = self.save_that_fails(proc, "faults-linux-full-disk")
        # The old record whole, and nothing of the failed save beside it.
        self.assertEqual(self.snapshot(), before)
        self.assertEqual(sorted(os.listdir(self.config)), sorted([RECORD, filler.name]))
        self.close_box(proc, box)
        self.assertIn(window, self.display.windows(pid=proc.pid))
        # With room again the same edit saves: the box kept it.
        filler.unlink()
        self.key("F4")
        harness.wait_until(lambda: self.path.read_text(encoding="utf-8") == "[Text]\nData=my edit\n", WAIT,
                           "the record to hold the edit")
        self.key("F6")
        self.assertEqual(self.wait_end(proc, "tamsel"), 0)


if __name__ == "__main__":
    unittest.main()
