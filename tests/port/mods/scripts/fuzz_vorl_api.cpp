// Fuzz target: the `vorl` table a mod's script sees. Each input becomes a main.lua that
// calls `vorl` functions with arguments of every kind (nil, booleans, integers at the
// edges, NaN and infinities, empty, "##", long and binary strings, odd tables, functions
// that error) and registers a draw handler that does the same with `vorl.ui` inside and
// outside windows; the mod is started and drawn in two headless Dear ImGui frames. A Lua
// error is fine; a crash, an abort or a hang is a finding. Functions are picked by index
// into the tables' sorted names, so every function, present and future, is reached.
//
// The game's state is set up once per process. Each input starts from it again: console
// memory and the host copies as they were after the set-up, a fresh script runtime and
// interface context, and a mod folder holding only its main.lua, so a finding replays
// from its input alone.
#include "tests/support/fuzz_target.h"
#include <sanitizer/asan_interface.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "game/registry/arena.h"
#include "game/registry/variable_registry.h"
#include "imgui.h"
#include "port/mods/common/host_pointers.h"
#include "port/mods/mods.h"
#include "port/mods/scripts/hooks.h"
#include "port/mods/scripts/script_runtime.h"
#include "tests/port/mods/fake_host.h"
#include "tests/port/mods/game_frames.h"

namespace fs = std::filesystem;

namespace {

std::string g_data;
std::string g_mod; // the fuzzed mod's folder
ImFontAtlas* g_fonts = nullptr; // built once, shared by each input's interface context
std::vector<uint64_t> g_region_ends; // where scripts see each region of memory end

// Reads the input a byte at a time; zeros once it runs out.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool more() const { return at_ < size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

const char* const kInts[] = {"0", "-1", "1", "255", "256", "65535", "0x7FFFFFFF", "0x80000000", "0xFFFFFFFF",
                             "0x80010000", "0x801FFFF0", "0x80200000", "0x803FF000", "math.maxinteger",
                             "math.mininteger", "1 << 40"};
const char* const kFloats[] = {"0/0", "1/0", "-1/0", "1e308", "-0.0", "0.5", "2^53", "-1e-310"};
const char* const kStrings[] = {"''",
                                "'##'",
                                "'###x'",
                                "'a##b'",
                                "'%s%n%d'",
                                "'\\0'",
                                "L('a', 16)",
                                "L('x', 22)",
                                "string.rep('%', 999)",
                                "'..'",
                                "'../x'",
                                "'plugins/a.so'",
                                "'/etc/passwd'",
                                "'draw'",
                                "'frame'",
                                "'menu'"};
const char* const kTables[] = {"{}", "{1, 2, 3}", "{x = 1, y = 0/0}", "{n = 1/0}", "{{}}",
                               "setmetatable({}, {__index = function() error('index') end})",
                               "setmetatable({}, {__tostring = function() error('tostring') end})"};
const char* const kFunctions[] = {"function() end", "function() error('e') end", "function() return 1 end",
                                  "function() return 0x803FFFF0 end", "function(...) return ... end"};

template <size_t N> const char* pick(Input& in, const char* const (&table)[N]) { return table[in.byte() % N]; }

// An address a few bytes before the end of console memory (in one of its views) or of a
// host copy: where a bounds check that is off by a little shows.
std::string near_an_end(Input& in)
{
    const unsigned back = in.byte() % 33;
    return std::to_string(g_region_ends[in.byte() % g_region_ends.size()] - back);
}

// The ends of console memory in its three views and of every host copy, as scripts see them.
std::vector<uint64_t> region_ends()
{
    std::vector<uint64_t> ends = {kArenaSize, kArenaConsoleBase + kArenaSize, 0xA0000000u + kArenaSize};
    for (int i = 0; i < kGameVariableCount; i++) {
        const GameVariableRecord& v = g_game_variables[i];
        if (v.host != nullptr && host_copy_size(i) > 0)
            ends.push_back(host_to_console(reinterpret_cast<uintptr_t>(v.host)) + host_copy_size(i));
    }
    return ends;
}

std::string calls(Input& in, const char* caller, int depth, int count);

// One argument as Lua source.
std::string argument(Input& in, int depth)
{
    const uint8_t kind = in.byte() % 13;
    switch (kind) {
    case 0: return "nil";
    case 1: return in.byte() & 1 ? "true" : "false";
    case 2: return std::to_string(int8_t(in.byte()));
    case 3: {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v = v << 8 | in.byte();
        return v == uint64_t(INT64_MIN) ? "math.mininteger" : std::to_string(int64_t(v));
    }
    case 4: return pick(in, kInts);
    case 5: return pick(in, kFloats);
    case 6: {
        std::string s = "'";
        for (int n = in.byte() % 32; n > 0; --n)
            s += "\\" + std::to_string(in.byte());
        return s + "'";
    }
    case 7: return pick(in, kStrings);
    case 8: return pick(in, kTables);
    case 9: return pick(in, kFunctions);
    case 10: return near_an_end(in);
    case 11: // a window's or a handler's body calling on
        if (depth < 2)
            return "function() " + calls(in, "U", depth + 1, 1 + in.byte() % 4) + " end";
        return "nil";
    default: return "(" + argument(in, depth) + ")";
    }
}

// `count` calls through the picker `caller` (V for vorl, U for vorl.ui, S for every other
// function of the environment).
std::string calls(Input& in, const char* caller, int depth, int count)
{
    std::string code;
    for (int i = 0; i < count && in.more(); ++i) {
        code += std::string(caller) + "(" + std::to_string(in.byte());
        for (int n = in.byte() % 6; n > 0; --n)
            code += ", " + argument(in, depth);
        code += ") ";
    }
    return code;
}

const char kPrelude[] = R"(
local function sorted_functions(t)
  local names = {}
  for k, v in pairs(t) do if type(v) == 'function' then names[#names + 1] = k end end
  table.sort(names)
  return names
end
local vorl_names, ui_names = sorted_functions(vorl), sorted_functions(vorl.ui)
function V(i, ...) pcall(vorl[vorl_names[i % #vorl_names + 1]], ...) end
function U(i, ...) pcall(vorl.ui[ui_names[i % #ui_names + 1]], ...) end
-- The libraries' functions, found in the environment as the script sees it.
local library = {}
for _, name in ipairs(sorted_functions(_ENV)) do library[#library + 1] = _ENV[name] end
local tables = {}
for k, v in pairs(_ENV) do if type(v) == 'table' and v ~= vorl and k ~= '_G' then tables[#tables + 1] = k end end
table.sort(tables)
for _, t in ipairs(tables) do
  for _, name in ipairs(sorted_functions(_ENV[t])) do library[#library + 1] = _ENV[t][name] end
end
function S(i, ...) pcall(library[i % #library + 1], ...) end
-- A string of 2^bits copies of c, made at most once an input: the long ones cost more than
-- the calls they feed.
local long = {}
function L(c, bits)
  local key = c .. bits
  long[key] = long[key] or c:rep(1 << (bits // 2)):rep(1 << (bits - bits // 2))
  return long[key]
end
)";

std::string script(Input& in)
{
    std::string code = kPrelude;
    code += calls(in, "V", 0, 8) + "\n";
    code += "vorl.on('draw', function() " + calls(in, "U", 0, 16) + " end)\n";
    code += "vorl.on('frame', function() " + calls(in, "V", 0, 4) + " end)\n";
    code += "vorl.on('frame', function() " + calls(in, "S", 0, 8) + " end)\n";
    return code;
}

void frame()
{
    mods_frame();
    ImGui::NewFrame();
    mods_draw();
    ImGui::Render();
}

// A registered variable's host copy: the host bytes behind what scripts see of it.
struct HostBytes {
    uint8_t* host;
    std::vector<uint8_t> saved;
};

// What an input can change of the game, as the set-up left it: console memory and the
// host copies scripts read and write.
class GameSnapshot {
public:
    GameSnapshot() : arena_(g_arena, g_arena + kArenaSize)
    {
        for (int i = 0; i < kGameVariableCount; i++) {
            if (g_game_variables[i].host == nullptr || host_copy_size(i) == 0)
                continue;
            uint8_t* host = host_copy_byte(i, 0);
            copies_.push_back({host, std::vector<uint8_t>(host, host + host_copy_host_room(i, 0))});
        }
    }
    void restore() const
    {
        std::memcpy(g_arena, arena_.data(), kArenaSize);
        for (const HostBytes& c : copies_)
            std::memcpy(c.host, c.saved.data(), c.saved.size());
    }

private:
    std::vector<uint8_t> arena_;
    std::vector<HostBytes> copies_;
};

GameSnapshot* g_snapshot = nullptr;

// Leaves the mod's folder holding only main.lua and the data folder no save area: the
// files an input's script wrote never reach the next one.
void mod_files_reset()
{
    std::error_code ec;
    for (fs::directory_iterator it(g_mod, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename() != "main.lua")
            fs::remove_all(it->path(), ec);
    if (fs::exists(g_data + "mods_data", ec))
        fs::remove_all(g_data + "mods_data", ec);
}

// Where the data folder goes: each input writes its main.lua and its scripts write files,
// which a memory-backed folder takes without waiting on a disk's journal. Scripts may write
// tens of MiB into their folders; a small one is left alone.
std::string data_parent()
{
    std::error_code ec;
    const fs::space_info space = fs::space("/dev/shm", ec);
    return !ec && space.available >= (uint64_t {512} << 20) ? "/dev/shm" : "";
}

void interface_begin()
{
    ImGui::CreateContext(g_fonts);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(640, 480);
    io.DeltaTime = 1.0f / 60.0f;
}

} // namespace

// Each input makes and frees a Lua state, an interface context and folder listings. Under
// ASan's default quarantine of 256 MiB freed memory comes back as fresh pages, whose faults
// cost more than an input's work; 32 MiB still holds what several inputs free.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=32"; }

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_data = fake_data_dir_make_temporary("vorl-fuzz-lua", data_parent());
    g_mod = g_data + "mods/F";
    fs::create_directories(g_mod);
    g_fonts = new ImFontAtlas();
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    g_fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    // The game as the start-up leaves it, for the whole run: scripts that find a game
    // function's name call into it.
    static script_test::GameFrames game;
    hooks_init();
    g_region_ends = region_ends();
    g_snapshot = new GameSnapshot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in(data, size);
    const std::string code = script(in);
    g_snapshot->restore();
    mod_files_reset();
    std::ofstream(g_mod + "/main.lua", std::ios::binary | std::ios::trunc) << code;
    interface_begin();
    mods_start_scripts("");
    frame();
    frame();
    mods_scripts_reset();
    ImGui::DestroyContext();
    return 0;
}
