// The data files' common path: reading, parsing, picking the handler by the file's name,
// the report, check mode's scratch image and the console lines of applying at start.
#include <gtest/gtest.h>

#include <filesystem>

#include "game/registry/function_registry.h"
#include "game/registry/game_functions.gen.h"
#include "port/mods/data/data_files.h"
#include "port/mods/mods.h"
#include "port/mods/folder/mods_folder.h"
#include "tests/port/mods/data/data_files_test_util.h"
#include "tests/port/mods/mods_test_util.h"

namespace {

namespace fs = std::filesystem;
using data_test::DataFiles;
using data_test::program;

// Takes data files from text on disk to a result code, a message and changed memory. Check mode
// works on a scratch image built from the test program, while apply mode writes to the live arena
// and prints console lines. The first tests go through data_file_check, the middle ones call the
// target functions and one handler directly, and the last two apply whole mods. They share the
// arena, the node changes and the hooks, which the DataFiles fixture sets up again before each
// test.
struct Checked {
    int result;
    std::string message;
};

// Writes the content below the mods folder first, because data_file_check reads the file from disk
// by its relative path. The program is handed over in check mode alone; applying works on the live
// arena.
Checked check_file(const mods_test::DataDir& data, const std::string& relative, const std::string& content,
                   int apply = 0)
{
    data.put(relative, content);
    Checked c {};
    const GameProgram& p = program().game();
    c.result = data_file_check({data.mods(), relative}, apply, apply ? nullptr : &p, c.message);
    return c;
}

// The last part of the path decides, whatever its case and however deep its folder, and it must
// match whole: nodes.json.bak is refused although its content is valid. Each refusal gives result
// 2, with a line number where the JSON itself does not parse.
TEST_F(DataFiles, FileNamePicksTheHandlerAndRefusalsAreOneSentence)
{
    mods_test::DataDir data;
    const char* unknown = "unknown data file (nodes, strings, media, vorl or memory .json)";
    const char* rename = R"({"nodes": [{"node": 5, "name": "Five"}]})";
    const struct {
        const char* path;
        const char* content;
        int result;
        std::string message;
    } cases[] = {
        {"m/data/Nodes.JSON", rename, 0, ""},
        {"m/data/sub/nodes.json", rename, 0, ""},
        {"m/data/MEMORY.json", R"({"patches": []})", 0, ""},
        {"m/data/readme.txt", rename, 2, unknown},
        {"m/data/nodes.json.bak", rename, 2, unknown},
        {"m/data/empty/nodes.json", "", 2, "line 1: value missing"},
        {"m/data/list/nodes.json", "[]", 2, "the file must be a JSON object { ... }"},
        {"m/data/text/nodes.json", "\"nodes\"", 2, "the file must be a JSON object { ... }"},
        {"m/data/bad/vorl.json", "{\n\"idle\": [1,\n2 3]}", 2, "line 3: expected ',' or ']'"},
    };
    for (const auto& c : cases) {
        const Checked got = check_file(data, c.path, c.content);
        EXPECT_EQ(got.result, c.result) << c.path;
        EXPECT_EQ(got.message, c.message) << c.path;
    }
    std::string message;
    // Nothing was put at this path, so the read fails and is reported as a problem instead of
    // passing as an empty file.
    EXPECT_EQ(data_file_check({data.mods(), "m/data/none/nodes.json"}, program().game(), message), 2);
    EXPECT_EQ(message, "can't read the file");
}

TEST_F(DataFiles, ReportKeepsTheLinesBetweenFindingsAndDropsTheLastLineFeed)
{
    mods_test::DataDir data;
    const Checked two =
        check_file(data, "m/data/nodes.json", "{\"nodes\": [\n  {\"node\": 5, \"kind\": 12},\n  {\"node\": 800}\n]}");
    EXPECT_EQ(two.result, 2);
    EXPECT_EQ(two.message,
              "line 2: \"kind\" is 0 to 11 or vda, tda, cou, dc, dia, eda, sskn, gate, dozavir\n"
              "line 3: no node number 800 (0 to 715)");
    // A note after a problem keeps the level at problems; a note alone is level 1.
    Report report;
    report_problem(report, 4, "bad");
    report_note(report, 5, "noted");
    EXPECT_EQ(report.level, 2);
    // The report itself ends each finding with a line feed; the message from data_file_check above
    // has lost the last one.
    EXPECT_EQ(report.text, "line 4: bad\nline 5: noted\n");
    Report notes;
    report_note(notes, 1, "noted");
    EXPECT_EQ(notes.level, 1);
}

TEST_F(DataFiles, CheckModeBuildsTheScratchImageOnceAndLeavesTheProgramAndTheGameAlone)
{
    const std::vector<uint8_t> before = program().bytes();
    data_test::Handled run(nodes_file, R"({"nodes": [{"node": 5, "name": "Five"}, {"node": "Five", "depth": 3}]})",
                           false);
    EXPECT_EQ(run.report.text, "");
    ASSERT_EQ(run.target.image.size(), 0x400000u);
    // Kept to compare after the reads below: they go through target_memory too, and a rebuilt
    // image would lose the handler's changes.
    const uint8_t* image = run.target.image.data();
    // The second change found the node under the name the first gave it, in the same image.
    EXPECT_EQ(run.bytes(data_test::node_at(5), 5), (std::vector<uint8_t> {'F', 'i', 'v', 'e', 0}));
    // Depth sits in the top four bits of the flags. Node 5 starts with 0x07A30005, where they are
    // 0, so the 3 comes from the second change.
    EXPECT_EQ(run.u32(data_test::node_at(5) + 32) >> 28, 3u);
    EXPECT_EQ(run.target.image.data(), image);
    // The image is the program at 0x8000F800 and zeros elsewhere.
    EXPECT_EQ(run.bytes(0x8000F800u, 16), std::vector<uint8_t>(before.begin(), before.begin() + 16));
    // The program's 0xA0000 bytes end at 0x800AF800, so the last 16 bytes of memory were not
    // filled from it.
    EXPECT_EQ(run.bytes(0x803FFFF0u, 16), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(program().bytes(), before);
    EXPECT_EQ(std::memcmp(arena_at(data_test::node_at(5)), "N5", 3), 0);
    EXPECT_TRUE(node_changes().empty());
}

TEST_F(DataFiles, TargetMemoryIsTheWholeArenaAndNothingBeyond)
{
    // The end of the range is exclusive: 0x80400000 with length 0 is inside, while 0x803FFFFF with
    // length 2 runs one byte over. An address without the 0x80 base, such as 0x00000010, is
    // refused here.
    const struct {
        uint32_t address;
        uint64_t length;
        bool inside;
    } cases[] = {
        {0x80000000u, 1, true},         {0x803FFFFFu, 1, true},  {0x803FFFFFu, 2, false}, {0x80400000u, 0, true},
        {0x80400000u, 1, false},        {0x7FFFFFFFu, 1, false}, {0x00000010u, 1, false}, {0x80000000u, 0x400000, true},
        {0x80000001u, 0x400000, false}, {0xFFFFFFFFu, 1, false},
    };
    for (const bool apply : {false, true}) {
        Target target;
        target.apply = apply;
        target.program = &program().game();
        for (const auto& c : cases) {
            uint8_t* p = target_memory(target, c.address, c.length);
            EXPECT_EQ(p != nullptr, c.inside) << std::hex << c.address << " " << c.length << " apply " << apply;
            // In apply mode the pointer must lead straight into the arena. In check mode it leads
            // into the scratch image, so only the bounds are compared.
            if (p && apply) {
                EXPECT_EQ(p, g_arena + (c.address - 0x80000000u));
            }
        }
    }
}

TEST_F(DataFiles, NodesAreFoundByWholeNumberOrByAName)
{
    Target target;
    target.program = &program().game();
    // Numbers must be whole and in range, so 5.5 and 1e300 are refused and not rounded or clamped.
    // Names match in full and by case: "N1" is node 1 and not node 10, and "SEVEN777" does not
    // find "SEVEN77".
    const struct {
        const char* json;
        int32_t node;
    } cases[] = {
        {"5", 5},        {"715", 715},    {"716", -1},   {"-1", -1},           {"5.5", -1},          {"1e300", -1},
        {"\"N12\"", 12}, {"\"n12\"", -1}, {"\"N1\"", 1}, {"\"SEVEN77\"", 700}, {"\"SEVEN777\"", -1}, {"\"\"", -1},
        {"true", -1},    {"null", -1},    {"[5]", -1},
    };
    for (const auto& c : cases) {
        Json value;
        std::string error;
        ASSERT_TRUE(json_parse(c.json, value, error)) << c.json;
        EXPECT_EQ(target_find_node(target, value), c.node) << c.json;
    }
}

TEST_F(DataFiles, TextsComeFromTheImageInCheckModeAndFromTheHostCopiesWhenApplying)
{
    // The check image's pointers are console addresses; a pointer outside memory, or one
    // whose text runs on, is cut.
    std::vector<uint8_t> odd = program().bytes();
    const uint32_t long_text = 0x803FFF80u; // 128 bytes before the end, no NUL
    auto put32 = [&](uint32_t address, uint32_t v) { std::memcpy(odd.data() + (address - 0x8000F800u), &v, 4); };
    // This address lies beyond the 4 MiB of memory, so text 1 must read as empty.
    put32(data_test::kTextTable + 4 * 1, 0x90000000u);
    put32(data_test::kTextTable + 4 * 2, long_text);
    const GameProgram odd_program = data_test::as_program(odd);
    Target check;
    check.program = &odd_program;
    // Asking for one byte builds the scratch image from the program, so the texts below can be
    // placed in it before the tables are read.
    target_memory(check, 0x80000000u, 1);
    std::memset(check.image.data() + (long_text - 0x80000000u), 'x', 128);
    std::memset(check.image.data() + 0x100000, 'y', 300); // text 3 of 300 bytes at 0x80100000
    put32(data_test::kTextTable + 4 * 3, 0x80100000u);
    // The bytes are 0x80100000 in little-endian order, written over entry 3 of the text table, 12
    // bytes in. They go into the image because it has already been built from the program.
    std::memcpy(check.image.data() + (data_test::kTextTable + 12 - 0x80000000u), "\x00\x00\x10\x80", 4);
    target_load_texts(check);
    ASSERT_EQ(check.texts.size(), 417u);
    ASSERT_EQ(check.labels.size(), 51u);
    EXPECT_EQ(check.texts[0], "Text 0");
    EXPECT_EQ(check.texts[1], "");
    // Text 2 stops where memory ends, 128 bytes on; text 3 has 300 bytes in memory and is cut at
    // 256.
    EXPECT_EQ(check.texts[2], std::string(128, 'x'));
    EXPECT_EQ(check.texts[3], std::string(256, 'y'));
    EXPECT_EQ(check.texts[400], "");
    EXPECT_EQ(check.labels[2], "Door");

    // The host copy holds native pointers in place of console addresses. It is looked up by name
    // in the registry, whose last record has a null name.
    char** host = nullptr;
    for (const GameVariableRecord* v = g_game_variables; v->name; ++v)
        if (std::string(v->name) == "g_node_text_strings")
            host = static_cast<char**>(v->host);
    ASSERT_NE(host, nullptr);
    char live_text[] = "Live";
    host[0] = live_text;
    host[1] = nullptr;
    Target apply;
    apply.apply = 1;
    target_load_texts(apply);
    EXPECT_EQ(apply.texts[0], "Live");
    EXPECT_EQ(apply.texts[1], "");
    EXPECT_EQ(apply.texts[5], "Text 5");
    EXPECT_EQ(apply.labels[50], "Label 50");
    // live_text dies with this test, so the shared table must not keep pointing at it.
    host[0] = nullptr;
}

TEST_F(DataFiles, ApplyingPrintsOneLinePerFileOfEnabledModsInOrder)
{
    mods_test::DataDir data;
    data.put("a/mod.ini", "name = Alpha\n");
    data.put("a/data/memory.json", R"({"patches": [{"address": "0x80010000", "bytes": "11 22"}]})");
    // This label has 17 characters, over the 15 that fit. That is only a note, so the file still
    // counts as applied and Alpha is not flagged.
    data.put("a/data/strings.json", R"({"labels": {"2": "A door of sixteen"}})");
    data.put("b/mod.ini", "name = Beta\n");
    data.put("b/data/memory.json",
             "{\"patches\": [\n{\"address\": \"0x80010001\", \"bytes\": \"33\"},\n{\"symbol\": \"nothing\"},\n"
             "{\"symbol\": \"nor_this\"}]}");
    data.put("b/data/x/readme.json", "{}");
    data.put("c/mod.ini", "name = Gamma\n");
    data.put("c/data/memory.json", R"({"patches": [{"address": "0x80010000", "bytes": "ff"}]})");
    // The order text marks enabled mods with + and disabled ones with -; the list keeps all three,
    // and applying skips Gamma.
    const std::vector<Mod> mods = mods_list("+a|+b|-c");
    ASSERT_EQ(mods.size(), 3u);

    testing::internal::CaptureStdout();
    mod_data_files_apply(mods, mods_dir());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "[mods] Alpha: data/memory.json applied\n"
              "[mods] Alpha: data/strings.json applied:\n"
              "  line 1: longer than the 15 characters that fit on screen\n"
              "[mods] Beta: data/memory.json has problems:\n"
              "  line 3: no game variable named nothing\n"
              "  line 4: no game variable named nor_this\n"
              "[mods] Beta: data/x/readme.json has problems:\n"
              "  unknown data file (nodes, strings, media, vorl or memory .json)\n");
    // The F1 menu flags the mods whose data files had problems.
    EXPECT_EQ(data_files_with_problems("a"), 0);
    // Files are counted, not findings: memory.json has two bad patches and readme.json has no
    // handler, which makes 2.
    EXPECT_EQ(data_files_with_problems("b"), 2);
    EXPECT_EQ(data_files_with_problems("c"), 0);
    // Later mods write later; the disabled one not at all; a problem skips only its patch.
    EXPECT_EQ(g_arena[0x10000], 0x11);
    // Alpha wrote 11 22 from offset 0x10000, then Beta put 33 over the second byte, leaving 11 33.
    EXPECT_EQ(g_arena[0x10001], 0x33);
    // No node changes: save loads are left alone.
    EXPECT_EQ(g_game_functions[GFN_save_apply_image].hook_slot->load(), nullptr);
}

TEST_F(DataFiles, DataFilesApplyReadsTheLoadOrderFromTheModsFolder)
{
    mods_test::DataDir data;
    // The address may also be a plain JSON number: 2147549200 is 0x80010010, offset 0x10010 in the
    // arena. The mod has no mod.ini, so the console line names it by its folder.
    data.put("z/data/memory.json", R"({"patches": [{"address": 2147549200, "string": "hi"}]})");
    testing::internal::CaptureStdout();
    data_files_apply("+z");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[mods] z: data/memory.json applied\n");
    EXPECT_EQ(std::memcmp(g_arena + 0x10010, "hi", 3), 0);
}

} // namespace
