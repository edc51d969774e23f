#!/usr/bin/env python3
"""Independent PNG maker and checker for the PNG tests, using only Python's zlib.

  png_peer.py make OUT COLOUR_TYPE DEPTH INTERLACE TRNS WIDTH HEIGHT SEED
      Writes a PNG with random samples, a random filter type on every row, Adam7 when
      INTERLACE is 1 and a tRNS chunk when TRNS is 1 (the key is the first pixel's value,
      so some pixels match it).
  png_peer.py make-many
      The same, one line of "OUT COLOUR_TYPE ... SEED" per picture on standard input.
  png_peer.py flat OUT COLOUR_TYPE DEPTH INTERLACE WIDTH HEIGHT BROKEN
      Writes a PNG of one colour (every sample 0, every filter type 0) compressed as far as
      zlib goes: the smallest file of that size. With BROKEN 1 the deflate data after the
      zlib header are replaced by as many 0xFF bytes (an invalid block type), the chunk
      CRCs still right. Lines of "OUT COLOUR_TYPE ... BROKEN" on standard input with
      "flat-many".
  png_peer.py check PNG RAW WIDTH HEIGHT
      Reads an 8-bit RGBA non-interlaced PNG: every chunk CRC is checked, the zlib stream
      is decompressed by zlib (which checks the Adler-32), the rows are unfiltered and the
      pixels compared with the raw RGBA file. Prints "filters" and the filter type of each
      row, then "ok".
"""
import random
import struct
import sys
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def pack_row(samples, depth):
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    if depth == 8:
        return bytes(samples)
    out, acc, bits = bytearray(), 0, 0
    for s in samples:
        acc = (acc << depth) | s
        bits += depth
        if bits == 8:
            out.append(acc)
            acc, bits = 0, 0
    if bits:
        out.append(acc << (8 - bits))
    return bytes(out)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def predict(kind, row, prior, i, dist):
    a = row[i - dist] if i >= dist else 0
    b = prior[i]
    c = prior[i - dist] if i >= dist else 0
    return [0, a, b, (a + b) >> 1, paeth(a, b, c)][kind]


def filter_rows(rows, dist, rng):
    out = bytearray()
    prior = bytes(len(rows[0])) if rows else b""
    for row in rows:
        kind = rng.randrange(5)
        out.append(kind)
        out += bytes((row[i] - predict(kind, row, prior, i, dist)) & 255 for i in range(len(row)))
        prior = row
    return out


def make(path, colour_type, depth, interlace, trns, width, height, seed):
    rng = random.Random(seed)
    channels = CHANNELS[colour_type]
    top = (1 << depth) - 1
    palette_size = min(1 << depth, 256) if colour_type == 3 else 0
    if colour_type == 3:
        top = palette_size - 1
    # A few distinct values make tRNS keys match often; extremes check the scaling.
    choices = sorted({0, top, top // 2, rng.randrange(top + 1), rng.randrange(top + 1)})
    pixels = [[[rng.choice(choices) for _ in range(channels)] for _ in range(width)] for _ in range(height)]
    bpp = channels * depth
    dist = max(1, bpp // 8)
    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    raw = bytearray()
    for x0, y0, dx, dy in passes:
        xs = range(x0, width, dx)
        ys = range(y0, height, dy)
        if not xs or not ys:
            continue
        rows = [pack_row([s for x in xs for s in pixels[y][x]], depth) for y in ys]
        raw += filter_rows(rows, dist, rng)
    png = SIGNATURE + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, interlace))
    if colour_type == 3:
        png += chunk(b"PLTE", bytes(rng.randrange(256) for _ in range(3 * palette_size)))
        if trns:
            png += chunk(b"tRNS", bytes(rng.randrange(256) for _ in range(max(1, palette_size // 2))))
    elif trns and colour_type in (0, 2):
        png += chunk(b"tRNS", b"".join(struct.pack(">H", s) for s in pixels[0][0]))
    data = zlib.compress(bytes(raw), rng.randrange(10))
    cut = len(data) // 2
    png += chunk(b"IDAT", data[:cut]) + chunk(b"IDAT", data[cut:]) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def flat(path, colour_type, depth, interlace, width, height, broken):
    bpp = CHANNELS[colour_type] * depth
    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    size = 0
    for x0, y0, dx, dy in passes:
        columns = (width - x0 + dx - 1) // dx if width > x0 else 0
        rows = (height - y0 + dy - 1) // dy if height > y0 else 0
        if columns and rows:
            size += rows * (1 + (columns * bpp + 7) // 8)
    data = zlib.compress(bytes(size), 9)
    if broken:
        data = data[:2] + b"\xff" * (len(data) - 2)
    png = SIGNATURE + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, interlace))
    if colour_type == 3:
        png += chunk(b"PLTE", bytes(3 * (1 << depth)))
    png += chunk(b"IDAT", data) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def check(path, raw_path, width, height):
    data = open(path, "rb").read()
    expected = open(raw_path, "rb").read()
    assert data[:8] == SIGNATURE, "signature"
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        assert crc == zlib.crc32(kind + body), "CRC of " + kind.decode()
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
        if kind == b"IEND":
            break
    assert at == len(data), "bytes after IEND"
    assert header == (width, height, 8, 6, 0, 0, 0), "IHDR %r" % (header,)
    raw = zlib.decompress(idat)
    stride = 4 * width
    assert len(raw) == height * (stride + 1), "scanline size"
    prior, pixels, filters = bytes(stride), bytearray(), []
    for y in range(height):
        kind = raw[y * (stride + 1)]
        filters.append(kind)
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            row[i] = (row[i] + predict(kind, row, prior, i, 4)) & 255
        pixels += row
        prior = bytes(row)
    assert bytes(pixels) == expected, "pixels differ"
    print("filters", " ".join(map(str, filters)))
    print("ok")


MAKERS = {"make": make, "flat": flat}

if __name__ == "__main__":
    command = sys.argv[1]
    if command in MAKERS:
        MAKERS[command](sys.argv[2], *map(int, sys.argv[3:]))
    elif command.endswith("-many") and command[:-5] in MAKERS:
        for line in sys.stdin:
            if line.strip():
                out, *numbers = line.split()
                MAKERS[command[:-5]](out, *map(int, numbers))
    else:
        check(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
