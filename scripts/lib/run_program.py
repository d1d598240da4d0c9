"""Starts one program of the chosen build, on the user's display or, when
there is none, on a private one that is stopped afterwards."""

import os
import pathlib
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "e2e"))
import harness  # noqa: E402

PROGRAMS = {"copy", "tamsel", "tamseltray"}


def have_display():
    if not os.environ.get("DISPLAY"):
        return False
    return subprocess.run(["xprop", "-root", "-len", "0", "_NET_SUPPORTED"], capture_output=True,
                          timeout=10).returncode == 0


def start(platform, program, display, wine_session):
    if platform == "windows":
        return wine_session.start_program(program)
    return display.start([str(harness.LINUX_BIN / program)], stdout=None, stderr=None)


def run_private(platform, program):
    with harness.Display(private_home=False) as display:
        wine_session = None
        if platform == "windows":
            import wine  # noqa: E402
            wine_session = wine.WineSession(display).__enter__()
        try:
            if program == "tamseltray":
                run_resident(platform, display, wine_session)
                return
            proc = start(platform, program, display, wine_session)
            windows_of = (wine_session.windows_of if wine_session
                          else lambda p: display.windows(pid=p.pid))
            harness.wait_until(lambda: windows_of(proc), 60, f"the window of {program}")
            shot = display.screenshot(f"run-{program}-{platform}")
            print(f"screenshot: {shot}")
            if program == "tamsel":
                # The settings window waits for its user; F6 ends it without saving.
                display.run(["xdotool", "key", "F6"])
            harness.wait_until(lambda: harness.process_ended(proc), 120, f"{program} to end")
            print(f"{program} ended with status {proc.returncode}")
            print(f"clipboard: {display.clipboard()!r}")
        finally:
            if wine_session:
                wine_session.__exit__(None, None, None)


def run_resident(platform, display, wine_session):
    """The tray resident in a tray of the private display: its icon double-clicked once."""
    tray = harness.Trayer(display).start()
    try:
        proc = start(platform, "tamseltray", display, wine_session)
        icon = tray.wait_icons(1, "the tray icon", timeout=60)[0]
        x, y = tray.centre(icon)
        display.run(["xdotool", "mousemove", str(x), str(y), "click", "--repeat", "2", "--delay", "80", "1"])
        try:
            harness.wait_until(lambda: display.clipboard() is not None, 10, "the double-click's stamp")
        except harness.Timeout:
            pass  # printed below as it is
        print(f"screenshot: {display.screenshot(f'run-tamseltray-{platform}')}")
        print(f"clipboard after a double-click on the icon: {display.clipboard()!r}")
        # Ended from outside here; a user ends it from its menu (このソフトの終了).
        proc.terminate()
        proc.wait(timeout=30)
    finally:
        tray.stop()


def run_here(platform, program):
    env = dict(os.environ, QT_QPA_PLATFORM="xcb")
    if platform == "windows":
        import wine  # noqa: E402
        wine.prepare()
        argv = wine.command_for(program)
        env.update(wine.environment())
    else:
        argv = [str(harness.LINUX_BIN / program)]
    status = subprocess.call(argv, env=env)
    out = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, timeout=10)
    print(f"{program} ended with status {status}")
    print(f"clipboard: {out.stdout.decode('utf-8', 'replace')!r}")
    return status


def main():
    platform, program = sys.argv[1], sys.argv[2]
    if program not in PROGRAMS:
        sys.exit(f"scripts/run: unknown program {program!r} (one of: {', '.join(sorted(PROGRAMS))})")
    if have_display():
        sys.exit(run_here(platform, program))
    run_private(platform, program)


if __name__ == "__main__":
    main()
