// The site's light effects: a band of sprites across the view, streaks of light running
// along four lanes and rising through the cylinder, and a model spinning at its axis.
#include <algorithm>

#include "game/system/random.h"
#include "game/registry/game_impls.gen.h"
#include "game/site/site_scene.h"

namespace {

constexpr int kBands = 10;
constexpr s16 kBandY = 88;
constexpr int kBandDepth = 1050;
constexpr int kStreakDepth = 700;
constexpr int kLaneStreaks = 32;
constexpr int kStreaks = 100;
// World y grows downward here, so a view with `vpy` below -2700 is the high one. The update
// compares against this value to choose which streaks run.
constexpr s32 kHighView = -2700;
constexpr s32 kRiseFrom = 500, kRiseTo = -20000;
constexpr int kLaneMargin = 100, kRiseMargin = 500;
constexpr s16 kSpinStep = 45;
constexpr u8 kReady = 255;

GameModel g_spinner;

// The sprites live in game memory, so the values that `fill_bands` writes stay there for
// `draw_bands` to move and sort each frame.
GsSPRITE* bands() { return game_ptr<GsSPRITE>(VAR_g_site_band_sprites); }
u8& streaks_ready() { return game_var<u8>(VAR_g_streaks_ready); }
// The mask keeps the low four bits, so a raw random number can be passed as the index: 37 reads
// entry 5. The table must hold 16 entries.
s16 table_s16(uint32_t table, int index) { return game_ptr<s16>(table)[index & 15]; }

// Mask, then raise to the least.
s16 random_in(int mask, int least) { return static_cast<s16>(std::max(game_rand() & mask, least)); }

void random_colour(Streak& s)
{
    // Bits 8 and 9 of the random number pick one of four three-byte colours. A value of 0x0300
    // gives 3, which is byte offset 9.
    const u8* colours = game_ptr<u8>(VAR_g_streak_colors) + 3 * ((game_rand() >> 8) & 3);
    std::memcpy(s.colour, colours, 3);
}

void streak_spawn_random(Streak& s)
{
    s.x = table_s16(VAR_g_streak_spawn_x, game_rand());
    s.y = kRiseFrom;
    s.z = table_s16(VAR_g_streak_spawn_z, game_rand());
    s.end_y = kRiseTo;
    random_colour(s);
    // Draws below the least are raised to it, so the speed runs from 500 to 2047 and 500 itself
    // comes up far more often than any other value.
    s.speed = random_in(2047, 500);
    s.length = random_in(4095, 2000);
}

// A lane: its end point, then its start point.
SitePoint lane_point(int lane, int which) { return site_point_at(VAR_g_streak_lane_left0 + 16 * lane, which); }

// Eight streaks share a lane, so 0 to 31 fill lanes 0 to 3. Streak 13 is in lane 1, which is odd
// and therefore a right one.
int lane_of(int streak) { return streak / 8; } // left0, right0, left1, right1
bool left_lane(int streak) { return (lane_of(streak) & 1) == 0; }

void streak_spawn_at(Streak& s, int lane)
{
    const SitePoint end = lane_point(lane, 0), start = lane_point(lane, 1);
    s.start_x = start.x;
    // The view's z is taken off once, at spawn. A streak that runs out goes back to this stored
    // value, so later camera moves do not shift its start.
    s.start_z = start.z - g_view.vpz;
    s.x = s.start_x;
    s.y = table_s16(VAR_g_streak_spawn_y, game_rand());
    s.z = s.start_z;
    s.end_x = end.x;
    s.end_z = end.z;
    random_colour(s);
    s.speed = random_in(1023, 200);
    s.length = random_in(4095, 2000);
}

// Draws the streak from its head to `tail` when its head lands within `margin` of the screen.
void draw_streak(Streak& s, SitePoint tail, int margin, bool shown)
{
    ScreenPoint head, end;
    // The line is placed even when it will not be drawn, because the test below needs the head's
    // screen position.
    site_line_place(s.body, {s.x, s.y, s.z}, tail, &site_world_root().coord, &head, &end);
    // The second colour is black. With additive blending black adds nothing, so the streak fades
    // out toward its tail.
    s.body.line =
        GsGLINE {kModelAdditive, head.x, head.y, end.x, end.y, s.colour[0], s.colour[1], s.colour[2], 0, 0, 0};
    if (shown && !screen_point_outside(&head, margin))
        GsSortGLine(&s.body.line, &site_ot(), kStreakDepth);
}

void streak_update_lane(Streak& s, bool left)
{
    // Both axes must still be short of the end point. x and z change by the same amount, so the
    // lane runs diagonally and whichever axis arrives first ends the run.
    const bool moving = (left ? s.x > s.end_x : s.x < s.end_x) && s.z > s.end_z;
    if (moving) {
        s.x += left ? -s.speed : s.speed;
        s.z -= s.speed;
    } else {
        // Back to where the lane starts; the colour stays.
        s.x = s.start_x;
        s.y = table_s16(VAR_g_streak_spawn_y, game_rand());
        s.z = s.start_z;
        s.speed = random_in(1023, 200);
        s.length = random_in(4095, 2000);
    }
    // The tail trails the motion. A left streak moves toward smaller x and z, so its tail lies at
    // larger x and z, and a right streak's tail is mirrored in x.
    const s32 back = left ? s.length : -s.length;
    draw_streak(s, {s.x + back, s.y, s.z + s.length}, kLaneMargin, true);
}

void streak_update_vertical(Streak& s)
{
    if (s.y > s.end_y) {
        s.y -= s.speed;
    } else {
        s.x = table_s16(VAR_g_streak_spawn_x, game_rand());
        s.y = kRiseFrom;
        s.z = table_s16(VAR_g_streak_spawn_z, game_rand());
        // After its first run a streak ends at the eye height of the moment instead of at
        // `kRiseTo`, because it is not drawn above that height.
        s.end_y = g_view.vpy;
        s.speed = random_in(2047, 500);
        s.length = random_in(4095, 2000);
    }
    draw_streak(s, {s.x, s.y + s.length, s.z}, kRiseMargin, s.y > g_view.vpy);
}

void fill_bands()
{
    const u32* tim = site_tim(VAR_g_site_band_tim);
    RECT image, clut;
    tim_rects(tim, &image, &clut);
    const int mode = static_cast<int>(tim[1] & 3);
    // A TIM's width is counted in 16-bit words of video memory, which hold four pixels at 4 bits,
    // two at 8 bits and one at 15 bits. A 4-bit picture 16 words wide is 64 pixels wide.
    const int per_unit = mode == 0 ? 4 : (mode == 1 ? 2 : 1);
    for (int i = 0; i < kBands; i++) {
        GsSPRITE& s = bands()[i];
        s = GsSPRITE {};
        s.attribute = static_cast<u32>(mode) << 24;
        // The spacing is four pixels for each word of width, which sets 4-bit sprites edge to
        // edge: a width of 16 gives x = 0, 64, 128 and so on.
        s.x = static_cast<s16>(i * 4 * image.w);
        s.y = kBandY;
        s.w = static_cast<u16>(per_unit * image.w);
        s.h = static_cast<u16>(image.h);
        s.tpage = GetTPage(mode, 0, image.x, image.y);
        s.cx = clut.x;
        s.cy = clut.y;
        // 128 leaves a texture's brightness as it is, so 192 draws it half as bright again.
        s.r = s.g = s.b = 192;
    }
}

bool tilt_request() { return site_action() == 10 || site_action() == 11; }
bool menu_camera() { return site_action() == 24 || site_action() == 25; }
// Raised by the first camera preset and never lowered.
bool view_preset_set() { return arena_at(VAR_g_dobj_id_next)[4] != 0; }
bool tilt_in_force() { return game_var<s32>(VAR_g_site_tilted_up) != 0 || game_var<s32>(VAR_g_site_tilted_down) != 0; }

void draw_bands()
{
    // If neither case below applies, the band stays at the height it had on the last frame.
    s16 y = bands()[0].y;
    if (tilt_request())
        y = static_cast<s16>(kBandY + game_var<s32>(VAR_g_site_tilt_offset_y));
    else if (menu_camera() || (view_preset_set() && !tilt_in_force()))
        y = static_cast<s16>(kBandY + g_view.vpy / 4);
    for (int i = 0; i < kBands; i++) {
        bands()[i].y = y;
        GsSortSprite(&bands()[i], &site_ot(), kBandDepth);
    }
}

} // namespace

void site_effects_init_impl(void)
{
    tim_upload(site_tim(VAR_g_site_band_tim));
    fill_bands();
    // The whole array starts as rising streaks. `site_streaks_spawn` later turns the first 32 into
    // lane streaks, and the rising ones must be valid before that.
    for (Streak& s : g_streaks) {
        streak_spawn_random(s);
        s.body.ends.a.super = nullptr;
    }
    site_model_build(g_spinner, arena_at(VAR_g_empty_tmd), &site_world_root().coord);
    model_place(g_spinner, 0, 0, -g_view.vpz);
    model_hide(g_spinner);
    model_update_matrix(&g_spinner);
    // Zero makes the first update with a low enough view spawn the lane streaks. The band and the
    // spinner are not drawn until the update after that.
    streaks_ready() = 0;
}

void site_streaks_spawn_impl(void)
{
    for (int i = 0; i < kLaneStreaks; i++)
        streak_spawn_at(g_streaks[i], lane_of(i));
    streaks_ready() = kReady;
}

void site_effects_update_impl(void)
{
    if (g_view.vpy > kHighView) {
        if (streaks_ready() == 0) {
            site_streaks_spawn();
        } else {
            draw_bands();
            for (int i = 0; i < kLaneStreaks; i++)
                streak_update_lane(g_streaks[i], left_lane(i));
            model_show(g_spinner);
            // A full turn is 4096 units, so the spinner goes round in about 91 updates.
            g_spinner.rotation.vy = static_cast<s16>(g_spinner.rotation.vy + kSpinStep);
            model_update_matrix(&g_spinner);
            model_sort(&g_spinner, site_ot());
        }
    }
    if (camera_view() == 4) {
        // In a high view the lanes do not run, so their 32 streaks join the rising ones and all
        // 100 are used. Otherwise streaks 32 to 81 rise and the lanes keep theirs.
        const int first = g_view.vpy < kHighView ? 0 : kLaneStreaks;
        const int last = g_view.vpy < kHighView ? kStreaks : 82;
        for (int i = first; i < last; i++)
            streak_update_vertical(g_streaks[i]);
    }
}
