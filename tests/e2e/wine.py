"""A Wine session for the Windows build: a private prefix under build/, the
Japanese locale (code page 932), a persistent wineserver and explorer's
desktop process, which bridges the Windows clipboard to the X11 one.

    python3 tests/e2e/wine.py prepare        creates the prefix once
    python3 tests/e2e/wine.py run-test EXE    runs a test .exe in a session
                                              (used by CTest for the Windows build)
"""

import contextlib
import os
import pathlib
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import harness  # noqa: E402

PREFIX = harness.BUILD / "wineprefix"


def environment():
    """The variables every Wine command of ours runs with."""
    return {
        "WINEPREFIX": str(PREFIX),
        "WINEDEBUG": "-all",
        # No offline installer prompts for .NET and Gecko.
        "WINEDLLOVERRIDES": "mscoree,mshtml=",
        # Code page 932 and the Japanese fonts; without it Japanese shows as boxes.
        "LC_ALL": "ja_JP.UTF-8",
        "LANG": "ja_JP.UTF-8",
        "WINEARCH": "win32",
    }


def command_for(program):
    return ["wine", str(harness.WINDOWS_BIN / f"{program}.exe")]


def prepare(timeout=600):
    """Creates the prefix when it does not exist yet; slow the first time only."""
    if (PREFIX / "system.reg").exists() and (PREFIX / ".tamsel-ready").exists():
        return
    PREFIX.mkdir(parents=True, exist_ok=True)
    env = dict(os.environ, **environment())
    env.pop("DISPLAY", None)
    subprocess.run(["wineboot", "-i"], env=env, check=True, timeout=timeout,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # wineboot returns before the registry is flushed; the server writes it on exit.
    subprocess.run(["wineserver", "-w"], env=env, check=True, timeout=timeout)
    (PREFIX / ".tamsel-ready").write_text("created by tests/e2e/wine.py\n")


class WineSession:
    """wineserver and explorer's desktop on a harness.Display; stopped on exit."""

    def __init__(self, display):
        self.display = display
        self.env = dict(display.env, **environment())
        self._programs = []

    def __enter__(self):
        prepare()
        # A server left from an earlier crash would keep the old display.
        self._kill_server()
        self._server = self.display.start(["wineserver", "-f", "-p"], env=self.env)
        self._explorer = self.display.start(["wine", "explorer.exe", "/desktop"], env=self.env)
        harness.wait_until(self._desktop_ready, 60, "Wine's desktop process")
        return self

    def _desktop_ready(self):
        # explorer registers the desktop window; a query through wine's reg tool
        # only answers once the server and the prefix are usable.
        out = subprocess.run(["wine", "reg", "query", r"HKCU\Software"], env=self.env,
                             capture_output=True, timeout=60)
        return out.returncode == 0 and self._explorer.poll() is None

    def start_program(self, program, *args):
        proc = self.display.start(command_for(program) + list(args), env=self.env)
        self._programs.append(proc)
        return proc

    def start_exe(self, path, *args, **kwargs):
        proc = self.display.start(["wine", str(path)] + list(args), env=self.env, **kwargs)
        self._programs.append(proc)
        return proc

    def windows_of(self, proc):
        """The visible X windows of a program started by this session."""
        # Wine's X11 driver sets _NET_WM_PID to the Windows process's Unix pid,
        # which is the wine loader we started (it execs the preloader in place).
        return self.display.windows(pid=proc.pid)

    def reg(self, *args, check=True):
        return subprocess.run(["wine", "reg"] + list(args), env=self.env, capture_output=True,
                              timeout=60, check=check)

    def reg_add(self, key, name, value, kind="REG_SZ"):
        self.reg("add", key, "/v", name, "/t", kind, "/d", value, "/f")

    def reg_delete(self, key):
        self.reg("delete", key, "/f", check=False)

    def reg_query(self, key, name):
        out = self.reg("query", key, "/v", name, check=False)
        return out.returncode, out.stdout.decode("utf-8", "replace")

    def _kill_server(self):
        env = dict(os.environ, **environment())
        subprocess.run(["wineserver", "-k"], env=env, capture_output=True, timeout=30)
        subprocess.run(["wineserver", "-w"], env=env, capture_output=True, timeout=30)

    def __exit__(self, *exc):
        # wineserver -k ends every Windows process of the prefix, explorer too;
        # -w then waits until the server itself has gone.
        with contextlib.suppress(subprocess.TimeoutExpired):
            self._kill_server()
        for proc in self._programs:
            with contextlib.suppress(subprocess.TimeoutExpired):
                proc.wait(timeout=10)
        return False


def run_test(exe, *args):
    """Runs a test program inside a session on a private display; its status."""
    with harness.Display(window_manager=False) as display:
        with WineSession(display) as session:
            proc = session.start_exe(exe, *args, stdout=None, stderr=None)
            try:
                return proc.wait(timeout=600)
            except subprocess.TimeoutExpired:
                return 124


def main(argv):
    if len(argv) >= 2 and argv[1] == "prepare":
        started = time.monotonic()
        prepare()
        print(f"Wine prefix ready at {PREFIX} ({time.monotonic() - started:.0f} s)")
        return 0
    if len(argv) >= 3 and argv[1] == "run-test":
        return run_test(*argv[2:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
