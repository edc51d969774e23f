// The site's 3D scene on a real window with the OpenGL renderer (Xvfb, or SDL's offscreen
// driver without X), built from the synthetic discs' models, places, pictures, cameras
// and lights over a node table of four levels: the cylinder after the intro camera with
// smooth motion off, and an in-between image of a level move with smooth motion on. Each
// picture is kept as a PNG in the build folder's "artifacts".
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "console/core/core.h"
#include "console/core/events.h"
#include "console/core/vsync.h"
#include "console/gs/gs.h"
#include "console/smooth/smooth.h"
#include "game/site/site_scene.h"
#include "tests/console/core/gl_test_kit.h"
#include "tests/game/screen_fixture.h"
#include "tests/game/screen_picture.h"

namespace fs = std::filesystem;
using namespace gametest;
using namespace screentest;

namespace {

// Six vertical blanks a site frame, so smooth motion has a wait to fill even where a frame
// takes long to draw (under the sanitizers): read once, by the first frame's end.
constexpr int kVblanks = 6;
const bool kSiteVblanks = setenv("VORL_SITE_VBLANKS", "6", 1) == 0;

const ScreenDisc& disc()
{
    static ScreenDisc d({"disc_files", "site_scene"});
    return d;
}

// The kinds' colours of the synthetic node models (site_scene.py).
constexpr int kKindRgb[8][3] = {{230, 60, 50},  {240, 160, 40}, {230, 230, 60}, {70, 210, 70},
                                {60, 200, 220}, {70, 90, 240},  {170, 80, 230}, {230, 90, 170}};
constexpr int kLevels = 4;

int node_kind(int level, int cell) { return (level * 24 + cell) % 8; }
// Cells 2, 12 and 21 of every level stay empty.
bool holds_node(int cell) { return cell % 10 != 2 && cell != 21; }

// Node records of the first kLevels levels of site A: visible, depth 0, every third one seen.
void write_node_table()
{
    u8* table = game_ptr<u8>(VAR_g_node_table);
    std::memset(table, 0, 716 * 40);
    for (int level = 0; level < kLevels; level++)
        for (int cell = 0; cell < kSiteCells; cell++) {
            if (!holds_node(cell))
                continue;
            const int i = level * 24 + cell;
            u8* node = table + 40 * i;
            const u16 place = static_cast<u16>((level * 3 + cell / 8 + 1) << 3 | (cell % 8));
            std::memcpy(node + 30, &place, 2);
            node[34] = static_cast<u8>(node_kind(level, cell) << 4);
            node[35] = static_cast<u8>(0x01 | (i % 3 == 0 ? 0x04 : 0));
        }
}

struct Shot {
    bool between; // an in-between image, else a presented frame
    std::string path;
};

std::string g_dir;
bool g_keep; // save every image presented while set
std::vector<Shot> g_shots;
int g_between_images;

void save(bool between)
{
    if (between)
        g_between_images++;
    if (!g_keep)
        return;
    const std::string path = g_dir + "/shot" + std::to_string(g_shots.size()) + ".bmp";
    if (ZazE_SaveWindowImage(path.c_str()) == 0)
        g_shots.push_back({between, path});
}
void draw_hook(int in_between) { save(in_between != 0); }

void quiet_sfx(s16) {}

struct Picture : ScreenPicture {
    using ScreenPicture::ScreenPicture;
    const u8* at(int x, int y) const { return pixel(x, y); }
    bool lit(int x, int y) const { return ScreenPicture::lit(x, y, 36); }
    // Lit pixels of rows 0..239 in columns x0..x1.
    std::vector<bool> column_band(int x0, int x1) const
    {
        std::vector<bool> band;
        for (int y = 0; y < 240; y++)
            for (int x = x0; x <= x1; x++)
                band.push_back(lit(x, y));
        return band;
    }
};

// The downward shift (in screen rows, -max..max) that best lays band a onto band b.
int best_shift(const std::vector<bool>& a, const std::vector<bool>& b, int width, int max)
{
    int best = 0, best_miss = 1 << 30;
    for (int s = -max; s <= max; s++) {
        int miss = 0;
        for (int y = max; y < 240 - max; y++)
            for (int x = 0; x < width; x++)
                miss += a[(y - s) * width + x] != b[y * width + x];
        if (miss < best_miss) {
            best_miss = miss;
            best = s;
        }
    }
    return best;
}

// The kind whose colour points the same way as the pixel's.
int closest_kind(const u8* p)
{
    int best = -1;
    double best_cos = -1;
    for (int k = 0; k < 8; k++) {
        const int* c = kKindRgb[k];
        const double dot = c[0] * p[0] + c[1] * p[1] + c[2] * p[2];
        const double cos = dot / (std::hypot(c[0], c[1], c[2]) * std::hypot(p[0], p[1], p[2]) + 1e-9);
        if (cos > best_cos) {
            best_cos = cos;
            best = k;
        }
    }
    return best;
}

struct ScreenCell {
    int level, cell, x, y;
};

// Where site_project_nodes put the visible cells that hold a node.
std::vector<ScreenCell> projected_nodes(int first_level)
{
    std::vector<ScreenCell> out;
    for (int level = first_level; level < first_level + 3; level++)
        for (int cell = 0; cell < kSiteCells; cell++) {
            const u8* c = site_cell(level, cell);
            if (site_cell_node(c) < 0)
                continue;
            s16 x, y;
            std::memcpy(&x, c + 8, 2);
            std::memcpy(&y, c + 10, 2);
            out.push_back({level, cell, x, y});
        }
    return out;
}

class SiteSceneGl : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_dir = open_console_window(640, 480, "sitescene");
        if (ZazE_GetWindow())
            keep_gl_driver_loaded();
    }
    static void TearDownTestSuite()
    {
        ZazE_SetDrawHook(nullptr);
        vorl_smooth_set_enabled(0);
        ZazE_Sys_SetSpeedFactor(1.0f);
        close_console_window(g_dir);
    }

    static void update()
    {
        gfx_frame_begin();
        site_scene_update();
        gfx_frame_end();
    }

    // In-between images come only while a frame waits for its blanks: the blanks are
    // slowed down so that a frame's work (measured without waiting, and slow under the
    // sanitizers) takes at most a third of the two-blank wait.
    static void pace_for_smooth_motion()
    {
        ZazE_Sys_SetFastForward(1);
        const auto start = std::chrono::steady_clock::now();
        constexpr int kRuns = 5;
        for (int f = 0; f < kRuns; f++)
            update();
        const double work = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRuns;
        ZazE_Sys_SetFastForward(0);
        // Recording the frames for smooth motion and keeping pictures cost as much again;
        // the vertical-blank thread slows down to a factor of 0.11 at most.
        const double wait = kVblanks / 60.0;
        ZazE_Sys_SetSpeedFactor(static_cast<float>(std::clamp(wait / (4.0 * work), 0.11, 1.0)));
    }

    static std::string keep(const std::string& bmp, const char* name)
    {
        const fs::path artifacts = fs::path(std::getenv("VORL_BUILD_DIR")) / "artifacts";
        fs::create_directories(artifacts);
        const std::string png = (artifacts / (std::string("site_scene_") + name + ".png")).string();
        EXPECT_EQ(std::system(("convert '" + bmp + "' '" + png + "'").c_str()), 0);
        return png;
    }

    ScopedOverride sfx_ {GFN_snd_play_sfx, quiet_sfx};
};

TEST_F(SiteSceneGl, CylinderShowsTheNodeModelsAndMovesSmoothly)
{
    ASSERT_TRUE(kSiteVblanks);
    ASSERT_NE(ZazE_GetWindow(), nullptr) << "no OpenGL 3.2 window here";
    ASSERT_NE(std::getenv("VORL_BUILD_DIR"), nullptr);
    ASSERT_EQ(std::system("command -v convert > /dev/null"), 0) << "ImageMagick's convert is needed";
    start_screen(disc());
    ASSERT_EQ(arena_translate_pointers(), 0);
    GsSetArenaBase(g_arena, kArenaSize, kArenaConsoleBase);
    ZazE_SetDrawHook(draw_hook);
    vorl_smooth_set_enabled(0);

    game_var<s16>(VAR_g_current_site) = 0;
    write_node_table();
    node_grid_build();
    camera_init();
    light_apply_preset();
    site_scene_init();
    ASSERT_EQ(camera_view(), 4) << "the scene starts behind the intro camera";

    // Smooth motion off: the intro camera comes down onto the cylinder.
    int frames = 0;
    while (camera_view() != 1 && frames < 80) {
        update();
        frames++;
    }
    EXPECT_EQ(camera_view(), 1);
    EXPECT_EQ(frames, 52);
    for (int f = 0; f < 3; f++)
        update();
    g_keep = true;
    update();
    g_keep = false;
    ASSERT_EQ(g_shots.size(), 1u);
    EXPECT_EQ(g_between_images, 0) << "no in-between images with smooth motion off";
    keep(g_shots[0].path, "still");
    {
        Picture still(g_shots[0].path);
        ASSERT_NE(still.surface, nullptr);
        const std::vector<ScreenCell> nodes = projected_nodes(0);
        ASSERT_EQ(nodes.size(), 3u * 20u);
        int on_screen = 0;
        for (const ScreenCell& n : nodes) {
            if (n.x < 2 || n.x > 317 || n.y < 2 || n.y > 237)
                continue;
            on_screen++;
            EXPECT_TRUE(still.lit(n.x, n.y))
                << "level " << n.level << " cell " << n.cell << " at " << n.x << "," << n.y;
            // Columns 0 and 7 face the camera: nothing covers them, and their colour is
            // their own kind's (cell 0 is the cursor's).
            if ((n.cell % 8 == 7 || n.cell % 8 == 0) && !(n.level == 0 && n.cell == 0)) {
                const u8* p = still.at(n.x, n.y);
                EXPECT_EQ(closest_kind(p), node_kind(n.level, n.cell))
                    << "level " << n.level << " cell " << n.cell << ": " << int(p[0]) << "," << int(p[1]) << ","
                    << int(p[2]);
            }
        }
        EXPECT_GE(on_screen, 30);
        EXPECT_FALSE(still.lit(2, 2)) << "the corner is background";
    }

    // Smooth motion on: a level up moves the cylinder down the screen; an image presented
    // between two frames shows it part of the way.
    pace_for_smooth_motion();
    vorl_smooth_set_enabled(1);
    g_shots.clear();
    g_between_images = 0;
    site_request() = 15;
    int updates = 0;
    while (updates < 60) {
        g_keep = updates >= 12 && updates < 22; // the nine moving steps
        update();
        updates++;
        if (updates > 2 && site_busy() == 0)
            break;
    }
    g_keep = false;
    EXPECT_EQ(site_level(), 1);
    EXPECT_GT(g_between_images, 0);
    // The front nodes of column 7, right of the middle.
    const std::vector<ScreenCell> nodes = projected_nodes(0);
    const auto front = std::find_if(nodes.begin(), nodes.end(), [](const ScreenCell& n) { return n.cell == 7; });
    ASSERT_NE(front, nodes.end());
    const int x0 = front->x - 4, x1 = front->x + 4, width = x1 - x0 + 1;
    // A frame, an in-between image and the next frame, while the cylinder moves. A busy
    // machine may miss a blank, so any such triple of the move will do.
    bool found = false;
    for (size_t i = 1; i + 1 < g_shots.size() && !found; i++) {
        if (!g_shots[i].between || g_shots[i - 1].between)
            continue;
        size_t next = i + 1;
        while (next < g_shots.size() && g_shots[next].between)
            next++;
        if (next == g_shots.size())
            break;
        Picture before(g_shots[i - 1].path), between(g_shots[i].path), after(g_shots[next].path);
        ASSERT_TRUE(before.surface && between.surface && after.surface);
        const int whole = best_shift(before.column_band(x0, x1), after.column_band(x0, x1), width, 30);
        if (whole < 6) // a level step moves the nodes down the screen
            continue;
        found = true;
        keep(g_shots[i].path, "between");
        keep(g_shots[next].path, "moving");
        // An image of the wait shows the cylinder part of the way: after as many sixths
        // as blanks had passed when it was drawn.
        const int part = best_shift(before.column_band(x0, x1), between.column_band(x0, x1), width, 30);
        EXPECT_GT(part, 0) << "the in-between image: " << whole << " " << part;
        EXPECT_LT(part, whole) << "the in-between image: " << whole << " " << part;
    }
    EXPECT_TRUE(found) << "a frame, an in-between image and the next frame of the move";
}

} // namespace
