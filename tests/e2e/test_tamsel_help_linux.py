"""The Help menu of the Linux tamsel: F1 hands the HTML contents page to the
desktop's real opener (xdg-open), which finds a recording viewer through a
private mimeapps.list; F2 shows the About dialog application-modal. Checked
with xdotool, xprop, xwininfo and the viewer's own record."""

import contextlib
import ctypes
import re
import os
import pathlib
import shutil
import signal
import stat
import tempfile
import unittest
import urllib.parse

import harness
import test_help_windows as help_tests

TAMSEL = harness.LINUX_BIN / "tamsel"
HELP_PAGE = harness.LINUX_BIN.parent / "share" / "doc" / "tamsel" / "index.html"
HELPVIEW = harness.LINUX_BIN / "helpview"
PR_SET_CHILD_SUBREAPER = 36
ABOUT_CLIENT = (2520 // 15, 2385 // 15)


def executable(path, text):
    path.write_text(text)
    path.chmod(path.stat().st_mode | stat.S_IXUSR)


def viewer_script(display, show):
    """The viewer xdg-open picks: it records what it was given, and with
    `show` then shows it in helpview (Qt's rich-text browser)."""
    home = pathlib.Path(display.env["HOME"])
    shown = f'exec "{HELPVIEW}" "$@"\n' if show else ""
    executable(home / "tools" / "help-viewer",
               f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{home / "viewer.log"}"\n{shown}')


def recording_opener(display):
    """The real xdg-open on the display's PATH, first recording that it was
    called; the viewer it picks for text/html records what it was given.
    Returns the two records: (what xdg-open was given, what the viewer got)."""
    home = pathlib.Path(display.env["HOME"])
    tools = home / "tools"
    tools.mkdir(exist_ok=True)
    opened = home / "opener.log"
    viewed = home / "viewer.log"
    for record in (opened, viewed):
        record.unlink(missing_ok=True)
    executable(tools / "xdg-open", f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{opened}"\nexec /usr/bin/xdg-open "$@"\n')
    viewer_script(display, show=False)
    applications = home / ".local" / "share" / "applications"
    applications.mkdir(parents=True, exist_ok=True)
    (applications / "tamsel-test-viewer.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=Recording viewer\n"
        f"Exec={tools / 'help-viewer'} %f\nMimeType=text/html;x-scheme-handler/file;\n")
    config = pathlib.Path(display.env["XDG_CONFIG_HOME"])
    (config / "mimeapps.list").write_text(
        "[Default Applications]\ntext/html=tamsel-test-viewer.desktop\n"
        "x-scheme-handler/file=tamsel-test-viewer.desktop\n")
    display.env.update(PATH=f"{tools}:/usr/bin:/bin", XDG_DATA_HOME=str(home / ".local" / "share"),
                       XDG_DATA_DIRS="/usr/share")
    for name in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "BROWSER", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"):
        display.env.pop(name, None)
    return opened, viewed


class TamselHelpLinuxTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.require("Xvfb", "openbox", "xdotool", "xwininfo", "xprop", "import", "xdg-open", "xdg-mime")
        if not TAMSEL.exists() or not HELP_PAGE.exists():
            raise unittest.SkipTest("tamsel or its help is not built (cmake --build --preset linux)")
        ctypes.CDLL(None).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

    def setUp(self):
        self.display = harness.Display().__enter__()
        self.addCleanup(self.display.__exit__, None, None, None)
        self.addCleanup(lambda: harness.reap_children(keep={p.pid for p in self.display._procs}, timeout=5))
        self.opened, self.viewed = recording_opener(self.display)

    def start(self, program=TAMSEL, env=None):
        proc = self.display.start([str(program)], env=env or self.display.env)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait(5)))
        window = harness.wait_until(lambda: self.display.windows(name="MainForm", pid=proc.pid), 15,
                                    "tamsel's window")[0]
        self.wait_focus(window, "tamsel's window")
        return proc, window

    def wait_focus(self, window, what):
        harness.wait_until(lambda: self.focused() == window, 10, f"{what} to have the focus")

    def focused(self):
        out = self.display.run(["xdotool", "getwindowfocus"], check=False).stdout.strip()
        return int(out) if out.isdigit() else None

    def key(self, *keys):
        self.display.run(["xdotool", "key", "--clearmodifiers", *keys])

    def lines(self, path):
        return path.read_text().splitlines() if path.exists() else []

    def about(self, proc):
        return self.display.windows(name="^About$", pid=proc.pid)

    def program_messages(self, proc):
        return self.display.windows(name="^Tamsel$", pid=proc.pid)

    # --- help ------------------------------------------------------------------

    def test_f1_hands_the_contents_page_to_the_desktop_opener_and_its_viewer(self):
        proc, window = self.start()
        self.key("F1")
        viewed = harness.wait_until(lambda: self.lines(self.viewed), 20, "the viewer to be started")
        self.assertEqual(viewed, [str(HELP_PAGE.resolve())])
        self.assertEqual(self.lines(self.opened), [HELP_PAGE.resolve().as_uri()])
        self.assertEqual(self.program_messages(proc), [])
        self.assertIsNone(proc.poll())
        # The settings window takes input again at once.
        self.wait_focus(window, "the settings window")
        self.key("F1")
        harness.wait_until(lambda: len(self.lines(self.viewed)) == 2, 20, "a second F1 to open the page again")

    def test_f1_shows_the_japanese_contents_in_a_viewer(self):
        if not HELPVIEW.exists():
            self.skipTest(f"{HELPVIEW} is not built")
        harness.require("tesseract", "convert")
        viewer_script(self.display, show=True)
        title, _ = help_tests.source_outline()
        proc, _ = self.start()
        self.key("F1")
        viewer = harness.wait_until(lambda: self.display.windows(name=f"^{re.escape(title)}$"), 20,
                                    "the help page in the viewer")[0]
        pid = int(self.display.run(["xdotool", "getwindowpid", str(viewer)]).stdout)
        self.addCleanup(self.end_viewer, pid)
        self.display.screenshot("tamsel-linux-help")
        # Drawn as Japanese glyphs, not boxes: the page's title and the
        # contents heading, its first two lines of ink, read back from the pixels.
        with tempfile.TemporaryDirectory() as scratch:
            scratch = pathlib.Path(scratch)
            shot = scratch / "view.png"

            def drawn():
                self.display.run(["import", "-window", str(viewer), str(shot)])
                lines = help_tests.ink_lines(shot)
                return lines if len(lines) >= 2 else None
            lines = harness.wait_until(drawn, 20, "the page drawn in the viewer")
            self.assertEqual([help_tests.ocr_line(shot, box, scratch) for box in lines[:2]],
                             [title.replace(" ", ""), "目次"])
        self.assertEqual(self.program_messages(proc), [])

    def end_viewer(self, pid):
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, signal.SIGTERM)

        # Once xdg-open is gone the viewer is this subreaper's child, to be reaped here.
        def gone():
            harness.reap_children()
            return not pathlib.Path(f"/proc/{pid}").exists()
        harness.wait_until(gone, 10, "the viewer to end")

    def test_f1_without_the_help_file_still_calls_the_opener_and_shows_no_message(self):
        # The program in a tree of its own, without share/doc/tamsel.
        tree = pathlib.Path(self.display.env["HOME"]) / "install"
        (tree / "bin").mkdir(parents=True)
        shutil.copy2(TAMSEL, tree / "bin" / "tamsel")
        proc, window = self.start(tree / "bin" / "tamsel")
        self.key("F1")
        page = tree / "share" / "doc" / "tamsel" / "index.html"
        opened = harness.wait_until(lambda: self.lines(self.opened), 20, "the opener to be called")
        self.assertEqual(opened, [page.as_uri()])
        # xdg-open reports the missing file itself (its exit status); the program shows nothing.
        harness.wait_until(lambda: not any("xdg-open" in " ".join(argv) for argv in self.commands()), 20,
                           "xdg-open to end")
        self.assertEqual(self.lines(self.viewed), [])
        self.assertEqual(self.program_messages(proc), [])
        self.assertEqual(self.focused(), window)
        self.assertIsNone(proc.poll())

    def test_f1_from_a_folder_with_url_and_shell_characters_opens_that_folders_page(self):
        # A backslash too: the file name is cut off at the last one, the join's own.
        tree = pathlib.Path(self.display.env["HOME"]) / "a #%?b 日本 $(x) \\ 'q'"
        (tree / "bin").mkdir(parents=True)
        shutil.copy2(TAMSEL, tree / "bin" / "tamsel")
        shutil.copytree(HELP_PAGE.parent, tree / "share" / "doc" / "tamsel")
        proc, _ = self.start(tree / "bin" / "tamsel")
        self.key("F1")
        viewed = harness.wait_until(lambda: self.lines(self.viewed), 20, "the viewer to be started")
        page = tree / "share" / "doc" / "tamsel" / "index.html"
        self.assertEqual(viewed, [str(page)])
        self.assertEqual([urllib.parse.unquote(uri) for uri in self.lines(self.opened)], [f"file://{page}"])
        self.assertEqual(self.program_messages(proc), [])

    def test_f1_from_a_folder_no_text_can_name_shows_the_reason_and_opens_nothing(self):
        # A folder name that is not UTF-8: decoded, its bytes would come back as
        # U+FFFD, and the page made of that would be another file, or none.
        tree = pathlib.Path(self.display.env["HOME"]) / os.fsdecode(b"tamsel-\xff")
        (tree / "bin").mkdir(parents=True)
        shutil.copy2(TAMSEL, tree / "bin" / "tamsel")
        shutil.copytree(HELP_PAGE.parent, tree / "share" / "doc" / "tamsel")
        proc, _ = self.start(tree / "bin" / "tamsel")
        self.key("F1")
        harness.wait_until(lambda: self.program_messages(proc), 15, "the program's warning box")
        self.display.screenshot("tamsel-linux-help-folder-not-utf8")
        self.key("Return")
        harness.wait_until(lambda: not self.program_messages(proc), 10, "the box to close")
        self.assertEqual(self.lines(self.opened), [], "the opener was handed a path")
        self.assertIsNone(proc.poll())

    def commands(self):
        result = []
        for entry in pathlib.Path("/proc").iterdir():
            if entry.name.isdigit():
                try:
                    argv = (entry / "cmdline").read_bytes().split(b"\0")
                    env_home = self.display.env["HOME"].encode()
                    if any(env_home in a for a in argv):
                        result.append([a.decode(errors="replace") for a in argv])
                except OSError:
                    pass
        return result

    def test_f1_when_no_opener_can_be_started_shows_the_reason(self):
        # No xdg-open and no browser anywhere on PATH.
        empty = pathlib.Path(self.display.env["HOME"]) / "empty"
        empty.mkdir()
        proc, _ = self.start(env=dict(self.display.env, PATH=str(empty)))
        self.key("F1")
        box = harness.wait_until(lambda: self.program_messages(proc), 15, "the program's warning box")
        self.display.screenshot("tamsel-linux-help-no-opener")
        self.assertEqual(len(box), 1)
        self.key("Return")
        harness.wait_until(lambda: not self.program_messages(proc), 10, "the box to close")
        self.assertIsNone(proc.poll())

    # --- About -----------------------------------------------------------------

    def test_f2_shows_a_modal_about_dialog_that_enter_closes_and_f2_builds_anew(self):
        proc, window = self.start()
        self.key("F2")
        first = harness.wait_until(lambda: self.about(proc), 15, "the About dialog")[0]
        self.wait_focus(first, "the About dialog")
        x, y, width, height = self.display.geometry(first)
        self.assertEqual((width, height), ABOUT_CLIENT)
        self.assertLessEqual(abs(x + width / 2 - 640), 12, "centred")
        self.assertLessEqual(abs(y + height / 2 - 512), 30, "centred")
        props = self.display.run(["xprop", "-id", str(first)]).stdout
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", props)
        self.assertIn("_NET_WM_STATE_MODAL", props)
        self.assertIn("_NET_WM_WINDOW_TYPE_DIALOG", props)
        self.assertIn("WM_TRANSIENT_FOR", props)
        harness.assert_window_functions(self, self.display, first)
        icon = self.display.run(["xprop", "-id", str(first), "-notype", "_NET_WM_ICON"]).stdout
        self.assertIn("Icon (32 x 32)", icon)
        self.assertIn("Icon (16 x 16)", icon)
        harness.SCREENS.mkdir(parents=True, exist_ok=True)
        self.display.run(["import", "-window", str(first), str(harness.SCREENS / "tamsel-linux-about.png")])
        self.display.screenshot("tamsel-linux-about-screen")

        # Esc does nothing; F4, F6 and F1 reach no handler of the settings
        # window, nor does a click on it.
        self.key("Escape", "F4", "F6", "F1", "F2")
        x0, y0, w0, _ = self.display.geometry(window)
        self.display.run(["xdotool", "mousemove", str(x0 + w0 - 20), str(y0 + 60), "click", "1"])
        self.key("F6")
        harness.wait_until(lambda: self.focused() == first, 5, "the dialog to keep the focus")
        self.assertEqual(self.about(proc), [first])
        self.assertIsNone(proc.poll(), "F6 ended the program behind the dialog")
        self.assertFalse((pathlib.Path(self.display.env["XDG_CONFIG_HOME"]) / harness.RECORD).exists(),
                         "F4 saved behind the dialog")
        self.assertEqual(self.lines(self.opened), [], "F1 ran behind the dialog")

        self.key("Return")
        harness.wait_until(lambda: not self.about(proc), 10, "Enter to close the dialog")
        self.wait_focus(window, "the settings window")
        self.key("F2")
        second = harness.wait_until(lambda: self.about(proc), 15, "a second About dialog")
        self.assertNotEqual(second, [first], "the second F2 showed the same window again")
        self.display.click_close_box(second[0])
        harness.wait_until(lambda: not self.about(proc), 10, "the close box to close the dialog")
        self.wait_focus(window, "the settings window")
        self.key("F6")
        harness.wait_until(lambda: harness.process_ended(proc), 10, "F6 to end tamsel")
        self.assertEqual(proc.returncode, 0)


if __name__ == "__main__":
    unittest.main()
