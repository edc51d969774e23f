// HD texture lookup: hashes, the upload registry, the cache and the parser's use of it.
#include "recorder.h"

#include "console/gpu/hd_lookup.h"
#include "console/gpu/vram.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<HdTextureDesc> g_asked;
uint32_t g_answer = 0x900;

uint32_t fake_callback(const HdTextureDesc* desc)
{
    g_asked.push_back(*desc);
    return g_answer ? g_answer + static_cast<uint32_t>(g_asked.size()) : 0;
}

class HdLookup : public testing::Test {
protected:
    void SetUp() override
    {
        rec = &recorder_install();
        g_asked.clear();
        g_answer = 0x900;
        vorl_hd_set_callback(fake_callback);
    }
    void TearDown() override { vorl_hd_set_callback(nullptr); }
    Recording* rec;
};

// Uploads a w x h picture whose units are seed + index.
void upload(int x, int y, int w, int h, uint16_t seed = 1)
{
    std::vector<uint16_t> px(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < px.size(); i++)
        px[i] = static_cast<uint16_t>(seed + i);
    RECT r = {static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(w), static_cast<int16_t>(h)};
    LoadImage(&r, px.data());
}

HdLookupResult lookup(int tpage, int clut, int u0, int v0, int u1, int v1)
{
    HdLookupResult r;
    memset(&r, 0xAB, sizeof r);
    vorl_hd_lookup(tpage, clut, u0, v0, u1, v1, &r);
    return r;
}

TEST(HdHash, Fnv1a64Vectors)
{
    struct Case {
        const char* text;
        uint64_t want;
    } cases[] = {{"", 0xcbf29ce484222325ull}, {"a", 0xaf63dc4c8601ec8cull}, {"foobar", 0x85944171f73967e8ull}};
    for (const Case& c : cases)
        EXPECT_EQ(vorl_fnv1a64(0xcbf29ce484222325ull, c.text, strlen(c.text)), c.want) << c.text;
}

TEST(HdHash, TextureAndPaletteVectors)
{
    std::vector<uint16_t> vram(VRAM_WIDTH * VRAM_HEIGHT, 0);
    vram[10 * 1024 + 500] = 0x1234;
    vram[10 * 1024 + 501] = 0x5678;
    vram[11 * 1024 + 500] = 0x9ABC;
    vram[11 * 1024 + 501] = 0xDEF0;
    EXPECT_EQ(vorl_hd_texture_hash(vram.data(), 500, 10, 2, 2), 0x2980a95f2f60ef97ull);
    EXPECT_EQ(vorl_hd_palette_hash(vram.data(), 4, 0, 480), 0x620d3ee27ceefdb5ull);
    EXPECT_EQ(vorl_hd_palette_hash(vram.data(), 8, 0, 480), 0xf92cf495fafd4a25ull);
    EXPECT_EQ(vorl_hd_palette_hash(vram.data(), 16, 0, 480), 0u);
}

// The texture hash against Python's own computation of FNV-1a over the same bytes.
TEST(HdHash, TextureHashAgreesWithPython)
{
    FILE* probe = popen("command -v python3", "r");
    char buf[256] = {};
    bool found = probe && fgets(buf, sizeof buf, probe) != nullptr;
    if (probe)
        pclose(probe);
    ASSERT_TRUE(found) << "python3 not found";
    std::mt19937 rng(7);
    std::vector<uint16_t> vram(VRAM_WIDTH * VRAM_HEIGHT);
    for (uint16_t& v : vram)
        v = static_cast<uint16_t>(rng());
    const int x = 700, y = 300, w = 7, h = 5;
    std::string hex;
    for (int row = 0; row < h; row++)
        for (int i = 0; i < w; i++) {
            char b[8];
            snprintf(b, sizeof b, "%04x", vram[(y + row) * VRAM_WIDTH + x + i]);
            hex += b;
        }
    std::string cmd = "python3 -c \"import sys,struct\nd=bytes.fromhex(sys.argv[1])\n"
                      "u=struct.unpack('>%dH'%(len(d)//2),d)\nb=b''.join(struct.pack('<H',v) for v in u)\n"
                      "s=(" +
        std::to_string(h) + "|" + std::to_string(w) +
        "<<32)^0xcbf29ce484222325\n"
        "for c in b: s=((s^c)*0x100000001b3)&((1<<64)-1)\nprint('%016x'%s)\" " +
        hex;
    FILE* py = popen(cmd.c_str(), "r");
    ASSERT_NE(py, nullptr);
    char out[64] = {};
    ASSERT_NE(fgets(out, sizeof out, py), nullptr);
    pclose(py);
    char mine[32];
    snprintf(mine, sizeof mine, "%016llx\n",
             static_cast<unsigned long long>(vorl_hd_texture_hash(vram.data(), x, y, w, h)));
    EXPECT_STREQ(out, mine);
}

TEST_F(HdLookup, WhichUploadsAreRegistered)
{
    struct Case {
        int x, y, w, h;
        bool registered;
    } cases[] = {
        {320, 0, 64, 256, true}, {0, 0, 320, 240, false},  {319, 479, 16, 16, false}, {320, 480, 16, 16, true},
        {0, 480, 16, 16, true},  {500, 10, 256, 1, false}, {1020, 10, 8, 8, true}, // clipped to 4 columns before it is noted
    };
    for (const Case& c : cases) {
        vorl_hd_set_callback(fake_callback);
        recorder_install();
        vorl_hd_set_callback(fake_callback);
        upload(c.x, c.y, c.w, c.h);
        EXPECT_EQ(vorl_hd_upload_count(), c.registered ? 1 : 0) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
    // Rectangles that reach beyond VRAM are refused when noted directly.
    recorder_install();
    vorl_hd_set_callback(fake_callback);
    vorl_hd_note_upload(1020, 10, 8, 8);
    vorl_hd_note_upload(400, 510, 8, 8);
    vorl_hd_note_upload(400, 10, 0, 8);
    EXPECT_EQ(vorl_hd_upload_count(), 0);
}

TEST_F(HdLookup, OverlappingWritesForgetPictures)
{
    upload(320, 0, 16, 16);
    upload(400, 0, 16, 16);
    upload(336, 0, 16, 16);
    EXPECT_EQ(vorl_hd_upload_count(), 3);
    // Overlaps the first and the third: the third moves into the first's place and is
    // tested again; the write itself is registered.
    upload(330, 0, 8, 2);
    EXPECT_EQ(vorl_hd_upload_count(), 2);
    // A CLUT row over the remaining picture forgets it and is not registered itself.
    upload(400, 5, 16, 1);
    EXPECT_EQ(vorl_hd_upload_count(), 1);
    // Clears forget too.
    RECT r = {330, 1, 1, 1};
    ClearImage(&r, 0, 0, 0);
    EXPECT_EQ(vorl_hd_upload_count(), 0);
}

TEST_F(HdLookup, CallbackAskedOncePerTextureAndPalette)
{
    // The same picture at two places, two CLUTs.
    upload(640, 0, 16, 32, 5);
    upload(704, 0, 16, 32, 5);
    std::vector<uint16_t> clut(16, 0x7FFF);
    LoadClut2(clut.data(), 0, 480);
    clut[3] = 0x001F;
    LoadClut2(clut.data(), 16, 480);
    int page_a = GetTPage(0, 0, 640, 0), page_b = GetTPage(0, 0, 704, 0);
    int clut_a = GetClut(0, 480), clut_b = GetClut(16, 480);

    HdLookupResult r = lookup(page_a, clut_a, 0, 0, 63, 31);
    ASSERT_EQ(g_asked.size(), 1u);
    EXPECT_EQ(r.texture, 0x901u);
    r = lookup(page_b, clut_a, 4, 4, 8, 8); // same picture, same palette: cached
    EXPECT_EQ(g_asked.size(), 1u);
    EXPECT_EQ(r.texture, 0x901u);
    r = lookup(page_b, clut_b, 4, 4, 8, 8);
    ASSERT_EQ(g_asked.size(), 2u);
    EXPECT_EQ(r.texture, 0x902u);
    EXPECT_EQ(g_asked[0].texture_hash, g_asked[1].texture_hash);
    EXPECT_NE(g_asked[0].palette_hash, g_asked[1].palette_hash);

    const HdTextureDesc& d = g_asked[1];
    EXPECT_EQ(d.depth, 4);
    EXPECT_EQ(d.w, 16);
    EXPECT_EQ(d.h, 32);
    EXPECT_EQ(d.width_texels, 64);
    EXPECT_EQ(d.clut_x, 16);
    EXPECT_EQ(d.clut_y, 480);
    EXPECT_EQ(d.vram, GPU_VRAM());
    EXPECT_EQ(d.texture_hash, vorl_hd_texture_hash(GPU_VRAM(), 640, 0, 16, 32));

    // A new callback empties the cache.
    vorl_hd_set_callback(fake_callback);
    lookup(page_a, clut_a, 0, 0, 63, 31);
    EXPECT_EQ(g_asked.size(), 3u);
}

TEST_F(HdLookup, AnswerZeroIsCached)
{
    g_answer = 0;
    upload(640, 0, 64, 64);
    int page = GetTPage(2, 0, 640, 0);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(lookup(page, 0, 0, 0, 10, 10).texture, 0u);
    EXPECT_EQ(g_asked.size(), 1u);
    EXPECT_EQ(g_asked[0].palette_hash, 0u);
    EXPECT_EQ(g_asked[0].depth, 16);
}

TEST_F(HdLookup, PlacementAndContainment)
{
    upload(640, 0, 64, 256);
    upload(720, 16, 16, 32);
    int page = GetTPage(0, 0, 640, 0); // 4-bit page at x 640
    HdLookupResult r = lookup(page, 0, 0, 0, 255, 255);
    ASSERT_NE(r.texture, 0u);
    EXPECT_EQ(r.place[0], 0.0f);
    EXPECT_EQ(r.place[1], 0.0f);
    EXPECT_EQ(r.place[2], 1.0f / 256.0f);
    EXPECT_EQ(r.place[3], 1.0f / 256.0f);
    // 8-bit texels of the page at 704: the second upload begins 16 units (32 texels) in.
    r = lookup(GetTPage(1, 0, 704, 0), 0, 32, 16, 63, 47);
    ASSERT_NE(r.texture, 0u);
    EXPECT_EQ(r.place[0], 32.0f);
    EXPECT_EQ(r.place[1], 16.0f);
    EXPECT_EQ(r.place[2], 1.0f / 32.0f);
    EXPECT_EQ(r.place[3], 1.0f / 32.0f);
    // One texel past the right or bottom edge, or a texture over two uploads: nothing.
    EXPECT_EQ(lookup(GetTPage(1, 0, 704, 0), 0, 32, 16, 64, 47).texture, 0u);
    EXPECT_EQ(lookup(GetTPage(1, 0, 704, 0), 0, 32, 16, 63, 48).texture, 0u);
    // Format 3, and 8-bit colour tables beyond x 768.
    EXPECT_EQ(lookup(page | 0x180, 0, 0, 0, 1, 1).texture, 0u);
    size_t asked = g_asked.size();
    EXPECT_EQ(lookup(GetTPage(1, 0, 640, 0), GetClut(784, 480), 0, 0, 1, 1).texture, 0u);
    EXPECT_EQ(g_asked.size(), asked);
    EXPECT_NE(lookup(GetTPage(1, 0, 640, 0), GetClut(768, 480), 0, 0, 1, 1).texture, 0u);
}

TEST_F(HdLookup, NothingWithoutCallback)
{
    vorl_hd_set_callback(nullptr);
    upload(640, 0, 64, 64);
    EXPECT_EQ(vorl_hd_upload_count(), 0);
    // Installed afterwards: the upload made before was never registered.
    vorl_hd_set_callback(fake_callback);
    EXPECT_EQ(lookup(GetTPage(2, 0, 640, 0), 0, 0, 0, 1, 1).texture, 0u);
    EXPECT_TRUE(g_asked.empty());
}

TEST_F(HdLookup, ParserUsesEachLookupOnce)
{
    // A 4-bit page at 640 of 62 units: texels 0 to 247.
    upload(640, 0, 62, 64);
    GPU_ActiveDrawEnv()->tpage = GetTPage(0, 0, 640, 0);
    PacketList l;
    l.add({0x74808080, xy(0, 0), uv(240, 0)}); // u max 247: inside
    l.add({0x74808080, xy(0, 0), uv(241, 0)}); // u max 248: outside
    l.add({0x74808080, xy(0, 0), uv(250, 0)}); // u max 255
    l.add({0x64808080, xy(0, 0), uv(200, 0), xy(40, 8)}); // u max 239
    l.add({0x64808080, xy(0, 0), uv(200, 0), xy(100, 8)}); // u max 255
    ParsePrimitivesLinkedList(l.first(), 0);
    ASSERT_EQ(GPU_SplitCount(), 4);
    EXPECT_NE(GPU_Splits()[1].hd_texture, 0u);
    EXPECT_EQ(GPU_Splits()[2].hd_texture, 0u);
    EXPECT_NE(GPU_Splits()[3].hd_texture, 0u);
    EXPECT_EQ(GPU_Splits()[3].vertex_count, 6);
    EXPECT_EQ(GPU_Splits()[4].hd_texture, 0u);
    EXPECT_EQ(GPU_Splits()[1].hd_place[2], 1.0f / 248.0f);

    // A second AddSplit without a new lookup has no HD texture.
    ResetSplits();
    PacketList poly;
    poly.add({0x2C808080, xy(0, 0), uv(0, 0), xy(8, 0), uv(8, 0, GetTPage(0, 0, 640, 0)), xy(0, 8), uv(0, 8), xy(8, 8),
              uv(8, 8)});
    ParsePrimitivesLinkedList(poly.first(), 0);
    ASSERT_EQ(GPU_SplitCount(), 1);
    EXPECT_NE(GPU_Splits()[1].hd_texture, 0u);
    AddSplit(0, 1);
    EXPECT_EQ(GPU_SplitCount(), 2);
    EXPECT_EQ(GPU_Splits()[2].hd_texture, 0u);
}

// A polygon's lookup covers its own u range across and v range down: a picture 248 texels
// wide and 16 rows tall holds u up to 200 with v up to 10, never the other way round.
TEST_F(HdLookup, PolygonLooksUpItsURangeAcrossAndItsVRangeDown)
{
    upload(640, 0, 62, 16);
    const uint32_t page = GetTPage(0, 0, 640, 0);
    struct Case {
        int u_max, v_max;
        bool replaced;
    } cases[] = {{200, 10, true}, {10, 200, false}, {247, 15, true}, {15, 247, false}};
    for (const Case& c : cases) {
        ResetSplits();
        PacketList poly;
        poly.add({0x2C808080, xy(0, 0), uv(0, 0), xy(8, 0), uv(c.u_max, 0, page), xy(0, 8), uv(0, c.v_max), xy(8, 8),
                  uv(c.u_max, c.v_max)});
        ParsePrimitivesLinkedList(poly.first(), 0);
        ASSERT_EQ(GPU_SplitCount(), 1);
        EXPECT_EQ(GPU_Splits()[1].hd_texture != 0, c.replaced) << "u to " << c.u_max << ", v to " << c.v_max;
    }
}

} // namespace
