/*
 * Checks the table of game functions and the ways a call can be diverted from its implementation.
 * A call enters through a record's dispatch entry, which passes it to whatever the hook slot
 * holds: a generated probe, or the hook thunk, which hands the argument words to the global
 * dispatcher or, when that is null, runs the implementation. Probes and recording dispatcher both
 * write the call to g_last and answer from g_results, so a test sets the result first, calls, then
 * reads g_last. Slots and dispatcher are global, and SlotReset empties them after the tests that
 * fill them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "game/registry/function_registry.h"
#include "game/system/heap.h"
#include "game/registry/game_functions.gen.h"
#include "tests/game/registry/probes.h"
#include "tests/support/console_buffer.h"

namespace {

// An index and count of -1 mark a call that never arrived, since a recorded one overwrites both.
struct Call {
    int index = -1;
    int count = -1;
    std::vector<uint64_t> words;
};

Call g_last;
uint64_t g_results[kGameFunctionCount];

// Copies the words into g_last, so a test can still compare them once the thunk that passed the
// array has returned.
uint64_t recording_dispatcher(int index, const uint64_t* words, int count)
{
    g_last.index = index;
    g_last.count = count;
    g_last.words.assign(words, words + count);
    return g_results[index];
}

// The argument and result types of a record, read from its signature text.
std::vector<std::string> split_signature(const char* sig, std::string* result)
{
    // For "s32 (u8, s16)" the parenthesis is at 4: the result is the 3 characters before the
    // space, and the inner text is the 13 - 4 - 2 = 7 characters "u8, s16", without either
    // parenthesis.
    std::string s(sig);
    size_t open = s.find('(');
    *result = s.substr(0, open - 1);
    std::string inner = s.substr(open + 1, s.size() - open - 2);
    std::vector<std::string> args;
    // A lone void means no arguments; splitting it would give a list of one.
    if (inner == "void")
        return args;
    size_t start = 0;
    while (true) {
        size_t comma = inner.find(',', start);
        std::string a = inner.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        while (!a.empty() && a.front() == ' ')
            a.erase(a.begin());
        args.push_back(a);
        if (comma == std::string::npos)
            return args;
        start = comma + 1;
    }
}

// What a word looks like after passing through a value of the given type.
uint64_t through_type(const std::string& type, uint64_t word)
{
    // Going through int16_t and then int64_t copies the sign bit upwards: 0xFFFE becomes
    // 0xFFFFFFFFFFFFFFFE. The unsigned types below leave zeros there instead.
    if (type == "s16")
        return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(word)));
    if (type == "s32")
        return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(word)));
    if (type == "u8")
        return word & 0xFF;
    if (type == "u32")
        return word & 0xFFFFFFFFu;
    if (type == "void")
        return 0;
    return word; // pointers travel whole
}

// The destructor runs on a return from a failed ASSERT too, so the next test finds the slots
// empty, as RecordsAreConsistent requires. The slots are cleared before the dispatcher, so no
// thunk is left in one without it.
struct SlotReset {
    ~SlotReset()
    {
        for (auto& slot : g_hook_slots)
            slot.store(nullptr, std::memory_order_release);
        g_hook_dispatcher.store(nullptr, std::memory_order_release);
    }
};

} // namespace

// Kept outside the unnamed namespace because the generated probes link to it through probes.h.
void probe_record(int index, int count, const uint64_t* words)
{
    g_last.index = index;
    g_last.count = count;
    g_last.words.assign(words, words + count);
}

uint64_t probe_result(int index) { return g_results[index]; }

TEST(FunctionRegistry, RecordsAreConsistent)
{
    for (int i = 0; i < kGameFunctionCount; i++) {
        const GameFunctionRecord& r = g_game_functions[i];
        SCOPED_TRACE(r.name);
        // The type code has one letter for the result and then one for each argument.
        EXPECT_EQ(r.arg_count, std::strlen(r.type_code) - 1);
        // The test that calls every function passes its arguments in an array of eight words.
        EXPECT_LE(r.arg_count, 8u);
        EXPECT_EQ(r.hook_slot, &g_hook_slots[i]);
        EXPECT_EQ(r.hook_slot->load(), nullptr);
        EXPECT_NE(r.dispatch, nullptr);
        EXPECT_NE(r.implementation, nullptr);
        EXPECT_NE(r.hook_thunk, nullptr);
        EXPECT_NE(r.dispatch, r.implementation);
        EXPECT_NE(r.dispatch, r.hook_thunk);
        EXPECT_NE(r.implementation, r.hook_thunk);
        std::string result;
        EXPECT_EQ(split_signature(r.signature, &result).size(), r.arg_count);
    }
    EXPECT_EQ(g_hook_dispatcher.load(), nullptr);
}

TEST(FunctionRegistry, KeepsItsIndexOrderNotNameOrder)
{
    EXPECT_STREQ(g_game_functions[0].name, "anim_apply_mask");
    EXPECT_STREQ(g_game_functions[GFN_vram_dump_tim].name, "vram_dump_tim");
    // The literal number catches a row added or removed ahead of this one, which would move the
    // constant and the record together and so pass the check above.
    EXPECT_EQ(GFN_vram_dump_tim, 269);
}

// Every function through its dispatch entry to a probe in its slot, then through its
// hook thunk to a recording dispatcher: both roads must carry the same words.
TEST(FunctionRegistry, EveryFunctionCarriesItsArgumentsAndResult)
{
    SlotReset reset;
    // A pointer result is a block of the game heap, as every such function returns, of
    // more bytes than the small counts such a function is handed here.
    std::memset(g_arena + kArenaRamSize, 0, kArenaRamSize);
    ASSERT_EQ(heap_init(g_arena + kArenaRamSize, 0x1000), 1);
    void* const block = heap_alloc(256);
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < kGameFunctionCount; i++) {
        const GameFunctionRecord& r = g_game_functions[i];
        SCOPED_TRACE(r.name);
        std::string result_type;
        std::vector<std::string> args = split_signature(r.signature, &result_type);
        const bool pointer_result = r.type_code[0] == 'p';
        uint64_t words[8];
        std::vector<uint64_t> expected;
        // The plain pattern has its high bits set, so lost or wrongly extended bits show. For
        // function 0, a first argument 0xF1E2D3C4B5A69788 is expected as 0x88 for u8 and
        // 0xFFFFFFFFFFFF9788 for s16. The next argument is one less in each byte, so swapped
        // arguments show as well.
        for (size_t a = 0; a < args.size(); a++) {
            // A pointer names console memory, as every pointer the dispatch entry is handed.
            words[a] = r.type_code[a + 1] == 'p' ? reinterpret_cast<uintptr_t>(g_arena + 0x10001 * (a + 1) + i)
                : pointer_result                 ? 16 + a
                                                 : 0xF1E2D3C4B5A69788ull - 0x0101010101010101ull * (a + 3 * i);
            expected.push_back(through_type(args[a], words[a]));
        }
        // The low byte is 0x11 ^ 0xFE = 0xEF, so a u8 result must come back as 0xEF with all the
        // higher bits dropped.
        g_results[i] = pointer_result ? reinterpret_cast<uintptr_t>(block)
                                      : 0x8877665544332211ull ^ (static_cast<uint64_t>(i) << 40) ^ 0xFE;
        // A number the game counts by is held to its range (test builds stop on any other):
        // such a function answers a small count.
        const char* why = nullptr;
        if (!pointer_result && !registry_result_fits(i, words, g_results[i], &why))
            g_results[i] = 3;
        // Worked out only now, because the result may just have been replaced by 3.
        uint64_t expected_result = through_type(result_type, g_results[i]);

        r.hook_slot->store(g_probes[i], std::memory_order_release);
        // Cleared before each call, so that words left by an earlier one cannot satisfy the
        // checks.
        g_last = Call {};
        EXPECT_EQ(r.invoker(r.dispatch, words), expected_result);
        EXPECT_EQ(g_last.index, i);
        EXPECT_EQ(g_last.words, expected);

        // The dispatcher goes in before the thunk, which would run the real implementation if it
        // found none.
        g_hook_dispatcher.store(&recording_dispatcher, std::memory_order_release);
        r.hook_slot->store(r.hook_thunk, std::memory_order_release);
        g_last = Call {};
        EXPECT_EQ(r.invoker(r.dispatch, words), expected_result);
        EXPECT_EQ(g_last.index, i);
        EXPECT_EQ(g_last.count, static_cast<int>(args.size()));
        EXPECT_EQ(g_last.words, expected);
        r.hook_slot->store(nullptr, std::memory_order_release);
        g_hook_dispatcher.store(nullptr, std::memory_order_release);
    }
}

TEST(FunctionRegistry, WideningAndNarrowingEdges)
{
    SlotReset reset;
    g_hook_dispatcher.store(&recording_dispatcher, std::memory_order_release);

    // The call by name below goes through the same slot as the record's dispatch entry, and its -1
    // must reach the dispatcher as 64 set bits.
    g_hook_slots[GFN_bgm_select_slot].store(g_game_functions[GFN_bgm_select_slot].hook_thunk);
    bgm_select_slot(-1);
    EXPECT_EQ(g_last.words, std::vector<uint64_t> {0xFFFFFFFFFFFFFFFFull});

    g_hook_slots[GFN_fog_enable].store(g_game_functions[GFN_fog_enable].hook_thunk);
    fog_enable(0xFF, 0x80, 0, -1);
    EXPECT_EQ(g_last.words, (std::vector<uint64_t> {0xFF, 0x80, 0, 0xFFFFFFFFFFFFFFFFull}));

    // Results: the thunk hands the low bits back in the result type.
    g_results[GFN_player_get_quit] = 0xFFFFFFFFFFFFFFFEull;
    g_hook_slots[GFN_player_get_quit].store(g_game_functions[GFN_player_get_quit].hook_thunk);
    EXPECT_EQ(player_get_quit(), -2);
    // The invoker widens the signed result back to a full word. The function takes no arguments,
    // so there is no word array to pass.
    EXPECT_EQ(g_game_functions[GFN_player_get_quit].invoker(g_game_functions[GFN_player_get_quit].dispatch, nullptr),
              0xFFFFFFFFFFFFFFFEull);

    // Bit 7 is set but is not a sign here: the word must stay 0x80 and not fill with ones.
    g_results[GFN_audio_node_update] = 0x80;
    g_hook_slots[GFN_audio_node_update].store(g_game_functions[GFN_audio_node_update].hook_thunk);
    EXPECT_EQ(
        g_game_functions[GFN_audio_node_update].invoker(g_game_functions[GFN_audio_node_update].dispatch, nullptr),
        0x80u);

    // This function takes eight arguments, the most a record may have, so its last word is the one
    // at index 7.
    const GameFunctionRecord& dump = g_game_functions[GFN_vram_dump_tim];
    g_hook_slots[GFN_vram_dump_tim].store(dump.hook_thunk);
    vorl_test::ConsoleBuffers memory;
    vram_dump_tim(memory.text("x"), 1, 2, 3, 4, 5, -6, 0x7FFFFFFF);
    ASSERT_EQ(g_last.count, 8);
    EXPECT_EQ(g_last.words[6], 0xFFFFFFFFFFFFFFFAull);
    EXPECT_EQ(g_last.words[7], 0x7FFFFFFFull);
    // A void function must yield 0 whatever the dispatcher returned, which is also what
    // through_type expects for void.
    g_results[GFN_bgm_stop] = 12345;
    g_hook_slots[GFN_bgm_stop].store(g_game_functions[GFN_bgm_stop].hook_thunk);
    EXPECT_EQ(g_game_functions[GFN_bgm_stop].invoker(g_game_functions[GFN_bgm_stop].dispatch, nullptr), 0u);
}

TEST(FunctionRegistry, ThunkWithoutDispatcherRunsTheImplementation)
{
    SlotReset reset;
    // With no dispatcher the thunk must run the implementation, not jump through null.
    g_hook_slots[GFN_player_get_quit].store(g_game_functions[GFN_player_get_quit].hook_thunk);
    // The 0 is the implementation's own answer, as nothing on this path reads g_results.
    EXPECT_EQ(player_get_quit(), 0);
}

// The table and the registry agree row for row: hook lists and scripts key on the index.
TEST(FunctionRegistry, RowsOfTheTableAreTheRegistryInOrder)
{
    std::ifstream table(VORL_REGISTRY_TABLES "/functions.tsv");
    ASSERT_TRUE(table) << VORL_REGISTRY_TABLES "/functions.tsv";
    int rows = 0;
    for (std::string line; std::getline(table, line);) {
        // Blank lines and comment lines are not counted, so rows stays equal to the registry
        // index.
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> cells;
        std::stringstream row(line);
        for (std::string cell; std::getline(row, cell, '\t');)
            cells.push_back(cell);
        // getline yields no cell after a final tab, so a row whose sixth cell is empty counts as
        // five and fails here.
        ASSERT_EQ(cells.size(), 6u) << line;
        // Stops a table longer than the registry before the lookups below read past its end; the
        // count after the loop catches a shorter one.
        ASSERT_LT(rows, kGameFunctionCount) << line;
        EXPECT_STREQ(g_game_functions[rows].name, cells[0].c_str()) << "row " << rows;
        EXPECT_STREQ(g_game_functions[rows].signature, cells[1].c_str()) << "row " << rows;
        rows++;
    }
    EXPECT_EQ(rows, kGameFunctionCount);
}
