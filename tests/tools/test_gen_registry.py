#!/usr/bin/env python3
"""The registry generator on small tables written here: the pointer uses it emits for a
good row, and the message it fails with on each kind of bad pointer-uses cell."""

import os
import subprocess
import sys
import tempfile
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "gen_registry.py")

HEAD = "# index\tname\tsignature\ttype code\treach\tpointer uses\tresult\tneeds\n"
SIGNATURE = ("f", "s32 (u8 *, s32, u32 *, u32)", "ipipu")
POINTER_RESULT = ("f", "void * (u32, s32 *, u32)", "pupu")


def run(uses, result="-", signature=SIGNATURE, needs="-", out="game_pointer_uses.gen.cpp"):
    with tempfile.TemporaryDirectory() as root:
        tables = os.path.join(root, "tables")
        os.mkdir(tables)
        name, sig, code = signature
        with open(os.path.join(tables, "functions.tsv"), "w") as f:
            f.write(HEAD + f"0\t{name}\t{sig}\t{code}\t-\t{uses}\t{result}\t{needs}\n")
        for table in ("variables.tsv", "pointer_tables.tsv", "host_fields.tsv"):
            open(os.path.join(tables, table), "w").close()
        done = subprocess.run([sys.executable, TOOL, tables, os.path.join(root, "out")],
                              capture_output=True, text=True)
        text = None
        path = os.path.join(root, "out", "game", "registry", out)
        if os.path.exists(path):
            with open(path) as f:
                text = f.read()
        return done.returncode, done.stderr, text


class PointerUses(unittest.TestCase):
    def test_a_good_cell_becomes_the_functions_uses(self):
        code, err, text = run("3=fixed:12 1=argument:mask_line*2")
        self.assertEqual(code, 0, err)
        self.assertIn("kUses_f[] = {{3, K::kFixed, 12u, 0}, {1, K::kArgument, kPointerUseMaskLine, 2}}", text)
        self.assertIn("{kUses_f, 2},", text)

    def test_defaults_and_none(self):
        code, err, text = run("1=text 3=vlc_out*1")
        self.assertEqual(code, 0, err)
        self.assertIn("{{1, K::kText, 0u, 0}, {3, K::kVlcOut, 0u, 1}}", text)
        code, err, text = run("-")
        self.assertEqual(code, 0, err)
        self.assertIn("{nullptr, 0},", text)

    def test_a_bad_cell_fails_naming_its_row_and_fault(self):
        cases = [
            ("1:fixed", "is not PLACE=KIND[:BYTES][*ARG]"),
            ("1=fixed:4  3=text", "is not PLACE=KIND"),
            ("1=buffer:4", "unknown kind buffer"),
            ("2=fixed:4", "place 2 is not a pointer"),
            ("5=console", "place 5 is not a pointer"),
            ("0=console:save_image", "a result's kind goes in the result column"),
            ("1=text 1=console", "place 1 given twice"),
            ("1=fixed", "fixed needs :BYTES"),
            ("1=unused:4", "unused takes no :BYTES"),
            ("1=fixed:lots", "lots is neither a number nor one of mask_line"),
            ("1=argument", "argument needs *ARG"),
            ("1=fixed:4*2", "fixed takes no *ARG"),
            ("1=argument*3", "argument 3 is not an integer"),
            ("1=argument*9", "argument 9 is not an integer"),
            ("1=vlc_out*2", "argument 2 is not a pointer"),
        ]
        for cell, message in cases:
            with self.subTest(cell=cell):
                code, err, text = run(cell)
                self.assertEqual(code, 1)
                self.assertIn("functions.tsv:2: f: pointer use", err)
                self.assertIn(message, err)
                self.assertIsNone(text)


class Results(unittest.TestCase):
    def test_a_pointer_results_kind_and_its_size(self):
        code, err, text = run("2=fixed:4", "heap*1 size_at=2", POINTER_RESULT)
        self.assertEqual(code, 0, err)
        self.assertIn("{ResultKind::kHeap, 1, 2, 0, 0},  // f", text)
        code, err, text = run("-", "heap", POINTER_RESULT)
        self.assertEqual(code, 0, err)
        self.assertIn("{ResultKind::kHeap, 0, 0, 0, 0},  // f", text)
        code, err, text = run("-")
        self.assertIn("{ResultKind::kNone, 0, 0, 0, 0},", text)
        code, err, text = run("-", "range:-2..22")
        self.assertEqual(code, 0, err)
        self.assertIn("{ResultKind::kRange, 0, 0, -2, 22},  // f", text)

    def test_a_bad_result_fails_naming_its_row_and_fault(self):
        cases = [
            (POINTER_RESULT, "-", "-", "is not KIND[*ARG][ size_at=ARG] (a pointer result needs one)"),
            (POINTER_RESULT, "-", "console", "unknown kind console"),
            (POINTER_RESULT, "-", "heap*2", "argument 2 is not an integer"),
            (POINTER_RESULT, "-", "heap size_at=2", "argument 2 is not a pointer used as fixed:4"),
            (POINTER_RESULT, "2=fixed:8", "heap size_at=2", "argument 2 is not a pointer used as fixed:4"),
            (SIGNATURE, "-", "heap", "an integer result's kind is range:LO..HI"),
            (SIGNATURE, "-", "range:5..4", "an integer result's kind is range:LO..HI"),
            (("f", "void (u8 *)", "vp"), "-", "heap", "the function returns no pointer"),
        ]
        for signature, uses, result, message in cases:
            with self.subTest(result=result, uses=uses):
                code, err, text = run(uses, result, signature)
                self.assertEqual(code, 1)
                self.assertIn("functions.tsv:2: f: result", err)
                self.assertIn(message, err)

    def test_needs_become_the_records_bits(self):
        code, err, text = run("-", needs="graphics,vblank", out="game_registry.gen.cpp")
        self.assertEqual(code, 0, err)
        self.assertIn("kNeedsGraphics | kNeedsVblank}", text)
        code, err, text = run("-", needs="sound")
        self.assertEqual(code, 1)
        self.assertIn("functions.tsv:2: f: unknown need sound", err)


if __name__ == "__main__":
    unittest.main()
