#!/usr/bin/env python3
"""Fails when a game function reaches more than its row of functions.tsv says.

The reach column tells the mods what a registered game function touches beyond console
memory: "files" (it opens host files by a name it is given), "card" (it talks to the
memory-card library), "frames" (it ends frames of the game, so the frame hook and the
overlay run inside it, or waits two blanks or more, when smooth motion draws the frames
between, the mods' draw handlers with them). Scripts may not call the first two kinds and may call the third
only from a frame handler; a row that says too little lets a script past that. This walks
the game code's calls, from every registered function's implementation through the file's
own helpers, other components' helpers and the dispatch entries of other registered
functions, down to the console calls that make each kind, and reports every row that
leaves out a kind its code reaches. A row may say more than the walk finds. The needs column
is held to the same walk: "graphics" for code that names the game's ordering tables (which
gfx_init makes), "vblank" for code that waits for a blank at all.

The walk reads the code as text: a helper is a function defined at namespace level (in a
source file or inline in a header), a call is a name followed by "(" (any mention of a
registered function counts, so a callback handed over by name is followed too). A wait
for blanks counts as frames unless its count is written as 0 or 1 (or a negative number).

usage: check_function_reach.py ROOT [--why NAME]
"""
import os
import re
import sys

from gen_registry import Fail, function_rows

# The console calls that make each kind of reach.
PRIMITIVES = {
    "frames": {"GsSwapDispBuff", "ResetGraph"},
    "files": {"PCopen", "PCcreat"},
    "card": {"MemCardInit", "MemCardEnd", "MemCardStart", "MemCardStop", "MemCardExist", "MemCardAccept",
             "MemCardOpen", "MemCardClose", "MemCardReadData", "MemCardWriteData", "MemCardReadFile",
             "MemCardWriteFile", "MemCardCreateFile", "MemCardDeleteFile", "MemCardFormat", "MemCardUnformat",
             "MemCardSync", "MemCardCallback", "MemCardGetDirentry"},
}
# A wait of two blanks or more: a pseudo-call the walk puts where one is made.
LONG_WAIT = "VSync(n >= 2)"
PRIMITIVES["frames"].add(LONG_WAIT)
KINDS = set(PRIMITIVES)

# The state each need stands for, by what the code touches: the game's ordering tables
# (named, not called: gfx_init makes them), and any wait for a blank (a count other than a
# negative one, the counter, or 1, at once).
ANY_WAIT = "VSync(n >= 0)"
NEED_PRIMITIVES = {
    "graphics": {"g_ot", "g_ot_2d"},
    "vblank": {ANY_WAIT, "ZazE_Sys_WaitVBlanks"},
}
MENTIONED = set().union(*NEED_PRIMITIVES.values()) - {ANY_WAIT}
NEEDS = set(NEED_PRIMITIVES)
NO_WAIT = re.compile(r"\s*(-\s*\d+|1)\s*")
KEYWORDS = {"if", "for", "while", "switch", "return", "sizeof", "catch", "static_cast", "reinterpret_cast",
            "const_cast", "decltype", "alignof"}
BLOCK = re.compile(r"namespace\s*\w*\s*\{|[{}]")
HEAD = re.compile(r"\b(\w+)\s*\(([^()]|\([^()]*\))*\)\s*(const\s*)?(noexcept\s*)?$")
NAME = re.compile(r"\b([A-Za-z_]\w*)\b(\s*\()?")
WAIT = re.compile(r"\bVSync\s*\(((?:[^()]|\((?:[^()]|\([^()]*\))*\))*)\)")
SHORT_WAIT = re.compile(r"\s*(-\s*\d+|0|1)\s*")


def long_waits(body):
    """Whether the body waits for blanks with a count that may be 2 or more."""
    return any(not SHORT_WAIT.fullmatch(m.group(1)) for m in WAIT.finditer(body))


def any_waits(body):
    """Whether the body waits for a blank at all."""
    return any(not NO_WAIT.fullmatch(m.group(1)) for m in WAIT.finditer(body))


def read_rows(path):
    """(line, name, the kinds and needs its row says) of every row of the functions table."""
    rows = []
    for number, cells in function_rows(path):
        said = {word for column in ("reach", "needs") if cells[column] != "-" for word in cells[column].split(",")}
        rows.append((number, cells["name"], said))
    return rows


def strip(text):
    text = re.sub(r"//[^\n]*", "", text)
    # A block comment leaves its line breaks, so that a place found after it keeps its line.
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    text = re.sub(r'"(\\.|[^"\\\n])*"', '""', text)
    return re.sub(r"'(\\.|[^'\\\n])*'", "''", text)


def body_end(text, at):
    depth = 1
    while depth and at < len(text):
        depth += {"{": 1, "}": -1}.get(text[at], 0)
        at += 1
    return at


def definitions(game, registered):
    """(file, name) -> the names its body calls, for every function defined at namespace level."""
    found = {}
    for folder, _, files in os.walk(game):
        if os.path.basename(folder) == "registry":
            continue
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(folder, name)
            text = strip(open(path, encoding="utf-8").read())
            blocks = []
            at = 0
            while (m := BLOCK.search(text, at)) is not None:
                token = m.group(0)
                at = m.end()
                if token.startswith("namespace"):
                    blocks.append("namespace")
                elif token == "}":
                    if blocks:
                        blocks.pop()
                elif all(b == "namespace" for b in blocks):
                    end = body_end(text, at)
                    head = HEAD.search(text[max(0, m.start() - 400):m.start()])
                    if head and head.group(1) not in KEYWORDS:
                        body = text[at:end - 1]
                        calls = {c.group(1) for c in NAME.finditer(body)
                                 if c.group(2) or c.group(1) in registered or c.group(1) in MENTIONED}
                        if long_waits(body):
                            calls.add(LONG_WAIT)
                        if any_waits(body):
                            calls.add(ANY_WAIT)
                        found.setdefault((path, head.group(1)), set()).update(calls)
                    at = end
                else:
                    blocks.append("block")
    return found


def reach_of(root):
    rows = read_rows(os.path.join(root, "game/registry/functions.tsv"))
    registered = {name for _, name, _ in rows}
    primitives = {**PRIMITIVES, **NEED_PRIMITIVES}
    defs = definitions(os.path.join(root, "game"), registered)
    by_name = {}
    for key in defs:
        by_name.setdefault(key[1], []).append(key)
    nodes = list(defs) + [(None, name) for name in registered]
    edges, reach = {}, {}
    for key in nodes:
        if key[0] is None:  # a dispatch entry runs the implementation
            edges[key], reach[key] = by_name.get(key[1] + "_impl", []), set()
            continue
        targets, kinds = [], set()
        for called in defs[key]:
            kinds |= {kind for kind, names in primitives.items() if called in names}
            if called in registered:
                targets.append((None, called))
            elif (key[0], called) in defs:
                targets.append((key[0], called))
            else:
                targets += by_name.get(called, [])
        edges[key], reach[key] = [t for t in targets if t != key], kinds
    base = {key: set(kinds) for key, kinds in reach.items()}
    changed = True
    while changed:
        changed = False
        for key in nodes:
            for t in edges[key]:
                if not reach[t] <= reach[key]:
                    reach[key] |= reach[t]
                    changed = True
    return rows, reach, edges, base


def path_to(key, kind, reach, edges, base, seen=()):
    """One chain of calls from key to a console call of that kind."""
    if kind in base[key]:
        return [key]
    for t in edges[key]:
        if t not in seen and kind in reach[t]:
            rest = path_to(t, kind, reach, edges, base, seen + (key,))
            if rest:
                return [key] + rest
    return None


def label(key):
    return key[1] if key[0] is None else f"{os.path.basename(key[0])}:{key[1]}"


def main():
    if len(sys.argv) not in (2, 4):
        print(__doc__, file=sys.stderr)
        return 2
    try:
        rows, reach, edges, base = reach_of(sys.argv[1])
    except Fail as e:
        print(f"check_function_reach: {e}", file=sys.stderr)
        return 1
    if len(sys.argv) == 4:
        key = (None, sys.argv[3])
        for kind in sorted(reach.get(key, ())):
            print(kind + ": " + " -> ".join(label(k) for k in path_to(key, kind, reach, edges, base)))
        return 0
    bad = []
    for number, name, said in rows:
        unknown = said - KINDS - NEEDS
        if unknown:
            bad.append(f"functions.tsv:{number}: {name}: unknown reach or need {','.join(sorted(unknown))}")
        for kind in sorted(reach[(None, name)] - said):
            chain = " -> ".join(label(k) for k in path_to((None, name), kind, reach, edges, base))
            what = "needs" if kind in NEEDS else "reaches"
            bad.append(f"functions.tsv:{number}: {name} {what} {kind} ({chain}); its row does not say so")
    for line in bad:
        print(line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
