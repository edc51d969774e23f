#!/usr/bin/env python3
"""Peers of the XA audio tests.

  xa_peer.py sectors --coding C --count N --seed S --out DIR
      DIR/sectors.raw: N raw 2352-byte XA audio sectors of one channel, coding byte C,
      random sound groups (filters 0-3, shifts 0-12) written by the fixture builder;
      DIR/ffmpeg.raw: ffmpeg's decoding of them (signed 16-bit, interleaved).
  xa_peer.py resample --rate R --channels C --in PCM --out OUT
      OUT: PCM (signed 16-bit, interleaved) resampled to 44100 Hz by a reference of the
      windowed-sinc resampler written from its description, every single-precision
      operation rounded to single precision as it happens.
"""

import argparse
import math
import os
import random
import struct
import subprocess
import sys

sys.path.insert(0, os.environ.get("VORL_FIXTURES",
                                  os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                               "../../fixtures")))

import cd_sectors  # noqa: E402
import disc_image  # noqa: E402


def random_groups(rng):
    out = bytearray()
    for _ in range(cd_sectors.XA_GROUPS):
        params = bytes((rng.randrange(4) << 4) | rng.randrange(13) for _ in range(4))
        group = params * 4 + bytes(rng.randrange(256) for _ in range(cd_sectors.XA_GROUP_SIZE - 16))
        out += group
    return bytes(out)


def cmd_sectors(a):
    rng = random.Random(a.seed)
    raw = b"".join(
        disc_image.raw_form2_sector(1000 + i, cd_sectors.xa_sector(1, 0, a.coding, groups=random_groups(rng)))
        for i in range(a.count))
    os.makedirs(a.out, exist_ok=True)
    sectors = os.path.join(a.out, "sectors.raw")
    with open(sectors, "wb") as f:
        f.write(raw)
    decoded = os.path.join(a.out, "ffmpeg.raw")
    # ffmpeg reports an input error at the end of a raw file but decodes all of it.
    subprocess.run(["ffmpeg", "-v", "quiet", "-y", "-f", "psxstr", "-i", sectors,
                    "-map", "0:a:0", "-f", "s16le", "-c:a", "pcm_s16le", decoded], check=False)
    if not os.path.exists(decoded):
        sys.exit("ffmpeg wrote nothing")
    return 0


F32 = struct.Struct("<f")


def f32(x):
    return F32.unpack(F32.pack(x))[0]


def taps(source, dest):
    cutoff = dest / source * 0.5 * 0.9 if dest < source else 0.45
    table = []
    for p in range(257):
        row = []
        for t in range(32):
            x = t - 15 - p / 256.0
            w = (16 + x) / 32
            win = 0.0 if w < 0 or w > 1 else 0.42 - 0.5 * math.cos(2 * math.pi * w) + 0.08 * math.cos(4 * math.pi * w)
            s = 2 * cutoff if abs(x) < 1e-9 else math.sin(2 * math.pi * cutoff * x) / (math.pi * x)
            row.append(s * win)
        total = sum(row)
        table.append([f32(v / total) for v in row])
    return table


def cmd_resample(a):
    with open(a.input, "rb") as f:
        data = f.read()
    pcm = struct.unpack("<%dh" % (len(data) // 2), data)
    ch = a.channels
    table = taps(a.rate, 44100)
    step = a.rate / 44100.0
    out = []
    # The whole input in one buffer behind 16 samples of silence: the result is the same
    # as feeding it in pieces, which only drops samples the filter no longer reaches.
    buffers = [[0.0] * 16 + [float(v) for v in pcm[c::ch]] for c in range(ch)]
    fill = len(buffers[0])
    pos = 16.0
    while int(pos) + 16 < fill:
        i = int(pos)
        phase = (pos - i) * 256
        k = int(phase)
        frac = f32(phase - k)
        lo, hi = table[k], table[k + 1]
        for c in range(ch):
            buf = buffers[c]
            acc = 0.0
            for t in range(32):
                tap = f32(lo[t] + f32(f32(hi[t] - lo[t]) * frac))
                acc = f32(acc + f32(tap * buf[i - 15 + t]))
            acc = min(max(acc, -32768.0), 32767.0)
            out.append(int(round(acc)))  # Python rounds halves to even
        pos += step
    with open(a.out, "wb") as f:
        f.write(struct.pack("<%dh" % len(out), *out))
    return 0


def main(argv):
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="cmd", required=True)
    s = sub.add_parser("sectors")
    s.add_argument("--coding", type=lambda v: int(v, 0), required=True)
    s.add_argument("--count", type=int, required=True)
    s.add_argument("--seed", type=int, required=True)
    s.add_argument("--out", required=True)
    r = sub.add_parser("resample")
    r.add_argument("--rate", type=int, required=True)
    r.add_argument("--channels", type=int, required=True)
    r.add_argument("--in", dest="input", required=True)
    r.add_argument("--out", required=True)
    a = p.parse_args(argv)
    return cmd_sectors(a) if a.cmd == "sectors" else cmd_resample(a)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
