#!/usr/bin/env python3
"""Small disc 1 images for the gallery's edge cases, each in a folder of its own:

  exe_90000/disc1.bin   a game program of exactly 0x90000 bytes and nothing else
  exe_8ffff/disc1.bin   one byte less
  xa_coding/disc1.bin   XA/VORL13.XA: channel-28 sectors mono 37800 Hz, then stereo
                        18900 Hz (the last one decides), with filter 4 and shifts 13 to
                        15 in their parameters, and channel 5 and non-audio sectors
                        between them that the reader skips; beside it expected.raw, the
                        channel decoded by the Python reference below (s16le), and
                        expected.txt ("rate channels")

  gallery_discs.py --out DIR
"""

import argparse
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "fixtures"))

import cd_sectors  # noqa: E402
import disc_image as di  # noqa: E402

img_xa_bodies = []


def exe_disc(size):
    """A disc whose program file is `size` bytes: its header, as the fixture writes one,
    and the text behind it."""
    header = len(di.make_exe(text=b""))
    return di.game_disc(1, exe_data=di.make_exe(text_size=size - header))


def xa_body(channel, coding, params, data, submode=cd_sectors.XA_SUBMODE):
    groups = bytearray()
    for g in range(18):
        group = bytearray(128)
        for u in range(8):
            group[4 + u] = params[u % len(params)]
        for i in range(16, 128):
            group[i] = (data + g + i) & 0xFF
        groups += group
    return di.form2_body(bytes(groups), submode=submode, channel=channel, coding=coding)


def xa_disc():
    img = di.game_disc(1)
    sectors = [
        xa_body(28, 0x00, [0x40, 0x4D, 0x1E, 0x0F], 0x17),      # mono 37800, filter 4, shift 13
        xa_body(5, 0x01, [0x10], 0x77),                         # another channel
        xa_body(28, 0x00, [0x23, 0x31], 0x9C, submode=0x08),    # data, not audio
        xa_body(28, 0x10, [0x21, 0x3E, 0x14, 0x05], 0x33),      # mono 37800, 8-bit samples
        xa_body(28, 0x05, [0x02, 0x4C, 0x3F, 0x11], 0x5A),      # stereo 18900
    ]
    img.add_file("XA/VORL13.XA", raw_sectors=sectors)
    img_xa_bodies.extend(sectors)
    return img


FILTERS = ((0, 0), (60, 0), (115, -52), (98, -55), (122, -60))


def reference_decode(bodies):
    """Channel 28 by the console's XA formula: shifts 13 to 15 act as 9, two filter bits,
    8-bit samples where the coding says so, each channel's history carried over sectors
    of one coding and cleared when the coding changes; the last sector's coding decides."""
    chans, hist, rate, stereo, last = ([], []), [[0, 0], [0, 0]], 0, False, -1
    for b in bodies:
        if b[1] != 28 or b[2] & 0x24 != 0x24:
            continue
        coding = b[3]
        if coding != last:
            hist, last = [[0, 0], [0, 0]], coding
        stereo, rate = coding & 3 == 1, 18900 if (coding >> 2) & 3 == 1 else 37800
        eight = (coding >> 4) & 3 == 1
        for g in range(18):
            group = b[8 + 128 * g:8 + 128 * (g + 1)]
            for u in range(4 if eight else 8):
                shift, filt = group[4 + u] & 0xF, (group[4 + u] >> 4) & 3
                shift = 9 if shift >= 13 else shift
                k0, k1 = FILTERS[filt]
                ch = u & 1 if stereo else 0
                h = hist[ch]
                for j in range(28):
                    if eight:
                        n = group[16 + 4 * j + u]
                        n = (n - 256 if n >= 128 else n) << 8
                    else:
                        byte = group[16 + (u >> 1) + 4 * j]
                        n = (byte >> 4) if u & 1 else byte & 0xF
                        n = (n - 16 if n >= 8 else n) << 12
                    v = (n >> shift) + ((h[0] * k0 + h[1] * k1 + 32) >> 6)
                    v = max(-32768, min(32767, v))
                    h[1], h[0] = h[0], v
                    chans[ch].append(v)
    if stereo:
        n = min(len(chans[0]), len(chans[1]))
        out = [x for i in range(n) for x in (chans[0][i], chans[1][i])]
    else:
        out = chans[0]
    return out, rate, 2 if stereo else 1


def main(argv):
    p = argparse.ArgumentParser()
    p.add_argument("--out", required=True)
    a = p.parse_args(argv)
    for name, img in (("exe_90000", exe_disc(0x90000)), ("exe_8ffff", exe_disc(0x8FFFF)),
                      ("xa_coding", xa_disc())):
        img.build()
        di.write_disc(img, os.path.join(a.out, name), "disc1")
    samples, rate, channels = reference_decode(img_xa_bodies)
    with open(os.path.join(a.out, "xa_coding", "expected.raw"), "wb") as f:
        f.write(struct.pack("<%dh" % len(samples), *samples))
    with open(os.path.join(a.out, "xa_coding", "expected.txt"), "w") as f:
        f.write("%d %d\n" % (rate, channels))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
