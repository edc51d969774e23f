// Fuzz target: the `vorl` table a mod's script sees. Each input becomes a main.lua that
// calls `vorl` functions with arguments of every kind (nil, booleans, integers at the
// edges, NaN and infinities, empty, "##", long and binary strings, odd tables, functions
// that error) and registers a draw handler that does the same with `vorl.ui` inside and
// outside windows; the mod is started and drawn in two headless Dear ImGui frames. A Lua
// error is fine; a crash, an abort or a hang is a finding. Functions are picked by index
// into the tables' sorted names, so every function, present and future, is reached.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "imgui.h"
#include "port/mods/mods.h"
#include "port/mods/scripts/script_runtime.h"
#include "tests/port/mods/fake_host.h"

namespace fs = std::filesystem;

namespace {

std::string g_data;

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
const char* const kStrings[] = {"''", "'##'", "'###x'", "'a##b'", "'%s%n%d'", "'\\0'", "string.rep('a', 1 << 16)",
                                "string.rep('x', 1 << 22)", "string.rep('%', 999)", "'..'", "'../x'", "'plugins/a.so'",
                                "'/etc/passwd'", "'draw'", "'frame'", "'menu'"};
const char* const kTables[] = {"{}", "{1, 2, 3}", "{x = 1, y = 0/0}", "{n = 1/0}", "{{}}",
                               "setmetatable({}, {__index = function() error('index') end})",
                               "setmetatable({}, {__tostring = function() error('tostring') end})"};
const char* const kFunctions[] = {"function() end", "function() error('e') end", "function() return 1 end",
                                  "function() return 0x803FFFF0 end", "function(...) return ... end"};

template <size_t N> const char* pick(Input& in, const char* const (&table)[N]) { return table[in.byte() % N]; }

std::string calls(Input& in, const char* caller, int depth, int count);

// One argument as Lua source.
std::string argument(Input& in, int depth)
{
    const uint8_t kind = in.byte() % 12;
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
    case 10: // a window's or a handler's body calling on
        if (depth < 2)
            return "function() " + calls(in, "U", depth + 1, 1 + in.byte() % 4) + " end";
        return "nil";
    default: return "(" + argument(in, depth) + ")";
    }
}

// `count` calls through the picker `caller` (V for vorl, U for vorl.ui).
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
)";

std::string script(Input& in)
{
    std::string code = kPrelude;
    code += calls(in, "V", 0, 8) + "\n";
    code += "vorl.on('draw', function() " + calls(in, "U", 0, 16) + " end)\n";
    code += "vorl.on('frame', function() " + calls(in, "V", 0, 4) + " end)\n";
    return code;
}

void frame()
{
    mods_frame();
    ImGui::NewFrame();
    mods_draw();
    ImGui::Render();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_data = fake_data_dir_make_temporary("vorl-fuzz-lua");
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(640, 480);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in(data, size);
    const std::string code = script(in);
    // A fresh mod and data folder each time: what one input wrote never steers the next.
    std::error_code ec;
    fs::remove_all(g_data + "mods", ec);
    fs::remove_all(g_data + "mods_data", ec);
    fs::create_directories(g_data + "mods/F", ec);
    std::ofstream(g_data + "mods/F/main.lua", std::ios::binary) << code;
    mods_start_scripts("");
    frame();
    frame();
    mods_scripts_reset();
    return 0;
}
