// The normal start on a real window: the pointer warning, and a build whose game code is not
// complete saying so and running as far as it goes.
#include <gtest/gtest.h>

#include <filesystem>

#include "game/registry/function_registry.h"
#include "tests/port/host/host_test_util.h"

using namespace host_test;
namespace fs = std::filesystem;

namespace {

// A disc 1 whose program holds a zero text image except for one word of the first pointer
// table (the node text strings, at 0x80073848), set to `word`.
void make_disc_with_pointer(const std::string& dir, uint32_t word)
{
    const std::string script = "import struct, sys\n"
                               "sys.path.insert(0, sys.argv[1])\n"
                               "import disc_image as d\n"
                               "text = bytearray(0x64000)\n"
                               "text[:len(d.EXE_TEXT_PREFIX)] = d.EXE_TEXT_PREFIX\n"
                               "struct.pack_into('<I', text, 0x80073848 - 0x80010000, int(sys.argv[3]))\n"
                               "img = d.game_disc(1, exe_data=d.make_exe(text=bytes(text)))\n"
                               "d.write_disc(img, sys.argv[2], 'disc1')\n";
    const RunResult r = run({"python3", "-c", script, fixtures_dir(), dir, std::to_string(word)});
    ASSERT_EQ(r.code, 0) << r.err;
}

RunResult start_on(uint32_t word, std::map<std::string, std::string> env = {})
{
    TempDir src, data;
    make_disc_with_pointer(src.str(), word);
    fs::copy_file(src / "disc1.bin", data / "disc1.bin");
    env.emplace("VORL_DATA_DIR", data.dir());
    env.emplace("VORL_SPU_NOAUDIO", "1");
    env.emplace("VORL_EXIT_FRAME", "30");
    return run({vorl_program(), "--play"}, env);
}

size_t count_of(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace

// Which words lie outside console RAM, null and the edges among them, is the pointer
// translation's own test; a start shows only that the program says so, or says nothing.
TEST(StartWindow, PointerWarningOnlyForWordsOutsideConsoleRam)
{
    struct Case {
        uint32_t word;
        bool warned;
    } cases[] = {{0x80200000u, true}, {0x801FFFFFu, false}};
    for (const Case& c : cases) {
        const RunResult r = start_on(c.word);
        ASSERT_EQ(r.err.find("Could not open the game window"), std::string::npos)
            << "no OpenGL 3.2 window here: " << r.err;
        SCOPED_TRACE(c.word);
        EXPECT_EQ(r.err.find("vorl: 1 pointer words outside PS1 RAM\n") != std::string::npos, c.warned) << r.err;
        EXPECT_EQ(r.err.find("pointer words") != std::string::npos, c.warned) << r.err;
    }
}

TEST(StartWindow, TheGameRunsToItsExitFrame)
{
    // The start line shows the scale the variable sets, not the settings' Auto.
    const RunResult r = start_on(0, {{"VORL_RENDER_SCALE", "3"}});
    ASSERT_EQ(r.err.find("Could not open the game window"), std::string::npos)
        << "no OpenGL 3.2 window here: " << r.err;
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(", render scale 3x; text ja"), std::string::npos) << r.out;
    // Xvfb's Mesa draws in software: the hint to lower the scale comes once.
    const std::string all = r.out + r.err;
    EXPECT_EQ(count_of(all, "draws in software: if the game runs slowly, a lower render scale"), 1u) << all;
    EXPECT_NE(r.out.find("[vorl] exit at frame 30\n"), std::string::npos) << r.out;
}

// Xvfb's Mesa draws in software, where Auto at the window's size would play in slow
// motion: Auto draws at 1x, and the run says so once.
TEST(StartWindow, AutoScaleDrawsAtOneXInSoftware)
{
    const RunResult r = start_on(0, {{"VORL_RENDER_SCALE", "0"}});
    ASSERT_EQ(r.err.find("Could not open the game window"), std::string::npos)
        << "no OpenGL 3.2 window here: " << r.err;
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(", render scale Auto; text ja"), std::string::npos) << r.out;
    EXPECT_EQ(count_of(r.out, "[vorl] render scale Auto draws at 1x: this OpenGL draws in software, too slowly for "
                              "the window's size\n"),
              1u)
        << r.out;
    // One consistent thing: Auto is lowered already, so no advice to lower it.
    EXPECT_EQ(count_of(r.out + r.err, "a lower render scale"), 0u) << r.out << r.err;
}

// Diagnostics variables that lead nowhere are named, each once, and the run goes on.
TEST(StartWindow, VariablesThatLeadNowhereAreNamed)
{
    const RunResult r = start_on(0, {{"VORL_KEYS", "abc"},
                                     {"VORL_SCREENSHOT", "/no-such-folder/sub/shot"},
                                     {"VORL_SCREENSHOT_FRAMES", "5"},
                                     {"VORL_DUB_PACK", "/no-such-folder/dub"},
                                     {"VORL_EXIT_FRAME", "8"}});
    ASSERT_EQ(r.err.find("Could not open the game window"), std::string::npos)
        << "no OpenGL 3.2 window here: " << r.err;
    EXPECT_EQ(r.code, 0) << r.err;
    for (const char* line : {
             "[vorl] VORL_KEYS: 'abc' is not frame:key or frame:key:hold; skipped\n",
             "[vorl] VORL_SCREENSHOT: the folder /no-such-folder/sub/ does not exist; no screenshot can be saved\n",
             "[vorl] frame 5: can't save /no-such-folder/sub/shot-5.bmp (",
             "[vorl] VORL_DUB_PACK names no folder: /no-such-folder/dub\n",
         })
        EXPECT_EQ(count_of(r.err, line), 1u) << line << r.err;
}
