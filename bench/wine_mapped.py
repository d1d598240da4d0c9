"""Start to mapped under Wine: runs hyperfine over mapwait for Windows programs
inside a Wine session as the end-to-end tests set it up (the tests' prefix,
the Japanese locale, wineserver and explorer's desktop) on a private Xvfb
display without a window manager. Called by bench/run.

    wine_mapped.py --mapwait PATH --out DIR --runs N --warmup N NAME=EXE...

Writes DIR/wine-mapped.json (hyperfine) and DIR/wine-NAME.ms (mapwait's own figures)."""

import argparse
import pathlib
import shlex
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "e2e"))
import harness  # noqa: E402
import wine  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mapwait", required=True)
    parser.add_argument("--out", required=True, type=pathlib.Path)
    parser.add_argument("--runs", type=int, required=True)
    parser.add_argument("--warmup", type=int, required=True)
    parser.add_argument("programs", nargs="+", metavar="NAME=EXE")
    args = parser.parse_args()

    args.out.mkdir(parents=True, exist_ok=True)
    commands = []
    for program in args.programs:
        name, _, exe = program.partition("=")
        record = args.out / f"wine-{name}.ms"
        record.unlink(missing_ok=True)
        # mapwait's bound covers Wine's slow starts on a loaded machine.
        commands += ["-n", name, shlex.join([args.mapwait, "--timeout", "60", "--record", str(record),
                                             "wine", exe])]
    wine.prepare()
    with harness.Display(window_manager=False) as display, wine.WineSession(display) as session:
        status = subprocess.run(["hyperfine", "-N", "--warmup", str(args.warmup), "--runs", str(args.runs),
                                 "--export-json", str(args.out / "wine-mapped.json"), *commands],
                                env=session.env).returncode
    return status


if __name__ == "__main__":
    sys.exit(main())
