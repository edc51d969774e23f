// The site's 3D scene: building it, and the per-frame update that carries out the site
// screen's requests (tilt, turn, level moves, travel, camera paths, node opening, the ring
// burst, the orb flight and the background fade) before the cylinder is drawn.
#include <algorithm>

#include "game/system/random.h"
#include "game/registry/game_impls.gen.h"
#include "game/site/site_scene.h"
#include "game/sound/sound_effects.h"

namespace {

// Carries the site screen's requests out over several frames. The update takes up a pending
// request in one frame through start_request, which resets the step counters the move needs; from
// the next frame run_step advances whatever the action variable names. The tilt, turn and level
// steps finish with site_end_request, which clears busy, action and request together. The site
// root hangs from the world root, so tilting the world root also carries the turned and lifted
// cylinder with it.
GameModel g_world_root;
GameModel g_site_root;

constexpr s16 kTiltAngle = 34;
constexpr s32 kTiltShift = 21;
constexpr int kTurnWait = 10;
constexpr int kUpWait = 12;
constexpr int kDownWait = 13;
// Steps times distance must give kSiteLevelHeight both ways: 9 * 100 and 12 * 75 are both 900. The
// distances stand in level_up_step and level_down_step, so a changed count needs a changed
// distance there.
constexpr int kUpSteps = 9; // of 100 units
constexpr int kDownSteps = 12; // of 75 units
constexpr int kFadeFrames = 12;

s16& anim_step() { return game_var<s16>(VAR_g_site_anim_step); }
u16& wait_frames() { return game_var<u16>(VAR_g_scene_wait_frames); }
s32& tilted_up() { return game_var<s32>(VAR_g_site_tilted_up); }
s32& tilted_down() { return game_var<s32>(VAR_g_site_tilted_down); }
s32& tilt_offset() { return game_var<s32>(VAR_g_site_tilt_offset_y); }
void ring_morph(s32 kind, s32 frames) { site_ring_morph_start(arena_at(VAR_g_ring_vertices), kind, frames); }

// Waits out the request's first frames; true while waiting. `at_one` runs at wait 1.
template <typename F> bool waiting(int frames, F at_one)
{
    u16& wait = wait_frames();
    // The counter runs from 0 up to frames: a wait of 12 holds the move back for 12 calls and lets
    // the 13th through. It then stays at 12 until the start of another request sets it to 0.
    if (wait >= frames)
        return false;
    if (wait == 1)
        at_one();
    ++wait;
    return true;
}

// Zeroes the counters that both level steps go by. An anim_step left at 9 by an earlier move would
// end the next move up right after its wait, without lifting the cylinder.
void start_level_move()
{
    site_busy() = kSiteBusy;
    site_models_dirty() = 1;
    game_var<s16>(VAR_g_site_scroll_step) = 0;
    anim_step() = 0;
    wait_frames() = 0;
    ring_ripple_mode() = 1;
}

// The column a travel ends at: cells 8 and 16 count as column 8, so the turn goes the
// positive way round.
s32 target_column(s32 cell) { return cell <= 8 ? cell : cell - 8 - ((cell - 9) & ~7); }

// Turns the selected level and cell into the distances a travel has to cover. They are measured
// from the present level and column, so this must run before the travel moves anything.
void start_travel(s32 request)
{
    site_busy() = kSiteBusy;
    s16& level = game_var<s16>(VAR_g_site_sel_level);
    s16& col = game_var<s16>(VAR_g_site_sel_col);
    // The clamped values go back through the references, so later readers of the selection also
    // get a level the site has and a cell from 0 to 23.
    level = static_cast<s16>(std::clamp<s32>(level, 0, site_levels() - 1));
    col = static_cast<s16>(std::clamp<s32>(col, 0, kSiteCells - 1));
    s32& delta = game_var<s32>(VAR_g_site_level_delta);
    delta = level - site_level();
    // Cell 14 is column 6, so from column 2 the delta is 4. Cell 17 gives 9 - 8 = 1. Cell 16 stays
    // 8, which from column 6 makes +2 instead of -6.
    game_var<s32>(VAR_g_site_rotation_delta) = target_column(col) - site_column_of(site_rotation());
    game_var<s32>(VAR_g_site_scroll_accum) = 0;
    anim_step() = 0;
    if (request == kSiteTravel) {
        site_ring_lift_for_travel();
        return;
    }
    // Uses the step distances of the single moves, 100 up and 75 down, and is positive or zero
    // either way: two levels up give 200, two down 150, the same level 0.
    game_var<s32>(VAR_g_site_scroll_speed) = delta > 0 ? delta * 100 : delta * -75;
    wait_frames() = 0;
    ring_ripple_mode() = 1;
}

// Starts the pending request; false when it is not taken up.
bool start_request(s32 request)
{
    // A refused or unknown request returns false with action still 0, so it stays pending and is
    // tried again next frame until the caller clears or replaces it.
    switch (request) {
    case kSiteTiltUp:
    case kSiteTiltDown: {
        // One request serves both for tilting away and for coming back. With tilted_down set, a
        // tilt up leaves tilted_up at 0 and tilt_step later clears tilted_down, so the view ends
        // level; from level, tilted_up becomes 1. A view already tilted the asked way refuses, so
        // the angle cannot add up.
        s32& mine = request == kSiteTiltUp ? tilted_up() : tilted_down();
        const s32 other = request == kSiteTiltUp ? tilted_down() : tilted_up();
        if (mine)
            return false;
        anim_step() = 0;
        site_busy() = kSiteBusy;
        if (!other)
            mine = 1;
        return true;
    }
    case kSiteTurnLeft:
    case kSiteTurnRight:
        wait_frames() = 0;
        anim_step() = 0;
        site_busy() = kSiteBusy;
        return true;
    case kSiteLevelUp:
        if (site_level() >= site_levels() - 1)
            return false;
        start_level_move();
        return true;
    case kSiteLevelDown:
        if (site_level() <= 0)
            return false;
        start_level_move();
        return true;
    case kSiteTravel:
    case kSiteJumpScroll: start_travel(request); return true;
    case kSiteCameraToMenu:
    case kSiteCameraBack:
        // Action is set before the call and false returned: if the path ends the request at once,
        // a true result would make the update set action again for a finished path.
        site_action() = request;
        site_cam_path_start(request == kSiteCameraToMenu ? 2 : 3);
        return false; // the camera path may end the request at once
    case kSiteOpenNode:
        site_action() = request;
        node_open_anim_start();
        return false;
    case kSiteRingBurst:
        // The update skips the ring while the action is kSiteRingBurst, which is already so in
        // this starting frame, so the ring gets its update here.
        site_ring_update();
        site_ring_burst_init();
        return true;
    case kSiteOrbFlight:
        site_orb_update();
        site_orb_fly_start();
        return true;
    case kSiteFadeIn:
        site_busy() = kSiteBusy;
        game_var<s32>(VAR_g_site_bg_fade_timer) = kFadeFrames;
        game_var<s16>(VAR_g_site_bg_fade_level) = 255;
        return true;
    default: return false;
    }
}

// Two frames of the tilt, then the opposite tilt is over.
void tilt_step(s32 request)
{
    s16& step = anim_step();
    const int sign = request == kSiteTiltUp ? 1 : -1;
    // The counter goes 0, 3, 6, so two calls rotate and the third ends the request. Together they
    // turn the world root by 68 units and move the tilt offset by 42.
    if (step <= 3) {
        GameModel& world = site_world_root();
        world.rotation.vx = static_cast<s16>(world.rotation.vx - sign * kTiltAngle);
        model_update_matrix(&world);
        console_add(tilt_offset(), int64_t {sign} * kTiltShift);
        step = static_cast<s16>(step + 3);
        return;
    }
    (request == kSiteTiltUp ? tilted_down() : tilted_up()) = 0;
    site_end_request();
}

// Waits ten frames, turns the site root a little per frame, then replaces the summed angle with
// the column's exact one.
void turn_step(s32 request)
{
    if (waiting(kTurnWait, [] {}))
        return;
    const bool left = request == kSiteTurnLeft;
    s16& step = anim_step();
    GameModel& root = site_root();
    if (step < (left ? 25 : 26)) {
        // Each step is truncated to whole units, so the sum falls behind: from 0 to the right it
        // goes 19, 38, 57 and stands at 494 after 26 steps.
        root.rotation.vy = site_turn_step(root.rotation.vy, left ? -1 : 1);
        model_update_matrix(&root);
        ring_move_state() = left ? kRingMoveTurnLeft : kRingMoveTurnRight;
        // Ticks on steps 0, 7, 14 and 21.
        if (step % 7 == 0 && step <= 21)
            snd_play_sfx(kSfxTurnTick);
        ++step;
        return;
    }
    // The column wraps round: left from column 0 gives -1, which becomes 7. The 64-bit sum keeps
    // an extreme stored rotation from overflowing.
    site_rotation() = site_column_of(int64_t {site_rotation()} + (left ? 1 : -1));
    ring_move_state() = left ? kRingMoveBackFromLeft : kRingMoveBackFromRight;
    // Without the exact angle, the truncation error would add up from turn to turn.
    root.rotation.vy = site_rotation_angle(site_rotation());
    model_update_matrix(&root);
    site_end_request();
}

void lift_root(s32 by)
{
    GameModel& root = site_root();
    root.coord.coord.t[1] += by;
    // In libgs a zero flag marks the coordinate system as changed, so its matrix is worked out
    // again; without it the new height could go unseen.
    root.coord.flag = 0;
}

// Bends the ring during a 12-frame wait, lifts the root in nine steps and commits the new level
// last. Until then site_level() still holds the old level, which is why the label adds 1.
void level_up_step()
{
    if (waiting(kUpWait, [] { ring_morph(kMorphRingBendDown, 11); }))
        return;
    s16& step = anim_step();
    if (step < kUpSteps) {
        lift_root(100);
        site_set_level_label(site_level() + 1);
        ring_move_state() = kRingMoveScrollUp;
        if (step == 0) {
            snd_play_sfx(kSfxScroll);
            ring_morph(kMorphRingBendUp, 2);
        } else if (step == 2) {
            snd_play_sfx(kSfxScrollAgain);
        }
        ++step;
        return;
    }
    // The upper limit is applied again here because the level was last checked when the move
    // started.
    site_level() = std::min(site_level() + 1, site_levels() - 1);
    ring_move_state() = kRingMoveSettleUp;
    ring_morph(kMorphRingRest, 11);
    game_var<u8>(VAR_g_ring_land_sfx_pending) = 1;
    site_models_dirty() = 1;
    site_end_request();
}

// Mirrors level_up_step with twelve steps of 75 units, but nothing bends the ring during its wait;
// that starts with the first step.
void level_down_step()
{
    if (waiting(kDownWait, [] {}))
        return;
    s16& step = anim_step();
    if (step < kDownSteps) {
        lift_root(-75);
        site_set_level_label(site_level() - 1);
        ring_move_state() = kRingMoveScrollDown;
        if (step == 0) {
            snd_play_sfx(kSfxScroll);
            ring_morph(kMorphRingBendDown, 12);
        } else if (step == 2) {
            snd_play_sfx(kSfxScrollAgain);
        }
        ++step;
        return;
    }
    // The move down plays its landing sound at once, where the move up sets a pending flag
    // instead.
    snd_play_sfx(kSfxLand);
    ring_move_state() = kRingMoveSettleDown;
    site_level() = std::max(site_level() - 1, 0);
    site_set_level_label(site_level() - 1);
    ring_morph(kMorphRingRest, 12);
    site_models_dirty() = 1;
    site_end_request();
}

void run_step(s32 action)
{
    switch (action) {
    case kSiteTiltUp:
    case kSiteTiltDown: tilt_step(action); break;
    case kSiteTurnLeft:
    case kSiteTurnRight: turn_step(action); break;
    case kSiteLevelUp: level_up_step(); break;
    case kSiteLevelDown: level_down_step(); break;
    case kSiteTravel: site_goto_run(); break;
    case kSiteJumpScroll: site_jump_scroll_step(); break;
    case kSiteCameraToMenu:
    case kSiteCameraBack: site_cam_path_step(); break;
    case kSiteOpenNode:
        // Node opening has two parts: the approach runs while the phase is 0, the effect once it
        // is not.
        if (game_var<s32>(VAR_g_site_open_phase))
            node_open_anim_effect();
        else
            node_open_anim_approach();
        break;
    case kSiteRingBurst: site_ring_burst_update(); break;
    case kSiteOrbFlight: site_orb_fly_update(); break;
    case kSiteFadeIn: site_fade_background(); break;
    default: break; // a value a patch left: nothing runs it
    }
}

// The world root sits at depth vpz and the site root at -vpz below it, so untilted they cancel
// out. A tilt then swings the cylinder about the point at depth vpz instead of about its own
// origin.
void build_roots()
{
    void* empty = arena_at(VAR_g_empty_tmd);
    const s32 vpz = g_view.vpz;
    g_world_root = GameModel {};
    site_model_build(g_world_root, empty, nullptr);
    model_place(g_world_root, 0, 0, vpz);
    g_site_root = GameModel {};
    site_model_build(g_site_root, empty, &g_world_root.coord);
    model_place(g_site_root, 0, 0, -vpz);
    model_update_matrix(&g_world_root);
    model_update_matrix(&g_site_root);
}

void upload_pictures()
{
    for (uint32_t tim : {VAR_g_level_ring_lof_tim, VAR_g_level_ring_text_tim, VAR_g_level_ring_line_tim,
                         VAR_g_level_digits_tim, VAR_g_level_label_even_tens_tim, VAR_g_level_label_even_ones_tim,
                         VAR_g_level_label_odd_tens_tim, VAR_g_level_label_odd_ones_tim})
        tim_upload(site_tim(tim));
    for (int i = 0; i < 16; i++)
        if (u32* icon = site_icon_tim(static_cast<u16>(i)))
            tim_upload(icon);
    tim_upload(site_tim(VAR_g_node_open_tim));
    tim_upload(site_tim(VAR_g_node_cursor_tim));
    // The label picture depends on the current site, so a site switch has to set the variable
    // before the scene is built again.
    const bool site_b = game_var<s16>(VAR_g_current_site) != 0;
    tim_upload(site_tim(site_b ? VAR_g_level_label_site_b_tim : VAR_g_level_label_site_a_tim));
}

} // namespace

GameModel& site_world_root() { return g_world_root; }
GameModel& site_root() { return g_site_root; }

void site_model_build(GameModel& m, void* tmd, GsCOORDINATE2* parent)
{
    m = GameModel {};
    // A TMD starts with its ID word, then flags and object count; the disc's pointer may
    // be missing or lead out of console memory.
    const uint8_t* at = static_cast<const uint8_t*>(tmd);
    // The 12 bytes are the three header words; they must be readable before the TMD is mapped.
    const bool in_arena = console_memory_holds(at, 12);
    if (in_arena)
        model_map_tmd(static_cast<u32*>(tmd), &m);
    model_init_coord(&m);
    model_link_objects(&m, parent);
    // With no TMD mapped, the object is tied to the model's own coordinates by hand. The pointer
    // leads into m itself, so a copy of the model would still refer to the original.
    if (!in_arena)
        m.object.coord2 = &m.coord;
}

void site_line_place(SiteLine& line, SitePoint a, SitePoint b, GsCOORDINATE2* parent, ScreenPoint* pa, ScreenPoint* pb)
{
    // The coordinate pair is set up again only when the parent changes; otherwise just the
    // positions and matrices are renewed.
    if (line.ends.a.super != parent)
        model_pair_init_coords(&line.ends, parent);
    const SitePoint ends[2] = {a, b};
    GsCOORDINATE2* coords[2] = {&line.ends.a, &line.ends.b};
    for (int k = 0; k < 2; k++) {
        coords[k]->coord.t[0] = static_cast<s16>(ends[k].x);
        coords[k]->coord.t[1] = static_cast<s16>(ends[k].y);
        coords[k]->coord.t[2] = static_cast<s16>(ends[k].z);
    }
    line.ends.rotation = SVECTOR {};
    // Projection uses these matrices, so they must be brought up to date first.
    model_pair_update_matrices(&line.ends);
    model_pair_project_origins(&line.ends, pa, pb);
}

void site_move_picture(const u32* from, const u32* to, bool colour_table)
{
    RECT from_image, from_clut, to_image, to_clut;
    if (!tim_rects(from, &from_image, &from_clut) || !tim_rects(to, &to_image, &to_clut))
        return;
    const RECT& src = colour_table ? from_clut : from_image;
    const RECT& dst = colour_table ? to_clut : to_image;
    if (src.w <= 0 || src.h <= 0 || (colour_table && dst.w <= 0))
        return;
    // The size comes from the source rectangle; the target gives only the corner. MoveImage merely
    // queues the copy, so DrawSync waits until it is in place.
    MoveImage(&src, dst.x, dst.y);
    DrawSync(0);
}

void site_scene_init_impl(void)
{
    // Drawing must be finished before the models and pictures it may still be using are replaced.
    DrawSync(0);
    VSync(0);
    build_roots();
    game_var<s32>(VAR_g_site_node_model_count) = 0;
    site_models_dirty() = 1;
    for (int level = 0; level < 4; level++) {
        for (int cell = 0; cell < kSiteCells; cell++)
            site_node_model_create(static_cast<u32>(level), static_cast<u32>(cell));
        site_level_models_place(level, level, 0, 0);
    }
    upload_pictures();
    site_action() = 0;
    tilt_offset() = 0;
    game_var<s16>(VAR_g_site_bg_offset_x) = 12;
    const s32 now = vblank_count();
    game_var<s32>(VAR_g_ring_idle_morph_time) = now;
    game_var<s32>(VAR_g_ring_wave_decay_time) = now;
    // The roots were just rebuilt without a tilt, so both flags and the tilt offset have to return
    // to 0 with them.
    tilted_up() = 0;
    tilted_down() = 0;
    interp_steps_left() = 0;
    game_var<s32>(VAR_g_interp_count) = 0;
    const double zero = 0.0;
    std::memcpy(arena_at(VAR_g_site_cam_path_t), &zero, sizeof zero);
    game_var<s16>(VAR_g_light_fade_active) = 0;
    game_var<u8>(VAR_g_site_node_opening) = 0;
    game_var<u8>(VAR_g_ring_land_sfx_pending) = 0;
    site_models_dirty() = 0;
    site_bg_init();
    site_effects_init();
    site_set_level_label(site_level());
    // Level 255 and cell 255 lie outside the grid, so this key equals that of no real cell.
    game_var<s32>(VAR_g_site_cursor_cell) = site_cell_key(255, 255);
    // A fixed seed starts the random sequence at the same place after every scene build.
    game_srand(10);
    site_intro_cam_start();
    light_apply_preset();
    site_orb_init();
}

// Builds the scene, then leaves a travel to the given node pending; the travel starts with the
// next scene update.
void site_scene_reset_to_node_impl(u32 level, u32 cell)
{
    camera_init();
    light_apply_preset();
    site_scene_init();
    const u32 last = static_cast<u32>(site_levels() - 1);
    // The comparison is unsigned, so a negative level passed in becomes a huge number and ends at
    // the top level.
    game_var<s16>(VAR_g_site_sel_level) = static_cast<s16>(std::min(level, last));
    game_var<s16>(VAR_g_site_sel_col) = static_cast<s16>(std::min<u32>(cell, kSiteCells - 1));
    // Must follow site_scene_init, which clears the action; with an action still set, the update
    // would go on with that instead of taking up the travel.
    site_request() = kSiteTravel;
    site_intro_cam_start();
    light_apply_preset();
}

// A request cleared from outside drops the running action where it stands. One replaced by another
// value does not interrupt it: the steps follow the action, not the request.
void site_scene_update_impl(void)
{
    const s32 request = site_request();
    if (request == kSiteRequestNone) {
        site_action() = 0;
    } else if (site_action() == 0) {
        if (start_request(request))
            site_action() = request;
    } else {
        run_step(site_action());
    }
    // The request has moved the roots by now, so the node map and the projected nodes below show
    // this frame's position.
    site_intro_cam_update();
    light_fade_step();
    site_draw_node_map();
    site_project_nodes();
    site_orb_update();
    if (camera_view() == 1 && site_action() != kSiteRingBurst)
        site_ring_update();
}
