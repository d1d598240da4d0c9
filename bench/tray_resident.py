"""The tray resident against its floor, both builds side by side in one run:
resident memory (PSS of all the program's processes together) right after
start and after 1000 stamps, and the context switches of those processes
over an idle window with no input. Called by bench/run.

    tray_resident.py --out DIR --idle SECONDS --stamps N [--linux-only]
        NAME=ARGV... (see bench/run)

Linux: tamseltray (the tray and its clipboard holder) and floor_tray, docked
in trayer on a private Xvfb display. Windows: tamseltray.exe and
floor_tray_win32.exe under Wine as the end-to-end tests run them, docked in
trayer through Wine's desktop. The stamps are real left double-clicks on each
docked icon (xdotool), the floor's icon getting the same clicks; the
CLIPBOARD's owner changes are counted to show the stamps happened.

Writes DIR/tray.json and prints a table."""

import argparse
import json
import os
import pathlib
import signal
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "e2e"))
import harness  # noqa: E402
import wine  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[1]
LINUX = ROOT / "build" / "linux" / "bin"
WINDOWS = ROOT / "build" / "windows" / "bin"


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


def context_switches(pids):
    """Voluntary and involuntary context switches of every thread of the processes."""
    total = 0
    for pid in pids:
        for task in pathlib.Path(f"/proc/{pid}/task").iterdir():
            try:
                for line in (task / "status").read_text().splitlines():
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
            except OSError:
                pass  # a thread that ended
    return total


class Resident:
    def __init__(self, name, proc, icon):
        self.name, self.proc, self.icon = name, proc, icon
        self.figures = {}

    def pids(self):
        return descendants(self.proc.pid)


def dock(display, tray, start, count):
    """Starts a program and waits until its icon is the tray's count-th; the icon's window."""
    before = set(tray.icons())
    proc = start()
    icons = tray.wait_icons(count, "the icon to dock", timeout=120)
    new = [i for i in icons if i not in before]
    if len(new) != 1 or proc.poll() is not None:
        raise RuntimeError("the program's icon did not dock")
    return proc, new[0]


def settle(residents):
    # Right after start: once every icon has docked and the start-up work is done (no more
    # context switches for a moment, bounded).
    for _ in range(40):
        first = {r.name: context_switches(r.pids()) for r in residents}
        time.sleep(0.25)
        if all(context_switches(r.pids()) == first[r.name] for r in residents):
            return


def double_clicks(display, tray, resident, stamps, delay_ms):
    x, y = tray.centre(resident.icon)
    display.run(["xdotool", "mousemove", str(x), str(y), "click", "--repeat", str(2 * stamps), "--delay",
                 str(delay_ms), "1"], timeout=2 * stamps * delay_ms / 1000 + 120)


def measure(display, tray, residents, program, idle, stamps, delay_ms, watch):
    settle(residents)
    for r in residents:
        r.figures["pss_start_kb"] = pss_kb(r.pids())
        r.figures["processes"] = len(r.pids())
    return lambda: stamp_phase(display, tray, residents, program, stamps, delay_ms, watch)


def stamp_phase(display, tray, residents, program, stamps, delay_ms, watch):
    for r in residents:
        before = watch.now()
        double_clicks(display, tray, r, stamps, delay_ms)
        if r.name == program:
            # Every stamp changes the CLIPBOARD's owner; the last may still be on its way.
            try:
                harness.wait_until(lambda: len(watch.changes_after(before)) >= stamps, 60, "the stamps")
            except harness.Timeout:
                pass
            r.figures["clipboard_changes"] = len(watch.changes_after(before))
    settle(residents)
    for r in residents:
        r.figures["pss_after_kb"] = pss_kb(r.pids())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True, type=pathlib.Path)
    parser.add_argument("--idle", type=float, default=60)
    parser.add_argument("--stamps", type=int, default=1000)
    parser.add_argument("--delay-ms", type=int, default=25)
    parser.add_argument("--linux-only", action="store_true")
    args = parser.parse_args()
    args.out.mkdir(parents=True, exist_ok=True)
    results = {}

    with harness.Display(window_manager=False) as linux_display:
        linux_tray = harness.Trayer(linux_display).start()
        harness.write_record(linux_display.env["XDG_CONFIG_HOME"], "クリップボードのテキスト")
        linux = []
        for count, (name, argv) in enumerate((("tamseltray", [str(LINUX / "tamseltray")]),
                                              ("floor_tray", [str(LINUX / "floor_tray")])), start=1):
            proc, icon = dock(linux_display, linux_tray, lambda: linux_display.start(argv), count)
            linux.append(Resident(name, proc, icon))
        linux_watch = harness.ClipboardWatch(linux_display)
        phases = [measure(linux_display, linux_tray, linux, "tamseltray", args.idle, args.stamps,
                          args.delay_ms, linux_watch)]
        groups = [("linux", linux)]

        stack = []
        if not args.linux_only:
            wine.prepare()
            wine_display = harness.Display(window_manager=False).__enter__()
            stack.append(wine_display)
            wine_tray = harness.Trayer(wine_display).start()
            session = wine.WineSession(wine_display).__enter__()
            stack.append(session)
            session.reg_add(r"HKCU\Software\VB and VBA Program Settings\tasmel_nadro\Text", "Data",
                            "クリップボードのテキスト")
            windows = []
            for count, (name, exe) in enumerate((("tamseltray.exe", WINDOWS / "tamseltray.exe"),
                                                 ("floor_tray_win32.exe", WINDOWS / "floor_tray_win32.exe")),
                                                start=1):
                proc, icon = dock(wine_display, wine_tray, lambda: session.start_exe(exe), count)
                windows.append(Resident(name, proc, icon))
            wine_watch = harness.ClipboardWatch(wine_display)
            phases.append(measure(wine_display, wine_tray, windows, "tamseltray.exe", args.idle, args.stamps,
                                  args.delay_ms, wine_watch))
            groups.append(("windows", windows))

        try:
            # One idle window for every program at once: no input anywhere.
            everyone = [r for _, group in groups for r in group]
            first = {r.name: context_switches(r.pids()) for r in everyone}
            time.sleep(args.idle)
            for r in everyone:
                r.figures["idle_context_switches"] = context_switches(r.pids()) - first[r.name]
                r.figures["idle_seconds"] = args.idle
            for phase in phases:
                phase()
            for platform, group in groups:
                results[platform] = {r.name: r.figures for r in group}
        finally:
            for item in reversed(stack):
                item.__exit__(None, None, None)
            for r in linux:
                if r.proc.poll() is None:
                    os.killpg(r.proc.pid, signal.SIGTERM)
                    r.proc.wait(timeout=10)
    (args.out / "tray.json").write_text(json.dumps(results, indent=2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
