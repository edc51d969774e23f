#!/usr/bin/env python3
"""The game layer check on small trees built here: game/ with a linked library's folder
(lib), two layers of its own (low, then top and side beside each other), and a linked
tree outside game/ (base), with a table of the functions registered in them. Each case
adds files to the tree and names the faults the check must report, by file and line, or
none."""

import os
import subprocess
import sys
import tempfile
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "check_game_layers.py")

TREE = {
    "base/base.h": "#pragma once\n",
    "port/port.h": "#pragma once\n",
    "game/lib/lib.h": "#pragma once\n",
    "game/low/low.h": '#pragma once\n#include "game/lib/lib.h"\n',
    "game/top/top.cpp": '#include <cstdio>\n#include "game/top/top.h"\n#include "game/low/low.h"\n#include "base/base.h"\n',
    "game/top/top.h": "#pragma once\n",
    "game/side/side.cpp": '#include "game/low/low.h"\n#include "side_local.h"\n',
    # Registered functions, each called from its own layer or one above.
    "game/lib/functions.tsv": "# name\tsignature\treach\tpointer uses\tresult\tneeds\n"
                              + "".join(f"{n}\tvoid (void)\t-\t-\t-\t-\n" for n in ("lib_read", "low_draw", "top_run", "side_run")),
    "game/lib/lib.cpp": "void lib_read_impl(void) {}\n",
    "game/low/low.cpp": "namespace {\nvoid frame(void) { lib_read(); }\n}\nvoid low_draw_impl(void) { frame(); }\n",
    "game/top/run.cpp": "void top_run_impl(void)\n{\n    low_draw();\n    side_run();\n}\n",
    "game/side/run.cpp": "void side_run_impl(void) { top_run(); }\n",
}
LAYERS = ["lib", "low", "top side"]
LINKED = ["base", "game/lib"]

CASES = [
    ("includes down, in its own folder, beside itself and of a linked tree", {}, LAYERS, []),
    ("a header of a layer above", {"game/low/up.cpp": '\n#include "game/top/top.h"\n'}, LAYERS,
     ["game/low/up.cpp:2: includes game/top/top.h, a header of game/top/, a layer above game/low/"]),
    ("a header above, from a header", {"game/lib/up.h": '#pragma once\n#include "game/low/low.h"\n'}, LAYERS,
     ["game/lib/up.h:2: includes game/low/low.h, a header of game/low/, a layer above game/lib/"]),
    ("a header of a folder beside its own", {"game/top/peer.cpp": '#include "game/side/side.h"\n'}, LAYERS,
     ["game/top/peer.cpp:1: includes game/side/side.h, a header of game/side/, beside game/top/ in its layer"]),
    ("a header of a tree the game code doesn't link", {"game/low/host.cpp": '#include "port/port.h"\n'}, LAYERS,
     ["game/low/host.cpp:1: includes port/port.h, a header of no library the game code links"]),
    ("a folder named in no layer", {"game/new/new.cpp": '#include "game/top/top.h"\n'}, LAYERS,
     ["game/new/ lies in no layer: name it in the layers of game/CMakeLists.txt"]),
    ("a linked library's folder above the game code's", {}, ["low", "lib", "top side"],
     ["game/lib/ holds a library the game code links, so its layer lies below game/low/",
      "game/low/low.h:2: includes game/lib/lib.h, a header of game/lib/, a layer above game/low/",
      "game/low/low.cpp:2: calls lib_read, implemented in game/lib/, a layer above game/low/"]),
    ("a call up through a dispatch entry, after a comment of two lines",
     {"game/low/up.cpp": "/* the loop\n   of the screens */\nvoid loop(void) { for (;;) top_run(); }\n"}, LAYERS,
     ["game/low/up.cpp:3: calls top_run, implemented in game/top/, a layer above game/low/"]),
    ("a callback handed up by name, from a library's folder",
     {"game/lib/hook.cpp": "void install(void) { set_callback(&side_run); }\n"}, LAYERS,
     ["game/lib/hook.cpp:1: calls side_run, implemented in game/side/, a layer above game/lib/"]),
    ("a name in a comment or a text is no call",
     {"game/low/say.cpp": '// top_run( comes later\nvoid say(void) { log_text("side_run()"); }\n'}, LAYERS, []),
]


def build(root, extra):
    for path, text in {**TREE, **extra}.items():
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), "w") as f:
            f.write(text)


def run(root, layers):
    return subprocess.run([sys.executable, TOOL, root, "--functions", "game/lib/functions.tsv", "--linked", *LINKED,
                           "--layers", *layers],
                          capture_output=True, text=True)


class GameLayers(unittest.TestCase):
    def test_cases(self):
        for name, extra, layers, faults in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                build(root, extra)
                out = run(root, layers)
                if faults:
                    self.assertEqual(out.returncode, 1, out.stdout + out.stderr)
                    self.assertEqual(out.stdout.splitlines(), faults)
                else:
                    self.assertEqual(out.returncode, 0, out.stdout + out.stderr)


if __name__ == "__main__":
    unittest.main()
