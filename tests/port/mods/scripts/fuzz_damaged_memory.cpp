// Fuzz target: console memory as a hostile script leaves it. A script may write every byte
// of console memory, so each input first damages it with arbitrary bytes (the game's
// variables there, the heap's block headers, any address), then a mod's main.lua hooks a
// few game functions to damage a variable whenever they run, and calls game functions,
// with more damaging writes between the calls, the way the vorl.call sweep does (every function a script may call from
// main.lua, pointers at the middle and the last bytes of console memory, integers at
// their extremes or arbitrary), its frame handler does the same, and the game draws
// frames. A script error or a game that misbehaves is fine; a sanitizer report, a crash
// or a hang is a finding: the host reads and writes nothing outside console memory and
// its own copies, whatever console memory holds.
//
// The game's state is set up once per process; each input starts from its console memory
// again, with a fresh script runtime. The host's own state goes on from input to input, as
// it would through a long game under one script; a finding that does not replay from its
// input alone replays from the run's seed. VORL_FUZZ_SHOW=1 prints each input's damage and
// main.lua.
#include "tests/support/fuzz_target.h"
#include <sanitizer/asan_interface.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/gs/gs.h"
#include "game/registry/arena.h"
#include "game/registry/function_registry.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/variable_registry.h"
#include "port/mods/mods.h"
#include "port/mods/scripts/hooks.h"
#include "tests/port/mods/fake_host.h"
#include "tests/support/fuzz_input.h"
#include "tests/port/mods/game_frames.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kHeapStart = 0x80200000u;
constexpr uint32_t kHeapSize = 0x200000u;

std::string g_mod;
std::vector<const GameVariableRecord*> g_console_vars; // the variables living in console memory
std::vector<int> g_callable; // functions a script may call from main.lua and its handlers

using Input = vorl_test::FuzzInput;

// A damaged size or count is most often one near a boundary: a few values stand out.
uint32_t damaging_word(Input& in)
{
    static const uint32_t kWords[] = {0,          1,          0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFF,
                                      0x8000,     0x100000,   0x200000,   0x400000,   0x803FFFF0, 0x80200000,
                                      0x80000000, 0xA0000000, 0x1F800000, 0x00400000};
    const uint8_t kind = in.byte();
    if (kind & 1)
        return kWords[(kind >> 1) % (sizeof kWords / sizeof kWords[0])];
    return in.word();
}

// Writes len bytes at console offset, cut at the arena's end.
void damage(uint32_t offset, Input& in, unsigned len)
{
    if (std::getenv("VORL_FUZZ_SHOW"))
        std::fprintf(stderr, "damage 0x%08x, %u bytes\n", kArenaConsoleBase + offset, len);
    for (unsigned i = 0; i < len && offset + i < kArenaSize; i += 4) {
        const uint32_t w = damaging_word(in);
        const unsigned n = len - i < 4 ? len - i : 4;
        std::memcpy(g_arena + offset + i, &w, n < kArenaSize - offset - i ? n : kArenaSize - offset - i);
    }
}

// One damaging write: into a game variable kept in console memory, into the heap around a
// block header, or anywhere.
void damage_once(Input& in)
{
    const uint8_t where = in.byte();
    const unsigned len = 1 + in.byte() % 16;
    switch (where % 3) {
    case 0: {
        const GameVariableRecord* v = g_console_vars[(in.byte() << 8 | in.byte()) % g_console_vars.size()];
        const uint32_t size = v->size > 0 ? v->size : 4;
        damage(v->address - kArenaConsoleBase + (in.word() % size), in, len);
        break;
    }
    case 1: // the heap's first blocks, where the game's allocations sit, in 4-byte steps
        damage(kHeapStart - kArenaConsoleBase + 4 * ((in.byte() << 8 | in.byte()) % 0x4000), in, len);
        break;
    default: damage(in.word() % kHeapSize + (in.byte() & 1) * kHeapSize, in, len); break;
    }
}

const char* const kPointers[] = {"0x80100000", "0x803FFFFF", "0x803FFFFE", "0x803FFFFC", "0x803FFFF0",
                                 "0x803FFF00", "0x80200018", "0x80000000", "0"};
const char* const kIntegers[] = {
    "0",          "1",          "-1",          "0x7FFF",          "0xFFFF",          "-0x8000",
    "0x7FFFFFFF", "0xFFFFFFFF", "-0x80000000", "math.maxinteger", "math.mininteger", "-100000",
    "16",         "240",        "639"};

std::string argument(Input& in, char type)
{
    const uint8_t kind = in.byte();
    if (type == 'p') {
        if (kind % 4 == 0) // a game variable's bytes, wherever it is
            return std::to_string(g_console_vars[in.byte() % g_console_vars.size()]->address);
        return kPointers[kind % (sizeof kPointers / sizeof kPointers[0])];
    }
    if (kind & 1)
        return kIntegers[(kind >> 1) % (sizeof kIntegers / sizeof kIntegers[0])];
    return std::to_string(static_cast<int32_t>(in.word()));
}

// A script's write into a game variable, as Lua source.
std::string damaging_write(Input& in)
{
    const GameVariableRecord* v = g_console_vars[(in.byte() << 8 | in.byte()) % g_console_vars.size()];
    const uint32_t address = v->address + (v->size > 4 ? in.byte() % (v->size - 3) : 0);
    static const char* const kWidths[] = {"write32", "write16", "write8"};
    return std::string("pcall(vorl.") + kWidths[in.byte() % 3] + ", " + std::to_string(address) + ", " +
        std::to_string(damaging_word(in)) + ")\n";
}

// Calls of game functions, with writes into game variables between them: what one call
// leaves (a stream started, a buffer made) meets what the script changes before the next.
std::string calls(Input& in, int count)
{
    std::string code;
    for (int i = 0; i < count && in.more(); i++) {
        if (in.byte() % 3 == 0) {
            code += damaging_write(in);
            continue;
        }
        const GameFunctionRecord& r = g_game_functions[g_callable[(in.byte() << 8 | in.byte()) % g_callable.size()]];
        code += std::string("pcall(vorl.call, '") + r.name + "'";
        for (unsigned k = 0; k < r.arg_count; k++)
            code += ", " + argument(in, r.type_code[k + 1]);
        code += ")\n";
    }
    return code;
}

// Hooks that damage a game variable each time the hooked function runs, then let the game
// go on: a value the game checked before a call it makes may be another after it.
std::string damaging_hooks(Input& in, int count)
{
    std::string code;
    for (int i = 0; i < count && in.more(); i++) {
        const GameFunctionRecord& r = g_game_functions[(in.byte() << 8 | in.byte()) % kGameFunctionCount];
        code += std::string("pcall(vorl.hook, '") + r.name + "', function(original, ...)\n  " + damaging_write(in) +
            "  return original(...)\nend)\n";
    }
    return code;
}

// Console memory as the set-up left it. Only console memory is put back before each input:
// a script can write all of it, but not the host's own state (the pointers among the
// host copies), which stays as the game functions left it.
std::vector<uint8_t>* g_arena_saved = nullptr;

} // namespace

extern "C" const char* __asan_default_options() { return "quarantine_size_mb=32"; }

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const std::string data = fake_data_dir_make_temporary("vorl-fuzz-damage");
    g_mod = data + "mods/D";
    fs::create_directories(g_mod);
    static script_test::GameFrames game;
    // As the program does: the graphics library bounds what it reads of models in console
    // memory by its end.
    GsSetArenaBase(g_arena, kArenaSize, kArenaConsoleBase);
    hooks_init();
    for (int i = 0; i < kGameVariableCount; i++)
        if (g_game_variables[i].host == nullptr)
            g_console_vars.push_back(&g_game_variables[i]);
    for (int i = 0; i < kGameFunctionCount; i++)
        if (g_game_functions[i].reach == 0)
            g_callable.push_back(i);
    g_arena_saved = new std::vector<uint8_t>(g_arena, g_arena + kArenaSize);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in(data, size, vorl_test::FuzzInputEnd::kZeros);
    std::memcpy(g_arena, g_arena_saved->data(), kArenaSize);
    for (int n = in.byte() % 8; n >= 0; n--)
        damage_once(in);
    std::string code = damaging_hooks(in, in.byte() % 3);
    code += calls(in, 1 + in.byte() % 10);
    code += "vorl.on('frame', function()\n" + calls(in, 1 + in.byte() % 4) + "end)\n";
    if (std::getenv("VORL_FUZZ_SHOW"))
        std::fprintf(stderr, "---- main.lua\n%s----\n", code.c_str());
    std::ofstream(g_mod + "/main.lua", std::ios::binary | std::ios::trunc) << code;
    mods_start_scripts("");
    // Two frames of the game, each ending in the frame event.
    loading_anim_draw(0);
    loading_anim_draw(0);
    mods_scripts_reset();
    return 0;
}
