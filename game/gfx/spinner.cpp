// The spinner: the menu grid's 49 cells used as a busy indicator by the site and the media
// player. Its frame counter keeps bit 15 set, so it runs from -32768 up to -1 and starts
// again: every cell but the centre one flies across the screen and wraps round.
#include <initializer_list>

#include "game/system/game_memory.h"
#include "game/gfx/menu_grid.h"
#include "console/gs/gs.h"
#include "game/registry/game_types.h"
#include "game/gfx/gfx_core.h"
#include "game/gfx/poly_sprite.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_impls.gen.h"
#include "game/registry/game_variables.gen.h"

namespace {

constexpr int kSpinnerRecords = 98; // 49 icons, then 49 backgrounds

s16& anim_frame() { return game_var<s16>(VAR_g_menu_anim_frame); }

} // namespace

void spinner_cell_set_icon_impl(s32 n)
{
    if (g_menu_sprites == nullptr || n < 0 || n >= kMenuCells)
        return;
    menu_set_icon(menu_record(n), n);
}

void spinner_init_impl(const void*, s16 position)
{
    game_var<s32>(VAR_g_spinner_ot_pri) = position;
    anim_frame() = static_cast<s16>(0x8000);
    if (!menu_records_alloc(kSpinnerRecords, "spinner"))
        return;
    for (int n = 0; n < kMenuCells; n++) {
        PolySprite& icon = menu_record(n);
        icon.x = 152;
        icon.y = 96;
        spinner_cell_set_icon(n);
        PolySprite& back = menu_record(kMenuCells + n);
        back.x = 153;
        back.y = 97;
        back.w = back.h = 14;
        back.tpage = 0x1A;
        back.clut = 0x78C1;
        back.u = 0;
        back.v = 232;
    }
}

void spinner_draw_impl()
{
    if (g_menu_sprites == nullptr)
        return;
    const s32 f = anim_frame();
    const s32 priority = game_var<s32>(VAR_g_spinner_ot_pri);
    GsOT* ot = gfx_ot(game_var<s32>(VAR_g_frame_buffer_index));
    for (int n = 0; n < kMenuCells; n++) {
        const s32 c = n % 7 - 3, r = n / 7 - 3;
        PolySprite& icon = menu_record(n);
        PolySprite& back = menu_record(kMenuCells + n);
        icon.x = static_cast<s16>(152 + (24 * c * f) / 16);
        icon.y = static_cast<s16>(96 + (24 * r * f) / 16);
        back.x = static_cast<s16>(153 + (21 * c * f) / 16);
        back.y = static_cast<s16>(97 + (21 * r * f) / 16);
        if (f != 0) {
            for (PolySprite* s : {&icon, &back}) {
                s->rotation.vy = static_cast<s16>(s->rotation.vy - 64);
                s->rotation.vz = static_cast<s16>(s->rotation.vz - 64);
            }
        }
        sprite_sort_rotated(&icon, ot, priority);
        sprite_sort_rotated(&back, ot, priority + 1);
    }
    anim_frame() = static_cast<s16>((f + 1) | 0x8000);
}

void spinner_free_impl()
{
    menu_records_free();
    anim_frame() = 0;
}
