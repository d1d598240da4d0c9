"""Tamsel.hlp in the help viewer nobody here wrote: Wine's winhlp32, in the
Japanese locale. The viewer's caption is read with xdotool; the text it put
into its rich-edit view is read from outside with WM_GETTEXT (windowtext.exe);
its buttons are pressed with BM_CLICK, its links clicked with xdotool, and
the keyword index is read from its list box. That the viewer drew those
headings as Japanese glyphs, not boxes, is read back from a screenshot of its
window by tesseract with its Japanese data. The expected texts come from the
Markdown source, read here with the standard library only."""

import os
import pathlib
import random
import re
import signal
import subprocess
import tempfile
import unittest

import harness
import wine

HELP = harness.WINDOWS_BIN / "Tamsel.hlp"
WINDOWTEXT = harness.WINDOWS_BIN / "windowtext.exe"
CHILDRECTS = harness.WINDOWS_BIN / "childrects.exe"
SOURCE = harness.ROOT / "resources" / "help" / "tamsel.md"
WAIT = 60  # Wine starts slowly on a loaded machine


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


def gray_pixels(image):
    """(width, height, bytes) of an image as 8-bit gray, through ImageMagick."""
    data = subprocess.run(["convert", str(image), "-colorspace", "gray", "-depth", "8", "pgm:-"],
                          capture_output=True, check=True).stdout
    header = re.match(rb"P5\s+(\d+)\s+(\d+)\s+255\s", data)
    return int(header[1]), int(header[2]), data[header.end():]


def ink_lines(image):
    """Bounding boxes (x, y, w, h) of the runs of rows holding dark pixels on
    a light background, top to bottom: the lines of text an image shows."""
    width, height, pixels = gray_pixels(image)
    inked = lambda x, y: pixels[y * width + x] < 128
    boxes, top = [], None
    for y in range(height + 1):
        ink = y < height and any(inked(x, y) for x in range(width))
        if ink and top is None:
            top = y
        elif not ink and top is not None:
            columns = [x for x in range(width) if any(inked(x, r) for r in range(top, y))]
            boxes.append((columns[0], top, columns[-1] - columns[0] + 1, y - top))
            top = None
    return boxes


def ocr_line(image, box, scratch):
    """One line of Japanese text read by tesseract, spaces removed. Upscaled
    3x: its Japanese model reads 96-DPI screen text poorly at its own size."""
    x, y, w, h = box
    line = scratch / f"line-{x}-{y}.png"
    subprocess.run(["convert", str(image), "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-bordercolor",
                    "white", "-border", "6", "-filter", "Lanczos", "-resize", "300%", str(line)],
                   check=True)
    out = subprocess.run(["tesseract", str(line), "-", "-l", "jpn", "--psm", "7"],
                         capture_output=True, text=True, check=True).stdout
    return re.sub(r"\s", "", out)


class HelpUnderWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.require("Xvfb", "openbox", "xdotool", "xwininfo", "import", "convert", "tesseract",
                        "wine", "wineserver")
        if "jpn" not in subprocess.run(["tesseract", "--list-langs"], capture_output=True,
                                       text=True).stdout.split():
            raise unittest.SkipTest("tesseract has no Japanese data (tesseract-ocr-jpn)")
        for path in (HELP, WINDOWTEXT, CHILDRECTS):
            if not path.exists():
                raise unittest.SkipTest(f"{path} is not built (cmake --build --preset windows)")
        cls.title, cls.topics = source_outline()
        cls.display, _, cls.session = wine.display_session()

    @classmethod
    def tearDownClass(cls):
        wine.end_session(cls.display, cls.session)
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

    def viewer_window(self):
        """The viewer's X window once it has the file's title; None before.
        The viewer is a Wine builtin: its window does not carry the loader's pid."""
        for window in self.display.windows(name=re.escape(self.title)):
            name = self.display.run(["xdotool", "getwindowname", str(window)], check=False)
            if name.stdout.strip() == self.title:
                return window
        return None

    def drawn_contents(self, window, scratch):
        """(view image, its ink lines) once the title, the heading and a line
        per topic link are painted; None before."""
        view = self.view_screenshot(window, scratch)
        lines = ink_lines(view)
        return (view, lines) if len(lines) >= 2 + len(self.topics) else None

    def view_rect(self, window):
        """(x, y, w, h) of the viewer's rich-edit view in its X window."""
        status, output = wine.wine_command(["wine", str(CHILDRECTS), self.title], self.session.env)
        self.assertEqual(status, 0, output)
        lines = output.splitlines()
        client_height = int(lines[0].split()[2])
        x, y, w, h = map(int, next(line.split()[1:5] for line in lines[1:] if line.startswith("RichEdit")))
        # The window manager draws the caption and frame outside this X window;
        # above the client area in it is only the viewer's menu bar.
        info = self.display.run(["xwininfo", "-id", str(window)]).stdout
        return x, y + int(re.search(r"Height: (\d+)", info)[1]) - client_height, w, h

    def view_screenshot(self, window, scratch):
        """The viewer's rich-edit view, cut from a screenshot of its X window."""
        x, y, w, h = self.view_rect(window)
        shot = scratch / "window.png"
        self.display.run(["import", "-window", str(window), str(shot)])
        crop = scratch / "view.png"
        subprocess.run(["convert", str(shot), "-crop", f"{w}x{h}+{x}+{y}", "+repage",
                        str(crop)], check=True)
        return crop

    def test_viewer_shows_the_japanese_contents_and_browses_to_a_topic(self):
        viewer = self.session.start_exe("winhlp32.exe", wine.windows_path(HELP))
        try:
            # The caption is the file's own title: the viewer decoded the
            # system record's code page 932 bytes.
            window = harness.wait_until(self.viewer_window, WAIT, "the help viewer's window")
            contents = harness.wait_until(self.view_text, WAIT, "text in the help viewer")
            shot = self.display.screenshot("help-winhlp32-contents")
            self.assertTrue(shot.exists())
            lines = [line.strip() for line in contents.splitlines()]
            self.assertEqual(lines[0], self.title, contents)
            self.assertEqual(lines[1], "目次")
            self.assertEqual(lines[2:2 + len(self.topics)], [t[0] for t in self.topics])
            self.assertNotIn("?", contents)
            self.assertNotIn("\ufffd", contents)

            # Drawn, not only decoded: the title and the contents heading, the
            # view's first two lines of ink, read back from the pixels. Boxes
            # in place of the glyphs read as anything but these.
            with tempfile.TemporaryDirectory() as scratch:
                scratch = pathlib.Path(scratch)
                view, lines = harness.wait_until(lambda: self.drawn_contents(window, scratch),
                                                 WAIT, "the contents drawn in the help viewer")
                self.assertEqual([ocr_line(view, box, scratch) for box in lines[:2]],
                                 [self.title.replace(" ", ""), "目次"])

            # A click on the first topic's line of the contents follows its link.
            left, top, _, _ = self.view_rect(window)
            x, y, w, h = lines[2]
            self.display.run(["xdotool", "mousemove", "--window", str(window), str(left + x + w // 2),
                              str(top + y + h // 2), "click", "1"])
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

    def start_viewer(self):
        viewer = self.session.start_exe("winhlp32.exe", wine.windows_path(HELP))
        self.addCleanup(lambda: viewer.poll() is None and (viewer.terminate(), viewer.wait(timeout=10)))
        window = harness.wait_until(self.viewer_window, WAIT, "the help viewer's window")
        harness.wait_until(self.view_text, WAIT, "text in the help viewer")
        return viewer, window

    def buttons(self):
        """The captions of the viewer's buttons, "&" left out."""
        status, output = self.windowtext("--buttons")
        self.assertEqual(status, 0, output)
        return [line for line in output.splitlines() if line]

    def strangers(self):
        """Named top-level windows besides the viewer's and the window manager's: a crash report."""
        names = [self.display.run(["xdotool", "getwindowname", str(w)], check=False).stdout.strip()
                 for w in self.display.windows()]
        return [n for n in names if n and n not in (self.title, "Openbox")]

    def test_a_random_walk_of_button_presses_and_link_clicks_keeps_the_viewer_running(self):
        viewer, window = self.start_viewer()
        x, y, w, h = self.view_rect(window)
        # 索引 opens a modal dialog of its own (the next test's).
        shown = self.buttons()
        buttons = [b for b in shown if b != "索引(I)"]
        self.assertIn("戻る(B)", buttons)
        walk = random.Random(15)
        done = []
        for step in range(100):
            if walk.random() < 0.5:
                button = walk.choice(buttons)
                done.append(button)
                status, output = self.windowtext(button)
                self.assertEqual(status, 0, output)
            else:
                # Where the contents' and the topics' links lie: the view's upper left.
                point = (x + walk.randrange(10, min(w, 260)), y + walk.randrange(30, min(h, 240)))
                done.append(point)
                self.display.run(["xdotool", "mousemove", "--window", str(window), *map(str, point),
                                  "click", "1"])
            self.assertIsNone(viewer.poll(), f"the viewer ended after {done}")
            self.assertEqual(self.strangers(), [], f"after {done}")
            self.assertEqual(self.buttons(), shown, f"the viewer's buttons changed after {done}")
        # Still answering, and showing a page of the file.
        text = harness.wait_until(self.view_text, WAIT, "the viewer to answer after the walk")
        self.display.screenshot("help-winhlp32-after-walk")
        self.assertEqual(self.strangers(), [], f"after {done}")
        self.assertIn(text.splitlines()[0].strip(), [self.title] + [t[0] for t in self.topics])

    def test_the_index_lists_every_topic(self):
        viewer, window = self.start_viewer()
        status, output = self.windowtext("索引(I)")
        self.assertEqual(status, 0, output)
        finder = f"ヘルプ トピック: {self.title}"

        def listed():
            status, output = wine.wine_command(["wine", str(WINDOWTEXT), finder], self.session.env)
            items = output.replace("\r\n", "\n").split("\n--\n")[1:] if status == 0 else []
            return [line for line in items[0].splitlines() if line] if items else None
        items = harness.wait_until(listed, WAIT, "the index's list")
        self.display.screenshot("help-winhlp32-index")
        self.assertEqual(sorted(items), sorted(t[0] for t in self.topics))
