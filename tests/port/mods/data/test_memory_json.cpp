// memory.json: where a patch goes, what it writes, and that nothing is written outside
// console RAM or outside the plain data of a variable's host copy.
#include <gtest/gtest.h>

#include <cstddef>

#include "game/registry/game_variables.gen.h"
#include "tests/port/mods/data/data_files_test_util.h"

namespace {

using data_test::DataFiles;
using data_test::Handled;
using data_test::hex;

// Feeds memory.json patches to their handler and checks the report, its level and the bytes that
// end up in console RAM or in a variable's host copy. The table-driven tests go through run_cases,
// which repeats the list as a check and as an apply; the host copy tests do the same with their
// own loops, since they must save and restore memory the reload isn't relied on to reset. Those
// tests find a variable's record by its exact name in a table ended by a null name, and an unknown
// name throws, so a renamed variable fails the test instead of yielding a null record.
const GameVariableRecord& variable(const char* name)
{
    for (const GameVariableRecord* v = g_game_variables; v->name; ++v)
        if (std::string(v->name) == name)
            return *v;
    throw std::out_of_range(name);
}

// A console-memory variable of 4 bytes, and one with a host copy.
constexpr const char* kWord = "g_vorl_save_anim_file";
// The tests below also rely on this variable being 16 bytes long, and one expected message spells
// its name out, so choosing another variable means changing those too.
constexpr const char* kHosted = "g_vorl_idle_anims";

// The bytes are looked up by their 0x80000000-view address whichever view the patch itself used.
// The expected string also sets how many bytes are read, so it may run past the patch to show that
// the next byte stayed 00.
struct Case {
    const char* patches; // the array's elements
    const char* report;
    uint32_t address; // where the bytes are looked at (0: nothing written anywhere checked)
    const char* bytes; // expected there, "aa bb ..."
};

void run_cases(const std::vector<Case>& cases)
{
    for (const bool apply : {false, true}) {
        for (const Case& c : cases) {
            data_test::program().load_live();
            Handled run(memory_file, std::string("{\"patches\": [\n") + c.patches + "]}", apply);
            ASSERT_EQ(run.error, "") << c.patches;
            EXPECT_EQ(run.report.text, c.report) << c.patches << " apply " << apply;
            // Zero switches the byte comparison off; address 0 of console RAM is still checked,
            // because cases name it as 0x80000000.
            if (c.address != 0) {
                EXPECT_EQ(run.bytes(c.address, hex(c.bytes).size()), hex(c.bytes)) << c.patches << " apply " << apply;
            }
        }
    }
}

TEST_F(DataFiles, PatchPlacesAndTheirLimits)
{
    // This is the report when the start of a patch is acceptable but its last byte isn't: two
    // bytes at 0xA03FFFFF need one byte more than there is.
    const std::string top = "outside the game's memory";
    // This is the report when no usable start can be made out: no address, text without a leading
    // number, an empty string, a fraction, or a number outside the three views.
    const char* where = "a patch needs \"symbol\" (a game variable) or \"address\" (0x80000000 to 0x803FFFFF, or "
                        "the same in the 0x00000000 or 0xA0000000 view)";
    // The reports built with c_str() point into temporary strings that live until this whole call
    // ends, so the list has to be written inside the call; kept in a local vector first, its
    // pointers would dangle. Text addresses may be hex, octal or decimal: 020000200000 in octal is
    // 2147549184, or 0x80010000, and trailing letters are ignored. A plain 65540 is 0x10004 in the
    // low view, so it lands at 0x80010004. For offsets, 0x801FFFFF plus 2097151 is 0x803FFFFE,
    // where two bytes just fit; one more is refused. An offset of 4194304, the full RAM size, is
    // refused even with no bytes to write.
    run_cases({
        {R"({"address": "0x80010000", "bytes": "5a"})", "", 0x80010000u, "5a"},
        {R"({"address": 2147549184, "bytes": "5b"})", "", 0x80010000u, "5b"},
        {R"({"address": "020000200000", "bytes": "5c"})", "", 0x80010000u, "5c"}, // octal
        {R"({"address": "2147549184xyz", "bytes": "5d"})", "", 0x80010000u, "5d"},
        {R"({"address": "0x801FFFFF", "bytes": "5e"})", "", 0x801FFFFFu, "5e"},
        // Console RAM as scripts and plugins name it: its three views, heap half included.
        {R"({"address": "0", "bytes": "60"})", "", 0x80000000u, "60"},
        {R"({"address": "0x80200000", "bytes": "61"})", "", 0x80200000u, "61"},
        {R"({"address": "0xA03FFFFF", "bytes": "62"})", "", 0x803FFFFFu, "62"},
        {R"({"address": 65540, "bytes": "63"})", "", 0x80010004u, "63"},
        {R"({"address": "0xA0400000", "bytes": "5f"})", (std::string("line 2: ") + where).c_str(), 0, ""},
        {R"({"address": "0xE0010000", "bytes": "5f"})", (std::string("line 2: ") + where).c_str(), 0x80010000u, "00"},
        {R"({"address": "0x00400000", "bytes": "5f"})", (std::string("line 2: ") + where).c_str(), 0, ""},
        {R"({"address": "xyz", "bytes": "5f"})", (std::string("line 2: ") + where).c_str(), 0x80000000u, "00"},
        {R"({"address": "", "bytes": "5f"})", (std::string("line 2: ") + where).c_str(), 0, ""},
        {R"({"address": "0xA03FFFFF", "bytes": "01 02"})", "line 2: outside the game's memory", 0x803FFFFFu, "00"},
        {R"({"address": 2147549184.5, "bytes": "5f"})", (std::string("line 2: ") + where).c_str(), 0x80010000u, "00"},
        {R"({"address": 1e300, "bytes": "5f"})", (std::string("line 2: ") + where).c_str(), 0, ""},
        {R"({"address": "0x7FFFFFFF", "bytes": "5f"})", (std::string("line 2: ") + where).c_str(), 0, ""},
        {R"({"address": "0x1ffffffffffffffff", "bytes": "5f"})", (std::string("line 2: ") + where).c_str(), 0, ""},
        {R"({"bytes": "5f"})", (std::string("line 2: ") + where).c_str(), 0, ""},
        {R"(7)", (std::string("line 2: ") + where).c_str(), 0, ""},
        // The offset reaches the whole arena, heap half included, and not a byte beyond.
        {R"({"address": "0x801FFFFF", "offset": 2097151, "bytes": "77 88"})", "", 0x803FFFFEu, "77 88"},
        {R"({"address": "0x801FFFFF", "offset": 2097152, "bytes": "77 88"})", ("line 2: " + top).c_str(), 0x803FFFFEu,
         "00 00"},
        {R"({"address": "0x80000000", "offset": 4194304, "bytes": ""})", "line 2: \"offset\" is a byte count", 0, ""},
        {R"({"address": "0x80010000", "offset": -1, "bytes": "01"})", "line 2: \"offset\" is a byte count", 0, ""},
        {R"({"address": "0x80010000", "offset": 1.5, "bytes": "01"})", "line 2: \"offset\" is a byte count", 0, ""},
        {R"({"address": "0x80010000", "offset": "4", "bytes": "01"})", "line 2: \"offset\" is a byte count", 0, ""},
        // "symbol" wins over "address" whenever it is a string.
        {R"({"symbol": "g_vorl_save_anim_file", "address": "0x80010000", "bytes": "01 02"})", "", 0x800A5FE4u, "01 02"},
        {R"({"symbol": 5, "address": "0x80010000", "bytes": "03"})", "", 0x80010000u, "03"},
        {R"({"symbol": "G_vorl_save_anim_file", "bytes": "03"})",
         "line 2: no game variable named G_vorl_save_anim_file", 0, ""},
    });
}

TEST_F(DataFiles, PatchDataByBytesStringOrTypedValues)
{
    // Hex digits are paired across spaces, tabs and newlines, so "0 0" is the single byte 00. An
    // odd digit count, a carriage return or a 0x prefix refuses the whole patch.
    const char* bad_hex = "line 2: \"bytes\" is hex, e.g. \"00 1F A0\"";
    // This covers values that can't be taken as whole numbers at all. Unlike a number that is
    // merely too big for its type, such a value refuses the whole patch: after 1 and 1.5 as u16,
    // even the 1 isn't written.
    const char* values = "line 2: values are numbers";
    // A misfit keeps its low bytes: 300 is 0x12C, so u8 gets 2C, and 70000 is 0x11170, so s16 gets
    // 70 11. One note per patch names the first misfit, at that value's own line, and counts the
    // rest: in 0, 255, -5, 256, 257 it names -5 and reports 2 more. "bytes" that isn't a string
    // gives way to "string", and a "type" that isn't a string counts as absent, while a string
    // with an unknown type name gets the list of types. A single number may stand in place of the
    // "values" array, and an empty array is valid and writes nothing.
    run_cases({
        {R"({"address": "0x80010000", "bytes": "00 1f\tA0"})", "", 0x80010000u, "00 1f a0 00"},
        {R"({"address": "0x80010000", "bytes": "0 0"})", "", 0x80010000u, "00 00"},
        {R"({"address": "0x80010000", "bytes": "0\n0Ab\ncD"})", "", 0x80010000u, "00 ab cd"},
        {R"({"address": "0x80010000", "bytes": "001"})", bad_hex, 0x80010000u, "00 00"},
        {R"({"address": "0x80010000", "bytes": "00\r\n1f"})", bad_hex, 0x80010000u, "00 00"},
        {R"({"address": "0x80010000", "bytes": "0x1f"})", bad_hex, 0x80010000u, "00"},
        {R"({"address": "0x80010000", "bytes": ""})", "", 0x80010000u, "00"},
        {R"({"address": "0x80010000", "bytes": 5, "string": "ab"})", "", 0x80010000u, "61 62 00"},
        {R"({"address": "0x80010000", "string": ""})", "", 0x80010000u, "00"},
        {R"({"address": "0x80010000", "type": "u16", "values": [1, 2]})", "", 0x80010000u, "01 00 02 00"},
        {R"({"address": "0x80010000", "type": "s32", "values": -2})", "", 0x80010000u, "fe ff ff ff"},
        // A value outside its type is written as its low bytes, with a note.
        {R"({"address": "0x80010000", "type": "u8", "values": [300, -1]})",
         "line 2: 300 doesn't fit u8 (0 to 255); written as 0x2C, and 1 more value like it", 0x80010000u, "2c ff"},
        {R"({"address": "0x80010000", "type": "u8", "values": [0, 255,
-5, 256, 257]})",
         "line 3: -5 doesn't fit u8 (0 to 255); written as 0xFB, and 2 more values like it", 0x80010000u,
         "00 ff fb 00 01"},
        {R"({"address": "0x80010000", "type": "u16", "values": [-1]})",
         "line 2: -1 doesn't fit u16 (0 to 65535); written as 0xFFFF", 0x80010000u, "ff ff"},
        {R"({"address": "0x80010000", "type": "s16", "values": 70000})",
         "line 2: 70000 doesn't fit s16 (-32768 to 32767); written as 0x1170", 0x80010000u, "70 11"},
        {R"({"address": "0x80010000", "type": "s16", "values": [-32768, 32767, 32768]})",
         "line 2: 32768 doesn't fit s16 (-32768 to 32767); written as 0x8000", 0x80010000u, "00 80 ff 7f 00 80"},
        {R"({"address": "0x80010000", "type": "s8", "values": [-128, 127, -129]})",
         "line 2: -129 doesn't fit s8 (-128 to 127); written as 0x7F", 0x80010000u, "80 7f 7f"},
        {R"({"address": "0x80010000", "type": "u32", "values": [4294967295, 4294967296]})",
         "line 2: 4294967296 doesn't fit u32 (0 to 4294967295); written as 0x00000000", 0x80010000u,
         "ff ff ff ff 00 00 00 00"},
        {R"({"address": "0x80010000", "type": "s32", "values": [-2147483648, 2147483647, 2147483648]})",
         "line 2: 2147483648 doesn't fit s32 (-2147483648 to 2147483647); written as 0x80000000", 0x80010000u,
         "00 00 00 80 ff ff ff 7f 00 00 00 80"},
        {R"({"address": "0x80010000", "type": "s8", "values": []})", "", 0x80010000u, "00"},
        {R"({"address": "0x80010000", "type": "u16", "values": [1,
1.5]})",
         "line 3: values are numbers", 0x80010000u, "00 00"},
        {R"({"address": "0x80010000", "type": "u32", "values": [1e19]})", values, 0x80010000u, "00"},
        {R"({"address": "0x80010000", "type": "u32", "values": [-1e300, 1]})", values, 0x80010000u, "00"},
        {R"({"address": "0x80010000", "type": "u32", "values": "1"})", values, 0x80010000u, "00"},
        {R"({"address": "0x80010000", "type": "u64", "values": [1]})",
         "line 2: \"type\" is u8, s8, u16, s16, u32 or s32", 0x80010000u, "00"},
        {R"({"address": "0x80010000", "type": 8, "values": [1]})",
         "line 2: a patch needs \"bytes\", \"string\", or \"type\" with \"values\"", 0x80010000u, "00"},
        {R"({"address": "0x80010000", "type": "u8"})",
         "line 2: a patch needs \"bytes\", \"string\", or \"type\" with \"values\"", 0x80010000u, "00"},
    });
}

TEST_F(DataFiles, PatchesPastAVariableGetANoteAndNeverLeaveAHostCopy)
{
    // The offsets 14 and 15 below are chosen around a 16-byte end. Both preconditions are asserted
    // before the copy is touched, so leaving the test early here has nothing to restore.
    const GameVariableRecord& hosted = variable(kHosted);
    ASSERT_NE(hosted.host, nullptr);
    ASSERT_EQ(hosted.size, 16u);
    uint8_t* copy = static_cast<uint8_t*>(hosted.host);
    // The host copy is a variable of the running test program, so its bytes are saved here and put
    // back after the loop; otherwise later tests would find 0xEE in it.
    std::vector<uint8_t> saved(copy, copy + 16);

    for (const bool apply : {false, true}) {
        // 0xEE differs from all the patch bytes, so a byte that should not have been written can
        // be told apart in both passes.
        std::memset(copy, 0xEE, 16);
        data_test::program().load_live();
        // Offset 14 with two bytes ends exactly at the variable's end, the last position that
        // needs no report.
        Handled inside(memory_file,
                       std::string("{\"patches\": [{\"symbol\": \"") + kHosted +
                           "\", \"offset\": 14, \"bytes\": \"01 02\"}]}",
                       apply);
        EXPECT_EQ(inside.report.text, "");
        EXPECT_EQ(copy[14], apply ? 0x01 : 0xEE);
        EXPECT_EQ(copy[15], apply ? 0x02 : 0xEE);

        // Offset 15 with two bytes would end at 17, one too far. The first byte would still fit,
        // but a host copy is not written in part: the note about passing the end is followed by a
        // problem, and the patch is dropped.
        Handled past(memory_file,
                     std::string("{\"patches\": [{\"symbol\": \"") + kHosted +
                         "\", \"offset\": 15, \"bytes\": \"03 04\"}]}",
                     apply);
        EXPECT_EQ(past.report.text,
                  std::string("line 1: writes past the end of ") + kHosted +
                      " (16 bytes)\nline 1: the game keeps g_vorl_idle_anims in 16 bytes of its own; nothing written "
                      "past them");
        // Level 2 means the report holds a problem; a note alone gives level 1, as for the console
        // variable below.
        EXPECT_EQ(past.report.level, 2);
        // The 0x02 is left from the earlier patch at offset 14, so the two runs must stay in this
        // order.
        EXPECT_EQ(copy[15], apply ? 0x02 : 0xEE);
        // The console bytes of the variable are not where a hosted variable lives.
        EXPECT_EQ(past.bytes(hosted.address, 16), std::vector<uint8_t>(16, 0));

        // A console-memory variable is written past its end, with the note.
        Handled word(
            memory_file,
            std::string("{\"patches\": [\n{\"symbol\": \"") + kWord + "\", \"bytes\": \"01 02 03 04 05 06\"}]}", apply);
        EXPECT_EQ(word.report.text, std::string("line 2: writes past the end of ") + kWord + " (4 bytes)");
        EXPECT_EQ(word.report.level, 1);
        EXPECT_EQ(word.bytes(0x800A5FE4u, 6), hex("01 02 03 04 05 06"));
    }
    // This must be reached on every path after the first fill, so the loop uses only EXPECT
    // checks, which don't leave the test when they fail.
    std::memcpy(copy, saved.data(), 16);
}

// A host copy's pointer fields are host addresses, and some of its sizes and counts are
// what host code copies and indexes by: a patch over any byte of one is a problem in the
// check and in the apply, and the copy keeps its bytes.
TEST_F(DataFiles, PatchesOverHostPointersAndTrustedFieldsAreProblems)
{
    const std::string pointers = "the game keeps host pointers in ";
    // Offsets of struct fields come from offsetof, so a case keeps pointing at its field if the
    // layout shifts. Adding one sizeof moves to the second element, and the report must then name
    // index 1. Touching a single protected byte is enough: at offset 7 of g_vorl_idle_anims only
    // the first of two bytes lies in the pointer, yet both are refused, while offset 8 is
    // accepted. One patch may cover two writable fields at once, as offset and point of g_ot do.
    struct FieldCase {
        const char* symbol;
        size_t offset;
        const char* bytes;
        std::string problem; // empty when the patch is written
    } cases[] = {
        {"g_lz_magic", 0, "41 41 41 41", pointers + "g_lz_magic; mods can't write them"}, // a pointer array
        {"g_node_text_strings", 44, "00 00 01 80", pointers + "g_node_text_strings; mods can't write them"},
        {"g_bg_curve_polyline", 0, "41", pointers + "g_bg_curve_polyline; mods can't write them"}, // one pointer
        {"g_bg_curve_polyline", 3, "41", pointers + "g_bg_curve_polyline; mods can't write them"}, // its last byte
        // the end of a record's pointer and the field after
        {"g_vorl_idle_anims", 7, "01 02", pointers + "g_vorl_idle_anims; mods can't write them"},
        {"g_vorl_idle_anims", 8, "01 02", ""}, // the fields after it
        {"g_cd_slots", offsetof(CdSlot, dest), "00 00 00 00", pointers + "g_cd_slots; mods can't write them"},
        {"g_cd_slots", offsetof(CdSlot, size), "01 00 00 00",
         "the game relies on g_cd_slots[0].size; mods can't write it"},
        {"g_cd_slots", sizeof(CdSlot) + offsetof(CdSlot, capacity), "ff",
         "the game relies on g_cd_slots[1].capacity; mods can't write it"},
        {"g_cd_slots", offsetof(CdSlot, start_sector), "10 00 00 00", ""},
        {"g_cd_slots", offsetof(CdSlot, attempts), "00 00 00 00",
         "the game relies on g_cd_slots[0].attempts; mods can't write it"}, // the CD thread's count
        {"g_ot", offsetof(GsOT, length), "18 00 00 00", "the game relies on g_ot[0].length; mods can't write it"},
        {"g_ot", sizeof(GsOT) + offsetof(GsOT, length), "18", "the game relies on g_ot[1].length; mods can't write it"},
        {"g_ot", offsetof(GsOT, length) + 4, "00", "g_ot[0] has padding there; mods can't write it"},
        {"g_ot", offsetof(GsOT, offset), "01 00 00 00 02 00 00 00", ""}, // offset and point
        {"g_voice_clips", offsetof(VoiceClip, head), "f0 ff ff ff",
         "the game relies on g_voice_clips[0].head; mods can't write it"},
        {"g_voice_clips", offsetof(VoiceClip, size), "ff ff ff 7f",
         "the game relies on g_voice_clips[0].size; mods can't write it"},
        {"g_tim_info", 0, "01 02 03 04", ""}, // plain bytes
    };
    for (const bool apply : {false, true}) {
        for (const FieldCase& c : cases) {
            // The checks below carry no message of their own, so this names the case and pass in
            // any failure.
            SCOPED_TRACE(std::string(c.symbol) + " at " + std::to_string(c.offset) + (apply ? ", apply" : ", check"));
            const GameVariableRecord& v = variable(c.symbol);
            ASSERT_NE(v.host, nullptr);
            uint8_t* copy = static_cast<uint8_t*>(v.host);
            // Taken afresh for each case, because the variables differ in size and the copy must
            // be whole again before the next one.
            const std::vector<uint8_t> saved(copy, copy + v.size);
            data_test::program().load_live();
            Handled run(memory_file,
                        std::string("{\"patches\": [{\"symbol\": \"") + c.symbol + "\", \"offset\": " +
                            std::to_string(c.offset) + ", \"bytes\": \"" + c.bytes + "\"}]}",
                        apply);
            const std::vector<uint8_t> after(copy, copy + v.size);
            // The copy is restored before anything is compared, so a failed check can't leave a
            // patched pointer or size behind in the running program. The comparisons use the
            // snapshot taken just before.
            std::memcpy(copy, saved.data(), saved.size());
            if (!c.problem.empty()) {
                EXPECT_EQ(run.report.text, "line 1: " + c.problem);
                EXPECT_EQ(run.report.level, 2);
                // The whole variable is compared, not just the patched range, so a stray write
                // elsewhere in it is caught as well.
                EXPECT_EQ(after, saved);
            } else {
                EXPECT_EQ(run.report.text, "");
                const std::vector<uint8_t> written = hex(c.bytes);
                // The bytes must be there after an apply and must not be there after a check. A
                // case that is written therefore needs patch bytes that differ from what the
                // variable already holds, or the check pass fails.
                EXPECT_EQ(std::equal(written.begin(), written.end(), after.begin() + c.offset), apply);
            }
        }
    }
}

TEST_F(DataFiles, AProblemSkipsOnlyItsPatchAndTheFileNeedsPatches)
{
    Handled run(memory_file,
                "{\"patches\": [\n{\"address\": \"0x80010000\", \"bytes\": \"zz\"},\n"
                "{\"address\": \"0x80010000\", \"bytes\": \"aa\"},\n{\"address\": \"0x80010000\", \"bytes\": \"bb\"}]}",
                true);
    EXPECT_EQ(run.report.text, "line 2: \"bytes\" is hex, e.g. \"00 1F A0\"");
    // The level stays at the worst one reported, even though the later patches succeed.
    EXPECT_EQ(run.report.level, 2);
    // The arena is indexed from the start of RAM, so 0x10000 is console address 0x80010000.
    EXPECT_EQ(g_arena[0x10000], 0xBB); // later patches overwrite earlier ones
    for (const char* root : {"{}", "{\"patches\": {}}", "{\n\"patch\": []}"}) {
        Handled bad(memory_file, root, false);
        EXPECT_EQ(bad.report.text, "line 1: expected {\"patches\": [ ... ]}") << root;
    }
    // An empty list is valid, unlike a missing one: nothing is reported, and the run builds no
    // memory image because it has nothing to write.
    Handled empty(memory_file, "{\"patches\": []}", false);
    EXPECT_EQ(empty.report.level, 0);
    EXPECT_TRUE(empty.target.image.empty());
}

} // namespace
