// HD textures on the real renderer: a picture of the synthetic discs uploaded into VRAM
// and drawn as a sprite is dumped under the name a Python FNV-1a gives it; a mod's PNG of
// that name (in a sub-folder of its textures folder) is then drawn in its place.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/png_write.h"
#include "codec/tim.h"
#include "console/gpu/gpu.h"
#include "console/gpu/hd_lookup.h"
#include "port/mods/hd/hd_textures.h"
#include "port/mods/mods.h"
#include "tests/codec/png_peers.h"
#include "tests/console/gpu/gl_harness.h"
#include "tests/console/gpu/recorder.h"
#include "tests/port/mods/mods_test_util.h"
#include "tests/port/mods/replace_test_util.h"

namespace {

namespace fs = std::filesystem;

constexpr int kEntry = 631; // SITEA.BIN: a 4-bit 64 x 32 picture at VRAM (512, 0), colours at (0, 500)
constexpr int kSpriteX = 100, kSpriteY = 80;

// The texture's dump name as Python computes it from the TIM's own bytes.
std::string python_dump_name(const std::string& tim_file)
{
    const char* script = R"(
import struct, sys
data = open(sys.argv[1], 'rb').read()
def fnv(state, b):
    for c in b:
        state = ((state ^ c) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return state
basis = 0xcbf29ce484222325
clut_len = struct.unpack_from('<I', data, 8)[0]
clut = data[20:8 + clut_len]
image = 8 + clut_len
w, h = struct.unpack_from('<HH', data, image + 8)
texture = fnv(basis ^ (h | w << 32), data[image + 12:image + 12 + 2 * w * h])
palette = fnv(basis ^ 16, clut[:32]) | 1
print('%016x-%016x.png' % (texture, palette), end='')
)";
    const host_test::RunResult r = host_test::run({"python3", "-c", script, tim_file});
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
}

void upload_tim(const std::vector<uint8_t>& tim_bytes)
{
    TimInfo tim {};
    ASSERT_TRUE(tim_parse(tim_bytes.data(), tim_bytes.size(), &tim));
    std::vector<uint16_t> clut(16), pixels(16 * 32);
    std::memcpy(clut.data(), &tim_bytes[tim.clut_offset], 32);
    std::memcpy(pixels.data(), &tim_bytes[tim.image_offset], pixels.size() * 2);
    RECT c = {0, 500, 16, 1}, p = {512, 0, 16, 32};
    LoadImage(&c, clut.data());
    LoadImage(&p, pixels.data());
}

Picture draw_sprite()
{
    PacketList list;
    list.add({0xE1000000u | uint32_t(GetTPage(0, 0, 512, 0) & 0x1FF) | 1u << 10});
    list.add({gl_colour(0x65, {128, 128, 128}), gl_xy(kSpriteX, kSpriteY), uv(0, 0, GetClut(0, 500)), gl_xy(64, 32)});
    DrawOTag(reinterpret_cast<HostTag*>(list.first()));
    gl_end_scene();
    return gl_read_target();
}

void save_for_viewing(const Picture& p, const std::string& name)
{
    png_write_file((std::string(VORL_HOST_TEST_BUILD_DIR) + "/" + name).c_str(), p.rgba.data(), p.w, p.h);
}

TEST(HdTexturesGl, DumpedTextureReplacedByTheModsPicture)
{
    std::string why;
    ASSERT_TRUE(gl_start(1, &why)) << why;
    gl_reset();
    mods_test::DataDir data;
    const game_discs::Discs& d = game_discs::Discs::shared();
    const std::vector<uint8_t> tim = replace_test::stored_entry(d, 1, "SITEA.BIN", kEntry);
    const std::string tim_file = data.path() + "/631.tim";
    png_peers::write_file(tim_file, tim);
    const std::string name = python_dump_name(tim_file);

    // Dumping, no mods: the game's own picture is drawn and saved under its name.
    testing::internal::CaptureStdout();
    hd_textures_init("", 1);
    upload_tim(tim);
    const Picture before = draw_sprite();
    testing::internal::GetCapturedStdout();
    save_for_viewing(before, "hd_textures_vram.png");
    std::vector<std::string> dumped;
    for (const auto& f : fs::directory_iterator(data.path() + "/texture_dump"))
        dumped.push_back(f.path().filename().string());
    ASSERT_EQ(dumped, std::vector<std::string> {name});
    png_peers::Bytes rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(png_peers::libpng_decode(png_peers::read_file(data.path() + "/texture_dump/" + name), rgba, w, h));
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 32);

    // A mod's picture of twice the size under that name: green left, magenta right.
    std::vector<uint8_t> hd(128 * 64 * 4);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 128; ++x) {
            uint8_t* p = &hd[size_t(y * 128 + x) * 4];
            p[0] = p[2] = x < 64 ? 0 : 255;
            p[1] = x < 64 ? 255 : 0;
            p[3] = 255;
        }
    data.put("hd/mod.ini", "name = HD\n");
    fs::create_directories(data.mods() + "/hd/textures/site a");
    ASSERT_EQ(png_write_file((data.mods() + "/hd/textures/site a/" + name).c_str(), hd.data(), 128, 64), 0);
    gl_reset(); // drops the registered uploads and the callback
    testing::internal::CaptureStdout();
    hd_textures_init("+hd", 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[mods] 1 HD textures available\n");
    upload_tim(tim);
    const Picture after = draw_sprite();
    save_for_viewing(after, "hd_textures_replaced.png");
    gl_stop();

    for (int x : {kSpriteX + 2, kSpriteX + 20, kSpriteX + 30}) {
        const Rgb got = after.at(x, kSpriteY + 16);
        EXPECT_LE(got.r, 2) << x;
        EXPECT_GE(got.g, 253) << x;
        EXPECT_LE(got.b, 2) << x;
        const Rgb old = before.at(x, kSpriteY + 16);
        EXPECT_FALSE(old.r <= 2 && old.g >= 253 && old.b <= 2) << "the VRAM picture is not green at " << x;
    }
    for (int x : {kSpriteX + 34, kSpriteX + 61}) {
        const Rgb got = after.at(x, kSpriteY + 5);
        EXPECT_GE(got.r, 253) << x;
        EXPECT_LE(got.g, 2) << x;
        EXPECT_GE(got.b, 253) << x;
    }
    EXPECT_EQ(after.at(kSpriteX - 3, kSpriteY + 5).g, before.at(kSpriteX - 3, kSpriteY + 5).g) << "outside the sprite";
    vorl_hd_set_callback(nullptr);
}

// The replacements loaded in a run are bounded together: with room for three pictures of
// 1 MiB decoded, the fourth is refused with a line and the game keeps its own texture.
TEST(HdTexturesGl, ARunsReplacementsShareOneBound)
{
    std::string why;
    ASSERT_TRUE(gl_start(1, &why)) << why;
    gl_reset();
    struct Bound {
        Bound() { hd_textures_max_bytes = uint64_t(3) << 20; }
        ~Bound() { hd_textures_max_bytes = kHdTexturesMaxBytes; }
    } bound;
    mods_test::DataDir data;
    std::vector<uint16_t> vram(1024 * 512, 0);
    const std::vector<uint8_t> picture(size_t(512) * 512 * 4, 0x80);
    std::vector<HdTextureDesc> descs(4);
    for (size_t i = 0; i < descs.size(); i++) {
        HdTextureDesc& d = descs[i];
        d.vram = vram.data();
        d.w = d.h = d.width_texels = 2;
        d.depth = 16;
        d.texture_hash = 0xa0 + i;
        data.put("big/textures/" + hd_texture_dump_name(d), "");
        ASSERT_EQ(png_write_file((data.mods() + "/big/textures/" + hd_texture_dump_name(d)).c_str(), picture.data(),
                                 512, 512),
                  0);
    }
    testing::internal::CaptureStdout();
    hd_textures_init("", 0);
    std::vector<unsigned> names;
    for (const HdTextureDesc& d : descs)
        names.push_back(hd_texture_callback(&d));
    const std::string said = testing::internal::GetCapturedStdout();
    gl_stop();
    vorl_hd_set_callback(nullptr);
    EXPECT_NE(names[0], 0u);
    EXPECT_NE(names[2], 0u);
    EXPECT_EQ(names[3], 0u);
    EXPECT_NE(said.find("[mods] texture " + data.mods() + "/big/textures/" + hd_texture_dump_name(descs[3]) +
                        ": the HD textures so far already take 3 of at most 3 MiB\n"),
              std::string::npos)
        << said;
}

} // namespace
