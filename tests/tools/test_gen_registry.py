#!/usr/bin/env python3
"""The registry generator on small tables written here: the numbers and type codes it gives
the rows, the pointer uses it emits for a good row, and the message, naming row and column,
it fails with on each kind of bad row or cell."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "gen_registry.py")

HEAD = "# name\tsignature\treach\tpointer uses\tresult\tneeds\n"
SIGNATURE = ("f", "s32 (u8 *, s32, u32 *, u32)")
POINTER_RESULT = ("f", "void * (u32, s32 *, u32)")


def generate(rows, out):
    """(exit code, standard error, the generated file out or None) for a functions table of rows."""
    with tempfile.TemporaryDirectory() as root:
        tables = os.path.join(root, "tables")
        os.mkdir(tables)
        with open(os.path.join(tables, "functions.tsv"), "w") as f:
            f.write(HEAD + "".join(row + "\n" for row in rows))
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


def run(uses, result="-", signature=SIGNATURE, needs="-", out="game_pointer_uses.gen.cpp"):
    name, sig = signature
    return generate([f"{name}\t{sig}\t-\t{uses}\t{result}\t{needs}"], out)


# Signatures and the type codes derived from them: every code functions.tsv uses, and each
# spelling of a type.
TYPE_CODES = [
    ("s32 (void)", "i"), ("s32 (s32)", "ii"), ("s32 (s32, s32)", "iii"), ("s32 (s32, s32, s32)", "iiii"),
    ("s32 (s16, s16, s16 *, s16 *)", "iiipp"), ("s32 (s32, u8 *)", "iip"), ("s32 (s32, s16 *, s16 *)", "iipp"),
    ("s32 (u8 *)", "ip"), ("s32 (u32 *, s32)", "ipi"), ("s32 (char *, s32, s32, s32, s32)", "ipiiii"),
    ("s32 (char *, s32 *)", "ipp"), ("void * (s32, s32, s32)", "piii"), ("void * (u8 *, s32)", "ppi"),
    ("u8 * (u8 *, s32 *, u8 *)", "pppp"), ("void * (u32)", "pu"), ("u8 (void)", "u"), ("void (void)", "v"),
    ("void (s32)", "vi"), ("void (s32, s32)", "vii"), ("void (s32, s32, s32)", "viii"),
    ("void (s32, s16, s16, s16)", "viiii"), ("void (s32, s32, s32, s32, s32)", "viiiii"),
    ("void (s32, s32, char *, s32)", "viipi"), ("void (s32, void *)", "vip"),
    ("void (s32, u32 *, u32 *, u32 *, u32 *)", "vipppp"), ("void (char *)", "vp"),
    ("void (const void *, s16)", "vpi"), ("void (char *, s32, s32)", "vpii"), ("void (u32 *, s32, s32, s32)", "vpiii"),
    ("void (char *, s32, s32, s32, s32, s32, s32, s32)", "vpiiiiiii"), ("void (u32 *, u32 *)", "vpp"),
    ("void (void *, u32, s32)", "vpui"), ("void (u32)", "vu"), ("void (u8, u8 *)", "vup"), ("void (u32, u32)", "vuu"),
    ("void (u8, u8, u8, s16)", "vuuui"),
    ("s8 (u16, s8, const u8 *)", "iuip"), ("u16 (void**)", "up"), ("u32(s16,u8*)", "uip"),
]


class Rows(unittest.TestCase):
    def test_each_signature_gives_its_type_code(self):
        # A pointer result needs its kind.
        rows = [f"f{i}\t{sig}\t-\t-\t{'heap' if want[0] == 'p' else '-'}\t-" for i, (sig, want) in enumerate(TYPE_CODES)]
        code, err, text = generate(rows, "game_registry.gen.cpp")
        self.assertEqual(code, 0, err)
        records = dict(re.findall(r'\{"(f\d+)", "[^"]*", "([a-z]*)"', text))
        for i, (sig, want) in enumerate(TYPE_CODES):
            with self.subTest(signature=sig):
                self.assertEqual(records.get(f"f{i}"), want)

    def test_rows_are_numbered_in_order_and_counted(self):
        rows = [f"{name}\tvoid (void)\t-\t-\t-\t-" for name in ("zeta", "alpha", "mid")]
        code, err, text = generate(rows, "game_functions.gen.h")
        self.assertEqual(code, 0, err)
        self.assertIn("    GFN_zeta = 0,\n    GFN_alpha = 1,\n    GFN_mid = 2,\n", text)
        code, err, text = generate(rows, "game_function_count.gen.h")
        self.assertIn("inline constexpr int kGameFunctionCount = 3;", text)

    def test_a_malformed_row_fails_naming_its_row_and_column(self):
        good = "g\tvoid (void)\t-\t-\t-\t-"
        cases = [
            ("0\tf\tvoid (void)\tv\t-\t-\t-\t-", "functions.tsv:3: 8 columns where a row has 6 (name, signature,"),
            ("f\tvoid (void)\t-\t-\t-", "functions.tsv:3: 5 columns where a row has 6"),
            ("f\tvoid (void)\t\t-\t-\t-", "functions.tsv:3, column 3 (reach): '' is empty or padded"),
            ("f\tvoid (void)\t-\t-\t-\t-\t", "functions.tsv:3: 7 columns"),
            ("f \tvoid (void)\t-\t-\t-\t-", "functions.tsv:3, column 1 (name): 'f ' is empty or padded"),
            ("2f\tvoid (void)\t-\t-\t-\t-", "functions.tsv:3, column 1 (name): '2f' is not a C++ name"),
            ("g\tvoid (void)\t-\t-\t-\t-", "functions.tsv:3, column 1 (name): g is named twice"),
            ("f\tvoid f(void)\t-\t-\t-\t-", "functions.tsv:3, column 2 (signature): f: unknown type 'void f'"),
            ("f\tvoid\t-\t-\t-\t-", "functions.tsv:3, column 2 (signature): f: bad signature 'void'"),
            ("f\tfloat (s32)\t-\t-\t-\t-", "column 2 (signature): f: unknown type 'float'"),
            ("f\tvoid (s32,)\t-\t-\t-\t-", "column 2 (signature): f: unknown type ''"),
            ("f\tvoid (s32, void)\t-\t-\t-\t-", "column 2 (signature): f: an argument of type void"),
            ("f\tvoid (" + ", ".join(["s32"] * 9) + ")\t-\t-\t-\t-", "column 2 (signature): f: more than 8"),
            ("f\tvoid (void)\tnetwork\t-\t-\t-", "functions.tsv:3, column 3 (reach): f: unknown reach network"),
            ("f\tvoid (s32)\t-\t1=text\t-\t-", "functions.tsv:3, column 4 (pointer uses): f: pointer use"),
            ("f\tvoid (s32)\t-\t-\theap\t-", "functions.tsv:3, column 5 (result): f: result"),
            ("f\tvoid (s32)\t-\t-\t-\tsound", "functions.tsv:3, column 6 (needs): f: unknown need sound"),
        ]
        for row, message in cases:
            with self.subTest(row=row):
                code, err, text = generate([good, row], "game_functions.gen.h")
                self.assertEqual(code, 1)
                self.assertIn(message, err)
                self.assertIsNone(text)


class PointerUses(unittest.TestCase):
    def test_a_good_cell_becomes_the_functions_uses(self):
        code, err, text = run("3=fixed:12 1=argument:mask_line*2")
        self.assertEqual(code, 0, err)
        self.assertIn("kUses_f[] = {{3, K::kFixed, 12u, 0, alignof(u32)}, {1, K::kArgument, kPointerUseMaskLine, 2, alignof(u8)}}",
                      text)
        self.assertIn("{kUses_f, 2},", text)

    def test_defaults_and_none(self):
        code, err, text = run("1=text 3=vlc_out*1")
        self.assertEqual(code, 0, err)
        self.assertIn("{{1, K::kText, 0u, 0, alignof(u8)}, {3, K::kVlcOut, 0u, 1, alignof(u32)}}", text)
        code, err, text = run("-")
        self.assertEqual(code, 0, err)
        self.assertIn("{nullptr, 0},", text)

    def test_a_pointers_alignment_is_its_types_or_the_one_named_for_a_void_pointer(self):
        cases = [
            (("f", "void (const void *, s32)"), "1=console", "{{1, K::kConsole, 0u, 0, 1u}}"),
            (("f", "void (void *, s32)"), "1=console@2", "{{1, K::kConsole, 0u, 0, 2u}}"),
            (("f", "void (s32, void *)"), "2=fixed:16@4", "{{2, K::kFixed, 16u, 0, 4u}}"),
            (("f", "void (s16 *)"), "1=fixed:2", "{{1, K::kFixed, 2u, 0, alignof(s16)}}"),
        ]
        for signature, cell, rows in cases:
            with self.subTest(cell=cell):
                code, err, text = run(cell, signature=signature)
                self.assertEqual(code, 0, err)
                self.assertIn(rows, text)
        code, err, text = run("1=fixed:2@2", signature=("f", "void (s16 *)"))
        self.assertEqual(code, 1)
        self.assertIn("a s16 * takes its alignment from its type", err)
        code, err, text = run("1=console@3", signature=("f", "void (void *)"))
        self.assertEqual(code, 1)
        self.assertIn("is not PLACE=KIND[:BYTES][*ARG][@ALIGN]", err)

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
                self.assertIn("functions.tsv:2, column 4 (pointer uses): f: pointer use", err)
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
            (("f", "void (u8 *)"), "-", "heap", "the function returns no pointer"),
        ]
        for signature, uses, result, message in cases:
            with self.subTest(result=result, uses=uses):
                code, err, text = run(uses, result, signature)
                self.assertEqual(code, 1)
                self.assertIn("functions.tsv:2, column 5 (result): f: result", err)
                self.assertIn(message, err)

    def test_needs_become_the_records_bits(self):
        code, err, text = run("-", needs="graphics,vblank", out="game_registry.gen.cpp")
        self.assertEqual(code, 0, err)
        self.assertIn("kNeedsGraphics | kNeedsVblank}", text)
        code, err, text = run("-", needs="sound")
        self.assertEqual(code, 1)
        self.assertIn("functions.tsv:2, column 6 (needs): f: unknown need sound", err)


if __name__ == "__main__":
    unittest.main()
