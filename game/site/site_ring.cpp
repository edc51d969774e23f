// The wavy ring that floats around the cylinder: it follows the cylinder's level moves
// and turns, nods or rolls until it settles, morphs between its shapes, ripples along the
// wave table and scrolls its picture; and its burst into 32 segments before the menu.
#include <algorithm>

#include "base/int_wrap.h"
#include "console/geom/geom.h"
#include "game/system/random.h"
#include "game/registry/game_impls.gen.h"
#include "game/site/site_scene.h"
#include "game/sound/sound_effects.h"

namespace {

// Keeps the ring's plain shape in game memory and writes a rippled copy of it into the model on
// each update. An update moves the ring, swings it, steps the morph on the plain shape and then
// adds the wave, in that order, before sorting the model. Moves, swings and ripples are separate
// state machines that trigger one another: a move starts a swing, and the swing's end brings the
// calm ripple back. The burst uses its own 32 models and finishes by setting the ring up afresh.
constexpr int kRingVertices = 64;
constexpr int kRingPairs = 32;
constexpr int kShapeBytes = kRingVertices * 8;
constexpr s32 kIdleMorphBlanks = 3600;
constexpr s32 kDecayBlanks = 30;
constexpr int kSegments = 32;
constexpr int kBurstEnd = 51;

GameModel g_ring_model;
GameModel g_segments[kSegments];

SVECTOR* ring_vertices() { return game_ptr<SVECTOR>(VAR_g_ring_vertices); }
SVECTOR* shape(uint32_t address) { return game_ptr<SVECTOR>(address); }
s32& wobble_state() { return game_var<s32>(VAR_g_ring_wobble_state); }
s16& wobble_angle() { return game_var<s16>(VAR_g_ring_wobble_angle); }
s32& wave_phase() { return game_var<s32>(VAR_g_ring_wave_phase); }
s32& wave_shift() { return game_var<s32>(VAR_g_ring_wave_shift); }
s32& burst_frame() { return game_var<s32>(VAR_g_ring_burst_frame); }
s16 s16_at(uint32_t address) { return game_var<s16>(address); }
u8 wave(int index) { return static_cast<u8>(game_ptr<u32>(VAR_g_ring_wave_table)[index % kSiteWaveEntries]); }

SitePoint home() { return site_point_at(VAR_g_ring_home_pos); }

// The settling moves call this on every update. Starting only from rest lets wobble switch between
// its two swing states without being reset.
void wobble_from_rest(s32 state)
{
    if (wobble_state() == 0)
        wobble_state() = state;
}

void move_ring()
{
    s32* t = g_ring_model.coord.coord.t;
    const SitePoint h = home();
    s32& state = ring_move_state();
    switch (state) {
    case kRingMoveRest: break;
    case kRingMoveScrollUp: t[1] += 100; break;
    case kRingMoveScrollDown: t[1] -= 75; break;
    case kRingMoveSettleUp:
        wobble_from_rest(1);
        if (t[1] > s16_at(VAR_g_ring_settle_up_y)) {
            t[1] -= 100;
        } else {
            u8& pending = game_var<u8>(VAR_g_ring_land_sfx_pending);
            if (pending) {
                snd_play_sfx(kSfxLand);
                pending = 0;
            }
            state = kRingMoveHomeFromUp;
        }
        break;
    case kRingMoveSettleDown:
        wobble_from_rest(2);
        if (t[1] < s16_at(VAR_g_ring_settle_down_y))
            t[1] += 75;
        else
            state = kRingMoveHomeFromDown;
        break;
    case kRingMoveHomeFromUp:
    case kRingMoveHomeFromDown:
        // The ring stops at the first position at or past home and is not put exactly there: with
        // home at 0, a ring at -25 goes to -15, -5 and 5, and rests at 5.
        if (state == kRingMoveHomeFromUp && t[1] < h.y) {
            t[1] += 10;
        } else if (state == kRingMoveHomeFromDown && t[1] > h.y) {
            t[1] -= 10;
        } else {
            wobble_state() = 5;
            state = kRingMoveRest;
        }
        break;
    case kRingMoveTurnLeft:
    case kRingMoveTurnRight:
        t[0] += state == kRingMoveTurnLeft ? 6 : -6;
        t[1] += 1;
        t[2] += 6;
        break;
    case kRingMoveBackFromLeft:
    case kRingMoveBackFromRight: {
        wobble_from_rest(state == kRingMoveBackFromLeft ? 3 : 4);
        // Only x is compared with home. y and z come back with it because each step undoes one
        // step of the turn: 6 in x, 1 in y and 6 in z.
        const bool away = state == kRingMoveBackFromLeft ? t[0] > h.x : t[0] < h.x;
        if (away) {
            t[0] += state == kRingMoveBackFromLeft ? -6 : 6;
            t[1] -= 1;
            t[2] -= 6;
            ring_ripple_mode() = 2;
        } else {
            wobble_state() = 6;
            state = kRingMoveRest;
        }
        break;
    }
    default: state = kRingMoveRest; break;
    }
    g_ring_model.coord.flag = 0;
}

void wobble()
{
    s16& a = wobble_angle();
    s32& state = wobble_state();
    switch (state) {
    // States 1 and 2 swing by 2 degrees between 8 and -8, and states 3 and 4 by 1 degree between 5
    // and -5. States 5 and 6 bring the angle back to zero, one degree per update.
    case 1:
        a = static_cast<s16>(a + 2);
        if (a > 7)
            state = 2;
        break;
    case 2:
        a = static_cast<s16>(a - 2);
        if (a < -7)
            state = 1;
        break;
    case 3:
        a = static_cast<s16>(a - 1);
        if (a < -4)
            state = 4;
        break;
    case 4:
        a = static_cast<s16>(a + 1);
        if (a > 4)
            state = 3;
        break;
    case 5:
    case 6: a = static_cast<s16>(a > 0 ? a - 1 : (a < 0 ? a + 1 : 0)); break;
    default: return;
    }
    // Degrees become units of 4096 per turn, so 8 degrees gives 91. A swing changes state only
    // within its own axis, so the state just updated still picks the right one.
    const s16 turn = static_cast<s16>(a * 4096 / 360);
    if (state == 1 || state == 2 || state == 5)
        g_ring_model.rotation.vx = turn;
    else
        g_ring_model.rotation.vz = turn;
    if ((state == 5 || state == 6) && a == 0) {
        state = 0;
        ring_ripple_mode() = 0;
    }
}

void morph()
{
    s32& mode = morph_mode();
    if (interp_steps_left() > 0) {
        // While a node is opening, the remaining steps belong to its cube and are left for that
        // code to take.
        if (mode != kMorphNodeOpen)
            morph_step(ring_vertices());
        return;
    }
    // The idle shape is not kept: its morph is followed at once by one back to rest.
    if (mode == kMorphRingIdle) {
        site_ring_morph_start(ring_vertices(), kMorphRingRest, 20);
        return;
    }
    // Copying the stored shape makes the ring exactly its rest shape, whatever rounding the steps
    // left.
    if (mode == kMorphRingRest)
        std::memcpy(ring_vertices(), shape(VAR_g_ring_shape_rest), kShapeBytes);
    mode = kMorphNone;
}

void wave_vertices()
{
    const s32 phase = console_add(wave_phase(), 1);
    const SVECTOR* from = ring_vertices();
    const u32* object = g_ring_model.object.tmd;
    int r = 0;
    for (int i = 0; i < kRingPairs; i++) {
        for (int k : {i, i + kRingPairs}) {
            // The ripple goes into a copy, so it does not pile up in the stored shape from one
            // update to the next.
            SVECTOR v = from[k];
            if (ring_ripple_mode() == 0) {
                // The wave value is 0 to 255, so a shift of 4 lifts a vertex by up to 15 and a
                // shift of 8 or more by nothing. Dividing by 4 makes neighbouring pairs share a
                // table entry, for a smooth wave.
                v.vy = static_cast<s16>(v.vy + base_shift_right32(wave(((phase + i) / 4) & 0x7FFFFFFF), wave_shift()));
            } else if (ring_ripple_mode() == 2) {
                const s16 add = static_cast<s16>(wave((r + phase) & 0x7FFFFFFF) >> 4);
                v.vx = static_cast<s16>(v.vx + add);
                v.vy = static_cast<s16>(v.vy + add);
                v.vz = static_cast<s16>(v.vz + add);
            }
            if (object)
                tmd_set_vertex(k, &v, object);
        }
        // A new random offset is drawn after both vertices of a pair, so the two move together
        // while neighbouring pairs jitter apart.
        if (ring_ripple_mode() == 2)
            r = game_rand() & 127;
    }
    // Any other mode stops the ripple and prepares its return: the shift starts at 16, where the
    // wave vanishes, and settle_wave lowers it to 4, one step per 30 blanks or more.
    if (ring_ripple_mode() != 0 && ring_ripple_mode() != 2) {
        wave_phase() = 128;
        wave_shift() = 16;
    }
}

void settle_wave()
{
    if (ring_ripple_mode() != 0)
        return;
    s32& decay = game_var<s32>(VAR_g_ring_wave_decay_time);
    if (wave_shift() > 4 && vblank_count() - decay >= kDecayBlanks) {
        console_add(wave_shift(), -1);
        decay = vblank_count();
    }
    if (wave_phase() > 1408)
        wave_phase() = 128;
}

// Segment i's way out from the ring's middle, scaled by `by`.
void push_segment(GameModel& m, int i, int by)
{
    // Thirty-two segments of 128 make the full turn of 4096. Segment 8 is at 1024, a quarter turn,
    // so its push goes wholly into x. Opposite pushes cancel exactly, as the division rounds
    // towards zero both ways.
    const int a = i * 128; // 11.25 degrees
    m.coord.coord.t[0] += rsin(a) * by / 4096;
    m.coord.coord.t[2] += rcos(a) * by / 4096;
    m.coord.flag = 0;
}

} // namespace

GameModel& site_ring_model() { return g_ring_model; }

void site_ring_lift_for_travel()
{
    model_place(g_ring_model, home().x, home().y + kSiteLevelHeight, g_ring_model.coord.coord.t[2]);
}

void site_ring_init_impl(void)
{
    wobble_angle() = 0;
    wobble_state() = 0;
    wave_shift() = 4;
    wave_phase() = 128;
    // The ring starts one level height away from home in y and arrives through the ordinary
    // settling move.
    ring_move_state() = kRingMoveSettleUp;
    site_model_build(g_ring_model, arena_at(VAR_g_ring_tmd), &site_world_root().coord);
    const SitePoint h = home();
    model_place(g_ring_model, h.x, h.y + kSiteLevelHeight, h.z - g_view.vpz);
    model_update_matrix(&g_ring_model);
    tim_upload(site_tim(VAR_g_ring_tim));
    std::memcpy(ring_vertices(), shape(VAR_g_ring_shape_rest), kShapeBytes);
}

void site_ring_update_impl(void)
{
    model_show(g_ring_model);
    site_ring_scroll_texture();
    s32& idle = game_var<s32>(VAR_g_ring_idle_morph_time);
    // The time is reset even when no morph follows, so a refused chance waits another 3600 blanks,
    // a minute at 60 per second.
    if (vblank_count() - idle >= kIdleMorphBlanks) {
        idle = vblank_count();
        if (morph_mode() == kMorphNone && (game_rand() & 0x3000) != 0 && ring_move_state() == kRingMoveRest &&
            site_action() == 0)
            site_ring_morph_start(ring_vertices(), kMorphRingIdle, 20);
    }
    move_ring();
    wobble();
    model_update_matrix(&g_ring_model);
    morph();
    wave_vertices();
    settle_wave();
    model_sort(&g_ring_model, site_ot());
}

void site_ring_morph_start_impl(void* vertices, u32 kind, s32 frames)
{
    // The vertices are the ring's, in console memory; a caller's other pointer is refused.
    const uint8_t* at = static_cast<const uint8_t*>(vertices);
    if (!console_memory_holds(at, kShapeBytes))
        return;
    const uint32_t shapes[4] = {VAR_g_ring_shape_rest, VAR_g_ring_shape_bend_up, VAR_g_ring_shape_bend_down,
                                VAR_g_ring_shape_idle};
    // The range check keeps kind - 1 inside the table. Another kind heads for the rest shape in 9
    // steps, but is still recorded as the mode.
    if (kind >= kMorphRingRest && kind <= kMorphRingIdle)
        morph_start(shape(shapes[kind - 1]), static_cast<SVECTOR*>(vertices), frames - 1, kRingVertices);
    else
        morph_start(shape(VAR_g_ring_shape_rest), static_cast<SVECTOR*>(vertices), 9, kRingVertices);
    morph_mode() = static_cast<s32>(kind);
}

void site_ring_scroll_texture_impl(void)
{
    RECT image, clut;
    // With fewer than two columns there is no rest to move, and its width would be zero or less.
    if (!tim_rects(site_tim(VAR_g_ring_tim), &image, &clut) || image.w < 2 || image.h <= 0)
        return;
    // The first column waits just right of the picture while the rest moves left by one.
    const RECT first {image.x, image.y, 1, image.h};
    const RECT rest {static_cast<s16>(image.x + 1), image.y, static_cast<s16>(image.w - 1), image.h};
    const RECT parked {static_cast<s16>(image.x + image.w), image.y, 1, image.h};
    MoveImage(&first, image.x + image.w, image.y);
    MoveImage(&rest, image.x, image.y);
    MoveImage(&parked, image.x + image.w - 1, image.y);
}

void site_ring_burst_init_impl(void)
{
    game_var<s32>(VAR_g_ring_burst_stage) = 1;
    site_busy() = kSiteBusy;
    burst_frame() = 0;
    const SitePoint h = home();
    for (int i = 0; i < kSegments; i++) {
        site_model_build(g_segments[i], g_ring_burst_tmds[i], &site_world_root().coord);
        model_place(g_segments[i], h.x, h.y, h.z - g_view.vpz);
        g_segments[i].object.attribute = kModelAdditive;
        model_update_matrix(&g_segments[i]);
    }
}

void site_ring_burst_update_impl(void)
{
    const s32 frame = burst_frame();
    if (frame >= kBurstEnd) {
        snd_play_sfx(kSfxRingBurst);
        for (GameModel& m : g_segments)
            model_hide(m);
        site_end_request();
        game_var<s32>(VAR_g_ring_burst_stage) = 0;
        burst_frame() = 0;
        site_ring_init();
        return;
    }
    if (frame <= 39)
        site_ring_scroll_texture();
    for (int i = 0; i < kSegments; i++) {
        GameModel& m = g_segments[i];
        // Frames 0 to 14 raise the segments by 270 in all. The pushes at 19 and 29 are undone a
        // frame later, making two short jolts, and frames 43 to 50 drive the segments outwards for
        // good.
        if (frame <= 14) {
            m.coord.coord.t[1] -= 18;
            m.coord.flag = 0;
        } else if (frame == 19 || frame == 29) {
            push_segment(m, i, 50);
        } else if (frame == 20 || frame == 30) {
            push_segment(m, i, -50);
        } else if (frame >= 43) {
            push_segment(m, i, 100);
        }
        model_show(m);
        model_update_matrix(&m);
        model_sort(&m, site_ot());
    }
    burst_frame() = frame + 1;
}
