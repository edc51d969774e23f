// Fuzz target: hooks as a hostile mod writes them. Every hookable game function gets a hook
// that, as the input says, lets the call through or calls original (or not) and then
// writes extreme values through every pointer the game handed it and into a game
// variable in console memory the game reads back, and answers an extreme result of each
// kind: null, the arena's last bytes, a host copy, the scratch stack, a random word,
// original's result moved, a huge or negative number. Then the game's flows run as the game
// runs them (a new game, the site, the in-site menu's save image, the media nodes' look-up, the
// name's voice, frames of the loading picture). A script error, a hook turned off or a
// game that misbehaves is fine; a sanitizer report, a pointer of another kind at a game
// function's door (the test builds' check) or a crash is a finding.
//
// The game's state is set up once per process; each input starts from its console memory
// again, with a fresh script runtime. VORL_FUZZ_SHOW=1 prints each input's main.lua.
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
#include "game/registry/arena_stack.h"
#include "game/registry/function_registry.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_variables.gen.h"
#include "game/registry/variable_registry.h"
#include "port/mods/mods.h"
#include "port/mods/scripts/hooks.h"
#include "port/mods/scripts/script_runtime.h"
#include "tests/port/mods/fake_host.h"
#include "tests/support/fuzz_input.h"
#include "tests/port/mods/game_frames.h"

namespace fs = std::filesystem;

namespace {

std::string g_mod;
std::vector<const GameVariableRecord*> g_console_vars; // the variables living in console memory
std::vector<uint8_t>* g_arena_saved = nullptr;

using Input = vorl_test::FuzzInput;

// The extreme values a hook writes into memory the game reads back: counts and sizes at
// their edges, console addresses at the ends of memory.
const char* const kWords[] = {"0",          "1",          "-1",         "0x7FFFFFFF", "0x80000000", "0xFFFF",
                              "0x8000",     "0x40000",    "0x100000",   "0x400000",   "0x803FFFF0", "0x801FF800",
                              "0x80200000", "0x80000000", "0xFFFFFFF0", "1000"};
constexpr int kWordCount = sizeof kWords / sizeof kWords[0];

// What the hooks share: the results of each kind, and the hook itself.
constexpr const char* kPrelude = R"(
local HOST = vorl.sym("g_site_open_spark_coords")
local W = {WORDS}
local RESULTS = {0, 0x803FFFF0, 0x803FFFFF, HOST, 0x801FF800, RANDOM, 0x7FFFFFFF, -1, 0x80000000, 0x80200018}
function H(name, mode, result, places, word, variable, word2)
  vorl.hook(name, function(original, ...)
    local r
    if mode ~= 2 then r = original(...) end
    if mode == 0 then return r end
    local a = table.pack(...)
    for _, k in ipairs(places) do pcall(vorl.write32, a[k], W[word]) end
    pcall(vorl.write32, variable, W[word2])
    if result == 0 then return r end
    if result > #RESULTS then return (r or 0) + 4 end
    return RESULTS[result]
  end)
end
)";

std::string prelude(Input& in)
{
    std::string words;
    for (int i = 0; i < kWordCount; i++)
        words += std::string(i ? ", " : "") + kWords[i];
    std::string text = kPrelude;
    text.replace(text.find("WORDS"), 5, words);
    text.replace(text.find("RANDOM"), 6, std::to_string(in.word()));
    return text;
}

// One hook on every hookable function: most let the call through, so the flows get far;
// the rest are hostile in the input's way.
std::string hooks(Input& in)
{
    std::string code = prelude(in);
    for (int i = 0; i < kGameFunctionCount; i++) {
        const GameFunctionRecord& r = g_game_functions[i];
        const uint8_t how = in.byte();
        const int mode = how % 8 < 5 ? 0 : 1 + (how % 8 == 7); // 1: original, then hostile; 2: hostile alone
        std::string places;
        for (unsigned k = 1; k <= r.arg_count; k++)
            if (r.type_code[k] == 'p')
                places += (places.empty() ? "" : ", ") + std::to_string(k);
        const GameVariableRecord* v = g_console_vars[(in.byte() << 8 | in.byte()) % g_console_vars.size()];
        const uint32_t address = v->address + (v->size > 4 ? in.byte() % (v->size - 3) : 0);
        code += std::string("H('") + r.name + "', " + std::to_string(mode) + ", " +
            std::to_string(in.byte() % 12) + ", {" + places + "}, " + std::to_string(1 + in.byte() % kWordCount) +
            ", " + std::to_string(address) + ", " + std::to_string(1 + in.byte() % kWordCount) + ")\n";
    }
    return code;
}

// The game's flows, as the game calls them.
void new_game_and_site()
{
    site_init_new_game();
    node_reset_all();
    node_grid_build();
    site_reload();
    // Not the scene's update: a travel it runs goes on as long as console memory's distance
    // says, which a hook may make 2^31 steps; that is a long game, not a finding.
    site_handle_command();
    site_draw_frame();
}

void menu_save()
{
    ArenaFrame frame;
    void* image = heap_alloc(8192);
    if (image != nullptr)
        save_build_image(static_cast<u8*>(image));
    heap_free(image);
}

void media_nodes()
{
    ArenaFrame frame;
    s16* cell = frame.take<s16>();
    s16* level = frame.take<s16>();
    node_find_by_keyword(0, 0, cell, level);
    node_cursor_is_media();
    node_is_displayable(*cell);
}

// The name's voice as its caller reads it: the samples by the size handed with them.
void name_voice()
{
    ArenaFrame frame;
    std::memcpy(arena_at(VAR_g_player_name), "KAORU", 6);
    s32* size = frame.take<s32>();
    u8* count = frame.take<u8>();
    u8* pcm = voice_synth_romaji(arena_at(VAR_g_player_name), size, count);
    if (pcm != nullptr && *size > 0) {
        std::vector<uint8_t> samples(static_cast<size_t>(*size));
        std::memcpy(samples.data(), pcm, samples.size());
    }
    heap_free(pcm);
}

} // namespace

extern "C" const char* __asan_default_options() { return "quarantine_size_mb=32"; }

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const std::string data = fake_data_dir_make_temporary("vorl-fuzz-hooks");
    g_mod = data + "mods/H";
    fs::create_directories(g_mod);
    static script_test::GameFrames game;
    GsSetArenaBase(g_arena, kArenaSize, kArenaConsoleBase);
    // A hook that stands in for a step the game loops on (never letting it go on) holds
    // the game until its mod's time in the frame is spent: short limits keep that short.
    script_limits.seconds = 0.25;
    script_limits.frame_seconds = 0.5;
    script_limits.instructions = 20000000;
    script_limits.frame_instructions = 40000000;
    hooks_init();
    for (int i = 0; i < kGameVariableCount; i++)
        if (g_game_variables[i].host == nullptr)
            g_console_vars.push_back(&g_game_variables[i]);
    g_arena_saved = new std::vector<uint8_t>(g_arena, g_arena + kArenaSize);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Read again from its start once it runs out: a short input still says something of
    // every hook.
    Input in(data, size, vorl_test::FuzzInputEnd::kWraps);
    std::memcpy(g_arena, g_arena_saved->data(), kArenaSize);
    const uint8_t flows = in.byte();
    const std::string code = hooks(in);
    if (std::getenv("VORL_FUZZ_SHOW"))
        std::fprintf(stderr, "---- main.lua\n%s----\n", code.c_str());
    std::ofstream(g_mod + "/main.lua", std::ios::binary | std::ios::trunc) << code;
    mods_start_scripts("");
    if (flows & 1)
        new_game_and_site();
    if (flows & 2)
        menu_save();
    if (flows & 4)
        media_nodes();
    if (flows & 8)
        name_voice();
    loading_anim_draw(0);
    loading_anim_draw(0);
    mods_scripts_reset();
    return 0;
}
