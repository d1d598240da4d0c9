"""Shared pieces of the end-to-end tests: a private X display, waiting for
conditions with a bound, reading the clipboard with xclip, watching who owns
it and when, screenshots, reaping what was left to this process.

Every server a test starts is stopped by the test itself; nothing is left
running afterwards."""

import contextlib
import ctypes
import functools
import os
import pathlib
import re
import select
import shutil
import signal
import subprocess
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("TAMSEL_BUILD_ROOT", ROOT / "build"))
# TAMSEL_LINUX_BIN points the suite at another Linux build (the sanitizer one).
LINUX_BIN = pathlib.Path(os.environ.get("TAMSEL_LINUX_BIN", BUILD / "linux" / "bin"))


def sanitized(program):
    """Whether a program is built with AddressSanitizer, whose quarantine keeps
    freed memory resident by design: its memory figures say nothing of leaks."""
    return b"__asan_init" in pathlib.Path(program).read_bytes()
WINDOWS_BIN = BUILD / "windows" / "bin"
SCREENS = BUILD / "screens"
LOGS = BUILD / "e2e-logs"


class Timeout(AssertionError):
    pass


def wait_until(predicate, timeout, what, interval=0.05):
    """Polls until predicate() returns something truthy; returns it."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Timeout(f"gave up after {timeout:.1f} s waiting for {what}")
        time.sleep(interval)


def process_ended(proc):
    return proc.poll() is not None


def pixels(twips, dpi=96):
    """Twips to pixels as Windows rounds them, and the programs of both builds with it: to the
    nearest, halves up."""
    return tuple((t * dpi + 720) // 1440 for t in twips)


# The display numbers the displays of this process got, for the check after a
# run that none of their servers left its lock behind (tests/e2e/run.py).
DISPLAY_NUMBERS = []


class Display:
    """A private Xvfb display at 96 DPI (or `dpi`), optionally with a window manager
    (openbox, or "xfwm4")."""

    def __init__(self, window_manager=True, size="1280x1024x24", private_home=True, dpi=96):
        self.window_manager = window_manager
        self.dpi = dpi
        self.private_home = private_home
        self.size = size
        self._procs = []
        self.name = None
        self.env = None
        self._home = None

    def __enter__(self):
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", self.size, "-dpi", str(self.dpi),
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        os.close(write_fd)
        self._procs.append(xvfb)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            self.__exit__(None, None, None)
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number
        DISPLAY_NUMBERS.append(int(number))
        self.env = dict(os.environ, DISPLAY=self.name, QT_QPA_PLATFORM="xcb")
        self.env.pop("WAYLAND_DISPLAY", None)
        if self.private_home:
            # A private home and config folder: tests never see the user's record.
            self._home = tempfile.mkdtemp(prefix="tamsel-e2e-")
            self.env.update(HOME=self._home, XDG_CONFIG_HOME=os.path.join(self._home, ".config"),
                            XDG_RUNTIME_DIR=self._home)
            os.makedirs(self.env["XDG_CONFIG_HOME"], exist_ok=True)
        elif not self.env.get("XDG_RUNTIME_DIR"):
            # Qt wants a private runtime folder; a root shell often has none.
            self._home = tempfile.mkdtemp(prefix="tamsel-runtime-")
            self.env["XDG_RUNTIME_DIR"] = self._home
        # A session bus of the display's own, as a desktop session has. Without
        # one, libdbus in each program autolaunches a bus (dbus-launch), which
        # forks away from the program and outlives the test; with the caller's
        # bus, the tests would meet the caller's desktop services.
        bus = self.start(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                         stdout=subprocess.PIPE)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        bus.stdout.close()
        if not self.env["DBUS_SESSION_BUS_ADDRESS"]:
            self.__exit__(None, None, None)
            raise RuntimeError("dbus-daemon did not start")
        if self.dpi != 96:
            # What xrdb sets for a HiDPI desktop: Qt takes its logical DPI from Xft.dpi.
            self.run(["xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER",
                      f"Xft.dpi:\t{self.dpi}\n"])
        if self.window_manager:
            # openbox by default; xfwm4 (window_manager="xfwm4") for pictures, as it
            # draws only the buttons a window's hints allow, as desktops do.
            manager = "xfwm4" if self.window_manager == "xfwm4" else "openbox"
            argv = ["xfwm4", "--compositor=off", "--sm-client-disable"] if manager == "xfwm4" \
                else ["openbox", "--sm-disable"]
            self.start(argv)
            wait_until(lambda: self._wm_running(), 10, f"{manager} to manage the screen")
        return self

    def _wm_running(self):
        out = self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False)
        return "window id" in out.stdout

    def start(self, argv, **kwargs):
        """Starts a helper server or program on this display; stopped at exit."""
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        kwargs.setdefault("stderr", subprocess.DEVNULL)
        proc = subprocess.Popen(argv, env=kwargs.pop("env", self.env), start_new_session=True,
                                **kwargs)
        self._procs.append(proc)
        return proc

    def run(self, argv, timeout=20, check=True, **kwargs):
        return subprocess.run(argv, env=kwargs.pop("env", self.env), capture_output=True,
                              text=True, timeout=timeout, check=check, **kwargs)

    def clipboard(self):
        """The CLIPBOARD as text as another program pastes it: None when it
        holds no text (xclip fails: no owner, or no UTF8_STRING), "" for the
        empty text."""
        try:
            out = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"],
                                 env=self.env, capture_output=True, timeout=10)
        except subprocess.TimeoutExpired:
            return None
        if out.returncode != 0:
            return None
        return out.stdout.decode("utf-8")

    def targets(self):
        """The targets the CLIPBOARD's owner offers; None when it has no owner."""
        out = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"],
                             env=self.env, capture_output=True, timeout=10)
        return out.stdout.decode().split() if out.returncode == 0 else None

    def set_clipboard(self, text):
        """Copies text as another program would (xclip keeps serving it)."""
        subprocess.run(["xclip", "-i", "-selection", "clipboard"], input=text.encode("utf-8"),
                       env=self.env, timeout=10, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: self.clipboard() == text, 5, "the clipboard to hold the earlier text")

    def windows(self, name=None, pid=None, visible=True):
        argv = ["xdotool", "search"]
        if visible:
            argv.append("--onlyvisible")
        if pid is not None:
            argv += ["--pid", str(pid)]
        # xdotool ORs its conditions unless told --all: add a name only when
        # one is asked for, and match any name when nothing narrows the search.
        if name is not None:
            if pid is not None:
                argv.append("--all")
            argv += ["--name", name]
        elif pid is None:
            argv += ["--name", ""]
        out = self.run(argv, check=False)
        return [int(w) for w in out.stdout.split()]

    def wait_focus(self, window, what, timeout=15, unless=None):
        """Waits until the X input focus is on `window`, so that a key typed
        now goes to it, or until unless() is true; returns whether the focus came.

        Not `xdotool windowactivate --sync`: openbox leaves _NET_ACTIVE_WINDOW
        naming a window after it is destroyed, and the server gives the ids
        of a client that has gone to the next one, so a new window can read
        as active before openbox has focused it."""
        def focused_or_given_up():
            if unless is not None and unless():
                return "given up"
            focus = self.run(["xdotool", "getwindowfocus"], check=False).stdout.strip()
            return focus == str(window) and "focused"
        return wait_until(focused_or_given_up, timeout, what) == "focused"

    def geometry(self, window):
        """(x, y, width, height) of a window's client area on the screen."""
        out = self.run(["xwininfo", "-id", str(window)]).stdout
        values = {}
        for line in out.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                int(values["Width"]), int(values["Height"]))

    def screen_size(self):
        width, height, _ = self.size.split("x")
        return int(width), int(height)

    def frame_extents(self, window):
        """(left, right, top, bottom) of the frame the window manager drew around a window."""
        extents = self.run(["xprop", "-id", str(window), "-notype", "_NET_FRAME_EXTENTS"]).stdout
        if "=" not in extents:
            raise AssertionError(f"window {window} has no _NET_FRAME_EXTENTS: {extents.strip()}")
        return tuple(map(int, extents.split("=")[1].split(",")))

    def frame_geometry(self, window):
        """(x, y, width, height) on the screen of a window with its window manager's frame."""
        x, y, width, height = self.geometry(window)
        left, right, top, bottom = self.frame_extents(window)
        return x - left, y - top, width + left + right, height + top + bottom

    def frame_window(self, window):
        """The window manager's frame of a window: its ancestor that is a child of the root."""
        while True:
            tree = self.run(["xwininfo", "-children", "-id", str(window)]).stdout
            parent = re.search(r"Parent window id: (0x[0-9a-f]+)( \(the root window\))?", tree)
            if parent.group(2):
                return window
            window = int(parent.group(1), 16)

    def click_close_box(self, window):
        """Clicks the close button openbox puts at the right end of the title bar."""
        x, y, width, _ = self.geometry(window)
        _, right, top, _ = self.frame_extents(window)
        self.run(["xdotool", "mousemove", str(x + width + right - 10), str(y - top // 2), "click", "1"])

    def screenshot(self, name):
        """Saves the whole screen as build/screens/<name>.png and returns the path."""
        SCREENS.mkdir(parents=True, exist_ok=True)
        path = SCREENS / f"{name}.png"
        self.run(["import", "-window", "root", str(path)])
        return path

    def kill_server(self):
        """Ends the X server at once, as a display that goes away does (its
        clients see their connection break)."""
        xvfb = self._procs[0]
        os.killpg(xvfb.pid, signal.SIGKILL)
        xvfb.wait(timeout=10)
        # A killed server leaves its lock and socket, which it would remove on a normal end.
        number = self.name[1:]
        for path in (f"/tmp/.X{number}-lock", f"/tmp/.X11-unix/X{number}"):
            with contextlib.suppress(FileNotFoundError):
                os.unlink(path)

    def __exit__(self, *exc):
        for proc in reversed(self._procs):
            if proc.poll() is None:
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(proc.pid, signal.SIGTERM)
        for proc in reversed(self._procs):
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(proc.pid, signal.SIGKILL)
                proc.wait(timeout=5)
        if self._home:
            shutil.rmtree(self._home, ignore_errors=True)
        return False


class InputMethod:
    """ibus with the anthy engine on a display, in a D-Bus session of its own,
    typing Hiragana; returns the environment a program started with
    QT_IM_MODULE=ibus meets it in. The display's private home keeps ibus's
    engine cache (~/.cache/ibus) from other runs."""

    def __init__(self, display):
        self.display = display
        self.env = None

    def __enter__(self):
        env = dict(self.display.env)
        # The engine is a Python script run by the first python3 on PATH:
        # the system's, which has the ibus bindings.
        env["PATH"] = "/usr/bin:" + env.get("PATH", "")
        # The engine's settings in a key file under the private home, read by
        # the daemon and the engine alike.
        env["GSETTINGS_BACKEND"] = "keyfile"
        env.pop("IBUS_ADDRESS", None)
        bus = self.display.start(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                                 env=env, stdout=subprocess.PIPE)
        self._procs = [bus]
        address = bus.stdout.readline().decode().strip()
        bus.stdout.close()
        if not address:
            raise RuntimeError("dbus-daemon did not start")
        env["DBUS_SESSION_BUS_ADDRESS"] = address
        # anthy starts in Latin mode; 0 is Hiragana.
        self.display.run(["gsettings", "set", "org.freedesktop.ibus.engine.anthy.common", "input-mode", "0"],
                         env=env)
        self._procs.append(self.display.start(["ibus-daemon", "--xim", "--panel=disable", "--replace"], env=env))

        def anthy_is_the_engine():
            # `ibus engine NAME` exits 1 even when it sets the engine: ask back.
            self.display.run(["ibus", "engine", "anthy"], env=env, check=False)
            return self.display.run(["ibus", "engine"], env=env, check=False).stdout.strip() == "anthy"

        wait_until(anthy_is_the_engine, 30, "ibus to run the anthy engine", interval=0.2)
        self.env = env
        self._address = self.display.run(["ibus", "address"], env=env).stdout.strip()
        return self

    def _call(self, path, method):
        out = self.display.run(["gdbus", "call", "--address", self._address, "--dest", "org.freedesktop.IBus",
                                "--object-path", path, "--method", method], env=self.env, check=False, timeout=10)
        return out.stdout if out.returncode == 0 else None

    def focused_context(self):
        """The object path of the input context that has the focus, or None."""
        out = self._call("/org/freedesktop/IBus", "org.freedesktop.IBus.CurrentInputContext")
        found = re.search(r"'(/[^']*)'", out or "")
        return found.group(1) if found else None

    # The test's own signal on the ibus bus, that tells the monitor is watching.
    MARK_INTERFACE, MARK = "org.tamsel.E2e", "Watching"
    # Each preedit the engine draws: its UpdatePreeditText, as dbus-monitor prints it.
    DRAWN = re.compile(r'member=UpdatePreeditText\n\s*variant\s+struct \{\s*string "IBusText"\s*array \[\s*\]\s*'
                       r'string "(.*)"$', re.MULTILINE)

    @contextlib.contextmanager
    def preedit_drawn(self, text, timeout=30):
        """Runs the block (keys sent), then waits until the engine has drawn
        `text` as its preedit. anthy works out the converted text that Return
        commits only when it redraws, in a low-priority idle callback: a Return
        that reaches it earlier commits the empty text. The engine's own
        signal on the ibus bus tells it, whoever shows the preedit (Qt's ibus
        module, or Wine through XIM, which draws it without anthy's colours)."""
        log = pathlib.Path(self.display.env["HOME"]) / "preedit.log"
        with log.open("w") as out:
            monitor = self.display.start(
                ["dbus-monitor", "--address", self._address,
                 "type='signal',interface='org.freedesktop.IBus.Engine',member='UpdatePreeditText'",
                 f"type='signal',interface='{self.MARK_INTERFACE}'"], env=self.env, stdout=out)
        try:
            # ibus-daemon has no monitoring interface: dbus-monitor eavesdrops,
            # and watches once it hears a signal sent after it began.
            def heard_mark():
                self.display.run(["gdbus", "emit", "--address", self._address, "--object-path", "/org/tamsel/E2e",
                                  "--signal", f"{self.MARK_INTERFACE}.{self.MARK}"], env=self.env, check=False)
                return f"member={self.MARK}" in log.read_text(errors="replace")
            wait_until(heard_mark, 15, "dbus-monitor to watch the ibus bus", interval=0.2)
            yield
            wait_until(lambda: text in self.DRAWN.findall(log.read_text(errors="replace")), timeout,
                       f"the engine to draw {text!r} as the preedit", interval=0.1)
        finally:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(monitor.pid, signal.SIGTERM)
            monitor.wait(timeout=10)

    def wait_for_new_context(self, before):
        """Waits until an input context other than `before` has the focus: a
        program started since then takes keys through ibus (with the global
        engine, anthy) from now on; keys that came earlier were lost."""
        wait_until(lambda: self.focused_context() not in (None, before), 15,
                   "the program's ibus input context to have the focus")

    def __exit__(self, *exc):
        # ibus-daemon first: its engine, XIM server and helpers are in its group.
        for proc in reversed(self._procs):
            if proc.poll() is None:
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(proc.pid, signal.SIGTERM)
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(proc.pid, signal.SIGKILL)
                proc.wait(timeout=5)
        return False


def require(*programs):
    missing = [p for p in programs if not shutil.which(p)]
    if missing:
        raise RuntimeError("missing test tools: " + ", ".join(missing) + " (run scripts/install-deps)")


def children():
    """The pids of this process's children, ended ones included."""
    me = os.getpid()
    return [pid for pid, (_, parent, _) in process_table().items() if parent == me]


def reap_children(keep=(), timeout=0):
    """Reaps every child of this process that has ended, other than `keep`
    (the pids of Popen objects, which reap their own); waits up to `timeout`
    seconds for the others to end. Returns the pids still running.

    The tests make this process a subreaper, so daemons (the holder, the one
    `xclip -i` forks, Wine's services) end up as its children."""
    deadline = time.monotonic() + timeout
    while True:
        left = []
        for pid in children():
            if pid in keep:
                continue
            with contextlib.suppress(ChildProcessError):
                if os.waitpid(pid, os.WNOHANG)[0] == 0:
                    left.append(pid)
        if not left or time.monotonic() > deadline:
            return left
        time.sleep(0.05)


@functools.lru_cache(maxsize=None)
def _xlib():
    xlib = ctypes.cdll.LoadLibrary("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XGetSelectionOwner.restype = ctypes.c_ulong
    xlib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XCreateSimpleWindow.restype = ctypes.c_ulong
    xlib.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                         ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong,
                                         ctypes.c_ulong]
    xlib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    xlib.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                     ctypes.c_int, ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
    xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xlib.XPending.argtypes = [ctypes.c_void_p]
    xlib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    xlib.XConnectionNumber.argtypes = [ctypes.c_void_p]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    return xlib


@functools.lru_cache(maxsize=None)
def _xfixes():
    xfixes = ctypes.cdll.LoadLibrary("libXfixes.so.3")
    xfixes.XFixesQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                            ctypes.POINTER(ctypes.c_int)]
    xfixes.XFixesQueryVersion.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                          ctypes.POINTER(ctypes.c_int)]
    xfixes.XFixesSelectSelectionInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                                  ctypes.c_ulong]
    return xfixes


def _open_display(display):
    """An Xlib connection of the test's own to `display`."""
    connection = _xlib().XOpenDisplay(display.name.encode())
    if not connection:
        raise RuntimeError(f"cannot open display {display.name}")
    return connection


def selection_owner(display, selection):
    """The window that owns an X selection on `display` (0: none), asked through Xlib."""
    xlib = _xlib()
    connection = _open_display(display)
    try:
        return xlib.XGetSelectionOwner(connection, xlib.XInternAtom(connection, selection.encode(), 0))
    finally:
        xlib.XCloseDisplay(connection)


def assert_frame_centred(test, display, window, centre=None):
    """That a window with its frame is centred, to the pixel, on `centre` (the screen's by
    default), and placed there by the program: its size hints name the place, so it is not
    the window manager's own placement that centres it."""
    if centre is None:
        width, height = display.screen_size()
        centre = (width / 2, height / 2)
    x, y, width, height = display.frame_geometry(window)
    where = f"frame {width} x {height} at {x}, {y}, extents {display.frame_extents(window)}"
    test.assertLessEqual(abs(x + width / 2 - centre[0]), 1, where)
    test.assertLessEqual(abs(y + height / 2 - centre[1]), 1, where)
    hints = display.run(["xprop", "-id", str(window), "WM_NORMAL_HINTS"]).stdout
    test.assertRegex(hints, r"(user|program) specified location", hints)


class _XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("pad", ctypes.c_long * 24)]


class _XPropertyEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("atom", ctypes.c_ulong),
                ("time", ctypes.c_ulong), ("state", ctypes.c_int)]


class _XFixesSelectionNotifyEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("subtype", ctypes.c_int),
                ("owner", ctypes.c_ulong), ("selection", ctypes.c_ulong), ("timestamp", ctypes.c_ulong),
                ("selection_timestamp", ctypes.c_ulong)]


class _XCreateWindowEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("parent", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("override_redirect", ctypes.c_int)]


class _XConfigureEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("above", ctypes.c_ulong), ("override_redirect", ctypes.c_int)]


class _XMapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("override_redirect", ctypes.c_int)]


def on_each_frame(test, body):
    """Runs body(display, watch, name) under openbox and under xfwm4, which draw frames of
    their own (openbox a 20 px title bar and 1 px edges, xfwm4 29 px and 5 px), each at 96
    and at 192 DPI: each in a subtest, on a display of its own with a PlacementWatch on it."""
    require("xfwm4")
    for manager in ("openbox", "xfwm4"):
        for dpi in (96, 192):
            with test.subTest(manager=manager, dpi=dpi), \
                    Display(window_manager=manager, dpi=dpi) as display, \
                    contextlib.closing(PlacementWatch(display)) as watch:
                body(display, watch, f"{manager}-{dpi}dpi")


def assert_shown_centred(test, display, watch, window, centre=None):
    """That a window with its frame is centred (assert_frame_centred) and was shown there:
    it has not moved since it was mapped."""
    assert_frame_centred(test, display, window, centre)
    x, y, _, _ = display.frame_geometry(window)
    test.assertEqual(watch.places_since_mapped(display.frame_window(window)), [(x, y)],
                     "moved after it showed")


class SilentFrameManager:
    """What a window manager puts on the root window to say that it runs and answers
    _NET_REQUEST_FRAME_EXTENTS (a check window naming itself, _NET_SUPPORTED), with nothing
    behind it: no request is ever answered and no window managed. Closing it ends the check
    window, as a manager that ends does."""

    XA_ATOM, XA_WINDOW, PROP_MODE_REPLACE = 4, 33, 0

    def __init__(self, display):
        xlib = _xlib()
        self._xlib = xlib
        self._connection = _open_display(display)
        root = xlib.XDefaultRootWindow(self._connection)
        check = xlib.XCreateSimpleWindow(self._connection, root, 0, 0, 1, 1, 0, 0, 0)
        atom = lambda name: xlib.XInternAtom(self._connection, name, 0)
        for window in (root, check):
            self._set(window, atom(b"_NET_SUPPORTING_WM_CHECK"), self.XA_WINDOW, [check])
        self._set(root, atom(b"_NET_SUPPORTED"), self.XA_ATOM,
                  [atom(b"_NET_REQUEST_FRAME_EXTENTS"), atom(b"_NET_FRAME_EXTENTS")])
        xlib.XSync(self._connection, 0)

    def _set(self, window, name, kind, values):
        data = (ctypes.c_ulong * len(values))(*values)  # Xlib passes format 32 as longs
        self._xlib.XChangeProperty(self._connection, window, name, kind, 32, self.PROP_MODE_REPLACE,
                                   ctypes.cast(data, ctypes.c_char_p), len(values))

    def close(self):
        if self._connection:
            self._xlib.XCloseDisplay(self._connection)
            self._connection = None


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class AnsweringFrameManager(SilentFrameManager):
    """A SilentFrameManager that answers each _NET_REQUEST_FRAME_EXTENTS, on a thread of its
    own, with the given (left, right, top, bottom), whatever they are; it still manages no
    window."""

    CLIENT_MESSAGE, XA_CARDINAL = 33, 6

    def __init__(self, display, extents):
        super().__init__(display)
        xlib = self._xlib
        self._request = xlib.XInternAtom(self._connection, b"_NET_REQUEST_FRAME_EXTENTS", 0)
        self._extents = xlib.XInternAtom(self._connection, b"_NET_FRAME_EXTENTS", 0)
        self._answer = list(extents)
        self.answered = 0
        xlib.XSelectInput(self._connection, xlib.XDefaultRootWindow(self._connection),
                          PlacementWatch.SUBSTRUCTURE_NOTIFY_MASK)
        xlib.XSync(self._connection, 0)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        xlib = self._xlib
        event = _XEvent()
        descriptor = xlib.XConnectionNumber(self._connection)
        while not self._stop.is_set():
            while xlib.XPending(self._connection):
                xlib.XNextEvent(self._connection, ctypes.byref(event))
                if event.type != self.CLIENT_MESSAGE:
                    continue
                e = ctypes.cast(ctypes.byref(event), ctypes.POINTER(_XClientMessageEvent))[0]
                if e.message_type == self._request:
                    self._set(e.window, self._extents, self.XA_CARDINAL, self._answer)
                    xlib.XFlush(self._connection)
                    self.answered += 1
            select.select([descriptor], [], [], 0.1)

    def close(self):
        if self._connection:
            self._stop.set()
            self._thread.join()
        super().close()


class PlacementWatch:
    """Sees, on its own connection, where each top-level window of the screen (a window
    manager's frame, once it manages a window) is created, moved and mapped, so that a test
    can tell whether a window moved after it was first shown."""

    CREATE_NOTIFY, MAP_NOTIFY, CONFIGURE_NOTIFY = 16, 19, 22
    SUBSTRUCTURE_NOTIFY_MASK = 1 << 19

    def __init__(self, display):
        xlib = _xlib()
        self._xlib = xlib
        self._connection = _open_display(display)
        xlib.XSelectInput(self._connection, xlib.XDefaultRootWindow(self._connection),
                          self.SUBSTRUCTURE_NOTIFY_MASK)
        xlib.XSync(self._connection, 0)
        self._seen = {}  # window: [("place", x, y) or ("map",), ...] in the server's order

    def _drain(self):
        xlib = self._xlib
        xlib.XSync(self._connection, 0)
        event = _XEvent()
        while xlib.XPending(self._connection):
            xlib.XNextEvent(self._connection, ctypes.byref(event))
            if event.type == self.CREATE_NOTIFY:
                e = ctypes.cast(ctypes.byref(event), ctypes.POINTER(_XCreateWindowEvent))[0]
                self._seen.setdefault(e.window, []).append(("place", e.x, e.y))
            elif event.type == self.CONFIGURE_NOTIFY:
                e = ctypes.cast(ctypes.byref(event), ctypes.POINTER(_XConfigureEvent))[0]
                if not e.send_event:
                    self._seen.setdefault(e.window, []).append(("place", e.x, e.y))
            elif event.type == self.MAP_NOTIFY:
                e = ctypes.cast(ctypes.byref(event), ctypes.POINTER(_XMapEvent))[0]
                self._seen.setdefault(e.window, []).append(("map",))

    def places_since_mapped(self, window):
        """The places (x, y) a top-level window had from its first mapping on: the first is where
        it was shown; more than one means it moved after that."""
        self._drain()
        places, shown = [], False
        for what in self._seen.get(window, []):
            if what[0] == "map":
                shown = True
            elif not shown:
                places = [what[1:]]
            elif not places or places[-1] != what[1:]:
                places.append(what[1:])
        return places if shown else []

    def close(self):
        if self._connection:
            self._xlib.XCloseDisplay(self._connection)
            self._connection = None


class Moment:
    """A point in the X server's time, and how many CLIPBOARD owner changes
    the watch had seen by then."""

    def __init__(self, time_ms, changes_seen):
        self.time_ms = time_ms
        self.changes_seen = changes_seen

    def seconds_until(self, later_ms):
        # Server time is 32-bit milliseconds and wraps: compare modulo 2^32.
        return (((later_ms - self.time_ms + 2 ** 31) % 2 ** 32) - 2 ** 31) / 1000


class ClipboardWatch:
    """Sees, on its own connection, every change of the CLIPBOARD's owner
    (XFixes), stamped with the server's time, and reads that clock.

    The stamps are the server's, taken when it made the change, so how long
    the test itself takes for its checks, or how late it reads the events,
    changes none of them."""

    PROPERTY_NOTIFY = 28
    PROPERTY_CHANGE_MASK = 1 << 22
    SET_SELECTION_OWNER_NOTIFY_MASK = 1

    def __init__(self, display):
        xlib, xfixes = _xlib(), _xfixes()
        self._xlib = xlib
        self._connection = _open_display(display)
        event_base, error_base = ctypes.c_int(), ctypes.c_int()
        major, minor = ctypes.c_int(5), ctypes.c_int(0)
        if not (xfixes.XFixesQueryExtension(self._connection, ctypes.byref(event_base), ctypes.byref(error_base))
                and xfixes.XFixesQueryVersion(self._connection, ctypes.byref(major), ctypes.byref(minor))):
            self.close()
            raise RuntimeError("the X server has no XFIXES")
        self._selection_notify = event_base.value  # XFixesSelectionNotify is the extension's event 0
        root = xlib.XDefaultRootWindow(self._connection)
        self._clipboard = xlib.XInternAtom(self._connection, b"CLIPBOARD", 0)
        self._clock = xlib.XInternAtom(self._connection, b"TAMSEL_TEST_CLOCK", 0)
        # An unmapped window of our own: appending nothing to its property
        # makes the server send us a PropertyNotify carrying its current time.
        self._window = xlib.XCreateSimpleWindow(self._connection, root, 0, 0, 1, 1, 0, 0, 0)
        xlib.XSelectInput(self._connection, self._window, self.PROPERTY_CHANGE_MASK)
        xfixes.XFixesSelectSelectionInput(self._connection, root, self._clipboard,
                                          self.SET_SELECTION_OWNER_NOTIFY_MASK)
        self._changes = []
        self._clock_ms = None
        self.now()

    def _drain(self):
        xlib = self._xlib
        xlib.XSync(self._connection, 0)  # everything the server did before now is queued
        event = _XEvent()
        while xlib.XPending(self._connection):
            xlib.XNextEvent(self._connection, ctypes.byref(event))
            if event.type == self._selection_notify:
                change = ctypes.cast(ctypes.byref(event), ctypes.POINTER(_XFixesSelectionNotifyEvent))[0]
                if change.selection == self._clipboard:
                    self._changes.append(change.timestamp)
            elif event.type == self.PROPERTY_NOTIFY:
                self._clock_ms = ctypes.cast(ctypes.byref(event), ctypes.POINTER(_XPropertyEvent))[0].time

    def now(self):
        """The server's time now: every change the server made before it has been seen."""
        self._xlib.XChangeProperty(self._connection, self._window, self._clock, 31, 8, 2, b"", 0)
        self._clock_ms = None
        self._drain()
        if self._clock_ms is None:
            raise RuntimeError("the X server sent no PropertyNotify for the clock")
        return Moment(self._clock_ms, len(self._changes))

    def changes_after(self, moment):
        """Seconds from `moment` to each CLIPBOARD owner change the server made after it."""
        self._drain()
        return [moment.seconds_until(t) for t in self._changes[moment.changes_seen:]]

    def close(self):
        if self._connection:
            self._xlib.XCloseDisplay(self._connection)
            self._connection = None


# copy stamps when its 5 s timer ticks. The timer starts after the program does,
# so its tick comes at least 5 s after a moment taken before the start (both
# read off the X server's clock), and load only makes it later. The margin is
# for the clock's millisecond steps, not for early timers: a stamp earlier than
# TICK_FLOOR after that moment came before the tick, whatever the load.
TICK_FLOOR = 4.95
# A cancel, record change or kill the server had this long after the start
# reached the program well before its earliest tick; one that came later may
# have been overtaken by the tick, and that proves nothing either way.
BEFORE_TICK = 4.0


class TickCameFirst(Exception):
    """The tick came before the test had done what it must do before it."""


def before_the_tick(test, attempt, attempts=3):
    """Runs attempt() until it has done its part before the program's tick.

    attempt() raises TickCameFirst when the tick may have overtaken it; the
    test then starts again with a new program, and fails with that reason
    once every attempt was overtaken (a machine too loaded to test this)."""
    reasons = []
    for _ in range(attempts):
        try:
            return attempt()
        except TickCameFirst as overtaken:
            reasons.append(str(overtaken))
    test.fail(f"the 5 s tick came first in each of {attempts} attempts, so nothing was shown: "
              + "; ".join(reasons))


def require_before_tick(start, moment, what):
    """Raises TickCameFirst unless the server saw `moment` BEFORE_TICK after `start` at the latest."""
    after = start.seconds_until(moment.time_ms)
    if after > BEFORE_TICK:
        raise TickCameFirst(f"{what} not until {after:.1f} s after the start")
    return after


def ended_before(test, watch, start, what):
    """copy ended before the test got to `what`: the tick overtook the test,
    or, when it ended too early for any tick, a failure."""
    after = start.seconds_until(watch.now().time_ms)
    if after < TICK_FLOOR:
        test.fail(f"copy ended by itself within {after:.2f} s of its start, before its tick, ahead of {what}")
    raise TickCameFirst(f"copy had ended before {what}")


# The Linux record: a key file in the config folder, [Text] Data=...
RECORD = "tasmel_nadro.ini"


def write_record(config, text):
    """Writes the record into the folder `config` as another program would."""
    (pathlib.Path(config) / RECORD).write_text(f"[Text]\nData={key_file_value(text)}\n", encoding="utf-8")


def key_file_value(text):
    """A value as another program writes it into a key file: with the format's escapes."""
    escaped = text.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t").replace("\r", "\\r")
    return "\\s" + escaped[1:] if escaped.startswith(" ") else escaped


def key_file_text(value):
    """The text a key file's value stands for: its escapes undone, as a reader of the format does."""
    escapes = {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}
    return re.sub(r"\\(.)", lambda m: escapes.get(m.group(1), m.group(0)), value)


def process_table():
    """{pid: (command name, parent pid, state)} of every process."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = pathlib.Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        table[int(entry)] = (name, int(fields[1]), fields[0])
    return table


def resident_memory_kb(pid):
    """VmRSS of a process as the kernel reports it (/proc/PID/status), in kB."""
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    raise RuntimeError(f"process {pid} has no VmRSS")


def open_descriptors(pid):
    """The file descriptors a process holds open (/proc/PID/fd)."""
    return len(os.listdir(f"/proc/{pid}/fd"))


class Trayer:
    """trayer on a display: the XEmbed system tray the tray resident docks into."""

    def __init__(self, display):
        self.display = display
        self.proc = None

    def start(self):
        self.proc = self.display.start(
            ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
             "--heighttype", "pixel", "--height", "32", "--SetDockType", "true"])
        # The tray is there once a client owns the screen's tray selection.
        wait_until(lambda: selection_owner(self.display, "_NET_SYSTEM_TRAY_S0"), 20,
                   "trayer to own the system tray selection")
        return self

    def stop(self):
        if self.proc and self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            self.proc.wait(timeout=10)
        wait_until(lambda: not selection_owner(self.display, "_NET_SYSTEM_TRAY_S0"), 10,
                   "the system tray selection to be free")

    def icons(self):
        """The docked icons that show: viewable windows with XEmbed info inside trayer."""
        found = []
        for panel in self.display.run(["xdotool", "search", "--class", "trayer"], check=False).stdout.split():
            tree = self.display.run(["xwininfo", "-id", panel, "-tree"], check=False).stdout
            for window in re.findall(r"^\s+(0x[0-9a-f]+) ", tree, re.M):
                props = self.display.run(["xprop", "-id", window, "_XEMBED_INFO"], check=False).stdout
                if "_XEMBED_INFO(" not in props:
                    continue
                info = self.display.run(["xwininfo", "-id", window], check=False).stdout
                if "IsViewable" in info:
                    found.append(int(window, 16))
        return found

    def wait_icons(self, count, what, timeout=30):
        """The icons of the read that had `count` of them: reading again could see a tray that
        has changed since."""
        seen = []

        def matched():
            seen[:] = self.icons()
            return len(seen) == count

        wait_until(matched, timeout, what)
        return list(seen)

    def centre(self, icon):
        x, y, width, height = self.display.geometry(icon)
        return x + width // 2, y + height // 2


MWM_FUNC_ALL, MWM_FUNC_RESIZE, MWM_FUNC_MINIMIZE, MWM_FUNC_MAXIMIZE, MWM_FUNC_CLOSE = 0x1, 0x2, 0x8, 0x10, 0x20


def motif_functions(display, window):
    """The window functions a window asks of the window manager (_MOTIF_WM_HINTS), None when it
    asks for none in particular."""
    motif = display.run(["xprop", "-id", str(window), "-notype", "_MOTIF_WM_HINTS"]).stdout
    if "=" not in motif:
        return None
    flags, functions = (int(v, 16) for v in motif.split("=")[1].split(",")[:2])
    return functions if flags & 1 else None


def assert_window_functions(test, display, window, wanted=0):
    """That the window asks the window manager for neither minimize nor maximize, and for each
    function in `wanted` (openbox draws both buttons on any normal window anyway)."""
    functions = motif_functions(display, window)
    test.assertIsNotNone(functions, "no window functions asked for: all of them")
    test.assertEqual(functions & (MWM_FUNC_ALL | MWM_FUNC_MINIMIZE | MWM_FUNC_MAXIMIZE), 0, hex(functions))
    test.assertEqual(functions & wanted, wanted, hex(functions))


def popup_menus(display, pid):
    """The viewable override-redirect windows of a process that are neither tooltips nor docked
    icons: its pop-up menus."""
    found = []
    for window in display.windows(pid=pid):
        info = display.run(["xwininfo", "-id", str(window)], check=False).stdout
        if "Override Redirect State: yes" not in info or "IsViewable" not in info:
            continue
        # A docked icon lives inside the tray, a pop-up on the root window.
        tree = display.run(["xwininfo", "-id", str(window), "-children"], check=False).stdout
        if "(the root window)" not in tree.split("Parent window id:", 1)[-1].splitlines()[0]:
            continue
        props = display.run(["xprop", "-id", str(window), "_NET_WM_WINDOW_TYPE"], check=False).stdout
        if "TOOLTIP" not in props:
            found.append(window)
    return found


class StatusNotifierHost:
    """A StatusNotifierItem host on a private session bus, as a KDE or GNOME
    panel would be: Debian's standalone StatusNotifierWatcher, and a host
    name registered with it (the test plays the host itself). A program
    started on the display afterwards talks to this bus."""

    WATCHER = "org.kde.StatusNotifierWatcher"
    ITEM_PATH = "/StatusNotifierItem"
    ITEM = "org.kde.StatusNotifierItem"

    def __init__(self, display):
        self.display = display
        self.watcher = None

    def start(self, own_bus=True):
        """On a bus of its own (programs started afterwards use it), or on the display's, where
        programs already running meet it."""
        if own_bus:
            self.start_bus()
        self.watcher = self.display.start(["status-notifier-watcher"])
        # The watcher answers no Ping: its name on the bus tells that it is up.
        wait_until(lambda: self.watcher_on_bus() and self._watcher_property("IsStatusNotifierHostRegistered"),
                   20, "the StatusNotifierWatcher on the bus")
        self._gdbus("--dest", self.WATCHER, "--object-path", "/StatusNotifierWatcher", "--method",
                    self.WATCHER + ".RegisterStatusNotifierHost", "org.tamsel.TestHost")
        wait_until(lambda: self._watcher_property("IsStatusNotifierHostRegistered") == "true", 10,
                   "the host to be registered")
        return self

    BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={home}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    {refusal}
  </policy>
</busconfig>
"""
    REFUSAL = '<deny send_interface="org.kde.StatusNotifierWatcher" send_member="RegisterStatusNotifierItem"/>'

    def start_bus(self, refuse_items=False):
        """A session bus of its own, for the programs started afterwards. With refuse_items, the bus
        refuses every item's registration (AccessDenied, as a watcher not ready yet would fail it)
        until allow_items()."""
        self._config = pathlib.Path(self.display.env["HOME"]) / "session-bus.conf"
        self._config.write_text(self.BUS_CONFIG.format(home=self.display.env["HOME"],
                                                        refusal=self.REFUSAL if refuse_items else ""))
        bus = self.display.start(["dbus-daemon", f"--config-file={self._config}", "--nofork", "--nopidfile",
                                  "--print-address"], stdout=subprocess.PIPE)
        address = bus.stdout.readline().decode().strip()
        bus.stdout.close()
        if not address:
            raise RuntimeError("dbus-daemon gave no address")
        self.display.env["DBUS_SESSION_BUS_ADDRESS"] = address
        return self

    def allow_items(self):
        self._config.write_text(self.BUS_CONFIG.format(home=self.display.env["HOME"], refusal=""))
        self._gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                    "org.freedesktop.DBus.ReloadConfig")

    def watch_registrations(self):
        """dbus-monitor's record of the items' registration calls on the bus, refused ones included:
        a function that gives how many were made so far."""
        log = pathlib.Path(self.display.env["HOME"]) / "registrations.log"
        out = log.open("w")
        self.display.start(["dbus-monitor", "--session",
                            f"type='method_call',interface='{self.WATCHER}',member='RegisterStatusNotifierItem'"],
                           stdout=out)
        out.close()
        # Its connection's own name goes when it becomes a monitor.
        wait_until(lambda: "member=NameLost" in log.read_text(), 10, "dbus-monitor to watch the bus")
        return lambda: log.read_text().count("member=RegisterStatusNotifierItem")

    def stop(self):
        """Ends the watcher, as a panel's crash does; the bus stays."""
        if self.watcher and self.watcher.poll() is None:
            os.killpg(self.watcher.pid, signal.SIGKILL)
            self.watcher.wait(timeout=10)
        wait_until(lambda: not self.watcher_on_bus(), 10, "the watcher's name to go")

    def watcher_on_bus(self):
        out = self._gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                          "org.freedesktop.DBus.NameHasOwner", self.WATCHER, check=False)
        return out.returncode == 0 and "true" in out.stdout

    def connected(self, pid):
        """Whether a process has a connection of its own on the bus."""
        names = self._gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                            "--method", "org.freedesktop.DBus.ListNames").stdout
        for name in re.findall(r"'(:[^']+)'", names):
            out = self._gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                              "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", name, check=False)
            if out.returncode == 0 and re.search(rf"\b{pid}\b", out.stdout):
                return True
        return False

    def _gdbus(self, *args, check=True):
        return self.display.run(["gdbus", "call", "--session"] + list(args), check=check)

    def _watcher_property(self, name):
        out = self._gdbus("--dest", self.WATCHER, "--object-path", "/StatusNotifierWatcher", "--method",
                          "org.freedesktop.DBus.Properties.Get", self.WATCHER, name, check=False)
        if out.returncode != 0:
            return None
        return out.stdout.strip()[2:-3]  # "(<value>,)"

    def items(self):
        """The items the watcher has registered: their bus names (with any object path)."""
        return re.findall(r"'([^']+)'", self._watcher_property("RegisteredStatusNotifierItems") or "")

    def wait_items(self, count, what, timeout=30):
        wait_until(lambda: len(self.items()) == count, timeout, what)
        return self.items()

    def item_property(self, item, name):
        return self._gdbus("--dest", item, "--object-path", self.ITEM_PATH, "--method",
                           "org.freedesktop.DBus.Properties.Get", self.ITEM, name).stdout

    def introspect(self, item):
        """What the item says of itself to a host that reads its interface from the item (a dynamic
        proxy), as gdbus prints it."""
        return self.display.run(["gdbus", "introspect", "--session", "--dest", item, "--object-path",
                                 self.ITEM_PATH]).stdout

    def call(self, item, method):
        """Calls a method of the item at (0, 0) as a host does, and waits for its reply: the program has
        handled it."""
        self._gdbus("--dest", item, "--object-path", self.ITEM_PATH, "--method", f"{self.ITEM}.{method}",
                    "0", "0")

    def send(self, item, method):
        """Sends the call without waiting for the reply (ContextMenu replies when the menu closes)."""
        self.display.run(["dbus-send", "--session", "--type=method_call", "--dest=" + item, self.ITEM_PATH,
                          f"{self.ITEM}.{method}", "int32:0", "int32:0"])


class _XkbBellNotifyEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("time", ctypes.c_ulong), ("xkb_type", ctypes.c_int),
                ("device", ctypes.c_int), ("percent", ctypes.c_int), ("pitch", ctypes.c_int),
                ("duration", ctypes.c_int), ("bell_class", ctypes.c_int), ("bell_id", ctypes.c_int),
                ("name", ctypes.c_ulong), ("window", ctypes.c_ulong), ("event_only", ctypes.c_int)]


class BellWatch:
    """Hears, on its own connection, every bell any client of the display
    rings (XKB bell notifications), with the bell's name: "" for the plain
    bell (the core XBell), otherwise the atom's name ("MajorError")."""

    XKB_USE_CORE_KBD = 0x0100
    XKB_BELL_NOTIFY = 8
    XKB_BELL_NOTIFY_MASK = 1 << 8

    def __init__(self, display):
        xlib = _xlib()
        xlib.XkbQueryExtension.argtypes = [ctypes.c_void_p] + [ctypes.POINTER(ctypes.c_int)] * 5
        xlib.XkbSelectEvents.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_uint, ctypes.c_uint]
        xlib.XGetAtomName.restype = ctypes.c_void_p
        xlib.XGetAtomName.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        xlib.XFree.argtypes = [ctypes.c_void_p]
        self._xlib = xlib
        self._connection = xlib.XOpenDisplay(display.name.encode())
        if not self._connection:
            raise RuntimeError(f"cannot open display {display.name}")
        opcode, event_base, error_base = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        major, minor = ctypes.c_int(1), ctypes.c_int(0)
        if not xlib.XkbQueryExtension(self._connection, ctypes.byref(opcode), ctypes.byref(event_base),
                                      ctypes.byref(error_base), ctypes.byref(major), ctypes.byref(minor)):
            self.close()
            raise RuntimeError("the X server has no XKB")
        self._event = event_base.value
        xlib.XkbSelectEvents(self._connection, self.XKB_USE_CORE_KBD, self.XKB_BELL_NOTIFY_MASK,
                             self.XKB_BELL_NOTIFY_MASK)
        xlib.XSync(self._connection, 0)
        self._bells = []

    def bells(self):
        """The names of every bell rung since the watch began, in order, up to
        the requests the server had handled by now."""
        xlib = self._xlib
        xlib.XSync(self._connection, 0)
        event = _XEvent()
        while xlib.XPending(self._connection):
            xlib.XNextEvent(self._connection, ctypes.byref(event))
            bell = ctypes.cast(ctypes.byref(event), ctypes.POINTER(_XkbBellNotifyEvent))[0]
            if bell.type == self._event and bell.xkb_type == self.XKB_BELL_NOTIFY:
                self._bells.append(self._atom_name(bell.name))
        return list(self._bells)

    def _atom_name(self, atom):
        if not atom:
            return ""
        name = self._xlib.XGetAtomName(self._connection, atom)
        try:
            return ctypes.string_at(name).decode()
        finally:
            self._xlib.XFree(name)

    def close(self):
        if self._connection:
            self._xlib.XCloseDisplay(self._connection)
            self._connection = None
