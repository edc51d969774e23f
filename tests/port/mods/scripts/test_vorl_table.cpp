// The vorl table as a script sees it: game memory by console address and through host
// copies, game functions called, hooked and looked up by name, toasts, the frame counter,
// the mod's own files (confined to its folder) and its save area.
#include <lua.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "game/registry/arena.h"
#include "game/system/heap.h"
#include "game/registry/function_registry.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_variables.gen.h"
#include "game/registry/pointer_uses.h"
#include "game/registry/variable_registry.h"
#include "port/mods/mods.h"
#include "port/mods/scripts/call_buffers.h"
#include "game/services/host_services.h"
#include "tests/port/mods/script_test_util.h"

using script_test::has;
using script_test::Scripts;

namespace {

std::string eval(const Scripts& s, const std::string& folder, const std::string& chunk)
{
    return s.eval(folder, chunk);
}

// Statements as an expression that gives no values.
std::string statements(const std::string& code) { return "(function() " + code + " end)()"; }

// A mod "M" with an empty script, started, and the arena cleared.
struct Started {
    Scripts s;
    Started()
    {
        std::memset(g_arena, 0, kArenaSize);
        s.mod("M", "-- empty");
        s.start();
    }
    std::string operator()(const std::string& chunk) const { return eval(s, "M", chunk); }
};

// The registered variable of that name.
const GameVariableRecord& variable_named(const char* name)
{
    for (int i = 0; i < kGameVariableCount; i++)
        if (std::strcmp(g_game_variables[i].name, name) == 0)
            return g_game_variables[i];
    ADD_FAILURE() << "no variable " << name;
    return g_game_variables[kGameVariableCount];
}

// The handle vorl.sym gives for a host copy, as the script sees it.
std::string handle_of(const GameVariableRecord& v) { return std::to_string(host_to_console(reinterpret_cast<uintptr_t>(v.host))); }

struct ToastSeen {
    std::string text;
    float seconds = 0;
    int calls = 0;
};
ToastSeen g_toast;
void toast_spy(const char* text, float seconds)
{
    g_toast.text = text;
    g_toast.seconds = seconds;
    g_toast.calls++;
}

} // namespace

TEST(VorlMemory, ReadsAndWritesByConsoleAddress)
{
    Started run;
    const uint32_t word = 0x12345678;
    std::memcpy(g_arena + 0x10000, &word, 4);
    g_arena[0x20000] = 0xFF;
    g_arena[0x20001] = 0xFE;
    g_arena[0x20002] = 0xFF;
    g_arena[0x20003] = 0xFF;
    g_arena[kArenaSize - 1] = 0x5A;

    struct Case {
        const char* chunk;
        const char* expected; // a result, or the start of an error
    } cases[] = {
        {"vorl.read32(0x80010000)", "305419896"},
        {"vorl.read32(0x00010000)", "305419896"}, // the same byte in the user view
        {"vorl.read32(0xA0010000)", "305419896"}, // and the uncached view
        {"vorl.read16(0x80010002)", "4660"},
        {"vorl.read8(0x803FFFFF)", "90"}, // the arena's last byte
        {"vorl.read8(0x80020000), vorl.read8s(0x80020000)", "255,-1"},
        {"vorl.read16(0x80020000), vorl.read16s(0x80020000)", "65279,-257"},
        {"vorl.read32(0x80020000), vorl.read32s(0x80020000)", "4294967039,-257"},
        {"vorl.read32(0x803FFFFE)", "error: "}, // its last two bytes and two beyond
        {"vorl.read16(0x803FFFFF)", "error: "},
        {"vorl.read8(0x80400000)", "error: "}, // just past the arena
        {"vorl.read8(0xC0000000)", "error: "}, // a view that is no memory
        {"vorl.read8(0x20000000)", "error: "},
        {"vorl.read8(0x1FC00000)", "error: "}, // bits 22 to 28 set
        {"vorl.read8(-1)", "error: "},
        {"vorl.read8(0x100000000 + 0x80000000)", "error: "},
        {"vorl.read8(1.5)", "error: "}, // not an integer
        {"vorl.read8(0x80030000 * 1.0)", "0"}, // an integral float is one
        {"vorl.address(0x80010000), vorl.address(12)", "2147549184,12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chunk);
        const std::string got = run(c.chunk);
        if (std::strncmp(c.expected, "error: ", 7) == 0)
            EXPECT_EQ(got.rfind("error: ", 0), 0u) << got;
        else
            EXPECT_EQ(got, c.expected);
    }
    EXPECT_TRUE(has(run("vorl.read32(0x803FFFFE)"), "4 bytes at address 0x803ffffe run past the end of game memory"));
    EXPECT_TRUE(has(run("vorl.read8(0x80400000)"), "address 0x80400000 is not game memory"));
    // No oracle: a host address comes back as it is, in the arena or beside it, so a
    // script scanning numbers with vorl.address learns nothing of where the arena lies.
    for (const uint8_t* p : {g_arena, g_arena + 0x1234, g_arena + kArenaSize - 1, g_arena + kArenaSize}) {
        const std::string word = std::to_string(reinterpret_cast<uintptr_t>(p));
        EXPECT_EQ(run("vorl.address(" + word + ")"), word);
    }
}

TEST(VorlMemory, WritesStoreTheLowBitsAndNeverLeaveTheArena)
{
    Started run;
    EXPECT_EQ(run("vorl.write16(0x80000100, 0x12345)"), "");
    EXPECT_EQ(g_arena[0x100], 0x45);
    EXPECT_EQ(g_arena[0x101], 0x23);
    EXPECT_EQ(g_arena[0x102], 0);
    EXPECT_EQ(run(statements("vorl.write8(0x00000104, -1) vorl.write32(0xA0000108, 0x1122334455)")), "");
    EXPECT_EQ(g_arena[0x104], 0xFF);
    uint32_t word = 0;
    std::memcpy(&word, g_arena + 0x108, 4);
    EXPECT_EQ(word, 0x22334455u);

    // An access that would leave the arena touches nothing of it.
    std::memset(g_arena + kArenaSize - 4, 0xAB, 4);
    EXPECT_TRUE(has(run("vorl.write32(0x803FFFFE, 0)"), "run past the end"));
    EXPECT_TRUE(has(run("vorl.write_bytes(0x803FFFFC, 'hello')"), "5 bytes at address 0x803ffffc run past"));
    for (uint32_t i = kArenaSize - 4; i < kArenaSize; i++)
        EXPECT_EQ(g_arena[i], 0xAB);
    EXPECT_EQ(run("vorl.write_bytes(0x803FFFFC, 'abcd')"), "");
    EXPECT_EQ(std::memcmp(g_arena + kArenaSize - 4, "abcd", 4), 0);

    // The value is checked before the address.
    EXPECT_TRUE(has(run("vorl.write8(0x90000000, 'x')"), "bad argument #2")) << run("vorl.write8(0x90000000, 'x')");
    EXPECT_TRUE(has(run("vorl.write_bytes(0x90000000, {})"), "bad argument #2"));
}

TEST(VorlMemory, ByteBlocksAndStrings)
{
    Started run;
    std::memset(g_arena + 0x1000, 'A', 5000);
    std::memset(g_arena + kArenaSize - 10, 'B', 10);
    std::memcpy(g_arena + 0x3000, "hi\0there", 9);

    EXPECT_EQ(run("#vorl.read_bytes(0x80001000, 4999)"), "4999");
    EXPECT_EQ(run("vorl.read_bytes(0x80003000, 8) == 'hi\\0there'"), "true");
    EXPECT_EQ(run("vorl.read_bytes(0x80003000, 0)"), "");
    EXPECT_EQ(run("#vorl.read_bytes(0x803FFFF6, 10)"), "10");
    EXPECT_TRUE(has(run("vorl.read_bytes(0x803FFFF6, 11)"), "run past the end"));
    // The length check comes first: 16 MiB passes it and then needs that much memory.
    EXPECT_TRUE(has(run("vorl.read_bytes(0x80000000, 16777216)"), "run past the end"));
    EXPECT_TRUE(has(run("vorl.read_bytes(0x80000000, 16777217)"), "bad argument #2 to 'read_bytes' (bad length)"));
    EXPECT_TRUE(has(run("vorl.read_bytes(0x90000000, -1)"), "(bad length)"));

    EXPECT_EQ(run("#vorl.read_string(0x80001000)"), "4096"); // no zero byte in the first 4096
    EXPECT_EQ(run("#vorl.read_string(0x80001000, 10)"), "10");
    EXPECT_EQ(run("#vorl.read_string(0x80001000, 0)"), "0");
    EXPECT_EQ(run("#vorl.read_string(0x80001000, -5)"), "0");
    EXPECT_EQ(run("vorl.read_string(0x80003000)"), "hi");
    EXPECT_EQ(run("vorl.read_string(0x803FFFF6, 100)"), "BBBBBBBBBB"); // stops at the arena's end
    EXPECT_TRUE(has(run("vorl.read_string(0x80400000)"), "is not game memory"));
}

TEST(VorlMemory, HostCopiesOfVariablesByTheAddressSymGives)
{
    Started run;
    const GameVariableRecord& v = variable_named("g_tim_info"); // plain bytes
    ASSERT_NE(v.host, nullptr);
    std::vector<uint8_t> saved(static_cast<uint8_t*>(v.host), static_cast<uint8_t*>(v.host) + v.size);
    const std::string host = handle_of(v);
    const std::string last = std::to_string(std::stoull(host) + v.size - 1);
    const std::string real = std::to_string(reinterpret_cast<uintptr_t>(v.host));

    EXPECT_EQ(run(std::string("vorl.sym('") + v.name + "')"), host + "," + std::to_string(v.size) + ",host");
    EXPECT_GE(std::stoull(host), kHostHandleBase) << "a handle, never the copy's host address";
    EXPECT_EQ(run(statements("vorl.write32(" + host + ", 0x01020304) vorl.write8(" + last + ", 9)")), "");
    EXPECT_EQ(static_cast<uint8_t*>(v.host)[0], 4);
    EXPECT_EQ(static_cast<uint8_t*>(v.host)[3], 1);
    EXPECT_EQ(static_cast<uint8_t*>(v.host)[v.size - 1], 9);
    EXPECT_EQ(run("vorl.read16(" + host + ")"), "772");
    EXPECT_TRUE(has(run("vorl.read16(" + last + ")"), "run past the end")); // the copy's end is the region's
    EXPECT_TRUE(has(run("vorl.read8(" + last + " + 1)"), "is not game memory"));
    EXPECT_EQ(run("#vorl.read_bytes(" + host + ", " + std::to_string(v.size) + ")"), std::to_string(v.size));
    std::memcpy(v.host, saved.data(), saved.size());
    // The host address itself names no memory for a script, nor does vorl.address turn it
    // into anything that does.
    EXPECT_TRUE(has(run("vorl.read8(" + real + ")"), "is not game memory"));
    EXPECT_TRUE(has(run("vorl.write8(" + real + ", 1)"), "is not game memory"));
    EXPECT_EQ(run("vorl.address(" + real + ")"), real);
    EXPECT_EQ(run("vorl.address(" + host + ")"), host);
}

// Host copies hold host pointers and the sizes, counts and heads host code copies and
// indexes by: no write of a script reaches a byte of one, whatever its width, while the
// plain data beside them stays writable.
TEST(VorlMemory, OnlyThePlainDataOfHostCopiesIsWritable)
{
    Started run;
    const char* pointer = "a host pointer";
    struct Case {
        const char* symbol;
        size_t offset; // from the copy's handle
        const char* write; // a call with %s for the address
        const char* refused; // what the error names, or null when the write works
    } cases[] = {
        {"g_bg_curve_polyline", 0, "vorl.write32(%s, 0x41414141)", pointer},
        {"g_bg_curve_polyline", 3, "vorl.write8(%s, 0x41)", pointer},
        {"g_lz_magic", 0, "vorl.write_bytes(%s, 'AAAA')", pointer},
        {"g_node_text_strings", 4 * 11, "vorl.write32(%s, 0x80010000)", pointer},
        {"g_vorl_idle_anims", offsetof(AnimSlot, pack) + 7, "vorl.write16(%s, 1)", pointer},
        {"g_vorl_idle_anims", offsetof(AnimSlot, handle), "vorl.write16(%s, 1)", nullptr},
        {"g_vorl_idle_anims", offsetof(AnimSlot, handle), "vorl.write_bytes(%s, '')", nullptr},
        {"g_cd_slots", sizeof(CdSlot) + offsetof(CdSlot, dest), "vorl.write32(%s, 0)", pointer},
        {"g_cd_slots", sizeof(CdSlot) + offsetof(CdSlot, size), "vorl.write32(%s, 0)", "g_cd_slots[1].size, a size"},
        {"g_cd_slots", offsetof(CdSlot, capacity), "vorl.write8(%s, 0xFF)", "g_cd_slots[0].capacity, a size"},
        {"g_cd_slots", offsetof(CdSlot, busy), "vorl.write32(%s, 1)", "g_cd_slots[0].busy, a size"},
        {"g_cd_slots", offsetof(CdSlot, start_sector), "vorl.write32(%s, 16)", nullptr},
        // The CD thread counts its retries there while the game runs.
        {"g_cd_slots", 2 * sizeof(CdSlot) + offsetof(CdSlot, attempts), "vorl.write32(%s, 0)",
         "g_cd_slots[2].attempts, a size"},
        {"g_cd_slots", offsetof(CdSlot, attempts) + 3, "vorl.write8(%s, 1)", "g_cd_slots[0].attempts, a size"},
        {"g_ot", offsetof(GsOT, length), "vorl.write32(%s, 24)", "g_ot[0].length, a size"},
        {"g_ot", sizeof(GsOT) + offsetof(GsOT, length), "vorl.write32(%s, 24)", "g_ot[1].length, a size"},
        {"g_ot", offsetof(GsOT, length) + 4, "vorl.write8(%s, 1)", "padding of g_ot[0]"},
        {"g_ot", offsetof(GsOT, offset), "vorl.write_bytes(%s, 'abcdefgh')", nullptr}, // offset and point
        {"g_ot", offsetof(GsOT, point), "vorl.write_bytes(%s, 'abcdefgh')", pointer}, // point and tag
        {"g_ot_tags0", sizeof(HostTag) * 3, "vorl.write8(%s, 0)", pointer}, // a packet header's link
        {"g_ot_tags0", sizeof(HostTag) * 3 + offsetof(HostTag, len), "vorl.write16(%s, 0)",
         "g_ot_tags0[3].len, a size"},
        {"g_ot_tags0", sizeof(HostTag) * 3 + offsetof(HostTag, spare), "vorl.write16(%s, 0)", nullptr},
        {"g_voice_clips", offsetof(VoiceClip, data), "vorl.write32(%s, 0)", pointer},
        {"g_voice_clips", offsetof(VoiceClip, head), "vorl.write32(%s, -16)", "g_voice_clips[0].head, a size"},
        {"g_voice_clips", sizeof(VoiceClip) + offsetof(VoiceClip, size), "vorl.write32(%s, 0x7FFFFFFF)",
         "g_voice_clips[1].size, a size"},
        {"g_voice_clips", offsetof(VoiceClip, underscore), "vorl.write16(%s, 1)", nullptr},
        {"g_tim_info", 0, "vorl.write_bytes(%s, string.rep('x', 32))", nullptr}, // plain bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.symbol) + " + " + std::to_string(c.offset) + ": " + c.write);
        const GameVariableRecord& v = variable_named(c.symbol);
        ASSERT_NE(v.host, nullptr);
        uint8_t* copy = static_cast<uint8_t*>(v.host);
        const std::vector<uint8_t> saved(copy, copy + v.size);
        char chunk[160];
        const std::string address = handle_of(v) + " + " + std::to_string(c.offset);
        std::snprintf(chunk, sizeof chunk, c.write, address.c_str());
        const std::string got = run(chunk);
        const bool unchanged = std::equal(saved.begin(), saved.end(), copy);
        std::memcpy(copy, saved.data(), saved.size());
        if (c.refused != nullptr) {
            EXPECT_TRUE(has(got, std::string("hold ") + c.refused)) << got;
            EXPECT_TRUE(has(got, "which mods can't write")) << got;
            EXPECT_TRUE(unchanged);
        } else {
            EXPECT_EQ(got, "");
        }
    }
    // A game function is not handed such a field to write either.
    EXPECT_EQ(run("vorl.write_bytes(0x80001000, 'X\\0')"), "");
    EXPECT_TRUE(has(run("vorl.call('cd_find_file', 0x80001000, " + handle_of(variable_named("g_ot")) + ")"),
                    "fields that scripts can't write"));
}

// The length of an ordering table bounds what clearing it writes: a script that could set
// it would make the next frame clear far past the table's entries.
TEST(VorlMemory, AnOrderingTableKeepsItsLengthWhateverAScriptWrites)
{
    Started run;
    const GsOT saved = g_ot[0];
    g_ot[0] = GsOT {};
    g_ot[0].length = 14;
    g_ot[0].org = g_ot_tags0;
    EXPECT_TRUE(has(run("vorl.write32(" + handle_of(variable_named("g_ot")) + ", 24)"), "which mods can't write"));
    GsClearOt(0, 0, &g_ot[0]);
    EXPECT_EQ(g_ot[0].length, 14u);
    EXPECT_EQ(g_ot[0].tag, g_ot_tags0 + (1 << 14) - 1);
    g_ot[0] = saved;
}

// A host pointer reads as the console address it points at, or 0; a table of pointers
// reads as the console's table, 4 bytes an entry, over exactly the size vorl.sym gives.
// Reads near the end of every host copy: those that end at its last byte give the bytes,
// those that run one byte further are errors, however large the copy is in the host.
TEST(VorlMemory, ReadsEndWhereEachHostCopyEnds)
{
    Started run;
    std::string checks = "local bad = {}\n"
                         "local function sweep(name, handle, size)\n"
                         "  for back = 1, 8 do\n"
                         "    for _, width in ipairs({1, 2, 4, 8}) do\n"
                         "      if back <= size then\n"
                         "        local ok, got = pcall(vorl.read_bytes, handle + size - back, width)\n"
                         "        local fits = width <= back\n"
                         "        if ok ~= fits or (ok and #got ~= width) or (not ok and not got:find('run past the end')) then\n"
                         "          bad[#bad + 1] = name .. ' -' .. back .. ' x' .. width .. ': ' .. tostring(got)\n"
                         "        end\n"
                         "        local reader = ({[1] = vorl.read8, [2] = vorl.read16, [4] = vorl.read32})[width]\n"
                         "        if reader and pcall(reader, handle + size - back) ~= fits then\n"
                         "          bad[#bad + 1] = name .. ' -' .. back .. ' read' .. width\n"
                         "        end\n"
                         "      end\n"
                         "    end\n"
                         "  end\n"
                         "end\n";
    int copies = 0;
    for (int i = 0; i < kGameVariableCount; i++) {
        const GameVariableRecord& v = g_game_variables[i];
        if (v.host == nullptr)
            continue;
        copies++;
        checks += std::string("sweep('") + v.name + "', vorl.sym('" + v.name + "'))\n";
    }
    checks += "return table.concat(bad, '\\n')";
    ASSERT_GT(copies, 0);
    EXPECT_EQ(run("(function() " + checks + " end)()"), "");
}

TEST(VorlMemory, HostCopiesShowPointersAsConsoleAddresses)
{
    Started run;
    static char outside[] = "host";
    void* before[14];
    std::memcpy(before, g_node_text_strings, sizeof before);
    const uint32_t expected[14] = {0x80073000, 0, 0x80000000, 0x803FFFFF, 0,          0x80010004, 0x80200000,
                                   0x80000010, 0, 0x80001111, 0x80002222, 0x80003333, 0x80004444, 0x80005555};
    for (int i = 0; i < 14; i++)
        g_node_text_strings[i] = expected[i] != 0 ? g_arena + (expected[i] - 0x80000000u) : nullptr;
    g_node_text_strings[4] = outside; // a host address outside console memory reads as 0
    g_node_text_strings[8] = outside + 1;
    const std::string table = handle_of(variable_named("g_node_text_strings"));
    EXPECT_EQ(run("(select(2, vorl.sym('g_node_text_strings')))"), "1668"); // 417 entries of 4 bytes
    for (int i = 0; i < 14; i++)
        EXPECT_EQ(run("vorl.read32(" + table + " + " + std::to_string(4 * i) + ")"), std::to_string(expected[i]))
            << "entry " << i;
    std::string first_six = "string.pack('<I4I4I4I4I4I4'";
    for (int i = 0; i < 6; i++)
        first_six += ", " + std::to_string(expected[i]);
    EXPECT_EQ(run("vorl.read_bytes(" + table + ", 24) == " + first_six + ")"), "true");
    EXPECT_EQ(run("vorl.read16(" + table + " + 2)"), "32775"); // the upper half of 0x80073000
    void* const last = g_node_text_strings[416];
    g_node_text_strings[416] = g_arena + 0x416;
    EXPECT_EQ(run("vorl.read32(" + table + " + 1664)"), std::to_string(0x80000416u)); // the last entry
    g_node_text_strings[416] = last;
    EXPECT_TRUE(has(run("vorl.read8(" + table + " + 1668)"), "is not game memory"));
    std::memcpy(g_node_text_strings, before, sizeof before);

    // Pointers inside records, with the data around them, and the padding between fields.
    const VoiceClip clip = g_voice_clips[0];
    g_voice_clips[0] = VoiceClip {g_arena + 0x200100, 7, 3, 1, 99};
    const std::string clips = handle_of(variable_named("g_voice_clips"));
    EXPECT_EQ(run("vorl.read32(" + clips + "), vorl.read32(" + clips + " + 4), vorl.read32(" + clips +
                  " + 8), vorl.read32(" + clips + " + 20)"),
              "2149581056,0,7,99");
    g_voice_clips[0] = clip;
    const GsOT ot = g_ot[0];
    std::memset(&g_ot[0], 0xFF, sizeof g_ot[0]);
    g_ot[0].org = g_ot_tags0; // a host copy is no console memory
    const std::string ots = handle_of(variable_named("g_ot"));
    EXPECT_EQ(run("vorl.read32(" + ots + " + 4), vorl.read32(" + ots + " + 8), vorl.read32(" + ots + " + 12)"),
              "0,0,0");
    g_ot[0] = ot;
    // One pointer is one entry of 4 bytes, whatever the console kept beside it.
    u8* const pcm = g_voice_pcm;
    g_voice_pcm = g_arena + 0x1000;
    EXPECT_EQ(run("vorl.read32(vorl.sym('g_voice_pcm')), (select(2, vorl.sym('g_voice_pcm')))"), "2147487744,4");
    g_voice_pcm = pcm;
}

TEST(VorlGame, SymFunctionsAndUnknownNames)
{
    Started run;
    int console_variable = -1;
    for (int i = 0; i < kGameVariableCount && console_variable < 0; i++)
        if (g_game_variables[i].host == nullptr && g_game_variables[i].size > 0)
            console_variable = i;
    ASSERT_GE(console_variable, 0);
    const GameVariableRecord& v = g_game_variables[console_variable];
    EXPECT_EQ(run(std::string("vorl.sym('") + v.name + "')"),
              std::to_string(v.address) + "," + std::to_string(v.size) + ",ps1");
    // A function is named by a number that is no host address and no memory.
    EXPECT_EQ(run("vorl.sym('heap_get_free')"), std::to_string(kFunctionHandleBase + GFN_heap_get_free) + ",0,function");
    EXPECT_TRUE(has(run("vorl.read8(vorl.sym('heap_get_free'))"), "is not game memory"));
    EXPECT_EQ(run("select('#', vorl.sym('no_such_name'))"), "0"); // no values at all, not nil

    EXPECT_EQ(run("#vorl.functions()"), std::to_string(kGameFunctionCount));
    EXPECT_EQ(run("vorl.functions()[1].name, vorl.functions()[1].signature"),
              std::string(g_game_functions[0].name) + "," + g_game_functions[0].signature);
    EXPECT_EQ(run("vorl.functions()[" + std::to_string(GFN_lz_decompress + 1) + "].signature"), "void * (u8 *, s32)");

    EXPECT_TRUE(has(run("vorl.call('nope')"), "no game function named nope"));
    EXPECT_TRUE(has(run("vorl.hook('nope', print)"), "no game function named nope"));
    EXPECT_TRUE(has(run("vorl.plugin('nope', 1)"), "no plugin command named nope"));
    EXPECT_TRUE(has(run("vorl.on('tick', print)"), "unknown event tick (frame, draw, menu, quit)"));
    EXPECT_EQ(run("vorl.version, vorl.dir"), "1," + run.s.runtime("M")->dir);
}

namespace {

struct CursorCall {
    int calls = 0;
    int32_t a = -99, b = -99;
};
CursorCall g_cursor;
s32 cursor_override(s32 a, s32 b)
{
    g_cursor.calls++;
    g_cursor.a = a;
    g_cursor.b = b;
    return 7;
}

void* g_lz_seen = nullptr;
void* g_lz_answer = nullptr;
void* lz_override(u8* data, s32)
{
    g_lz_seen = data;
    return g_lz_answer;
}

} // namespace

// vorl.call refuses a function that draws until the game's ordering tables exist: the
// tests that call one stand them up themselves, whichever test ran before.
class GraphicsUp {
public:
    GraphicsUp() : saved_(g_ot[0])
    {
        if (g_ot[0].org == nullptr)
            g_ot[0].org = g_ot_tags0;
    }
    ~GraphicsUp() { g_ot[0] = saved_; }
    GraphicsUp(const GraphicsUp&) = delete;
    GraphicsUp& operator=(const GraphicsUp&) = delete;

private:
    GsOT saved_;
};

TEST(VorlGame, CallGoesThroughTheDispatchEntry)
{
    const GraphicsUp graphics;
    Started run;
    ASSERT_EQ(hook_override_function("site_move_cursor", reinterpret_cast<void*>(&cursor_override), nullptr), 0);
    ASSERT_EQ(hook_override_function("lz_decompress", reinterpret_cast<void*>(&lz_override), nullptr), 0);

    // Missing values are 0, booleans 1 and 0, extra values ignored.
    EXPECT_EQ(run("vorl.call('site_move_cursor', 5)"), "7");
    EXPECT_EQ(g_cursor.a, 5);
    EXPECT_EQ(g_cursor.b, 0);
    EXPECT_EQ(run("vorl.call('site_move_cursor', true, false, 99)"), "7");
    EXPECT_EQ(g_cursor.a, 1);
    EXPECT_EQ(g_cursor.b, 0);
    EXPECT_EQ(run("vorl.call('site_move_cursor', -3, 0x100000004)"), "7"); // narrowed to s32
    EXPECT_EQ(g_cursor.a, -3);
    EXPECT_EQ(g_cursor.b, 4);
    // An argument's error names the game function and counts its own arguments, called
    // directly or through pcall; the functions of vorl and vorl.ui are named either way.
    const std::pair<const char*, const char*> errors[] = {
        {"vorl.call('site_move_cursor', 'x')",
         "vorl.call: bad argument #1 to site_move_cursor (number expected, got string)"},
        {"select(2, pcall(vorl.call, 'site_move_cursor', 1, 1.5))",
         "vorl.call: bad argument #2 to site_move_cursor (number has no integer representation)"},
        {"select(2, pcall(vorl.call, 'lz_decompress', 0x90000000, 3))",
         "vorl.call: bad argument #1 to lz_decompress (neither a console address nor inside a game"},
        {"select(2, pcall(vorl.read8))", "bad argument #1 to 'vorl.read8' (number expected, got no value)"},
        {"select(2, pcall(vorl.hook, 'site_move_cursor'))", "bad argument #2 to 'vorl.hook' (function expected"},
    };
    for (const auto& [call, error] : errors) {
        const std::string got = run(call);
        EXPECT_TRUE(has(got, error)) << call << ": " << got;
    }

    // Pointers: console addresses in, console addresses out (a heap block, as the function
    // returns; the test builds stop an answer of another kind at the dispatch entry).
    ASSERT_EQ(heap_init(arena_at(0x80200000u), 0x1000), 1);
    g_lz_answer = heap_alloc(16);
    ASSERT_NE(g_lz_answer, nullptr);
    EXPECT_EQ(run("vorl.call('lz_decompress', 0x80001000, 3)"),
              std::to_string(arena_console_address(static_cast<uint8_t*>(g_lz_answer))));
    EXPECT_EQ(g_lz_seen, g_arena + 0x1000);
    g_lz_answer = nullptr;
    EXPECT_EQ(run("vorl.call('lz_decompress', 0x00001004, 3)"), "0");
    EXPECT_EQ(g_lz_seen, g_arena + 0x1004);
    g_lz_seen = nullptr;
    EXPECT_TRUE(has(run("vorl.call('lz_decompress', 0x90000000, 3)"), "neither a console address nor inside a game"));
    EXPECT_EQ(g_lz_seen, nullptr) << "a refused pointer never reaches the game";
}

// A pointer argument names at least the memory the function uses there: a fixed buffer,
// as many bytes as another argument says, a text ending inside its memory, or console
// memory where the function stops at its end. Anything less is a Lua error, before the
// function runs.
TEST(VorlGame, CallPointersNameTheMemoryTheFunctionUses)
{
    Started run;
    const std::string tim_info = handle_of(variable_named("g_tim_info"));
    std::vector<uint8_t> saved(g_tim_info, g_tim_info + sizeof g_tim_info);
    EXPECT_EQ(run("vorl.write_bytes(" + tim_info + ", string.rep('x', 32))"), "");
    // Movie frames of 1 and of 64 codes, one at the very end of console memory.
    EXPECT_EQ(run(statements("vorl.write32(0x803FFFFC, 1) vorl.write32(0x80100000, 64)")), "");
    struct Case {
        std::string call;
        const char* error; // part of the message, or null when the call runs
    } cases[] = {
        {"vorl.call('save_build_image', " + tim_info + ")", "32 bytes where the game uses 8192"},
        {"vorl.call('save_build_image', 0x803FF000)", "4096 bytes where the game uses 8192"},
        {"vorl.call('save_apply_image', 0x803FFFFF)", "1 bytes where the game uses 8192"},
        {"vorl.call('lz_decompress', " + tim_info + ", 33)", "32 bytes where the game uses 33"},
        {"vorl.call('text_window_set_text', 0, 0, " + tim_info + ", 0)", "no zero byte"},
        {"vorl.call('tim_upload', " + tim_info + ")", "console memory there"},
        {"vorl.call('node_find_by_keyword', 0, 0, 0x803FFFFE, 0x80100000)", nullptr},
        // An s16 the function reads at an odd address.
        {"vorl.call('node_find_by_keyword', 0, 0, 0x803FFFFF, 0x80100000)", "no multiple of 2"},
        // A count of lines, each of 32 bytes.
        {"vorl.call('anim_apply_mask', 0x803FFF00, 0, 0, 9)", "256 bytes where the game uses 288"},
        {"vorl.call('anim_apply_mask', 0x803FFF00, 0, 0, 8)", nullptr},
        // A text that the function lengthens: its zero byte, then room for the number.
        {"vorl.call('sjis_append_number', 0x803FFFDF, 0, 0)", "33 bytes where the game uses 34"},
        {"vorl.call('sjis_append_number', 0x803FFFDE, 0, 0)", nullptr},
        // The run-level table of the movie decoder, and a frame's codes and what they decode
        // to, as long as the count at their front says.
        {"vorl.call('vlc_build_table', 0x803FFFFC)", "4 bytes where the game uses 222"},
        {"vorl.call('vlc_build_table', 0x803FFF22)", nullptr},
        {"vorl.call('vlc_decode_frame', 0x803FFFFC, 0x80200000)", "4 bytes where the game uses 7"},
        {"vorl.call('vlc_decode_frame', 0x80100000, 0x803FFF80)", "128 bytes where the game uses 136"},
        {"vorl.call('vlc_decode_frame', 0x80100000, 0x803FFF78)", nullptr},
        {"vorl.call('save_build_image', 0x80100000)", nullptr},
        {"vorl.call('lz_decompress', " + tim_info + ", 32)", nullptr}, // no packed data: nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        const std::string got = run(c.call);
        if (c.error != nullptr) {
            EXPECT_EQ(got.rfind("error: ", 0), 0u) << got;
            EXPECT_TRUE(has(got, c.error)) << got;
        } else {
            EXPECT_EQ(got.rfind("error: ", 0), std::string::npos) << got;
        }
    }
    std::memcpy(g_tim_info, saved.data(), saved.size());

    // A count of lines in a host copy: every byte the lines take is checked, not only the
    // first line's, so three lines from inside one sprite never reach the next one's length.
    const std::string bars = handle_of(variable_named("g_msgbox_bars"));
    std::vector<uint8_t> bars_saved(reinterpret_cast<uint8_t*>(g_msgbox_bars),
                                    reinterpret_cast<uint8_t*>(g_msgbox_bars) + sizeof g_msgbox_bars);
    const std::string three_lines = run("vorl.call('anim_apply_mask', " + bars + " + 12, 0, 16, 3)");
    EXPECT_TRUE(has(three_lines, "fields that scripts can't write")) << three_lines;
    EXPECT_TRUE(std::equal(bars_saved.begin(), bars_saved.end(), reinterpret_cast<uint8_t*>(g_msgbox_bars)));
    EXPECT_EQ(run("vorl.call('anim_apply_mask', " + bars + " + 12, 0, 16, 1)"), "");
    std::memcpy(g_msgbox_bars, bars_saved.data(), bars_saved.size());
}

// Every pointer a script hands a game function is aligned as what the function reads there:
// the type it points at, or the alignment the table names for a void pointer. One byte off
// an aligned address is refused at every such place of every function, before it runs.
TEST(VorlGame, EveryPointerPlaceRefusesAnAddressOffItsAlignment)
{
    Started run;
    int places = 0;
    for (int f = 0; f < kGameFunctionCount; f++) {
        const FunctionPointerUses& uses = g_pointer_uses[f];
        for (int u = 0; u < uses.count; u++) {
            const PointerUse& use = uses.uses[u];
            if (use.align <= 1)
                continue;
            SCOPED_TRACE(std::string(g_game_functions[f].name) + " argument " + std::to_string(use.place));
            ++places;
            // Other arguments: counts of none, and pointer arguments' host addresses of zeros.
            std::memset(arena_at(0x80180000u), 0, 16);
            uint64_t words[8] = {};
            for (int k = 1; k < 8 && g_game_functions[f].type_code[k] != '\0'; k++)
                if (g_game_functions[f].type_code[k] == 'p')
                    words[k - 1] = reinterpret_cast<uintptr_t>(arena_at(0x80180000u));
            uint64_t host = 0;
            std::string why;
            EXPECT_FALSE(script_pointer_for(f, use.place, 0x80100001, words, &host, why));
            EXPECT_TRUE(has(why, "no multiple of " + std::to_string(use.align))) << why;
            why.clear();
            script_pointer_for(f, use.place, 0x80100000, words, &host, why);
            EXPECT_FALSE(has(why, "no multiple")) << why;
        }
    }
    EXPECT_GE(places, 20) << "the typed pointer places of the function table";
}

TEST(VorlGame, CallFromInsideItsOwnHookRunsTheWholeChainAgain)
{
    const GraphicsUp graphics;
    Scripts s;
    s.mod("M",
          "vorl.hook('site_move_cursor', function(original, a, b)\n"
          "  if a < 3 then return vorl.call('site_move_cursor', a + 1, b) + 100 end\n"
          "  return original()\n"
          "end)");
    s.start();
    ASSERT_EQ(hook_override_function("site_move_cursor", reinterpret_cast<void*>(&cursor_override), nullptr), 0);
    g_cursor = {};
    EXPECT_EQ(site_move_cursor(0, 6), 307);
    EXPECT_EQ(g_cursor.calls, 1);
    EXPECT_EQ(g_cursor.a, 3);
    EXPECT_EQ(g_cursor.b, 6);
    EXPECT_TRUE(s.log("M").empty());
}

TEST(VorlTable, ToastFrameAndTime)
{
    Started run;
    g_toast = {};
    EXPECT_EQ(run("vorl.toast('nobody listens')"), "") << "no toast installed: nothing happens";
    mods_set_toast(toast_spy);
    EXPECT_EQ(run("vorl.toast('hi\\0there')"), "");
    EXPECT_EQ(g_toast.text, "hi"); // up to the first zero byte
    EXPECT_FLOAT_EQ(g_toast.seconds, 3.0f);
    EXPECT_EQ(run("vorl.toast('later', 1.5)"), "");
    EXPECT_EQ(g_toast.text, "later");
    EXPECT_FLOAT_EQ(g_toast.seconds, 1.5f);
    EXPECT_EQ(g_toast.calls, 2);
    // A long text is cut to what a toast holds; odd times become the longest or none.
    struct Case {
        const char* chunk;
        size_t length;
        float seconds;
    } cases[] = {
        {"vorl.toast(string.rep('t', 4 << 20))", kModToastBytes, 3.0f},
        {"vorl.toast('long', 1e300)", 4, 3600.0f},
        {"vorl.toast('long', math.huge)", 4, 3600.0f},
        {"vorl.toast('nan', 0/0)", 3, 3600.0f},
        {"vorl.toast('past', -5)", 4, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chunk);
        EXPECT_EQ(run(c.chunk), "");
        EXPECT_EQ(g_toast.text.size(), c.length);
        EXPECT_FLOAT_EQ(g_toast.seconds, c.seconds);
    }
    mods_set_toast(nullptr);

    frame_count_advance();
    EXPECT_EQ(run("vorl.frame()"), std::to_string(frame_count()));
    EXPECT_EQ(run("math.type(vorl.frame()), math.type(vorl.time()), vorl.time() >= 0"), "integer,float,true");
}
