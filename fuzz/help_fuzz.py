#!/usr/bin/env python3
"""A coverage-guided mutation fuzzer for the help generator's input
(resources/help/make_help.py), in the manner of libFuzzer: libFuzzer runs no
Python, and Debian has no Python fuzzing engine (no atheris). So this loop
mutates help sources from a seed corpus, keeps a mutant that reaches a new
line-to-line arc in make_help.py (seen with sys.settrace), and stops at a time
bound.

    help_fuzz.py --seconds 20 [--findings DIR] SEED_FILE_OR_DIR...

Each source must either be refused as the generator refuses a bad source
(ValueError or UnicodeEncodeError, which its main reports in one line and ends
with status 1) or give files that read back: the .hlp through the test suite's
own reader (directory, |TOPIC chain, titles, keyword index), the .cnt as code page 932 lines
with one entry per topic, the HTML as UTF-8 with a section per topic and
every link resolving. Anything else is a finding: the source is saved and the
run ends with status 1."""

import argparse
import hashlib
import html.parser
import pathlib
import random
import sys
import time
import traceback

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "resources" / "help"), str(ROOT / "tests" / "unit")]

import make_help  # noqa: E402
import help_files_test as reader  # noqa: E402

GENERATOR_FILE = str(ROOT / "resources" / "help" / "make_help.py")
REFUSALS = (ValueError, UnicodeEncodeError)

# Pieces of the source language, and characters the writers find hard.
TOKENS = ["# ", "## ", "### ", "{#", "}", "{#a}", "{#b_2}", "{: #x }", "[", "](#", "](#a)", ")", "**",
          "*", "_", "`", "``", "- ", "* ", "1. ", "  - ", "> ", "---", "\n\n", "\n", "    ", "\t", "&amp;",
          "&", "<b>", "<", ">", "=", "\\", "\r", "\r\n", "目次", "日本語", "〜", "\u2014", "\u00e9", "\ufeff",
          "\U0001F600", "\x00", "\x02", "\x03", "\x7f", "ｱ", "\\*", "![i](x.png)", "<https://x>", "|a|b|\n|-|-|\n"]


class Coverage:
    """Line-to-line arcs taken in make_help.py."""

    def __init__(self):
        self.seen = set()
        self.new = 0

    def _local(self, frame, event, arg):
        if event == "line":
            arc = (frame.f_code.co_firstlineno, self._last.get(frame, -1), frame.f_lineno)
            self._last[frame] = frame.f_lineno
            if arc not in self.seen:
                self.seen.add(arc)
                self.new += 1
        return self._local

    def _global(self, frame, event, arg):
        return self._local if frame.f_code.co_filename == GENERATOR_FILE else None

    def run(self, function, *args):
        self._last = {}
        self.new = 0
        sys.settrace(self._global)
        try:
            return function(*args)
        finally:
            sys.settrace(None)


class Finding(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Finding(what)


class Links(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.sections, self.ids, self.hrefs = [], [], []

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if "id" in attrs:
            self.ids.append(attrs["id"])
            if tag == "section":
                self.sections.append(attrs["id"])
        if tag == "a":
            self.hrefs.append(attrs.get("href"))


def hlp_titles(data):
    """The topic titles of a .hlp, read by the test suite's reader."""
    hlp = reader.HelpFile(data)
    for name in ("|SYSTEM", "|FONT", "|TOPIC", "|CONTEXT", "|TTLBTREE", "|KWBTREE", "|KWDATA"):
        check(name in hlp.directory, f"the .hlp has no {name}")
    topics = [(offset, data2.rstrip(b"\0").split(b"\0")[0].decode("cp932"))
              for offset, kind, _, data2 in hlp.topic_links() if kind == 2]
    titles = [title for _, title in topics]
    check(titles and titles[-1] == "", "the topic chain does not end in an empty topic")
    # The index names each topic but the contents under its title, at its offset.
    check(hlp.keywords() == {title: [offset] for offset, title in topics[1:-1]},
          "the .hlp's keyword index is not its topics")
    return titles[:-1]


def generate(source):
    """Runs the generator's steps on one source; raises Finding when a property fails."""
    try:
        document = make_help.parse(source)
    except REFUSALS:
        return "refused"
    titles = [document.title] + [t.title for t in document.topics]
    contexts = [t.context for t in document.topics]
    written = {}
    for name, writer in (("hlp", make_help.write_hlp), ("cnt", make_help.write_cnt),
                         ("html", make_help.write_html)):
        try:
            written[name] = writer(document)
        except REFUSALS:
            pass
    if "hlp" in written:
        check(hlp_titles(written["hlp"]) == titles, "the .hlp's topic titles are not the source's")
    if "cnt" in written:
        lines = written["cnt"].decode("cp932").split("\r\n")
        check(lines[-1] == "" and len(lines) == 5 + len(contexts), "the .cnt has another number of lines")
        entries = [line.rpartition("=")[2] for line in lines[4:-1]]
        check(entries == contexts, "the .cnt's entries are not the topics")
    if "html" in written:
        page = Links()
        page.feed(written["html"].decode("utf-8"))
        check(page.sections == contexts, "the HTML's sections are not the topics")
        for href in page.hrefs:
            check(href and href.startswith("#") and href[1:] in page.ids, f"the HTML links to {href!r}")
    return "written " + " ".join(sorted(written))


def mutate(text, corpus, rng):
    for _ in range(rng.randint(1, 4)):
        choice = rng.randrange(7)
        at = rng.randint(0, len(text))
        if choice == 0 and text:
            end = min(len(text), at + rng.randint(1, 8))
            text = text[:at] + text[end:]
        elif choice == 1:
            text = text[:at] + rng.choice(TOKENS) + text[at:]
        elif choice == 2:
            text = text[:at] + chr(rng.choice([rng.randint(0, 0x7F), rng.randint(0x80, 0xFFFF),
                                               rng.randint(0x10000, 0x10FFFF)])) + text[at:]
        elif choice == 3 and text:
            end = min(len(text), at + rng.randint(1, 40))
            text = text[:at] + text[at:end] * rng.randint(2, 4) + text[end:]
        elif choice == 4:
            lines = text.split("\n")
            rng.shuffle(lines) if rng.random() < 0.2 else lines.insert(rng.randint(0, len(lines)),
                                                                       rng.choice(lines))
            text = "\n".join(lines)
        elif choice == 5:
            other = rng.choice(corpus).split("\n")
            start = rng.randint(0, len(other))
            lines = text.split("\n")
            lines[rng.randint(0, len(lines)):0] = other[start:start + rng.randint(1, 6)]
            text = "\n".join(lines)
        elif text:
            # A character replaced in place.
            i = rng.randrange(len(text))
            text = text[:i] + chr((ord(text[i]) + rng.randint(1, 0x3000)) % 0x110000) + text[i + 1:]
    # Surrogates cannot come from a UTF-8 file.
    return "".join(c for c in text if not 0xD800 <= ord(c) <= 0xDFFF)[:20000]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--findings", default=str(ROOT / "build" / "fuzz-findings"))
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("seeds", nargs="+")
    args = parser.parse_args(argv)
    files = []
    for seed in map(pathlib.Path, args.seeds):
        files += sorted(seed.glob("*")) if seed.is_dir() else [seed]
    corpus = [f.read_text(encoding="utf-8") for f in files if f.is_file()]
    if not corpus:
        parser.error("no seed files")
    rng = random.Random(args.seed)
    coverage = Coverage()
    runs = 0
    outcomes = {}
    deadline = time.monotonic() + args.seconds
    queue = list(corpus)  # the seeds run as they are first
    while time.monotonic() < deadline:
        source = queue.pop(0) if queue else mutate(rng.choice(corpus), corpus, rng)
        try:
            outcome = coverage.run(generate, source)
        except Exception as failure:  # noqa: BLE001 - anything but a refusal is the finding
            folder = pathlib.Path(args.findings)
            folder.mkdir(parents=True, exist_ok=True)
            path = folder / f"help-{hashlib.sha1(source.encode('utf-8', 'surrogatepass')).hexdigest()[:12]}.md"
            path.write_text(source, encoding="utf-8", errors="surrogatepass")
            traceback.print_exc()
            print(f"help_fuzz: finding after {runs} runs, source saved as {path}", file=sys.stderr)
            return 1
        runs += 1
        kind = outcome.split()[0]
        outcomes[kind] = outcomes.get(kind, 0) + 1
        if coverage.new:
            corpus.append(source)
    print(f"help_fuzz: {runs} runs in {args.seconds:.0f} s, {len(coverage.seen)} arcs, corpus {len(corpus)}, "
          + ", ".join(f"{k} {v}" for k, v in sorted(outcomes.items())))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
