"""Runs a program on a private Xvfb display (no window manager) and returns its exit code."""

import pathlib
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "e2e"))
import harness  # noqa: E402

harness.require("Xvfb", "xclip")
with harness.Display(window_manager=False) as display:
    result = subprocess.run(sys.argv[1:], env=display.env, timeout=280)
sys.exit(result.returncode)
