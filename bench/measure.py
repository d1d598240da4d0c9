"""Every benchmark of both builds in one run, printed as one table in which each
figure is judged as a ratio against a floor measured in the same run. Called
by bench/run, which builds what is measured first.

    measure.py [--runs N] [--warmup N] [--idle SECONDS] [--stamps N] [--shows N] [--linux-only]

- Start to mapped (copy, tamsel): mapwait times exec to the first map of a
  top-level window on a private Xvfb display without a window manager; the
  programs and their floors run in interleaved rounds (the order turned each
  round), so drift on a shared machine hits all of them alike; medians, with
  the 95 % interval of each ratio. copy against floor_window (Linux) and
  floor_win32.exe (Wine), the one-label windows; tamsel against floor_mform
  and floor_mform_win32.exe, the same settings window built by hand, and
  against the one-label windows as context.
- The tray's first pop-up menu and first Form1, input to the window mapped
  (mapwait --input), against the same shown again, fresh starts.
- The tray resident and the settings window (bench/residents.py): memory,
  idle wakeups; the Linux tray's memory also against floor_tray_sized, the
  floor that does Form1's Load's job too (its menu bar sized at start), on a
  display of their own after the rest.
- In process, Linux build: the icon's double-click notification to the text
  on the clipboard (tray_bench), one stamp (stamp_bench), both against an X
  round trip on the same display, the stamp also against the same work by
  hand (a bare holder process taking a selection); one save (save_bench) against the same
  bytes replaced by hand. Under Wine: the double-click and a stamp
  (tray_bench_win32) and one save through the registry store
  (save_bench_win32), each against the same work by hand with the bare API.

Writes build/linux/bench/results.json and report.txt."""

import argparse
import datetime
import json
import os
import pathlib
import platform
import random
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "e2e"))
import harness  # noqa: E402
import residents  # noqa: E402
import wine  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[1]
LINUX = ROOT / "build" / "linux" / "bin"
WINDOWS = ROOT / "build" / "windows" / "bin"
OUT = ROOT / "build" / "linux" / "bench"
MAPWAIT = LINUX / "mapwait"
TEXT = "クリップボードのテキスト"  # what the in-process benchmarks stamp
# The benchmark's own targets for a ratio; the idle wakeups' target is a count.
START_TARGET = 1.1
MEMORY_TARGET = 1.1
# The settings window against the same window built by hand: nearly all of its start is the
# floor's too, so the target is closer, and judged on at least 100 rounds with the interval shown.
SAME_WINDOW_TARGET = 1.05
# One stamp on Linux, in X round trips: it asks the server for the ownership and waits for its word.
STAMP_TARGET = 3


def session_bus():
    """A private session bus for the whole run, as a desktop session has one. Without any, Qt's
    D-Bus client autolaunches a bus daemon on the display at every start, which is neither the
    programs' cost nor a desktop's."""
    proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
    address = proc.stdout.readline().decode().strip()
    if not address:
        proc.kill()
        proc.wait()
        raise RuntimeError("dbus-daemon did not start")
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
    return proc


def start_to_mapped(env, programs, runs, warmup, timeout):
    """{name: [milliseconds]} of each (name, argv), in interleaved rounds."""
    figures = {name: [] for name, _ in programs}
    for round_ in range(warmup + runs):
        turn = round_ % len(programs)
        for name, argv in programs[turn:] + programs[:turn]:
            out = subprocess.run([str(MAPWAIT), "--timeout", str(timeout), *argv], env=env, capture_output=True,
                                 text=True, timeout=timeout + 30)
            if out.returncode != 0:
                raise RuntimeError(f"start to mapped of {name}: {out.stderr.strip()}")
            if round_ >= warmup:
                figures[name].append(float(out.stdout.split()[0]))
    return figures


def figures_of(argv, env):
    """Runs an in-process benchmark; its "name value" lines as a dict."""
    out = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=600)
    if out.returncode != 0:
        raise RuntimeError(f"{pathlib.Path(argv[0]).name} failed ({out.returncode}): {out.stderr.strip()}")
    return {key: float(value) for key, value in (line.split() for line in out.stdout.splitlines() if line.strip())}


# Form1's "OK" button, in its client area at 96 DPI (the menu bar hidden: the client at the top).
OK_AT = ((600 + 1095 // 2) // 15, (1750 + (1935 - 1750) // 2) // 15)


def answer_ms(env, display, argv, timeout):
    """(milliseconds, window): input given to a running program, to the first window it maps."""
    out = subprocess.run([str(MAPWAIT), "--input", "--timeout", str(timeout), *argv], env=env, capture_output=True,
                         text=True, timeout=timeout + 30)
    if out.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)}: {out.stderr.strip()}")
    value, _, window = out.stdout.split()
    return float(value), int(window, 16)


def first_shows(display, env, start, runs, timeout):
    """The tray resident's first pop-up menu (right click on its icon to the menu mapped) and its
    first Form1 (the menu's "バージョン情報..." to the window mapped), each against the same shown
    again in the same run; a fresh start each run. {"popup_first_ms": [...], ...}."""
    figures = {key: [] for key in ("popup_first_ms", "popup_again_ms", "form1_first_ms", "form1_again_ms")}
    tray = harness.Trayer(display).start()
    for _ in range(runs):
        proc = start()
        icon = tray.wait_icons(1, "the icon to dock", timeout=120)[0]
        residents.settle([residents.Program("tamseltray", proc)])
        x, y = tray.centre(icon)
        for when in ("first", "again"):
            took, menu = answer_ms(env, display, ["xdotool", "mousemove", str(x), str(y), "click", "3"], timeout)
            figures[f"popup_{when}_ms"].append(took)
            left, top, width, height = display.geometry(menu)
            # The first row, "バージョン情報...".
            took, window = answer_ms(env, display, ["xdotool", "mousemove", str(left + width // 2),
                                                    str(int(top + height * 0.2)), "click", "1"], timeout)
            if window not in display.windows(name="^ViruZiva Sample$"):
                raise RuntimeError("the menu's first item mapped another window than Form1")
            figures[f"form1_{when}_ms"].append(took)
            left, top, _, _ = display.geometry(window)
            display.run(["xdotool", "mousemove", str(left + OK_AT[0]), str(top + OK_AT[1]), "click", "1"])
            harness.wait_until(lambda: window not in display.windows(name="^ViruZiva Sample$"), timeout,
                               "OK to hide Form1")
        # Ended by its menu's last row, "このソフトの終了", which takes the icon away.
        _, menu = answer_ms(env, display, ["xdotool", "mousemove", str(x), str(y), "click", "3"], timeout)
        left, top, width, height = display.geometry(menu)
        display.run(["xdotool", "mousemove", str(left + width // 2), str(int(top + height * 0.8)), "click", "1"])
        harness.wait_until(lambda: proc.poll() is not None, timeout, "the tray resident to end")
        tray.wait_icons(0, "the icon to go", timeout=timeout)
    return figures


def linux_leg(args, results):
    with harness.Display(window_manager=False) as display:
        mapped = start_to_mapped(display.env, [(name, [str(LINUX / name)]) for name in ("copy", "tamsel",
                                                                                       "floor_window", "floor_mform")],
                                 args.runs, args.warmup, 20)
        results["linux"]["mapped_ms"] = mapped
        results["linux"]["stamp"] = figures_of([str(LINUX / "stamp_bench")], display.env)
        results["linux"]["save"] = figures_of([str(LINUX / "save_bench")], display.env)
        results["linux"]["tray"] = figures_of([str(LINUX / "tray_bench")], display.env)
        # The holder outlives tray_bench and serves what its last double-click stamped.
        served = display.clipboard()
        if served != TEXT:
            raise RuntimeError(f"after tray_bench the clipboard holds {served!r}, not its text")
    with harness.Display(window_manager=False) as display:
        harness.write_record(display.env["XDG_CONFIG_HOME"], TEXT)
        results["linux"]["shows"] = first_shows(display, display.env, lambda: display.start([str(LINUX / "tamseltray")]),
                                                args.shows, 20)


def windows_leg(args, results):
    wine.prepare()
    with harness.Display(window_manager=False) as display, wine.WineSession(display) as session:
        # mapwait's bound covers Wine's slow starts on a loaded machine.
        programs = [(name, ["wine", str(WINDOWS / f"{name}.exe")])
                    for name in ("copy", "tamsel", "floor_win32", "floor_mform_win32")]
        results["windows"]["mapped_ms"] = start_to_mapped(session.env, programs, args.runs, args.warmup, 60)
        results["windows"]["tray"] = figures_of(["wine", str(WINDOWS / "tray_bench_win32.exe")], session.env)
        results["windows"]["save"] = figures_of(["wine", str(WINDOWS / "save_bench_win32.exe")], session.env)
        # Wine's desktop hands the Windows clipboard to X11 after the program has gone.
        try:
            harness.wait_until(lambda: display.clipboard() == TEXT, 30, "the text on the X11 clipboard")
        except harness.Timeout:
            raise RuntimeError(f"after tray_bench_win32 the clipboard holds {display.clipboard()!r}, not its text")
    with harness.Display(window_manager=False) as display, wine.WineSession(display) as session:
        results["windows"]["shows"] = first_shows(display, session.env,
                                                  lambda: session.start_exe(WINDOWS / "tamseltray.exe"), args.shows, 60)


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def ratio_interval(own, floor, resamples=2000):
    """The 95 % interval of the ratio of the medians, by a bootstrap over the rounds: each
    round's figures are resampled together, as they ran interleaved under the same load."""
    pairs = list(zip(own, floor))
    draw = random.Random(1)
    ratios = sorted(median([own for own, _ in sample]) / median([floor for _, floor in sample])
                    for sample in ([draw.choice(pairs) for _ in pairs] for _ in range(resamples)))
    return ratios[int(0.025 * resamples)], ratios[int(0.975 * resamples) - 1]


def machine():
    model = next((line.split(":", 1)[1].strip() for line in pathlib.Path("/proc/cpuinfo").read_text().splitlines()
                  if line.startswith("model name")), platform.machine())
    memory_kb = next(int(line.split()[1]) for line in pathlib.Path("/proc/meminfo").read_text().splitlines()
                     if line.startswith("MemTotal:"))
    return f"{model}, {os.cpu_count()} logical cores, {memory_kb / 1024 / 1024:.0f} GiB RAM"


def table(results, args):
    # (measure, build, program, its figure, floor, its figure, ratio, USS ratio, target, verdict)
    rows = []

    def ratio_row(measure, build, program, value, floor, floor_value, unit, target, interval=None, uss=None):
        # Judged as shown, to two places; the interval, where there is one, beside it.
        ratio = round(value / floor_value, 2)
        verdict = "-" if target is None else ("met" if ratio <= target else "MISSED")
        shown = f"{ratio:.2f}" + (f" ({interval[0]:.2f}-{interval[1]:.2f})" if interval else "")
        uss_ratio = "-"
        if uss:
            own_uss, floor_uss = uss
            uss_ratio = f"{own_uss / floor_uss:.2f}"
        rows.append((measure, build, program, f"{value:.1f} {unit}" if unit != "kB" else f"{value:.0f} kB", floor,
                     f"{floor_value:.1f} {unit}" if unit != "kB" else f"{floor_value:.0f} kB", shown, uss_ratio,
                     "-" if target is None else f"<= {target}", verdict))

    builds = [("linux", "Linux", "", "floor_window", "floor_tray")]
    if "windows" in results:
        builds.append(("windows", "Wine", ".exe", "floor_win32.exe", "floor_tray_win32.exe"))
    # copy against the one-label window, tamsel against the same window built by hand and, as
    # context only, against the one-label window.
    for key, program, floor_of, target in (
            ("copier start to mapped", "copy", lambda floor: floor, START_TARGET),
            ("settings start to mapped", "tamsel",
             lambda floor: floor.replace("floor_win32", "floor_mform_win32").replace("floor_window", "floor_mform"),
             SAME_WINDOW_TARGET),
            ("settings start to mapped", "tamsel", lambda floor: floor, None)):
        for platform_, build, suffix, window_floor, _ in builds:
            mapped = results[platform_]["mapped_ms"]
            floor = floor_of(window_floor)
            own, base = mapped[program], mapped[floor.removesuffix(".exe")]
            ratio_row(key, build, program + suffix, median(own), floor, median(base), "ms", target,
                      interval=ratio_interval(own, base))
    residents_ = results["residents"]
    for key, figure in (("tray memory (PSS) after start", "pss_start_kb"),
                        (f"tray memory (PSS) after {args.stamps} stamps", "pss_after_kb")):
        for platform_, build, suffix, _, floor in builds:
            own = residents_[platform_]["tamseltray" + suffix]
            base = residents_[platform_][floor]
            uss = figure.replace("pss", "uss")
            ratio_row(key, build, "tamseltray" + suffix, own[figure], floor, base[figure], "kB", MEMORY_TARGET,
                      uss=(own[uss], base[uss]))
    # The Linux tray against the floor that also sizes Form1's menu bar at start, as its Load
    # needs to place the window where it does: beside floor_tray, not instead of it.
    sized = residents_["linux_sized"]
    for key, figure in (("tray memory (PSS) after start, floor doing Load's job", "pss_start_kb"),
                        (f"tray memory (PSS) after {args.stamps} stamps, floor doing Load's job", "pss_after_kb")):
        own, base = sized["tamseltray"], sized["floor_tray_sized"]
        uss = figure.replace("pss", "uss")
        ratio_row(key, "Linux", "tamseltray", own[figure], "floor_tray_sized", base[figure], "kB", MEMORY_TARGET,
                  uss=(own[uss], base[uss]))
    for program, tray in (("tamseltray", True), ("tamsel", False), ("tamsel (focused)", False)):
        for platform_, build, suffix, window_floor, tray_floor in builds:
            floor = tray_floor if tray else window_floor
            name = program.replace(" ", suffix + " ", 1) if " " in program else program + suffix
            own = residents_[platform_][name]["idle_context_switches"]
            base = residents_[platform_][floor]["idle_context_switches"]
            ratio = f"{own / base:.2f}" if base else ("-" if own == 0 else "inf")
            rows.append((f"idle wakeups over {args.idle:.0f} s", build, name, str(own), floor, str(base),
                         ratio, "-", "0", "met" if own == 0 else "MISSED"))
    # The tray's first pop-up menu and first Form1 against the same shown again: what the first
    # show makes (Form1's controls, under Wine) is in the first, once per run.
    for platform_, build, suffix, _, _ in builds:
        shows = results[platform_]["shows"]
        for what, key in (("first pop-up menu, click to mapped", "popup"),
                          ("first Form1, menu item to mapped", "form1")):
            ratio_row(what, build, "tamseltray" + suffix, median(shows[f"{key}_first_ms"]), "the same again",
                      median(shows[f"{key}_again_ms"]), "ms", None)
    linux = results["linux"]
    ratio_row("icon notification to clipboard", "Linux", "tray_bench", linux["tray"]["double_click_us"],
              "X round trip", linux["tray"]["floor_round_trip_us"], "us", None)
    if "windows" in results:
        own = results["windows"]["tray"]
        ratio_row("icon notification to clipboard", "Wine", "tray_bench_win32", own["double_click_us"],
                  "same work by hand", own["floor_by_hand_us"], "us", None)
    ratio_row("one stamp in process", "Linux", "stamp_bench", linux["stamp"]["stamp_us"], "X round trip",
              linux["stamp"]["floor_round_trip_us"], "us", STAMP_TARGET)
    ratio_row("one stamp in process", "Linux", "stamp_bench", linux["stamp"]["stamp_us"], "same work by hand",
              linux["stamp"]["floor_by_hand_us"], "us", None)
    if "windows" in results:
        own = results["windows"]["tray"]
        ratio_row("one stamp in process", "Wine", "tray_bench_win32", own["stamp_us"], "same work by hand",
                  own["floor_by_hand_us"], "us", None)
    ratio_row("one save in process", "Linux", "save_bench", linux["save"]["save_us"], "same bytes by hand",
              linux["save"]["floor_durable_us"], "us", None)
    if "windows" in results:
        own = results["windows"]["save"]
        ratio_row("one save in process", "Wine", "save_bench_win32", own["save_us"], "same calls by hand",
                  own["floor_by_hand_us"], "us", None)

    header = ("measure", "build", "program", "its figure", "floor", "floor figure", "ratio", "USS ratio", "target",
              "verdict")
    widths = [max(len(str(row[i])) for row in rows + [header]) for i in range(len(header))]
    lines = ["| " + " | ".join(str(cell).ljust(widths[i]) for i, cell in enumerate(row)) + " |"
             for row in [header]]
    lines.append("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    lines += ["| " + " | ".join(str(cell).ljust(widths[i]) for i, cell in enumerate(row)) + " |" for row in rows]
    return lines


def notes(results, args):
    lines = []
    for platform_, build in (("linux", "Linux"), ("windows", "Wine")):
        for name, figures in results["residents"].get(platform_, {}).items():
            woken = figures.get("idle_threads_woken")
            if woken:
                threads = ", ".join(f"{thread} {count}" for thread, count in woken.items())
                lines.append(f"- idle, {build} {name}: threads woken: {threads}")
    linux = results["linux"]
    lines.append(f"- stamp parts (Linux, in process): record read {linux['stamp']['record_read_us']:.1f} us, "
                 f"clipboard set through the holder {linux['stamp']['clipboard_set_us']:.1f} us")
    lines.append(f"- save floor without fsync (bare write and rename): {linux['save']['floor_bare_us']:.1f} us")
    for platform_, build in (("linux", "Linux"), ("linux_sized", "Linux, beside floor_tray_sized"),
                             ("windows", "Wine")):
        if platform_ in results["residents"]:
            own = results["residents"][platform_]["tamseltray" + (".exe" if platform_ == "windows" else "")]
            lines.append(f"- tray stamps, {build}: {own['clipboard_changes']} clipboard owner changes from "
                         f"{args.stamps} double-clicks; {own['processes']} process(es)")
    for platform_, build, suffix, floor in (("linux", "Linux", "", "floor_tray"),
                                            ("linux_sized", "Linux, beside floor_tray_sized", "", "floor_tray_sized"),
                                            ("windows", "Wine", ".exe", "floor_tray_win32.exe")):
        if platform_ in results["residents"]:
            own = results["residents"][platform_]["tamseltray" + suffix]
            base = results["residents"][platform_][floor]
            lines.append(f"- tray USS, {build}: {own['uss_start_kb']} kB after start, {own['uss_after_kb']} kB after "
                         f"the stamps; {floor} {base['uss_start_kb']} and {base['uss_after_kb']} kB")
    for platform_, build in (("linux", "Linux"), ("windows", "Wine")):
        if "shows" in results.get(platform_, {}):
            shows = results[platform_]["shows"]
            slowest = max(shows["popup_first_ms"] + shows["form1_first_ms"])
            lines.append(f"- first shows, {build}: pop-up menu {median(shows['popup_first_ms']):.1f} ms, Form1 "
                         f"{median(shows['form1_first_ms']):.1f} ms (medians of {len(shows['popup_first_ms'])} "
                         f"starts; the slowest {slowest:.1f} ms, {'under' if slowest < 50 else 'over'} 50 ms)")
    return lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=100)
    parser.add_argument("--warmup", type=int, default=3)
    parser.add_argument("--idle", type=float, default=60)
    parser.add_argument("--stamps", type=int, default=1000)
    parser.add_argument("--shows", type=int, default=5)
    parser.add_argument("--linux-only", action="store_true")
    args = parser.parse_args()
    OUT.mkdir(parents=True, exist_ok=True)

    started = time.monotonic()
    began = datetime.datetime.now(datetime.timezone.utc)
    load_before = os.getloadavg()
    bus = session_bus()
    results = {"linux": {}}
    try:
        linux_leg(args, results)
        if not args.linux_only:
            results["windows"] = {}
            windows_leg(args, results)
        results["residents"] = residents.measure(args.idle, args.stamps, 25, not args.linux_only)
        results["residents"]["linux_sized"] = residents.measure_beside("floor_tray_sized", args.stamps, 25)
    finally:
        bus.terminate()
        bus.wait(timeout=10)
        # What was measured before a failing pass is kept too.
        (OUT / "results.json").write_text(json.dumps(results, indent=2, ensure_ascii=False))

    minutes = (time.monotonic() - started) / 60
    report = [f"Tamsel benchmarks, {began:%Y-%m-%d %H:%M} UTC, {machine()}",
              f"load average (1 min) {load_before[0]:.1f} at the start, {os.getloadavg()[0]:.1f} at the end; "
              f"{minutes:.1f} min; start to mapped: {args.runs} interleaved rounds, medians, the ratio's 95 % "
              f"interval (bootstrap over the rounds) in brackets",
              ""]
    report += table(results, args)
    report += [""] + notes(results, args)
    text = "\n".join(report) + "\n"
    (OUT / "report.txt").write_text(text)
    print(text, end="")
    return 0


if __name__ == "__main__":
    sys.exit(main())
