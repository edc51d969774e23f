#!/usr/bin/env python3
"""The XA audio and movie sectors of the fixture builder, read back by ffmpeg: its movie
demuxer must find every frame's bytes, and its XA decoder a full sector of sound per
audio sector of each channel."""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.environ.get("VORL_FIXTURES",
                                  os.path.join(os.path.dirname(__file__), "../../fixtures")))

import cd_sectors  # noqa: E402
import disc_image  # noqa: E402


def ffmpeg(args, data):
    with tempfile.NamedTemporaryFile(suffix=".str") as f:
        f.write(data)
        f.flush()
        r = subprocess.run(["ffmpeg", "-v", "quiet", "-f", "psxstr", "-i", f.name] + args,
                           stdout=subprocess.PIPE, check=False)
        return r.stdout


def raw_of(img, entry):
    return b"".join(img.raw_sector(entry.lba + i) for i in range(entry.sector_count()))


def check_movie(img, entries):
    frames = ffmpeg(["-map", "0:v:0", "-c", "copy", "-f", "data", "-"],
                    raw_of(img, entries["MOVIE/INTRO.STR"]))
    chunk = disc_image.USER_SIZE - cd_sectors.MOVIE_HEADER
    want = b""
    for f in (1, 2):
        size = chunk * 4 - 100
        want += disc_image.fill_content("frame%d" % f, size)
    assert frames == want, "movie frames: got %d bytes, want %d" % (len(frames), len(want))


def check_xa(img, entries):
    data = raw_of(img, entries["XA/MUSIC.XA"])
    per_sector = 18 * 8 * 28 * 2  # stereo sound units of 28 samples, 16-bit samples
    for stream in (0, 1):
        pcm = ffmpeg(["-map", "0:a:%d" % stream, "-f", "s16le", "-"], data)
        assert len(pcm) == 8 * per_sector, "XA stream %d: %d bytes" % (stream, len(pcm))


def main():
    img, entries, _ = cd_sectors.drive_disc()
    check_movie(img, entries)
    check_xa(img, entries)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
