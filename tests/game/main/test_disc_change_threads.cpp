// Which disc is in the drive (marker files), the lid watch over the real drive and its
// thread, the disc-change request answered by a swap as the host makes it, the screen's
// packets, and the video-memory dump read back by ImageMagick.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/cd/cd.h"
#include "console/cd/vorl_cd.h"
#include "console/core/vsync.h"
#include "console/gpu/gpu.h"
#include "console/gs/gs.h"
#include "game/system/game_memory.h"
#include "game/gfx/gfx_core.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_variables.gen.h"
#include "tests/game/game_test_util.h"
#include "tests/game/screen_fixture.h"
#include "tests/support/fixtures_dir.h"
#include "tests/support/console_buffer.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace gametest;
using namespace screentest;

namespace {

// Disc images made by the fixture script: each game disc, one of another game (no
// marker) and one with both markers.
struct Images {
    std::string dir, error;
    std::string disc1, disc2, foreign, both;

    Images()
    {
        dir = (fs::temp_directory_path() / ("vorl_discs_" + std::to_string(getpid()))).string();
        fs::create_directories(dir);
        const std::string marker = dir + "/marker2";
        std::ofstream(marker) << "Quorvane disc 2\r\n";
        disc1 = dir + "/disc1.bin";
        disc2 = dir + "/disc2.bin";
        foreign = dir + "/other.bin";
        both = dir + "/both.bin";
        // One interpreter for the four images: the fixture script's own entry, four times.
        const std::string script =
            "import sys; sys.path.insert(0, sys.argv[1]); import make_disc\n"
            "for name, args in (('disc1', ['--disc', '1']), ('disc2', ['--disc', '2']),\n"
            "                   ('other', ['--disc', '0']),\n"
            "                   ('both', ['--disc', '1', '--file', 'VORL_2.INF=' + sys.argv[3]])):\n"
            "    make_disc.main(['--out', sys.argv[2], '--name', name, '--exe', 'none'] + args)\n";
        std::ofstream(dir + "/make.py") << script;
        const std::string cmd = "PYTHONDONTWRITEBYTECODE=1 python3 '" + dir + "/make.py' '" +
            vorl_test::fixtures_dir() + "' '" + dir + "' '" + marker + "' > /dev/null";
        if (std::system(cmd.c_str()) != 0)
            error = "make_disc.py failed: " + cmd;
    }
    ~Images()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

const Images& images()
{
    static Images i;
    return i;
}

void insert(const std::string& path)
{
    ASSERT_TRUE(images().error.empty()) << images().error;
    ZazE_CD_SetImagePath(path.c_str(), 0, 0);
    ASSERT_EQ(ParseCueSheet(), 1) << "the image opens";
    vorl_cd_set_speed(0);
}

// One frame of the screen as the request asked for it.
struct Shown {
    s32 reason, seen, last;
    int frames;
};

std::vector<Shown> g_shown;
int g_frames;
// The host's swap: after `g_swap_after` frames the next image goes in, the lid open.
std::vector<std::string> g_next_images;
int g_swap_after;

void note_frame(s32 reason, s32 seen, s32 last)
{
    if (++g_frames > 1000000) {
        std::fprintf(stderr, "the disc-change screen never ended\n");
        std::_Exit(1);
    }
    if (g_shown.empty() || g_shown.back().reason != reason || g_shown.back().seen != seen ||
        g_shown.back().last != last)
        g_shown.push_back({reason, seen, last, 0});
    g_shown.back().frames++;
    if (!g_next_images.empty() && g_shown.back().frames == g_swap_after) {
        ZazE_CD_SwapImage(g_next_images.front().c_str());
        vorl_cd_open_lid(100);
        g_next_images.erase(g_next_images.begin());
    }
}

class DiscChange : public testing::Test {
protected:
    void SetUp() override
    {
        static const bool drive_ready = CdInit() != 0;
        (void)drive_ready;
        init_game_heap();
        ZazE_Sys_SetFastForward(1);
        game_var<s16>(VAR_g_cd_watch_inited) = 0;
        // Each disc's table recognisable, and what lies after them in memory too.
        u8* t1 = game_ptr<u8>(VAR_g_disc1_file_table);
        for (int i = 0; i < 1200; i++)
            t1[i] = u8(i * 5 + 1);
        std::memset(game_ptr<u8>(VAR_g_disc_file_table), 0xEE, 800);
        g_shown.clear();
        g_frames = 0;
        g_next_images.clear();
        g_swap_after = 5;
    }
    void TearDown() override { ZazE_Sys_SetFastForward(0); }

    static bool table_is(uint32_t from)
    {
        return std::memcmp(game_ptr<u8>(VAR_g_disc_file_table), game_ptr<u8>(from), 800) == 0;
    }
};

TEST_F(DiscChange, MarkerFilesTellTheDisc)
{
    struct Case {
        std::string image;
        s32 disc;
    } cases[] = {{images().disc1, 0}, {images().disc2, 1}, {images().both, 0}, {images().foreign, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        insert(c.image);
        EXPECT_EQ(cd_detect_disc(), c.disc);
    }
}

TEST_F(DiscChange, TheRightDiscDrawsNothingAndItsTableBecomesActive)
{
    ScopedOverride draw(GFN_disc_change_draw_screen, note_frame);
    for (s16 site : {0, 1}) {
        insert(site == 0 ? images().disc1 : images().disc2);
        game_var<s16>(VAR_g_current_site) = site;
        disc_change_request(0);
        EXPECT_EQ(g_frames, 0);
        EXPECT_TRUE(table_is(site == 0 ? VAR_g_disc1_file_table : VAR_g_disc2_file_table)) << site;
    }
}

TEST_F(DiscChange, TheScreenStaysUntilTheHostInsertsTheRightDisc)
{
    ScopedOverride draw(GFN_disc_change_draw_screen, note_frame);
    struct Case {
        const char* what;
        s16 site;
        s32 reason;
        std::string first;
        std::vector<std::string> swaps;
        std::vector<std::pair<s32, s32>> seen_last;
    } cases[] = {
        {"site 1 with disc 1 in", 1, 1, images().disc1, {images().disc2}, {{0, 0}}},
        {"site 0 with disc 2 in", 0, 0, images().disc2, {images().disc1}, {{0, 0}}},
        {"another game's disc first", 1, 1, images().disc1, {images().foreign, images().disc2}, {{0, 0}, {1, -1}}},
        {"no game disc at start", 0, 0, images().foreign, {images().disc1}, {{0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        insert(c.first);
        game_var<s16>(VAR_g_current_site) = c.site;
        game_var<s16>(VAR_g_cd_watch_inited) = 0;
        g_shown.clear();
        g_frames = 0;
        g_next_images = c.swaps;
        disc_change_request(c.reason);
        EXPECT_TRUE(g_next_images.empty()) << "every image went in";
        ASSERT_EQ(g_shown.size(), c.seen_last.size());
        for (size_t i = 0; i < g_shown.size(); i++) {
            EXPECT_EQ(g_shown[i].reason, c.reason);
            EXPECT_EQ(g_shown[i].seen, c.seen_last[i].first) << i;
            EXPECT_EQ(g_shown[i].last, c.seen_last[i].second) << i;
            EXPECT_GT(g_shown[i].frames, g_swap_after) << "the lid stays open a while";
        }
        EXPECT_EQ(cd_detect_disc(), c.site);
        EXPECT_TRUE(table_is(c.site == 1 ? VAR_g_disc2_file_table : VAR_g_disc1_file_table));
        EXPECT_EQ(game_var<s16>(VAR_g_cd_watch_inited), 0) << "it sets itself up again next time";
    }
}

// The lid watch's answers, look by look, with the motor running and stopped.
TEST_F(DiscChange, LidWatchSeesTheLidOpenAndCloseOnADisc)
{
    insert(images().disc1);
    auto looks_while_open = [] {
        int n = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        s32 w = 0;
        while ((w = cd_lid_watch()) == 0 && game_var<s16>(VAR_g_cd_last_shell_open) != 0 &&
               std::chrono::steady_clock::now() < end)
            n++;
        return std::make_pair(n, w);
    };
    EXPECT_EQ(cd_lid_watch(), 0);
    EXPECT_EQ(game_var<s16>(VAR_g_cd_watch_inited), 1);
    EXPECT_EQ(game_var<s16>(VAR_g_cd_idle_timeout), 300);
    EXPECT_EQ(game_var<s32>(VAR_g_cd_error_timeout), 600);
    EXPECT_EQ(cd_lid_watch(), 0) << "nothing new with the lid shut";

    // Motor running: open, then closed on a disc gives 2 and the watch resets itself.
    vorl_cd_open_lid(150);
    EXPECT_EQ(cd_lid_watch(), 0);
    EXPECT_EQ(game_var<s16>(VAR_g_cd_last_shell_open), 0x10);
    auto [open_looks, w] = looks_while_open();
    EXPECT_GT(open_looks, 0);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(game_var<s16>(VAR_g_cd_watch_inited), 0);

    // Motor stopped: the closed lid gives 1 for 299 looks, then -2 and the watch forgets
    // the open lid.
    CdControlB(CdlStop, nullptr, nullptr);
    EXPECT_EQ(cd_lid_watch(), 0);
    vorl_cd_open_lid(150);
    EXPECT_EQ(cd_lid_watch(), 0);
    std::tie(open_looks, w) = looks_while_open();
    ASSERT_EQ(w, 1);
    int ones = 1;
    while ((w = cd_lid_watch()) == 1 && ones < 1000)
        ones++;
    EXPECT_EQ(ones, 299);
    EXPECT_EQ(w, -2);
    EXPECT_EQ(game_var<s16>(VAR_g_cd_last_shell_open), 0);
    EXPECT_EQ(game_var<s16>(VAR_g_cd_idle_timeout), 300);
    EXPECT_EQ(cd_lid_watch(), 0);
    CdControlB(CdlStandby, nullptr, nullptr);

    // The drive status poll: a seek that succeeds gives 2.
    EXPECT_EQ(cd_poll_drive_status(), 2);
}

// The screen: which pictures for which reason, site and lid state, the strips from the
// texture page at (768, 256) with their colours at (0, 487), a white clear.
TEST_F(DiscChange, ScreenSortsItsPicturesAndStrips)
{
    gfx_init();
    GsSPRITE* sprites = game_ptr<GsSPRITE>(VAR_g_disc_change_sprites);
    for (int i = 0; i < 10; i++) {
        sprites[i] = GsSPRITE {};
        sprites[i].x = s16(10 * i + 1);
        sprites[i].w = sprites[i].h = 8;
        sprites[i].r = sprites[i].g = sprites[i].b = 128;
    }
    s16* pos = game_ptr<s16>(VAR_g_disc_change_text_pos);
    for (int i = 0; i < 24; i++) {
        pos[2 * i] = s16(16 + (i & 1) * 144);
        pos[2 * i + 1] = s16(40 + 8 * (i / 2));
    }
    // The screen offset of sorted packets, from a probe.
    GsSPRITE probe {};
    probe.w = probe.h = 4;
    new_frame();
    GsSortFastSprite(&probe, ot_2d(), 0);
    const int ox = ot_packets(ot_2d()).at(0).x(1);
    const int oy = ot_packets(ot_2d()).at(0).y(1);

    struct Case {
        s16 site;
        s32 reason, seen, last;
        std::vector<int> pictures; // in sorting order
    } cases[] = {
        {1, 0, 0, 0, {0, 2, 3, 5, 9}},  {0, 1, 0, 0, {1, 2, 3, 4, 9}},     {1, 0, 0, 1, {0, 3, 5, 7, 9}},
        {1, 0, 1, 1, {0, 3, 5, 7, 9}},  {0, 0, 1, -1, {0, 2, 3, 4, 6, 9}}, {0, 0, 1, -2, {0, 2, 3, 4, 8, 9}},
        {0, 0, 0, -2, {0, 2, 3, 4, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.site << " " << c.reason << " " << c.seen << " " << c.last);
        game_var<s16>(VAR_g_current_site) = c.site;
        disc_change_draw_screen(c.reason, c.seen, c.last);
        std::vector<int> pictures;
        std::vector<Packet> strips;
        bool cleared_white = false;
        for (const Packet& p : ot_packets(ot_2d())) {
            if ((p.code() & 0xFC) == 0x64)
                pictures.insert(pictures.begin(), (p.x(1) - ox - 1) / 10); // drawn last-sorted first
            else if ((p.code() & 0xFC) == 0x2C)
                strips.push_back(p);
            else if (p.code() == 0x60)
                cleared_white = (p.words[0] & 0xFFFFFF) == 0xFFFFFF;
        }
        EXPECT_EQ(pictures, c.pictures);
        EXPECT_TRUE(cleared_white);
        ASSERT_EQ(strips.size(), 24u);
        // Drawn last-sorted first: strip 23 comes first.
        for (int k = 0; k < 24; k++) {
            const int i = 23 - k;
            const Packet& s = strips[size_t(k)];
            EXPECT_EQ(s.code(), 0x2Eu) << "semi-transparent";
            EXPECT_EQ(s.words[0] & 0xFFFFFF, 0x808080u);
            EXPECT_EQ(s.words[2] >> 16, 0x79C0u) << "colour table at (0, 487)";
            EXPECT_EQ(s.words[4] >> 16, 0x005Cu) << "texture page at (768, 256)";
            EXPECT_EQ(s.x(1) - ox, pos[2 * i]);
            EXPECT_EQ(s.y(1) - oy, pos[2 * i + 1]);
            EXPECT_EQ(s.x(3) - s.x(1), 144);
            const unsigned v = i >= 20 ? 144 : 80;
            EXPECT_EQ((s.words[2] >> 8) & 0xFF, v);
            EXPECT_EQ(s.words[2] & 0xFF, (i & 1) ? 143u : 0u) << "odd strips mirrored";
        }
    }
    EXPECT_EQ(GetTPage(0, 2, 768, 256), 0x005C);
    EXPECT_EQ(GetClut(0, 487), 0x79C0);
}

// The colours ImageMagick reads at row y of a picture, n pixels from the left.
std::vector<std::array<int, 3>> magick_row(const std::string& path, int y, int n)
{
    const std::string cmd =
        "convert '" + path + "' -depth 8 -crop " + std::to_string(n) + "x1+0+" + std::to_string(y) + " txt:-";
    std::vector<std::array<int, 3>> out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char line[256];
    while (fgets(line, sizeof line, p)) {
        int x, yy, r, g, b;
        if (std::sscanf(line, "%d,%d: (%d,%d,%d", &x, &yy, &r, &g, &b) == 5)
            out.push_back({r, g, b});
    }
    EXPECT_EQ(pclose(p), 0) << cmd;
    return out;
}

// A 5-bit console colour as ImageMagick widens it, give or take rounding.
void expect_colour(const std::array<int, 3>& got, u16 colour)
{
    const int want[3] = {colour & 31, (colour >> 5) & 31, (colour >> 10) & 31};
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(got[size_t(k)], want[k] * 255 / 31, 8) << "channel " << k << " of " << colour;
}

// The development aid: a VRAM rectangle as a TIM file. ImageMagick reads the 8-bit and
// 16-bit files back; it refuses a 4-bit picture with more than one colour table, which
// the dump always writes (256 colours), so that one is checked by its bytes alone.
TEST_F(DiscChange, VramDumpIsATimFileOfTheRectangle)
{
    ASSERT_EQ(std::system("command -v convert > /dev/null"), 0) << "ImageMagick's convert is needed";
    gfx_init();
    fill_vram(0);
    std::vector<u16> clut(256);
    for (int i = 0; i < 256; i++)
        clut[size_t(i)] = u16((i & 31) | (i >> 5) << 10);
    RECT cr = {0, 480, 256, 1};
    LoadImage(&cr, clut.data());
    std::vector<u16> px(16 * 10);
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 16; x++)
            px[size_t(y * 16 + x)] = u16((x * 37 + y * 11) & 0x7FFF) | u16((x * 3 + y) << 8);
    RECT pr = {512, 0, 16, 10};
    LoadImage(&pr, px.data());
    DrawSync(0);

    const vorl_test::TempDir temp("vram-dump");
    const std::string dir = temp.str();
    struct Case {
        s32 mode, w;
        size_t size; // bytes of the file
        int width; // pixels ImageMagick sees, 0 when it is not asked
    } cases[] = {
        {0, 61, 20 + 524 + 16 * 10 * 2, 0}, {1, 31, 20 + 524 + 16 * 10 * 2, 32}, {2, 16, 20 + 16 * 10 * 2, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        std::string path = dir + "/dump" + std::to_string(c.mode) + ".tim";
        const int free_before = heap_get_free();
        vram_dump_tim(vorl_test::ConsoleBuffers(vorl_test::kBelowTheGameStack).text(path), c.mode, 512, 0, c.w, 10, 0, 480);
        EXPECT_EQ(heap_get_free(), free_before);
        ASSERT_EQ(fs::file_size(path), c.size);
        std::ifstream f(path, std::ios::binary);
        std::vector<u8> tim((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        auto word = [&](size_t at) {
            return u32(tim[at] | tim[at + 1] << 8 | tim[at + 2] << 16 | u32(tim[at + 3]) << 24);
        };
        EXPECT_EQ(word(0), 0x10u);
        EXPECT_EQ(word(4), u32(c.mode) | (c.mode < 2 ? 8u : 0u));
        const size_t pixels = c.mode < 2 ? 8 + 524 : 8;
        if (c.mode < 2) {
            EXPECT_EQ(word(8), 524u);
            EXPECT_EQ(word(16), 16u | 16u << 16);
            EXPECT_EQ(std::memcmp(tim.data() + 20, clut.data(), 512), 0);
        }
        EXPECT_EQ(word(pixels), 320u + 12u);
        EXPECT_EQ(word(pixels + 4), 512u);
        EXPECT_EQ(word(pixels + 8), 16u | 10u << 16);
        EXPECT_EQ(std::memcmp(tim.data() + pixels + 12, px.data(), px.size() * 2), 0);
        if (c.width == 0)
            continue;
        const std::string cmd = "convert '" + path + "' -format '%w %h' info:";
        FILE* p = popen(cmd.c_str(), "r");
        char out[64] = {};
        ASSERT_NE(fgets(out, sizeof out, p), nullptr);
        EXPECT_EQ(pclose(p), 0);
        EXPECT_EQ(std::string(out), std::to_string(c.width) + " 10");
        // Row 3's first pixels: through the colour table, or the words themselves.
        const std::vector<std::array<int, 3>> row = magick_row(path, 3, 4);
        ASSERT_EQ(row.size(), 4u);
        for (int k = 0; k < 4; k++) {
            const u16 w = px[size_t(3 * 16 + (c.mode == 1 ? k / 2 : k))];
            const u16 colour = c.mode == 1 ? clut[(k & 1) ? w >> 8 : w & 0xFF] : w;
            expect_colour(row[size_t(k)], colour);
        }
    }
    // Any other mode writes nothing.
    std::string path = dir + "/dump9.tim";
    vram_dump_tim(vorl_test::ConsoleBuffers(vorl_test::kBelowTheGameStack).text(path), 3, 512, 0, 16, 10, 0, 480);
    EXPECT_FALSE(fs::exists(path));
}

} // namespace
