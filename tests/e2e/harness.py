"""Shared pieces of the end-to-end tests: a private X display, waiting for
conditions with a bound, reading the clipboard with xclip, screenshots.

Every server a test starts is stopped by the test itself; nothing is left
running afterwards."""

import contextlib
import os
import re
import pathlib
import shutil
import signal
import subprocess
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("TAMSEL_BUILD_ROOT", ROOT / "build"))
LINUX_BIN = BUILD / "linux" / "bin"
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


class Display:
    """A private Xvfb display at 96 DPI, optionally with a window manager."""

    def __init__(self, window_manager=True, size="1280x1024x24", private_home=True):
        self.window_manager = window_manager
        self.private_home = private_home
        self.size = size
        self._procs = []
        self.name = None
        self.env = None
        self._home = None

    def __enter__(self):
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", self.size, "-dpi", "96",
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
        if self.window_manager:
            self.start(["openbox", "--sm-disable"])
            wait_until(lambda: self._wm_running(), 10, "openbox to manage the screen")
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
        """The CLIPBOARD as text as another program pastes it; None when empty."""
        try:
            out = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"],
                                 env=self.env, capture_output=True, timeout=10)
        except subprocess.TimeoutExpired:
            return None
        if out.returncode != 0:
            return None
        return out.stdout.decode("utf-8")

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
        # xdotool ORs its conditions: add a name only when one is asked for,
        # and match any name when nothing narrows the search.
        if name is not None:
            argv += ["--name", name]
        elif pid is None:
            argv += ["--name", ""]
        out = self.run(argv, check=False)
        return [int(w) for w in out.stdout.split()]

    def geometry(self, window):
        """(x, y, width, height) of a window's client area on the screen."""
        out = self.run(["xwininfo", "-id", str(window)]).stdout
        values = {}
        for line in out.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                int(values["Width"]), int(values["Height"]))

    def screenshot(self, name):
        """Saves the whole screen as build/screens/<name>.png and returns the path."""
        SCREENS.mkdir(parents=True, exist_ok=True)
        path = SCREENS / f"{name}.png"
        self.run(["import", "-window", "root", str(path)])
        return path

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


def require(*programs):
    missing = [p for p in programs if not shutil.which(p)]
    if missing:
        raise RuntimeError("missing test tools: " + ", ".join(missing) + " (run scripts/install-deps)")


def selection_owner(display, selection):
    """The window that owns an X selection on `display` (0: none), asked through Xlib."""
    import ctypes
    xlib = ctypes.cdll.LoadLibrary("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XGetSelectionOwner.restype = ctypes.c_ulong
    xlib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = xlib.XOpenDisplay(display.name.encode())
    if not connection:
        raise RuntimeError(f"cannot open display {display.name}")
    try:
        return xlib.XGetSelectionOwner(connection, xlib.XInternAtom(connection, selection.encode(), 0))
    finally:
        xlib.XCloseDisplay(connection)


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
        wait_until(lambda: len(self.icons()) == count, timeout, what)
        return self.icons()

    def centre(self, icon):
        x, y, width, height = self.display.geometry(icon)
        return x + width // 2, y + height // 2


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
