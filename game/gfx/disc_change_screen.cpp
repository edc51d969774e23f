// The screen that asks for the other disc: the request's text as strips of a picture,
// and the sprites that say which disc is wanted and what the drive last reported.
#include <cstring>

#include "console/core/vsync.h"
#include "console/gpu/gpu.h"
#include "console/gs/gs.h"
#include "game/gfx/gfx_core.h"
#include "game/gfx/poly_sprite.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_impls.gen.h"
#include "game/registry/game_types.h"
#include "game/registry/game_variables.gen.h"
#include "game/system/game_memory.h"

namespace {

constexpr int kStrips = 24;
constexpr int kSprites = 10;
// The strips' picture lies in the texture page at (768, 256); its colours at (0, 487).
constexpr u16 kStripPage = 0x005C;
constexpr u16 kStripClut = 0x79C0;
constexpr u32 kSemiTransparent = 0x40000000;
constexpr u32 kMirrorU = 0x00800000;
constexpr int kSpritePosition = 1;
constexpr int kStripPosition = 0;

void set_up_strip(PolySprite& s, int i)
{
    std::memset(s.packet, 0, sizeof s.packet);
    s.attribute = (i & 1) ? kSemiTransparent | kMirrorU : kSemiTransparent;
    s.tpage = kStripPage;
    s.clut = kStripClut;
    s.scalex = s.scaley = kScaleOne;
    s.w = 144;
    s.h = 8;
    s.rotation = {};
    s.u = 0;
    s.v = i >= 20 ? 144 : 80;
    s.r = s.g = s.b = kColourAsDrawn;
    const s16* pos = game_ptr<s16>(VAR_g_disc_change_text_pos);
    s.x = pos[2 * i];
    s.y = pos[2 * i + 1];
}

} // namespace

void disc_change_draw_screen_impl(s32 reason, s32 seen, s32 last)
{
    for (int i = 0; i < kStrips; i++)
        set_up_strip(g_disc_change_text[i], i);
    DrawSync(0);
    gfx_frame_begin();
    GsOT* ot = gfx_ot_2d(game_var<s32>(VAR_g_frame_buffer_index));
    GsSPRITE* sprites = game_ptr<GsSPRITE>(VAR_g_disc_change_sprites);
    int shown[kSprites];
    int n = 0;
    shown[n++] = reason == 0 ? 0 : 1;
    if (last != 1)
        shown[n++] = 2;
    shown[n++] = 3;
    shown[n++] = game_var<s16>(VAR_g_current_site) == 1 ? 5 : 4;
    if (last == 1)
        shown[n++] = 7;
    else if (seen && last == -1)
        shown[n++] = 6;
    else if (seen && last == -2)
        shown[n++] = 8;
    shown[n++] = 9;
    for (int k = 0; k < n; k++)
        GsSortFastSprite(&sprites[shown[k]], ot, kSpritePosition);
    for (int i = 0; i < kStrips; i++)
        sprite_sort_poly(&g_disc_change_text[i], ot, kStripPosition);
    VSync(0);
    ResetGraph(1);
    GsSwapDispBuff();
    GsSortClear(255, 255, 255, ot);
    GsDrawOt(ot);
}
