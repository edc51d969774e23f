#!/usr/bin/env python3
"""Fails when a library calls into a project library it does not link.

The layers of libraries are declared once, in each library's link list; the linker
forgives a call upwards (or sideways) when the program happens to link both archives, so
this reads the archives themselves: every undefined symbol of an archive that another
project archive defines must come from a library below it, that is one it links directly
or through others. Such a call is how a hidden link cycle starts.

A header says its layer too, though an inline function or a declaration leaves no trace in
an archive: so every #include "..." of a library's files (its sources and the headers it
owns) must name a header of the same library or of one below it. A header belongs to the
library that compiles the source file of its name, else to the one library that compiles
files in its folder; a folder no library compiles in (a subsystem's face) binds no one.
A subsystem whose folder holds a header of its own name (port/mods/mods.h) is seen from
outside through that face alone: a header in one of its sub-folders is included only by
files inside the subsystem.

usage: check_layers.py LAYERS_FILE [SOURCES_FILE ROOT]
LAYERS_FILE has one line per library: name, archive path, then every library it links
directly or through others, separated by tabs (written by CMake at generation).
SOURCES_FILE has one line per library: name, then its source files; the include lines
name headers from ROOT.
"""
import os
import re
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


INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def include_faults(libraries, sources_file, root):
    """One sentence per #include of a header from a library the including one doesn't link."""
    files = {}
    for line in open(sources_file, encoding="utf-8"):
        fields = line.rstrip("\n").split("\t")
        if fields and fields[0] in libraries:
            files[fields[0]] = [os.path.normpath(f) for f in fields[1:] if f]
    by_stem = {}
    by_dir = {}
    for name, paths in files.items():
        for path in paths:
            by_stem[os.path.splitext(path)[0]] = name
            by_dir.setdefault(os.path.dirname(path), set()).add(name)

    def owner(header):
        stem = os.path.splitext(header)[0]
        if stem in by_stem:
            return by_stem[stem]
        dirs = by_dir.get(os.path.dirname(header), set())
        return next(iter(dirs)) if len(dirs) == 1 else None

    faults = []
    for name, paths in sorted(files.items()):
        checked = set(paths)
        for folder in {os.path.dirname(p) for p in paths}:
            for entry in sorted(os.listdir(folder)):
                header = os.path.join(folder, entry)
                if entry.endswith(".h") and owner(header) == name:
                    checked.add(header)
        below = libraries[name][1]
        for path in sorted(checked):
            text = open(path, encoding="utf-8", errors="replace").read()
            for included in INCLUDE.findall(text):
                header = os.path.normpath(os.path.join(root, included))
                other = owner(header)
                if other is not None and other != name and other not in below:
                    faults.append(f"{name} includes a header of {other}, which it does not link: "
                                  f"{os.path.relpath(path, root)} includes {included}")
                face = face_around(os.path.abspath(header), os.path.abspath(root))
                if face and not os.path.abspath(path).startswith(os.path.dirname(face) + os.sep):
                    faults.append(f"{os.path.relpath(path, root)} includes {included}, a header inside "
                                  f"{os.path.relpath(os.path.dirname(face), root)}/; outside it only its face "
                                  f"{os.path.relpath(face, root)} is included")
    return faults


def face_around(header, root):
    """The face of the subsystem a header lies inside, or None: a folder that holds a
    header of its own name (port/mods/mods.h) shows the files outside it that header alone;
    the headers of its sub-folders are its inside."""
    folder = os.path.dirname(os.path.dirname(header))
    while len(folder) > len(root):
        face = os.path.join(folder, os.path.basename(folder) + ".h")
        if os.path.isfile(face):
            return face
        folder = os.path.dirname(folder)
    return None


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
    if len(sys.argv) > 3:
        faults += include_faults(libraries, sys.argv[2], os.path.normpath(sys.argv[3]))
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"{len(libraries)} libraries, every call and include into a library it links")
    return 0


if __name__ == "__main__":
    sys.exit(main())
