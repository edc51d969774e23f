// Travel across the cylinder: to a node of a keyword link or a scene reset (level by
// level, then column by column), and the jump menu's scroll, which takes the same time
// whatever the distance.
#include <algorithm>

#include "game/registry/game_impls.gen.h"
#include "game/site/site_scene.h"
#include "game/sound/sound_effects.h"

namespace {

// Calls for which the jump scroll stands still before it moves, counted in g_scene_wait_frames.
constexpr int kUpWait = 12, kDownWait = 13;
// Calls of column_travel_step that make up one column, counted in g_site_anim_step: 25 forward, 26
// back.
constexpr int kLeftTurnCalls = 25, kRightTurnCalls = 26;

s32& level_delta() { return game_var<s32>(VAR_g_site_level_delta); }
s32& rotation_delta() { return game_var<s32>(VAR_g_site_rotation_delta); }
s32& accum() { return game_var<s32>(VAR_g_site_scroll_accum); }
s16& anim_step() { return game_var<s16>(VAR_g_site_anim_step); }
u16& wait_frames() { return game_var<u16>(VAR_g_scene_wait_frames); }
void ring_morph(s32 kind, s32 frames) { site_ring_morph_start(arena_at(VAR_g_ring_vertices), kind, frames); }

// The level next to the current one, as the label names it: the level is console memory,
// so it may lie at either end of its range.
s32 level_beside(s32 step) { return base_wrap32(int64_t {site_level()} + step); }

void lift_root(s32 by)
{
    GameModel& root = site_root();
    console_add(root.coord.coord.t[1], by);
    // A zero flag makes GS work out the matrix again; without it the new height would not show.
    root.coord.flag = 0;
}

// The root moves 100 units a call, up or down, while the accumulator grows in both directions.
// Crossing a level takes one level height off it and keeps the rest for the next level.
void level_travel_step()
{
    const int last = site_levels() - 1;
    if (level_delta() > 0) {
        lift_root(100);
        console_add(accum(), 100);
        site_set_level_label(level_beside(1));
        if (accum() >= kSiteLevelHeight) {
            console_add(accum(), -kSiteLevelHeight);
            console_add(site_level(), 1);
            console_add(level_delta(), -1);
            site_models_dirty() = 1;
            // Past the top level the travel stops there and drops the levels still to go, so a
            // delta that is too large can't leave the range.
            if (site_level() > last) {
                site_level() = last;
                level_delta() = 0;
            }
        }
        return;
    }
    lift_root(-100);
    console_add(accum(), 100);
    if (accum() >= kSiteLevelHeight) {
        console_add(accum(), -kSiteLevelHeight);
        console_add(level_delta(), 1);
        site_models_dirty() = 1;
        console_add(site_level(), -1);
        if (site_level() < 0) {
            site_level() = 0;
            level_delta() = 0;
        } else {
            site_set_level_label(level_beside(-1));
        }
    }
}

void column_travel_step()
{
    const bool forward = rotation_delta() > 0;
    GameModel& root = site_root();
    root.rotation.vy = site_turn_step(root.rotation.vy, forward ? -1 : 1);
    s16& calls = anim_step();
    ++calls;
    if (calls >= (forward ? kLeftTurnCalls : kRightTurnCalls)) {
        calls = 0;
        site_rotation() = site_column_of(int64_t {site_rotation()} + (forward ? 1 : -1));
        console_add(rotation_delta(), forward ? -1 : 1);
        // The angle is set from the column reached, so what the single turn steps add up to can't
        // drift from column to column.
        root.rotation.vy = site_rotation_angle(site_rotation());
    }
    model_update_matrix(&root);
}

} // namespace

// Columns wait until the level delta is zero. The request ends on a further call, the one that
// finds both deltas at zero.
void site_goto_step_impl(void)
{
    if (level_delta() != 0) {
        level_travel_step();
    } else if (rotation_delta() != 0) {
        column_travel_step();
    } else {
        ring_move_state() = kRingMoveSettleUp;
        site_end_request();
    }
}

void site_goto_run_impl(void)
{
    if (camera_view() != 4) {
        site_goto_step();
        return;
    }
    // Behind the intro camera the whole travel happens at once; the camera ends the request.
    while (site_busy() != 0)
        site_goto_step();
    site_busy() = kSiteBusy;
}

// One call of the jump scroll: it waits, then moves the root by the scroll speed, and settles the
// ring on the call that uses up the delta. The next call finds the delta at zero and ends the
// request.
void site_jump_scroll_step_impl(void)
{
    s32& delta = level_delta();
    if (delta == 0) {
        site_end_request();
        // Both counters go back to zero here, so the next scroll waits its full time and plays its
        // first sound again.
        wait_frames() = 0;
        anim_step() = 0;
        return;
    }
    const bool up = delta > 0;
    u16& wait = wait_frames();
    if (wait < (up ? kUpWait : kDownWait)) {
        if (up && wait == 1)
            ring_morph(kMorphRingBendDown, 11);
        ++wait;
        return;
    }
    s16& step = anim_step();
    if (step == 0) {
        snd_play_sfx(kSfxScroll);
        up ? ring_morph(kMorphRingBendUp, 2) : ring_morph(kMorphRingBendDown, 12);
    } else if (step == 2) {
        snd_play_sfx(kSfxScrollAgain);
    }
    const s32 speed = game_var<s32>(VAR_g_site_scroll_speed);
    const int last = site_levels() - 1;
    // The speed is negated in 64 bits, as the smallest s32 has no positive counterpart.
    lift_root(base_wrap32(up ? int64_t {speed} : -int64_t {speed}));
    console_add(accum(), speed);
    ring_move_state() = up ? kRingMoveScrollUp : kRingMoveScrollDown;
    ++step;
    // The speed may be more than a level height, so one call can cross several levels: two and a
    // half heights from an empty accumulator cross two and leave half a height. `delta` is a
    // reference, so the shared variable counts down with it.
    while (accum() > kSiteLevelHeight - 1 && delta != 0) {
        console_add(accum(), -kSiteLevelHeight);
        site_models_dirty() = 1;
        if (up) {
            site_set_level_label(level_beside(1));
            console_add(site_level(), 1);
            --delta;
            if (site_level() > last) {
                site_level() = last;
                delta = 0;
            }
        } else {
            console_add(site_level(), -1);
            ++delta;
            site_set_level_label(level_beside(-1));
            // Reaching level 0 ends the scroll even if the delta asked for more.
            if (site_level() <= 0) {
                site_level() = 0;
                delta = 0;
            }
        }
    }
    if (delta != 0)
        return;
    if (up) {
        ring_move_state() = kRingMoveSettleUp;
        ring_morph(kMorphRingRest, 11);
        // Going up, the landing sound is only marked as pending; going down it plays at once.
        game_var<u8>(VAR_g_ring_land_sfx_pending) = 1;
    } else {
        snd_play_sfx(kSfxLand);
        ring_move_state() = kRingMoveSettleDown;
        ring_morph(kMorphRingRest, 12);
    }
}
