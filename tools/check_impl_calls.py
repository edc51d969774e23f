#!/usr/bin/env python3
"""Fails when game code calls another component's implementation directly.

Every call between game functions must go through the dispatch entry, or mods could not
hook it. A file may mention only the *_impl functions it defines itself.

usage: check_impl_calls.py GAME_DIR
"""
import os
import re
import sys

CALL = re.compile(r"\b([a-z_][a-z0-9_]*)_impl\s*\(")
# A definition starts at column 0 and either opens its body on a later line or holds it whole
# on this one; a line ending in ";" without a body is only a declaration.
DEFINITION = re.compile(r"^[A-Za-z_][\w\s\*]*?\b([a-z_][a-z0-9_]*)_impl\s*\((?:[^;\n]*$|.*\{)", re.M)


def main():
    game = sys.argv[1]
    bad = []
    for root, dirs, files in os.walk(game):
        if os.path.basename(root) == "registry":
            continue
        for name in files:
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(root, name)
            text = open(path, encoding="utf-8").read()
            defined = set(DEFINITION.findall(text))
            for number, line in enumerate(text.splitlines(), 1):
                for fn in CALL.findall(line):
                    if fn not in defined:
                        bad.append(f"{path}:{number}: calls {fn}_impl directly; call {fn}")
    for line in bad:
        print(line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
