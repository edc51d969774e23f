// The rings that circle an audio node while it plays: a centre model and five outer ones
// turning against each other, and their collapse into one point when the node ends.
#include "game/registry/game_impls.gen.h"
#include "game/site/site_scene.h"

namespace {

constexpr int kOuter = 5;
// The larger count also sizes the fill in start_collapse, so the vertex buffers must hold at least
// 84 entries.
constexpr int kOuterVertices = 84, kCentreVertices = 80;
constexpr int kOuterFrames = 30, kCentreFrames = 60;
constexpr s16 kTurn = 22;
constexpr u8 kDone = 255;

GameModel g_root;
int g_spin_calls = 0;

GameModel& centre() { return g_models[0]; }
GameModel& outer(int j) { return g_models[1 + j]; }
u8& state() { return game_var<u8>(VAR_g_ring_models_state); }
u8& done() { return game_var<u8>(VAR_g_ring_models_done); }
SVECTOR* morph_verts() { return game_ptr<SVECTOR>(VAR_g_ring_models_morph_verts); }
SVECTOR* collapse_verts() { return game_ptr<SVECTOR>(VAR_g_ring_models_collapse_verts); }

// Starts the collapse of a model's first `count` vertices into the point.
void start_collapse(GameModel& m, int count, int frames)
{
    // The interpolation state is saved here and restored by step_collapse when it ends, so each
    // start has to be stepped to its end before the next.
    site_save_interp();
    const SVECTOR point {game_var<s16>(VAR_g_ring_models_collapse_x), game_var<s16>(VAR_g_ring_models_collapse_y),
                         game_var<s16>(VAR_g_ring_models_collapse_z), 0};
    for (int k = 0; k < kOuterVertices; k++)
        collapse_verts()[k] = point;
    // The morph starts from the model's present vertices. Without a TMD it starts from zeros, so
    // the collapse still runs its frames and the state machine moves on.
    for (int k = 0; k < count; k++)
        if (m.object.tmd)
            tmd_get_vertex(k, &morph_verts()[k], m.object.tmd);
        else
            morph_verts()[k] = SVECTOR {};
    morph_mode() = kMorphCollapse;
    morph_start(collapse_verts(), morph_verts(), frames, count);
}

// One frame of the collapse; true when it has ended.
bool step_collapse(GameModel& m, int count)
{
    // A change of morph mode by other code also counts as the end, so this never steps a morph it
    // did not start.
    if (interp_steps_left() > 0 && morph_mode() == kMorphCollapse) {
        morph_step(morph_verts());
        if (m.object.tmd)
            for (int k = 0; k < count; k++)
                tmd_set_vertex(k, &morph_verts()[k], m.object.tmd);
        return false;
    }
    site_restore_interp();
    return true;
}

} // namespace

void ring_models_init_impl(void)
{
    tim_load_file(30);
    const RECT area {0, 0, 320, 480};
    ClearImage(&area, 0, 0, 0);
    for (int picture = 26; picture <= 29; picture++)
        tim_load_file(picture);
    // The root has no mesh; it only carries the coordinate system the six ring models hang from,
    // so its matrix is set up first.
    site_model_build(g_root, nullptr, nullptr);
    model_update_matrix(&g_root);
    site_model_build(centre(), arena_at(VAR_g_ring_models_center_tmd), &g_root.coord);
    model_update_matrix(&centre());
    for (int j = 0; j < kOuter; j++) {
        site_model_build(outer(j), arena_at(VAR_g_ring_models_outer_tmd), &g_root.coord);
        const SitePoint at = site_point_at(VAR_g_ring_models_outer_pos, j);
        model_place(outer(j), at.x, at.y, at.z);
        model_update_matrix(&outer(j));
    }
    g_spin_calls = 0;
    state() = 0;
    done() = 0;
    light_apply_preset();
    GsF_LIGHT light {0, 0, -700, 0x30, 0x30, 0};
    GsSetFlatLight(2, &light);
    DrawSync(0);
}

void ring_models_spin_impl(s32 frames_between)
{
    // Turns on the call that exceeds the gap: 0 turns on every call, 2 on every third. The models
    // are sorted on every call regardless, so they stay on screen between turns.
    if (++g_spin_calls > frames_between) {
        g_spin_calls = 0;
        centre().rotation.vy = static_cast<s16>(centre().rotation.vy + kTurn);
        for (int j = 0; j < kOuter; j++)
            outer(j).rotation.vy = static_cast<s16>(outer(j).rotation.vy - kTurn);
    }
    model_update_matrix(&centre());
    model_sort(&centre(), site_ot());
    for (int j = 0; j < kOuter; j++) {
        model_update_matrix(&outer(j));
        model_sort(&outer(j), site_ot());
    }
}

// Called once a frame, it collapses the outer rings over 30 frames, then the centre over 60, and
// then sets the done flag that makes further calls return at once.
void ring_models_collapse_impl(void)
{
    if (done() == kDone)
        return;
    switch (state()) {
    case 0:
        // Only the first outer ring is morphed. All five are built from the TMD at one address,
        // and all five are hidden together when its collapse ends.
        start_collapse(outer(0), kOuterVertices, kOuterFrames);
        state() = 1;
        break;
    case 1:
        if (step_collapse(outer(0), kOuterVertices)) {
            for (int j = 0; j < kOuter; j++)
                model_hide(outer(j));
            state() = 2;
        }
        break;
    case 2:
        start_collapse(centre(), kCentreVertices, kCentreFrames);
        state() = 3;
        break;
    case 3:
        if (step_collapse(centre(), kCentreVertices)) {
            model_hide(centre());
            state() = 4;
        }
        break;
    // State 4 arrives here one call after the centre is hidden and returns without drawing.
    default:
        done() = kDone;
        state() = kDone;
        return;
    }
    // A gap of 0 keeps the rings turning on every call while they shrink.
    ring_models_spin(0);
}
