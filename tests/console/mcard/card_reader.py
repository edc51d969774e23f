#!/usr/bin/env python3
"""An independent reader of console memory-card images (128 KiB).

Layout: 16 blocks of 8192 bytes; block 0 holds 64 directory frames of 128 bytes, each
ending in an XOR check byte over its first 127 bytes. Frame 0 and frame 63 begin with
"MC". Frame n (1..15) describes block n: state byte (0x51 first, 0x52 middle, 0x53 last,
high nibble 0xA free), size at 4..7 (first frame only), next block at 8..9 counted from 0
for block 1 (0xFFFF none), name at 10..29. Frames 16..35 list broken frames (0xFFFFFFFF).

usage: card_reader.py CARD [OUT_DIR]
Prints one line per fact; with OUT_DIR writes each file's bytes to OUT_DIR/<name>.bin.
"""
import os
import struct
import sys

BLOCK, FRAME = 8192, 128


def check_byte(frame):
    x = 0
    for b in frame[:127]:
        x ^= b
    return x


def main():
    card = open(sys.argv[1], "rb").read()
    out = sys.argv[2] if len(sys.argv) > 2 else None
    print(f"size {len(card)}")
    if len(card) != 16 * BLOCK:
        return 1
    frames = [card[i * FRAME:(i + 1) * FRAME] for i in range(64)]
    print(f"formatted {1 if frames[0][:2] == b'MC' else 0}")
    bad = [i for i, f in enumerate(frames) if f[127] != check_byte(f)]
    print("check bytes " + ("ok" if not bad else "bad " + ",".join(map(str, bad))))
    print(f"write test {1 if frames[63][:2] == b'MC' else 0}")
    broken = sum(1 for f in frames[16:36] if f[:4] == b"\xff\xff\xff\xff" and f[8:10] == b"\xff\xff")
    print(f"broken list {broken}")
    free = [n for n in range(1, 16) if frames[n][0] & 0xF0 == 0xA0]
    print(f"free {len(free)}")
    for n in range(1, 16):
        f = frames[n]
        if f[0] != 0x51:
            continue
        size = struct.unpack_from("<I", f, 4)[0]
        name = f[10:30].rstrip(b"\0").decode("latin-1")
        chain, block, ok = [n], n, True
        while True:
            link = struct.unpack_from("<H", frames[block], 8)[0]
            if link == 0xFFFF:
                break
            if link > 14 or link + 1 in chain:
                ok = False
                break
            block = link + 1
            chain.append(block)
        states = [frames[b][0] for b in chain]
        if len(chain) > 1:
            ok = ok and states[-1] == 0x53 and all(s == 0x52 for s in states[1:-1])
        ok = ok and size == len(chain) * BLOCK
        print(f"file {name} size {size} blocks {','.join(map(str, chain))} chain {'ok' if ok else 'bad'}")
        if out and ok:
            data = b"".join(card[b * BLOCK:(b + 1) * BLOCK] for b in chain)
            with open(os.path.join(out, name + ".bin"), "wb") as w:
                w.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
