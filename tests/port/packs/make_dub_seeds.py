#!/usr/bin/env python3
"""Seeds of the dub fuzz target: short tones made by sox and oggenc, each as it is and in
copies with a few bytes of its pages' bodies changed and every page's checksum made right
again, so that they pass the game's page check and reach the decoder, as a crafted voice
pack's files do. The first byte of a seed is the fuzz target's own: bit 0 asks it to make
the checksums right (so that the fuzzer's mutations reach the decoder too), the rest picks
the millisecond the dub starts at.

usage: make_dub_seeds.py OUT_DIR
"""
import os
import random
import struct
import subprocess
import sys
import tempfile

TONES = [  # rate, channels, seconds, sox synth arguments
    (22050, 1, 0.4, ["sine", "440"]),
    (44100, 2, 0.3, ["sine", "440", "sine", "660"]),
    (48000, 1, 0.3, ["pinknoise"]),
]
MUTANTS = 12
# Changes (offset, byte) to the tones above that broke Debian 12's stb_vorbis (a wild
# free, a segmentation fault) in a search of 4,000 mutants per tone; with another
# encoder's output they are mutants like the others.
KNOWN = [
    (1, [(4699, 197), (164, 124), (4164, 37), (1756, 107), (54, 236), (40, 207), (206, 143), (52, 22)]),
    (1, [(47, 39), (50, 176), (328, 110), (108, 35), (3758, 54)]),
    (1, [(53, 73), (1977, 45), (1107, 244), (164, 64), (1961, 75), (5571, 226), (2707, 172), (2672, 88),
         (5320, 145)]),
    (2, [(5781, 5), (167, 8), (2414, 6), (3342, 238), (47, 205), (57, 21), (4506, 167), (3211, 29)]),
    (2, [(164, 245), (679, 212), (1244, 155), (1313, 235), (44, 135), (6688, 174), (2485, 45)]),
]


def crc_table():
    table = []
    for i in range(256):
        r = i << 24
        for _ in range(8):
            r = ((r << 1) ^ 0x04C11DB7) if r & 0x80000000 else r << 1
        table.append(r & 0xFFFFFFFF)
    return table


TABLE = crc_table()


def ogg_crc(data):
    crc = 0
    for b in data:
        crc = ((crc << 8) & 0xFFFFFFFF) ^ TABLE[((crc >> 24) ^ b) & 0xFF]
    return crc


def pages(data):
    """(start, body start, end) of each whole page."""
    out = []
    at = 0
    while at + 27 <= len(data) and data[at:at + 4] == b"OggS":
        segments = data[at + 26]
        body = at + 27 + segments
        end = body + sum(data[at + 27:body])
        if end > len(data):
            break
        out.append((at, body, end))
        at = end
    return out


def seal(data):
    for start, _, end in pages(data):
        data[start + 22:start + 26] = b"\0\0\0\0"
        data[start + 22:start + 26] = struct.pack("<I", ogg_crc(data[start:end]))


def tone(folder, index, rate, channels, seconds, synth):
    wav = os.path.join(folder, "tone%d.wav" % index)
    ogg = os.path.join(folder, "tone%d.ogg" % index)
    subprocess.run(["sox", "-n", "-r", str(rate), "-c", str(channels), "-b", "16", wav, "synth",
                    str(seconds)] + synth + ["vol", "0.5"], check=True)
    subprocess.run(["oggenc", "-Q", "-q", "6", "-s", str(1000 + index), "-o", ogg, wav], check=True)
    with open(ogg, "rb") as f:
        return bytearray(f.read())


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = random.Random(80)
    with tempfile.TemporaryDirectory() as work:
        for index, (rate, channels, seconds, synth) in enumerate(TONES):
            data = tone(work, index, rate, channels, seconds, synth)
            # Any byte of any page's body alike: most of a file is audio, whose damage
            # the decoder meets while it plays.
            body_bytes = [at for _, body, end in pages(data) for at in range(body, end)]
            seeds = [data]
            for _ in range(MUTANTS):
                mutant = bytearray(data)
                for _ in range(rng.randint(5, 9)):
                    mutant[rng.choice(body_bytes)] = rng.randrange(256)
                seal(mutant)
                seeds.append(mutant)
            for tone_index, changes in KNOWN:
                if tone_index != index:
                    continue
                mutant = bytearray(data)
                for at, value in changes:
                    if at < len(mutant):
                        mutant[at] = value
                seal(mutant)
                seeds.append(mutant)
            for n, seed in enumerate(seeds):
                lead = (rng.randrange(128) << 1) | 1
                with open(os.path.join(out, "tone%d-%02d" % (index, n)), "wb") as f:
                    f.write(bytes([lead]) + bytes(seed))


if __name__ == "__main__":
    main()
