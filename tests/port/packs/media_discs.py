#!/usr/bin/env python3
"""Two small game discs with XA voice files and STR movies, for the media index and the
subtitle template kit.

  media_discs.py --out DIR

writes DIR/disc1.bin and DIR/disc2.bin (raw 2352-byte sectors) and DIR/layout.txt, one
line a media file: "DISC PATH LBA SECTORS".

XA/VORL13.XA on both discs interleaves its channels; every audio sector adds
samples / rate seconds to its channel (4032 samples for 4-bit sound, 2016 for 8-bit,
halved for stereo; 37800 Hz, or 18900 with coding bit 2):
  channel 28: 225 stereo 37800 Hz 4-bit sectors = 12.0 s
  channel  5:   3 mono 18900 Hz 4-bit sectors   = 0.64 s
  channel 12:   2 stereo 37800 Hz 8-bit sectors = 0.0533 s (just above 0.05 s)
  channel 11:   1 stereo 37800 Hz 8-bit sector  = 0.0267 s (too short for a template)
  channel 40:  20 audio sectors (beyond channel 31: never counted)
  channel  7:  10 data sectors (no audio bit: nothing)
Disc 1 also holds XA/A.XA (channel 1, 2 mono 37800 Hz 4-bit sectors = 0.2133 s),
MOVIE/ENDROLL1.STR (300 sectors), MOVIE/.STR and MOVIE/MOVIE.str (neither is a movie by
name) and MOVIE2/F001.STR (75 sectors); disc 2 holds ENDROLL1.STR again, MOVIE2/F002.STR (150
sectors) and XA/LONG_NAME_OF_A_VOICE_FILE.XA (one data sector, a name beyond 23
characters).
"""

import argparse
import os
import sys

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures")
sys.path.insert(0, FIXTURES)

import cd_sectors  # noqa: E402
import disc_image  # noqa: E402

MONO_18900_4BIT = 0x04
STEREO_37800_4BIT = 0x01
STEREO_37800_8BIT = 0x11
MONO_37800_4BIT = 0x00


def data_sector(channel):
    body = cd_sectors.sub_header(1, channel, cd_sectors.SUBMODE_DATA, 0)
    return body.ljust(disc_image.FORM2_BODY, b"\x5a")


def vorl13():
    runs = [(28, STEREO_37800_4BIT, 225), (5, MONO_18900_4BIT, 3), (12, STEREO_37800_8BIT, 2),
            (11, STEREO_37800_8BIT, 1), (40, STEREO_37800_4BIT, 20)]
    queue = [(ch, coding) for ch, coding, n in runs for _ in range(n)]
    queue += [(7, None)] * 10
    # Interleave: take from the front and the back in turn, so channels mix on the disc.
    order = []
    while queue:
        order.append(queue.pop(0))
        if queue:
            order.append(queue.pop())
    bodies = []
    for i, (ch, coding) in enumerate(order):
        if coding is None:
            bodies.append(data_sector(ch))
        else:
            bodies.append(cd_sectors.xa_sector(13, ch, coding, seed=i % 7))
    return bodies


def movie(name, sectors):
    return disc_image.fill_content(name, sectors * disc_image.USER_SIZE)


def build(disc):
    img = disc_image.game_disc(disc, exe=None)
    files = []
    xa = vorl13()
    if disc == 1:
        files.append(("XA/A.XA", img.add_file("XA/A.XA", raw_sectors=[
            cd_sectors.xa_sector(1, 1, MONO_37800_4BIT, seed=s) for s in range(2)])))
    if disc == 2:
        files.append(("XA/LONG_NAME_OF_A_VOICE_FILE.XA", img.add_file(
            "XA/LONG_NAME_OF_A_VOICE_FILE.XA", raw_sectors=[data_sector(0)])))
    files.append(("XA/VORL13.XA", img.add_file("XA/VORL13.XA", raw_sectors=xa)))
    files.append(("MOVIE/ENDROLL1.STR", img.add_file("MOVIE/ENDROLL1.STR", movie("end", 300))))
    if disc == 1:
        files.append(("MOVIE/.STR", img.add_file("MOVIE/.STR", movie("dot", 2))))
        files.append(("MOVIE/MOVIE.str", img.add_file("MOVIE/MOVIE.str", movie("low", 3))))
        files.append(("MOVIE2/F001.STR", img.add_file("MOVIE2/F001.STR", movie("f1", 75))))
    else:
        files.append(("MOVIE2/F002.STR", img.add_file("MOVIE2/F002.STR", movie("f2", 150))))
    img.build()
    return img, files


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--out", required=True)
    a = p.parse_args(argv)
    os.makedirs(a.out, exist_ok=True)
    lines = []
    for disc in (1, 2):
        img, files = build(disc)
        img.write_raw(os.path.join(a.out, "disc%d.bin" % disc))
        for path, e in files:
            lines.append("%d %s %d %d\n" % (disc, path, e.lba, e.sector_count()))
    with open(os.path.join(a.out, "layout.txt"), "w") as f:
        f.writelines(lines)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
