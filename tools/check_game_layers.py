#!/usr/bin/env python3
"""Fails when a file in game/ includes a header of a layer above its own, or calls up.

The game code is one library whose folders still form layers (game/CMakeLists.txt names
them, bottom to top): a file includes headers of its own folder and of the layers below
it, never of a layer above nor of another folder of its own layer. The libraries the game
code links lie below all of its folders; a folder of game/ that one of them compiles in
must therefore be named in a layer below every folder of the game code's own. Outside
game/, a file includes only headers in the folders of the libraries the game code links.
The registered functions are called through their dispatch entries, which every folder
can see, so the includes alone don't hold the calls to the order: a file names a
registered function (calls it, or hands it over as a callback) only when its
implementation lies in the file's own layer or one below. Every fault is named by file
and line.

usage: check_game_layers.py ROOT --functions TABLE --linked FOLDER... --layers LAYER...
ROOT is the source tree; TABLE (relative to ROOT) is the registered functions' table;
each FOLDER (relative to ROOT) is where a library the game code links, directly or
through others, compiles; each LAYER is a folder of game/ or several separated by spaces,
bottom to top.
"""
import argparse
import os
import re
import sys

from check_function_reach import definitions, strip
from gen_registry import Fail, function_rows

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".cpp", ".c", ".inc")


def layer_faults(layers, linked, game):
    """The declared order's own faults: a folder with files in no layer, one in two, and a
    linked library's folder that doesn't lie below the game code's folders."""
    faults = []
    level = {}
    for index, layer in enumerate(layers):
        for folder in layer:
            if folder in level:
                faults.append(f"game/{folder}/ is named in two layers")
            level[folder] = index
    for entry in sorted(os.listdir(game)):
        if os.path.isdir(os.path.join(game, entry)) and entry not in level:
            faults.append(f"game/{entry}/ lies in no layer: name it in the layers of game/CMakeLists.txt")
    linked_game = {f.split("/")[1] for f in linked if f.startswith("game/") and f.count("/") >= 1}
    own = [f for f in level if f not in linked_game]
    for folder in sorted(linked_game & set(level)):
        above = [f for f in own if level[f] <= level[folder]]
        if above:
            faults.append(f"game/{folder}/ holds a library the game code links, so its layer lies below "
                          f"game/{above[0]}/")
    return level, faults


def include_fault(path, included, folder, level, linked):
    """Why one include breaks the order, or None."""
    if included.startswith("game/"):
        target = included.split("/")[1]
        if target == folder:
            return None
        if target not in level:
            return f"includes {included}, a header of game/{target}/, which lies in no layer"
        if level[target] > level[folder]:
            return f"includes {included}, a header of game/{target}/, a layer above game/{folder}/"
        if level[target] == level[folder]:
            return f"includes {included}, a header of game/{target}/, beside game/{folder}/ in its layer"
        return None
    if "/" not in included:
        # Beside the including file: its own folder.
        return None
    if not any(included.startswith(f + "/") for f in linked):
        return f"includes {included}, a header of no library the game code links"
    return None


def source_files(root, level):
    """(path, its folder of game/) of every source file in a folder of a layer."""
    game = os.path.join(root, "game")
    for folder, _, names in sorted(os.walk(game)):
        rel = os.path.relpath(folder, game)
        own = rel.split(os.sep)[0]
        if rel == "." or own not in level:
            continue
        for name in sorted(names):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(folder, name), own


def include_faults(root, level, linked):
    faults = []
    count = 0
    for path, own in source_files(root, level):
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                count += 1
                why = include_fault(path, m.group(1), own, level, linked)
                if why:
                    faults.append(f"{os.path.relpath(path, root)}:{number}: {why}")
    return count, faults


def implementation_folders(root, functions):
    """Registered function -> the folder of game/ its implementation is defined in."""
    registered = {cells["name"] for _, cells in function_rows(os.path.join(root, functions))}
    found = {}
    for path, name in definitions(os.path.join(root, "game"), registered):
        if name.endswith("_impl") and name[:-len("_impl")] in registered:
            found[name[:-len("_impl")]] = os.path.relpath(path, os.path.join(root, "game")).split(os.sep)[0]
    return found


def call_faults(root, level, functions):
    """Every mention of a registered function whose implementation lies in a layer above
    the mentioning file's."""
    where = implementation_folders(root, functions)
    name = re.compile(r"\b[A-Za-z_]\w*\b")
    faults = []
    for path, own in source_files(root, level):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = strip(f.read())
        for m in name.finditer(text):
            target = where.get(m.group(0))
            if target in level and level[target] > level[own]:
                number = text.count("\n", 0, m.start()) + 1
                faults.append(f"{os.path.relpath(path, root)}:{number}: calls {m.group(0)}, implemented in "
                              f"game/{target}/, a layer above game/{own}/")
    return faults


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--functions", required=True)
    parser.add_argument("--linked", nargs="*", default=[])
    parser.add_argument("--layers", nargs="+", required=True)
    args = parser.parse_args(argv)
    root = os.path.normpath(args.root)
    layers = [layer.split() for layer in args.layers]
    linked = [os.path.normpath(f) for f in args.linked]
    level, faults = layer_faults(layers, linked, os.path.join(root, "game"))
    count, more = include_faults(root, level, linked)
    faults += more
    try:
        faults += call_faults(root, level, args.functions)
    except Fail as e:
        faults.append(f"{args.functions}: {e}")
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"{count} includes in game/, each of its own folder or of a layer below it, "
          "and every registered function called from its own layer or one above")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
