#!/usr/bin/env python3
"""Writes the discs of the apply benchmark into OUT: the synthetic game's archives with
200 entries of 2000 bytes in SITEA.BIN (entries 0 to 199).

  make_bench_discs.py FIXTURES_DIR OUT
"""
import sys

sys.path.insert(0, sys.argv[1])
sys.dont_write_bytecode = True

from synth import game  # noqa: E402
from synth.components import disc_files  # noqa: E402

g = game.Game().describe_all(["disc_files"])
g.owner = "bench"
site = disc_files.archive(g, disc_files.SITE_A)
for n in range(200):
    site.entry(n, bytes((n + 3 * i) & 0xFF for i in range(2000)))
g.build().write(sys.argv[2])
