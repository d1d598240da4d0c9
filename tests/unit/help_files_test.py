"""The help generator's files, read back by a small reader of our own that
follows the published layout (not the generator's code): the B+ tree
directory, the |SYSTEM records, |FONT, the |TOPIC chain, |CONTEXT,
|TTLBTREE and the keyword index (|KWBTREE, |KWDATA) of Tamsel.hlp; the code page of Tamsel.cnt; the HTML's encoding,
topics and links. The expected text comes from the Markdown source through
Python-Markdown's own HTML, not through the generator."""

import html.parser
import pathlib
import struct
import subprocess
import sys
import tempfile
import unittest

import markdown

ROOT = pathlib.Path(__file__).resolve().parents[2]
GENERATOR = ROOT / "resources" / "help" / "make_help.py"
SOURCE = ROOT / "resources" / "help" / "tamsel.md"


def u16(data, at):
    return struct.unpack_from("<H", data, at)[0]


def u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


def lz77(data):
    """The format's LZ77: a flag byte, then per bit a literal or a 12-bit back
    reference with a 4-bit length (3 more)."""
    out = bytearray()
    i = 0
    while i < len(data):
        flags = data[i]
        i += 1
        for bit in range(8):
            if i >= len(data):
                break
            if flags & (1 << bit):
                code = u16(data, i)
                i += 2
                start = len(out) - (code & 0xFFF) - 1
                for k in range(3 + (code >> 12)):
                    out.append(out[start + k])
            else:
                out.append(data[i])
                i += 1
    return bytes(out)


def leaf_entries(tree, read_entry):
    """All entries of a B+ tree (header at offset 0 of the internal file's data)."""
    magic, _, page_size = struct.unpack_from("<HHH", tree, 0)
    assert magic == 0x293B, hex(magic)
    root, _, _, levels, total = struct.unpack_from("<hhhhi", tree, 26)
    pages = tree[38:]
    page = root
    for _ in range(levels - 1):
        page = struct.unpack_from("<h", pages, page * page_size + 4)[0]  # leftmost child
    entries = []
    while page != -1:
        base = page * page_size
        count, _, following = struct.unpack_from("<hhh", pages, base + 2)
        at = base + 8
        for _ in range(count):
            entry, at = read_entry(pages, at)
            entries.append(entry)
        page = following
    assert len(entries) == total
    return entries


def zstring(data, at):
    end = data.index(b"\0", at)
    return data[at:end], end + 1


class HelpFile:
    def __init__(self, data):
        self.data = data
        magic, directory, _, size = struct.unpack_from("<IiiI", data, 0)
        assert magic == 0x00035F3F and size == len(data)

        def entry(pages, at):
            name, at = zstring(pages, at)
            return (name.decode("ascii"), u32(pages, at)), at + 4

        self.directory = dict(leaf_entries(self.internal_at(directory), entry))

    def internal_at(self, offset):
        reserved, used, _ = struct.unpack_from("<IIB", self.data, offset)
        assert reserved >= used + 9
        return self.data[offset + 9:offset + 9 + used]

    def internal(self, name):
        return self.internal_at(self.directory[name])

    def system(self):
        data = self.internal("|SYSTEM")
        magic, minor, major, _, flags = struct.unpack_from("<HHHIH", data, 0)
        records = {}
        at = 12
        while at + 4 <= len(data):
            kind, size = struct.unpack_from("<HH", data, at)
            records.setdefault(kind, []).append(data[at + 4:at + 4 + size])
            at += 4 + size
        return (magic, minor, major, flags), records

    def keywords(self):
        """{keyword: [topic offset]} of the keyword index (|KWBTREE, |KWDATA)."""
        kwdata = self.internal("|KWDATA")

        def keyword(pages, at):
            word, at = zstring(pages, at)
            count, first = struct.unpack_from("<hI", pages, at)
            return (word.decode("cp932"), [u32(kwdata, first + 4 * i) for i in range(count)]), at + 6
        return dict(leaf_entries(self.internal("|KWBTREE"), keyword))

    def fonts(self):
        data = self.internal("|FONT")
        faces, descriptors, face_at, descriptor_at = struct.unpack_from("<4H", data, 0)
        width = (descriptor_at - face_at) // faces
        names = [data[face_at + i * width:face_at + (i + 1) * width].split(b"\0")[0]
                 for i in range(faces)]
        return names, [data[descriptor_at + i * 11:descriptor_at + (i + 1) * 11]
                       for i in range(descriptors)]

    def topic_links(self, block_size=0x1000):
        """(topic offset, kind, LinkData1, LinkData2) of every link, following
        the chain of positions from the first block's first link."""
        raw = self.internal("|TOPIC")
        blocks = [lz77(raw[i + 12:i + block_size]) for i in range(0, len(raw), block_size)]
        links = []
        pos = 12
        characters = {}
        while pos != 0xFFFFFFFF:
            block, offset = (pos - 12) >> 14, (pos - 12) & 0x3FFF
            data = blocks[block]
            size, length2, _, following, length1, kind = struct.unpack_from("<IIIIIB", data, offset)
            data1 = data[offset + 21:offset + length1]
            data2 = data[offset + length1:offset + size]
            assert len(data2) == length2  # stored without phrase compression
            links.append((block * 0x8000 + characters.get(block, 0), kind, data1, data2))
            if kind == 0x20:
                characters[block] = characters.get(block, 0) + compressed_ushort_after_long(data1)
            pos = following
        return links


def compressed_ushort_after_long(data1):
    at = 4 if data1[0] & 1 else 2
    return u16(data1, at) // 2 if data1[at] & 1 else data1[at] // 2


def context_hash(name):
    value = 0
    for c in name.lower():
        x = {".": 12, "_": 13, "0": 10}.get(c) or (ord(c) - 96 + 16 if c.isalpha() else int(c))
        value = (value * 43 + x) & 0xFFFFFFFF
    return struct.unpack("<i", struct.pack("<I", value))[0]


class SourceText(html.parser.HTMLParser):
    """Topic titles, ids and the text of each block of Python-Markdown's HTML."""

    BLOCKS = ("p", "li", "h3", "h4")

    def __init__(self):
        super().__init__()
        self.title = None
        self.topics = []   # (id, title, [block texts])
        self._text = None
        self._tag = None

    def handle_starttag(self, tag, attrs):
        if tag in ("h1", "h2") or (tag in self.BLOCKS and self._text is None):
            self._tag, self._text = tag, ""
            if tag == "h2":
                self.topics.append([dict(attrs).get("id"), None, []])

    def handle_endtag(self, tag):
        if tag != self._tag:
            return
        text = " ".join(self._text.split("\n")).strip()
        if tag == "h1":
            self.title = text
        elif tag == "h2":
            self.topics[-1][1] = text
        else:
            self.topics[-1][2].append(text)
        self._tag = self._text = None

    def handle_data(self, data):
        if self._text is not None:
            self._text += data


def source_text():
    parser = SourceText()
    parser.feed(markdown.markdown(SOURCE.read_text(encoding="utf-8"), extensions=["attr_list"]))
    return parser


def generate(*arguments):
    result = subprocess.run([sys.executable, str(GENERATOR), *arguments], capture_output=True,
                            text=True)
    if result.returncode != 0:
        raise AssertionError(result.stderr)


class WinHelpFile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        folder = pathlib.Path(cls.folder.name)
        generate("--hlp", str(folder / "Tamsel.hlp"), "--cnt", str(folder / "Tamsel.cnt"))
        cls.raw = (folder / "Tamsel.hlp").read_bytes()
        cls.cnt = (folder / "Tamsel.cnt").read_bytes()
        cls.hlp = HelpFile(cls.raw)
        cls.source = source_text()

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_directory_holds_the_files_a_reader_looks_up(self):
        for name in ("|SYSTEM", "|FONT", "|TOPIC", "|CONTEXT", "|TTLBTREE", "|KWBTREE", "|KWDATA"):
            self.assertIn(name, self.hlp.directory)
        self.assertEqual(list(self.hlp.directory), sorted(self.hlp.directory))

    def test_system_record_names_the_japanese_locale_and_charset(self):
        (magic, minor, major, flags), records = self.hlp.system()
        self.assertEqual((magic, major), (0x036C, 1))
        self.assertGreater(minor, 16)  # the 3.1 layout: records, hashed contexts
        self.assertEqual(flags, 4)     # LZ77 topic blocks of 4 KB
        self.assertEqual(records[1][0], self.source.title.encode("cp932") + b"\0")
        self.assertEqual(u16(records[11][0], 0), 128)
        # The locale record is ten bytes, the language in its last word.
        self.assertEqual(len(records[9][0]), 10)
        self.assertEqual(u16(records[9][0], 8), 0x0411)
        # No macros of the file: a viewer runs them at each topic, nested in
        # the macro of the button that showed it.
        self.assertNotIn(4, records)
        self.assertEqual(records[10][0], b"Tamsel.cnt\0")
        # The main window's caption is the title too: the viewer shows it.
        window = records[6][0]
        self.assertEqual(len(window), 90)
        self.assertEqual(window[12:21].split(b"\0")[0], b"main")
        self.assertEqual(window[21:72].split(b"\0")[0].decode("cp932"), self.source.title)
        height, charset = records[12][0][0], records[12][0][1]
        self.assertEqual((charset, records[12][0][2:].rstrip(b"\0").decode("cp932")),
                         (128, "ＭＳ Ｐゴシック"))
        self.assertGreater(height, 0)

    def test_fonts_are_japanese_faces(self):
        names, descriptors = self.hlp.fonts()
        self.assertEqual([n.decode("cp932") for n in names], ["ＭＳ Ｐゴシック", "ＭＳ ゴシック"])
        for descriptor in descriptors:
            self.assertLess(u16(descriptor, 3), len(names))
            self.assertGreaterEqual(descriptor[1], 16)  # half points

    def topics(self):
        """[(offset, title, text)] of the file's topics, text decoded from cp932."""
        topics = []
        for offset, kind, _, data2 in self.hlp.topic_links():
            if kind == 2:
                # The title, then the macros the topic runs when shown: none,
                # as a viewer runs them nested in the macro of the button pressed.
                title, *macros = data2.rstrip(b"\0").split(b"\0")
                topics.append([offset, title.decode("cp932"), ""])
                self.assertEqual(macros, [], title.decode("cp932"))
            elif kind == 0x20:
                topics[-1][2] += "".join(s.decode("cp932") for s in data2.split(b"\0"))
        self.assertEqual(topics[-1][1:], ["", ""], "the chain ends in an empty topic")
        return topics[:-1]

    def test_topic_text_decodes_to_the_source_text(self):
        topics = self.topics()
        # The contents topic first, then the source's topics in order.
        self.assertEqual([t[1] for t in topics],
                         [self.source.title] + [t[1] for t in self.source.topics])
        for (_, title, text), (_, source_title, blocks) in zip(topics[1:], self.source.topics):
            self.assertTrue(text.startswith(title))
            for block in blocks:
                with self.subTest(topic=title, block=block[:20]):
                    self.assertIn(block, text)

    def test_contexts_titles_and_contents_point_at_the_topics(self):
        topics = self.topics()
        offsets = [t[0] for t in topics]
        contexts = dict(leaf_entries(self.hlp.internal("|CONTEXT"),
                                     lambda p, at: (struct.unpack_from("<iI", p, at), at + 8)))
        for topic_id, (offset, _, _) in zip(["contents"] + [t[0] for t in self.source.topics],
                                            topics):
            self.assertEqual(contexts[context_hash(topic_id)], offset, topic_id)
        self.assertEqual(list(contexts), sorted(contexts), "hashes in signed order")

        def title(pages, at):
            text, end = zstring(pages, at + 4)
            return (u32(pages, at), text.decode("cp932")), end
        self.assertEqual(leaf_entries(self.hlp.internal("|TTLBTREE"), title),
                         [(t[0], t[1]) for t in topics])
        _, records = self.hlp.system()
        self.assertEqual(u32(records[3][0], 0), offsets[0])

    def test_keyword_index_names_every_topic_by_its_title(self):
        index = self.hlp.keywords()
        topics = {title: offset for offset, title, _ in self.topics()}
        self.assertEqual(index, {title: [topics[title]] for _, title, _ in self.source.topics})

    def test_contents_topic_jumps_to_every_topic(self):
        links = self.hlp.topic_links()
        contents_end = next(i for i, link in enumerate(links) if link[1] == 2 and i > 0)
        jumps = []
        for _, kind, data1, _ in links[1:contents_end]:
            at = data1.find(b"\xe3")
            while at != -1:
                jumps.append(struct.unpack_from("<i", data1, at + 1)[0])
                at = data1.find(b"\xe3", at + 5)
        self.assertEqual(jumps, [context_hash(t[0]) for t in self.source.topics])

    def test_contents_file_is_in_code_page_932(self):
        lines = self.cnt.decode("cp932").split("\r\n")
        self.assertEqual(lines[0], ":Base Tamsel.hlp")
        self.assertEqual(lines[1], f":Title {self.source.title}")
        for topic_id, title, _ in self.source.topics:
            self.assertIn(f"2 {title}={topic_id}", lines)

    def test_same_source_gives_the_same_bytes(self):
        with tempfile.TemporaryDirectory() as folder:
            generate("--hlp", f"{folder}/again.hlp")
            self.assertEqual(pathlib.Path(folder, "again.hlp").read_bytes(), self.raw)


class HtmlHelp(unittest.TestCase):
    class Links(html.parser.HTMLParser):
        def __init__(self):
            super().__init__()
            self.ids, self.hrefs, self.h2 = [], [], []
            self._in_h2 = False
            self.charset = None

        def handle_starttag(self, tag, attrs):
            attrs = dict(attrs)
            if "id" in attrs:
                self.ids.append(attrs["id"])
            if tag == "a":
                self.hrefs.append(attrs.get("href"))
            if tag == "meta" and "charset" in attrs:
                self.charset = attrs["charset"]
            self._in_h2 = tag == "h2"
            if self._in_h2:
                self.h2.append("")

        def handle_endtag(self, tag):
            if tag == "h2":
                self._in_h2 = False

        def handle_data(self, data):
            if self._in_h2:
                self.h2[-1] += data

    def test_html_is_utf8_with_the_same_topics_and_resolving_links(self):
        with tempfile.TemporaryDirectory() as folder:
            generate("--html", f"{folder}/index.html")
            raw = pathlib.Path(folder, "index.html").read_bytes()
        text = raw.decode("utf-8")  # strict: fails on anything but UTF-8
        parser = self.Links()
        parser.feed(text)
        source = source_text()
        self.assertEqual(parser.charset.lower(), "utf-8")
        self.assertEqual(parser.h2[1:], [t[1] for t in source.topics])
        for topic_id, _, blocks in source.topics:
            self.assertIn(topic_id, parser.ids)
        for href in parser.hrefs:
            self.assertTrue(href.startswith("#") and href[1:] in parser.ids, href)
        # The text of every block, read back the way the source's was read.
        written = SourceText()
        written.feed(text)
        self.assertEqual(written.title, source.title)
        for (_, title, blocks), (_, source_title, source_blocks) in zip(written.topics[1:],
                                                                         source.topics):
            self.assertEqual(title, source_title)
            self.assertEqual(blocks, source_blocks + ["目次へ戻る"])


class ManPages(unittest.TestCase):
    """Each program's page, rendered by groff as man shows it, holds the text of
    every block of the topics it names, and the other programs' pages."""

    PAGES = {"tamsel": ["overview", "starting", "settings", "text", "record"],
             "tamseltray": ["tray", "starting", "ending", "text", "record"],
             "tamsel-copy": ["copier", "starting", "text", "record"]}

    def test_each_page_renders_the_text_of_its_topics(self):
        source = {topic_id: (title, blocks) for topic_id, title, blocks in source_text().topics}
        with tempfile.TemporaryDirectory() as folder:
            generate("--man", folder, "--version", "1.20.7")
            self.assertEqual(sorted(p.name for p in pathlib.Path(folder).iterdir()),
                             sorted(f"{name}.1" for name in self.PAGES))
            for name, topics in self.PAGES.items():
                with self.subTest(name):
                    # Taken as UTF-8 from the page's own coding tag, not from a
                    # guess or the default (here one that would be wrong).
                    tagged = subprocess.run(["preconv", "-d", "-D", "latin1", f"{folder}/{name}.1"],
                                            capture_output=True, text=True)
                    self.assertIn("file encoding: 'utf-8'", tagged.stderr)
                    result = subprocess.run(["groff", "-man", "-Tutf8", "-K", "utf8", "-ww", "-P", "-cbou",
                                             f"{folder}/{name}.1"], capture_output=True, text=True)
                    self.assertEqual((result.returncode, result.stderr), (0, ""))
                    # Line breaks fall anywhere in Japanese text: compare without blanks.
                    shown = "".join(result.stdout.split())
                    self.assertIn(f"{name.upper()}(1)", shown)
                    self.assertIn(f"{name}-Tamsel", shown, "the whatis line")
                    for number, topic_id in enumerate(topics):
                        title, blocks = source[topic_id]
                        if number:
                            self.assertIn("".join(title.split()), shown)
                        for block in blocks:
                            self.assertIn("".join(block.split()), shown)
                    for other in self.PAGES.keys() - {name}:
                        self.assertIn(f"{other}(1)", shown)


class BadSources(unittest.TestCase):
    CASES = {
        "no id": "# T\n\n## Topic\n\ntext\n",
        "link to nowhere": "# T\n\n## Topic {#a}\n\n[x](#b)\n",
        "outside code page 932": "# T\n\n## Topic {#a}\n\n\U0001F600\n",
        "non-ASCII context": "# T\n\n## Topic {#ä}\n\ntext\n",
        "a character cp932 does not give back": "# T\n\n## Topic {#a}\n\n波〜ダッシュ\n",
        "an entity": "# T\n\n## Topic {#a}\n\n&copy; ViruZiva\n",
        "raw HTML": "# T\n\n## Topic {#a}\n\n<kbd>F1</kbd>\n",
        "'=' in a title": "# T\n\n## a=b {#a}\n\ntext\n",
        "a NUL, where the file's strings end": "# T\0x\n\n## A {#a}\n\ntext\n",
        # What the .hlp writer would drop unsaid, and what the page would run.
        "an image": "# T\n\n## A {#a}\n\n![i](http://example.invalid/x.png)\n",
        "a hard line break": "# T\n\n## A {#a}\n\nline  \nbreak\n",
        "an attribute on a paragraph": '# T\n\n## A {#a}\n\ntext\n{: onclick="alert(1)" }\n',
        "an attribute on a link": '# T\n\n## A {#a}\n\n[x](#a){: onmouseover="x()" }\n',
        # The index would name the one title twice, and Wine's viewer opens no
        # keyword with two topics.
        "two topics with one title": "# T\n\n## A {#a}\n\ntext\n\n## A {#b}\n\ntext\n",
    }

    def test_bad_sources_stop_the_build(self):
        for name, text in self.CASES.items():
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                source = pathlib.Path(folder, "bad.md")
                source.write_text(text, encoding="utf-8")
                result = subprocess.run([sys.executable, str(GENERATOR), "--source", str(source),
                                         "--hlp", f"{folder}/x.hlp", "--html", f"{folder}/x.html"],
                                        capture_output=True, text=True)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn("make_help.py", result.stderr)
                self.assertFalse(pathlib.Path(folder, "x.hlp").exists())


if __name__ == "__main__":
    unittest.main()
