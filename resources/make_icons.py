#!/usr/bin/env python3
"""Generate the programs' icons and pictures from the readable pixel maps.

Every file resources/pixmaps/<name>-<size>.txt is one square image of an icon
<name>. For each name this writes resources/generated/<name>.ico (one 4-bit,
16-colour image per size, largest first, each with its AND mask) and
resources/generated/<name>-<size>.png (the Linux window icons). A new icon is a new
pair of pixel maps; no code changes. The sizes of the hicolor icon theme that no
map gives (48 and 64 pixels, for desktop menus) are scaled from the largest map
whose size divides them, nearest neighbour, so each source pixel stays a sharp
square block.

Every file resources/pixmaps/<name>.txt (no size in the name) is a window
picture of any size, opaque: this writes resources/generated/<name>.bmp (24-bit,
for the Windows resources) and <name>.png (RGB, for the Linux build).

Pixel map format: '#' lines are comments; a "legend:" section maps single
characters to a colour name from PALETTE or to "transparent"; a "pixels:"
section holds one row of characters per pixel row, top row first (a
picture's rows are all as wide as its first).

Output is a pure function of the pixel maps, so running this again gives the
same bytes. `--check` regenerates in memory and fails if a committed file
differs or is missing, so a stale binary cannot slip through.

Python standard library only.
"""

import pathlib
import re
import struct
import sys
import zlib

HERE = pathlib.Path(__file__).resolve().parent
PIXMAPS = HERE / "pixmaps"
GENERATED = HERE / "generated"

# The 16 standard Windows colours in their usual palette order; an index in
# this list is the 4-bit value written into the icon's colour bitmap.
PALETTE = [
    ("black", (0x00, 0x00, 0x00)),
    ("maroon", (0x80, 0x00, 0x00)),
    ("green", (0x00, 0x80, 0x00)),
    ("olive", (0x80, 0x80, 0x00)),
    ("navy", (0x00, 0x00, 0x80)),
    ("purple", (0x80, 0x00, 0x80)),
    ("teal", (0x00, 0x80, 0x80)),
    ("silver", (0xC0, 0xC0, 0xC0)),
    ("gray", (0x80, 0x80, 0x80)),
    ("red", (0xFF, 0x00, 0x00)),
    ("lime", (0x00, 0xFF, 0x00)),
    ("yellow", (0xFF, 0xFF, 0x00)),
    ("blue", (0x00, 0x00, 0xFF)),
    ("fuchsia", (0xFF, 0x00, 0xFF)),
    ("cyan", (0x00, 0xFF, 0xFF)),
    ("white", (0xFF, 0xFF, 0xFF)),
]
COLOUR_INDEX = {name: i for i, (name, _) in enumerate(PALETTE)}
TRANSPARENT = None

# The sizes a Linux installation puts into the hicolor icon theme.
HICOLOR_SIZES = (16, 32, 48, 64)

NAME_PATTERN = re.compile(r"^(?P<icon>[a-z0-9_]+(?:-[a-z0-9_]+)*)-(?P<size>\d+)\.txt$")
PICTURE_PATTERN = re.compile(r"^(?P<picture>[a-z0-9_]+)\.txt$")


class PixmapError(Exception):
    pass


def parse_pixmap(path, size, height=None):
    """Return the image as rows of palette indices (None = transparent).
    size: the width (and, without height, the height) in pixels; None for a
    picture, whose first row gives the width and which has any height."""
    legend = {}
    rows = []
    section = None
    for number, raw in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        where = f"{path.name}:{number}"
        line = raw.rstrip()
        if section != "pixels" and (not line.strip() or line.lstrip().startswith("#")):
            continue
        if line in ("legend:", "pixels:"):
            section = line[:-1]
            continue
        if section == "legend":
            parts = line.split()
            if len(parts) != 2 or len(parts[0]) != 1:
                raise PixmapError(f"{where}: a legend line is one character and one colour name")
            char, colour = parts
            if char in legend:
                raise PixmapError(f"{where}: {char!r} is in the legend twice")
            if colour == "transparent":
                legend[char] = TRANSPARENT
            elif colour in COLOUR_INDEX:
                legend[char] = COLOUR_INDEX[colour]
            else:
                raise PixmapError(f"{where}: unknown colour {colour!r}")
        elif section == "pixels":
            if size is None:
                size = len(line)
            if len(line) != size:
                raise PixmapError(f"{where}: row is {len(line)} pixels wide, expected {size}")
            unknown = sorted(set(line) - legend.keys())
            if unknown:
                raise PixmapError(f"{where}: characters not in the legend: {''.join(unknown)!r}")
            rows.append([legend[c] for c in line])
        else:
            raise PixmapError(f"{where}: text before the legend")
    if height is None and len(rows) != size:
        raise PixmapError(f"{path.name}: {len(rows)} rows, expected {size}")
    if not rows:
        raise PixmapError(f"{path.name}: no pixels")
    return rows


def parse_picture(path):
    rows = parse_pixmap(path, None, height="any")
    if any(index is TRANSPARENT for row in rows for index in row):
        raise PixmapError(f"{path.name}: a window picture has no transparent pixels")
    return rows


def bmp_file(rows):
    """A 24-bit uncompressed BMP, bottom-up, as LoadImage reads it."""
    width, height = len(rows[0]), len(rows)
    stride = (width * 3 + 3) // 4 * 4
    pixels = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for index in row:
            r, g, b = PALETTE[index][1]
            line += bytes((b, g, r))
        pixels += line + bytes(stride - len(line))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 3780, 3780, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return header + info + bytes(pixels)


def ico_image(rows):
    """One icon image: BITMAPINFOHEADER, palette, 4-bit colour bitmap, AND mask."""
    size = len(rows)
    colour_stride = (size * 4 + 31) // 32 * 4
    mask_stride = (size + 31) // 32 * 4
    colour = bytearray()
    mask = bytearray()
    for row in reversed(rows):  # bitmaps are stored bottom-up
        line = bytearray(colour_stride)
        bits = bytearray(mask_stride)
        for x, index in enumerate(row):
            # Transparent pixels: colour 0 under a set mask bit, so the screen shows through.
            value = 0 if index is TRANSPARENT else index
            line[x // 2] |= value << (4 if x % 2 == 0 else 0)
            if index is TRANSPARENT:
                bits[x // 8] |= 0x80 >> (x % 8)
        colour += line
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0,
                         len(colour) + len(mask), 0, 0, 16, 0)
    palette = b"".join(bytes((b, g, r, 0)) for _, (r, g, b) in PALETTE)
    return header + palette + bytes(colour) + bytes(mask)


def ico_file(images):
    """images: list of rows, any order; written largest first."""
    images = sorted(images, key=len, reverse=True)
    blobs = [ico_image(rows) for rows in images]
    out = bytearray(struct.pack("<HHH", 0, 1, len(blobs)))
    offset = 6 + 16 * len(blobs)
    for rows, blob in zip(images, blobs):
        size = len(rows)
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 16, 0, 1, 4, len(blob), offset)
        offset += len(blob)
    for blob in blobs:
        out += blob
    return bytes(out)


def scaled(rows, factor):
    """Nearest-neighbour scaling by a whole factor: each pixel becomes a block."""
    return [[index for index in row for _ in range(factor)] for row in rows for _ in range(factor)]


def hicolor_sizes(sizes):
    """Map each missing hicolor size to (source size, factor); a size no map divides is an error."""
    missing = {}
    for size in HICOLOR_SIZES:
        if size in sizes:
            continue
        sources = [s for s in sizes if size % s == 0]
        if not sources:
            raise PixmapError(f"no pixel map of a size that divides {size}: give one")
        source = max(sources)
        missing[size] = (source, size // source)
    return missing


def png_file(rows, alpha=True):
    """A PNG of the image: RGBA, transparent where the icon is, or RGB."""
    width, height = len(rows[0]), len(rows)
    raw = bytearray()
    for row in rows:
        raw.append(0)  # filter type: none
        for index in row:
            if not alpha:
                raw += bytes(PALETTE[index][1])
            else:
                raw += bytes((0, 0, 0, 0)) if index is TRANSPARENT else bytes(PALETTE[index][1] + (255,))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6 if alpha else 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


def build_outputs():
    """Map output file name -> bytes, for every icon found in PIXMAPS."""
    icons = {}
    outputs = {}
    for path in sorted(PIXMAPS.glob("*.txt")):
        picture = PICTURE_PATTERN.match(path.name)
        if picture:
            rows = parse_picture(path)
            outputs[f"{picture['picture']}.bmp"] = bmp_file(rows)
            outputs[f"{picture['picture']}.png"] = png_file(rows, alpha=False)
            continue
        match = NAME_PATTERN.match(path.name)
        if not match:
            raise PixmapError(f"{path.name}: pixel maps are named <icon>-<size>.txt or <picture>.txt")
        size = int(match["size"])
        icons.setdefault(match["icon"], {})[size] = parse_pixmap(path, size)
    if not icons:
        raise PixmapError(f"no pixel maps in {PIXMAPS}")
    for icon, sizes in sorted(icons.items()):
        if any(not 1 <= s <= 256 for s in sizes):
            raise PixmapError(f"{icon}: icon sizes must be 1 to 256 pixels")
        outputs[f"{icon}.ico"] = ico_file(list(sizes.values()))
        for size, rows in sorted(sizes.items()):
            outputs[f"{icon}-{size}.png"] = png_file(rows)
        for size, (source, factor) in sorted(hicolor_sizes(sizes).items()):
            outputs[f"{icon}-{size}.png"] = png_file(scaled(sizes[source], factor))
    return outputs


def main(argv):
    check = argv[1:] == ["--check"]
    if argv[1:] and not check:
        print("usage: make_icons.py [--check]", file=sys.stderr)
        return 2
    try:
        outputs = build_outputs()
    except PixmapError as error:
        print(f"make_icons: {error}", file=sys.stderr)
        return 1
    stale = []
    for name, data in outputs.items():
        target = GENERATED / name
        if check:
            if not target.exists() or target.read_bytes() != data:
                stale.append(name)
        else:
            GENERATED.mkdir(exist_ok=True)
            target.write_bytes(data)
            print(f"wrote {target.relative_to(HERE.parent)} ({len(data)} bytes)")
    if stale:
        print("make_icons: out of date, run resources/make_icons.py: " + ", ".join(stale),
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
