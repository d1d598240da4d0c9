"""A Wine session for the Windows build: a private prefix under build/, the
Japanese locale (code page 932), a persistent wineserver and explorer's
desktop process, which bridges the Windows clipboard to the X11 one.

    python3 tests/e2e/wine.py prepare        creates the prefix once
    python3 tests/e2e/wine.py run-test EXE    runs a test .exe in a session
                                              (used by CTest for the Windows build)
"""

import contextlib
import ctypes
import fcntl
import os
import pathlib
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import harness  # noqa: E402

PREFIX = harness.BUILD / "wineprefix"
# Wine's own settings in the prefix; its value Version is the Windows version programs are told.
WINE_KEY = r"HKCU\Software\Wine"


JAPANESE = "ja_JP.UTF-8"


def environment(locale=JAPANESE):
    """The variables every Wine command of ours runs with; Wine takes the
    system code page from the locale (ja_JP: 932, C: 1252)."""
    return {
        "WINEPREFIX": str(PREFIX),
        "WINEDEBUG": "-all",
        # No offline installer prompts for .NET and Gecko.
        "WINEDLLOVERRIDES": "mscoree,mshtml=",
        # Code page 932 and the Japanese fonts; without it Japanese shows as boxes.
        "LC_ALL": locale,
        "LANG": locale,
        "WINEARCH": "win32",
    }


PR_SET_CHILD_SUBREAPER = 36


def become_subreaper():
    """Wine's services daemonise; as subreaper this process inherits and reaps
    them, so none is left to init when a session ends."""
    with contextlib.suppress(OSError, AttributeError):
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def wine_command(argv, env, timeout=60):
    """Runs a Wine tool and returns (status, stdout as text). The output goes
    through a file: a Wine service the tool starts would hold a pipe open."""
    with tempfile.TemporaryFile() as out:
        proc = subprocess.Popen(argv, env=env, stdout=out, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL)
        try:
            status = proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            raise
        out.seek(0)
        return status, out.read().decode("utf-8", "replace")


def command_for(program):
    return ["wine", str(harness.WINDOWS_BIN / f"{program}.exe")]


def windows_path(path):
    """The path by which a Windows program reaches a Unix file: Wine's Z: drive is /."""
    return "Z:" + str(path).replace("/", "\\")


# A Japanese Windows has "ＭＳ Ｐゴシック"; here the proportional IPA font stands in
# for it as a real face, so bold is drawn bold instead of through font linking.
# "MS UI Gothic" is what the default GUI font ("MS Shell Dlg") resolves to in
# the Japanese locale: proportional too, so a label fits as on Windows.
FONT_REPLACEMENTS = {"ＭＳ Ｐゴシック": "IPAPGothic", "ＭＳ ゴシック": "IPAGothic", "MS UI Gothic": "IPAPGothic"}
PREFIX_VERSION = "3"


def prepare(timeout=600):
    """Creates the prefix when it does not exist yet; slow the first time only."""
    ready = PREFIX / ".tamsel-ready"
    if (PREFIX / "system.reg").exists() and ready.exists() and ready.read_text() == PREFIX_VERSION:
        return
    PREFIX.mkdir(parents=True, exist_ok=True)
    become_subreaper()
    env = dict(os.environ, **environment())
    env.pop("DISPLAY", None)
    status, output = wine_command(["wineboot", "-i"], env, timeout)
    if status != 0:
        raise RuntimeError(f"wineboot -i failed ({status}): {output}")
    for face, replacement in FONT_REPLACEMENTS.items():
        status, output = wine_command(["wine", "reg", "add", r"HKCU\Software\Wine\Fonts\Replacements",
                                       "/v", face, "/t", "REG_SZ", "/d", replacement, "/f"], env)
        if status != 0:
            raise RuntimeError(f"cannot set the font replacement for {face}: {output}")
    # wineboot returns before the registry is flushed; the server writes it on exit.
    wine_command(["wineserver", "-w"], env, timeout)
    harness.reap_children(timeout=15)
    remove_server_folder()
    ready.write_text(PREFIX_VERSION)


def server_folder():
    """Where Debian's wineserver keeps its socket and lock for the prefix:
    $TMPDIR (or /tmp), the name the prefix's `wineserver` file records,
    server-DEV-INODE. None when the prefix records none."""
    try:
        name = (PREFIX / "wineserver").read_text().strip()
        st = PREFIX.stat()
    except OSError:
        return None
    return pathlib.Path(os.environ.get("TMPDIR") or "/tmp") / name / f"server-{st.st_dev:x}-{st.st_ino:x}"


def remove_server_folder():
    """Wine leaves the folder of a server that has ended in the temporary
    folder, its lock inside; the next server makes it again."""
    folder = server_folder()
    if folder is None or (folder / "socket").exists():
        return
    with contextlib.suppress(OSError):
        (folder / "lock").unlink(missing_ok=True)
        folder.rmdir()
        folder.parent.rmdir()


# Reads and sets the Windows clipboard's text as a Windows program does.
EDITPASTE = harness.WINDOWS_BIN / "editpaste.exe"
TOOL_WAIT = 60  # seconds for a test tool's run: Wine starts slowly on a loaded machine
# Inside a string of a .reg file: the character after a backslash, as reg export writes it.
REG_ESCAPES = {"\\": "\\", '"': '"', "n": "\n", "r": "\r", "0": "\0"}

DEBUG_KEY = r"HKCU\Software\Wine\Debug"
# A relay trace's lines: a traced function called and returning, and (whatever RelayInclude says)
# every window procedure of the program called with a message and returning from it.
RELAY_LINE = re.compile(r"^([0-9a-f]+):(?:Call ([\w.]+)\(([^)]*)\)|Ret  ([\w.]+)\(\) retval=([0-9a-f]+)"
                        r"|(Call|Ret ) window proc \S+ \(hwnd=[^,]+,msg=([^,]+),wp=([0-9a-f]+))", re.M)


def relay_calls(trace, function, inside=None):
    """(arguments, result) of each call of `function` ("dll.Name") that has returned in a relay
    trace's text, in the order they returned; the arguments as numbers, as the trace gives them.
    With `inside`, a message as the trace names it and its wParam (("WM_ENDSESSION", 1)), only
    the calls made while a window procedure handled that message, on the same thread."""
    pending, calls, handling = {}, [], {}
    for thread, called, arguments, returned, result, window_proc, message, wparam in RELAY_LINE.findall(trace):
        if window_proc:
            # Messages sent from inside a handler nest on the thread's stack.
            frames = handling.setdefault(thread, [])
            if window_proc == "Call":
                frames.append((message, int(wparam, 16)))
            elif frames:
                frames.pop()
        elif called == function:
            within = inside is None or inside in handling.get(thread, [])
            pending.setdefault(thread, []).append(([int(a, 16) for a in arguments.split(",") if a], within))
        elif returned == function and pending.get(thread):
            called_with, within = pending[thread].pop()
            if within:
                calls.append((called_with, int(result, 16)))
    return calls


class WineSession:
    """wineserver and explorer's desktop on a harness.Display; stopped on exit."""

    def __init__(self, display, locale=JAPANESE):
        self.display = display
        self.env = dict(display.env, **environment(locale))
        self._programs = []

    def __enter__(self):
        become_subreaper()
        # One session per prefix at a time: starting one stops the other's server.
        PREFIX.parent.mkdir(parents=True, exist_ok=True)
        self._lock = open(PREFIX.parent / "wineprefix.lock", "w")
        fcntl.flock(self._lock, fcntl.LOCK_EX)
        prepare()
        # On a loaded machine a session now and then never gets ready; a fresh
        # server and desktop then do, so a test is not lost to the start.
        attempts = 3
        for attempt in range(1, attempts + 1):
            # A server left from an earlier crash would keep the old display.
            self._kill_server()
            try:
                self._server = self.display.start(["wineserver", "-f", "-p"], env=self.env)
                self._explorer = self.display.start(["wine", "explorer.exe", "/desktop"], env=self.env)
                self._explorer_starts = 1
                harness.wait_until(self._desktop_ready, 60, "Wine's desktop process")
                return self
            except harness.Timeout:
                if attempt == attempts:
                    self.__exit__(None, None, None)
                    raise
                for proc in (self._server, self._explorer):
                    with contextlib.suppress(ProcessLookupError):
                        os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait(timeout=10)
            except BaseException:
                self.__exit__(None, None, None)
                raise
        return self

    def _desktop_ready(self):
        # On a loaded machine explorer sometimes ends at once, before the new
        # server has the prefix ready; a second start then keeps running.
        if self._explorer.poll() not in (None, 0) and self._explorer_starts < 3:
            self._explorer = self.display.start(["wine", "explorer.exe", "/desktop"], env=self.env)
            self._explorer_starts += 1
        # The reg tool answers once the server and the prefix are usable.
        try:
            status, _ = wine_command(["wine", "reg", "query", r"HKCU\Software"], self.env, timeout=20)
        except subprocess.TimeoutExpired:
            return False
        # When another process of the new server (this reg tool) needs the
        # desktop first, Wine starts an explorer of its own for it, and ours
        # finds the desktop taken and ends with status 0. That one serves alike.
        return status == 0 and (self._explorer.poll() is None or self._prefix_explorer_running())

    @staticmethod
    def _prefix_explorer_running():
        prefix = f"WINEPREFIX={PREFIX}".encode()
        for proc in pathlib.Path("/proc").iterdir():
            try:
                if (proc.name.isdigit() and b"explorer.exe" in (proc / "cmdline").read_bytes().lower()
                        and prefix in (proc / "environ").read_bytes().split(b"\0")):
                    return True
            except OSError:
                continue
        return False

    def server_pid(self):
        """The pid of this session's wineserver, which holds the kernel and USER objects of every
        Windows process in it."""
        return self._server.pid

    def start_program(self, program, *args, env=None):
        proc = self.display.start(command_for(program) + list(args), env=env or self.env)
        self._programs.append(proc)
        return proc

    def start_exe(self, path, *args, env=None, **kwargs):
        proc = self.display.start(["wine", str(path)] + list(args), env=env or self.env, **kwargs)
        self._programs.append(proc)
        return proc

    def trace_only(self, *functions):
        """Wine's relay trace, in the programs started with start_traced, of only these functions
        ("dll.Name"); the setting is taken away with the returned callable."""
        self.reg_add(DEBUG_KEY, "RelayInclude", ";".join(functions))
        return lambda: self.reg("delete", DEBUG_KEY, "/v", "RelayInclude", "/f", check=False)

    def start_traced(self, path, trace):
        """Starts a Windows program (the path of its .exe) with Wine's relay trace going to the
        file `trace`."""
        with open(trace, "wb") as out:
            return self.start_exe(path, env=dict(self.env, WINEDEBUG="+relay"), stderr=out)

    def windows_of(self, proc):
        """The visible X windows of a program started by this session."""
        # Wine's X11 driver sets _NET_WM_PID to the Unix pid of the process,
        # which is the loader we started (Debian's wine script execs it).
        out = self.display.run(["xdotool", "search", "--onlyvisible", "--pid", str(proc.pid)],
                               check=False)
        return [int(w) for w in out.stdout.split()]

    def reg(self, *args, check=True):
        """Runs `wine reg ARGS`; (status, output)."""
        status, output = wine_command(["wine", "reg"] + list(args), self.env)
        if check and status != 0:
            raise RuntimeError(f"wine reg {' '.join(args)} failed ({status}): {output}")
        return status, output

    def reg_add(self, key, name, value, kind="REG_SZ"):
        self.reg("add", key, "/v", name, "/t", kind, "/d", value, "/f")

    def reg_delete(self, key):
        self.reg("delete", key, "/f", check=False)

    def reg_query(self, key, name):
        return self.reg("query", key, "/v", name, check=False)

    def exported(self, key, name, raw=False):
        """A value of `key` as `wine reg export` writes it (UTF-16 in the file, so no code page is
        involved, unlike reg query's output): its text, escapes undone, when it is a string
        (REG_SZ); with `raw`, its data as the file writes any type, lines joined ('"text"',
        'dword:0000002a', 'hex(7):6f,00,...'), which tells a string from another type. None when
        the key or the value is absent, or, without `raw`, when the value is no string."""
        with tempfile.TemporaryDirectory() as folder:
            out = pathlib.Path(folder) / "key.reg"
            status, _ = self.reg("export", key, windows_path(out), "/y", check=False)
            if status != 0 or not out.exists():
                return None
            # A lone half of a pair is read as it is, to fail as a wrong text rather than as an error.
            text = out.read_bytes().decode("utf-16", "surrogatepass")
        # A long hex value goes on over lines that end in a backslash.
        found = re.search(rf'^"{re.escape(name)}"=((?:[^\r\n]*\\\r?\n)*[^\r\n]*)', text, re.M)
        if not found:
            return None
        data = found.group(1)
        if raw:
            return re.sub(r"\\\r?\n\s*", "", data) if data.startswith("hex") else data
        string = re.fullmatch(r'"((?:[^"\\]|\\.)*)"', data)
        return string and re.sub(r"\\(.)", lambda m: REG_ESCAPES.get(m.group(1), m.group(0)), string.group(1))

    def import_text(self, key, name, text):
        """Writes a string value with `wine reg import`: a command line cannot carry a long text.
        Raises unless the value then reads back as the text."""
        unescapes = {plain: code for code, plain in REG_ESCAPES.items()}
        escaped = "".join("\\" + unescapes[c] if c in unescapes else c for c in text)
        content = ("Windows Registry Editor Version 5.00\r\n\r\n"
                   f"[{key.replace('HKCU', 'HKEY_CURRENT_USER', 1)}]\r\n\"{name}\"=\"{escaped}\"\r\n")
        with tempfile.TemporaryDirectory() as folder:
            path = pathlib.Path(folder) / "value.reg"
            path.write_bytes(b"\xff\xfe" + content.encode("utf-16-le"))
            self.reg("import", windows_path(path))
        if self.exported(key, name) != text:
            raise RuntimeError(f"reg import did not write {name} of {key} as given")

    def windows_clipboard(self):
        """The Windows clipboard's text, as a Windows program reads it; None when it holds none."""
        tool = self.start_exe(EDITPASTE, "--read", stdout=subprocess.PIPE)
        out, _ = tool.communicate(timeout=TOOL_WAIT)
        return out.decode("utf-8") if tool.returncode == 0 else None

    def set_windows_clipboard(self, text):
        """Puts text on the Windows clipboard as it is, at once (the X bridge brings a new X
        clipboard over a moment later and turns line feeds into CR LF); returns what a plain
        single-line EDIT pastes of it."""
        tool = self.start_exe(EDITPASTE, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        out, _ = tool.communicate(text.encode("utf-8"), timeout=TOOL_WAIT)
        if tool.returncode != 0:
            raise AssertionError(f"editpaste.exe failed ({tool.returncode})")
        return out.decode("utf-8")

    @contextlib.contextmanager
    def windows_version(self, version):
        """The Windows version the prefix's next programs see ("win10", "winxp"), for the
        block only: the value the prefix had, or its absence, is put back after it."""
        status, output = self.reg_query(WINE_KEY, "Version")
        earlier = re.search(r"Version\s+REG_SZ\s+(\S+)", output) if status == 0 else None
        self.reg_add(WINE_KEY, "Version", version)
        try:
            yield
        finally:
            if earlier:
                self.reg_add(WINE_KEY, "Version", earlier[1])
            else:
                self.reg("delete", WINE_KEY, "/v", "Version", "/f")

    def _kill_server(self):
        env = dict(os.environ, **environment())
        wine_command(["wineserver", "-k"], env, 30)
        wine_command(["wineserver", "-w"], env, 30)

    def __exit__(self, *exc):
        # wineserver -k ends every Windows process of the prefix, explorer too;
        # -w then waits until the server itself has gone.
        with contextlib.suppress(subprocess.TimeoutExpired):
            self._kill_server()
        for proc in self._programs:
            with contextlib.suppress(subprocess.TimeoutExpired):
                proc.wait(timeout=10)
        # The display's own processes are stopped and reaped by the display.
        harness.reap_children(keep={p.pid for p in self.display._procs}, timeout=15)
        remove_server_folder()
        self._lock.close()
        return False


# Wine's heap checks for a test program, through its image options as on
# Windows: tail and free checking, parameter and whole-heap validation
# (FLG_HEAP_ENABLE_TAIL_CHECK | _FREE_CHECK | _VALIDATE_PARAMETERS | _VALIDATE_ALL).
HEAP_CHECKS = "0xf0"
IMAGE_OPTIONS = r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\Image File Execution Options"
# What Wine's heap prints when a check fails: "err:heap:validate_used_block ...
# invalid block tail", "warn:heap:unsafe_block_from_ptr ... delayed freed block".
HEAP_REPORT = re.compile(r"^[0-9a-f]+:(err|warn):heap:", re.M)


def display_session(with_tray=False):
    """(display, tray, session): a display with openbox (and trayer, with_tray; else tray is None)
    and a Wine session on it. The tray comes first, as Wine's desktop docks icons into the tray it
    finds. end_session() ends both; when the session does not start, the display is ended here."""
    display = harness.Display().__enter__()
    try:
        tray = harness.Trayer(display).start() if with_tray else None
        session = WineSession(display).__enter__()
    except BaseException:
        display.__exit__(None, None, None)
        raise
    return display, tray, session


def tray_session():
    return display_session(with_tray=True)


def end_session(display, session):
    """Ends what display_session() started: the session, then the display."""
    session.__exit__(None, None, None)
    display.__exit__(None, None, None)


def run_test(exe, *args):
    """Runs a test program inside a session on a private display, under
    Wine's heap checks; its status, or 1 when the heap reported a fault."""
    with harness.Display(window_manager=False) as display:
        with WineSession(display) as session:
            session.reg_add(IMAGE_OPTIONS + "\\" + pathlib.Path(exe).name, "GlobalFlag", HEAP_CHECKS,
                            "REG_DWORD")
            env = dict(session.env, WINEDEBUG="err+heap,warn+heap")
            with tempfile.TemporaryFile() as log:
                proc = session.start_exe(exe, *args, env=env, stdout=None, stderr=log)
                try:
                    status = proc.wait(timeout=600)
                except subprocess.TimeoutExpired:
                    status = 124
                log.seek(0)
                output = log.read().decode("utf-8", "replace")
    sys.stderr.write(output)
    if status == 0 and HEAP_REPORT.search(output):
        print(f"{exe}: Wine's heap checks reported a fault (lines above)", file=sys.stderr)
        return 1
    return status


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
