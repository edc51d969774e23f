// media.json (the media table) and vorl.json (the heroine's animation and sound tables).
#include <gtest/gtest.h>

#include "tests/port/mods/data/data_files_test_util.h"

namespace {

using data_test::DataFiles;
using data_test::Handled;
using data_test::hex;

// Runs small JSON documents through the media.json and vorl.json handlers and compares the report
// text and the resulting bytes with expected ones. A case goes through twice, first as a check and
// then as an apply, after the live memory is reloaded, so no case sees what another wrote. Media
// entries are 8 bytes from the table's start, so entry 3 begins 24 bytes in. The animation and
// sound tables are first filled with 0xAA, which shows exactly how many bytes a value covers. The
// last test checks the flattening that lets those tables be written as nested arrays.
uint32_t media_at(int m) { return data_test::kMediaTable + 8 * uint32_t(m); }

// Media m of the test program: movie file m % 100 (byte 2), m frames, bytes 1 and 3 marked.
std::vector<uint8_t> original_media(int m) { return {0, 0x11, uint8_t(m % 100), 0x33, uint8_t(m), uint8_t(m >> 8), 0, 0}; }

struct Case {
    const char* entries;
    const char* report;
    const char* entry3; // media entry 3 afterwards ("" = unchanged)
};

TEST_F(DataFiles, MediaEntries)
{
    // Byte 0 takes xa_file, bytes 2 and 3 together take file or channel, and bytes 4 to 7 take
    // size or frames, little-endian: 70000 is 0x00011170, so 70 11 01 00. Setting the file or
    // channel therefore clears the 0x33 mark in byte 3, while the 0x11 in byte 1 stays. "same_as"
    // is copied before the other fields wherever it is written. A bad "same_as" drops the whole
    // entry, but a bad size or frame count drops only itself: size -5 with file 1 still writes the
    // file.
    const std::vector<Case> cases = {
        {R"({"media": 3, "same_as": 7, "channel": 5})", "", "00 11 05 00 07 00 00 00"},
        {R"({"media": 3, "channel": 5, "same_as": 7})", "", "00 11 05 00 07 00 00 00"},
        {R"({"media": 3, "same_as": 800, "channel": 5})", "line 2: \"same_as\" is a media number", ""},
        {R"({"media": 3, "same_as": "7", "channel": 5})", "line 2: \"same_as\" is a media number", ""},
        {R"({"media": 3, "xa_file": 21, "file": 99, "size": 2147483647})", "", "15 11 63 00 ff ff ff 7f"},
        // The game counts frames as signed 32-bit: 2^31 would never end, 2^32 would be 0.
        {R"({"media": 3, "xa_file": 21, "file": 99, "size": 4294967297})",
         "line 2: \"size\" is at most 2147483647", "15 11 63 00 03 00 00 00"},
        {R"({"media": 3, "frames": 2147483648})", "line 2: \"frames\" is at most 2147483647", ""},
        {R"({"media": 3, "frames": 4294967295})", "line 2: \"frames\" is at most 2147483647", ""},
        {R"({"media": 3, "frames": 4294967296})", "line 2: \"frames\" is at most 2147483647", ""},
        {R"({"media": 3, "size": 9223372036854775807})", "line 2: \"size\" is at most 2147483647", ""},
        {R"({"media": 3, "size": 18446744073709551616})", "line 2: \"size\" is at most 2147483647", ""},
        {R"({"media": 3, "frames": -9223372036854775809})", "line 2: \"frames\" can't be negative", ""},
        {R"({"media": 3, "file": 4294967296})", "line 2: \"file\" is 0 to 99", ""},
        {R"({"media": 3, "frames": 70000})", "", "00 11 03 33 70 11 01 00"},
        {R"({"media": 3, "channel": 40})", "line 2: \"channel\" is 0 to 31", ""},
        {R"({"media": 3, "channel": -1})", "line 2: \"channel\" is 0 to 31", ""},
        {R"({"media": 3, "file": 100})", "line 2: \"file\" is 0 to 99", ""},
        {R"({"media": 3, "xa_file": 22})", "line 2: \"xa_file\" is 0 (a movie) or 1 to 21", ""},
        {R"({"media": 3, "size": -5, "file": 1})", "line 2: \"size\" can't be negative", "00 11 01 00 03 00 00 00"},
        {R"({"media": 3, "frames": -1})", "line 2: \"frames\" can't be negative", ""},
        {R"({"media": 3, "xa_file": 1.5})", "line 2: \"xa_file\" is a number", ""},
        {R"({"media": 3, "size": 1e300})", "line 2: \"size\" is at most 2147483647", ""},
        {R"({"media": 3, "size": 2147483647.5})", "line 2: \"size\" is a number", ""},
        {R"({"media": 3, "frames": "9"})", "line 2: \"frames\" is a number", ""},
        {R"({"media": 3, "loop": 1})",
         "line 2: unknown media field \"loop\" (xa_file, file, channel, size, frames, same_as)", ""},
        {R"({"media": 736, "file": 1})", "line 2: \"media\" is a media number, 0 to 735", ""},
        {R"({"media": 2.5, "file": 1})", "line 2: \"media\" is a media number, 0 to 735", ""},
        {R"({"file": 1})", "line 2: \"media\" is a media number, 0 to 735", ""},
        {R"(3)", "line 2: \"media\" is a media number, 0 to 735", ""},
    };
    // Both passes must give the same report and the same resulting bytes; they may differ only in
    // whether the live table changes.
    for (const bool apply : {false, true}) {
        for (const Case& c : cases) {
            data_test::program().load_live();
            Handled run(media_file, std::string("{\"media\": [\n") + c.entries + "]}", apply);
            ASSERT_EQ(run.error, "") << c.entries;
            EXPECT_EQ(run.report.text, c.report) << c.entries << " apply " << apply;
            EXPECT_EQ(run.bytes(media_at(3), 8), *c.entry3 ? hex(c.entry3) : original_media(3)) << c.entries;
            // The next entry is compared too, so a write longer than 8 bytes or at a wrong index
            // shows up.
            EXPECT_EQ(run.bytes(media_at(4), 8), original_media(4)) << c.entries;
            // In a check the new bytes are seen through the run's own view, and the live table
            // must still hold the original entry.
            if (!apply) {
                EXPECT_EQ(std::vector<uint8_t>(arena_at(media_at(3)), arena_at(media_at(3)) + 8), original_media(3));
            }
        }
    }
    // A missing "media" and one that isn't an array give the same report, at the line where the
    // root object starts.
    for (const char* root : {"{}", "{\"media\": {}}"}) {
        Handled bad(media_file, root, false);
        EXPECT_EQ(bad.report.text, "line 1: expected {\"media\": [ ... ]}") << root;
    }
}

TEST_F(DataFiles, AnimationAndSoundTables)
{
    // These are the console addresses of four of the tables; the byte comparisons below read from
    // them directly.
    const uint32_t save = 0x800A5FE4u, site_enter = 0x800A5FECu, move_sfx = 0x8007364Cu, idle = 0x800735E8u;
    // Bytes that only the full-width animation writes clear, and that sounds keep.
    std::vector<uint8_t> marked = data_test::program().bytes();
    // The fills are the full table sizes: move_sfx is 3 values 4 bytes apart, save is one 4-byte
    // value, and idle is 38 values of 2 bytes, 76 in all.
    data_test::Program::fill(marked, move_sfx, 0xAA, 12);
    data_test::Program::fill(marked, save, 0xAA, 4);
    data_test::Program::fill(marked, idle, 0xAA, 76);
    const GameProgram marked_program = data_test::as_program(marked);
    // A wrong number of values refuses the whole table, so move_sfx with two values stays all
    // 0xAA. A bad value in a list of the right length loses only its own place: -1, 0, 40000
    // writes ff ff and 00 00, and the third slot keeps its mark. Nesting doesn't matter to the
    // count: 37 values and then [58] make the 38 of idle. Table names are case-sensitive, and an
    // unknown one doesn't stop the tables after it.
    const struct {
        const char* json;
        const char* report;
        uint32_t address;
        const char* bytes;
    } cases[] = {
        {R"({"save": 12})", "", save, "0c 00 00 00"},
        {R"({"save": [12]})", "", save, "0c 00 00 00"},
        {R"({"save": [[12]]})", "", save, "0c 00 00 00"},
        {R"({"save": [58.0]})", "", save, "3a 00 00 00"},
        {R"({"site_enter": [59]})", "line 1: an animation is a VOPKS.BIN entry, 0 to 58", site_enter, "00 00 00 00"},
        {R"({"site_enter": [-1]})", "line 1: an animation is a VOPKS.BIN entry, 0 to 58", site_enter, "00 00 00 00"},
        {"{\"move_sfx\": [-1,\n 0,\n 40000]}", "line 3: a sound number", move_sfx,
         "ff ff aa aa 00 00 aa aa aa aa aa aa"},
        {R"({"move_sfx": [[1, 2], [-32768]]})", "", move_sfx, "01 00 aa aa 02 00 aa aa 00 80 aa aa"},
        {R"({"move_sfx": [1, 2, 1e300]})", "line 1: a sound number", move_sfx, "01 00 aa aa 02 00 aa aa aa aa aa aa"},
        {R"({"move_sfx": [1, 2]})", "line 1: \"move_sfx\" has 3 values", move_sfx,
         "aa aa aa aa aa aa aa aa aa aa aa aa"},
        {"{\"idle\": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,"
         "33,34,35,36,37]}",
         "line 1: \"idle\" has 38 values", idle, "aa aa aa aa"},
        {"{\"idle\": [[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,"
         "33,34,35,36,37], [58]]}",
         "", idle, "01 00 02 00 03 00"},
        {"{\"Idle\": [1],\n\"level\": [1, 2]}",
         "line 1: unknown table \"Idle\" (idle, move, move_sfx, select, select_sfx, audio_node, audio_node_sfx, "
         "level, save, site_enter)",
         0x800A5FD8u, "01 00 00 00 02 00 00 00"},
        {"{}", "", save, "aa aa aa aa"},
    };
    for (const bool apply : {false, true}) {
        for (const auto& c : cases) {
            // The marked bytes go both into live memory and into the program handed to the run, so
            // the check and the apply start from the same contents.
            data_test::Program::load_live(marked);
            Handled run(vorl_file, c.json, apply, &marked_program);
            ASSERT_EQ(run.error, "") << c.json;
            EXPECT_EQ(run.report.text, c.report) << c.json << " apply " << apply;
            EXPECT_EQ(run.bytes(c.address, hex(c.bytes).size()), hex(c.bytes)) << c.json << " apply " << apply;
        }
    }
}

// Leaves come out in document order at whatever depth they stand, and the empty array adds none,
// so the four numbers arrive as 1, 2, 3, 4. The result holds pointers, so the parsed value has to
// outlive it.
TEST_F(DataFiles, FlattenDescendsIntoEveryArray)
{
    Json value;
    std::string error;
    ASSERT_TRUE(json_parse("[[1, [2, []]], 3, [[[4]]]]", value, error));
    std::vector<const Json*> leaves;
    vorl_file_flatten(value, leaves);
    ASSERT_EQ(leaves.size(), 4u);
    for (size_t i = 0; i < 4; i++)
        EXPECT_EQ(leaves[i]->number, double(i + 1));
}

} // namespace
