// The three flat lights of the game's scenes: presets by camera view, and a fade that
// moves one light's colour toward a target two steps a frame. Depth fog on and off.
#include "console/gs/gs.h"
#include "game/system/game_memory.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_impls.gen.h"
#include "game/registry/game_variables.gen.h"

namespace {

constexpr int kLights = 3;
constexpr s32 kFogDqb = 0x1400000;

GsF_LIGHT* flat_lights() { return game_ptr<GsF_LIGHT>(VAR_g_flat_lights); }
s16& fade_active() { return game_var<s16>(VAR_g_light_fade_active); }
s32& fade_index() { return game_var<s32>(VAR_g_light_fade_index); }

// One colour channel two steps toward the target, the last single step taken at once.
u8 channel_toward(u8 value, u8 target)
{
    const int d = target - value;
    if (d == 1 || d == -1)
        return target;
    if (d > 0)
        return static_cast<u8>(value + 2);
    if (d < 0)
        return static_cast<u8>(value - 2);
    return value;
}

} // namespace

void light_apply_preset_impl(void)
{
    const s32 view = game_var<s32>(VAR_g_camera_view);
    const u32 preset = view == 2 || view == 4 ? VAR_g_light_preset_alt : VAR_g_light_preset_default;
    GsF_LIGHT* lights = flat_lights();
    for (int k = 0; k < kLights; k++) {
        lights[k] = game_ptr<GsF_LIGHT>(preset)[k];
        GsSetFlatLight(k, &lights[k]);
    }
}

s32 light_fade_start_impl(s32 light, void* target)
{
    // A light the scene does not have is refused like a second fade.
    if (light < 0 || light >= kLights)
        return 1;
    if (fade_active() != 0 && fade_index() != light)
        return 1;
    fade_index() = light;
    g_light_fade_target = static_cast<GsF_LIGHT*>(target);
    fade_active() = 1;
    return 0;
}

void light_fade_step_impl(void)
{
    if (fade_active() != 1)
        return;
    const s32 k = fade_index();
    const GsF_LIGHT* target = g_light_fade_target;
    if (k < 0 || k >= kLights || target == nullptr) {
        fade_active() = 0;
        return;
    }
    GsF_LIGHT& light = flat_lights()[k];
    light.r = channel_toward(light.r, target->r);
    light.g = channel_toward(light.g, target->g);
    light.b = channel_toward(light.b, target->b);
    GsSetFlatLight(k, &light);
    if (light.r == target->r && light.g == target->g && light.b == target->b)
        fade_active() = 0;
}

void fog_enable_impl(u8 r, u8 g, u8 b, s16 dqa)
{
    GsFOGPARAM& fog = game_var<GsFOGPARAM>(VAR_g_fog_param);
    fog.dqa = dqa;
    fog.dqb = kFogDqb;
    fog.rfc = r;
    fog.gfc = g;
    fog.bfc = b;
    GsSetFogParam(&fog);
    GsSetLightMode(1);
}

void fog_disable_impl(void) { GsSetLightMode(0); }
