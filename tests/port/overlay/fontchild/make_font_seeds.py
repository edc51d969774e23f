#!/usr/bin/env python3
"""Seeds of the font fuzz target: DejaVu Sans and DejaVu Sans Mono (fonts-dejavu-core) as
they are, and copies with their vertical metrics (the horizontal header's ascender and
descender, OS/2's typographic and Windows ones) set to what a stranger might choose, among
them the squashed font whose glyphs stand outside the lines the builder packs.

usage: make_font_seeds.py OUT_DIR
"""
import os
import struct
import sys

FONTS = ["/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
         "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"]
METRICS = [(64, 0), (16, 0), (0, -2000), (32767, -32768), (-64, 64)]


def table(font, tag):
    count = struct.unpack_from(">H", font, 4)[0]
    for i in range(count):
        name, _, offset, _ = struct.unpack_from(">4sIII", font, 12 + 16 * i)
        if name == tag:
            return offset
    raise SystemExit("no %s table" % tag.decode())


def with_metrics(font, ascender, descender):
    font = bytearray(font)
    hhea, os2 = table(font, b"hhea"), table(font, b"OS/2")
    struct.pack_into(">hh", font, hhea + 4, ascender, descender)
    struct.pack_into(">hh", font, os2 + 68, ascender, descender)
    struct.pack_into(">HH", font, os2 + 74, ascender & 0xFFFF, descender & 0xFFFF)
    return bytes(font)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for path in FONTS:
        with open(path, "rb") as f:
            font = f.read()
        stem = os.path.splitext(os.path.basename(path))[0]
        with open(os.path.join(out, stem), "wb") as f:
            f.write(font)
        for ascender, descender in METRICS:
            with open(os.path.join(out, "%s_%d_%d" % (stem, ascender, descender)), "wb") as f:
                f.write(with_metrics(font, ascender, descender))


main()
