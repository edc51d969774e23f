// The heap array of the menu grid's and the spinner's records, and the cell icons.
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "game/system/game_memory.h"
#include "game/gfx/menu_grid.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_variables.gen.h"

namespace {

bool s_refusal_said; // an allocation refused on every frame is said once

} // namespace

// Nothing is checked here: the array must exist and n must lie below the count it was made with. A
// reference taken earlier is dead once menu_records_alloc or menu_records_free has run.
PolySprite& menu_record(int n) { return static_cast<PolySprite*>(g_menu_sprites)[n]; }

void menu_records_reset(int count)
{
    auto* records = static_cast<PolySprite*>(g_menu_sprites);
    std::memset(records, 0, sizeof(PolySprite) * static_cast<size_t>(count));
    for (int n = 0; n < count; n++) {
        records[n].r = records[n].g = records[n].b = kColourAsDrawn;
        records[n].scalex = records[n].scaley = kScaleOne;
    }
}

bool menu_records_alloc(int count, const char* what)
{
    // The old array goes first, so the two never take heap room together.
    menu_records_free();
    const u32 size = sizeof(PolySprite) * static_cast<u32>(count);
    g_menu_sprites = heap_alloc(size);
    if (g_menu_sprites == nullptr) {
        if (!s_refusal_said) {
            vorl_say(stdout, "[vorl] no heap room for the %s's %d records (%u bytes); it is not shown\n", what, count,
                     size);
            std::fflush(stdout);
        }
        s_refusal_said = true;
        return false;
    }
    // A success arms the message again, so a later refusal is reported anew.
    s_refusal_said = false;
    menu_records_reset(count);
    return true;
}

void menu_records_free()
{
    if (g_menu_sprites != nullptr)
        heap_free(g_menu_sprites);
    // The cleared pointer makes a second call harmless and is what the spinner tests before it
    // draws.
    g_menu_sprites = nullptr;
}

u32 menu_flip_bits(int n, u32 even, u32 odd)
{
    const u8* flips = game_ptr<u8>(VAR_g_menu_cell_flips) + 2 * n;
    return (flips[0] != 0 ? even : 0) | (flips[1] != 0 ? odd : 0);
}

void menu_set_icon(PolySprite& s, int n)
{
    const int a = game_ptr<u8>(VAR_g_menu_cell_icons)[n];
    s.w = s.h = 16;
    s.tpage = 0x1A;
    s.clut = 0x78C0;
    // Icon numbers start at 1 and lie in two rows of 16-pixel pictures: 12 gives u 176, v 200, and
    // 13 gives u 0, v 216.
    s.u = static_cast<u8>(16 * (a <= 12 ? a - 1 : a - 13));
    s.v = a <= 12 ? 200 : 216;
    // fill_common in poly_sprite.cpp swaps v for the first bit and u for the second.
    s.attribute = menu_flip_bits(n, 0x400000u, 0x800000u);
}
