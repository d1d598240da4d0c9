"""Runs end-to-end tests, then checks that they left nothing behind.

    python3 tests/e2e/run.py PATTERN     e.g. 'test_*_linux.py'

After the suite it fails, with a list, when any of these remain:
- a process started under this run: everything the tests start inherits a
  marker in its environment, daemons and forked holders included;
- a file or folder in the run's own temporary folder (TMPDIR for the run,
  where Wine's server folder lands too) or a stale X display lock the run made;
- a sanitizer report: the files that ASAN_OPTIONS/UBSAN_OPTIONS log_path
  names, which also catch a report of a process nobody waits for. CTest
  runs of the same build, before this one, are covered by the same files."""

import contextlib
import glob
import os
import pathlib
import shutil
import signal
import sys
import tempfile
import time
import unittest
import uuid

HERE = pathlib.Path(__file__).resolve().parent
MARKER = "TAMSEL_E2E_RUN"


def marked_processes(run_id):
    """{pid: command line} of every process whose environment carries this run's marker."""
    needle = f"{MARKER}={run_id}".encode()
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            environ = pathlib.Path(f"/proc/{entry}/environ").read_bytes().split(b"\0")
            cmdline = pathlib.Path(f"/proc/{entry}/cmdline").read_bytes()
        except OSError:
            continue
        if needle in environ:
            found[int(entry)] = cmdline.replace(b"\0", b" ").decode("utf-8", "replace").strip()
    return found


def stale_x_locks(numbers):
    """The locks of this run's displays whose server has gone without removing them.
    Only this run's: other runs on the machine come and go meanwhile."""
    stale = []
    for number in sorted(set(numbers)):
        lock = f"/tmp/.X{number}-lock"
        try:
            pid = int(pathlib.Path(lock).read_text().strip())
        except (OSError, ValueError):
            continue
        if not pathlib.Path(f"/proc/{pid}").exists():
            stale.append(lock)
    return stale


def sanitizer_reports():
    paths = set()
    for variable in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        for option in os.environ.get(variable, "").split(":"):
            name, _, value = option.partition("=")
            if name == "log_path" and value:
                paths.update(glob.glob(glob.escape(value) + ".*"))
    return sorted(paths)


def leftovers(run_id, scratch, display_numbers):
    found = []
    # Give what was just stopped a moment to go; a bound, not a verdict.
    deadline = time.monotonic() + 10
    while (processes := marked_processes(run_id)) and time.monotonic() < deadline:
        time.sleep(0.1)
    for pid, cmdline in sorted(processes.items()):
        found.append(f"process {pid}: {cmdline}")
    for entry in sorted(os.listdir(scratch)):
        found.append(f"temporary {os.path.join(scratch, entry)}")
    found += [f"display lock {lock}" for lock in stale_x_locks(display_numbers)]
    for report in sanitizer_reports():
        lines = pathlib.Path(report).read_text(errors="replace").splitlines()
        summary = next((line for line in lines if "ERROR:" in line or "runtime error" in line
                        or line.startswith("SUMMARY:")), lines[0] if lines else "")
        found.append(f"sanitizer report {report}: {summary.strip()}")
    # What the tests left is ended here, so that the next run starts clean.
    # Only what still carries the marker: a pid seen above may have ended and been reused.
    for pid in set(processes) & set(marked_processes(run_id)):
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, signal.SIGKILL)
    return found


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    run_id = uuid.uuid4().hex
    os.environ[MARKER] = run_id
    # Every temporary path of the tests and of what they start lands here.
    scratch = tempfile.mkdtemp(prefix="tamsel-e2e-run-")
    os.environ["TMPDIR"] = scratch
    tempfile.tempdir = scratch

    suite = unittest.defaultTestLoader.discover(str(HERE), pattern=argv[1], top_level_dir=str(HERE))
    result = unittest.TextTestRunner(verbosity=2).run(suite)

    import harness  # loaded by the suite's modules; the displays they started
    found = leftovers(run_id, scratch, harness.DISPLAY_NUMBERS)
    if result.testsRun == 0:
        found.append(f"no test matched {argv[1]!r}")
    shutil.rmtree(scratch, ignore_errors=True)
    if found:
        print("\nLeft behind by the tests:", file=sys.stderr)
        for item in found:
            print("  " + item, file=sys.stderr)
    return 0 if result.wasSuccessful() and not found else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
