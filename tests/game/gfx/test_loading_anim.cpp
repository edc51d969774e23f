// The background-picture loader and the loading animation over a fixture disc read by
// the game's CD loader: call and frame counts, pictures landing at their VRAM positions,
// the kept menu picture, and data that is missing or damaged.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "console/cd/cd.h"
#include "console/cd/vorl_cd.h"

#include "console/core/vsync.h"
#include "console/gpu/gpu.h"
#include "game/system/game_memory.h"
#include "game/system/heap.h"
#include "console/gs/gs.h"
#include "game/registry/game_types.h"
#include "game/gfx/gfx_core.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_impls.gen.h"
#include "game/registry/game_variables.gen.h"
#include "tests/game/game_test_util.h"
#include "tests/game/picture_bytes.h"
#include "tests/support/fixtures_dir.h"

using namespace gametest;
using Bytes = std::vector<u8>;

namespace {

constexpr int kW = 4, kH = 2; // picture size in VRAM units

u16 colour_of(int entry, int i) { return static_cast<u16>(0x8000 | (entry << 5) | i); }
u16 pixel_of(int entry, int i) { return static_cast<u16>((entry << 8) | (i * 7 + 1)); }

// A 4-bit TIM with 16 colours whose own positions are far from every table position.
Bytes tim_of(int entry)
{
    std::vector<u16> colours, pixels;
    for (int i = 0; i < 16; i++)
        colours.push_back(colour_of(entry, i));
    for (int i = 0; i < kW * kH; i++)
        pixels.push_back(pixel_of(entry, i));
    return picture_bytes::tim(0x08, 0, 500, colours, 1000, 500, kW, kH, pixels);
}

using picture_bytes::napk_literal;

char g_magic[] = "napk";
int g_polls;
int g_draws;

std::vector<u16> vram(int x, int y, int w, int h)
{
    std::vector<u16> px(static_cast<size_t>(w) * h);
    RECT r = {static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(w), static_cast<int16_t>(h)};
    StoreImage(&r, px.data());
    return px;
}

std::vector<u16> expected_pixels(int entry)
{
    std::vector<u16> px;
    for (int i = 0; i < kW * kH; i++)
        px.push_back(pixel_of(entry, i));
    return px;
}

std::vector<u16> expected_colours(int entry)
{
    std::vector<u16> c;
    for (int i = 0; i < 16; i++)
        c.push_back(colour_of(entry, i));
    return c;
}

void clear_vram()
{
    RECT all = {0, 0, 1024, 512};
    ClearImage(&all, 0, 0, 0);
}

constexpr int kEntries = 44;

// BIN.BIN as the loader sees it: entry e packed at sector e.
Bytes good_archive()
{
    Bytes a(kEntries * 2048, 0);
    for (int e = 0; e < kEntries; e++) {
        Bytes packed = napk_literal(tim_of(e));
        memcpy(a.data() + e * 2048, packed.data(), packed.size());
    }
    return a;
}

// Sets byte i of every entry's unpacked TIM, in the literal stream behind the header and
// one flag byte per eight literals.
void set_tim_byte(Bytes& a, size_t i, u8 v)
{
    for (int e = 0; e < kEntries; e++)
        a[e * 2048 + 8 + i / 8 * 9 + 1 + i % 8] = v;
}

// Archives in the fixture disc's root, the good one and damaged copies of it.
struct Archive {
    const char* file;
    void (*spoil)(Bytes& a);
};
const Archive kArchives[] = {
    {"GOOD.BIN", [](Bytes&) {}},
    {"MAGIC.BIN",
     [](Bytes& a) {
         for (int e = 0; e < kEntries; e++)
             a[e * 2048] = 'X';
     }},
    {"NOTTIM.BIN", [](Bytes& a) { set_tim_byte(a, 0, 0x11); }},
    {"TALL.BIN", [](Bytes& a) { set_tim_byte(a, 62, 0xFF); }}, // image height 255
    {"CLUTLEN.BIN", [](Bytes& a) { set_tim_byte(a, 9, 0x7F); }}, // colour block past the end
};

// The fixture disc, built once with the fixture script and held in memory for the drive.
struct FixtureDisc {
    Bytes image;
    std::string error;

    FixtureDisc()
    {
        namespace fs = std::filesystem;
        fs::path dir = fs::temp_directory_path() / ("vorl_bg_" + std::to_string(getpid()));
        fs::create_directories(dir);
        std::string cmd = "python3 '" + vorl_test::fixtures_dir() +
            "/make_disc.py' --out '" + dir.string() + "' --disc 1 --exe none";
        for (const Archive& a : kArchives) {
            Bytes bytes = good_archive();
            a.spoil(bytes);
            fs::path local = dir / a.file;
            std::ofstream(local, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            cmd += std::string(" --file ") + a.file + "='" + local.string() + "'";
        }
        cmd += " > /dev/null";
        if (std::system(cmd.c_str()) != 0)
            error = "make_disc.py failed: " + cmd;
        std::ifstream f(dir / "disc1.bin", std::ios::binary);
        image.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        fs::remove_all(dir);
    }
};

const FixtureDisc& fixture_disc()
{
    static FixtureDisc disc;
    return disc;
}

class Loader : public ::testing::Test {
protected:
    void SetUp() override
    {
        const FixtureDisc& disc = fixture_disc();
        ASSERT_TRUE(disc.error.empty()) << disc.error;
        ASSERT_FALSE(disc.image.empty());
        init_game_heap();
        g_lz_magic[0] = g_magic;
        game_var<s16>(VAR_g_gfx_load_step) = 0;
        game_var<s16>(VAR_g_loading_anim_frame) = 0;
        g_menu_scroll_tim = nullptr;
        g_polls = g_draws = 0;
        gfx_init();
        clear_vram();
        u32* table = game_ptr<u32>(VAR_g_bin_file_table);
        for (int e = 0; e < kEntries; e++) {
            table[2 * e] = static_cast<u32>(e);
            table[2 * e + 1] = static_cast<u32>(napk_literal(tim_of(e)).size());
        }
        // Once, as the game does: the drive thread may still be ending the previous
        // request after its slot reported done.
        static bool drive_ready = [&] {
            ZazE_CD_SetImageMemory(disc.image.data(), disc.image.size(), 0, 2352);
            cd_loader_init();
            vorl_cd_set_speed(0);
            return true;
        }();
        ASSERT_TRUE(drive_ready);
        use_archive("GOOD.BIN");
    }

    void TearDown() override
    {
        g_lz_magic[0] = nullptr;
        g_heap_start = g_heap_rover = nullptr;
    }

    // Makes an archive of the disc the loader's BIN.BIN.
    void use_archive(const char* name)
    {
        CdlFILE file;
        std::string path = std::string("\\") + name + ";1";
        ASSERT_NE(CdSearchFile(&file, path.c_str()), nullptr) << name;
        s32* disc_table = game_ptr<s32>(VAR_g_disc_file_table);
        disc_table[2 * 3] = CdPosToInt(&file.pos);
        disc_table[2 * 3 + 1] = static_cast<s32>(file.size);
    }

    // Runs a whole loader sequence; returns the number of calls.
    int run_sequence(s32 discard)
    {
        ScopedOverride draw(
            GFN_loading_anim_draw, +[](s32 reset) {
                EXPECT_EQ(reset, 0);
                g_draws++;
            });
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int calls = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            calls++;
            if (gfx_bg_load_step(discard) != 0)
                return calls;
        }
        ADD_FAILURE() << "the loader did not finish";
        return calls;
    }

    // The heap holds no block in use but `kept`.
    void expect_heap_empty_but(const u8* kept)
    {
        for (u8* b = g_heap_start; b != nullptr; b = heap_block_next(b)) {
            if (heap_block_magic(b) == kHeapMagicUsed) {
                EXPECT_EQ(b + kHeapHeaderSize, kept) << "a block stayed in use";
            }
        }
    }
};

struct Placement {
    int entry, clut_x, clut_y, image_x, image_y;
};
// Where each picture ends up; palettes shared by several entries hold the last one's.
const Placement kPlaced[] = {
    {13, 320, 489, 320, 409}, {6, -1, 0, 384, 0},      {7, -1, 0, 344, 0},     {5, 320, 241, 448, 0},
    {4, 320, 242, 384, 256},  {8, 320, 243, 384, 321}, {22, 0, 485, 896, 256}, {23, 0, 486, 832, 256},
    {24, 0, 487, 768, 256},   {31, 0, 488, 768, 408},  {14, 320, 244, -1, 0},  {3, 320, 408, 320, 256},
};

TEST_F(Loader, PicturesLandAtTheirPositions)
{
    int calls = run_sequence(0);
    EXPECT_GE(calls, 26);
    EXPECT_EQ(g_draws, calls - 2) << "every call that leaves the state above 1 draws a frame";
    EXPECT_EQ(game_var<s16>(VAR_g_gfx_load_step), 0);
    for (const Placement& p : kPlaced) {
        if (p.image_x >= 0) {
            EXPECT_EQ(vram(p.image_x, p.image_y, kW, kH), expected_pixels(p.entry)) << p.entry;
        }
        if (p.clut_x >= 0) {
            EXPECT_EQ(vram(p.clut_x, p.clut_y, 16, 1), expected_colours(p.entry)) << p.entry;
        }
    }
    // Entry 14 is kept unpacked for the menu, not uploaded.
    ASSERT_NE(g_menu_scroll_tim, nullptr);
    Bytes tim = tim_of(14);
    EXPECT_EQ(Bytes(g_menu_scroll_tim, g_menu_scroll_tim + tim.size()), tim);
    EXPECT_EQ(vram(1000, 500, kW, kH), std::vector<u16>(kW * kH, 0)) << "a TIM's own position was used";
    expect_heap_empty_but(g_menu_scroll_tim);
}

TEST_F(Loader, StateOutOfRangeStartsOver)
{
    game_var<s16>(VAR_g_gfx_load_step) = 99; // as a mod or a patch might leave it
    int calls = run_sequence(1);
    EXPECT_GE(calls, 26);
    EXPECT_EQ(g_draws, calls - 2);
    EXPECT_EQ(vram(320, 256, kW, kH), expected_pixels(3));
}

TEST_F(Loader, PendingReadsKeepTheirStateAndDraw)
{
    // Every request reports "not yet" once before the loader's own answer.
    ScopedOverride poll(
        GFN_cd_poll_load, +[](s32 slot) -> s32 { return ++g_polls % 2 == 1 ? 0 : cd_poll_load_impl(slot); });
    int calls = run_sequence(1);
    EXPECT_GE(calls, 38) << "twelve pictures, each pending once";
    EXPECT_EQ(g_draws, calls - 2);
    EXPECT_EQ(g_menu_scroll_tim, nullptr) << "discarded";
    EXPECT_EQ(vram(320, 244, 16, 1), std::vector<u16>(16, 0)) << "a discarded picture's palette";
    EXPECT_EQ(vram(320, 256, kW, kH), expected_pixels(3));
    expect_heap_empty_but(nullptr);
}

TEST_F(Loader, MissingOrDamagedDataLoadsNothingAndFinishes)
{
    struct Case {
        const char* archive; // null: the game heap is not set up
        bool keeps_menu_picture;
    } cases[] = {
        {"MAGIC.BIN", false}, {"NOTTIM.BIN", true}, {"TALL.BIN", true}, {"CLUTLEN.BIN", true}, {nullptr, false}};
    for (const Case& c : cases) {
        const char* what = c.archive ? c.archive : "no heap";
        SetUp();
        if (c.archive)
            use_archive(c.archive);
        else
            g_heap_start = g_heap_rover = nullptr;
        int calls = run_sequence(0);
        EXPECT_GE(calls, 26) << what;
        EXPECT_EQ(g_menu_scroll_tim != nullptr, c.keeps_menu_picture) << what;
        for (const Placement& p : kPlaced) {
            if (p.image_x >= 0) {
                EXPECT_EQ(vram(p.image_x, p.image_y, kW, kH), std::vector<u16>(kW * kH, 0)) << what << " " << p.entry;
            }
        }
        if (g_heap_start != nullptr)
            expect_heap_empty_but(g_menu_scroll_tim);
        TearDown();
    }
}

TEST_F(Loader, AnimationPictures)
{
    game_var<s16>(VAR_g_loading_anim_frame) = 7;
    loading_anim_load();
    EXPECT_EQ(vram(640, 256, kW, kH), expected_pixels(42));
    EXPECT_EQ(vram(640, 376, 16, 1), expected_colours(42));
    EXPECT_EQ(game_var<s16>(VAR_g_loading_anim_frame), 0);

    game_var<s16>(VAR_g_loading_anim_frame) = 7;
    loading_anim_reload();
    EXPECT_EQ(vram(640, 256, kW, kH), expected_pixels(43));
    EXPECT_EQ(vram(640, 376, 16, 1), expected_colours(42)) << "the reload keeps the palette";
    EXPECT_EQ(game_var<s16>(VAR_g_loading_anim_frame), 0);
    expect_heap_empty_but(nullptr);
}

// The packets linked into an ordering table, first drawn first, as their command words.
std::vector<std::vector<uint32_t>> packets_of(GsOT* ot)
{
    std::vector<std::vector<uint32_t>> packets;
    for (void* p = ot->tag; p != nullptr && p != GPU_EndTag() && packets.size() < 10000; p = getaddr(p)) {
        std::vector<uint32_t> words;
        for (unsigned i = 0; i < getlen(p); i++)
            words.push_back(getword(p, static_cast<int>(i)));
        if (!words.empty())
            packets.push_back(words);
    }
    return packets;
}

TEST_F(Loader, AnimationFrameSortsBothSprites)
{
    ZazE_Sys_SetFastForward(1);
    GsSPRITE* sprites = game_ptr<GsSPRITE>(VAR_g_loading_anim_sprites);
    for (int i = 0; i < 2; i++) {
        sprites[i] = GsSPRITE {};
        sprites[i].x = static_cast<int16_t>(100 + 50 * i);
        sprites[i].y = 60;
        sprites[i].w = 24;
        sprites[i].h = 40;
        sprites[i].r = sprites[i].g = sprites[i].b = 128;
    }
    sprites[1].u = 200;
    sprites[1].v = 8;
    game_var<s16>(VAR_g_loading_anim_frame) = 13; // u 72, v 40
    loading_anim_draw(0);
    ZazE_Sys_SetFastForward(0);
    // The frame's begin chose the buffer; its 2D table is drawn behind the 3D one.
    auto packets = packets_of(gfx_ot_2d(game_var<s32>(VAR_g_frame_buffer_index)));
    ASSERT_FALSE(packets.empty());
    auto uv_of = [&](int x, int y) -> int {
        for (auto& w : packets)
            if (w.size() >= 3 && (w[0] >> 24 & 0xFC) == 0x64 && w[1] == (static_cast<uint32_t>(y) << 16 | x))
                return static_cast<int>(w[2] & 0xFFFF);
        return -1;
    };
    EXPECT_EQ(uv_of(100, 60), 40 << 8 | 72) << "the first sprite shows frame 13's cell";
    EXPECT_EQ(uv_of(150, 60), 8 << 8 | 200) << "the second sprite as it is";
}

TEST_F(Loader, AnimationFramesWalkTheSheet)
{
    ScopedOverride begin(
        GFN_gfx_frame_begin, +[] {});
    ZazE_Sys_SetFastForward(1); // no vertical-blank thread runs here: VSync returns at once
    GsSPRITE* sprites = game_ptr<GsSPRITE>(VAR_g_loading_anim_sprites);
    struct Step {
        s16 frame_before;
        s32 reset;
        u8 u, v;
        s16 frame_after;
    } steps[] = {
        {0, 0, 0, 0, 1},     {9, 0, 216, 0, 10}, {10, 0, 0, 40, 11}, {27, 0, 168, 80, 28},
        {28, 0, 192, 80, 0}, {15, 1, 0, 0, 1},   {40, 0, 0, 0, 1},   {-3, 0, 0, 0, 1},
    };
    for (const Step& s : steps) {
        game_var<s16>(VAR_g_loading_anim_frame) = s.frame_before;
        sprites[1].u = 77;
        loading_anim_draw(s.reset);
        EXPECT_EQ(sprites[0].u, s.u) << s.frame_before;
        EXPECT_EQ(sprites[0].v, s.v) << s.frame_before;
        EXPECT_EQ(sprites[1].u, 77) << "the second sprite is left as it is";
        EXPECT_EQ(game_var<s16>(VAR_g_loading_anim_frame), s.frame_after) << s.frame_before;
    }
    ZazE_Sys_SetFastForward(0);
}

} // namespace
