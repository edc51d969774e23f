// Program-file replacements on the synthetic game program: pictures and data blocks named
// after game variables.
#include <gtest/gtest.h>

#include <cstdlib>

#include "port/mods/replace/replacements.h"
#include "tests/port/mods/replace_test_util.h"

namespace {

using host_test::TempDir;
using replace_test::Bytes;
using replace_test::must_run;

constexpr uint32_t kRing = 0x8007B3F8; // g_level_ring_lof_tim: a 1920-byte 4-bit TIM

struct Result {
    int status;
    std::string message;
    uint32_t address;
    Bytes out;
};

// Sends one file through the converter and gathers all its outputs, so a case can check them
// together. The kind is set by hand, not worked out from the path, and `r` starts zeroed, so a
// refusal that leaves the address alone reads as 0.
Result convert(const DiscImages& images, const std::string& dir, const std::string& relative)
{
    ModFile file;
    file.path = relative;
    file.kind = ModFileKind::ProgramFile;
    Result r {};
    r.status = mod_convert_program_file(images, file, {dir, relative}, &r.address, r.out, r.message);
    return r;
}

TEST(ProgramFileReplace, PicturesBlocksAndRefusals)
{
    const game_discs::Discs& d = game_discs::Discs::shared();
    DiscImages images;
    std::string why;
    ASSERT_TRUE(disc_images_open(images, d.image(1).c_str(), nullptr, why));
    size_t at = 0;
    // Turns the variable's console address into an offset in the program file. The 1920 bytes
    // copied from there serve both as the source of the pictures below and as the expected result
    // of converting one back.
    ASSERT_TRUE(game_program_offset(images.program, kRing, 1920, &at));
    const Bytes ring(images.program.file.begin() + long(at), images.program.file.begin() + long(at) + 1920);
    TempDir tmp;
    const std::string p = tmp / "program";
    std::filesystem::create_directories(p);
    host_test::write_file(tmp / "ring.tim", replace_test::string_of(ring));
    // Color type 6 forces an RGBA PNG, so the converter has to find its way back from full colors
    // to the 4-bit picture.
    must_run({"convert", "tim:" + (tmp / "ring.tim"), "-define", "png:color-type=6", p + "/g_level_ring_lof_tim.png"});
    // Differs from the name above only in case, and is refused: variable names are matched
    // case-sensitively.
    must_run({"convert", "tim:" + (tmp / "ring.tim"), p + "/G_LEVEL_RING_LOF_TIM.png"});
    must_run({"convert", "tim:" + (tmp / "ring.tim"), p + "/g_site_band_tim.png"});
    // One byte over the variable's 4.
    host_test::write_file(p + "/g_site_band_tim.bin", "12345");
    host_test::write_file(p + "/g_ring_tim.bin", "1234"); // exactly the variable's size
    // The explicit length 8 keeps the zero bytes; without it the string would end after its first
    // character.
    host_test::write_file(p + "/g_ring_tim.tmd", std::string("\x41\0\0\0abcd", 8));
    // The same 8 bytes as for g_ring_tim, which has 4 and refuses them by size; here they get as
    // far as the model check.
    host_test::write_file(p + "/g_level_ring_text_tim.tmd", std::string("\x41\0\0\0abcd", 8));
    host_test::write_file(p + "/g_node_text_strings.bin", "1");
    host_test::write_file(p + "/notes.txt", "1");

    struct Case {
        const char* file;
        int status;
        std::string message;
        // 0 for each refusal: no partial output may be left behind.
        size_t out_size;
    };
    const Case cases[] = {
        {"g_level_ring_lof_tim.png", 0, "same as the original", 1920},
        {"G_LEVEL_RING_LOF_TIM.png", 2,
         "no picture or model named G_LEVEL_RING_LOF_TIM in the program (see mods/_originals/PROGRAM)", 0},
        {"g_node_text_strings.bin", 2,
         "no picture or model named g_node_text_strings in the program (see mods/_originals/PROGRAM)", 0},
        {"g_site_band_tim.png", 2, "g_site_band_tim isn't a picture", 0},
        {"g_site_band_tim.bin", 2, "too big: 5 bytes, g_site_band_tim has 4", 0},
        {"g_ring_tim.bin", 0, "", 4},
        {"g_ring_tim.tmd", 2, "too big: 8 bytes, g_ring_tim has 4", 0},
        {"g_level_ring_text_tim.tmd", 2, "not a TMD model", 0},
        {"notes.txt", 2, "program files are .png or .tim (pictures), .tmd (models) or .bin", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Result r = convert(images, tmp.str(), std::string("program/") + c.file);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.out.size(), c.out_size);
    }
    // The table compares only sizes; this checks that the picture comes back byte for byte.
    EXPECT_EQ(convert(images, tmp.str(), "program/g_level_ring_lof_tim.png").out, ring);
    EXPECT_EQ(convert(images, tmp.str(), "program/g_level_ring_lof_tim.png").address, kRing);
}

} // namespace
