"""The Linux installation: `cmake --install` into a private prefix (the
installed tamsel finds its help with F1), the files it installs checked with
the desktop's own validators, and the Debian package built by CPack, checked
with lintian, installed with apt, its programs run on a private display (one
stamp from the tray resident, one from the copier, checked with xclip) and
removed again without a trace (dpkg -L before, every file gone after).

The package is installed system-wide, so this needs root and apt: without them
the test fails and says so, it never skips."""

import ctypes
import fcntl
import os
import pathlib
import shutil
import signal
import subprocess
import tempfile
import unittest

import harness
from test_tamsel_help_linux import recording_opener

BUILD = harness.BUILD / "linux"
VERSION = "1.20.7"
DEB = BUILD / f"tamsel_{VERSION}_amd64.deb"
PACKAGE = "tamsel"
PROGRAMS = ("tamsel", "tamseltray", "tamsel-copy")
DESKTOP_IDS = ("invalid.tamsel.Tamsel", "invalid.tamsel.Tamseltray", "invalid.tamsel.Copy")
METAINFO = "invalid.tamsel.Tamsel.metainfo.xml"
ICON_SIZES = (16, 32, 48, 64)
PR_SET_CHILD_SUBREAPER = 36
WAIT = 20
# Another helper's apt may hold the lock for a while; apt waits for it itself,
# and is given its own time beyond that wait.
APT_LOCK_WAIT = 300
APT = ["apt-get", "-o", f"DPkg::Lock::Timeout={APT_LOCK_WAIT}", "-y", "-q"]
APT_TIMEOUT = APT_LOCK_WAIT + 300
APT_ENV = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
# Two runs on one machine would install and remove the same system-wide package.
DEB_LOCK = pathlib.Path("/run/lock/tamsel-deb-test")
DEB_LOCK_WAIT = 900


def run(argv, timeout=300, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, timeout=timeout, **kwargs)


def package_state(package):
    """dpkg's state of the package: not-installed, installed, half-installed, unpacked, config-files ..."""
    out = run(["dpkg-query", "-W", "-f=${db:Status-Status}", package])
    # dpkg-query knows no package it never saw.
    return out.stdout.strip() if out.returncode == 0 else "not-installed"


class PackageLinuxTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.require("Xvfb", "openbox", "trayer", "xclip", "xdotool", "xwininfo", "xprop", "import",
                        "xdg-open", "cmake", "cpack", "dpkg", "dpkg-query", "apt-get", "lintian",
                        "desktop-file-validate", "appstreamcli", "man", "groff")
        if not (BUILD / "CMakeCache.txt").exists():
            raise AssertionError(f"{BUILD} is not configured (cmake --preset linux)")
        ctypes.CDLL(None).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

    def new_display(self):
        display = harness.Display().__enter__()
        self.addCleanup(lambda: harness.reap_children(keep={p.pid for p in display._procs}, timeout=10))
        self.addCleanup(display.__exit__, None, None, None)
        return display

    def start(self, display, argv):
        proc = display.start(argv)
        self.addCleanup(lambda: proc.poll() is None and os.killpg(proc.pid, signal.SIGKILL))
        return proc

    # -- cmake --install ----------------------------------------------------------

    def test_an_install_into_a_prefix_has_the_layout_and_tamsel_finds_its_help_there(self):
        prefix = pathlib.Path(tempfile.mkdtemp(prefix="tamsel-prefix-"))
        self.addCleanup(shutil.rmtree, prefix, ignore_errors=True)
        out = run(["cmake", "--install", str(BUILD), "--prefix", str(prefix), "--strip"])
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        for program in PROGRAMS:
            self.assertTrue(os.access(prefix / "bin" / program, os.X_OK), program)
        self.assertFalse((prefix / "bin" / "copy").exists(), "the copier keeps no generic name")
        for program in PROGRAMS:
            self.assertTrue((prefix / "share/man/man1" / f"{program}.1.gz").exists(), program)
        for id in DESKTOP_IDS:
            entry = prefix / "share/applications" / f"{id}.desktop"
            out = run(["desktop-file-validate", str(entry)])
            self.assertEqual((out.returncode, out.stdout + out.stderr), (0, ""), entry)
            icon = next(line[5:] for line in entry.read_text().splitlines() if line.startswith("Icon="))
            for size in ICON_SIZES:
                png = prefix / f"share/icons/hicolor/{size}x{size}/apps/{icon}.png"
                info = run(["identify", "-format", "%w %h", str(png)])
                self.assertEqual(info.stdout, f"{size} {size}", png)
        # No network: the screenshot's URL is on a domain that never resolves.
        out = run(["appstreamcli", "validate", "--no-net", str(prefix / "share/metainfo" / METAINFO)])
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)

        display = self.new_display()
        opened, viewed = recording_opener(display)
        proc = self.start(display, [str(prefix / "bin" / "tamsel")])
        window = harness.wait_until(lambda: display.windows(name="MainForm", pid=proc.pid), WAIT,
                                    "the installed tamsel's window")[0]
        display.wait_focus(window, "the installed tamsel's window")
        display.run(["xdotool", "key", "--clearmodifiers", "F1"])
        page = prefix / "share/doc/tamsel/index.html"
        harness.wait_until(lambda: viewed.exists() and viewed.read_text(), WAIT, "the viewer to be started")
        self.assertEqual(viewed.read_text().splitlines(), [str(page)])
        self.assertEqual(opened.read_text().splitlines(), [page.as_uri()])
        display.run(["xdotool", "key", "--clearmodifiers", "F6"])
        harness.wait_until(lambda: harness.process_ended(proc), WAIT, "F6 to end tamsel")

    def test_the_man_pages_render_without_a_warning(self):
        for program in PROGRAMS:
            page = BUILD / "share/man/man1" / f"{program}.1"
            with self.subTest(program):
                out = run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", str(page)],
                          env=dict(os.environ, LC_ALL="C.UTF-8"))
                self.assertEqual((out.returncode, out.stderr), (0, ""))
                # The page's name line, as whatis and apropos read it.
                out = run(["lexgrog", str(page)])
                self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
                self.assertIn(f': "{program} - ', out.stdout)

    # -- the Debian package ---------------------------------------------------------

    def hold_deb_lock(self):
        """Holds the machine's lock on the package until the test's end (its removal included)."""
        lock = open(DEB_LOCK, "w")
        self.addCleanup(lock.close)

        def taken():
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return True
            except BlockingIOError:
                return False
        harness.wait_until(taken, DEB_LOCK_WAIT, f"another run's package test to release {DEB_LOCK}",
                           interval=0.5)

    def test_the_deb_passes_lintian_installs_runs_and_removes_cleanly(self):
        if os.geteuid() != 0:
            self.fail("installing the package needs root (apt-get install): run the tests as root")
        self.hold_deb_lock()
        self.assertEqual(package_state(PACKAGE), "not-installed",
                         "tamsel is on this machine already; this test would remove it: "
                         "apt-get remove --purge tamsel first")
        # The package target installs the build into CPack's own tree and packs it.
        out = run(["cmake", "--build", str(BUILD), "--target", "package"])
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        # lintian leaves a cache file (mldbm-elf-*) in its temporary folder: give it one of its own.
        scratch = tempfile.mkdtemp(prefix="tamsel-lintian-")
        self.addCleanup(shutil.rmtree, scratch, ignore_errors=True)
        out = run(["lintian", "--fail-on", "error", str(DEB)], env=dict(os.environ, TMPDIR=scratch))
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        self.assertNotIn("E:", out.stdout)

        # Whatever state a failed install left (half-installed, unpacked ...) is purged.
        self.addCleanup(lambda: package_state(PACKAGE) != "not-installed"
                        and run(APT + ["remove", "--purge", PACKAGE], env=APT_ENV, timeout=APT_TIMEOUT))
        out = run(APT + ["install", "--no-install-recommends", str(DEB)], env=APT_ENV, timeout=APT_TIMEOUT)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        files = [pathlib.Path(line) for line in run(["dpkg", "-L", PACKAGE]).stdout.splitlines()]
        ours = [path for path in files if path.is_file()]
        for program in PROGRAMS:
            self.assertIn(pathlib.Path("/usr/bin") / program, ours)
        self.assertIn(pathlib.Path("/usr/share/doc/tamsel/index.html"), ours)
        self.assertIn(pathlib.Path("/usr/libexec/tamsel/tamsel-holder"), ours)
        self.assertNotIn(pathlib.Path("/usr/bin/copy"), files)

        display = self.new_display()
        harness.write_record(display.env["XDG_CONFIG_HOME"], "パッケージの 文字")
        # One stamp from the installed tray resident, docked in trayer.
        tray = harness.Trayer(display).start()
        resident = self.start(display, ["/usr/bin/tamseltray"])
        icon = tray.wait_icons(1, "the installed resident's icon")[0]
        display.set_clipboard("earlier")
        x, y = tray.centre(icon)
        display.run(["xdotool", "mousemove", str(x), str(y), "click", "--repeat", "2", "--delay", "80", "1"])
        harness.wait_until(lambda: display.clipboard() == "パッケージの 文字", WAIT, "the resident's stamp")
        display.screenshot("package-linux-tamseltray")
        os.killpg(resident.pid, signal.SIGTERM)
        harness.wait_until(lambda: harness.process_ended(resident), WAIT, "the resident to end")
        # One from the installed copier, five seconds after it starts.
        display.set_clipboard("earlier")
        copier = self.start(display, ["/usr/bin/tamsel-copy"])
        harness.wait_until(lambda: display.windows(pid=copier.pid), WAIT, "the copier's window")
        display.screenshot("package-linux-tamsel-copy")
        harness.wait_until(lambda: harness.process_ended(copier), WAIT, "the copier to end")
        self.assertEqual(copier.returncode, 0)
        self.assertEqual(display.clipboard(), "パッケージの 文字")

        out = run(APT + ["remove", "--purge", PACKAGE], env=APT_ENV, timeout=APT_TIMEOUT)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        self.assertEqual(package_state(PACKAGE), "not-installed")
        self.assertEqual([path for path in files if path.is_file() or path.is_symlink()], [])
        # The package's own folders go too; the shared ones (/usr/share/...) stay.
        for folder in ("/usr/share/doc/tamsel", "/usr/libexec/tamsel"):
            self.assertFalse(pathlib.Path(folder).exists(), folder)


if __name__ == "__main__":
    unittest.main()
