#!/usr/bin/env python3
"""Build the help files of tamsel from the one Markdown source.

    make_help.py --hlp OUT/Tamsel.hlp --cnt OUT/Tamsel.cnt     the Windows help
    make_help.py --html OUT/index.html                        the Linux help
    make_help.py --man OUT/man1                               the Linux man pages

tamsel.md is parsed once with Python-Markdown; its first-level heading is the
title, each second-level heading with an {#id} starts a topic whose context
name is that id. Both writers walk the same element tree.

The .hlp writer: Debian's only WinHelp writer keeps Windows-1252 text only, so
this one writes the file itself, in the layout of the help compiler of
Windows 3.1 (B+ tree directory, |SYSTEM, |FONT, |TOPIC, |CONTEXT, |TTLBTREE,
the keyword index |KWBTREE and |KWDATA)
with the system records of the Windows 95 compiler that name the locale and
the character set: Japanese (LCID 0x0411, charset 128), text in code page 932.
Text that code page cannot hold stops the build.

The man writer gives each installed program a page of the topics that concern
it (MAN_PAGES), in the Japanese section names man-db knows, under a coding tag
that names UTF-8. groff 1.22 finds no
break point in a run of Japanese text, so the writer puts one (\:) after each
wide character, except where a line must not break (before closing and after
opening brackets and punctuation).

Python standard library and python3-markdown only. The output is a pure
function of the source: no dates, so a rebuild gives the same bytes.
"""

import argparse
import dataclasses
import html
import pathlib
import struct
import sys
import unicodedata
import xml.etree.ElementTree as etree

import markdown
import markdown.treeprocessors

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE / "tamsel.md"

CODE_PAGE = "cp932"
CHARSET_SHIFTJIS = 128
LCID_JAPANESE = 0x0411
CONTENTS_ID = "contents"
CONTENTS_HEADING = "目次"
HLP_NAME = "Tamsel.hlp"
CNT_NAME = "Tamsel.cnt"
COPYRIGHT = "Copyright (C) ViruZiva"
# The elements of a topic the writers know: blocks, then runs.
ALLOWED_TAGS = {"p", "h3", "h4", "ul", "ol", "li", "hr", "strong", "code", "a"}


# -- the parsed document ------------------------------------------------------


@dataclasses.dataclass
class Topic:
    context: str          # context name: the heading's id
    title: str
    elements: list        # the block elements under the heading, in order


@dataclasses.dataclass
class Document:
    title: str
    topics: list


class _KeepTree(markdown.treeprocessors.Treeprocessor):
    """Runs after every other tree processor and keeps the finished tree."""

    def run(self, root):
        self.md.tamsel_tree = root
        return root


def element_text(element):
    return "".join(element.itertext())


def parse(source_text):
    # Every string of the help file ends at a NUL: one in the source would cut
    # a title or a paragraph there.
    if "\0" in source_text:
        raise ValueError("the help source has a U+0000 character")
    md = markdown.Markdown(extensions=["attr_list"])
    md.treeprocessors.register(_KeepTree(md), "tamsel_keep", -100)
    md.convert(source_text)
    root = md.tamsel_tree
    # The tree is taken before Markdown's last pass: code spans are still
    # escaped, and raw HTML and entities are placeholders only that pass fills.
    for element in root.iter():
        if element.tag == "code" and element.text:
            element.text = html.unescape(element.text)
        for text in (element.text, element.tail):
            if text and ("\x02" in text or "\x03" in text):
                raise ValueError("raw HTML and entities are not supported in the help source: "
                                 f"{text.strip()[:40]!r}")
    title = None
    topics = []
    for element in root:
        if element.tag == "h1":
            if title is not None:
                raise ValueError("the help source has more than one first-level heading")
            title = element_text(element).strip()
        elif element.tag == "h2":
            context = element.get("id")
            if not context:
                raise ValueError(f"the topic {element_text(element)!r} has no {{#id}}")
            topics.append(Topic(context, element_text(element).strip(), []))
        elif topics:
            topics[-1].elements.append(element)
        elif element.tag != "hr":
            raise ValueError(f"text before the first topic: {element_text(element)[:40]!r}")
    if title is None or not topics:
        raise ValueError("the help source needs a first-level title and at least one topic")
    contexts = [t.context for t in topics]
    if len(set(contexts)) != len(contexts) or CONTENTS_ID in contexts:
        raise ValueError(f"topic ids must be distinct and not {CONTENTS_ID!r}: {contexts}")
    for context in contexts:
        if not all(c.isascii() and (c.isalnum() or c in "._") for c in context):
            raise ValueError(f"context name {context!r}: only ASCII letters, digits, '.' and '_'")
    for name in [title] + [t.title for t in topics]:
        # In the contents file an '=' would end the title there, and the rest
        # would be read as the topic.
        if "=" in name:
            raise ValueError(f"a title with '=' cannot go into the contents file: {name!r}")
    document = Document(title, topics)
    for topic in topics:
        for element in topic.elements:
            # Only what both writers write: the .hlp one would drop an image or a
            # line break unsaid, and the page would run an onclick the source set.
            for inner in element.iter():
                if inner.tag not in ALLOWED_TAGS:
                    raise ValueError(f"<{inner.tag}> in {topic.context!r}: the writers lack it")
                extra = set(inner.keys()) - ({"href"} if inner.tag == "a" else set())
                if extra:
                    raise ValueError(f"attributes {sorted(extra)} on <{inner.tag}> in {topic.context!r}: "
                                     "only a link's target is written")
            for link in element.iter("a"):
                target = link.get("href", "")
                if not target.startswith("#") or target[1:] not in contexts:
                    raise ValueError(f"link to {target!r} in {topic.context!r}: "
                                     "only links to another topic (#id) are supported")
    return document


def read_document(path=SOURCE):
    return parse(pathlib.Path(path).read_text(encoding="utf-8"))


# -- inline runs, shared by the .hlp writer --------------------------------------


@dataclasses.dataclass
class Run:
    text: str
    bold: bool = False
    code: bool = False
    link: str = None      # context name of the target topic


def inline_runs(element, bold=False, code=False, link=None):
    """The element's text as runs of one style each, in reading order."""
    runs = []
    if element.text:
        runs.append(Run(element.text, bold, code, link))
    for child in element:
        child_bold = bold or child.tag in ("strong", "b")
        child_code = code or child.tag == "code"
        child_link = child.get("href")[1:] if child.tag == "a" else link
        if child.tag in ("ul", "ol"):
            raise ValueError("nested lists are not supported in the help source")
        runs.extend(inline_runs(child, child_bold, child_code, child_link))
        if child.tail:
            runs.append(Run(child.tail, bold, code, link))
    # Markdown keeps the source's line breaks inside a paragraph: they are spaces.
    for run in runs:
        run.text = " ".join(run.text.split("\n"))
    return runs


def paragraph_runs(element):
    """inline_runs without the blanks the source leaves at both ends."""
    runs = inline_runs(element)
    if runs:
        runs[0].text = runs[0].text.lstrip()
        runs[-1].text = runs[-1].text.rstrip()
    return [run for run in runs if run.text]


# -- WinHelp ---------------------------------------------------------------------


def encode(text):
    # Strict: a character outside code page 932 stops the build, and so does one
    # the codec maps one way only (〜 U+301C is written as ～ U+FF5E's bytes):
    # the help file would say something else than its HTML.
    data = text.encode(CODE_PAGE)
    if data.decode(CODE_PAGE) != text:
        odd = sorted({c for c in text if c.encode(CODE_PAGE).decode(CODE_PAGE) != c})
        raise ValueError(f"characters code page 932 does not give back: {' '.join(odd)!r}")
    return data


def context_hash(name):
    """The hash under which WinHelp finds a context name (32-bit, signed)."""
    value = 0
    for c in name:
        if "A" <= c <= "Z" or "a" <= c <= "z":
            x = ord(c.upper()) - ord("A") + 17
        elif "1" <= c <= "9":
            x = ord(c) - ord("0")
        elif c == "0":
            x = 10
        elif c == ".":
            x = 12
        elif c == "_":
            x = 13
        else:
            x = 0
        if x:
            value = (value * 43 + x) & 0xFFFFFFFF
    return value - (1 << 32) if value & 0x80000000 else value


def compressed_ushort(value):
    if 0 <= value < 0x80:
        return bytes([value * 2])
    if value < 0x8000:
        return struct.pack("<H", value * 2 + 1)
    raise ValueError(f"{value} does not fit a compressed unsigned short")


def compressed_short(value):
    if -0x40 <= value < 0x40:
        return bytes([(value + 0x40) * 2])
    if 0 <= value < 0x4000:  # the two-byte form of the readers rounds negatives wrongly
        return struct.pack("<H", value * 2 + 0x8000 + 1)
    raise ValueError(f"{value} does not fit a compressed short")


def compressed_long(value):
    if -0x4000 <= value < 0x4000:
        return struct.pack("<H", value * 2 + 0x8000)
    if 0 <= value < 0x40000000:
        return struct.pack("<I", value * 2 + 0x80000000 + 1)
    raise ValueError(f"{value} does not fit a compressed long")


# Fonts: (face, half points, bold, family). Family codes of the help format:
# 1 modern (fixed pitch), 3 swiss. Their character set is the file's, from |SYSTEM.
FACES = ["ＭＳ Ｐゴシック", "ＭＳ ゴシック"]
FACE_NAME_SIZE = 32
FONT_BODY, FONT_BOLD, FONT_CODE, FONT_TITLE, FONT_HEADING, FONT_DOC_TITLE = range(6)
FONTS = [
    (0, 20, False, 3),
    (0, 20, True, 3),
    (1, 20, False, 1),
    (0, 28, True, 3),
    (0, 24, True, 3),
    (0, 32, True, 3),
]


def font_file():
    names = b"".join(encode(face).ljust(FACE_NAME_SIZE, b"\0") for face in FACES)
    header = struct.pack("<4H", len(FACES), len(FONTS), 8, 8 + len(names))
    descriptors = b"".join(
        struct.pack("<BBBH3s3s", 1 if bold else 0, half_points, family, face,
                    b"\0\0\0", b"\xff\xff\xff")
        for face, half_points, bold, family in FONTS)
    return header + names + descriptors


class Paragraph:
    """One displayable-text record (0x20): the paragraph format, then the
    formatting commands, each preceded by the NUL-ended string shown before it."""

    def __init__(self, space_above=0, space_below=6, left_indent=0, first_indent=0):
        self.format = (space_above, space_below, left_indent, first_indent)
        self.strings = [b""]
        self.commands = []
        self.font = None

    def command(self, data):
        self.commands.append(data)
        self.strings.append(b"")

    def text(self, text, font, link=None):
        if link is not None:
            self.command(b"\xe3" + struct.pack("<i", context_hash(link)))
        if font != self.font:
            self.command(b"\x80" + struct.pack("<H", font))
            self.font = font
        self.strings[-1] += encode(text)
        if link is not None:
            self.command(b"\x89")

    def runs(self, runs, font=FONT_BODY):
        for run in runs:
            chosen = FONT_CODE if run.code else FONT_BOLD if run.bold else font
            self.text(run.text, chosen, run.link)

    def record(self):
        """(LinkData1, LinkData2, character count) of the finished record."""
        self.command(b"\x82")  # end of paragraph
        text = b"".join(s + b"\0" for s in self.strings)
        above, below, left, first = self.format
        bits = 0
        fields = b""
        for bit, value in ((0x0002, above), (0x0004, below), (0x0010, left), (0x0040, first)):
            if value:
                bits |= bit
                fields += compressed_short(value)
        info = b"\x00\x80" + struct.pack("<H", 0) + struct.pack("<H", bits) + fields
        data1 = (compressed_long(len(text)) + compressed_ushort(len(text)) + info +
                 b"".join(self.commands) + b"\xff")
        return data1, text, len(text)


def topic_paragraphs(document, topic):
    title = Paragraph(space_below=8)
    title.text(topic.title, FONT_TITLE)
    paragraphs = [title]
    for element in topic.elements:
        if element.tag == "p":
            p = Paragraph()
            p.runs(paragraph_runs(element))
            paragraphs.append(p)
        elif element.tag in ("h3", "h4"):
            p = Paragraph(space_above=8, space_below=4)
            p.runs(paragraph_runs(element), FONT_HEADING)
            paragraphs.append(p)
        elif element.tag in ("ul", "ol"):
            for number, item in enumerate(element.findall("li"), 1):
                # "Loose" list items hold their text in a <p>.
                inner = item.find("p") if item.find("p") is not None and not (item.text or "").strip() else item
                p = Paragraph(space_below=3, left_indent=24, first_indent=-12)
                p.text(f"{number}. " if element.tag == "ol" else "・", FONT_BODY)
                p.runs(paragraph_runs(inner))
                paragraphs.append(p)
        elif element.tag == "hr":
            continue
        else:
            raise ValueError(f"the help source uses <{element.tag}>, which the .hlp writer lacks")
    return paragraphs


def contents_paragraphs(document):
    title = Paragraph(space_below=10)
    title.text(document.title, FONT_DOC_TITLE)
    heading = Paragraph(space_below=4)
    heading.text(CONTENTS_HEADING, FONT_HEADING)
    paragraphs = [title, heading]
    for topic in document.topics:
        p = Paragraph(space_below=3, left_indent=24)
        p.text(topic.title, FONT_BODY, link=topic.context)
        paragraphs.append(p)
    return paragraphs


# The topic file is written as 4 KB blocks of LZ77 data holding literals only:
# with compression the format's positions count 16 KB per block, a layout all
# readers agree on (uncompressed 4 KB blocks are read two ways). A flag byte of
# zero announces eight literal bytes.
TOPIC_BLOCK_SIZE = 0x1000
BLOCK_HEADER_SIZE = 12
DECOMPRESSED_BLOCK = 0x4000
BLOCK_CAPACITY = (TOPIC_BLOCK_SIZE - BLOCK_HEADER_SIZE) // 9 * 8
LINK_HEADER_SIZE = 21
NONE = 0xFFFFFFFF


def literal_lz77(data):
    out = bytearray()
    for i in range(0, len(data), 8):
        out += b"\0" + data[i:i + 8]
    return bytes(out)


@dataclasses.dataclass
class Link:
    kind: int
    data1: bytes
    data2: bytes
    length: int = 0       # characters, for topic offsets
    topic: int = None     # index of the topic a header opens
    block: int = 0
    offset: int = 0

    @property
    def size(self):
        return LINK_HEADER_SIZE + len(self.data1) + len(self.data2)

    @property
    def pos(self):
        return BLOCK_HEADER_SIZE + self.block * DECOMPRESSED_BLOCK + self.offset


def build_topics(pages):
    """pages: [(title, [Paragraph])]. Returns (|TOPIC bytes, [topic offset per page])."""
    links = []
    for number, (title, paragraphs) in enumerate(pages):
        # The title only, no macros: a viewer runs the file's and the topic's
        # macros nested inside the macro of the button that showed the topic,
        # and Wine 8's then loses its buttons and, after a few, crashes. So the
        # file has no browse buttons; the contents, the links and 戻る remain.
        links.append(Link(2, b"\0" * 28, encode(title) + b"\0", topic=number))
        for paragraph in paragraphs:
            data1, data2, length = paragraph.record()
            links.append(Link(0x20, data1, data2, length))
    # A last, empty topic header ends the chain: readers take the last link for no content.
    links.append(Link(2, b"\0" * 28, b"\0", topic=len(pages)))

    # Place the links; none crosses a block, so each block stands alone.
    block, used = 0, 0
    for link in links:
        if link.size > BLOCK_CAPACITY:
            raise ValueError("a paragraph of the help source is too long for one topic block")
        if used + link.size > BLOCK_CAPACITY:
            block, used = block + 1, 0
        link.block, link.offset = block, used
        used += link.size
    blocks = block + 1

    # Topic offsets: the block number in the high bits, then the characters of the
    # block's earlier text records.
    characters = {}
    offsets = []
    for link in links:
        if link.kind == 2:
            offsets.append(link.block * 0x8000 + characters.get(link.block, 0))
        else:
            characters[link.block] = characters.get(link.block, 0) + link.length
    headers = [link for link in links if link.kind == 2]

    for i, link in enumerate(links):
        if link.kind != 2:
            continue
        number = link.topic
        end = next((j for j in range(i + 1, len(links)) if links[j].kind == 2), len(links))
        topic_size = sum(l.size for l in links[i:end])
        real = number < len(pages)
        before = offsets[number - 1] if real and number > 0 else NONE
        after = offsets[number + 1] if real and number + 1 < len(pages) else NONE
        scroll = links[i + 1].pos if real and i + 1 < len(links) else NONE
        following = headers[number + 1].pos if number + 1 < len(headers) else NONE
        link.data1 = struct.pack("<7I", topic_size if real else 0, before, after, number,
                                 NONE, scroll, following)

    raw = [bytearray() for _ in range(blocks)]
    for i, link in enumerate(links):
        previous = links[i - 1].pos if i > 0 else NONE
        following = links[i + 1].pos if i + 1 < len(links) else NONE
        raw[link.block] += struct.pack("<IIIIIB", link.size, len(link.data2), previous, following,
                                       LINK_HEADER_SIZE + len(link.data1), link.kind)
        raw[link.block] += link.data1 + link.data2

    out = bytearray()
    last_header = NONE
    for number in range(blocks):
        in_block = [l for l in links if l.block == number]
        last_previous = max((l.pos for l in links if l.block == number - 1), default=NONE)
        first_header_of_block = next((l for l in in_block if l.kind == 2), None)
        if first_header_of_block is not None and first_header_of_block is in_block[0]:
            last_header = first_header_of_block.pos
        header = struct.pack("<III", last_previous, in_block[0].pos, last_header)
        body = literal_lz77(bytes(raw[number]))
        out += (header + body).ljust(TOPIC_BLOCK_SIZE, b"\0")
        for l in in_block:
            if l.kind == 2:
                last_header = l.pos
    return bytes(out), offsets[:len(pages)]


def btree(entries, structure, page_size, directory=False):
    """A B+ tree of one leaf page; entries are (key for sorting, bytes)."""
    body = b"".join(data for _, data in sorted(entries, key=lambda e: e[0]))
    if 8 + len(body) > page_size:
        raise ValueError(f"B+ tree {structure!r} needs more than one page")
    page = struct.pack("<HhhH", page_size - 8 - len(body), len(entries), -1, 0xFFFF) + body
    flags = 0x0402 if directory else 0x0002
    header = struct.pack("<HHH16shhhhhhi", 0x293B, flags, page_size, structure.encode(), 0, 0,
                         0, -1, 1, 1, len(entries))
    return header + page.ljust(page_size, b"\0")


def system_file(document, contents_offset):
    def record(kind, data):
        return struct.pack("<HH", kind, len(data)) + data

    caption = encode(document.title)
    if len(caption) > 50:
        raise ValueError("the help title is longer than a window caption of the format")
    # The main window, so that the viewer's caption is the help file's title.
    window = struct.pack("<H10s9s51shhhhhII", 0x0004 | 0x0002 | 0x0001, b"primary", b"main",
                         caption, 0, 0, 0, 0, 0, 0xFFFFFF, 0xFFFFFF)
    assert len(window) == 90
    face = encode(FACES[0])
    records = [
        record(1, caption + b"\0"),
        record(2, encode(COPYRIGHT) + b"\0"),
        record(3, struct.pack("<I", contents_offset)),
        record(6, window),
        # The locale record: four words the readers skip, then the language.
        record(9, struct.pack("<5H", 0, 0, 0, 0, LCID_JAPANESE)),
        record(10, encode(CNT_NAME) + b"\0"),
        record(11, struct.pack("<H", CHARSET_SHIFTJIS)),
        record(12, struct.pack("<BB", 9, CHARSET_SHIFTJIS) + face + b"\0"),
    ]
    # Magic, version 33 (the compiler whose records name locale and charset),
    # major 1, no date, flags 4: LZ77 topic blocks of 4 KB.
    return struct.pack("<HHHIH", 0x036C, 33, 1, 0, 4) + b"".join(records)


def write_hlp(document):
    pages = [(document.title, contents_paragraphs(document))]
    pages += [(t.title, topic_paragraphs(document, t)) for t in document.topics]
    topic, offsets = build_topics(pages)
    contexts = [CONTENTS_ID] + [t.context for t in document.topics]
    context_entries = [(context_hash(c), struct.pack("<iI", context_hash(c), o))
                       for c, o in zip(contexts, offsets)]
    hashes = [h for h, _ in context_entries]
    if len(set(hashes)) != len(hashes) or 0 in hashes:
        raise ValueError("two context names share a hash (or one hashes to 0): rename one")
    titles = [(o, struct.pack("<I", o) + encode(title) + b"\0")
              for (title, _), o in zip(pages, offsets)]
    # The keyword index (索引): each topic under its title. |KWDATA lists topic
    # offsets; a keyword's entry holds its count and the byte offset of its first.
    keywords = [(encode(t.title), o) for t, o in zip(document.topics, offsets[1:])]
    if len({k for k, _ in keywords}) != len(keywords):
        raise ValueError("two topics share a title: the index would name one of them twice")
    keyword_entries = [(k, k + b"\0" + struct.pack("<hI", 1, 4 * i)) for i, (k, _) in enumerate(keywords)]
    files = {
        "|CONTEXT": btree(context_entries, "L4", 0x800),
        "|KWBTREE": btree(keyword_entries, "z2l", 0x800),
        "|KWDATA": b"".join(struct.pack("<I", o) for _, o in keywords),
        "|FONT": font_file(),
        "|SYSTEM": system_file(document, offsets[0]),
        "|TOPIC": topic,
        "|TTLBTREE": btree(titles, "Lz", 0x800),
    }

    # The file: header, the internal files, then the directory that names them.
    out = bytearray(16)
    where = {}
    for name, data in files.items():
        where[name] = len(out)
        out += struct.pack("<IIB", len(data) + 9, len(data), 4) + data
    directory = btree([(name.encode(), name.encode() + b"\0" + struct.pack("<I", offset))
                       for name, offset in where.items()], "z4", 0x400, directory=True)
    directory_start = len(out)
    out += struct.pack("<IIB", len(directory) + 9, len(directory), 4) + directory
    out[0:16] = struct.pack("<IiiI", 0x00035F3F, directory_start, -1, len(out))
    return bytes(out)


def write_cnt(document):
    """The contents file of the Help Topics dialog, in the file's code page."""
    lines = [f":Base {HLP_NAME}", f":Title {document.title}", f"1 {document.title}",
             f"2 {CONTENTS_HEADING}={CONTENTS_ID}"]
    lines += [f"2 {t.title}={t.context}" for t in document.topics]
    return encode("\r\n".join(lines) + "\r\n")


# -- HTML --------------------------------------------------------------------------


STYLE = """
body { font-family: sans-serif; max-width: 46em; margin: 1.5em auto; padding: 0 1em; line-height: 1.6; }
h1 { font-size: 1.6em; } h2 { border-bottom: 1px solid #ccc; margin-top: 2em; }
nav li { margin: 0.2em 0; } code { background: #f3f3f3; padding: 0 0.2em; }
.back { font-size: 0.9em; }
""".strip()


def write_html(document):
    def serialize(element):
        return etree.tostring(element, encoding="unicode", method="html")

    parts = ["<!DOCTYPE html>", '<html lang="ja">', "<head>", '<meta charset="utf-8">',
             f"<title>{html.escape(document.title)}</title>", f"<style>{STYLE}</style>",
             "</head>", "<body>", f"<h1>{html.escape(document.title)}</h1>",
             f'<nav id="{CONTENTS_ID}"><h2>{html.escape(CONTENTS_HEADING)}</h2><ul>']
    for topic in document.topics:
        parts.append(f'<li><a href="#{topic.context}">{html.escape(topic.title)}</a></li>')
    parts.append("</ul></nav>")
    for topic in document.topics:
        parts.append(f'<section id="{topic.context}">')
        parts.append(f"<h2>{html.escape(topic.title)}</h2>")
        for element in topic.elements:
            # serialize() writes the element's tail too; the tree keeps only
            # the source's line breaks there.
            parts.append(serialize(element).rstrip())
        parts.append(f'<p class="back"><a href="#{CONTENTS_ID}">{html.escape(CONTENTS_HEADING)}へ戻る</a></p>')
        parts.append("</section>")
    parts += ["</body>", "</html>", ""]
    return "\n".join(parts).encode("utf-8")


# -- man pages -----------------------------------------------------------------------


@dataclasses.dataclass
class ManPage:
    name: str             # the installed command
    program: str          # its name in the help source's overview
    topics: list          # topic ids, in page order
    see_also: list


MAN_PAGES = [
    ManPage("tamsel", "tamsel", ["overview", "starting", "settings", "text", "record"], ["tamseltray", "tamsel-copy"]),
    ManPage("tamseltray", "tamseltray", ["tray", "starting", "ending", "text", "record"], ["tamsel", "tamsel-copy"]),
    ManPage("tamsel-copy", "copy", ["copier", "starting", "text", "record"], ["tamsel", "tamseltray"]),
]
MAN_HTML_HELP = "/usr/share/doc/tamsel/index.html"
NO_BREAK_BEFORE = set("、。，．・：；？！」』）］｝〉》】ー…ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮ")
NO_BREAK_AFTER = set("「『（［｛〈《【")


def man_escape(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    out = []
    for i, c in enumerate(text):
        out.append(c)
        following = text[i + 1] if i + 1 < len(text) else ""
        if (following and unicodedata.east_asian_width(c) in "WF" and c not in NO_BREAK_AFTER
                and following not in NO_BREAK_BEFORE):
            out.append("\\:")
    return "".join(out)


def man_runs(runs):
    line = "".join(f"\\fB{man_escape(r.text)}\\fR" if r.bold or r.code else man_escape(r.text)
                   for r in runs)
    # A control character at the start of a line would make it a request.
    return "\\&" + line if line[:1] in (".", "'") else line


def man_blocks(elements):
    lines = []
    for element in elements:
        if element.tag == "p":
            lines += [".PP", man_runs(paragraph_runs(element))]
        elif element.tag in ("h3", "h4"):
            lines += [".SS " + man_escape(element_text(element).strip())]
        elif element.tag in ("ul", "ol"):
            for number, item in enumerate(element.findall("li"), 1):
                inner = item.find("p") if item.find("p") is not None and not (item.text or "").strip() else item
                mark = f'"{number}."' if element.tag == "ol" else "\\(bu"
                lines += [f".IP {mark} 4", man_runs(paragraph_runs(inner))]
        elif element.tag == "hr":
            continue
        else:
            raise ValueError(f"the help source uses <{element.tag}>, which the man writer lacks")
    return lines


def overview_role(document, program):
    """The program's role, from its item in the overview: '**program**（role）: ...'."""
    for element in document.topics[0].elements:
        for item in element.iter("li"):
            runs = paragraph_runs(item)
            if runs and runs[0].bold and runs[0].text == program:
                role = "".join(r.text for r in runs[1:]).partition(":")[0].strip()
                if role.startswith("（") and role.endswith("）"):
                    return role[1:-1]
    raise ValueError(f"the overview has no item '**{program}**（role）: ...'")


def write_man(document, page, version):
    topics = {t.context: t for t in document.topics}
    name = page.name
    # The coding tag: preconv and man-db then read the page as UTF-8 whatever the
    # locale, instead of guessing.
    lines = ['.\\" -*- coding: utf-8 -*-',
             f'.TH {name.upper()} 1 "" "Tamsel {version}" "{man_escape(document.title)}"',
             ".ad l", ".nh",
             ".SH 名前",
             # The whatis line, short and without break points: lexgrog reads it as text.
             f"{name} \\- Tamsel の{overview_role(document, page.program)}"
             + (f"（{page.program}）" if page.program != name else ""),
             ".SH 書式", f".B {man_escape(name)}"]
    for number, context in enumerate(page.topics):
        if context not in topics:
            raise ValueError(f"the man page {name}(1) names the topic {context!r}, which the source lacks")
        topic = topics[context]
        lines += [".SH " + ("説明" if number == 0 else man_escape(topic.title))]
        lines += man_blocks(topic.elements)
    lines += [".SH 関連項目"]
    lines += [f".BR {man_escape(other)} (1){',' if i + 1 < len(page.see_also) else ''}"
              for i, other in enumerate(page.see_also)]
    lines += [".PP", man_escape(f"{document.title}（HTML）: ") + man_escape(MAN_HTML_HELP)]
    return ("\n".join(lines) + "\n").encode("utf-8")


def write(path, data):
    path = pathlib.Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", default=str(SOURCE))
    parser.add_argument("--hlp")
    parser.add_argument("--cnt")
    parser.add_argument("--html")
    parser.add_argument("--man", help="folder for the man pages (section 1)")
    parser.add_argument("--version", help="the version the man pages name")
    args = parser.parse_args(argv)
    if not (args.hlp or args.cnt or args.html or args.man):
        parser.error("nothing to write: give --hlp, --cnt, --html or --man")
    if args.man and not args.version:
        parser.error("--man needs --version")
    try:
        document = read_document(args.source)
        if args.hlp:
            write(args.hlp, write_hlp(document))
        if args.cnt:
            write(args.cnt, write_cnt(document))
        if args.html:
            write(args.html, write_html(document))
        if args.man:
            for page in MAN_PAGES:
                write(pathlib.Path(args.man) / f"{page.name}.1", write_man(document, page, args.version))
    except (ValueError, UnicodeEncodeError) as error:
        print(f"make_help.py: {args.source}: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
