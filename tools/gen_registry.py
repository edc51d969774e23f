#!/usr/bin/env python3
"""Generates the game function and variable registries from the tables in game/registry.

Every registered game function gets a dispatch entry (the public name all game code calls),
a hook thunk that packs its arguments into 64-bit words for the mods' hook dispatcher, and
an invoker that calls a function pointer of its signature from such words. Every host copy of a variable gets the
table of its fields that mods go by (host_fields.tsv): which bytes are plain data, which
hold sizes and counts host code trusts, and where its host pointers are.

usage: gen_registry.py TABLE_DIR OUT_DIR
"""
import os
import re
import sys

# The reach column's words and the GameReach bits they stand for.
REACH_BITS = {"files": "kReachFiles", "card": "kReachCard", "frames": "kReachFrames"}

# The pointer-uses column's kinds, and whether each takes a byte count, an argument, or both.
USE_KINDS = {
    "fixed": ("kFixed", "required", None),
    "argument": ("kArgument", "optional", "count"),
    "text": ("kText", "optional", None),
    "console": ("kConsole", "optional", None),
    "unused": ("kUnused", None, None),
    "vlc_codes": ("kVlcCodes", None, None),
    "vlc_out": ("kVlcOut", None, "pointer"),
}

# The byte counts the pointer-uses column may name; the owners of those that live in C++
# check them against their own (game_pointer_uses.gen.h).
USE_SIZES = {
    "mask_line": ("kPointerUseMaskLine", 32),
    "credits_blank": ("kPointerUseCreditsBlank", 240 * 160),
    "sjis_number": ("kPointerUseSjisNumber", 4 * 8 + 1),
    "save_image": ("kPointerUseSaveImage", 8192),
    "vlc_run_levels": ("kPointerUseVlcRunLevels", 111 * 2),
}

# The result column's kinds: what a pointer result names, for every function that returns one.
#   heap[*ARG][ size_at=ARG]   a block of the game heap in use (or null), holding at least as many
#                              bytes as argument ARG says; size_at names the pointer argument
#                              through which the function writes the count of its bytes the
#                              caller reads (an s32)
#   range:LO..HI               (an integer result) a whole number from LO to HI: a count or an
#                              index its callers walk by
RESULT_KINDS = {"heap": "kHeap"}

# The needs column's words: the state of the program a function runs in, which a script's
# call must find.
NEED_BITS = {"graphics": "kNeedsGraphics", "vblank": "kNeedsVblank"}

INT_TYPES = {"s8": ("i", 8), "s16": ("i", 16), "s32": ("i", 32),
             "u8": ("u", 8), "u16": ("u", 16), "u32": ("u", 32)}


class Fail(Exception):
    pass


def read_table(path, columns):
    rows = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            cells = line.split("\t")
            if len(cells) < columns:
                raise Fail(f"{path}:{number}: expected {columns} columns")
            rows.append((number, cells))
    return rows


# The columns of functions.tsv. A function's index is its row's place among the rows, from 0.
FUNCTION_COLUMNS = ("name", "signature", "reach", "pointer uses", "result", "needs")


def function_rows(path):
    """(line, {column: cell}) of every row of a functions table, refusing a row whose cells
    are not one to a column, each filled."""
    rows = []
    for number, cells in read_table(path, 0):
        where = f"{os.path.basename(path)}:{number}"
        if len(cells) != len(FUNCTION_COLUMNS):
            raise Fail(f"{where}: {len(cells)} columns where a row has {len(FUNCTION_COLUMNS)}"
                       f" ({', '.join(FUNCTION_COLUMNS)})")
        for place, (title, cell) in enumerate(zip(FUNCTION_COLUMNS, cells), 1):
            if cell.strip() != cell or not cell:
                raise Fail(f"{where}, column {place} ({title}): {cell!r} is empty or padded (- for none)")
        rows.append((number, dict(zip(FUNCTION_COLUMNS, cells))))
    return rows


class Column:
    """Names the column of a functions table a failure comes from."""

    def __init__(self, title):
        self.title = title

    def __enter__(self):
        return self

    def __exit__(self, kind, error, trace):
        if isinstance(error, Fail):
            place = FUNCTION_COLUMNS.index(self.title) + 1
            raise Fail(f"column {place} ({self.title}): {error}") from None
        return False


def type_letter(ctype):
    t = ctype.replace(" ", "")
    if t.endswith("*"):
        return "p"
    if t == "void":
        return "v"
    if t in INT_TYPES:
        return INT_TYPES[t][0]
    raise Fail(f"unknown type {ctype!r}")


def parse_signature(sig):
    m = re.fullmatch(r"\s*(.+?)\s*\((.*)\)\s*", sig)
    if not m:
        raise Fail(f"bad signature {sig!r}")
    result = m.group(1).strip()
    args = [a.strip() for a in m.group(2).split(",")]
    if args == ["void"]:
        args = []
    return result, args


def pointee(ctype):
    """The type a pointer argument's type points at: "u32 *" gives "u32", "const void *" "void"."""
    t = re.sub(r"\bconst\b", "", ctype).strip()
    return t[:-1].strip() if t.endswith("*") else t


def parse_uses(name, code, cell, args):
    """The (place, kind, bytes, size_arg, align) of a pointer-uses cell, for a function of that
    type code and those argument types. A pointer's alignment is its pointee type's; a void
    pointer's is 1 unless @ALIGN names what the function reads there."""
    if cell == "-":
        return []
    uses = []
    for item in cell.split(" "):
        m = re.fullmatch(r"(\d+)=([a-z_]+)(?::(\w+))?(?:\*(\d+))?(?:@(1|2|4|8))?", item)
        if not m:
            raise Fail(f"{name}: pointer use {item!r} is not PLACE=KIND[:BYTES][*ARG][@ALIGN]")
        place, kind, size, arg, align = int(m.group(1)), m.group(2), m.group(3), m.group(4), m.group(5)
        if kind not in USE_KINDS:
            raise Fail(f"{name}: pointer use {item!r}: unknown kind {kind} (one of {', '.join(USE_KINDS)})")
        enum, takes_bytes, takes_arg = USE_KINDS[kind]
        if place == 0:
            raise Fail(f"{name}: pointer use {item!r}: a result's kind goes in the result column")
        if place >= len(code) or code[place] != "p":
            raise Fail(f"{name}: pointer use {item!r}: place {place} is not a pointer")
        if any(u[0] == place for u in uses):
            raise Fail(f"{name}: pointer use {item!r}: place {place} given twice")
        if size is None:
            if takes_bytes == "required":
                raise Fail(f"{name}: pointer use {item!r}: {kind} needs :BYTES")
            size = "1" if kind == "argument" else "0"
        elif takes_bytes is None:
            raise Fail(f"{name}: pointer use {item!r}: {kind} takes no :BYTES")
        if size.isdigit():
            bytes_ = f"{int(size)}u"
        elif size in USE_SIZES:
            bytes_ = USE_SIZES[size][0]
        else:
            raise Fail(f"{name}: pointer use {item!r}: {size} is neither a number nor one of"
                       f" {', '.join(USE_SIZES)}")
        if (arg is None) != (takes_arg is None):
            raise Fail(f"{name}: pointer use {item!r}: {kind} " + ("needs *ARG" if arg is None else "takes no *ARG"))
        size_arg = 0
        if arg is not None:
            size_arg = int(arg)
            letter = code[size_arg] if 1 <= size_arg < len(code) else None
            wanted = "p" if takes_arg == "pointer" else "iu"
            if letter is None or letter not in wanted:
                raise Fail(f"{name}: pointer use {item!r}: argument {size_arg} is not "
                           + ("a pointer" if takes_arg == "pointer" else "an integer"))
        target = pointee(args[place - 1])
        if target != "void" and align is not None:
            raise Fail(f"{name}: pointer use {item!r}: a {args[place - 1]} takes its alignment from its type")
        align_ = f"alignof({target})" if target != "void" else f"{align or 1}u"
        uses.append((place, enum, bytes_, size_arg, align_))
    return uses


def parse_result(name, code, uses, cell):
    """(kind, size_arg, size_at, low, high) of a result cell, for a function of that type code."""
    if code[0] in "iu":
        if cell == "-":
            return None
        m = re.fullmatch(r"range:(-?\d+)\.\.(-?\d+)", cell)
        if not m or int(m.group(1)) > int(m.group(2)):
            raise Fail(f"{name}: result {cell!r}: an integer result's kind is range:LO..HI")
        return "kRange", 0, 0, int(m.group(1)), int(m.group(2))
    if code[0] != "p":
        if cell != "-":
            raise Fail(f"{name}: result {cell!r}: the function returns no pointer")
        return None
    m = re.fullmatch(r"([a-z_]+)(?:\*(\d+))?(?: size_at=(\d+))?", cell)
    if not m:
        raise Fail(f"{name}: result {cell!r} is not KIND[*ARG][ size_at=ARG] (a pointer result needs one)")
    kind, arg, at = m.group(1), m.group(2), m.group(3)
    if kind not in RESULT_KINDS:
        raise Fail(f"{name}: result {cell!r}: unknown kind {kind} (one of {', '.join(RESULT_KINDS)})")
    size_arg = int(arg) if arg else 0
    if arg and not (1 <= size_arg < len(code) and code[size_arg] in "iu"):
        raise Fail(f"{name}: result {cell!r}: argument {size_arg} is not an integer")
    size_at = int(at) if at else 0
    if at and not any(u[0] == size_at and u[1] == "kFixed" and u[2] == "4u" for u in uses):
        raise Fail(f"{name}: result {cell!r}: argument {size_at} is not a pointer used as fixed:4")
    return RESULT_KINDS[kind], size_arg, size_at, 0, 0


def parse_needs(name, cell):
    words = [] if cell == "-" else cell.split(",")
    unknown = [w for w in words if w not in NEED_BITS]
    if unknown:
        raise Fail(f"{name}: unknown need {','.join(unknown)}")
    return " | ".join(NEED_BITS[w] for w in words) or "0"


def type_code(result, args):
    """The letters of a signature's result and arguments: v void, i signed, u unsigned, p pointer."""
    code = type_letter(result) + "".join(type_letter(a) for a in args)
    if "v" in code[1:]:
        raise Fail("an argument of type void")
    return code


class Function:
    def __init__(self, index, cells):
        self.index = index
        with Column("name"):
            self.name = name = cells["name"]
            if not re.fullmatch(r"[A-Za-z_]\w*", name):
                raise Fail(f"{name!r} is not a C++ name")
        with Column("signature"):
            self.sig = cells["signature"]
            try:
                self.result, self.args = parse_signature(self.sig)
                self.code = code = type_code(self.result, self.args)
            except Fail as e:
                raise Fail(f"{name}: {e}") from None
            if len(self.args) > 8:
                raise Fail(f"{name}: more than 8 arguments")
        with Column("reach"):
            kinds = [] if cells["reach"] == "-" else cells["reach"].split(",")
            unknown = [k for k in kinds if k not in REACH_BITS]
            if unknown:
                raise Fail(f"{name}: unknown reach {','.join(unknown)}")
            self.reach = " | ".join(REACH_BITS[k] for k in kinds) or "0"
        with Column("pointer uses"):
            self.uses = parse_uses(name, code, cells["pointer uses"], self.args)
        with Column("result"):
            self.result_use = parse_result(name, code, self.uses, cells["result"])
        with Column("needs"):
            self.needs = parse_needs(name, cells["needs"])

    def params(self):
        return ", ".join(f"{t} a{i}" for i, t in enumerate(self.args)) or "void"

    def arg_names(self):
        return ", ".join(f"a{i}" for i in range(len(self.args)))

    def fn_type(self):
        return f"{self.result} (*)({', '.join(self.args) or 'void'})"


def widen(ctype, expr):
    letter = type_letter(ctype)
    if letter == "p":
        return f"static_cast<uint64_t>(reinterpret_cast<uintptr_t>({expr}))"
    if letter == "i":
        return f"static_cast<uint64_t>(static_cast<int64_t>({expr}))"
    return f"static_cast<uint64_t>({expr})"


def narrow(ctype, expr):
    t = ctype.replace(" ", "")
    if type_letter(ctype) == "p":
        return f"reinterpret_cast<{ctype}>(static_cast<uintptr_t>({expr}))"
    kind, bits = INT_TYPES[t]
    return f"static_cast<{t}>(static_cast<uint{bits}_t>({expr}))"


def returned(f, expr):
    """The hook thunk's result from the dispatcher's word."""
    letter = type_letter(f.result)
    if letter == "v":
        return f"{expr};"
    return f"return {narrow(f.result, expr)};"


HEADER = "// Generated by tools/gen_registry.py from game/registry/*.tsv. Do not edit.\n"


def gen_functions_h(funcs):
    out = [HEADER, "#pragma once\n", '#include "game/registry/game_types.h"\n',
           "// Dispatch entries: the only way game code and console callbacks reach a",
           "// registered game function, so that mods can hook or override every call.\n"]
    for f in funcs:
        out.append(f"{f.result} {f.name}({f.params()});")
    out.append("\nenum GameFunctionIndex {")
    for f in funcs:
        out.append(f"    GFN_{f.name} = {f.index},")
    out.append("};")
    return "\n".join(out) + "\n"


def gen_function_count_h(funcs):
    return "\n".join([HEADER, "#pragma once\n", "// The rows of functions.tsv.",
                      f"inline constexpr int kGameFunctionCount = {len(funcs)};"]) + "\n"


def gen_impls_h(funcs):
    out = [HEADER, "#pragma once\n", '#include "game/registry/game_types.h"\n',
           "// Implementations. Only the component that defines one (and the registry) may",
           "// include this: everyone else calls the dispatch entry.\n"]
    for f in funcs:
        out.append(f"{f.result} {f.name}_impl({f.params()});")
    return "\n".join(out) + "\n"


def gen_registry_cpp(funcs):
    out = [HEADER, "#include <atomic>", "#include <cstdint>\n",
           '#include "game/registry/function_registry.h"',
           '#include "game/registry/game_functions.gen.h"',
           '#include "game/registry/game_impls.gen.h"\n',
           f"std::atomic<void*> g_hook_slots[{len(funcs)}];",
           "std::atomic<HookDispatcher> g_hook_dispatcher{nullptr};\n",
           "namespace {\n"]
    for f in funcs:
        n = len(f.args)
        out.append(f"// {f.index}: {f.result} {f.name}({', '.join(f.args) or 'void'})")
        # invoker
        out.append(f"uint64_t {f.name}_invoker(void* fn, const uint64_t* w)\n{{")
        if n == 0:
            out.append("    (void)w;")
        narrowed = ", ".join(narrow(t, f"w[{i}]") for i, t in enumerate(f.args))
        callee = f"reinterpret_cast<{f.fn_type()}>(fn)"
        if f.result == "void":
            out.append(f"    {callee}({narrowed});\n    return 0;\n}}")
        else:
            out.append(f"    return {widen(f.result, f'{callee}({narrowed})')};\n}}")
        # thunk
        out.append(f"{f.result} {f.name}_thunk({f.params()})\n{{")
        if n:
            words = ", ".join(widen(t, f"a{i}") for i, t in enumerate(f.args))
            out.append(f"    uint64_t w[{n}] = {{{words}}};")
            wp = "w"
        else:
            wp = "nullptr"
        out.append("    HookDispatcher d = g_hook_dispatcher.load(std::memory_order_acquire);")
        out.append(f"    uint64_t r = d ? d({f.index}, {wp}, {n})"
                   f" : {f.name}_invoker(reinterpret_cast<void*>(&{f.name}_impl), {wp});")
        if f.result == "void":
            out.append("    (void)r;\n}")
        else:
            out.append(f"    {returned(f, 'r')}\n}}")
        out.append("")
    out.append("}  // namespace\n")
    for f in funcs:
        call_args = f.arg_names()
        ret = "" if f.result == "void" else "return "
        out.append(f"{f.result} {f.name}({f.params()})\n{{")
        handed = [i for i, t in enumerate(f.args) if type_letter(t) == "p"]
        if handed:
            out.append("#ifdef VORL_POINTER_CHECK")
            for i in handed:
                out.append(f"    registry_check_handed({f.index}, {i + 1}, a{i});")
            out.append("#endif")
        out.append(f"    void* slot = g_hook_slots[{f.index}].load(std::memory_order_acquire);")
        if f.result_use is not None:
            # Test builds check the result by its kind, whoever answered it.
            words = ", ".join(widen(t, f"a{i}") for i, t in enumerate(f.args)) or "0"
            out.append(f"    {f.result} r = slot != nullptr ? reinterpret_cast<{f.fn_type()}>(slot)({call_args})"
                       f" : {f.name}_impl({call_args});")
            out.append("#ifdef VORL_POINTER_CHECK")
            out.append(f"    const uint64_t w[{max(len(f.args), 1)}] = {{{words}}};")
            value = "reinterpret_cast<uintptr_t>(r)" if f.code[0] == "p" else widen(f.result, "r")
            out.append(f"    registry_check_result({f.index}, w, {value});")
            out.append("#endif")
            out.append("    return r;\n}\n")
            continue
        out.append(f"    if (slot != nullptr)\n        {ret}reinterpret_cast<{f.fn_type()}>(slot)({call_args});")
        out.append(f"    else\n        {ret}{f.name}_impl({call_args});\n}}\n")
    out.append(f"const GameFunctionRecord g_game_functions[{len(funcs)}] = {{")
    for f in funcs:
        out.append(f'    {{"{f.name}", "{f.sig}", "{f.code}", {len(f.args)}, &g_hook_slots[{f.index}],'
                   f" reinterpret_cast<void*>(&{f.name}), reinterpret_cast<void*>(&{f.name}_impl),"
                   f" reinterpret_cast<void*>(&{f.name}_thunk), &{f.name}_invoker, {f.reach}, {f.needs}}},")
    out.append("};")
    return "\n".join(out) + "\n"


def gen_probes_cpp(funcs):
    """Test-only: a probe of every signature that records its argument words."""
    out = [HEADER, "#include <cstdint>\n", '#include "game/registry/game_types.h"',
           '#include "tests/game/registry/probes.h"\n', "namespace {\n"]
    for f in funcs:
        out.append(f"{f.result} {f.name}_probe({f.params()})\n{{")
        words = [widen(t, f"a{i}") for i, t in enumerate(f.args)]
        if words:
            out.append(f"    const uint64_t w[{len(words)}] = {{{', '.join(words)}}};")
        out.append(f"    probe_record({f.index}, {len(f.args)}, {'w' if words else 'nullptr'});")
        if f.result != "void":
            out.append(f"    return {narrow(f.result, f'probe_result({f.index})')};")
        out.append("}\n")
    out.append("}  // namespace\n")
    out.append(f"void* const g_probes[{len(funcs)}] = {{")
    for f in funcs:
        out.append(f"    reinterpret_cast<void*>(&{f.name}_probe),")
    out.append("};")
    return "\n".join(out) + "\n"


def gen_pointer_uses(funcs):
    h = [HEADER, "#pragma once\n", "#include <cstdint>\n",
         "// The byte counts the pointer-uses column names.\n"]
    for word, (const, value) in USE_SIZES.items():
        h.append(f"inline constexpr uint32_t {const} = {value}u;  // {word}")
    c = [HEADER, '#include "game/registry/game_pointer_uses.gen.h"', '#include "game/registry/game_types.h"',
         '#include "game/registry/pointer_uses.h"\n', "namespace {\n", "using K = PointerUseKind;\n"]
    for f in funcs:
        if f.uses:
            rows = ", ".join(f"{{{p}, K::{k}, {b}, {a}, {al}}}" for p, k, b, a, al in f.uses)
            c.append(f"constexpr PointerUse kUses_{f.name}[] = {{{rows}}};")
    c.append("\n}  // namespace\n")
    c.append("const FunctionPointerUses g_pointer_uses[kGameFunctionCount] = {")
    for f in funcs:
        c.append(f"    {{kUses_{f.name}, {len(f.uses)}}}," if f.uses else "    {nullptr, 0},")
    c.append("};\n")
    c.append("const ResultUse g_result_uses[kGameFunctionCount] = {")
    for f in funcs:
        if f.result_use is None:
            c.append("    {ResultKind::kNone, 0, 0, 0, 0},")
        else:
            kind, size_arg, size_at, low, high = f.result_use
            c.append(f"    {{ResultKind::{kind}, {size_arg}, {size_at}, {low}, {high}}},  // {f.name}")
    c.append("};")
    return "\n".join(h) + "\n", "\n".join(c) + "\n"


def host_ctype(name, size, htype):
    if htype == "bytes":
        return f"alignas(16) unsigned char {name}[{max(int(size), 1)}]"
    m = re.fullmatch(r"(.+?)\[(\d+)\]", htype)
    if m:
        return f"alignas(16) {m.group(1)} {name}[{m.group(2)}]"
    return f"{htype} {name}"


def host_elements(htype):
    """The element count of a host copy that is an array, else None."""
    m = re.fullmatch(r".+?\[(\d+)\]", htype)
    return int(m.group(1)) if m else None


def host_type(size, htype):
    """The C++ type of a host copy, as a type-id."""
    return f"unsigned char[{max(int(size), 1)}]" if htype == "bytes" else htype


def gen_variables(variables, pointers):
    h = [HEADER, "#pragma once\n", "#include <cstdint>\n", '#include "console/gs/gs.h"',
         '#include "game/registry/game_types.h"\n',
         "// Console addresses of every registered game variable.\n"]
    for name, addr, size, htype in variables:
        h.append(f"inline constexpr uint32_t VAR_{name} = {addr}u;  // {size} bytes")
    h.append("\n// Elements of the variables whose host copy is an array.\n")
    for name, addr, size, htype in variables:
        if host_elements(htype) is not None:
            h.append(f"inline constexpr int VAR_{name}_COUNT = {host_elements(htype)};")
    h.append("\n// Host copies of the variables whose host form differs from their console form.\n")
    for name, addr, size, htype in variables:
        if htype != "-":
            h.append(f"extern {host_ctype(name, size, htype).replace('alignas(16) ', '')};")
    c = [HEADER, '#include "game/registry/arena.h"', '#include "game/registry/variable_registry.h"',
         '#include "game/registry/game_variables.gen.h"\n',
         "// Each host copy in pages of its own with a faulting page after it; the variable's name",
         "// is the copy's first byte."]
    copies = [name for name, addr, size, htype in variables if htype != "-"]
    for name, addr, size, htype in variables:
        if htype != "-":
            c.append(f"using HostCopy_{name} = {host_type(size, htype)};")
            c.append(f'extern "C" {{ ArenaGuardedCopy<HostCopy_{name}> vorl_host_copy_{name}; }}')
            c.append(f'extern HostCopy_{name} {name} __attribute__((alias("vorl_host_copy_{name}")));')
    c.append("namespace {\n\n__attribute__((constructor(101))) void guard_host_copies()\n{")
    c += [f"    arena_guard_copy(vorl_host_copy_{name});" for name in copies]
    c.append("}\n\n}  // namespace\n")
    c.append(f"\nconst GameVariableRecord g_game_variables[{len(variables) + 1}] = {{")
    # A host copy is typed as the record the host stores in it; its registered size stays the
    # console size, clipped to the copy so that no reader of that many bytes leaves it.
    for name, addr, size, htype in variables:
        if htype == "-":
            c.append(f'    {{"{name}", {addr}u, {size}u, nullptr}},')
        else:
            fit = f"sizeof {name} < {size}u ? uint32_t(sizeof {name}) : {size}u"
            c.append(f'    {{"{name}", {addr}u, {fit}, static_cast<void*>(&{name})}},')
    c.append("    {nullptr, 0, 0, nullptr},\n};\n")
    # The records in the order of their names and of their addresses, for the lookups by
    # name (scripts, plugins, data files) and by address (host code, which names VAR_s).
    for table, key in (("name", lambda i: variables[i][0].encode()), ("address", lambda i: int(variables[i][1], 16))):
        order = sorted(range(len(variables)), key=key)
        rows = ", ".join(str(i) for i in order)
        c.append(f"const uint16_t g_game_variable_{table}_order[{len(variables)}] = {{{rows}}};\n")
    known = {v[0]: v for v in variables}
    c.append(f"const PointerTableEntry g_pointer_tables[{len(pointers)}] = {{")
    for name in pointers:
        if name not in known:
            raise Fail(f"pointer table {name} is not a registered variable")
        htype = known[name][3]
        if not htype.startswith("void*["):
            raise Fail(f"pointer table {name} needs a host copy of host pointers")
        c.append(f"    {{{known[name][1]}u, {name}, VAR_{name}_COUNT}},")
    c.append("};")
    return "\n".join(h) + "\n", "\n".join(c) + "\n"


HOST_FIELD_KINDS = {"data": "kData", "trusted": "kTrusted", "pointer": "kPointer"}


def pointer_type(htype):
    """The element count of a host copy typed as a pointer or an array of them, else None."""
    m = re.fullmatch(r"(.+?)(?:\[(\d+)\])?", htype)
    if not m.group(1).replace(" ", "").endswith("*"):
        return None
    return int(m.group(2) or 1)


def record_type(htype):
    m = re.fullmatch(r"(.+?)(?:\[(\d+)\])?", htype)
    return m.group(1), int(m.group(2) or 1)


def flat_fields(records, name, seen=()):
    """A record's fields with nested records expanded: (name, offset, size, kind) as C++."""
    if name in seen:
        raise Fail(f"host_fields.tsv: {name} holds itself")
    if name not in records:
        raise Fail(f"host_fields.tsv: no fields for record {name}")
    out = []
    for field, kind in records[name]:
        at = f"offsetof({name}, {field})"
        size = f"sizeof({name}::{field})"
        if kind in HOST_FIELD_KINDS:
            out.append((field, at, size, HOST_FIELD_KINDS[kind]))
            continue
        for sub, sub_at, sub_size, sub_kind in flat_fields(records, kind, seen + (name,)):
            out.append((f"{field}.{sub}", f"{at} + {sub_at}", sub_size, sub_kind))
        # A field larger than the record it starts with: the rest is data.
        out.append((field, f"{at} + sizeof({kind})", f"{size} - sizeof({kind})", "kData"))
    return out


def gen_host_fields(variables, fields):
    records = {}
    for record, field, kind in fields:
        records.setdefault(record, []).append((field, kind))
    out = [HEADER, "#include <cstddef>\n", '#include "game/registry/game_variables.gen.h"',
           '#include "game/registry/host_fields.h"\n', "namespace {\n",
           "using K = HostFieldKind;\n",
           "// An entry of a table of pointers, 4 bytes as on the console.",
           'constexpr HostField kConsolePointer[] = {{"", 0, 4, K::kPointer}};\n']
    used = set()
    layouts = []
    for name, addr, size, htype in variables:
        if htype == "-":
            layouts.append("    {},")
            continue
        count = pointer_type(htype)
        fit = f"sizeof {name} < {size}u ? uint32_t(sizeof {name}) : {size}u"
        if count is not None:
            layouts.append(f"    {{{min(count * 4, int(size))}, 4, sizeof(void*), {count}, kConsolePointer, 1}},"
                           f"  // {name}")
        elif htype == "bytes":
            out.append(f'constexpr HostField kBytes_{name}[] = {{{{"", 0, sizeof {name}, K::kData}}}};')
            layouts.append(f"    {{{fit}, sizeof {name}, sizeof {name}, 1, kBytes_{name}, 1}},  // {name}")
        else:
            record, n = record_type(htype)
            used.add(record)
            layouts.append(f"    {{{fit}, sizeof({record}), sizeof({record}), {n}, kFields_{record},"
                           f" sizeof kFields_{record} / sizeof(HostField)}},  // {name}")
    for record in sorted(used):
        out.append(f"constexpr HostField kFields_{record}[] = {{")
        for field, at, size, kind in flat_fields(records, record):
            out.append(f'    {{"{field}", uint32_t({at}), uint32_t({size}), K::{kind}}},')
        out.append("};")
        out.append(f"static_assert(host_fields_fit(kFields_{record}, sizeof kFields_{record} / sizeof(HostField),"
                   f" sizeof({record})));\n")
    unused = sorted(set(records) - used - {k for r in records.values() for _, k in r})
    if unused:
        raise Fail(f"host_fields.tsv: no host copy holds {', '.join(unused)}")
    out.append("}  // namespace\n")
    out.append("const HostCopyLayout g_host_copy_layouts[kGameVariableCount] = {")
    out += layouts
    out.append("};")
    return "\n".join(out) + "\n"


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    tables, out = sys.argv[1], sys.argv[2]
    try:
        funcs = []
        for number, cells in function_rows(os.path.join(tables, "functions.tsv")):
            try:
                funcs.append(Function(len(funcs), cells))
            except Fail as e:
                raise Fail(f"functions.tsv:{number}, {e}")
            if any(f.name == funcs[-1].name for f in funcs[:-1]):
                raise Fail(f"functions.tsv:{number}, column 1 (name): {funcs[-1].name} is named twice")
        variables = [tuple(c[:4]) for _, c in read_table(os.path.join(tables, "variables.tsv"), 4)]
        pointers = [c[0] for _, c in read_table(os.path.join(tables, "pointer_tables.tsv"), 1)]
        fields = [tuple(c[:3]) for _, c in read_table(os.path.join(tables, "host_fields.tsv"), 3)]
        host_fields = gen_host_fields(variables, fields)
    except Fail as e:
        print(f"gen_registry: {e}", file=sys.stderr)
        return 1
    os.makedirs(os.path.join(out, "game", "registry"), exist_ok=True)
    base = os.path.join(out, "game", "registry")
    vh, vc = gen_variables(variables, pointers)
    uh, uc = gen_pointer_uses(funcs)
    files = {
        "game_functions.gen.h": gen_functions_h(funcs),
        "game_function_count.gen.h": gen_function_count_h(funcs),
        "game_impls.gen.h": gen_impls_h(funcs),
        "game_registry.gen.cpp": gen_registry_cpp(funcs),
        "game_probes.gen.cpp": gen_probes_cpp(funcs),
        "game_variables.gen.h": vh,
        "game_variables.gen.cpp": vc,
        "game_host_fields.gen.cpp": host_fields,
        "game_pointer_uses.gen.h": uh,
        "game_pointer_uses.gen.cpp": uc,
    }
    for name, text in files.items():
        write_if_changed(os.path.join(base, name), text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
