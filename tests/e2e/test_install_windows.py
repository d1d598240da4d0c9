"""The Windows packages: the NSIS installer run under Wine (silently, as an
administrator deploying it would, and once with its window shown), the
tray resident started from the shortcut it made, the uninstaller; and the
portable zip. Checked from outside: the prefix's files, `wine reg`, the
shortcuts' own bytes, xclip."""

import contextlib
import os
import pathlib
import re
import shutil
import signal
import struct
import subprocess
import time
import unittest
import zipfile

import harness
import wine

PACKAGE = harness.BUILD / "windows" / "package"
SETUP = PACKAGE / "tamsel-1.20.7-setup.exe"
ZIP = PACKAGE / "tamsel-1.20.7-windows.zip"
HOLDFILE = harness.WINDOWS_BIN / "holdfile.exe"
DIALOGTEXT = harness.WINDOWS_BIN / "dialogtext.exe"  # prints a message box's text
SETUP_TITLE = "Tamsel セットアップ"  # how the captions of the installer's windows begin
FILES = ["tamsel.exe", "tamseltray.exe", "copy.exe", "Tamsel.hlp", "Tamsel.cnt", "Tamsel.html"]
SHORTCUTS = {
    "Tamsel 設定.lnk": "tamsel.exe",
    "Tamsel トレイ常駐.lnk": "tamseltray.exe",
    "Tamsel クリップボードへコピー.lnk": "copy.exe",
}
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tamsel"
SHELL_FOLDERS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders"
RECORD_KEY = r"HKCU\Software\VB and VBA Program Settings\tasmel_nadro\Text"
WAIT = 120  # an installer under Wine on a loaded machine
UNINSTALLER = "tamsel-uninstall.exe"
MAINFORM = "^MainForm（設定画面）$"
# NSIS's status for an installation or removal its script ended on an error.
FAILED = 2


def lnk_target(data):
    """The local path a shell link (.lnk) points to, from its LinkInfo."""
    header_size, = struct.unpack_from("<I", data)
    assert header_size == 0x4C and data[4:20] == bytes.fromhex("0114020000000000c000000000000046"), "not a shell link"
    flags, = struct.unpack_from("<I", data, 0x14)
    at = header_size
    if flags & 0x01:  # HasLinkTargetIDList
        id_list_size, = struct.unpack_from("<H", data, at)
        at += 2 + id_list_size
    assert flags & 0x02, "the link has no LinkInfo"  # HasLinkInfo
    info = data[at:]
    _, info_header, info_flags, _, base_offset = struct.unpack_from("<5I", info)
    assert info_flags & 0x01, "the link has no local path"  # VolumeIDAndLocalBasePath
    if info_header >= 0x24:
        unicode_offset, = struct.unpack_from("<I", info, 0x1C)
        end = unicode_offset
        while info[end:end + 2] != b"\0\0":
            end += 2
        return info[unicode_offset:end].decode("utf-16-le")
    return info[base_offset:info.index(b"\0", base_offset)].decode("cp932")


class InstallerUnderWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.require("Xvfb", "openbox", "trayer", "xclip", "xdotool", "import", "wine", "wineserver",
                        "winepath")
        if not SETUP.exists():
            raise unittest.SkipTest(f"{SETUP} is not built (cmake --build --preset windows)")
        cls.display, cls.tray, cls.session = wine.tray_session()
        # No desktop menu entries on the host for the shortcuts the installer makes.
        cls.env = dict(cls.session.env, WINEDLLOVERRIDES=cls.session.env["WINEDLLOVERRIDES"]
                       + ";winemenubuilder.exe=d")
        cls.programs = pathlib.Path(cls.unix_path(cls.shell_folder("Local AppData"))) / "Programs" / "Tamsel"
        cls.menu = pathlib.Path(cls.unix_path(cls.shell_folder("Programs"))) / "Tamsel"
        status, out = wine.wine_command(["wine", "cmd", "/c", "echo %TEMP%"], cls.session.env)
        assert status == 0, out
        cls.temp = pathlib.Path(cls.unix_path(out.strip().splitlines()[-1]))

    @classmethod
    def tearDownClass(cls):
        wine.end_session(cls.display, cls.session)

    @classmethod
    def shell_folder(cls, name):
        _, out = cls.session.reg("query", SHELL_FOLDERS, "/v", name)
        return re.search(rf"{name}\s+REG_SZ\s+(.+)", out).group(1).strip()

    @classmethod
    def unix_path(cls, windows_path):
        status, out = wine.wine_command(["winepath", "-u", windows_path], cls.session.env)
        assert status == 0, out
        return out.strip().splitlines()[-1]

    def setUp(self):
        self.remove_installation()
        self.addCleanup(self.remove_installation)
        self.addCleanup(self.end_residents)
        self.session.reg_delete(RECORD_KEY)
        self.addCleanup(self.session.reg_delete, RECORD_KEY)

    def remove_installation(self):
        """What a failed run may leave: nothing of it may reach the other tests' prefix."""
        shutil.rmtree(self.programs, ignore_errors=True)
        shutil.rmtree(self.menu, ignore_errors=True)
        self.session.reg("delete", RUN_KEY, "/v", "Tamsel", "/f", check=False)
        self.session.reg_delete(UNINSTALL_KEY)

    # -- helpers ---------------------------------------------------------------

    def wine(self, *argv, status=0):
        got, out = wine.wine_command(["wine"] + [str(a) for a in argv], self.env, timeout=WAIT)
        self.assertEqual(got, status, out)

    def value(self, key, name):
        """A registry value's (type, data), or None when it is absent."""
        status, out = self.session.reg_query(key, name)
        if status != 0:
            return None
        found = re.search(rf"^\s+{re.escape(name)}\s+(REG_\w+)\s+(.*?)\s*$", out, re.M)
        self.assertIsNotNone(found, out)
        return found.group(1), found.group(2)

    def windows_path(self, path):
        status, out = wine.wine_command(["winepath", "-w", str(path)], self.session.env)
        self.assertEqual(status, 0, out)
        return out.strip().splitlines()[-1]

    def installed(self):
        return [name for name in FILES if (self.programs / name).exists()]

    def other_folder(self, name):
        """A folder in the user's documents, removed again after the test."""
        folder = pathlib.Path(self.unix_path(self.shell_folder("Personal"))) / name
        shutil.rmtree(folder, ignore_errors=True)
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        return folder

    def install(self, folder=None, status=0):
        """A silent install, into `folder` (given as /D=) or the default one."""
        if folder is None:
            self.wine(SETUP, "/S", status=status)
        else:
            # NSIS takes /D= to the end of its command line, unquoted; wine would quote
            # an argument with a space, so cmd gives the line as a user types it.
            self.wine("cmd", "/c", f"{self.windows_path(SETUP)} /S /D={self.windows_path(folder)}", status=status)

    def uninstall(self, folder, status=None):
        """The silent uninstall as the apps list runs it: the uninstaller hands over to a
        copy of itself in %TEMP% and returns; this waits for that copy. With `status`, it
        runs in place instead (_?=), which returns the uninstall's own exit status."""
        uninstaller = f"{self.windows_path(folder)}\\{UNINSTALLER}"
        if status is not None:
            self.wine(uninstaller, "/S", f"_?={self.windows_path(folder)}", status=status)
            return
        self.wine(uninstaller, "/S")
        harness.wait_until(lambda: not self.prefix_processes(b"~nsu"), WAIT, "the uninstaller to finish")

    def prefix_processes(self, needle):
        """The pids of this prefix's processes with `needle` in their command line."""
        prefix = b"WINEPREFIX=" + self.session.env["WINEPREFIX"].encode()
        found = []
        for proc in pathlib.Path("/proc").iterdir():
            try:
                if (proc.name.isdigit() and needle in (proc / "cmdline").read_bytes().lower()
                        and prefix in (proc / "environ").read_bytes().split(b"\0")):
                    found.append(int(proc.name))
            except OSError:
                continue
        return found

    def end_residents(self):
        """Ends the residents an installer started (not the test): only one runs at a
        time, so one left over would keep the next test's from starting."""
        for pid in self.prefix_processes(b"tamseltray.exe"):
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
        harness.wait_until(lambda: not self.prefix_processes(b"tamseltray.exe"), 30, "the residents to end")

    def start_tray(self, folder):
        """A resident started as the login starts it: by its Windows path."""
        proc = self.session.start_exe(f"{self.windows_path(folder)}\\tamseltray.exe")
        self.addCleanup(self.stop, proc)
        return proc

    def registration(self):
        """What of an installation's registration is there."""
        return {"apps entry": self.value(UNINSTALL_KEY, "DisplayName") is not None,
                "login entry": self.value(RUN_KEY, "Tamsel") is not None,
                "shortcuts": self.menu.exists()}

    # -- behaviour -------------------------------------------------------------

    def test_silent_install_tray_stamp_and_silent_uninstall(self):
        self.session.reg_add(RECORD_KEY, "Data", "インストール済み")
        self.wine(SETUP, "/S")

        # The programs and the help, as built, in the user's programs folder.
        for name in FILES:
            self.assertEqual((self.programs / name).read_bytes(), (harness.WINDOWS_BIN / name).read_bytes(), name)
        self.assertTrue((self.programs / UNINSTALLER).exists())
        folder = self.windows_path(self.programs)
        self.assertEqual(folder.lower(), (self.shell_folder("Local AppData") + r"\Programs\Tamsel").lower())

        # Start-menu shortcuts with their Japanese names, each to its program.
        self.assertEqual(sorted(p.name for p in self.menu.iterdir()), sorted(SHORTCUTS))
        targets = {}
        for link, program in SHORTCUTS.items():
            targets[program] = lnk_target((self.menu / link).read_bytes())
            self.assertEqual(targets[program].lower(), f"{folder}\\{program}".lower(), link)

        # The login entry (the option is on by default) and the entry in the installed apps.
        self.assertEqual(self.value(RUN_KEY, "Tamsel"), ("REG_SZ", f'"{folder}\\tamseltray.exe"'))
        uninstaller = f"{folder}\\{UNINSTALLER}"
        expected = {
            "DisplayName": ("REG_SZ", "Tamsel"),
            "DisplayVersion": ("REG_SZ", "1.20.0007"),
            "Publisher": ("REG_SZ", "ViruZiva"),
            "DisplayIcon": ("REG_SZ", f"{folder}\\tamsel.exe,0"),
            "InstallLocation": ("REG_SZ", folder),
            "UninstallString": ("REG_SZ", f'"{uninstaller}"'),
            "QuietUninstallString": ("REG_SZ", f'"{uninstaller}" /S'),
            "NoModify": ("REG_DWORD", "0x1"),
            "NoRepair": ("REG_DWORD", "0x1"),
        }
        for name, value in expected.items():
            self.assertEqual(self.value(UNINSTALL_KEY, name), value, name)
        kind, size = self.value(UNINSTALL_KEY, "EstimatedSize")
        on_disk = sum(p.stat().st_size for p in self.programs.iterdir())
        self.assertEqual(kind, "REG_DWORD")
        self.assertAlmostEqual(int(size, 16), on_disk / 1024, delta=len(FILES) + 1)

        # The installed resident, started as its shortcut starts it, stamps once.
        self.display.set_clipboard("earlier")
        tray = self.session.start_exe(targets["tamseltray.exe"])
        self.addCleanup(self.stop, tray)
        self.double_click(self.tray.wait_icons(1, "the installed resident's icon", WAIT)[0])
        harness.wait_until(lambda: self.display.clipboard() == "インストール済み", WAIT, "the stamped text")

        # Installing again over the running resident ends it (its file is in
        # use on Windows) and starts the installed one again.
        [first_icon] = self.tray.icons()
        self.wine(SETUP, "/S")
        harness.wait_until(lambda: harness.process_ended(tray), WAIT, "the running resident to end")
        [icon] = harness.wait_until(lambda: [i for i in self.tray.icons() if i != first_icon], WAIT,
                                    "the restarted resident's icon")
        self.assertEqual(len(self.tray.icons()), 1)
        self.session.reg_add(RECORD_KEY, "Data", "again")
        self.double_click(icon)
        harness.wait_until(lambda: self.display.clipboard() == "again", WAIT, "the second stamp")

        # Silent uninstall: the uninstaller hands over to a copy of itself and
        # returns at once; the copy removes the entry in the installed apps last.
        _, quiet = self.value(UNINSTALL_KEY, "QuietUninstallString")
        self.wine(uninstaller, "/S")
        self.assertIn(" /S", quiet)
        harness.wait_until(lambda: self.value(UNINSTALL_KEY, "DisplayName") is None, WAIT,
                           "the uninstaller to finish")
        # The resident that ran ended first, and took its icon along.
        self.tray.wait_icons(0, "the resident's icon to go", WAIT)
        self.assertFalse(self.programs.exists(), list(self.programs.iterdir()) if self.programs.exists() else "")
        self.assertFalse(self.menu.exists())
        self.assertIsNone(self.value(RUN_KEY, "Tamsel"))
        # The user's stored text stays.
        # (reg query prints Japanese in code page 932; `reg export` keeps it whole.)
        self.assertEqual(self.session.exported(RECORD_KEY, "Data"), "again")

    def test_a_program_in_use_fails_the_install_and_the_uninstall_and_keeps_them_whole(self):
        # tamsel.exe in use by its running window; tamseltray.exe by a reader
        # that keeps it open (a running tray is ended first, so a held file
        # is what stays in use there).
        for name in ("tamsel.exe", "tamseltray.exe"):
            with self.subTest(name):
                self.install()
                # Mark the installed copy, as an older version differs.
                exe = self.programs / name
                exe.write_bytes(exe.read_bytes() + b"old version")
                if name == "tamsel.exe":
                    user = self.session.start_exe(self.windows_path(exe))
                    harness.wait_until(lambda: self.display.windows(name=MAINFORM), WAIT, "the settings window")
                else:
                    user = self.session.start_exe(HOLDFILE, self.windows_path(exe), stdin=subprocess.PIPE,
                                                  stdout=subprocess.PIPE)
                    self.assertEqual(user.stdout.readline().strip(), b"held")
                self.addCleanup(self.stop, user)

                # A file in use cannot be replaced: the installer fails and says so
                # (in a message box, answered OK when silent), it does not skip it.
                self.install(status=FAILED)
                self.assertTrue(exe.read_bytes().endswith(b"old version"))

                # Nor removed: the uninstall fails too, and keeps what removes the rest later.
                self.uninstall(self.programs, status=FAILED)
                self.assertTrue(exe.exists())
                self.assertTrue((self.programs / UNINSTALLER).exists())
                self.assertEqual(self.registration(), {"apps entry": True, "login entry": True, "shortcuts": True})
                self.assertEqual(self.value(UNINSTALL_KEY, "InstallLocation"),
                                 ("REG_SZ", self.windows_path(self.programs)))

                # Once it is free, the uninstaller the entry names removes everything.
                self.stop(user)
                self.uninstall(self.programs)
                self.assertFalse(self.programs.exists(),
                                 list(self.programs.iterdir()) if self.programs.exists() else "")
                self.assertEqual(self.registration(), {"apps entry": False, "login entry": False, "shortcuts": False})

    def test_a_chosen_folder_gets_a_folder_of_tamsels_own_unless_it_is_one(self):
        theirs = {"uninstall.exe": b"another program's uninstaller", "copy.exe": b"another copy tool",
                  "メモ.txt": b"user file", "sub/keep.txt": b"user file"}
        # (folder given as /D=, what is in it before (None: no such folder), where Tamsel goes in it)
        cases = [
            ("私の ツール", theirs, "Tamsel"),
            ("空のフォルダ", {}, ""),
            ("Apps/tamsel", {"メモ.txt": b"user file"}, ""),
            ("まだない", None, ""),
        ]
        for name, before, inside in cases:
            with self.subTest(name):
                top, _, rest = name.partition("/")
                folder = self.other_folder(top) / rest
                if before is not None:
                    folder.mkdir(parents=True)
                    for file, data in before.items():
                        (folder / file).parent.mkdir(parents=True, exist_ok=True)
                        (folder / file).write_bytes(data)
                target = folder / inside
                self.install(folder)
                for program in FILES + [UNINSTALLER]:
                    self.assertTrue((target / program).exists(), program)
                windows = self.windows_path(target)
                self.assertEqual(self.session.exported(UNINSTALL_KEY, "InstallLocation"), windows)
                self.assertEqual(self.session.exported(UNINSTALL_KEY, "UninstallString"), f'"{windows}\\{UNINSTALLER}"')
                self.assertEqual(self.session.exported(RUN_KEY, "Tamsel"), f'"{windows}\\tamseltray.exe"')
                # Installing again into the same folder finds its installation there.
                self.install(folder)
                self.assertFalse((target / "Tamsel").exists())
                self.uninstall(target)
                left = {str(p.relative_to(folder)): p.read_bytes() for p in folder.rglob("*") if p.is_file()} \
                    if folder.exists() else None
                self.assertEqual(left, before or None)

    def test_another_folders_copy_leaves_the_installation_alone(self):
        self.install()
        installed_tray = self.start_tray(self.programs)
        self.tray.wait_icons(1, "the installed resident's icon", WAIT)
        # A stray copy of the folder, its uninstaller too.
        stray = self.other_folder("Tamsel のコピー")
        shutil.copytree(self.programs, stray)

        self.uninstall(stray)
        self.assertFalse(stray.exists())
        # The installed resident runs on (only one resident runs at a time, so it is
        # no other program's), and the installation's registration stays.
        self.assertIsNone(installed_tray.poll())
        self.assertEqual(len(self.tray.icons()), 1)
        self.assertEqual(self.installed(), FILES)
        self.assertEqual(self.registration(), {"apps entry": True, "login entry": True, "shortcuts": True})

    def test_installing_into_another_folder_removes_the_installation_there_first(self):
        self.install()
        self.start_tray(self.programs)
        [first_icon] = self.tray.wait_icons(1, "the installed resident's icon", WAIT)
        other = self.other_folder("Tamsel2")
        self.install(other)
        self.assertFalse(self.programs.exists(), list(self.programs.iterdir()) if self.programs.exists() else "")
        windows = self.windows_path(other)
        self.assertEqual(self.value(UNINSTALL_KEY, "InstallLocation"), ("REG_SZ", windows))
        self.assertEqual(self.value(RUN_KEY, "Tamsel"), ("REG_SZ", f'"{windows}\\tamseltray.exe"'))
        for link, program in SHORTCUTS.items():
            self.assertEqual(lnk_target((self.menu / link).read_bytes()).lower(), f"{windows}\\{program}".lower())
        # The resident that ran from the earlier folder runs again from the new one.
        harness.wait_until(lambda: [i for i in self.tray.icons() if i != first_icon], WAIT,
                           "the restarted resident's icon")
        self.assertEqual(len(self.tray.icons()), 1)
        self.assertEqual(len(self.prefix_processes(b"tamsel2\\tamseltray.exe")), 1)

        # An earlier installation that cannot be removed (a program of it in use) stops the install.
        settings = self.session.start_exe(f"{windows}\\tamsel.exe")
        self.addCleanup(self.stop, settings)
        harness.wait_until(lambda: self.display.windows(name=MAINFORM), WAIT, "the settings window")
        self.install(self.programs, status=FAILED)
        self.assertEqual(self.value(UNINSTALL_KEY, "InstallLocation"), ("REG_SZ", windows))
        self.assertFalse(self.programs.exists(), "the folder of the install that failed was left")

    def test_an_update_keeps_the_users_choice_of_sign_in_start(self):
        # (the sign-in entry before the update (None: no installation yet), after it)
        cases = [("first install", None, True), ("turned off since", False, False), ("kept on", True, True)]
        for name, before, after in cases:
            with self.subTest(name):
                self.remove_installation()
                if before is not None:
                    self.install()
                    if not before:
                        # As an install without it leaves it (Windows' Startup apps list keeps the
                        # value and marks it off elsewhere, so an update leaves that alone).
                        self.session.reg("delete", RUN_KEY, "/v", "Tamsel", "/f")
                self.install()
                self.assertEqual(self.value(RUN_KEY, "Tamsel") is not None, after)

    def test_a_resident_started_through_its_short_path_is_ended_for_the_update(self):
        folder = self.other_folder("Tamsel Long Folder Name")
        self.install(folder)
        long_path = f"{self.windows_path(folder)}\\tamseltray.exe"
        # cmd's %~s: the short name Windows gives each long one (through a batch file, as the
        # quotes of a cmd /c line do not survive Wine's command line).
        batch = pathlib.Path(self.display.env["HOME"]) / "short.bat"
        batch.write_text(f'@for %%I in ("{long_path}") do @echo %%~sI\r\n', encoding="cp932")
        status, out = wine.wine_command(["wine", "cmd", "/c", self.windows_path(batch)], self.session.env)
        self.assertEqual(status, 0, out)
        short_path = out.strip().splitlines()[-1]
        self.assertNotEqual(short_path.lower(), long_path.lower())
        self.assertIn("~", short_path)
        tray = self.session.start_exe(short_path)
        self.addCleanup(self.stop, tray)
        [first_icon] = self.tray.wait_icons(1, "the resident's icon", WAIT)
        # The update recognises it as this installation's, ends it, replaces it and starts it again.
        self.install(folder)
        harness.wait_until(lambda: harness.process_ended(tray), WAIT, "the resident to end")
        harness.wait_until(lambda: [i for i in self.tray.icons() if i != first_icon], WAIT,
                           "the restarted resident's icon")
        self.assertEqual(len(self.tray.icons()), 1)

    def test_the_residents_file_still_held_a_moment_is_replaced_once_free(self):
        # A process that is just ending can hold its program file a moment more (here a reader
        # holds it for a second after the installer wrote the file before it, tamsel.exe).
        self.install()
        for name in ("tamsel.exe", "tamseltray.exe"):
            exe = self.programs / name
            exe.write_bytes(exe.read_bytes() + b"old version")
        holder = self.session.start_exe(HOLDFILE, self.windows_path(self.programs / "tamseltray.exe"),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(self.stop, holder)
        self.assertEqual(holder.stdout.readline().strip(), b"held")
        installer = self.display.start(["wine", str(SETUP), "/S"], env=self.env)
        self.addCleanup(self.end, installer)
        harness.wait_until(lambda: not (self.programs / "tamsel.exe").read_bytes().endswith(b"old version"),
                           WAIT, "the installer to write tamsel.exe")
        held_until = time.monotonic() + 1.0
        while time.monotonic() < held_until and installer.poll() is None:
            time.sleep(0.05)
        holder.stdin.close()
        holder.wait(timeout=30)
        harness.wait_until(lambda: harness.process_ended(installer), WAIT, "the installer to end")
        self.assertEqual(installer.returncode, 0)
        self.assertEqual((self.programs / "tamseltray.exe").read_bytes(),
                         (harness.WINDOWS_BIN / "tamseltray.exe").read_bytes())

    def read_only_folder(self, name):
        """A folder in the user's documents on a read-only disk."""
        folder = self.other_folder(name)
        folder.mkdir()
        # The tests run as root, whom file modes do not bind: a read-only mount binds everyone
        # (big enough for the folder page, which lets no install go into a disk too small).
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=8m", "tmpfs", str(folder)],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            self.skipTest(f"cannot mount a tmpfs (the tests need root): {mounted.stderr.strip()}")
        self.addCleanup(subprocess.run, ["umount", "-l", str(folder)], capture_output=True, timeout=20)
        return folder

    def test_a_folder_that_cannot_be_written_is_reported_as_such(self):
        documents = pathlib.Path(self.unix_path(self.shell_folder("Personal")))
        read_only = self.read_only_folder("読み取り専用")
        # A folder of the user's gets a folder Tamsel of its own; here a file has that name.
        theirs = self.other_folder("ファイル")
        theirs.mkdir()
        a_file = theirs / "Tamsel"
        a_file.write_bytes(b"a file where the folder would be")
        for name, folder in (("a read-only folder", read_only), ("a file where the folder should be", theirs)):
            with self.subTest(name):
                self.assertTrue(str(folder).startswith(str(documents)))
                self.install(folder, status=FAILED)
                message = self.installers_message(folder, f"installer-windows-unwritable-{folder.name}")
                self.assertIn("書き込めません", message)
                self.assertIn("権限", message)
                self.assertNotIn("使用中", message)
                self.assertIsNone(self.value(UNINSTALL_KEY, "DisplayName"))
                self.assertEqual(a_file.read_bytes(), b"a file where the folder would be")

    def test_an_unwritable_folder_leaves_the_installation_elsewhere_as_it_was(self):
        # Moving an installation into a folder that cannot be written: the one there must not be
        # removed first, nor its running resident ended, for an install that cannot happen.
        self.install()
        tray = self.start_tray(self.programs)
        self.tray.wait_icons(1, "the installed resident's icon", WAIT)
        before = self.registration()
        self.install(self.read_only_folder("読み取り専用"), status=FAILED)
        self.assertEqual(self.installed(), FILES)
        self.assertTrue((self.programs / UNINSTALLER).exists())
        self.assertEqual(self.registration(), before)
        self.assertEqual(self.value(UNINSTALL_KEY, "InstallLocation"),
                         ("REG_SZ", self.windows_path(self.programs)))
        self.assertFalse(harness.process_ended(tray), "the installation's resident was ended")

    def installers_message(self, folder, screenshot):
        """The message the installer shows when installing into `folder` with its window shown
        (silent, the message is not shown): the pages gone through as a user goes through them."""
        proc = self.display.start(["wine", str(SETUP), f"/D={self.windows_path(folder)}"], env=self.env)
        self.addCleanup(self.end, proc)
        harness.wait_until(lambda: self.session.windows_of(proc), WAIT, "the installer's window")
        # The buttons as a user clicks them, page by page (one button whose caption changes).
        for button in ("次へ(N) >", "次へ(N) >", "インストール(I)"):
            harness.wait_until(lambda: self.dialog(button)[0] == 0, WAIT, f"the installer's button {button}")
        harness.wait_until(lambda: len(self.session.windows_of(proc)) == 2, WAIT, "the installer's message")
        self.display.screenshot(screenshot)
        status, out = self.dialog()
        self.assertEqual(status, 0, out)
        self.end(proc)
        return out

    def dialog(self, *button):
        """dialogtext on the installer's windows (their captions begin with SETUP_TITLE)."""
        return wine.wine_command(["wine", str(DIALOGTEXT), SETUP_TITLE, *button], self.session.env)

    def double_click(self, icon):
        x, y = self.tray.centre(icon)
        self.display.run(["xdotool", "mousemove", str(x), str(y), "click", "--repeat", "2", "--delay", "80", "1"])

    def stop(self, proc):
        if proc.poll() is None:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(proc.pid, signal.SIGKILL)
            proc.wait(timeout=10)

    def test_the_installers_window_is_in_japanese(self):
        temps = set(self.temp.glob("ns*.tmp"))
        proc = self.display.start(["wine", str(SETUP)], env=self.env)
        self.addCleanup(self.end, proc)
        [window] = harness.wait_until(lambda: self.session.windows_of(proc), WAIT, "the installer's window")
        title = self.display.run(["xdotool", "getwindowname", str(window)]).stdout.strip()
        self.assertEqual(title, "Tamsel セットアップ")
        harness.SCREENS.mkdir(parents=True, exist_ok=True)
        harness.wait_until(lambda: self.display.run(["import", "-window", str(window),
                                                     str(harness.SCREENS / "installer-windows.png")],
                                                    check=False).returncode == 0, 20, "a screenshot")
        # Nothing is installed before the user goes through the pages.
        self.assertEqual(self.installed(), [])
        self.assertIsNone(self.value(UNINSTALL_KEY, "DisplayName"))
        # Cancelled as a user cancels it (Esc is キャンセル; はい, the default, confirms),
        # it ends and takes its temporary folder (%TEMP%\\ns*.tmp) along.
        self.display.wait_focus(window, "the installer's window")
        self.display.run(["xdotool", "key", "--clearmodifiers", "Escape"])
        harness.wait_until(lambda: len(self.session.windows_of(proc)) == 2, WAIT, "the question whether to cancel")
        self.display.run(["xdotool", "key", "--clearmodifiers", "Return"])
        harness.wait_until(lambda: harness.process_ended(proc), WAIT, "the installer to end")
        self.assertEqual(sorted(set(self.temp.glob("ns*.tmp")) - temps), [])

    def end(self, proc):
        if proc.poll() is None:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(proc.pid, signal.SIGKILL)
            proc.wait(timeout=10)


class PortableZip(unittest.TestCase):
    def test_the_zip_holds_the_three_programs_and_the_help_in_one_folder(self):
        if not ZIP.exists():
            self.skipTest(f"{ZIP} is not built")
        with zipfile.ZipFile(ZIP) as archive:
            files = {info.filename: info for info in archive.infolist() if not info.is_dir()}
            self.assertEqual(sorted(files), sorted(f"Tamsel/{name}" for name in FILES))
            for name in FILES:
                self.assertEqual(archive.read(f"Tamsel/{name}"), (harness.WINDOWS_BIN / name).read_bytes(), name)


if __name__ == "__main__":
    unittest.main()
