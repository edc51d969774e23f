#!/usr/bin/env python3
"""Peer of the movie streaming test.

  stream_peer.py --out DIR

DIR/movie.raw: raw 2352-byte sectors (from LBA 1000) of a movie on channel 1 written by
the fixture builder: 8 frames of 3 to 10 sectors, each followed by an XA audio sector of
channel 2 and a one-sector frame of another movie on channel 3. DIR/frames.bin: ffmpeg's
copy of the channel-1 movie's frames, each cut to its stated size, one after the other.
"""

import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.environ.get("VORL_FIXTURES",
                                  os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../fixtures")))

import cd_sectors  # noqa: E402
import disc_image  # noqa: E402

CHUNK = disc_image.USER_SIZE - cd_sectors.MOVIE_HEADER


def bodies():
    out = []
    for f in range(1, 9):
        count = 3 + (f * 3) % 8
        size = count * CHUNK - 37 * f
        content = disc_image.fill_content("frame%d" % f, size)
        for k in range(count):
            out.append(cd_sectors.movie_sector(f, k, count, size, content[k * CHUNK:(k + 1) * CHUNK], channel=1))
        out.append(cd_sectors.xa_sector(1, 2, seed=f))
        other = disc_image.fill_content("other%d" % f, 500)
        out.append(cd_sectors.movie_sector(f, 0, 1, len(other), other, channel=3))
    return out


def main(argv):
    p = argparse.ArgumentParser()
    p.add_argument("--out", required=True)
    a = p.parse_args(argv)
    os.makedirs(a.out, exist_ok=True)
    movie = os.path.join(a.out, "movie.raw")
    with open(movie, "wb") as f:
        f.write(b"".join(disc_image.raw_form2_sector(1000 + i, b) for i, b in enumerate(bodies())))
    frames = os.path.join(a.out, "frames.bin")
    # ffmpeg reports an input error at the end of a raw file but copies every frame.
    subprocess.run(["ffmpeg", "-v", "quiet", "-y", "-f", "psxstr", "-i", movie, "-map", "0:v:0",
                    "-c", "copy", "-f", "data", frames], check=False)
    if not os.path.exists(frames):
        sys.exit("ffmpeg wrote nothing")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
