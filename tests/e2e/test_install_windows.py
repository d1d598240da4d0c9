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
import unittest
import zipfile

import harness
import wine
import test_tamsel_windows as tamsel_tests

PACKAGE = harness.BUILD / "windows" / "package"
SETUP = PACKAGE / "tamsel-1.20.7-setup.exe"
ZIP = PACKAGE / "tamsel-1.20.7-windows.zip"
FILES = ["tamsel.exe", "tamseltray.exe", "copy.exe", "Tamsel.hlp", "Tamsel.cnt"]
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
        cls.display = harness.Display().__enter__()
        try:
            cls.tray = harness.Trayer(cls.display).start()
            cls.session = wine.WineSession(cls.display).__enter__()
        except BaseException:
            cls.display.__exit__(None, None, None)
            raise
        # No desktop menu entries on the host for the shortcuts the installer makes.
        cls.env = dict(cls.session.env, WINEDLLOVERRIDES=cls.session.env["WINEDLLOVERRIDES"]
                       + ";winemenubuilder.exe=d")
        cls.programs = pathlib.Path(cls.unix_path(cls.shell_folder("Local AppData"))) / "Programs" / "Tamsel"
        cls.menu = pathlib.Path(cls.unix_path(cls.shell_folder("Programs"))) / "Tamsel"

    @classmethod
    def tearDownClass(cls):
        cls.session.__exit__(None, None, None)
        cls.display.__exit__(None, None, None)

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
        self.session.reg_delete(RECORD_KEY)
        self.addCleanup(self.session.reg_delete, RECORD_KEY)

    def remove_installation(self):
        """What a failed run may leave: nothing of it may reach the other tests' prefix."""
        shutil.rmtree(self.programs, ignore_errors=True)
        shutil.rmtree(self.menu, ignore_errors=True)
        self.session.reg("delete", RUN_KEY, "/v", "Tamsel", "/f", check=False)
        self.session.reg_delete(UNINSTALL_KEY)

    # -- helpers ---------------------------------------------------------------

    def wine(self, *argv):
        status, out = wine.wine_command(["wine"] + [str(a) for a in argv], self.env, timeout=WAIT)
        self.assertEqual(status, 0, out)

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

    # -- behaviour -------------------------------------------------------------

    def test_silent_install_tray_stamp_and_silent_uninstall(self):
        self.session.reg_add(RECORD_KEY, "Data", "インストール済み")
        self.wine(SETUP, "/S")

        # The programs and the help, as built, in the user's programs folder.
        for name in FILES:
            self.assertEqual((self.programs / name).read_bytes(), (harness.WINDOWS_BIN / name).read_bytes(), name)
        self.assertTrue((self.programs / "uninstall.exe").exists())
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
        uninstaller = f"{folder}\\uninstall.exe"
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
        self.assertEqual(tamsel_tests.TamselUnderWine.record(self), "again")

    def double_click(self, icon):
        x, y = self.tray.centre(icon)
        self.display.run(["xdotool", "mousemove", str(x), str(y), "click", "--repeat", "2", "--delay", "80", "1"])

    def stop(self, proc):
        if proc.poll() is None:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(proc.pid, signal.SIGKILL)
            proc.wait(timeout=10)

    def test_the_installers_window_is_in_japanese(self):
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
