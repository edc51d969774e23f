// Every registered game function called from a script the way a hostile one would: each
// pointer at the last bytes of console memory and at the end of the smallest host copy,
// each integer at its extremes. Under the sanitizers a call ends in a script error or runs
// cleanly; a report ends the test. The functions that end frames are refused outside the
// frame event, those that reach host files or the card everywhere, so the sweep runs from
// main.lua's state and reaches everything else. It has a binary of its own: it leaves the
// game's state as the calls left it.
#include <lua.hpp>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "game/registry/arena.h"
#include "game/registry/function_registry.h"
#include "game/registry/variable_registry.h"
#include "tests/port/mods/script_test_util.h"

using script_test::has;
using script_test::Scripts;

namespace {

// Where a pointer stands when another argument is being swept: the middle of console
// memory, zeros all around.
constexpr const char* kRoomyPointer = "0x80100000";

const char* const kIntegerExtremes[] = {
    "math.mininteger", "math.maxinteger", "-0x80000000", "0x7FFFFFFF", "0xFFFFFFFF", "0x80000000",
    "-0x8000",         "0x7FFF",          "0xFFFF",      "-1",         "-100000",
};

// The host copy with the fewest bytes, as a script names its first byte.
struct HostCopy {
    uint64_t handle = 0;
    uint32_t size = 0;
};

HostCopy smallest_host_copy()
{
    HostCopy best;
    for (int i = 0; i < kGameVariableCount; i++) {
        const GameVariableRecord& v = g_game_variables[i];
        if (v.host == nullptr || v.size == 0 || (best.size != 0 && v.size >= best.size))
            continue;
        best = {host_to_console(reinterpret_cast<uintptr_t>(v.host)), v.size};
    }
    return best;
}

std::string hex(uint64_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%" PRIx64, value);
    return text;
}

// The pointer values a script may try at one place.
std::vector<std::string> edge_pointers(const HostCopy& copy)
{
    std::vector<std::string> out = {"0x803FFFFF", "0x803FFFFE", "0x803FFFFC", "0x803FFFF0", "0x803FFF00"};
    for (uint32_t back : {1u, 2u, 4u})
        if (copy.size >= back)
            out.push_back(hex(copy.handle + copy.size - back));
    return out;
}

// Every call of one function: each argument in turn at each of its edge values, the
// others at harmless ones.
std::vector<std::string> calls_of(const GameFunctionRecord& r, const std::vector<std::string>& pointers)
{
    std::vector<std::string> harmless;
    for (unsigned k = 0; k < r.arg_count; k++)
        harmless.push_back(r.type_code[k + 1] == 'p' ? kRoomyPointer : "0");
    auto call = [&](const std::vector<std::string>& args) {
        std::string text = std::string("vorl.call('") + r.name + "'";
        for (const std::string& a : args)
            text += ", " + a;
        return text + ")";
    };
    std::vector<std::string> out = {call(harmless)};
    for (unsigned k = 0; k < r.arg_count; k++) {
        std::vector<std::string> args = harmless;
        if (r.type_code[k + 1] == 'p') {
            for (const std::string& p : pointers) {
                args[k] = p;
                out.push_back(call(args));
            }
        } else {
            for (const char* v : kIntegerExtremes) {
                args[k] = v;
                out.push_back(call(args));
            }
        }
    }
    return out;
}

} // namespace

TEST(VorlCallSweep, EveryFunctionAtMemoryEdgesAndIntegerExtremesErrsOrRunsCleanly)
{
    script_test::GameFrames frames;
    Scripts s;
    s.mod("M", "-- empty");
    s.start();
    const HostCopy copy = smallest_host_copy();
    ASSERT_GT(copy.size, 0u);
    const std::vector<std::string> pointers = edge_pointers(copy);
    int refused = 0;
    int ran = 0;
    for (int i = 0; i < kGameFunctionCount; i++) {
        const GameFunctionRecord& r = g_game_functions[i];
        for (const std::string& call : calls_of(r, pointers)) {
            // A report of the sanitizers ends the program here, naming the call.
            std::fprintf(stderr, "%s\n", call.c_str());
            const std::string got = s.eval("M", call);
            if (r.reach != 0) {
                EXPECT_TRUE(has(got, "may not be called from a script")) << call << ": " << got;
                break; // refused before its arguments are looked at
            }
            (got.rfind("error: ", 0) == 0 ? refused : ran)++;
        }
    }
    // Most calls run: the sweep reached the game code, not only the argument checks.
    EXPECT_GT(ran, refused) << ran << " ran, " << refused << " refused";
}
