// The camera: one of three view presets of the game program, a fixed projection, and the
// near and far clip of the game's scenes.
#include "console/gs/gs.h"
#include "game/system/game_memory.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_impls.gen.h"
#include "game/registry/game_variables.gen.h"

namespace {

constexpr s32 kViewMenu = 2;
constexpr s32 kViewMap = 3;
constexpr s32 kViewIntro = 4;
constexpr int kProjection = 350;
// The byte after the model id counter tells the site's effects that the camera moved.
constexpr u32 kCameraMovedFlag = VAR_g_dobj_id_next + 4;

} // namespace

void camera_init_impl(void)
{
    camera_set_view(kViewMap);
    GsSetNearClip(100);
    GsSetFarClip(1000);
}

void camera_set_view_impl(s32 view)
{
    GsSetProjection(kProjection);
    switch (view) {
    case kViewMenu: g_view = g_view_preset_menu; break;
    case kViewIntro: g_view = g_view_preset_intro; break;
    default:
        view = kViewMap;
        g_view = g_view_preset_map;
        break;
    }
    game_var<s32>(VAR_g_camera_view) = view;
    GsSetRefView2(&g_view);
    game_var<u8>(kCameraMovedFlag) = 0xFF;
}
