#!/usr/bin/env python3
"""Fails when the program reads an environment variable that the README's diagnostics list
does not name.

usage: check_docs.py SOURCE_FOLDER
Every quoted "VORL_..." text in the program's sources (base, console, codec, game, port)
is a variable it reads; each must stand at the start of a line of the list in the
README's section "Log, screenshots and diagnostics".
"""
import os
import re
import sys

FOLDERS = ("base", "console", "codec", "game", "port")
SECTION = "## Log, screenshots and diagnostics"
QUOTED = re.compile(r'"(VORL_[A-Z0-9_]+)"')
LISTED = re.compile(r"^    (VORL_[A-Z0-9_]+)=")


def variables_read(root):
    found = {}
    for folder in FOLDERS:
        for base, _, names in os.walk(os.path.join(root, folder)):
            for name in names:
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(base, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for v in QUOTED.findall(f.read()):
                        found.setdefault(v, os.path.relpath(path, root))
    return found


def variables_listed(readme):
    listed, inside = set(), False
    for line in readme.splitlines():
        if line.startswith("## "):
            inside = line == SECTION
        elif inside:
            m = LISTED.match(line)
            if m:
                listed.add(m.group(1))
    return listed


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    root = argv[1]
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        listed = variables_listed(f.read())
    read = variables_read(root)
    missing = sorted(v for v in read if v not in listed)
    for v in missing:
        print("README.md does not list %s (read in %s)" % (v, read[v]))
    if not read:
        print("no variable found in the sources: wrong folder?")
        return 1
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
