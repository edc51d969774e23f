#!/usr/bin/env python3
"""The layer check's reading of #include lines, on a small tree of three libraries built
here with empty archives (no call between them): low, high linking low and sub, and side
beside them; a face header in a folder no library compiles in; a subsystem seen through a
face of its own name; a folder two libraries share."""

import os
import subprocess
import sys
import tempfile
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "check_layers.py")

LIBRARIES = {"low": [], "high": ["low", "sub"], "side": [], "sub": []}

TREE = {
    "low/low.cpp": '#include "low/low.h"\n',
    "low/low.h": "#pragma once\n",
    # Owned by low through its folder alone: no source file of its name.
    "low/helper.h": "#pragma once\n",
    "high/high.cpp": '#include "high/high.h"\n#include "low/helper.h"\n#include "face/face.h"\n#include "sub/sub.h"\n',
    "high/high.h": '#pragma once\n#include "low/low.h"\n',
    "side/side.cpp": "",
    # A face: no library compiles in its folder, so it binds no one.
    "face/face.h": '#pragma once\n#include "high/high.h"\n',
    # A subsystem with a face of its own name: its inside is for itself.
    "sub/sub.h": '#pragma once\n#include "sub/inner/inner.h"\n',
    "sub/inner/inner.h": "#pragma once\n",
    "sub/inner/inner.cpp": '#include "sub/inner/inner.h"\n#include "sub/sub.h"\n',
    # One folder, two libraries: a header goes by the source file of its name.
    "shared/shared_low.cpp": "",
    "shared/shared_low.h": "#pragma once\n",
    "shared/shared_high.cpp": '#include "shared/shared_low.h"\n',
    "shared/shared_high.h": "#pragma once\n",
}
SOURCES = {"low": ["low/low.cpp", "shared/shared_low.cpp"], "high": ["high/high.cpp", "shared/shared_high.cpp"],
           "side": ["side/side.cpp"], "sub": ["sub/inner/inner.cpp"]}


def build(root, extra):
    for path, text in {**TREE, **extra}.items():
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), "a") as f:
            f.write(text)
    with open(os.path.join(root, "layers.txt"), "w") as layers, open(os.path.join(root, "sources.txt"), "w") as src:
        for name, below in LIBRARIES.items():
            archive = os.path.join(root, f"lib{name}.a")
            subprocess.run(["ar", "rc", archive], check=True)
            layers.write("\t".join([name, archive, *below]) + "\n")
            src.write("\t".join([name, *(os.path.join(root, s) for s in SOURCES[name])]) + "\n")


def run(root):
    return subprocess.run([sys.executable, TOOL, os.path.join(root, "layers.txt"), os.path.join(root, "sources.txt"),
                           root], capture_output=True, text=True)


class IncludeLayers(unittest.TestCase):
    def test_includes_down_sideways_in_a_library_and_of_a_face_pass(self):
        with tempfile.TemporaryDirectory() as root:
            build(root, {})
            got = run(root)
            self.assertEqual(got.returncode, 0, got.stdout + got.stderr)

    def test_every_include_upwards_or_sideways_is_named(self):
        cases = {
            # A source file including up.
            "low/low.cpp": ('#include "high/high.h"\n', "low includes a header of high", "low/low.cpp includes high/high.h"),
            # A header its library owns including up, found without a source including it.
            "low/helper.h": ('#include "high/high.h"\n', "low includes a header of high", "low/helper.h includes high/high.h"),
            # Sideways to a library not linked, owned by its folder alone.
            "high/high.cpp": ('#include "side/other.h"\n', "high includes a header of side",
                              "high/high.cpp includes side/other.h"),
            "side/side.cpp": ('#include "low/low.h"\n', "side includes a header of low", "side/side.cpp includes low/low.h"),
            # In a shared folder, the lower library's file including the higher one's header.
            "shared/shared_low.cpp": ('#include "shared/shared_high.h"\n', "low includes a header of high",
                                      "shared/shared_low.cpp includes shared/shared_high.h"),
            # A library that links the subsystem, past its face into its inside.
            "high/high.h": ('#include "sub/inner/inner.h"\n', "high/high.h includes sub/inner/inner.h",
                            "outside it only its face sub/sub.h is included"),
        }
        for path, (line, who, where) in cases.items():
            with self.subTest(path=path), tempfile.TemporaryDirectory() as root:
                build(root, {path: line})
                got = run(root)
                self.assertEqual(got.returncode, 1, got.stdout + got.stderr)
                self.assertIn(who, got.stdout)
                self.assertIn(where, got.stdout)
                self.assertEqual(len(got.stdout.splitlines()), 1, got.stdout)


if __name__ == "__main__":
    unittest.main()
