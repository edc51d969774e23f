#!/usr/bin/env python3
"""Fails when a library calls into a project library it does not link.

The layers of libraries are declared once, in each library's link list; the linker
forgives a call upwards (or sideways) when the program happens to link both archives, so
this reads the archives themselves: every undefined symbol of an archive that another
project archive defines must come from a library below it, that is one it links directly
or through others. Such a call is how a hidden link cycle starts.

usage: check_layers.py LAYERS_FILE
LAYERS_FILE has one line per library: name, archive path, then every library it links
directly or through others, separated by tabs (written by CMake at generation).
"""
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

# Strong definitions only: a weak symbol (inline function, template) may stand in every
# archive that uses it.
DEFINED = set("TDBRG")


def symbols(archive):
    """(defined, undefined) global symbol names of one static library."""
    out = subprocess.run(["nm", "-g", archive], capture_output=True, text=True, check=True)
    defined = set()
    undefined = set()
    for line in out.stdout.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in DEFINED:
            defined.add(parts[2])
        elif len(parts) == 2 and parts[0] == "U":
            undefined.add(parts[1])
    return defined, undefined


def demangle(names):
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True)
    return out.stdout.splitlines() if out.returncode == 0 else names


def main():
    libraries = {}
    for line in open(sys.argv[1], encoding="utf-8"):
        fields = line.rstrip("\n").split("\t")
        if len(fields) >= 2:
            libraries[fields[0]] = (fields[1], set(fields[2:]))
    owner = {}
    needs = {}
    names = list(libraries)
    with ThreadPoolExecutor(max_workers=4) as pool:
        tables = list(pool.map(lambda n: symbols(libraries[n][0]), names))
    for name, (defined, undefined) in zip(names, tables):
        for s in defined:
            owner.setdefault(s, set()).add(name)
        needs[name] = undefined
    faults = []
    for name, undefined in sorted(needs.items()):
        below = libraries[name][1]
        wrong = {}
        for s in undefined:
            for other in owner.get(s, ()):
                if other != name and other not in below:
                    wrong.setdefault(other, []).append(s)
        for other, names in sorted(wrong.items()):
            shown = ", ".join(sorted(demangle(sorted(names)[:5])))
            more = f" and {len(names) - 5} more" if len(names) > 5 else ""
            faults.append(f"{name} calls {other}, which it does not link: {shown}{more}")
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"{len(libraries)} libraries, every call into a library it links")
    return 0


if __name__ == "__main__":
    sys.exit(main())
