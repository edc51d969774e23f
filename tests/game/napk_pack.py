#!/usr/bin/env python3
"""An independent packer of the game's LZ format, for round-trip tests.

Greedy matching over a 256-byte window: "napk", the 32-bit little-endian unpacked
size, then groups of eight items behind a flag byte (most significant bit first; a set
bit is a copy {distance - 1, length - 3}, a clear bit a literal byte).

usage: napk_pack.py INPUT OUTPUT
"""
import struct
import sys


def pack(data):
    out = bytearray(b"napk" + struct.pack("<I", len(data)))
    heads = {}
    pos = 0
    items = []
    while pos < len(data):
        best_len, best_dist = 0, 0
        key = data[pos:pos + 3]
        if len(key) == 3:
            for cand in reversed(heads.get(key, [])):
                dist = pos - cand
                if dist > 256:
                    break
                n = 0
                while n < 258 and pos + n < len(data) and data[cand + n] == data[pos + n]:
                    n += 1
                if n > best_len:
                    best_len, best_dist = n, dist
                    if n == 258:
                        break
        step = best_len if best_len >= 3 else 1
        if best_len >= 3:
            items.append((True, bytes([best_dist - 1, best_len - 3])))
        else:
            items.append((False, data[pos:pos + 1]))
        for p in range(pos, pos + step):
            heads.setdefault(data[p:p + 3], []).append(p)
        pos += step
    for g in range(0, len(items), 8):
        group = items[g:g + 8]
        flags = 0
        for i, (is_copy, _) in enumerate(group):
            if is_copy:
                flags |= 0x80 >> i
        out.append(flags)
        for _, body in group:
            out += body
    return bytes(out)


if __name__ == "__main__":
    with open(sys.argv[1], "rb") as f:
        packed = pack(f.read())
    with open(sys.argv[2], "wb") as f:
        f.write(packed)
