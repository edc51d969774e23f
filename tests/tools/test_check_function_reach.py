#!/usr/bin/env python3
"""The reach check on a small game tree built here: what each function reaches through
another file, an inline header helper, a console call alone and another registered
function, and which waits for blanks run frames."""

import os
import subprocess
import sys
import tempfile
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "check_function_reach.py")

SOURCES = {
    # Through a helper of another file.
    "game/a/one.cpp": "void one_impl(void) { card_helper(); }\n",
    "game/b/card.cpp": "namespace {\nint unused;\n}\nvoid card_helper(void)\n{\n    MemCardStart();\n}\n",
    # Through an inline helper of a header, waiting two blanks.
    "game/c/wait.h": "#pragma once\ninline void long_wait(void) { VSync(2); }\n",
    "game/c/three.cpp": '#include "wait.h"\n// PCopen( in a comment is no call\nvoid three_impl(void) { long_wait(); }\n',
    # A console call alone.
    "game/d/four.cpp": "void four_impl(const char* name) { PCcreat(name, 0); }\n",
    # Through another registered function, named as a callback.
    "game/e/five.cpp": "void five_impl(void) { start_callback(six); }\n",
    "game/e/six.cpp": "void six_impl(void) { GsSwapDispBuff(); }\n",
    # Waits of one blank or none run no frames; a count that may be larger does.
    "game/f/seven.cpp": "void seven_impl(void) { VSync(0); VSync( 1 ); VSync(-1); }\n",
    "game/f/eight.cpp": "int blanks(void);\nvoid eight_impl(int fast) { VSync(fast ? 1 : blanks()); }\n",
    "game/f/nine.cpp": 'void nine_impl(void) { log_text("VSync(4)"); }\n',
    # The game's ordering tables, named and not called, need its graphics; so does a caller.
    "game/g/ten.cpp": "GsOT* table(int i) { return &g_ot[i & 1]; }\nvoid ten_impl(void) { GsClearOt(0, 0, table(0)); }\n",
    "game/g/eleven.cpp": "void eleven_impl(void) { ten(); VSync( 1 ); }\n",
}

# name -> what the walk must find it reaches
REACH = {
    "one": "card",
    "three": "frames",
    "four": "files",
    "five": "frames",
    "six": "frames",
    "seven": "-",
    "eight": "frames",
    "nine": "-",
    "ten": "-",
    "eleven": "-",
}

# name -> the state the walk must find it needs
NEEDS = {
    "three": "vblank",
    "seven": "vblank",
    "eight": "vblank",
    "ten": "graphics",
    "eleven": "graphics",
}


def tree(root, rows, needs=None):
    for path, text in SOURCES.items():
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), "w") as f:
            f.write(text)
    os.makedirs(os.path.join(root, "game/registry"), exist_ok=True)
    with open(os.path.join(root, "game/registry/functions.tsv"), "w") as f:
        f.write("# name\tsignature\treach\tpointer uses\tresult\tneeds\n")
        for name, reach in rows.items():
            f.write(f"{name}\tvoid (void)\t{reach}\t-\t-\t{(needs or {}).get(name, '-')}\n")


def run(root, *extra):
    return subprocess.run([sys.executable, TOOL, root, *extra], capture_output=True, text=True)


class FunctionReach(unittest.TestCase):
    def test_rows_that_say_too_little_are_named(self):
        with tempfile.TemporaryDirectory() as root:
            tree(root, {name: "-" for name in REACH})
            got = run(root)
            self.assertEqual(got.returncode, 1, got.stdout + got.stderr)
            for verb, table in ((" reaches ", REACH), (" needs ", NEEDS)):
                named = {line.split(": ")[1].split(verb)[0]: line.split(verb)[1].split(" ")[0]
                         for line in got.stdout.splitlines() if verb in line}
                self.assertEqual(named, {name: kind for name, kind in table.items() if kind != "-"}, got.stdout)
            self.assertIn("eleven needs graphics (eleven -> eleven.cpp:eleven_impl -> ten -> ten.cpp:ten_impl"
                          " -> ten.cpp:table)", got.stdout)
            self.assertIn("one -> one.cpp:one_impl -> card.cpp:card_helper", got.stdout)
            self.assertIn("three -> three.cpp:three_impl -> wait.h:long_wait", got.stdout)

    def test_rows_that_say_enough_pass(self):
        with tempfile.TemporaryDirectory() as root:
            tree(root, REACH, NEEDS)
            got = run(root)
            self.assertEqual((got.returncode, got.stdout), (0, ""), got.stderr)
            # A row may say more than the walk finds.
            tree(root, dict(REACH, seven="frames", nine="card,files"), dict(NEEDS, one="graphics,vblank"))
            self.assertEqual(run(root).returncode, 0)

    def test_why_shows_the_chain(self):
        with tempfile.TemporaryDirectory() as root:
            tree(root, REACH, NEEDS)
            got = run(root, "--why", "five")
            self.assertEqual(got.stdout, "frames: five -> five.cpp:five_impl -> six -> six.cpp:six_impl\n")

    def test_an_unknown_reach_is_named(self):
        with tempfile.TemporaryDirectory() as root:
            tree(root, dict(REACH, seven="network"), NEEDS)
            got = run(root)
            self.assertEqual(got.returncode, 1)
            self.assertIn("seven: unknown reach or need network", got.stdout)

    def test_a_malformed_table_is_refused_naming_row_and_column(self):
        # A row of the old layout (an index first) would shift every column it reads.
        with tempfile.TemporaryDirectory() as root:
            tree(root, REACH, NEEDS)
            with open(os.path.join(root, "game/registry/functions.tsv"), "a") as f:
                f.write("7\tseven\tvoid (void)\tv\tfiles\t-\t-\t-\n")
            got = run(root)
            self.assertEqual(got.returncode, 1)
            self.assertIn(f"functions.tsv:{len(REACH) + 2}: 8 columns where a row has 6", got.stderr)
            self.assertEqual(got.stdout, "")


if __name__ == "__main__":
    unittest.main()
