// The eight models that the media player shows around a playing movie or recording: they
// slide in from their start positions over ten frames, then stand at home, the ones of
// the highlighted kind drawn in their highlighted form, spinning.
#include <algorithm>

#include "game/registry/game_impls.gen.h"
#include "game/site/site_scene.h"

namespace {

// Hangs eight models from one root coordinate and moves them in two stages. Init places them
// hidden at their start positions and works out a step for each. The update adds those steps for
// ten calls, and from then on rebuilds every model at its home, choosing its form and turn from
// the mode and the text window's state.
constexpr int kModels = 8;
constexpr int kSlideFrames = 10;
constexpr s16 kSpinStep = 45;
constexpr int kPlayerLight = 2;

GameModel g_root;

GameModel& model(int i) { return g_models[i]; }
// A model's kind, 0 or 1, whatever the disc's table holds.
int kind(int i) { return game_ptr<u8>(VAR_g_movie_model_kinds)[i] & 1; }
s32& spin_a() { return game_var<s32>(VAR_g_movie_model1_spin); }
s32& spin_b() { return game_var<s32>(VAR_g_movie_model0_spin); }
s32& slide_frame() { return game_var<s32>(VAR_g_movie_models_slide_frame); }
SVECTOR* steps() { return game_ptr<SVECTOR>(VAR_g_movie_model_steps); }

void set_light()
{
    // This is the same light slot that the site's orb uses, so whichever set it last decides the
    // light.
    GsF_LIGHT light {0, 0, -700, 0x30, 0x30, 0};
    GsSetFlatLight(kPlayerLight, &light);
}

} // namespace

void movie_models_init_impl(void)
{
    g_root = GameModel {};
    site_model_build(g_root, nullptr, nullptr);
    model_place(g_root, game_var<s16>(VAR_g_movie_models_center_x), game_var<s16>(VAR_g_movie_models_center_y),
                game_var<s16>(VAR_g_movie_models_center_z) - g_view.vpz);
    model_update_matrix(&g_root);
    for (int i = 0; i < kModels; i++) {
        const SitePoint start = site_point_at(VAR_g_movie_model_start_pos, i);
        const SitePoint home = site_point_at(VAR_g_movie_model_home_pos, i);
        site_model_build(model(i), g_movie_model_tmds[kind(i)], &g_root.coord);
        model_place(model(i), start.x, start.y, start.z);
        model_hide(model(i));
        model_update_matrix(&model(i));
        // The division drops the remainder: a distance of 105 gives steps of 10 and a slide that
        // ends at 100. The first call after the slide places the model exactly at home.
        steps()[i] = SVECTOR {static_cast<s16>((home.x - start.x) / kSlideFrames),
                              static_cast<s16>((home.y - start.y) / kSlideFrames),
                              static_cast<s16>((home.z - start.z) / kSlideFrames), 0};
    }
    slide_frame() = 0;
    spin_a() = spin_b() = 0;
    game_var<s32>(VAR_g_movie_models_state) = 0;
    tim_upload(site_tim(VAR_g_movie_model_tim0));
    tim_upload(site_tim(VAR_g_movie_model_tim1));
    set_light();
}

void movie_models_update_impl(s16 mode)
{
    if (slide_frame() < kSlideFrames) {
        for (int i = 0; i < kModels; i++) {
            GameModel& m = model(i);
            m.coord.coord.t[0] += steps()[i].vx;
            m.coord.coord.t[1] += steps()[i].vy;
            m.coord.coord.t[2] += steps()[i].vz;
            model_show(m);
            model_update_matrix(&m);
            model_sort(&m, site_ot());
        }
        console_add(slide_frame(), 1);
        return;
    }
    int highlighted = mode == 0 ? 1 : 0;
    // Here kind 0 is lit, but with its counter cleared on each call the angles no longer build up,
    // and its models hold still.
    if (mode >= 2 || game_var<s16>(VAR_g_text_window_busy) != 0) {
        spin_a() = spin_b() = 0;
        highlighted = 0;
    }
    for (int i = 0; i < kModels; i++) {
        const int k = kind(i);
        const bool lit = k == highlighted;
        GameModel& m = model(i);
        site_model_build(m, lit ? g_movie_model_tmds_hi[k] : g_movie_model_tmds[k], &g_root.coord);
        const SitePoint home = site_point_at(VAR_g_movie_model_home_pos, i);
        model_place(m, home.x, home.y, home.z);
        s32 turn = 0;
        if (lit && k == 1) {
            spin_b() = 0;
            // The counter belongs to the kind and is advanced once per lit model, not once per
            // call. The lit models therefore stand 45 units apart: the first turns to 45, the
            // second to 90. Clearing the other kind's counter makes it start from zero when its
            // turn comes.
            console_add(spin_a(), kSpinStep);
            turn = spin_a();
        } else if (lit) {
            spin_a() = 0;
            console_add(spin_b(), kSpinStep);
            turn = spin_b();
        }
        // Cutting to 16 bits keeps the angle, since 65536 is sixteen full turns of 4096.
        m.rotation.vy = static_cast<s16>(turn);
        model_update_matrix(&m);
        model_sort(&m, site_ot());
    }
}
