"""The programs that stay: the tray resident and the settings window against
their floors, both builds side by side in one run. Used by bench/measure.py.

- Memory: PSS and USS (the pages only they map) of all the tray resident's
  processes together right after start and after N stamps (real left double-clicks on each docked icon with
  xdotool, the floor's icon getting the same clicks; the CLIPBOARD's owner
  changes are counted to show the stamps happened).
- Idle wakeups: the context switches (voluntary and involuntary, every thread
  of every process) over one window with no input, for the tray residents and
  two settings windows (one with the focus in its box, one without) at the
  same time, each against its floor, with the threads that woke.

Linux: tamseltray (the tray and its clipboard holder) and floor_tray docked in
trayer, tamsel (twice) and floor_window, on a private Xvfb display without a window
manager; then, once those have ended, tamseltray again beside floor_tray_sized (the
floor that sizes Form1's menu bar at start, as its Load does) on a display of their
own, for memory only, so that neither floor's pages are shared with the other's and
the floor_tray figures stay as they were measured alone beside it. Windows:
tamseltray.exe, floor_tray_win32.exe, tamsel.exe (twice) and floor_win32.exe under Wine
as the end-to-end tests run them, on a display of their own (wineserver and explorer's
desktop are Wine's, not counted)."""

import os
import pathlib
import struct
import sys
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "e2e"))
import harness  # noqa: E402
import wine  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[1]
LINUX = ROOT / "build" / "linux" / "bin"
WINDOWS = ROOT / "build" / "windows" / "bin"
TEXT = "クリップボードのテキスト"


def descendants(pid):
    table = harness.process_table()
    found, queue = [], [pid]
    while queue:
        current = queue.pop()
        if current in table:
            found.append(current)
            queue += [p for p, (_, parent, _) in table.items() if parent == current]
    return found


def pss_kb(pids):
    total = 0
    for pid in pids:
        for line in pathlib.Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith("Pss:"):
                total += int(line.split()[1])
    return total


PAGE = os.sysconf("SC_PAGE_SIZE")
PFN_MASK = (1 << 55) - 1
PRESENT = 1 << 63


def uss_kb(pids):
    """The private memory of a set of processes (USS), in kB: see own_frames."""
    return len(own_frames(pids)) * PAGE // 1024


def own_frames(pids):
    """The frames of a set of processes' private pages: the pages in memory that no process outside
    the set maps, each once. Per process, a page shared only with the set's other processes (the
    holder's copy-on-write pages from its fork) would count as shared and go missing; so each page
    is found by its frame (/proc/PID/pagemap) and counted when all of its mappings
    (/proc/kpagecount) are the set's own; the zero page and the kernel's own pages (no mapping
    counted) are nobody's. Needs root with CAP_SYS_ADMIN, as the benchmark runs: without it the
    kernel hides the frames, and this fails rather than report nothing as the figure."""
    mapped = {}
    for pid in pids:
        try:
            maps = pathlib.Path(f"/proc/{pid}/maps").read_text().splitlines()
            pagemap = open(f"/proc/{pid}/pagemap", "rb")
        except FileNotFoundError:
            # Its pages would go missing from the figure: a process that ended is no reading.
            raise RuntimeError(f"process {pid} ended before its pages were read") from None
        with pagemap:
            for line in maps:
                start, end = (int(part, 16) for part in line.split()[0].split("-"))
                if line.split()[-1] == "[vsyscall]":
                    continue
                pagemap.seek(start // PAGE * 8)
                entries = pagemap.read((end - start) // PAGE * 8)
                # The kernel reads an ended process's page table back as nothing.
                if len(entries) != (end - start) // PAGE * 8:
                    raise RuntimeError(f"process {pid} ended before its pages were read")
                for (entry,) in struct.iter_unpack("Q", entries):
                    if not entry & PRESENT:
                        continue
                    frame = entry & PFN_MASK
                    # No user page is in frame 0: the kernel hid them all.
                    if not frame:
                        raise PermissionError("the page frames are hidden: USS needs CAP_SYS_ADMIN")
                    mapped[frame] = mapped.get(frame, 0) + 1
    own = set()
    with open("/proc/kpagecount", "rb") as counts:
        for frame, times in mapped.items():
            counts.seek(frame * 8)
            (count,) = struct.unpack("Q", counts.read(8))
            if 0 < count <= times:
                own.add(frame)
    return own


def thread_switches(pids):
    """{(pid, tid, thread name): voluntary + involuntary context switches} of every thread."""
    found = {}
    for pid in pids:
        try:
            tasks = list(pathlib.Path(f"/proc/{pid}/task").iterdir())
        except OSError:
            continue
        for task in tasks:
            try:
                name = (task / "comm").read_text().strip()
                count = sum(int(line.split()[1]) for line in (task / "status").read_text().splitlines()
                            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
            except OSError:
                continue  # a thread that ended
            found[(pid, int(task.name), name)] = count
    return found


def context_switches(pids):
    return sum(thread_switches(pids).values())


class Program:
    def __init__(self, name, proc, icon=None):
        self.name, self.proc, self.icon = name, proc, icon
        self.figures = {}

    def pids(self):
        return descendants(self.proc.pid)


def dock(tray, start, count):
    """Starts a program and waits until its icon is the tray's count-th; (process, icon window)."""
    before = set(tray.icons())
    proc = start()
    icons = tray.wait_icons(count, "the icon to dock", timeout=120)
    new = [i for i in icons if i not in before]
    if len(new) != 1 or proc.poll() is not None:
        raise RuntimeError("the program's icon did not dock")
    return proc, new[0]


def show(display, name, proc, windows_of):
    """Waits until a program shows a window; the window."""
    shown = harness.wait_until(lambda: proc.poll() is None and windows_of(proc), 120, f"{name}'s window")
    return shown[0]


def settle(programs, bound=10):
    # Right after start: once the start-up work is done (no context switches for a moment), bounded;
    # a program that keeps waking (a blinking caret) reaches the bound.
    for _ in range(int(bound / 0.25)):
        first = {p.name: context_switches(p.pids()) for p in programs}
        time.sleep(0.25)
        if all(context_switches(p.pids()) == first[p.name] for p in programs):
            return


def double_clicks(display, tray, program, stamps, delay_ms):
    x, y = tray.centre(program.icon)
    display.run(["xdotool", "mousemove", str(x), str(y), "click", "--repeat", str(2 * stamps), "--delay",
                 str(delay_ms), "1"], timeout=2 * stamps * delay_ms / 1000 + 120)


class Leg:
    """One build's programs on one display: two tray residents and two windows."""

    def __init__(self, display, tray, trays, windows, resident, stamps, delay_ms):
        self.display, self.tray, self.trays, self.windows = display, tray, trays, windows
        self.resident, self.stamps, self.delay_ms = resident, stamps, delay_ms
        self.watch = harness.ClipboardWatch(display)
        self.error = None

    def memory(self, when):
        # Every tray's PSS back to back, before the slower USS walks: PSS moves by a megabyte
        # whenever a process elsewhere on the machine that maps the same libraries starts or
        # ends, and a resident and its floor read a walk apart would not be read alike.
        sets = [(p, p.pids()) for p in self.trays]
        for p, pids in sets:
            p.figures[f"pss_{when}_kb"] = pss_kb(pids)
        for p, pids in sets:
            p.figures[f"uss_{when}_kb"] = uss_kb(pids)
        return sets

    def memory_at_start(self):
        for p, pids in self.memory("start"):
            p.figures["processes"] = len(pids)

    def stamp_phase(self):
        try:
            for p in self.trays:
                before = self.watch.now()
                double_clicks(self.display, self.tray, p, self.stamps, self.delay_ms)
                if p.name == self.resident:
                    # Every stamp changes the CLIPBOARD's owner; the last may still be on its way.
                    try:
                        harness.wait_until(lambda: len(self.watch.changes_after(before)) >= self.stamps, 60,
                                           "the stamps")
                    except harness.Timeout:
                        pass
                    p.figures["clipboard_changes"] = len(self.watch.changes_after(before))
                    # Memory "after the stamps" is only that with every stamp made.
                    if p.figures["clipboard_changes"] < self.stamps:
                        raise RuntimeError(f"{p.name}: {p.figures['clipboard_changes']} clipboard owner changes "
                                           f"from {self.stamps} double-clicks")
            settle(self.trays)
            self.memory("after")
        except BaseException as error:  # reported by the main thread
            self.error = error

    def everyone(self):
        return self.trays + self.windows


def show_windows(display, starts, windows_of):
    """Starts the settings window, its floor and a second settings window, then gives the second
    the focus (a new window takes it on both builds without a window manager): the first is the
    settings window left open while the user works elsewhere, the second the one in use, its box
    holding the focus and its caret."""
    shown = []
    for name, start in starts:
        proc = start()
        shown.append((name, proc, show(display, name, proc, windows_of)))
    display.run(["xdotool", "windowfocus", "--sync", str(shown[-1][2])], timeout=20)
    programs = [Program(name, proc) for name, proc, _ in shown]
    programs[-1].name += " (focused)"
    return programs


def linux_leg(display, stamps, delay_ms):
    tray = harness.Trayer(display).start()
    harness.write_record(display.env["XDG_CONFIG_HOME"], TEXT)
    trays = []
    for count, name in enumerate(("tamseltray", "floor_tray"), start=1):
        proc, icon = dock(tray, lambda: display.start([str(LINUX / name)]), count)
        trays.append(Program(name, proc, icon))
    windows = show_windows(display, [(name, lambda name=name: display.start([str(LINUX / name)]))
                                     for name in ("tamsel", "floor_window", "tamsel")],
                           lambda p: display.windows(pid=p.pid))
    return Leg(display, tray, trays, windows, "tamseltray", stamps, delay_ms)


def windows_leg(display, session, stamps, delay_ms):
    tray = harness.Trayer(display).start()
    session.reg_add(r"HKCU\Software\VB and VBA Program Settings\tasmel_nadro\Text", "Data", TEXT)
    trays = []
    for count, name in enumerate(("tamseltray.exe", "floor_tray_win32.exe"), start=1):
        proc, icon = dock(tray, lambda: session.start_exe(WINDOWS / name), count)
        trays.append(Program(name, proc, icon))
    windows = show_windows(display, [(name, lambda name=name: session.start_exe(WINDOWS / name))
                                     for name in ("tamsel.exe", "floor_win32.exe", "tamsel.exe")],
                           session.windows_of)
    return Leg(display, tray, trays, windows, "tamseltray.exe", stamps, delay_ms)


def woken_threads(before, after):
    """{thread name: context switches} of the threads that woke, most first."""
    woke = {}
    for key, count in after.items():
        delta = count - before.get(key, 0)
        if delta:
            woke[key[2]] = woke.get(key[2], 0) + delta
    return dict(sorted(woke.items(), key=lambda item: -item[1]))


FONT_FILES = (".ttf", ".otf", ".ttc", ".otc", ".pfb", ".pcf", ".pcf.gz")


def mapped_files(pids):
    """The files on disk a set of processes maps, its programs' own executables aside."""
    found, own = set(), set()
    for pid in pids:
        try:
            own.add(os.readlink(f"/proc/{pid}/exe"))
            lines = pathlib.Path(f"/proc/{pid}/maps").read_text().splitlines()
        except OSError:
            continue
        for line in lines:
            fields = line.split(None, 5)
            if len(fields) == 6 and fields[5].startswith("/") and not fields[5].startswith(("/memfd:", "/dev/")) \
                    and not fields[5].endswith(" (deleted)"):
                found.add(fields[5])
    return found - own


def check_same_job(resident, floor, name):
    """Fails unless a floor's processes (pids) map the same font files as the resident's and no
    other file the resident's do not: a font file's pages count as a program's own while nothing
    else maps them, so a floor in another face would carry them alone, and a library or plugin
    the resident does not load would be a cost of the floor's alone."""
    ours, theirs = mapped_files(resident), mapped_files(floor)
    faces = [{path for path in files if path.lower().endswith(FONT_FILES)} for files in (ours, theirs)]
    if faces[0] != faces[1]:
        raise RuntimeError(f"tamseltray maps the fonts {sorted(faces[0])}, {name} {sorted(faces[1])}")
    if theirs - ours:
        raise RuntimeError(f"{name} maps what tamseltray does not: {sorted(theirs - ours)}")


def measure_beside(floor, stamps, delay_ms):
    """Memory of tamseltray beside another floor on a display of their own, after start and
    after the stamps: {program: figures}. Run after measure(), whose programs have ended."""
    with harness.Display(window_manager=False) as display:
        tray = harness.Trayer(display).start()
        harness.write_record(display.env["XDG_CONFIG_HOME"], TEXT)
        trays = []
        for count, name in enumerate(("tamseltray", floor), start=1):
            proc, icon = dock(tray, lambda: display.start([str(LINUX / name)]), count)
            trays.append(Program(name, proc, icon))
        leg = Leg(display, tray, trays, [], "tamseltray", stamps, delay_ms)
        try:
            settle(trays)
            check_same_job(trays[0].pids(), trays[1].pids(), floor)
            leg.memory_at_start()
            # Each is itself and its holder: a holder gone would leave its program's figure short.
            counts = {p.name: p.figures["processes"] for p in trays}
            if set(counts.values()) != {2}:
                raise RuntimeError(f"the trays run as {counts} processes, not each with its holder")
            leg.stamp_phase()
            if leg.error:
                raise leg.error
            # The clicks on the floor's icon may not load what the resident's stamps do not.
            check_same_job(trays[0].pids(), trays[1].pids(), floor)
        finally:
            leg.watch.close()
        return {p.name: p.figures for p in trays}


def measure(idle, stamps, delay_ms, windows):
    """{"linux"|"windows": {program: figures}}."""
    results = {}
    stack, legs = [], []
    try:
        linux_display = harness.Display(window_manager=False).__enter__()
        stack.append(linux_display)
        legs.append(("linux", linux_leg(linux_display, stamps, delay_ms)))
        if windows:
            wine.prepare()
            wine_display = harness.Display(window_manager=False).__enter__()
            stack.append(wine_display)
            session = wine.WineSession(wine_display).__enter__()
            stack.append(session)
            legs.append(("windows", windows_leg(wine_display, session, stamps, delay_ms)))

        everyone = [p for _, leg in legs for p in leg.everyone()]
        settle(everyone)
        for _, leg in legs:
            leg.memory_at_start()
        # One idle window for every program at once: no input anywhere.
        first = {p.name: thread_switches(p.pids()) for p in everyone}
        time.sleep(idle)
        for p in everyone:
            last = thread_switches(p.pids())
            p.figures["idle_seconds"] = idle
            p.figures["idle_context_switches"] = sum(last.values()) - sum(first[p.name].values())
            p.figures["idle_threads_woken"] = woken_threads(first[p.name], last)
        # The builds' displays are independent: their stamps run at the same time.
        threads = [threading.Thread(target=leg.stamp_phase) for _, leg in legs]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for platform, leg in legs:
            if leg.error:
                raise leg.error
            results[platform] = {p.name: p.figures for p in leg.everyone()}
    finally:
        for _, leg in legs:
            leg.watch.close()
        for item in reversed(stack):
            item.__exit__(None, None, None)
    return results
