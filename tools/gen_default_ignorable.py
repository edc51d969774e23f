#!/usr/bin/env python3
"""Writes the ranges of Unicode's Default_Ignorable_Code_Point property, read from the
Unicode data's DerivedCoreProperties.txt, as a C++ table of [first, last] pairs.

Usage: gen_default_ignorable.py DerivedCoreProperties.txt OUTPUT.h
"""
import sys


def ranges(path):
    found = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.split("#", 1)[0].split(";")
            if len(fields) != 2 or fields[1].strip() != "Default_Ignorable_Code_Point":
                continue
            first, _, last = fields[0].strip().partition("..")
            found.append((int(first, 16), int(last or first, 16)))
    found.sort()
    merged = []
    for first, last in found:
        if merged and first <= merged[-1][1] + 1:
            merged[-1] = (merged[-1][0], max(merged[-1][1], last))
        else:
            merged.append((first, last))
    return merged


def main():
    source, output = sys.argv[1], sys.argv[2]
    table = ranges(source)
    if not table:
        sys.exit(f"{source}: no Default_Ignorable_Code_Point ranges")
    lines = [
        "// Generated from Unicode's DerivedCoreProperties.txt by tools/gen_default_ignorable.py.",
        "#pragma once",
        "",
        "constexpr char32_t kDefaultIgnorable[][2] = {",
    ]
    lines += [f"    {{0x{first:X}, 0x{last:X}}}," for first, last in table]
    lines += ["};", ""]
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
