"""Tamsel.hlp in the help viewer nobody here wrote: Wine's winhlp32, in the
Japanese locale. The viewer's caption is read with xdotool; the text it put
into its rich-edit view is read from outside with WM_GETTEXT (windowtext.exe);
its browse button is pressed with BM_CLICK. The expected texts come from the
Markdown source, read here with the standard library only."""

import os
import re
import signal
import unittest

import harness
import wine

HELP = harness.WINDOWS_BIN / "Tamsel.hlp"
WINDOWTEXT = harness.WINDOWS_BIN / "windowtext.exe"
SOURCE = harness.ROOT / "resources" / "help" / "tamsel.md"
WAIT = 60  # Wine starts slowly on a loaded machine


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def source_outline():
    """(title, [(topic title, first paragraph)]) of the Markdown source."""
    lines = SOURCE.read_text(encoding="utf-8").splitlines()
    title = next(line[2:].strip() for line in lines if line.startswith("# "))
    topics = []
    for i, line in enumerate(lines):
        heading = re.match(r"## (.*?)\s*\{#\w+\}$", line)
        if heading:
            paragraph = next(l for l in lines[i + 1:] if l.strip())
            topics.append((heading.group(1), paragraph))
    return title, topics


class HelpUnderWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.require("Xvfb", "openbox", "xdotool", "import", "wine", "wineserver")
        for path in (HELP, WINDOWTEXT):
            if not path.exists():
                raise unittest.SkipTest(f"{path} is not built (cmake --build --preset windows)")
        cls.title, cls.topics = source_outline()
        cls.display = harness.Display().__enter__()
        try:
            cls.session = wine.WineSession(cls.display).__enter__()
        except BaseException:
            cls.display.__exit__(None, None, None)
            raise

    @classmethod
    def tearDownClass(cls):
        cls.session.__exit__(None, None, None)
        cls.display.__exit__(None, None, None)
        for pid in harness.reap_children(timeout=10):
            os.kill(pid, signal.SIGKILL)
        harness.reap_children(timeout=5)

    def windowtext(self, *args):
        status, output = wine.wine_command(["wine", str(WINDOWTEXT), self.title, *args],
                                           self.session.env)
        # The tool's stdout is in text mode: every "\n" arrives as "\r\n".
        return status, output.replace("\r\n", "\n")

    def view_text(self):
        """The viewer's rich-edit text once it holds some; None before."""
        status, output = self.windowtext()
        if status != 0:
            return None
        caption, _, rest = output.partition("\n--\n")
        self.assertEqual(caption.strip(), self.title)
        return rest.strip() or None

    def test_viewer_shows_the_japanese_contents_and_browses_to_a_topic(self):
        viewer = self.session.start_exe("winhlp32.exe", windows_path(HELP))
        # The viewer is a Wine builtin; its X window does not carry the loader's pid.
        names = lambda: [self.display.run(["xdotool", "getwindowname", str(w)], check=False)
                         .stdout.strip() for w in self.display.windows(name=re.escape(self.title))]
        try:
            # The caption is the file's own title: the viewer decoded the
            # system record's code page 932 bytes.
            harness.wait_until(lambda: self.title in names(), WAIT, "the help viewer's window")
            contents = harness.wait_until(self.view_text, WAIT, "text in the help viewer")
            shot = self.display.screenshot("help-winhlp32-contents")
            self.assertTrue(shot.exists())
            lines = [line.strip() for line in contents.splitlines()]
            self.assertEqual(lines[0], self.title, contents)
            self.assertEqual(lines[1], "目次")
            self.assertEqual(lines[2:2 + len(self.topics)], [t[0] for t in self.topics])
            self.assertNotIn("?", contents)
            self.assertNotIn("\ufffd", contents)

            # ">>" follows the browse sequence to the first topic.
            status, output = self.windowtext(">>")
            self.assertEqual(status, 0, output)
            first_title, first_paragraph = self.topics[0]
            topic = harness.wait_until(
                lambda: (t := self.view_text()) and t.startswith(first_title) and t, WAIT,
                "the first topic in the help viewer")
            self.display.screenshot("help-winhlp32-topic")
            self.assertIn(first_paragraph, topic)
            self.assertNotIn("\ufffd", topic)
        finally:
            if viewer.poll() is None:
                viewer.terminate()
                viewer.wait(timeout=10)
