"""Saves a picture of each window of the Windows build, drawn by the real
programs under Wine on a private display, into docs/screenshots/:

    python3 scripts/lib/screenshots_windows.py     (after scripts/build windows)

tamsel's MForm and its About dialog, the tray resident's Form1 and the
copier's window, each with the frame the window manager draws around it."""

import os
import pathlib
import re
import signal
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import harness  # noqa: E402
import wine  # noqa: E402

OUT = ROOT / "docs" / "screenshots"
WAIT = 60


def save(display, window, name):
    """The window and its frame, cut from the screen."""
    x, y, width, height = display.geometry(window)
    extents = display.run(["xprop", "-id", str(window), "-notype", "_NET_FRAME_EXTENTS"], check=False).stdout
    left = right = top = bottom = 0
    if "=" in extents:
        left, right, top, bottom = map(int, extents.split("=")[1].split(","))
    geometry = f"{width + left + right}x{height + top + bottom}+{x - left}+{y - top}"
    path = OUT / f"{name}.png"
    # Drawn once the window manager has framed it and Wine has painted it.
    harness.wait_until(lambda: display.run(["import", "-window", "root", "-crop", geometry, "+repage", str(path)],
                                           check=False).returncode == 0, 20, f"a picture of {name}")
    print(f"saved {path.relative_to(ROOT)}")


def focus(display, window):
    display.run(["xdotool", "windowactivate", str(window)], check=False)
    display.wait_focus(window, "the window to have the focus")


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    with harness.Display(window_manager="xfwm4") as display:
        tray = harness.Trayer(display).start()
        with wine.WineSession(display) as session:
            session.reg_delete(r"HKCU\Software\VB and VBA Program Settings\tasmel_nadro\Text")

            proc = session.start_program("tamsel")
            [mform] = harness.wait_until(lambda: display.windows(name="^MainForm", pid=proc.pid), WAIT, "MForm")
            focus(display, mform)
            save(display, mform, "windows-tamsel")
            display.run(["xdotool", "key", "F2"])
            [about] = harness.wait_until(lambda: display.windows(name="^About$", pid=proc.pid), WAIT, "About")
            focus(display, about)
            save(display, about, "windows-tamsel-about")
            display.run(["xdotool", "key", "Return"])
            harness.wait_until(lambda: not display.windows(name="^About$", pid=proc.pid), WAIT, "About to close")
            display.run(["xdotool", "key", "F6"])
            harness.wait_until(lambda: harness.process_ended(proc), WAIT, "tamsel to end")

            proc = session.start_program("tamseltray")
            [icon] = tray.wait_icons(1, "the tray icon", WAIT)
            x, y = tray.centre(icon)
            display.run(["xdotool", "mousemove", str(x), str(y), "click", "3"])
            [menu] = harness.wait_until(lambda: harness.popup_menus(display, proc.pid), WAIT, "the pop-up menu")
            mx, my, mwidth, mheight = display.geometry(menu)
            # Its first row, バージョン情報...
            display.run(["xdotool", "mousemove", str(mx + mwidth // 2), str(int(my + mheight * 0.2)), "click", "1"])
            [form1] = harness.wait_until(lambda: display.windows(name="^ViruZiva Sample$"), WAIT, "Form1")
            display.run(["xdotool", "mousemove", "0", "1000"])
            focus(display, form1)
            save(display, form1, "windows-tamseltray")
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait(timeout=10)

            proc = session.start_program("copy")
            [notice] = harness.wait_until(lambda: session.windows_of(proc), WAIT, "the copier's window")
            save(display, notice, "windows-copy")
            harness.wait_until(lambda: harness.process_ended(proc), WAIT, "copy to end")
        tray.stop()


if __name__ == "__main__":
    main()
