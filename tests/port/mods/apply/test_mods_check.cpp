// The mods check on the synthetic game discs, and the report `vorl --check-mods` prints.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "game/registry/variable_registry.h"
#include "port/mods/data/data_files_target.h"
#include "port/loader/exe_loader.h"
#include "port/mods/common/file_io.h"
#include "port/mods/scripts/hooks.h"
#include "port/mods/mods.h"
#include "port/mods/apply/mods_apply.h"
#include "port/mods/apply/mods_check.h"
#include "port/mods/folder/mods_folder.h"
#include "port/mods/scripts/script_runtime.h"
#include "tests/port/mods/mods_test_util.h"
#include "tests/port/mods/replace_test_util.h"

namespace {

namespace fs = std::filesystem;
using replace_test::must_run;

const game_discs::Discs& discs() { return game_discs::Discs::shared(); }

// A PNG of SITEA.BIN entry 631 exactly as the disc has it.
std::string site_png(const mods_test::DataDir& data)
{
    const std::string tim = data.path() + "/631.tim";
    host_test::write_file(tim, replace_test::string_of(replace_test::stored_entry(discs(), 1, "SITEA.BIN", 631)));
    const std::string png = data.path() + "/631.png";
    must_run({"convert", "tim:" + tim, "-define", "png:color-type=6", png});
    return host_test::read_file(png);
}

const ModFile& file_of(const std::vector<Mod>& mods, const std::string& folder, const std::string& path)
{
    for (const Mod& m : mods) {
        for (const ModFile& f : m.files) {
            if (m.folder == folder && f.path == path)
                return f;
        }
    }
    throw std::out_of_range(folder + "/" + path);
}

std::vector<Mod> checked(const char* order, bool with_disc1 = true)
{
    std::vector<Mod> mods = mods_list(order);
    mods_check(mods, with_disc1 ? discs().image(1).c_str() : "", discs().image(2).c_str());
    return mods;
}

TEST(ModsCheck, LaterEnabledModsTakeTargetsOver)
{
    mods_test::DataDir data;
    const std::string png = site_png(data);
    data.put("a/mod.ini", "name = Alpha\n");
    data.put("b/mod.ini", "name = Beta\n");
    for (const char* m : {"a", "b"}) {
        data.put(std::string(m) + "/SITEA.BIN/0631.png", png);
        data.put(std::string(m) + "/program/g_ring_tim.bin", "abc");
        data.put(std::string(m) + "/movie/f001.str", std::string(2336, '\0'));
    }
    const char* sentence = "replaced by Beta (later in the list)";

    std::vector<Mod> mods = checked("+a|+b");
    EXPECT_EQ(file_of(mods, "a", "SITEA.BIN/0631.png").status, 1);
    EXPECT_EQ(file_of(mods, "a", "SITEA.BIN/0631.png").message, sentence);
    EXPECT_EQ(file_of(mods, "b", "SITEA.BIN/0631.png").message, "same as the original");
    EXPECT_EQ(file_of(mods, "a", "program/g_ring_tim.bin").message, sentence);
    EXPECT_EQ(file_of(mods, "a", "program/g_ring_tim.bin").address, 0x8007D578u);
    EXPECT_EQ(file_of(mods, "b", "program/g_ring_tim.bin").status, 0);
    // Movies never collide; this one has no video, so both are errors of their own.
    EXPECT_EQ(file_of(mods, "a", "movie/f001.str").message, "no video frames found (not a PS1 STR movie)");
    EXPECT_EQ(mods[0].note_count, 2);
    EXPECT_EQ(mods[0].problem_count, 1);
    EXPECT_EQ(mods[1].note_count, 0);

    // The later mod off, or its file in error: the earlier file keeps its verdict.
    mods = checked("+a|-b");
    EXPECT_EQ(file_of(mods, "a", "SITEA.BIN/0631.png").message, "same as the original");
    EXPECT_EQ(mods[1].problem_count, 1); // counted for mods that are off too
    data.put("b/SITEA.BIN/0631.png", "not a picture");
    mods = checked("+a|+b");
    EXPECT_EQ(file_of(mods, "a", "SITEA.BIN/0631.png").message, "same as the original");
    EXPECT_EQ(file_of(mods, "b", "SITEA.BIN/0631.png").status, 2);
}

// What the check says of an earlier mod's file is what the start does with it: a later
// file that converts to no bytes is passed over at the start, so it takes nothing over.
TEST(ModsCheck, AgreesWithTheStartOnWhichFileIsUsed)
{
    struct Case {
        const char* path;
        std::string a, b;
        bool b_wins;
    };
    const Case cases[] = {
        {"SITEA.BIN/0010.txt", "A\nB", "", false},
        {"SITEA.BIN/0020.bin", "abc", "", false},
        {"program/g_ring_tim.bin", "abc", "", false},
        {"SITEA.BIN/0010.txt", "A\nB", "C\nD", true},
        {"SITEA.BIN/0020.bin", "abc", "def", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.b.empty() ? " (b's empty)" : ""));
        mods_test::DataDir data;
        data.put("b/mod.ini", "name = Beta\n");
        data.put(std::string("a/") + c.path, c.a);
        data.put(std::string("b/") + c.path, c.b);
        const std::vector<Mod> mods = checked("+a|+b");
        const ModFile& a = file_of(mods, "a", c.path);
        EXPECT_EQ(a.message == "replaced by Beta (later in the list)", c.b_wins) << a.message;
        EXPECT_EQ(a.status, c.b_wins ? 1 : 0) << a.message;

        testing::internal::CaptureStdout();
        mods_apply("+a|+b", discs().image(1).c_str(), discs().image(2).c_str());
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(mods_applied().size(), 2u);
        EXPECT_EQ(mods_applied()[0].files_used, c.b_wins ? 0 : 1);
        EXPECT_EQ(mods_applied()[1].files_used, c.b_wins ? 1 : 0);
        mods_apply_reset();
    }
}

TEST(ModsCheck, WithoutDisc1EveryFileIsAnError)
{
    mods_test::DataDir data;
    data.put("a/SITEA.BIN/0020.bin", "x");
    data.put("a/xa/vorl01.xa", "x");
    const std::vector<Mod> mods = checked("", false);
    for (const ModFile& f : mods[0].files) {
        EXPECT_EQ(f.status, 2);
        EXPECT_EQ(f.message, "import disc 1 first");
    }
    EXPECT_EQ(mods[0].problem_count, 2);
}

TEST(ModsCheck, DataFilesAreJudgedOnTheGameProgramOfDisc1)
{
    mods_test::DataDir data;
    // A node renamed is found under its new name by the next change of the same file.
    data.put("d/data/nodes.json",
             "{\"nodes\": [{\"node\": 5, \"name\": \"Five\"},\n"
             "{\"node\": \"Five\", \"media\": 7}]}");
    data.put("d/data/memory.json", R"({"patches": [{"address": "0x80400000", "bytes": "00"}]})");
    data.put("d/data/vorl.json", R"({"save": [3]})");
    data.put("d/data/notes.json", "{}");
    // An ordering table's length read by the next frame's clearing: never a mod's to set.
    data.put("e/data/memory.json", R"({"patches": [{"symbol": "g_ot", "offset": 32, "type": "u32", "values": 24}]})");
    const std::vector<Mod> mods = checked("");
    EXPECT_EQ(file_of(mods, "d", "data/nodes.json").status, 1);
    EXPECT_EQ(file_of(mods, "d", "data/nodes.json").message,
              "line 2: the game marks node 7 seen when this plays (it indexes nodes by media)");
    EXPECT_EQ(file_of(mods, "d", "data/memory.json").status, 2);
    EXPECT_EQ(file_of(mods, "d", "data/memory.json").message,
              "line 1: a patch needs \"symbol\" (a game variable) or \"address\" (0x80000000 to 0x803FFFFF, or the same "
              "in the 0x00000000 or 0xA0000000 view)");
    EXPECT_EQ(file_of(mods, "d", "data/vorl.json").status, 0);
    EXPECT_EQ(file_of(mods, "d", "data/vorl.json").message, "");
    EXPECT_EQ(file_of(mods, "d", "data/notes.json").message,
              "unknown data file (nodes, strings, media, vorl or memory .json)");
    EXPECT_EQ(mods[0].problem_count, 2);
    EXPECT_EQ(mods[0].note_count, 1);
    EXPECT_EQ(file_of(mods, "e", "data/memory.json").status, 2);
    EXPECT_EQ(file_of(mods, "e", "data/memory.json").message,
              "line 1: the game relies on g_ot[1].length; mods can't write it");
}

// A comma after the last item, easily left in a hand-written file, is an error
// of the file naming its line, as every other JSON reader has it.
TEST(ModsCheck, ADataFilesTrailingCommaIsAnErrorNamingItsLine)
{
    mods_test::DataDir data;
    data.put("t/data/nodes.json", "{\"nodes\": [\n  {\"node\": 0, \"visible\": true},\n]}");
    data.put("t/data/strings.json", "{\"text\": {\"5\": \"x\"},}");
    const std::vector<Mod> mods = checked("");
    EXPECT_EQ(file_of(mods, "t", "data/nodes.json").status, kModError);
    EXPECT_EQ(file_of(mods, "t", "data/nodes.json").message,
              "line 3: a comma before ']': JSON allows none after the last item");
    EXPECT_EQ(file_of(mods, "t", "data/strings.json").status, kModError);
    EXPECT_EQ(file_of(mods, "t", "data/strings.json").message,
              "line 1: a comma before '}': JSON allows none after the last item");
}

// Data files are judged in load order on what the files before them changed, by the check
// (and so the launcher's Mods tab) as by the start: a name one mod gives a node is found by
// the next mod, and the node's old name is found no more.
TEST(ModsCheck, DataFilesAreJudgedInLoadOrderAsTheStartAppliesThem)
{
    mods_test::DataDir data;
    data.put("a/data/nodes.json", R"({"nodes": [{"node": 0, "name": "ZZZ"}]})");
    data.put("b/data/nodes.json", R"({"nodes": [{"node": "ZZZ", "hidden_from_map": true}]})");
    data.put("c/data/nodes.json", R"({"nodes": [{"node": "TDA001", "hidden_from_map": true}]})");
    const char* gone = "line 1: no node named \"TDA001\"";
    std::vector<Mod> mods = checked("+a|+b|+c");
    EXPECT_EQ(file_of(mods, "a", "data/nodes.json").status, kModOk);
    EXPECT_EQ(file_of(mods, "b", "data/nodes.json").status, kModOk) << file_of(mods, "b", "data/nodes.json").message;
    EXPECT_EQ(file_of(mods, "c", "data/nodes.json").status, kModError);
    EXPECT_EQ(file_of(mods, "c", "data/nodes.json").message, gone);
    // A mod switched off changes nothing the later ones are judged on.
    mods = checked("-a|+b|+c");
    EXPECT_EQ(file_of(mods, "a", "data/nodes.json").status, kModOk);
    EXPECT_EQ(file_of(mods, "b", "data/nodes.json").message, "line 1: no node named \"ZZZ\"");
    EXPECT_EQ(file_of(mods, "c", "data/nodes.json").status, kModOk);

    std::string why;
    ASSERT_TRUE(game_exe_load(discs().image(1).c_str(), why)) << why;
    arena_translate_pointers();
    testing::internal::CaptureStdout();
    data_files_apply("+a|+b|+c");
    const std::string started = testing::internal::GetCapturedStdout();
    EXPECT_NE(started.find("[mods] b: data/nodes.json applied\n"), std::string::npos) << started;
    EXPECT_NE(started.find(std::string("[mods] c: data/nodes.json has problems:\n  ") + gone), std::string::npos)
        << started;
    node_changes().clear();
    hooks_reset();
}

// The report carries what a mod's files say (a node's name in a problem, the mod's name):
// it reaches the terminal through the log's one escape, so no control sequence of a
// stranger's retitles, clears or colours it.
TEST(ModsCheck, TheReportShowsAModsTextsPrintableOnly)
{
    mods_test::DataDir data;
    data.put("x/data/nodes.json", "{\"nodes\": [{\"node\": \"\\u001b]0;T\\u0007\\u001b[2J\\u009b31m\", "
                                  "\"hidden_from_map\": true}]}");
    testing::internal::CaptureStdout();
    mods_check_report("+x", discs().image(1).c_str(), discs().image(2).c_str());
    const std::string report = testing::internal::GetCapturedStdout();
    EXPECT_NE(report.find("no node named \"\\x1B]0;T\\x07\\x1B[2J\\u{9B}31m\""), std::string::npos) << report;
    for (const char c : report)
        EXPECT_TRUE(c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)) << int(c) << " in " << report;
}

// Every kind of file a mod supplies has a cap; a larger one (here sparse files of 100 GiB,
// which cost no disk) is that file's problem, never the end of the check.
TEST(ModsCheck, OversizedFilesAreTheirOwnProblem)
{
    mods_test::DataDir data;
    struct Case {
        const char* path;
        size_t cap;
    } cases[] = {
        {"SITEA.BIN/0020.bin", kModEntryFileMaxSize},
        {"SITEA.BIN/0010.txt", kModEntryFileMaxSize},
        {"SITEA.BIN/0631.tim", kModEntryFileMaxSize},
        {"VOICE.BIN/0005.wav", kModEntryFileMaxSize},
        {"program/g_ring_tim.bin", kModProgramFileMaxSize},
        {"data/memory.json", kModDataFileMaxSize},
        {"data/nodes.json", kModDataFileMaxSize},
        {"movie/f001.str", kModMediaFileMaxSize},
        {"xa/vorl01.xa", kModMediaFileMaxSize},
    };
    for (const Case& c : cases) {
        data.put(std::string("big/") + c.path, "");
        fs::resize_file(data.mods() + "/big/" + c.path, uintmax_t(100) << 30);
    }
    const std::vector<Mod> mods = checked("");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const ModFile& f = file_of(mods, "big", c.path);
        EXPECT_EQ(f.status, 2);
        EXPECT_EQ(f.message, "larger than " + std::to_string(c.cap) + " bytes");
    }
}

// The data folder the program sees: the synthetic discs and a mods folder.
struct ProgramData {
    host_test::TempDir dir;
    ProgramData()
    {
        fs::create_symlink(discs().image(1), dir / "disc1.bin");
        fs::create_symlink(discs().image(2), dir / "disc2.bin");
    }
    void put(const std::string& relative, const std::string& content) const
    {
        const fs::path p = fs::path(dir / "mods") / relative;
        fs::create_directories(p.parent_path());
        host_test::write_file(p.string(), content);
    }
    host_test::RunResult check(const std::string& order) const
    {
        host_test::write_file(dir / "settings.ini", "mods = " + order + "\n");
        return host_test::run({VORL_PROGRAM, "--check-mods"}, {{"VORL_DATA_DIR", dir.dir()}});
    }
};

// A mod's texts reach the terminal with their control characters escaped: a name that
// retitles the terminal, clears it and forges a verdict, a file name with a line break.
// What the load order and the mods folder hold that no mod takes comes first.
TEST(ModsCheck, ReportEscapesModTextsAndNamesWhatNoModTakes)
{
    ProgramData data;
    data.put("evil/mod.ini", "name = \x1B]0;owned\x07\x1B[2J\r[mods] all ok\nversion = 1\x1B[31m\n");
    data.put("evil/SITEA.BIN/0010\nx.txt", "A\nB");
    data.put("evil/notes\r.txt", "x");
    data.put("hello.zip", "PK");
    const host_test::RunResult r = data.check("+evil| -other");
    EXPECT_EQ(r.out.find('\x1B'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x07'), std::string::npos) << r.out;
    const std::string top = "mods folder: " + data.dir.dir() + "mods\n";
    EXPECT_EQ(r.out.rfind(top +
                              "note   mods/hello.zip is passed over: unpack it, so that the mod's own folder lies in "
                              "the mods folder\n"
                              "note   load order: \" -other\" is ignored (a piece is '+' (on) or '-' (off) and a mod "
                              "folder's name, with no blank before the sign; blanks in the name are part of it)\n"
                              "\n[on]  \\x1B]0;owned\\x07\\x1B[2J\\x0D[mods] all ok 1\\x1B[31m (evil)\n",
                          0),
              0u)
        << r.out;
    EXPECT_NE(r.out.find("\n  ok     SITEA.BIN/0010\\x0Ax.txt\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  ignored notes\\x0D.txt (not a replacement file)\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.code, 0);
}

TEST(ModsCheck, ReportOfTheProgram)
{
    ProgramData data;
    host_test::RunResult r = data.check("");
    EXPECT_EQ(r.out, "mods folder: " + data.dir.dir() + "mods\nno mods installed\n");
    EXPECT_EQ(r.code, 0);

    data.put("good/mod.ini", "name = Good Mod\nversion = 1.2\n");
    data.put("good/SITEA.BIN/0010.txt", "A\nB");
    data.put("good/SITEA.BIN/0020.bin", std::string(6000, 'x'));
    data.put("good/SITEB.BIN/0007.txt", "\xC3\xA9");
    data.put("good/photo.jpg", "x");
    data.put("good/data/memory.json", "{\"patches\": [{\"bytes\": \"00\"},\n{\"bytes\": \"00\"}]}");
    data.put("bad/VOICE.BIN/0005.wav", "RIFF");
    r = data.check("+good|-bad");
    // A message of several lines: each further line stands under the first.
    const std::string patch_needs = "a patch needs \"symbol\" (a game variable) or \"address\" (0x80000000 to "
                                    "0x803FFFFF, or the same in the 0x00000000 or 0xA0000000 view)";
    EXPECT_EQ(r.out,
              "mods folder: " + data.dir.dir() +
                  "mods\n"
                  "\n[on]  Good Mod 1.2 (good)\n"
                  "  ok     SITEA.BIN/0010.txt\n"
                  "  ERROR  SITEA.BIN/0020.bin: too big: 6000 bytes on the disc, the original takes 5000 (20% over)\n"
                  "  note   SITEB.BIN/0007.txt: has non-ASCII characters; the game shows only plain ASCII here\n"
                  "  ERROR  data/memory.json: line 1: " + patch_needs + "\n"
                  "         line 2: " + patch_needs + "\n"
                  "  ignored photo.jpg (not a replacement file)\n"
                  "\n[off] bad (bad)\n"
                  "  ERROR  VOICE.BIN/0005.wav: not a WAV file\n");
    EXPECT_EQ(r.code, 1);

    // Problems of mods that are off are printed but don't count.
    data.put("good/SITEA.BIN/0020.bin", std::string(100, 'x'));
    std::filesystem::remove(data.dir.dir() + "mods/good/data/memory.json");
    r = data.check("+good|-bad");
    EXPECT_NE(r.out.find("  ok     SITEA.BIN/0020.bin\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  ERROR  VOICE.BIN/0005.wav"), std::string::npos) << r.out;
    EXPECT_EQ(r.code, 0);
}

// Scripts are compiled, never run: a syntax error is an error of the check with the file
// and line, in main.lua and in a module alike; a script that would fail only when run
// (or would print) passes.
TEST(ModsCheck, ScriptsAreCompiledWithoutRunning)
{
    ProgramData data;
    data.put("s/main.lua", "vorl.toast(\"x\" \n");
    data.put("s/lib/util.lua", "local t = {}\n\nreturn t end\n");
    data.put("s/lib/fine.lua", "error('runs only at start')\nprint('never printed')\n");
    data.put("t/main.lua", "#!/shebang line kept as a line\nlocal x = = 1\n");
    host_test::RunResult r = data.check("+s|+t");
    EXPECT_EQ(r.out,
              "mods folder: " + data.dir.dir() +
                  "mods\n"
                  "\n[on]  s (s)\n"
                  "  ERROR  lib/util.lua: line 3: <eof> expected near 'end'\n"
                  "  ERROR  main.lua: line 2: ')' expected (to close '(' at line 1) near <eof>\n"
                  "  ok     lib/fine.lua: compiles\n"
                  "\n[on]  t (t)\n"
                  "  ERROR  main.lua: line 2: unexpected symbol near '='\n");
    EXPECT_EQ(r.code, 1);

    data.put("s/main.lua", "vorl.toast(\"x\")\n");
    data.put("s/lib/util.lua", "return {}\n");
    data.put("t/main.lua", "local x = 1\n");
    r = data.check("+s|+t");
    EXPECT_EQ(r.out, "mods folder: " + data.dir.dir() +
                  "mods\n\n[on]  s (s)\n"
                  "  ok     lib/fine.lua: compiles\n"
                  "  ok     lib/util.lua: compiles\n"
                  "  ok     main.lua: compiles\n"
                  "\n[on]  t (t)\n"
                  "  ok     main.lua: compiles\n");
    EXPECT_EQ(r.code, 0);
}

// Every file is named: HD textures decoded as the start would, plugins, scripts that no
// main.lua runs, a main.lua in the wrong case, and files a script may keep.
TEST(ModsCheck, EveryFileIsNamed)
{
    ProgramData data;
    const std::string tex = data.dir.dir() + "mods/hd/textures/";
    fs::create_directories(tex);
    must_run({"convert", "-size", "4x4", "xc:red", "png:" + tex + "0123456789abcdef.png"});
    must_run({"convert", "-size", "9000x2", "xc:red", "png:" + tex + "00000000000000aa.png"});
    must_run({"convert", "-size", "8x8", "xc:blue", "png:" + tex + "00000000000000bb.png"});
    const std::string whole = host_test::read_file(tex + "00000000000000bb.png");
    host_test::write_file(tex + "00000000000000bb.png", whole.substr(0, whole.size() / 2));
    must_run({"convert", "-size", "4x4", "xc:red", "png:" + tex + "my-picture.png"});
    data.put("code/Main.lua", "return 1\n");
    data.put("code/plugins/fast.so", "not really");
    data.put("code/saved.txt", "written by the mod's script");
    data.put("code/texture/0123456789abcdef.png", "x");
    // Real shared libraries, one without the function the start calls.
    fs::copy_file(fs::path(VORL_TEST_PLUGIN_DIR) / "noinit.so", data.dir.dir() + "mods/code/plugins/noinit.so");
    fs::copy_file(fs::path(VORL_TEST_PLUGIN_DIR) / "adder.so", data.dir.dir() + "mods/code/plugins/adder.so");
    host_test::RunResult r = data.check("+hd|+code");
    EXPECT_EQ(r.out,
              "mods folder: " + data.dir.dir() +
                  "mods\n"
                  "\n[on]  hd (hd)\n"
                  "  ERROR  textures/00000000000000aa.png: 9000x2 is larger than 8192 pixels a side\n"
                  "  ERROR  textures/00000000000000bb.png: unsupported or damaged PNG\n"
                  "  note   textures/my-picture.png: not named after a texture's hash (0123456789abcdef.png or "
                  "0123456789abcdef-fedcba9876543210.png); never drawn\n"
                  "  ok     textures: 1 HD texture\n"
                  "\n[on]  code (code)\n"
                  "  ERROR  plugins/fast.so: not a shared library (no ELF header); it will not be loaded\n"
                  "  ERROR  plugins/noinit.so: has no vorl_mod_init; it will not be loaded\n"
                  "  plugin plugins/adder.so: native code, loaded before main.lua\n"
                  "  note   Main.lua: will not be loaded: the script that runs must be named main.lua, in lower case\n"
                  "  ignored saved.txt (not a replacement file)\n"
                  "  ignored texture/0123456789abcdef.png (not a replacement file; did you mean "
                  "textures/0123456789abcdef.png?)\n");
    EXPECT_EQ(r.code, 1);

    // With a script beside them, loose files may be the script's own.
    fs::remove(data.dir.dir() + "mods/code/plugins/fast.so");
    fs::remove(data.dir.dir() + "mods/code/plugins/noinit.so");
    data.put("code/lib.lua", "return {}\n");
    r = data.check("+code|-hd");
    EXPECT_NE(r.out.find("  ok     lib.lua: compiles, but no main.lua runs it\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  ignored saved.txt (not a replacement file; the mod's scripts may use it)\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.code, 0);
    // Unpacked one folder too deep: the note says what to move.
    data.put("deep/deep/main.lua", "return 1\n");
    r = data.check("+deep|-code|-hd");
    EXPECT_NE(r.out.find("  ok     deep/main.lua: compiles, but no main.lua runs it\n"
                         "  note   deep/main.lua: the mod lies one folder too deep: move what is in deep/ up into "
                         "the mod's own folder, so that main.lua runs\n"),
              std::string::npos)
        << r.out;
}

// The check changes nothing: a fresh data folder gets no mods folder.
TEST(ModsCheck, FreshDataFolderStaysAsItWas)
{
    ProgramData data;
    const host_test::RunResult r = data.check("");
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(fs::exists(data.dir.dir() + "mods"));
}

} // namespace

namespace {

// A chain of elseif whose compile takes time growing with the square of its length:
// seconds at this length.
std::string long_elseif_chain()
{
    std::string chain = "local x = 0\nif x == 0 then x = 1\n";
    for (int i = 0; i < 30000; i++)
        chain += "elseif x == " + std::to_string(i) + " then x = 2\n";
    return chain + "end\n";
}

struct CheckLimits {
    explicit CheckLimits(double file_seconds, double all_seconds)
    {
        script_limits.wall_seconds = file_seconds;
        script_limits.check_seconds = all_seconds;
    }
    ~CheckLimits() { script_limits = ScriptLimits {}; }
};

} // namespace

// The check's compiles are bounded: each Lua file by the wall-clock limit of one call, all
// of them together by the check's own limit (the files left after it are named, not
// compiled), and a stop asked from another thread ends them at once.
TEST(ModsCheck, TheChecksCompilesAreBounded)
{
    mods_test::DataDir data;
    data.put("slow/main.lua", long_elseif_chain());
    data.put("later/main.lua", "return 1\n");
    {
        const CheckLimits limits(0.05, 30);
        const std::vector<Mod> mods = checked("+slow|+later");
        EXPECT_EQ(file_of(mods, "slow", "main.lua").message, "compiling took over 0.05 seconds");
        EXPECT_THROW(file_of(mods, "later", "main.lua"), std::out_of_range) << "a file that compiles is listed";
    }
    {
        const CheckLimits limits(30, 0.05);
        const std::vector<Mod> mods = checked("+slow|+later");
        const std::string out_of_time = "not compiled: the check's compiles took over 0.05 seconds in all";
        EXPECT_EQ(file_of(mods, "slow", "main.lua").message, out_of_time);
        EXPECT_EQ(file_of(mods, "later", "main.lua").message, out_of_time);
        EXPECT_EQ(file_of(mods, "later", "main.lua").status, kModError);
    }
    const std::atomic<bool> stop {true};
    std::vector<Mod> mods = mods_list("+slow|+later");
    mods_check(mods, discs().image(1).c_str(), discs().image(2).c_str(), &stop);
    for (const char* folder : {"slow", "later"})
        EXPECT_EQ(file_of(mods, folder, "main.lua").message, "not checked: the check was stopped") << folder;
}
