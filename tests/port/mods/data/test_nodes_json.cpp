// nodes.json: the node record's fields, the map position rules, and the node changes that
// survive loading a save.
#include <gtest/gtest.h>

#include <array>

#include "base/byte_order.h"
#include "game/registry/game_functions.gen.h"
#include "game/system/save_image.h"
#include "port/mods/data/data_files.h"
#include "port/mods/folder/mods_folder.h"
#include "tests/port/mods/data/data_files_test_util.h"
#include "tests/port/mods/mods_test_util.h"
#include "tests/support/console_buffer.h"

namespace {

using data_test::DataFiles;
using data_test::Handled;
using data_test::node_at;

// The record of node 5 afterwards, byte by byte as little-endian fields.
struct Record {
    // Held in the record as 8 bytes; the handler accepts at most 7 characters.
    std::string name;
    std::array<uint16_t, 4> lines;
    std::array<uint16_t, 3> keywords;
    std::array<uint16_t, 3> slideshow;
    uint16_t media, position;
    uint32_t flags;
    uint16_t parent;
};

// Decodes the node from the run's view of memory, which works for a check as well as for an apply.
// The fields lie at fixed offsets: name at 0, lines at 8, keywords at 16, slideshow at 22, media
// at 28, position at 30, flags at 32 and parent at 36.
Record record_of(Handled& run, int node)
{
    Record r {};
    const std::vector<uint8_t> b = run.bytes(node_at(node), kNodeSize);
    // The length is capped at 8, so a name that fills its field with no terminating zero doesn't
    // run on into the lines.
    r.name.assign(reinterpret_cast<const char*>(b.data()), strnlen(reinterpret_cast<const char*>(b.data()), 8));
    for (int i = 0; i < 4; i++)
        r.lines[size_t(i)] = base_read_le16(&b[size_t(8 + 2 * i)]);
    for (int i = 0; i < 3; i++) {
        r.keywords[size_t(i)] = base_read_le16(&b[size_t(16 + 2 * i)]);
        r.slideshow[size_t(i)] = base_read_le16(&b[size_t(22 + 2 * i)]);
    }
    r.media = base_read_le16(&b[28]);
    r.position = base_read_le16(&b[30]);
    r.flags = base_read_le32(&b[32]);
    r.parent = base_read_le16(&b[36]);
    return r;
}

// Builds the expected record from the same helper rules as the test program. Node n plays media n,
// except node 3, which has none (0xFFFF); no node has a parent; and lines, keywords and slideshow
// stay zero from the initializer.
Record original(int node)
{
    Record r {};
    r.name = data_test::name_of(node);
    r.media = node == 3 ? 0xFFFF : uint16_t(node);
    r.position = data_test::position_of(node);
    r.flags = data_test::flags_of(node);
    r.parent = 0xFFFF;
    return r;
}

// A null expect means the record must come out unchanged. It is a plain function pointer, so the
// lambdas in the tables can't capture anything.
struct Case {
    const char* change; // members after "node": 5 (or the whole element when it starts with '!')
    const char* report;
    void (*expect)(Record&); // the record of node 5 from its original
};

std::string file_of(const char* change)
{
    if (change[0] == '!')
        return std::string("{\"nodes\": [\n") + (change + 1) + "]}";
    // The comma is added only when members follow, so an empty change gives an object with just
    // the node, a valid change that does nothing.
    return std::string("{\"nodes\": [\n{\"node\": 5") + (*change ? ", " : "") + change + "}]}";
}

// Starts from the original record, lets the case edit it, and compares every field, so a change
// that disturbs a neighbouring field fails too. The reload before each run makes the original
// record a valid starting point.
void run_cases(const std::vector<Case>& cases)
{
    for (const bool apply : {false, true}) {
        for (const Case& c : cases) {
            data_test::program().load_live();
            Handled run(nodes_file, file_of(c.change), apply);
            ASSERT_EQ(run.error, "") << c.change;
            EXPECT_EQ(run.report.text, c.report) << c.change << " apply " << apply;
            Record want = original(5);
            if (c.expect)
                c.expect(want);
            const Record got = record_of(run, 5);
            EXPECT_EQ(got.name, want.name) << c.change;
            EXPECT_EQ(got.lines, want.lines) << c.change;
            EXPECT_EQ(got.keywords, want.keywords) << c.change;
            EXPECT_EQ(got.slideshow, want.slideshow) << c.change;
            EXPECT_EQ(got.media, want.media) << c.change;
            EXPECT_EQ(got.position, want.position) << std::hex << c.change << " apply " << apply;
            EXPECT_EQ(got.flags, want.flags) << std::hex << c.change;
            EXPECT_EQ(got.parent, want.parent) << c.change;
        }
    }
}

TEST_F(DataFiles, NodeFields)
{
    const char* kind = "line 2: \"kind\" is 0 to 11 or vda, tda, cou, dc, dia, eda, sskn, gate, dozavir";
    // In the flags, bits 16 to 19 are the unlock level, 20 to 23 the kind, 24 and 25 visibility,
    // 27 the ending and 28 to 31 the depth, so kind 9 replaces the nibble with 9 << 20. A bad list
    // entry leaves only its own slot alone, while a list of the wrong length is refused whole. A
    // null is a valid empty keyword, stored as 0xFFFF, but an error among the lines. Media by node
    // name takes that node's media, so "N3" fails because node 3 has none. When "node" appears
    // twice the first counts, so the depth goes to node 5 rather than 6.
    run_cases({
        {"", "", nullptr},
        {R"("name": "Seven77")", "", [](Record& r) { r.name = "Seven77"; }},
        {R"("name": "Eight888")", "line 2: \"name\" must be 1 to 7 characters", nullptr},
        {R"("name": "")", "line 2: \"name\" must be 1 to 7 characters", nullptr},
        {R"("kind": "MOVIE")", "", [](Record& r) { r.flags = (r.flags & ~0xF00000u) | 4u << 20; }},
        {R"("kind": "Dozavir")", "", [](Record& r) { r.flags = (r.flags & ~0xF00000u) | 9u << 20; }},
        {R"("kind": 11)", "", [](Record& r) { r.flags = (r.flags & ~0xF00000u) | 11u << 20; }},
        {R"("kind": 12)", kind, nullptr},
        {R"("kind": 1.5)", kind, nullptr},
        {R"("kind": "movies")", kind, nullptr},
        {R"("visible": false)", "", [](Record& r) { r.flags &= ~(3u << 24); }},
        {R"("visible": true)", "", [](Record& r) { r.flags |= 3u << 24; }},
        {R"("visible": 1)", "line 2: \"visible\" is true or false", nullptr},
        {R"("ending": true)", "", [](Record& r) { r.flags |= 1u << 27; }},
        {R"("ending": "yes")", "line 2: \"ending\" is true or false", nullptr},
        {R"("depth": 15)", "", [](Record& r) { r.flags = (r.flags & 0x0FFFFFFFu) | 0xF0000000u; }},
        {R"("depth": 16)", "line 2: \"depth\" is 0 to 15", nullptr},
        {R"("unlock_level": 5)", "", [](Record& r) { r.flags = (r.flags & ~0xF0000u) | 5u << 16; }},
        {R"("unlock_level": -1)", "line 2: \"unlock_level\" is 0 to 15 (the game's levels are 0 to 5)", nullptr},
        {R"("parent": null)", "", nullptr},
        {R"("parent": "N9")", "", [](Record& r) { r.parent = 9; }},
        {R"("parent": 715)", "", [](Record& r) { r.parent = 715; }},
        {R"("parent": 716)", "line 2: \"parent\" is a node name, number or null", nullptr},
        {R"("media": 5)", "", nullptr},
        {R"("media": 10)", "line 2: the game marks node 10 seen when this plays (it indexes nodes by media)",
         [](Record& r) { r.media = 10; }},
        {R"("media": "N715")", "line 2: the game marks node 715 seen when this plays (it indexes nodes by media)",
         [](Record& r) { r.media = 715; }},
        {R"("media": "N3")", "line 2: \"media\" is a media number (0 to 735) or a node name", nullptr},
        {R"("media": 736)", "line 2: \"media\" is a media number (0 to 735) or a node name", nullptr},
        {R"("media": "nobody")", "line 2: \"media\" is a media number (0 to 735) or a node name", nullptr},
        {R"("slideshow": [-1, 0, 790])", "line 2: a slideshow picture is an entry of SITEA.BIN/SITEB.BIN, or -1",
         [](Record& r) {
             r.slideshow = {0xFFFF, 0, 0};
         }},
        {R"("slideshow": [789, 1, 2])", "",
         [](Record& r) {
             r.slideshow = {789, 1, 2};
         }},
        {R"("slideshow": [1, 2])", "line 2: \"slideshow\" needs 3 values", nullptr},
        {R"("slideshow": 1)", "line 2: \"slideshow\" needs 3 values", nullptr},
        {R"("lines": [0, "Door", "Label_7", 50])", "",
         [](Record& r) {
             r.lines = {0, 2, 7, 50};
         }},
        {R"("lines": [0, null, 51, "door"])",
         "line 2: expected a number or a text\nline 2: label 51 doesn't exist (0 to 50)\nline 2: no label reads "
         "\"door\" (did you mean \"Door\", number 2?); strings.json changes an existing one",
         [](Record& r) {
             r.lines = {0, 0, 0, 0};
         }},
        {R"("lines": [1, 2, 3])", "line 2: \"lines\" needs 4 values", nullptr},
        {R"("keywords": [null, -1, "Old Tree"])", "",
         [](Record& r) {
             r.keywords = {0xFFFF, 0xFFFF, 7};
         }},
        {R"("keywords": [416, 417, 1])", "line 2: text 417 doesn't exist (0 to 416)",
         [](Record& r) {
             r.keywords = {416, 0, 1};
         }},
        {R"("colour": 1)", "line 2: unknown node field \"colour\"", nullptr},
        {R"("node": 6, "depth": 1)", "", [](Record& r) { r.flags = (r.flags & 0x0FFFFFFFu) | 1u << 28; }},
        // Elements without a node.
        {"!5", "line 2: each node change is an object {\"node\": ..., ...}", nullptr},
        {"!{\"depth\": 1}", "line 2: \"node\" (name or number) is missing", nullptr},
        {"!{\"node\": \"N5 \", \"depth\": 1}", "line 2: no node named \"N5 \"", nullptr},
        {"!{\"node\": 716}", "line 2: no node number 716 (0 to 715)", nullptr},
        {"!{\"node\": -3}", "line 2: no node number -3 (0 to 715)", nullptr},
        {"!{\"node\": 2.5}", "line 2: no node number 2.5 (0 to 715)", nullptr},
        {"!{\"node\": 1e300}", "line 2: no node number 1e+300 (0 to 715)", nullptr},
        {"!{\"node\": true}", "line 2: no node number 0 (0 to 715)", nullptr},
    });
}

// Packs a map place as the game's record stores it: the site in bit 15, a running row number times
// 8, and the column in the low three bits. Level 1, row 2, column 3 on site A is (3 + 2 + 1) * 8 +
// 3 = 51. The added 1 keeps row number 0 free for nodes that aren't on the map, so a hidden node
// in column 3 has position 3.
uint16_t at_position(int site, int level, int row, int column)
{
    return static_cast<uint16_t>(site * 0x8000 + (level * 3 + row + 1) * 8 + column);
}

// Site, level, row and column are judged as one place: if one is bad, the others in the same
// change are dropped too, as with row 3 and column 1. Levels are checked against the site the node
// will have, 0 to 21 on A and 0 to 12 on B; with a bad site name, the node's present site counts.
// Hiding is applied first whatever the order of the members, so a valid column then brings the
// node back at level 0, row 0, while a bad column leaves it hidden.
TEST_F(DataFiles, NodePositionsAreTakenTogether)
{
    // Node 5: site A, level 1, row 2, column 3.
    run_cases({
        {R"("column": 7)", "", [](Record& r) { r.position = at_position(0, 1, 2, 7); }},
        {R"("level": 21, "row": 0)", "", [](Record& r) { r.position = at_position(0, 21, 0, 3); }},
        {R"("level": 15)", "", [](Record& r) { r.position = at_position(0, 15, 2, 3); }},
        {R"("site": "b", "level": 12)", "", [](Record& r) { r.position = at_position(1, 12, 2, 3); }},
        {R"("site": "B", "level": 15)", "line 2: \"level\" is 0 to 12 on site B", nullptr},
        {R"("site": "C", "level": 15)", "line 2: \"site\" is \"A\" or \"B\"", nullptr},
        {R"("site": "C", "level": 22)", "line 2: \"site\" is \"A\" or \"B\"\nline 2: \"level\" is 0 to 21 on site A",
         nullptr},
        {R"("row": 3, "column": 1)", "line 2: \"row\" is 0 to 2 (the three rows of a level)", nullptr},
        {R"("column": 8)", "line 2: \"column\" is 0 to 7", nullptr},
        {R"("column": 1.5)", "line 2: \"column\" is 0 to 7", nullptr},
        {R"("hidden_from_map": true)", "", [](Record& r) { r.position = 3; }},
        {R"("hidden_from_map": false)", "", nullptr},
        {R"("hidden_from_map": 0)", "line 2: \"hidden_from_map\" is true or false", nullptr},
        {R"("hidden_from_map": true, "column": 2)", "", [](Record& r) { r.position = at_position(0, 0, 0, 2); }},
        {R"("column": 2, "hidden_from_map": true)", "", [](Record& r) { r.position = at_position(0, 0, 0, 2); }},
        {R"("hidden_from_map": true, "column": 9)", "line 2: \"column\" is 0 to 7", [](Record& r) { r.position = 3; }},
    });
    // A node of site B keeps a level beyond site B's range when only the site changes.
    Handled run(nodes_file, R"({"nodes": [{"node": 5, "level": 20}, {"node": 5, "site": "B"}]})", false);
    EXPECT_EQ(run.report.text, "");
    // The second change starts from the result of the first. It names no level, so level 20 is
    // carried over to site B without a range check.
    EXPECT_EQ(run.u16(node_at(5) + 30), at_position(1, 20, 2, 3));
    // Node 20 is on site B, so level 13 is refused although its change names no site. Node 21
    // moves to site A in the same change that sets its level, and keeps its row 0 and column 1.
    Handled b(nodes_file, R"({"nodes": [{"node": 20, "level": 13}, {"node": 21, "level": 12, "site": "A"}]})", false);
    EXPECT_EQ(b.report.text, "line 1: \"level\" is 0 to 12 on site B");
    EXPECT_EQ(b.u16(node_at(21) + 30), at_position(0, 12, 0, 1));
}

// Several names share a number: vda and env are 0, dc and movie are 4, and eda, ekm, ere and tak
// are 6. Letter case is ignored but spaces are not, so "gate " fails. A whole number from 0 to 11
// is taken as it is, even written 4.0, but the text "1" is not a number here. The answer for
// anything else is -1.
TEST_F(DataFiles, NodeKindNames)
{
    const struct {
        const char* json;
        int32_t kind;
    } cases[] = {
        {"\"vda\"", 0},  {"\"ENV\"", 0},     {"\"tda\"", 2}, {"\"cou\"", 3}, {"\"dc\"", 4},     {"\"Movie\"", 4},
        {"\"dia\"", 5},  {"\"eda\"", 6},     {"\"ekm\"", 6}, {"\"ere\"", 6}, {"\"tak\"", 6},    {"\"sskn\"", 7},
        {"\"gate\"", 8}, {"\"DOZAVIR\"", 9}, {"0", 0},       {"11", 11},     {"12", -1},        {"-1", -1},
        {"\"1\"", -1},   {"\"\"", -1},       {"null", -1},   {"4.0", 4},     {"\"gate \"", -1}, {"true", -1},
    };
    for (const auto& c : cases) {
        Json value;
        std::string error;
        ASSERT_TRUE(json_parse(c.json, value, error));
        EXPECT_EQ(node_kind_parse(value), c.kind) << c.json;
    }
}

TEST_F(DataFiles, NodeChangesAreRecordedWhenApplyingOnly)
{
    // A check reports and previews, but must leave no override behind for later save loads to pick
    // up.
    Handled check(nodes_file, R"({"nodes": [{"node": 5}, {"node": 6, "kind": 2}]})", false);
    EXPECT_TRUE(node_changes().empty());
    Handled apply(nodes_file, R"({"nodes": [{"node": 5}, {"node": 6, "kind": 2, "parent": 1}, {"node": 800}]})", true);
    // Node 5 is recorded although its change sets nothing, and the unknown node 800 adds no entry.
    ASSERT_EQ(node_changes().size(), 2u);
    // The mask 0xFAFF0000 keeps the bits an override owns: 16 to 23, 25 and 27 to 31. Bits 0 to
    // 15, 24 and 26 are left out because they belong to the save.
    EXPECT_EQ(node_changes()[5].bits, data_test::flags_of(5) & 0xFAFF0000u);
    EXPECT_EQ(node_changes()[5].parent, 0xFFFF);
    EXPECT_EQ(node_changes()[6].bits, ((data_test::flags_of(6) & ~0xF00000u) | 2u << 20) & 0xFAFF0000u);
    EXPECT_EQ(node_changes()[6].parent, 1);
    // A later change of the same node replaces its entry.
    Handled again(nodes_file, R"({"nodes": [{"node": 6, "parent": 2}]})", true);
    // Only the parent is named here, and the entry must show the new one rather than the 1
    // recorded before.
    EXPECT_EQ(node_changes()[6].parent, 2);
}

// These two read the arena directly, as the game sees it, rather than through a run's view.
uint32_t live_flags(int node) { return base_read_le32(arena_at(node_at(node) + 32)); }
uint16_t live_parent(int node) { return base_read_le16(arena_at(node_at(node) + 36)); }

TEST_F(DataFiles, NodeChangesSurviveLoadingASave)
{
    // The player's save: node 5 first visible bit off, bit 26 set, kind 1, parent 4.
    base_write_le32(arena_at(node_at(5) + 32), 0x0410BEEFu);
    // The image must be built after these writes and before the mod is applied, so that it holds
    // the player's values and not the mod's.
    base_write_le16(arena_at(node_at(5) + 36), 4);
    uint8_t* image = vorl_test::ConsoleBuffers().take<uint8_t>(kSaveImageSize);
    ASSERT_GT(save_build_image(image), 0);

    mods_test::DataDir data;
    // The change sets every flag field an override can own, plus the parent, so each of them is
    // tested against a different value in the save.
    data.put("m/data/nodes.json", R"({"nodes": [{"node": 5, "kind": "gate", "visible": true, "depth": 2,
        "unlock_level": 3, "ending": true, "parent": "N7"}]})");
    testing::internal::CaptureStdout();
    mod_data_files_apply(mods_list("+m"), mods_dir());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[mods] m: data/nodes.json applied\n");
    const uint32_t modded = live_flags(5);
    // Depth 2, ending, both visible bits and bit 26 make 0x2F, and kind 8 with unlock level 3
    // makes 0x83. Bit 26 and the low 0xBEEF were already in live memory and the mod leaves them
    // alone.
    EXPECT_EQ(modded, 0x2F83BEEFu);
    EXPECT_EQ(live_parent(5), 7);
    // Applying again (another start in the same run) does not stack the override on itself.
    testing::internal::CaptureStdout();
    mod_data_files_apply(mods_list("+m"), mods_dir());
    testing::internal::GetCapturedStdout();

    // Loading overwrites the node table with the save's contents, after which the recorded
    // overrides have to be laid over it again.
    ASSERT_EQ(save_apply_image(image), 1);
    // Unlock level, kind, the second visible bit, ending, depth and parent are the mod's;
    // bits 0-15, the first visible bit (off in the save) and bit 26 (on in the save) are the save's.
    EXPECT_EQ(live_flags(5), (0x0410BEEFu & 0x0500FFFFu) | (modded & 0xFAFF0000u));
    // The same result as a plain number: 0x0400BEEF from the save joined with 0x2A830000 from the
    // mod. The first visible bit is lost on the way, which is why 0x2F became 0x2E.
    EXPECT_EQ(live_flags(5), 0x2E83BEEFu);
    EXPECT_EQ(live_parent(5), 7);
    // Other nodes are as the save left them.
    EXPECT_EQ(live_flags(6), data_test::flags_of(6));

    // A save that fails its checks changes nothing in the game, and the mod's bits stay.
    image[600] ^= 0xFF;
    // Zeroing the live flags makes the outcome readable: whatever is there after the refused load
    // was put there by the override alone.
    base_write_le32(arena_at(node_at(5) + 32), 0);
    EXPECT_EQ(save_apply_image(image), 0);
    // Only the override's own bits appear, with none of the save's 0xBEEF or bit 26, so the
    // refused image was not copied in, yet the overrides were still laid over live memory.
    EXPECT_EQ(live_flags(5), 0x2A830000u);
}

} // namespace
