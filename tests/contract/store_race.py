"""The store race: one process saves thousands of distinct texts through the
real store as fast as it can while another stamps in a loop, and a third view
reads the clipboard as another program pastes it. Every text seen there must be
one that was written, whole (never a mixture, never empty, never the default),
and never an older one than seen before; at the end the store holds the last
text and the clipboard shows it.

    store_race.py linux   BUILD/bin/store_race      X11: key file, xclip as the view
    store_race.py windows BUILD/bin/store_race.exe  Wine: registry, a watching .exe as the view

Run by CTest (label contract). Every wait is bounded and on a condition."""

import collections
import contextlib
import pathlib
import queue
import re
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "e2e"))
import harness  # noqa: E402
import wine  # noqa: E402

ALPHABET = "あいうえおかきくけこさしすせそ日本語文字列貼付設定保存🍣"
LEAST_WRITES = 2000  # the writer saves at least this many after its first text
MOST_WRITES = 200000  # and stops here even if never told to
DISTINCT_SEEN = 20  # the view must see the clipboard change this often before the writer may stop
DEFAULT = "Tamsel"
WAIT = 60  # bound of each step; Wine starts slowly on a loaded machine


def text(n):
    """The same texts as store_race.h: "n=000123 <body> #<length>/<checksum>"."""
    length = 3 + (n * 37) % 61
    body = "".join(ALPHABET[(n * 7 + i * i + i) % len(ALPHABET)] for i in range(length))
    checksum = 0
    for i, c in enumerate(body):
        checksum = (checksum + ord(c) * (i + 1)) % 0xFFFF
    return f"n={n:06d} {body} #{length}/{checksum:04x}"


class Failure(AssertionError):
    pass


class Judge:
    """Checks every text the view reports, in the order seen."""

    def __init__(self):
        self.last = -1
        self.distinct = 0
        self.reads = 0

    def see(self, seen):
        self.reads += 1
        if seen is None:
            raise Failure("the clipboard had no text")
        if seen == "":
            raise Failure("the clipboard held the empty text")
        if seen == DEFAULT:
            raise Failure("the clipboard held the default")
        match = re.fullmatch(r"n=(\d{6}) .*", seen, re.S)
        if not match:
            raise Failure(f"the clipboard held a text that was never written: {seen!r}")
        n = int(match.group(1))
        if seen != text(n):
            raise Failure(f"the clipboard held a damaged or mixed text: {seen!r}, written was {text(n)!r}")
        if n < self.last:
            raise Failure(f"the clipboard went back from text {self.last} to text {n}")
        if n != self.last:
            self.distinct += 1
        self.last = n


class Lines:
    """The lines a started process prints, read on a thread so every wait is bounded."""

    def __init__(self, proc, name):
        self.proc = proc
        self.name = name
        self.queue = queue.Queue()
        self.held = collections.deque()  # lines check() took from the queue, not yet read
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            self.queue.put(raw.decode("utf-8", "replace").rstrip("\r\n"))
        self.queue.put(None)

    def _get(self, timeout):
        if self.held:
            return self.held.popleft()
        return self.queue.get(timeout=timeout) if timeout else self.queue.get_nowait()

    def _judge(self, line):
        if line is None:
            raise Failure(f"{self.name} ended early (status {self._status()})")
        if line.startswith("error:"):
            raise Failure(f"{self.name}: {line}")
        return line

    def _status(self):
        # The end of its output comes a moment before the end of the process.
        try:
            return self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            return None

    def check(self):
        """Fails at once with the process's own error when it has reported one
        or ended badly; keeps any other line for next() and poll(). An end
        with status 0 is the process's own (the writer stops at its most
        writes): the caller's wait decides whether it came too early."""
        with contextlib.suppress(queue.Empty):
            while True:
                self.held.append(self.queue.get_nowait())
        for line in self.held:
            if line is None and self._status() == 0:
                break
            self._judge(line)

    def next(self, timeout=WAIT):
        try:
            line = self._get(timeout)
        except queue.Empty:
            raise Failure(f"{self.name} said nothing within {timeout} s") from None
        return self._judge(line)

    def expect(self, pattern):
        line = self.next()
        match = re.fullmatch(pattern, line)
        if not match:
            raise Failure(f"{self.name} said {line!r}, expected {pattern}")
        return match

    def poll(self):
        """The next line if one has arrived, else None."""
        try:
            line = self._get(None)
        except queue.Empty:
            return None
        return self._judge(line)


def tell(proc, line="stop"):
    proc.stdin.write((line + "\n").encode())
    proc.stdin.flush()


def ended(proc, name):
    try:
        status = proc.wait(timeout=WAIT)
    except subprocess.TimeoutExpired:
        raise Failure(f"{name} did not end") from None
    if status != 0:
        raise Failure(f"{name} ended with status {status}")


def race(start, watch_step, stored):
    """The race itself. start(mode, *args) starts the race program; watch_step()
    feeds what the view saw since the last call to the judge and returns the
    judge; stored() is the record as read from outside at the end."""
    writer_proc = start("write", str(LEAST_WRITES), str(MOST_WRITES))
    writer = Lines(writer_proc, "the writer")
    writer.expect("ready")
    stamper_proc = start("stamp")
    stamper = Lines(stamper_proc, "the stamper")
    stamper.expect("stamping")

    def watch(*racing):
        # A racer that failed says why at once, rather than the view waiting out its bound.
        for lines in racing:
            lines.check()
        return watch_step()

    judge = watch()
    harness.wait_until(lambda: watch(stamper, writer).last == 0, WAIT, "the first text on the clipboard")

    tell(writer_proc, "go")
    # The writer goes on until the view has seen the clipboard change often enough.
    harness.wait_until(lambda: watch(stamper, writer).distinct >= DISTINCT_SEEN, WAIT,
                       f"{DISTINCT_SEEN} distinct texts on the clipboard", interval=0.001)
    tell(writer_proc)
    done = None
    deadline = time.monotonic() + WAIT
    while done is None:
        watch(stamper)
        done = writer.poll()
        if done is None and time.monotonic() > deadline:
            raise Failure("the writer did not finish")
        time.sleep(0.001)
    last = int(re.fullmatch(r"wrote (\d+)", done).group(1))
    ended(writer_proc, "the writer")

    tell(stamper_proc)
    stamps = int(stamper.expect(r"stamped (\d+)").group(1))
    ended(stamper_proc, "the stamper")
    # The stamper's last stamp came after the last save.
    harness.wait_until(lambda: watch_step().last == last, WAIT, f"the last text ({last}) on the clipboard")
    record = stored()
    if record != text(last):
        raise Failure(f"the store holds {record!r}, not the last text written {text(last)!r}")
    print(f"writes: {last}, stamps: {stamps}, texts judged: {judge.reads}, "
          f"distinct texts seen: {judge.distinct}; every one whole and in order")


def key_file_value(path):
    """Data in [Text] of the key file, read as text; the race texts need no escapes."""
    section = None
    for line in path.read_text(encoding="utf-8").splitlines():
        if line.startswith("["):
            section = line.strip("[]")
        elif section == "Text" and line.startswith("Data="):
            return line[len("Data="):]
    return None


def run_linux(exe):
    harness.require("Xvfb", "xclip")
    # The clipboard holder leaves the stamper's session; as subreaper this process reaps it.
    wine.become_subreaper()
    with harness.Display(window_manager=False) as display:
        procs = []

        def start(*args):
            proc = display.start([exe, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            procs.append(proc)
            return proc

        judge = Judge()

        def watch_step():
            judge.see(display.clipboard())
            return judge

        config = pathlib.Path(display.env["XDG_CONFIG_HOME"])
        try:
            race(start, watch_step, lambda: key_file_value(config / "tasmel_nadro.ini"))
        finally:
            for proc in procs:
                if proc.poll() is None:
                    proc.kill()
                proc.wait(timeout=10)
    left = harness.reap_children(timeout=15)
    if left:
        raise Failure(f"processes left behind: {left}")


def run_windows(exe):
    harness.require("Xvfb", "xclip", "wine", "wineserver")
    key = r"HKCU\Software\VB and VBA Program Settings\tasmel_nadro\Text"
    with harness.Display(window_manager=False) as display, wine.WineSession(display) as session:
        session.reg_delete(key)

        def start(*args):
            return session.start_exe(exe, *args, stdin=subprocess.PIPE, stdout=subprocess.PIPE)

        watcher_proc = None
        watcher = None
        judge = Judge()

        def watch_step():
            nonlocal watcher_proc, watcher
            if watcher is None:  # started once the stamper stamps, as a third program
                watcher_proc = start("watch")
                watcher = Lines(watcher_proc, "the watcher")
            line = watcher.next() if judge.reads == 0 else watcher.poll()
            while line is not None:
                judge.see(None if line == "<none>" else line)
                line = watcher.poll()
            return judge

        def stored():
            # The record as `reg export` writes it: UTF-16, "name"="value".
            with tempfile.TemporaryDirectory() as folder:
                path = pathlib.Path(folder) / "record.reg"
                session.reg("export", key, "Z:" + str(path).replace("/", "\\"), "/y")
                exported = path.read_bytes().decode("utf-16")
            match = re.search(r'^"Data"="(.*)"\r?$', exported, re.M)
            return match.group(1) if match else None

        race(start, watch_step, stored)
        tell(watcher_proc)
        reads = watcher.expect(r"read (\d+)").group(1)
        ended(watcher_proc, "the watcher")
        print(f"the watcher read the clipboard {reads} times; it reports only changes")
        # Wine's desktop process serves the same text to X11 programs.
        harness.wait_until(lambda: display.clipboard() == text(judge.last), WAIT,
                           "the last text on the X11 clipboard")


def main(argv):
    if len(argv) != 3 or argv[1] not in ("linux", "windows"):
        print(__doc__, file=sys.stderr)
        return 2
    try:
        (run_linux if argv[1] == "linux" else run_windows)(argv[2])
    except (Failure, harness.Timeout) as failure:
        print(f"store race: FAILED: {failure}", file=sys.stderr)
        return 1
    print("store race: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
