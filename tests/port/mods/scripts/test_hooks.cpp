// Lua hooks and native overrides on registered game functions, driven through the
// generated dispatch entries as the game calls them.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <unistd.h>

#include "game/registry/arena.h"
#include "game/registry/function_registry.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_variables.gen.h"
#include "game/registry/variable_registry.h"
#include "game/system/heap.h"
#include "game/registry/arena_stack.h"
#include "console/core/vsync.h"
#include "tests/port/mods/script_test_util.h"

using script_test::has;
using script_test::Scripts;

namespace {

constexpr uint32_t kHeapBase = 0x80200000u;

void set_console_word(uint32_t address, int32_t value)
{
    std::memcpy(g_arena + (address - kArenaConsoleBase), &value, sizeof value);
}

// A native override of site_move_cursor that records what reached it.
struct CursorCall {
    int calls = 0;
    int32_t a = 0, b = 0;
};
CursorCall g_cursor;
s32 cursor_override(s32 a, s32 b)
{
    g_cursor.calls++;
    g_cursor.a = a;
    g_cursor.b = b;
    return 7;
}

// A native override of lz_decompress: records the pointer, answers a fixed one.
void* g_lz_seen = nullptr;
void* g_lz_answer = nullptr;
void* lz_override(u8* data, s32)
{
    g_lz_seen = data;
    return g_lz_answer;
}

using FreeFn = s32 (*)(void);
FreeFn g_free_previous = nullptr;
s32 free_override(void) { return g_free_previous() * 10 + 9; }

// A native override of site_move_cursor that takes the game's time: it calls the hooked
// heap_get_free (a hook of the same mod, nested), then stays in native code for longer
// than a script's whole clock.
s32 slow_cursor_override(s32, s32)
{
    const s32 inner = heap_get_free();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    mods_frame(); // the frame all that time went into
    return inner;
}

// Mod M's call of save_build_image into console memory, the game's own lines kept off the
// test's output.
std::string build_save_image(const Scripts& s)
{
    testing::internal::CaptureStdout();
    const std::string got = s.eval("M", "vorl.call('save_build_image', 0x80300000)");
    testing::internal::GetCapturedStdout();
    return got;
}

std::string hook_on(const char* function, const std::string& body)
{
    return std::string("vorl.hook(\"") + function + "\", function(original, a, b)\n" + body + "\nend)\n";
}

// Mod M hooks function with body; a native override stands below its hook.
void start_hooked(const Scripts& s, const char* function, const std::string& body, void* override_fn)
{
    s.mod("M", hook_on(function, body));
    s.start();
    ASSERT_EQ(hook_override_function(function, override_fn, nullptr), 0);
}

} // namespace

TEST(Hooks, NewestHookRunsFirstDownToTheOverrideAndTheImplementation)
{
    Scripts s;
    set_console_word(VAR_g_heap_size, 3);
    set_console_word(VAR_g_heap_used, 0);
    s.mod("A", hook_on("heap_get_free", "return original() * 10 + 1"));
    s.mod("B", hook_on("heap_get_free", "return original() * 10 + 2"));
    s.start("+A|+B");
    ASSERT_EQ(heap_get_free(), 312); // B, A, the implementation

    void* previous = nullptr;
    ASSERT_EQ(hook_override_function("heap_get_free", reinterpret_cast<void*>(&free_override), &previous), 0);
    EXPECT_EQ(previous, g_game_functions[GFN_heap_get_free].implementation);
    g_free_previous = reinterpret_cast<FreeFn>(previous);
    EXPECT_EQ(g_hook_slots[GFN_heap_get_free].load(), g_game_functions[GFN_heap_get_free].hook_thunk);
    // B, then A, then the override, then the implementation's 3.
    EXPECT_EQ(heap_get_free(), 3912);
    EXPECT_EQ(heap_get_free(), 3912);
    EXPECT_TRUE(s.log("A").empty());
    EXPECT_TRUE(s.log("B").empty());
}

TEST(Hooks, ResultsAndArguments)
{
    struct Case {
        const char* body;
        int32_t result;
        int calls; // of the override below the hook
        int32_t a, b;
    } cases[] = {
        {"return original()", 7, 1, 5, 6},
        {"original()", 7, 1, 5, 6}, // nothing returned: original's result
        {"return nil", 0, 0, 0, 0}, // nothing and no original: 0
        {"return 42", 42, 0, 0, 0},
        {"return a * 100 + b", 506, 0, 0, 0},
        {"return true", 1, 0, 0, 0},
        {"return false", 0, 0, 0, 0},
        {"return 2.5", 0, 0, 0, 0},
        {"return 4.0", 4, 0, 0, 0},
        {"return {}", 0, 0, 0, 0},
        {"return 'no number'", 0, 0, 0, 0},
        {"return '12'", 12, 0, 0, 0},
        {"return original(9)", 7, 1, 9, 6}, // fewer values keep the rest
        {"return original(9, 8, 7)", 7, 1, 9, 8}, // more are ignored
        {"return original(9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12)", 7, 1, 9, 8}, // many more
        {"return original(true, false)", 7, 1, 1, 0},
        {"return original(-1, 0x100000002)", 7, 1, -1, 2}, // narrowed to the parameter
        {"original(a, b) return original(b, a) + 1", 8, 2, 6, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Scripts s;
        start_hooked(s, "site_move_cursor", c.body, reinterpret_cast<void*>(&cursor_override));
        g_cursor = {};
        EXPECT_EQ(site_move_cursor(5, 6), c.result);
        EXPECT_EQ(g_cursor.calls, c.calls);
        EXPECT_EQ(g_cursor.a, c.a);
        EXPECT_EQ(g_cursor.b, c.b);
        EXPECT_TRUE(s.log("M").empty()) << s.log("M").front();
    }
}

TEST(Hooks, NegativeArgumentsReachTheHookSignExtended)
{
    Scripts s;
    s.mod("M", hook_on("site_move_cursor", "vorl.log(a, b) return original()"));
    s.start();
    site_move_cursor(-3, 0x7FFFFFFF);
    EXPECT_EQ(s.log("M"), std::vector<std::string> {"-3 2147483647"});
}

TEST(Hooks, FailingHooksAreLoggedOnceAndTurnedOff)
{
    struct Case {
        const char* body;
        int32_t result; // first call: after a failure the chain goes on
        int32_t a; // what reached the override
        const char* logged;
    } cases[] = {
        // Before original: the hook below runs with the arguments this one received.
        {"error('early')", 7, 6, "main.lua:2: early"},
        {"return original(nil, 3)", 7, 6, "bad argument #1 to 'original'"},
        {"error(setmetatable({}, {__tostring = function() error('again') end}))", 7, 6,
         "(error object is a table value)"},
        // After original: its recorded result stands.
        {"local r = original(a + 10, b) error('late')", 7, 16, "main.lua:2: late"},
        {"original(a + 10, b) error(12)", 7, 16, "): 12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Scripts s;
        // A below B: A adds 1 to the first argument, B is the hook under test.
        s.mod("A", hook_on("site_move_cursor", "return original(a + 1, b)"));
        s.mod("B", hook_on("site_move_cursor", c.body));
        s.start("+A|+B");
        ASSERT_EQ(hook_override_function("site_move_cursor", reinterpret_cast<void*>(&cursor_override), nullptr), 0);
        g_cursor = {};
        EXPECT_EQ(site_move_cursor(5, 6), c.result);
        EXPECT_EQ(g_cursor.a, c.a);
        std::vector<std::string> log = s.log("B");
        ASSERT_EQ(log.size(), 1u);
        EXPECT_TRUE(has(log[0], "error in hook site_move_cursor (hook turned off): ")) << log[0];
        EXPECT_TRUE(has(log[0], c.logged)) << log[0];
        // Turned off: the next call goes straight to A.
        g_cursor = {};
        EXPECT_EQ(site_move_cursor(5, 6), 7);
        EXPECT_EQ(g_cursor.a, 6);
        EXPECT_EQ(s.log("B").size(), 1u);
        EXPECT_TRUE(s.log("A").empty());
    }
}

TEST(Hooks, PointersTravelAsConsoleAddressesOrHandlesAndComeBackAsHostPointers)
{
    // What the game hands over, console memory, and what the override answers: a heap
    // block, as lz_decompress returns.
    uint8_t* const handed = g_arena + 0x40;
    ASSERT_EQ(heap_init(arena_at(kHeapBase), 0x1000), 1);
    auto* const answer = static_cast<uint8_t*>(heap_alloc(16));
    ASSERT_NE(answer, nullptr);
    const std::string answer_address = std::to_string(arena_console_address(answer));
    hooks_init();
    const int preset_index = game_variable_index("g_view_preset_map");
    ASSERT_GE(preset_index, 0);
    auto* view_preset = static_cast<uint8_t*>(g_game_variables[preset_index].host);
    ASSERT_NE(view_preset, nullptr);
    const auto host = [](const void* p) { return std::to_string(reinterpret_cast<uintptr_t>(p)); };
    const auto handle = [](const void* p) { return std::to_string(host_to_console(reinterpret_cast<uintptr_t>(p))); };

    struct Case {
        std::string body;
        void* argument;
        void* answer; // of the override
        void* reached; // the override's argument, when it ran
        void* result;
        bool logged;
    } cases[] = {
        // Handed back unchanged: console memory as the same bytes, null as null.
        {"vorl.log(string.format('%x', a)) return original(a, b)", g_arena + 0x1234, answer, g_arena + 0x1234, answer,
         true},
        {"return original(a, b)", nullptr, nullptr, nullptr, nullptr, false},
        {"return original(a, b)", handed, answer, handed, answer, false},
        {"local r = original(a, b) return r", handed, nullptr, handed, nullptr, false},
        {"return original(0, b)", nullptr, nullptr, nullptr, nullptr, false},
        // A 0 where the game handed memory is console address 0, not null.
        {"return original(0, b)", handed, nullptr, g_arena, nullptr, false},
        // Console addresses in every view, and host variables, become host pointers.
        {"return original(0x80000010)", handed, nullptr, g_arena + 0x10, nullptr, false},
        {"return original(0xA0000020)", handed, nullptr, g_arena + 0x20, nullptr, false},
        {"return original(0x00000030)", handed, nullptr, g_arena + 0x30, nullptr, false},
        {"return original(" + handle(view_preset + 4) + ")", handed, nullptr, view_preset + 4, nullptr, false},
        // The caller of lz_decompress gets a heap block or null, never a host copy.
        {"return " + handle(view_preset + 8), handed, answer, handed, answer, true},
        {"return " + answer_address, nullptr, nullptr, nullptr, answer, false},
        {"return 0", handed, answer, nullptr, nullptr, false}, // a result's 0 is null
        {"return true", nullptr, answer, nullptr, answer, true}, // console address 1: no block
        // Refused: an argument fails inside original, a result fails the hook.
        {"return original(0x80400000)", handed, answer, handed, answer, true},
        {"return original(0x1234567890)", handed, answer, handed, answer, true},
        {"return 0x90000000", handed, answer, handed, answer, true},
        // A host address is no pointer a script can hand over, even the copy's own.
        {"return original(" + host(view_preset + 4) + ")", handed, answer, handed, answer, true},
        {"return " + host(view_preset + 4), handed, answer, handed, answer, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Scripts s;
        start_hooked(s, "lz_decompress", c.body, reinterpret_cast<void*>(&lz_override));
        g_lz_seen = reinterpret_cast<void*>(1);
        g_lz_answer = c.answer;
        EXPECT_EQ(lz_decompress(static_cast<u8*>(c.argument), 4), c.result);
        if (c.reached != nullptr || g_lz_seen != reinterpret_cast<void*>(1)) {
            EXPECT_EQ(g_lz_seen, c.reached);
        }
        EXPECT_EQ(s.log("M").size(), c.logged ? 1u : 0u);
    }
}

TEST(Hooks, ArenaPointerReachesTheHookAsItsConsoleAddress)
{
    Scripts s;
    s.mod("M",
          hook_on("lz_decompress",
                  "vorl.log(string.format('%x %d', a, b)) "
                  "local r = original(a, b) vorl.log(string.format('%x', r)) return r"));
    s.start();
    ASSERT_EQ(hook_override_function("lz_decompress", reinterpret_cast<void*>(&lz_override), nullptr), 0);
    ASSERT_EQ(heap_init(arena_at(kHeapBase), 0x1000), 1);
    g_lz_answer = heap_alloc(16);
    EXPECT_EQ(lz_decompress(g_arena + 0x1234, -2), g_lz_answer);
    EXPECT_EQ(g_lz_seen, g_arena + 0x1234);
    EXPECT_EQ(s.log("M"), (std::vector<std::string> {"80001234 -2", "80200018"}));
}

TEST(Hooks, ValueOfAHookOnAVoidFunctionIsIgnored)
{
    Scripts s;
    s.mod("M", hook_on("heap_free", "original(a) return 5"));
    s.start();
    const uint64_t word = reinterpret_cast<uintptr_t>(g_arena + 0x300000);
    EXPECT_EQ(hook_dispatch(GFN_heap_free, &word, 1), 0u);
    EXPECT_TRUE(s.log("M").empty());
}

TEST(Hooks, OtherThreadsSkipTheLuaHooksButRunTheOverride)
{
    Scripts s;
    s.mod("M", hook_on("site_move_cursor", "return 1000"));
    s.start();
    ASSERT_EQ(hook_override_function("site_move_cursor", reinterpret_cast<void*>(&cursor_override), nullptr), 0);
    g_cursor = {};
    s32 from_thread = 0;
    std::thread t([&] { from_thread = site_move_cursor(5, 6); });
    t.join();
    EXPECT_EQ(from_thread, 7);
    EXPECT_EQ(g_cursor.calls, 1);
    EXPECT_EQ(site_move_cursor(5, 6), 1000);
    EXPECT_EQ(g_cursor.calls, 1);
}

TEST(Hooks, OverridesKeepTheSlotRule)
{
    Scripts s;
    s.start();
    std::atomic<void*>& slot = g_hook_slots[GFN_xa_play_range];
    const GameFunctionRecord& r = g_game_functions[GFN_xa_play_range];
    EXPECT_EQ(game_function_index("xa_play_range"), GFN_xa_play_range);
    EXPECT_EQ(game_function_index("xa_play_rang"), -1);

    void* previous = nullptr;
    EXPECT_EQ(hook_override_function("no_such_function", reinterpret_cast<void*>(&cursor_override), &previous), -1);
    EXPECT_EQ(hook_override_function("xa_play_range", nullptr, &previous), -1);
    EXPECT_EQ(previous, nullptr);
    EXPECT_EQ(slot.load(), nullptr);

    ASSERT_EQ(hook_override_function("xa_play_range", reinterpret_cast<void*>(&cursor_override), &previous), 0);
    EXPECT_EQ(previous, r.implementation);
    EXPECT_EQ(slot.load(), reinterpret_cast<void*>(&cursor_override));
    g_cursor = {};
    EXPECT_EQ(xa_play_range(1, 2), 7);
    EXPECT_EQ(g_cursor.calls, 1);

    // Back to the registry's implementation: the slot is empty again.
    ASSERT_EQ(hook_override_function("xa_play_range", previous, &previous), 0);
    EXPECT_EQ(previous, reinterpret_cast<void*>(&cursor_override));
    EXPECT_EQ(slot.load(), nullptr);
}

TEST(Hooks, AHookKeepsTheThunkInTheSlotEvenWhenTurnedOff)
{
    Scripts s;
    s.mod("M", hook_on("xa_play_range", "error('off')"));
    s.start();
    const GameFunctionRecord& r = g_game_functions[GFN_xa_play_range];
    EXPECT_EQ(g_hook_slots[GFN_xa_play_range].load(), r.hook_thunk);
    void* previous = nullptr;
    ASSERT_EQ(hook_override_function("xa_play_range", reinterpret_cast<void*>(&cursor_override), &previous), 0);
    ASSERT_EQ(hook_override_function("xa_play_range", previous, nullptr), 0);
    EXPECT_EQ(g_hook_slots[GFN_xa_play_range].load(), r.hook_thunk);
    EXPECT_EQ(xa_play_range(1, 2), 1); // the implementation's result: the read has started
    EXPECT_EQ(g_hook_slots[GFN_xa_play_range].load(), r.hook_thunk);
    EXPECT_EQ(s.log("M").size(), 1u);
}

TEST(Hooks, HookOnAnUnknownFunctionIsAnErrorOfMainLua)
{
    Scripts s;
    s.mod("M", "vorl.hook('no_such_function', function() end)\nvorl.log('not reached')");
    s.start();
    script_test::expect_main_lua_error(s, "M", "main.lua:1: no game function named no_such_function");
}

TEST(Hooks, HooksAddedInsideAHookRunFromTheNextCall)
{
    Scripts s;
    s.mod("M",
          hook_on("site_move_cursor",
                  "if not added then added = true vorl.hook('site_move_cursor', function(o) return o() + 100 end) end "
                  "return original() + 1"));
    s.start();
    ASSERT_EQ(hook_override_function("site_move_cursor", reinterpret_cast<void*>(&cursor_override), nullptr), 0);
    EXPECT_EQ(site_move_cursor(1, 2), 8);
    EXPECT_EQ(site_move_cursor(1, 2), 108);
    EXPECT_EQ(hook_count(GFN_site_move_cursor), 2);
}

TEST(Hooks, OriginalKeptPastItsHookRaisesAnError)
{
    // The kept original would run on the words of a call that is over; a host pointer
    // among them may be freed by then.
    Scripts s;
    s.mod("M",
          hook_on("site_move_cursor", "kept = original return original()") +
              "vorl.on('frame', function() vorl.log('got', kept(1, 2)) end)\n");
    s.start();
    ASSERT_EQ(hook_override_function("site_move_cursor", reinterpret_cast<void*>(&cursor_override), nullptr), 0);
    g_cursor = {};
    EXPECT_EQ(site_move_cursor(5, 6), 7);
    EXPECT_EQ(g_cursor.calls, 1);
    mods_frame();
    EXPECT_EQ(g_cursor.calls, 1);
    std::vector<std::string> log = s.log("M");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(has(log[0], "error (handler turned off): ")) << log[0];
    EXPECT_TRUE(has(log[0], "original called after its hook returned")) << log[0];
    // The hook itself goes on working.
    EXPECT_EQ(site_move_cursor(5, 6), 7);
    EXPECT_EQ(g_cursor.calls, 2);
}

// A pointer a hook returns is of the kind the function returns: heap_alloc's result is a
// block of the game heap in use holding at least the size asked, or null. Anything else
// (a host copy, the scratch stack, the arena's last bytes, a block too small, freed or
// forged, a random word) is an error of the hook, logged and turned off; its caller gets
// what original returned if that still fits, else what the hook below (here none: the
// heap itself) answers, or null.
TEST(Hooks, ResultsAreHeldToTheKindTheFunctionReturns)
{
    constexpr u32 kAsked = 64;
    struct Case {
        const char* body;
        bool heap_block; // the caller got a block of the heap in use, else null
        const char* why; // in the log line, or null for none
    } cases[] = {
        {"return original(size)", true, nullptr},
        {"original(size)", true, nullptr},
        {"return nil", false, nullptr},
        {"return 0", false, nullptr},
        {"return false", false, nullptr},
        {"return vorl.sym('g_site_open_spark_coords')", true, "a game variable's host copy"},
        {"return 0x801FF800", true, "not a block of the game heap in use"}, // the scratch stack
        {"return 0x803FFF00", true, "not a block of the game heap in use"},
        {"return 0x12345678", true, "neither null nor a console address"},
        {"return 0x80200000", true, "not a block of the game heap in use"}, // the first header
        {"return original(size) + 4", true, "not a block of the game heap in use"},
        {"return original(16)", false, "smaller than the size asked"},
        {"return original(size - 4)", false, "smaller than the size asked"},
        {"local b = original(size) vorl.call('heap_free', b) return b", false, "not a block of the game heap in use"},
        {"local b = original(size) vorl.call('heap_free', b)", false, "result of original refused"},
        // A header forged where no block of the list begins.
        {"vorl.write_bytes(0x80300000, '!esU') vorl.write32(0x80300004, 4096) return 0x80300018", true,
         "not a block of the game heap in use"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Scripts s;
        ASSERT_EQ(heap_init(arena_at(kHeapBase), 0x200000), 1);
        s.mod("M", std::string("vorl.hook('heap_alloc', function(original, size)\n") + c.body + "\nend)");
        s.start();
        void* got = heap_alloc(kAsked);
        EXPECT_EQ(got != nullptr, c.heap_block);
        if (got != nullptr) {
            EXPECT_GE(heap_payload_end(static_cast<u8*>(got)) - static_cast<u8*>(got), kAsked);
        }
        const std::vector<std::string> log = s.log("M");
        if (c.why == nullptr) {
            EXPECT_TRUE(log.empty()) << log.front();
        } else {
            ASSERT_EQ(log.size(), 1u);
            EXPECT_TRUE(has(log[0], "error in hook heap_alloc (hook turned off): ")) << log[0];
            EXPECT_TRUE(has(log[0], c.why)) << log[0];
        }
    }
}

// An integer result the game counts by is held to its range: a hook answering more levels
// than the site's grid holds is an error of the hook, and the game counts by the site's own.
TEST(Hooks, AnIntegerResultTheGameCountsByIsHeldToItsRange)
{
    const struct {
        const char* result;
        int32_t expected;
        bool refused;
    } cases[] = {
        {"13", 13, false},         {"0", 0, false},           {"22", 22, false}, {"23", 22, true},
        {"-1", 22, true},          {"0x7FFFFFFF", 22, true},  {"0x100000005", 5, false}, // 5 once narrowed, as the caller gets it
        {"nil", 22, false}, // original's
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        Scripts s;
        s.mod("M", std::string("vorl.hook('site_get_level_count', function(original) local r = original() return ") +
                       c.result + " end)");
        s.start();
        const s16 site = 0; // the second site's 22 levels
        std::memcpy(arena_at(VAR_g_current_site), &site, sizeof site);
        EXPECT_EQ(site_get_level_count(), c.expected);
        EXPECT_EQ(s.log("M").size(), c.refused ? 1u : 0u);
        if (c.refused) {
            EXPECT_TRUE(has(s.log("M")[0], "refused: a number outside those the function returns")) << s.log("M")[0];
        }
    }
}

namespace {

// A native stand-in of the name's voice: a heap block of 32 bytes, and its size.
u8* synth_override(u8*, s32* size_out, u8*)
{
    *size_out = 32;
    return static_cast<u8*>(heap_alloc(32));
}

} // namespace

// The size the caller reads a result by belongs to the result: a hook that says more than
// the block holds is refused, and its caller reads the block by the size original wrote.
TEST(Hooks, AResultsSizeIsHeldToItsBlock)
{
    const struct {
        const char* body;
        int32_t size;
        const char* why;
    } cases[] = {
        {"local r = original(n, s, c) vorl.write32(s, 32) return r", 32, nullptr},
        {"local r = original(n, s, c) vorl.write32(s, 0x40000) return r", 32, "its size says more bytes"},
        {"original(n, s, c) vorl.write32(s, 33)", 32, "its size says more bytes"},
        {"vorl.write32(s, 0x40000) return 0", 0x40000, nullptr}, // null: nothing to read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        Scripts s;
        ASSERT_EQ(heap_init(arena_at(kHeapBase), 0x1000), 1);
        s.mod("M", std::string("vorl.hook('voice_synth_romaji', function(original, n, s, c)\n") + c.body + "\nend)");
        s.start();
        ASSERT_EQ(hook_override_function("voice_synth_romaji", reinterpret_cast<void*>(&synth_override), nullptr), 0);
        u8* const name = arena_at(0x80100000u);
        auto* const size = reinterpret_cast<s32*>(arena_at(0x80100010u));
        u8* const count = arena_at(0x80100020u);
        *size = 0;
        u8* got = voice_synth_romaji(name, size, count);
        EXPECT_EQ(*size, c.size);
        if (got != nullptr) {
            EXPECT_GE(heap_payload_end(got) - got, *size);
        }
        const std::vector<std::string> log = s.log("M");
        if (c.why == nullptr) {
            EXPECT_TRUE(log.empty()) << log.front();
        } else {
            ASSERT_EQ(log.size(), 1u);
            EXPECT_TRUE(has(log[0], c.why)) << log[0];
        }
    }
}

TEST(Hooks, TheGamesOwnTimeUnderAHookIsNotTheScripts)
{
    // A hooked function that plays a whole media runs for many frames under its hook's
    // `original`: the time of the frames it shows is the game's, and a nested call into the mod has a clock of
    // its own, so neither ends the hook nor the nested one.
    script_limits.seconds = 0.25;
    struct Restore {
        ~Restore() { script_limits = ScriptLimits {}; }
    } restore;
    Scripts s;
    set_console_word(VAR_g_heap_size, 3);
    set_console_word(VAR_g_heap_used, 0);
    s.mod("M", hook_on("site_move_cursor", "local r = original(a, b) for i = 1, 100000 do end vorl.log('outer ' .. r) return r") +
                   hook_on("heap_get_free", "local r = original() for i = 1, 100000 do end vorl.log('inner') return r"));
    s.start();
    ASSERT_EQ(hook_override_function("site_move_cursor", reinterpret_cast<void*>(&slow_cursor_override), nullptr), 0);
    EXPECT_EQ(site_move_cursor(1, 2), 3);
    EXPECT_EQ(s.log("M"), (std::vector<std::string> {"inner", "outer 3"}));
}

// A hook on the number the save title gets, written as a hostile mod would: the text the
// game hands over is grown past its end forty times over. The game keeps that text in
// console memory, so the script is shown a console address and every byte it makes the
// function write stays there; each call of original is bounded with its own arguments.
TEST(Hooks, AHookGrowingTheSaveTitlesNumberWritesOnlyConsoleMemory)
{
    script_test::GameFrames frames;
    Scripts s;
    s.mod("M", R"(
vorl.hook("sjis_append_number", function(original, s, n, pad)
  vorl.log(string.format("handed 0x%x", s))
  vorl.write_bytes(vorl.sym("g_sjis_space"), "BBBBBBBB")
  for i = 1, 40 do original(s, 0, 1) end
end)
vorl.hook("save_build_image", function(original, image)
  vorl.log(string.format("image 0x%x", image))
  return original(image)
end)
)");
    s.start();
    const std::string got = build_save_image(s);
    const std::vector<std::string> log = s.log("M");
    ASSERT_GE(log.size(), 2u) << got;
    EXPECT_EQ(log[0], "image 0x80300000");
    ASSERT_EQ(log[1].rfind("handed 0x80", 0), 0u) << log[1];
    const uint64_t handed = std::stoull(log[1].substr(7), nullptr, 16);
    EXPECT_GE(handed, kArenaConsoleBase);
    EXPECT_LT(handed, kArenaConsoleBase + kArenaSize);
}

// A buffer of the host's own handed to a registered function stops a run of the test
// builds, naming the function; console memory, a host copy and null pass.
TEST(Hooks, TheTestBuildsStopAHostBufferAtTheDoor)
{
    ASSERT_TRUE(g_registry_pointer_check) << "the test builds check every pointer a registered function is handed";
    static uint8_t outside[16];
    const GameVariableRecord* copy = game_variable_named("g_view_preset_map");
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(registry_pointer_handable(nullptr));
    EXPECT_TRUE(registry_pointer_handable(g_arena + kArenaSize - 1));
    EXPECT_TRUE(registry_pointer_handable(static_cast<uint8_t*>(copy->host) + 4));
    EXPECT_FALSE(registry_pointer_handable(g_arena + kArenaSize));
    EXPECT_FALSE(registry_pointer_handable(outside));
    char local[8] = {};
    EXPECT_DEATH(sjis_append_number(local, 1, 0), "sjis_append_number was handed host memory as argument 1");
    EXPECT_DEATH(lz_decompress(outside, 4), "lz_decompress was handed host memory as argument 1");
    // And a pointer result of another kind than the function returns, whoever answers it.
    ASSERT_EQ(hook_override_function("lz_decompress", reinterpret_cast<void*>(&lz_override), nullptr), 0);
    g_lz_answer = g_arena + 0x80;
    EXPECT_DEATH(lz_decompress(g_arena, 4), "lz_decompress answered a result of another kind");
    hooks_reset();
}

// Every pointer place of every function, given a pointer that names no memory through a
// hook's original, is refused before the function runs: the last argument as much as the
// first, whatever the game handed there.
TEST(Hooks, OriginalChecksEveryPointerPlaceOfEveryFunctionAgain)
{
    Scripts s;
    s.mod("M", R"(
place = 0
function set_place(k) place = k end
for _, f in ipairs(vorl.functions()) do
  vorl.hook(f.name, function(original, ...)
    local a = table.pack(...)
    a[place] = 0x90000000
    local ok, e = pcall(original, table.unpack(a, 1, a.n))
    vorl.log(f.name .. ' ' .. tostring(ok) .. ' ' .. tostring(e))
    return 0
  end)
end
)");
    s.start();
    alarm(120); // a function run with a pointer that slipped through may wait for ever
    int places = 0;
    for (int i = 0; i < kGameFunctionCount; i++) {
        const GameFunctionRecord& r = g_game_functions[i];
        for (unsigned k = 1; k <= r.arg_count; k++) {
            if (r.type_code[k] != 'p')
                continue;
            SCOPED_TRACE(std::string(r.name) + " argument " + std::to_string(k));
            ASSERT_EQ(s.eval("M", "set_place(" + std::to_string(k) + ")"), "");
            const uint64_t words[8] = {}; // null pointers and zeros, as the game might hand them
            hook_dispatch(i, words, static_cast<int>(r.arg_count));
            const std::vector<std::string> log = s.log("M");
            ASSERT_FALSE(log.empty());
            EXPECT_TRUE(has(log.back(), std::string(r.name) + " false ")) << log.back();
            EXPECT_TRUE(has(log.back(), "bad argument #" + std::to_string(k) + " ")) << log.back();
            EXPECT_TRUE(has(log.back(), "neither a console address nor inside a game variable")) << log.back();
            places++;
        }
    }
    alarm(0);
    EXPECT_GT(places, 40);
}

// A buffer sized by another argument is sized by the arguments original is given: the
// movie decoder's output by the codes the hook hands it, not those the game handed.
TEST(Hooks, OriginalSizesABufferByTheArgumentsItIsGiven)
{
    Scripts s;
    s.mod("M", R"(
vorl.hook("vlc_decode_frame", function(original, codes, out)
  vorl.write32(0x80100000, 1000)
  local ok, e = pcall(original, 0x80100000, 0x803FFF00)
  vorl.log(tostring(ok) .. ' ' .. tostring(e))
  return 0
end)
)");
    s.start();
    set_console_word(0x80110000u, 0); // the game's codes: none
    vlc_decode_frame(reinterpret_cast<u32*>(arena_at(0x80110000u)), reinterpret_cast<u32*>(arena_at(0x80120000u)));
    const std::vector<std::string> log = s.log("M");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(has(log[0], "false ")) << log[0];
    EXPECT_TRUE(has(log[0], "bad argument #2 ")) << log[0];
    EXPECT_TRUE(has(log[0], "256 bytes where the game uses")) << log[0];
}

// A script's calls into the game that nest without end (a hook on the save title's number
// building the save image again) end in an error of the script when the game's stack in
// console memory or the nesting runs short, never in the end of the program. Each guard
// is met on its own: a stack left short by the game's own frames before the nesting
// limit, and a nesting that takes none of the stack.
TEST(Hooks, CallsIntoTheGameNestingWithoutEndAreAnErrorOfTheScript)
{
    const std::string nested = "heap_get_free not called: the script's calls into the game nest " +
        std::to_string(kGameCallDepth) + " deep already";
    const struct {
        const char* name;
        size_t room; // the stack left to the script's call
        std::string why;
    } cases[] = {
        {"the stack short by a word", kGameCallStackRoom - 8,
         "heap_get_free not called: the game's stack in console memory has " + std::to_string(kGameCallStackRoom - 8) +
             " bytes left"},
        {"the stack short by a frame", 64, "heap_get_free not called: the game's stack in console memory has 64 bytes left"},
        {"the stack whole, the nesting without end", kArenaStackThreadBytes, nested},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scripts s;
        s.mod("M", R"(
vorl.hook("heap_get_free", function(original)
  vorl.call("heap_get_free")
  return original()
end)
)");
        s.start();
        {
            ArenaFrame frame;
            if (c.room < kArenaStackThreadBytes)
                frame.take<u8>(arena_stack_room() - c.room);
            ASSERT_EQ(arena_stack_room(), c.room);
            testing::internal::CaptureStdout();
            const std::string got = s.eval("M", "vorl.call('heap_get_free')");
            testing::internal::GetCapturedStdout();
            const std::vector<std::string> log = s.log("M");
            if (c.room < kGameCallStackRoom) {
                EXPECT_TRUE(has(got, c.why)) << got;
                EXPECT_TRUE(log.empty()) << log.front();
            } else {
                ASSERT_FALSE(log.empty()) << got;
                EXPECT_TRUE(has(log[0], "error in hook heap_get_free (hook turned off): ")) << log[0];
                EXPECT_TRUE(has(log[0], c.why)) << log[0];
            }
            EXPECT_EQ(arena_stack_room(), c.room) << "every frame of the calls given back";
        }
    }
    EXPECT_GE(arena_stack_room(), kArenaStackThreadBytes - kGameCallStackRoom);
}

TEST(Hooks, AModMayPutSixtyFourHooksOnAFunction)
{
    Scripts s;
    s.mod("M", R"(
for i = 1, 200000 do
  vorl.hook("site_move_cursor", function(original) error("off " .. i) end)
end
)");
    s.mod("N", R"(vorl.hook("site_move_cursor", function(original, a, b) return original(a, b) + 1 end))");
    s.start("+M|+N");
    script_test::expect_main_lua_error(s, "M", "site_move_cursor has 64 hooks of this mod already");
    EXPECT_EQ(hook_count(GFN_site_move_cursor), kHooksPerFunctionPerMod + 1);
    ASSERT_EQ(hook_override_function("site_move_cursor", reinterpret_cast<void*>(&cursor_override), nullptr), 0);
    // N's hook runs first; each of M's fails in turn, and the override answers.
    EXPECT_EQ(site_move_cursor(5, 6), 8);
    EXPECT_EQ(s.log("M").size(), 1u + kHooksPerFunctionPerMod);
    EXPECT_EQ(site_move_cursor(5, 6), 8);
}

// main.lua runs before the game's screen and the vertical blank exist: a function that
// draws, or that waits for a blank, is refused with the reason instead of writing through
// ordering tables that are not there or waiting for ever.
TEST(Hooks, CallsBeforeTheStateAFunctionNeedsAreRefused)
{
    ASSERT_EQ(ZazE_Sys_GetLastTickTime(), 0u) << "no vertical blank may have ticked in this process";
    ZazE_Sys_SetFastForward(0);
    GsOT saved = g_ot[0];
    g_ot[0].org = nullptr;
    Scripts s;
    s.mod("M", R"(
vorl.log(select(2, pcall(vorl.call, "gfx_frame_begin")))
vorl.log(select(2, pcall(vorl.call, "site_reload")))
vorl.log(vorl.call("heap_get_free"))
)");
    alarm(60); // a wait for a blank that never ticks would hang
    s.start();
    alarm(0);
    g_ot[0] = saved;
    const std::vector<std::string> log = s.log("M");
    ASSERT_EQ(log.size(), 3u);
    EXPECT_TRUE(has(log[0], "gfx_frame_begin may not be called now: it draws, and the game's graphics are not set up"))
        << log[0];
    EXPECT_TRUE(has(log[1], "site_reload may not be called now: it waits for a vertical blank, and none ticks yet"))
        << log[1];
}
