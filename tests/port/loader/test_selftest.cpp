/*
 * Runs the game program as a child process with `--selftest` and compares its exit code and its
 * output, word for word, with what a given data folder should produce. Each test builds a fresh
 * temporary folder, puts a generated disc image there as disc1.bin (or leaves it out), and passes
 * the folder through the environment. Good images must give the success line and code 0; missing,
 * truncated or damaged ones must give code 1 and their own sentence on stderr.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/port/host/host_test_util.h"
#include "tests/port/discs/iso_test_images.h"

namespace {

using host_test::TempDir;

// Runs `vorl --selftest` with the data folder `data`.
host_test::RunResult selftest(const std::string& data)
{
    // The dummy SDL video driver lets the run work on a machine without a display.
    return host_test::run({host_test::vorl_program(), "--selftest"},
                          {{"VORL_DATA_DIR", data}, {"SDL_VIDEODRIVER", "dummy"}});
}

// Places a fixture disc as the data folder's disc1.bin, as an import would.
void install_disc1(const TempDir& tmp, const std::vector<std::string>& options)
{
    std::string bin = host_test::bin_of(host_test::make_disc(tmp / "fx", options));
    std::filesystem::create_directories(tmp / "data");
    // Without overwrite_existing, copy_file would fail if a disc1.bin were already there.
    std::filesystem::copy_file(bin, tmp / "data/disc1.bin", std::filesystem::copy_options::overwrite_existing);
}

TEST(Selftest, LoadsTheImportedDisc)
{
    TempDir tmp;
    install_disc1(tmp, {});
    auto r = selftest(tmp / "data");
    EXPECT_EQ(r.out, "selftest: arena loaded, symbols line up\n");
    EXPECT_EQ(r.code, 0) << r.err;
}

TEST(Selftest, WithoutDisc1)
{
    TempDir tmp;
    // The temporary folder itself serves as the data folder: it exists but holds no image.
    auto r = selftest(tmp.str());
    EXPECT_EQ(r.err, "selftest: import disc 1 first (no disc1.bin in the data folder " + tmp.dir() + ")\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.code, 1);
}

// An image cut short since its import fails as Play and --play refuse it, whichever disc
// it is: the game program on disc 1 may load whole from the image's first sectors.
TEST(Selftest, AnImageCutShortFailsWithItsSentence)
{
    for (const int disc : {1, 2}) {
        SCOPED_TRACE(disc);
        TempDir tmp;
        // Disc 1 is installed in both rounds, since without it the run would end at the missing
        // disc 1 message before disc 2 mattered.
        install_disc1(tmp, {});
        const std::string name = "disc" + std::to_string(disc) + ".bin";
        if (disc == 2)
            std::filesystem::copy_file(host_test::bin_of(host_test::make_disc(tmp / "fx2", {"--disc", "2"})),
                                       tmp / ("data/" + name));
        // 1000000 is 425 whole sectors of 2352 bytes (999600) plus 400 bytes, so the length check
        // must fail.
        std::filesystem::resize_file(tmp / ("data/" + name), 1000000);
        auto r = selftest(tmp / "data");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "selftest: the disc " + std::to_string(disc) + " image " + (tmp / ("data/" + name)) +
                             " is cut short at 1000000 bytes: a raw image whose length isn't a whole number of "
                             "2352-byte sectors; the game can't read it. Import disc " + std::to_string(disc) +
                             " again (vorl --import disc" + std::to_string(disc) +
                             ".cue, or Add disc... in the launcher).\nselftest: FAILED\n");
        EXPECT_EQ(r.code, 1);
    }
}

TEST(Selftest, DamagedExecutablesGiveTheLoadersSentence)
{
    struct Case {
        const char* variant;
        // The text expected on stderr; it is compared with r.err, and has no closing FAILED line.
        const char* out;
    } cases[] = {
        {"bad_magic", "selftest: The game executable on the disc is not valid\n"},
        {"short_extent", "selftest: Unexpected executable layout\n"},
        {"load_low", "selftest: Unexpected executable layout\n"},
        {"overflow", "selftest: Unexpected executable layout\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        TempDir tmp;
        install_disc1(tmp, {"--exe-variant", c.variant});
        auto r = selftest(tmp / "data");
        EXPECT_EQ(r.err, c.out);
        EXPECT_EQ(r.code, 1);
    }
}

TEST(Selftest, ProgramNotAtItsLoadAddress)
{
    TempDir tmp;
    // The folder must exist first, because the script writes disc1.bin straight into it instead of
    // going through install_disc1.
    std::filesystem::create_directories(tmp / "data");
    iso_test::run_fixture_python(tmp / "data", R"(
img = di.game_disc(1, exe_data=di.make_exe(load_address=0x80020000))
img.write_raw("disc1.bin")
)");
    auto r = selftest(tmp / "data");
    EXPECT_EQ(r.err, "selftest: EXE not at its load address\nselftest: FAILED\n");
    EXPECT_EQ(r.code, 1);
}

TEST(Selftest, Disc2ExecutableServesAsFallback)
{
    TempDir tmp;
    // The image is still installed as disc1.bin; only the executable's name on it differs, and no
    // disc 2 image is present.
    install_disc1(tmp, {"--exe", "QRTX_421.08"});
    auto r = selftest(tmp / "data");
    EXPECT_EQ(r.out, "selftest: arena loaded, symbols line up\n");
    EXPECT_EQ(r.code, 0);
}

} // namespace
