// HD textures without a display: the names a texture file may have, which file the mods
// offer for a texture, the dump's names and pictures, and when the callback is installed.
// Drawing a replacement needs a GL context and is tested in gl_hd_textures.cpp.
#include "port/mods/hd/hd_textures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "codec/png_write.h"
#include "console/gpu/hd_lookup.h"
#include "port/mods/mods.h"
#include "tests/codec/png_peers.h"
#include "tests/port/mods/mods_test_util.h"
#include "tests/support/hang_guard.h"

namespace {

using mods_test::DataDir;

constexpr uint64_t kNoKey = ~0ull;

// The stdout of `work`, with what the code printed flushed into it.
template <typename F> std::string printed(F&& work)
{
    testing::internal::CaptureStdout();
    work();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

std::vector<std::string> sorted_lines(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(text.substr(at, nl - at));
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Whether a callback is installed: uploads are only registered while one is.
bool callback_installed()
{
    vorl_hd_note_upload(512, 0, 16, 16);
    const bool installed = vorl_hd_upload_count() > 0;
    vorl_hd_invalidate(0, 0, 1024, 512);
    return installed;
}

class HdTextures : public testing::Test {
protected:
    void SetUp() override { vorl_hd_set_callback(nullptr); }
    void TearDown() override { vorl_hd_set_callback(nullptr); }
    void init(const char* order, int dump)
    {
        out = printed([&] { hd_textures_init(order, dump); });
    }
    // A picture the start takes: a 2x2 PNG under that name below the mods folder.
    void put_png(const std::string& relative)
    {
        data.put(relative);
        const std::vector<uint8_t> rgba(2 * 2 * 4, 0x80);
        ASSERT_EQ(png_write_file((data.mods() + "/" + relative).c_str(), rgba.data(), 2, 2), 0);
    }
    DataDir data;
    std::string out;
};

TEST(HdTextureNames, KeysOfFileNames)
{
    struct Case {
        const char* name;
        uint64_t texture; // kNoKey: not a texture name
        uint64_t palette;
    } cases[] = {
        {"0123456789ABCDEF.PNG", 0x0123456789abcdefull, 0},
        {"0123456789abcdef.png", 0x0123456789abcdefull, 0},
        {"0123456789abcdef.Png", 0x0123456789abcdefull, 0},
        {"0123456789abcdef-FEDCBA9876543210.png", 0x0123456789abcdefull, 0xfedcba9876543210ull},
        {"0123456789abcdef-0000000000000000.png", 0x0123456789abcdefull, 0}, // the short form's key
        {"0123456789abcde.png", kNoKey, 0}, // 15 digits
        {"0123456789abcdef0.png", kNoKey, 0}, // 17
        {"0123456789abcdef_fedcba9876543210.png", kNoKey, 0}, // underscore
        {"0123456789abcdef-fedcba987654321.png", kNoKey, 0}, // 15-digit palette
        {"0123456789abcdeg.png", kNoKey, 0}, // not hex to the end
        {"0123456789abcdef.jpg", kNoKey, 0},
        {"0123456789abcdef", kNoKey, 0},
        {"0123456789abcdef.png.txt", kNoKey, 0},
    };
    for (const Case& c : cases) {
        HdTextureKey key {7, 7};
        const bool ok = hd_texture_key_parse(c.name, &key);
        EXPECT_EQ(ok, c.texture != kNoKey) << c.name;
        if (ok) {
            EXPECT_EQ(key.texture, c.texture) << c.name;
            EXPECT_EQ(key.palette, c.palette) << c.name;
        }
    }
}

// The dump names the texture by the renderer's hashes (the lookup's own vectors).
TEST(HdTextureNames, DumpNamesOfTheHashVectors)
{
    std::vector<uint16_t> vram(1024 * 512, 0);
    vram[10 * 1024 + 500] = 0x1234;
    vram[10 * 1024 + 501] = 0x5678;
    vram[11 * 1024 + 500] = 0x9ABC;
    vram[11 * 1024 + 501] = 0xDEF0;
    HdTextureDesc d {};
    d.texture_hash = vorl_hd_texture_hash(vram.data(), 500, 10, 2, 2);
    d.depth = 4;
    d.palette_hash = vorl_hd_palette_hash(vram.data(), 4, 0, 480);
    EXPECT_EQ(hd_texture_dump_name(d), "2980a95f2f60ef97-620d3ee27ceefdb5.png");
    d.depth = 8;
    d.palette_hash = vorl_hd_palette_hash(vram.data(), 8, 0, 480);
    EXPECT_EQ(hd_texture_dump_name(d), "2980a95f2f60ef97-f92cf495fafd4a25.png");
    d.depth = 16;
    d.palette_hash = 0;
    EXPECT_EQ(hd_texture_dump_name(d), "2980a95f2f60ef97.png");
    d.texture_hash = 0xab;
    EXPECT_EQ(hd_texture_dump_name(d), "00000000000000ab.png") << "zero-padded";
    HdTextureKey key;
    ASSERT_TRUE(hd_texture_key_parse("2980a95f2f60ef97-620d3ee27ceefdb5.png", &key));
    EXPECT_EQ(key, (HdTextureKey {0x2980a95f2f60ef97ull, 0x620d3ee27ceefdb5ull})) << "a dump name is a texture name";
}

// Colours through the colour table, lowest nibble and low byte first; only colour 0 is
// transparent.
TEST(HdTextureNames, PicturesOfEachDepth)
{
    std::vector<uint16_t> vram(1024 * 512, 0);
    const uint16_t clut[4] = {0x0000, 0x8000, 0x7FFF, 0x001F};
    for (int i = 0; i < 4; ++i)
        vram[500 * 1024 + 16 + i] = clut[i];
    vram[0 * 1024 + 600] = 0x3210; // 4-bit: texels 0 1 2 3; 8-bit: texels 0x10 0x32
    vram[0 * 1024 + 601] = 0x0102;
    vram[1 * 1024 + 600] = 0x0003;
    vram[500 * 1024 + 16 + 0x10] = 0x03E0;
    vram[500 * 1024 + 16 + 0x32] = 0x7C00;
    using Px = std::vector<uint8_t>;
    const Px transparent = {0, 0, 0, 0}, black = {0, 0, 0, 255}, white = {248, 248, 248, 255}, red = {248, 0, 0, 255},
             green = {0, 248, 0, 255}, blue = {0, 0, 248, 255};
    auto picture = [](std::initializer_list<Px> px) {
        Px out;
        for (const Px& p : px)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    HdTextureDesc d {};
    d.vram = vram.data();
    d.x = 600, d.y = 0, d.w = 2, d.h = 2, d.clut_x = 16, d.clut_y = 500;
    d.depth = 4, d.width_texels = 8;
    EXPECT_EQ(hd_texture_rgba(d),
              picture({transparent, black, white, red, white, transparent, black, transparent, red, transparent,
                       transparent, transparent, transparent, transparent, transparent, transparent}));
    d.depth = 8, d.width_texels = 4;
    EXPECT_EQ(hd_texture_rgba(d), picture({green, blue, white, black, red, transparent, transparent, transparent}));
    d.depth = 16, d.width_texels = 2;
    EXPECT_EQ(hd_texture_rgba(d),
              picture({{0x10 << 3, 0x10 << 3, 0x0C << 3, 255},
                       {0x02 << 3, 0x08 << 3, 0, 255},
                       {3 << 3, 0, 0, 255},
                       transparent}));
    vram[2 * 1024 + 600] = 0x8000;
    vram[2 * 1024 + 601] = 0x7FFF;
    d.y = 2, d.h = 1;
    EXPECT_EQ(hd_texture_rgba(d), picture({black, white}));
}

// The table: enabled mods only, sub-folders of textures included as the scan counts them,
// a later mod taking a name over, the palette's own file before the any-palette one.
TEST_F(HdTextures, LaterModsAndPaletteFilesWin)
{
    const std::string any = "00000000000000aa.png", own = "00000000000000aa-00000000000000b1.png";
    put_png("first/textures/" + any);
    put_png("first/textures/" + own);
    put_png("first/textures/ui/00000000000000cc.PNG");
    put_png("second/textures/deep/er/" + any);
    data.put("second/textures/notes.txt");
    put_png("off/textures/00000000000000dd.png");
    put_png("second/TEXTURE/00000000000000ee.png");
    // Pictures that can't be drawn are named and not counted, as the mods check does; a
    // later mod's broken one leaves the earlier mod's in place.
    put_png("second/textures/00000000000000cc.png");
    const std::string cut = host_test::read_file(data.mods() + "/second/textures/00000000000000cc.png");
    data.put("second/textures/00000000000000cc.png", cut.substr(0, cut.size() / 2));
    data.put("second/textures/00000000000000ff.png", "not a picture");
    const std::vector<uint8_t> row(size_t(8193) * 4, 0x80);
    data.put("second/textures/00000000000000fe.png");
    ASSERT_EQ(png_write_file((data.mods() + "/second/textures/00000000000000fe.png").c_str(), row.data(), 8193, 1), 0);
    init("+first|+second|-off", 0);
    const std::string second = "[mods] texture " + data.mods() + "/second/textures/";
    // The named ones come in the listing's order, the count last.
    const std::string count = "[mods] 3 HD textures available\n";
    ASSERT_GE(out.size(), count.size());
    EXPECT_EQ(out.substr(out.size() - count.size()), count) << out;
    EXPECT_EQ(sorted_lines(out.substr(0, out.size() - count.size())),
              sorted_lines(second + "00000000000000cc.png: unsupported or damaged PNG\n" + second +
                           "00000000000000fe.png: 8193x1 is larger than 8192 pixels a side\n" + second +
                           "00000000000000ff.png: not a PNG file\n"));
    EXPECT_EQ(hd_texture_count(), 3u);
    EXPECT_EQ(hd_texture_find(0xaa, 0xb1), data.mods() + "/first/textures/" + own);
    EXPECT_EQ(hd_texture_find(0xaa, 0xb2), data.mods() + "/second/textures/deep/er/" + any);
    EXPECT_EQ(hd_texture_find(0xaa, 0), data.mods() + "/second/textures/deep/er/" + any);
    EXPECT_EQ(hd_texture_find(0xcc, 0x77), data.mods() + "/first/textures/ui/00000000000000cc.PNG");
    EXPECT_EQ(hd_texture_find(0xdd, 0), "") << "a mod switched off offers nothing";
    EXPECT_EQ(hd_texture_find(0xbb, 0), "");
    EXPECT_TRUE(callback_installed());

    // Order reversed: the first mod's file wins now.
    init("+second|+first", 0);
    EXPECT_EQ(hd_texture_find(0xaa, 0), data.mods() + "/first/textures/" + any);
}

TEST_F(HdTextures, NothingToServeInstallsNoCallback)
{
    data.put("plain/textures/readme.txt");
    data.put("plain/textures/0123.png");
    data.put("plain/SITEA.BIN/0631.png");
    init("", 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(hd_texture_count(), 0u);
    EXPECT_FALSE(callback_installed());
}

// Dumping on: every texture met is written once under its name, also one that has a
// replacement, and a file already of that name is kept; the callback gives 0 while no
// replacement loads. A broken replacement prints one line.
TEST_F(HdTextures, DumpWritesEachTextureOnceAndBrokenReplacementsSayWhy)
{
    std::vector<uint16_t> vram(1024 * 512, 0);
    for (int r = 0; r < 4; ++r)
        for (int i = 0; i < 4; ++i)
            vram[size_t(100 + r) * 1024 + 700 + i] = uint16_t(0x7C00 | (r * 4 + i));
    HdTextureDesc d {};
    d.vram = vram.data();
    d.x = 700, d.y = 100, d.w = 4, d.h = 4, d.depth = 16, d.width_texels = 4;
    d.texture_hash = vorl_hd_texture_hash(vram.data(), 700, 100, 4, 4);
    const std::string name = hd_texture_dump_name(d);
    put_png("broken/textures/" + name);
    init("", 1);
    const std::string folder = data.path() + "/texture_dump";
    EXPECT_EQ(out, "[mods] saving the game's textures to " + folder + "\n[mods] 1 HD textures available\n");
    EXPECT_TRUE(callback_installed());
    // Damaged after the start looked at it.
    data.put("broken/textures/" + name, "not a picture");

    unsigned texture = 1;
    out = printed([&] { texture = hd_texture_callback(&d); });
    EXPECT_EQ(texture, 0u);
    EXPECT_EQ(out, "[mods] texture " + data.mods() + "/broken/textures/" + name + ": not a PNG file\n");
    png_peers::Bytes rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(png_peers::libpng_decode(png_peers::read_file(folder + "/" + name), rgba, w, h));
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 4);
    EXPECT_EQ(rgba, hd_texture_rgba(d));

    // A second texture of the same name (the user's file) stays as it is.
    host_test::write_file(folder + "/" + name, "mine");
    out = printed([&] { hd_texture_callback(&d); });
    EXPECT_EQ(host_test::read_file(folder + "/" + name), "mine");
}

// The bounds a replacement must keep, checked from its header: a side, one picture's
// decoded bytes, and what all of a run's replacements decode to.
TEST(HdTextureSizes, BoundsOfOnePictureAndOfTheRun)
{
    const uint64_t all = kHdTexturesMaxBytes;
    struct Case {
        int width, height;
        uint64_t before;
        const char* why; // null: accepted
    } cases[] = {
        {1024, 1024, 0, nullptr},
        {8192, 2048, 0, nullptr},
        {4096, 4096, all - (uint64_t(64) << 20), nullptr},
        {8193, 1, 0, "8193x1 is larger than 8192 pixels a side"},
        {1, 8193, 0, "1x8193 is larger than 8192 pixels a side"},
        {16384, 16384, 0, "16384x16384 is larger than 8192 pixels a side"},
        {8192, 2049, 0, "8192x2049 is more than 64 MiB decoded"},
        {4097, 4096, 0, "4097x4096 is more than 64 MiB decoded"},
        {1, 1, all - 3, "the HD textures so far already take 511 of at most 512 MiB"},
        {4096, 4096, all - (uint64_t(64) << 20) + 1, "the HD textures so far already take 448 of at most 512 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " after " << c.before);
        std::string why = "untouched";
        EXPECT_EQ(hd_texture_size_ok(c.width, c.height, c.before, why), c.why == nullptr);
        EXPECT_EQ(why, c.why ? c.why : "untouched");
    }
}

// A replacement past the bounds is refused with a line before its pixels are decoded, and
// the game keeps its own texture; a FIFO in a replacement's place is passed over.
TEST_F(HdTextures, OversizedReplacementsAreRefusedBeforeDecoding)
{
    std::vector<uint16_t> vram(1024 * 512, 0);
    HdTextureDesc d {};
    d.vram = vram.data();
    d.x = 0, d.y = 0, d.w = 2, d.h = 2, d.depth = 16, d.width_texels = 2;
    d.texture_hash = 0xaa;
    const std::string name = hd_texture_dump_name(d);
    const std::string path = data.mods() + "/wide/textures/" + name;
    const std::vector<uint8_t> row(size_t(8193) * 4, 0x80);
    data.put("wide/textures/" + name);
    ASSERT_EQ(png_write_file(path.c_str(), row.data(), 8193, 1), 0);
    init("", 0);
    EXPECT_EQ(out, "[mods] texture " + path + ": 8193x1 is larger than 8192 pixels a side\n");
    EXPECT_EQ(hd_texture_count(), 0u);
    // One that grew past the bounds after the start.
    put_png("wide/textures/" + name);
    init("", 0);
    ASSERT_EQ(png_write_file(path.c_str(), row.data(), 8193, 1), 0);
    unsigned texture = 1;
    out = printed([&] { texture = hd_texture_callback(&d); });
    EXPECT_EQ(texture, 0u);
    EXPECT_EQ(out, "[mods] texture " + path + ": 8193x1 is larger than 8192 pixels a side\n");

    std::filesystem::remove(path);
    const vorl_test::HangGuard guard("a FIFO as a texture");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    out = printed([&] { texture = hd_texture_callback(&d); });
    EXPECT_EQ(texture, 0u);
    EXPECT_EQ(out, "[mods] texture " + path + ": not a regular file\n");
}

// A later mod's picture that would fail when drawn (a deflate stream broken under right
// chunk CRCs, a 2 KB palette picture claiming 64 MiB) gets one verdict at the start and in
// the mods check: the start names it with the check's reason and keeps the earlier mod's.
TEST_F(HdTextures, TheStartAndTheCheckJudgeAPictureAlike)
{
    const std::string python = png_peers::python();
    ASSERT_FALSE(python.empty()) << "python3 with zlib not found: cannot make the test pictures";
    const std::string broken = "00000000000000ab.png", bomb = "00000000000000ac.png";
    put_png("first/textures/" + broken);
    put_png("first/textures/" + bomb);
    const std::string later = data.mods() + "/second/textures/";
    data.put("second/textures/" + broken);
    data.put("second/textures/" + bomb);
    const std::string peer = png_peers::quoted(python) + " " + png_peers::quoted(png_peers::source_dir() + "/png_peer.py");
    int status = 0;
    const std::string made = png_peers::run_output(peer + " flat " + png_peers::quoted(later + broken) +
                                                       " 6 8 0 16 16 1 && " + peer + " flat " +
                                                       png_peers::quoted(later + bomb) + " 3 1 0 8192 2048 0",
                                                   &status);
    ASSERT_EQ(status, 0) << made;
    ASSERT_EQ(std::filesystem::file_size(later + bomb), 2132u);
    std::string broken_why, bomb_why;
    EXPECT_EQ(hd_texture_file_check({data.mods() + "/second", "textures/" + broken}, broken_why), kModError);
    EXPECT_EQ(hd_texture_file_check({data.mods() + "/second", "textures/" + bomb}, bomb_why), kModError);
    EXPECT_EQ(broken_why, "damaged PNG image data");
    EXPECT_EQ(bomb_why, "8192x2048 pixels from 2057 bytes of image data decode to over 1032 times as many bytes");
    init("+first|+second", 0);
    EXPECT_EQ(sorted_lines(out), sorted_lines("[mods] texture " + later + broken + ": " + broken_why + "\n" +
                                              "[mods] texture " + later + bomb + ": " + bomb_why + "\n" +
                                              "[mods] 2 HD textures available\n"));
    EXPECT_EQ(hd_texture_find(0xab, 0), data.mods() + "/first/textures/" + broken);
    EXPECT_EQ(hd_texture_find(0xac, 0), data.mods() + "/first/textures/" + bomb);
}

// Each file is judged once a start, whatever names lead to it, and the start reads no
// more of the texture files than its bound: a file past it is taken unchecked and counted.
TEST_F(HdTextures, TheStartReadsEachFileOnceWithinItsBound)
{
    // Pictures of noise, which PNG can't make smaller than 0.75 MiB.
    std::vector<uint8_t> noise(size_t(512) * 384 * 4);
    uint32_t seed = 1;
    for (uint8_t& byte : noise)
        byte = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    const std::string folder = data.mods() + "/links/textures/";
    for (const char* name : {"00000000000000a1.png", "00000000000000b1.png"}) {
        data.put(std::string("links/textures/") + name);
        ASSERT_EQ(png_write_file((folder + name).c_str(), noise.data(), 512, 384), 0);
    }
    ASSERT_GT(std::filesystem::file_size(folder + "00000000000000a1.png"), uintmax_t(3) << 18);
    for (const char* other : {"a2", "a3", "a4", "a5"})
        std::filesystem::create_hard_link(folder + "00000000000000a1.png", folder + "00000000000000" + other + ".png");
    data.put("links/textures/00000000000000c1.png", "not a PNG");
    const std::string damaged = folder + "00000000000000c1.png";
    std::filesystem::create_hard_link(damaged, folder + "00000000000000c2.png");

    const uint64_t saved = hd_textures_start_read_max;
    hd_textures_start_read_max = uint64_t(1) << 20;
    init("", 0);
    hd_textures_start_read_max = saved;
    EXPECT_EQ(hd_texture_count(), 6u);
    std::vector<std::string> expected = {
        "[mods] 1 HD texture files not checked at start (it reads at most 1 MiB of them); each is checked when first "
        "drawn",
        "[mods] 6 HD textures available",
        "[mods] texture " + damaged + ": not a PNG file",
        "[mods] texture " + folder + "00000000000000c2.png: not a PNG file",
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted_lines(out), expected);
}

} // namespace
