// The game's numbered message boxes: a message picture centred over a panel of up to
// four framed rows, drawn by one call a frame while the message stands.
#include "console/gs/gs.h"
#include "game/system/game_memory.h"
#include "game/registry/game_types.h"
#include "game/gfx/gfx_core.h"
#include "game/gfx/poly_sprite.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_impls.gen.h"
#include "game/registry/game_variables.gen.h"

namespace {

constexpr int kMessages = 17;
constexpr int kRecordSize = 5; // u, v, width, height, frame rows
constexpr int kFrameRows = 4;
constexpr u16 kPieceClut = 0x7941; // VRAM (16, 485)
constexpr u16 kPiecePage = 0x1E;
constexpr u32 kMirror = 0x800000u;

GsOT* ot() { return gfx_ot_2d(game_var<s32>(VAR_g_frame_buffer_index)); }
GsSPRITE* message_sprite() { return game_ptr<GsSPRITE>(VAR_g_msgbox_sprite); }

} // namespace

void msgbox_init_impl()
{
    for (int row = 0; row < kFrameRows; row++) {
        for (int side = 0; side < 2; side++) {
            PolySprite& p = g_msgbox_bars[2 * row + side];
            p = PolySprite {};
            p.attribute = side == 0 ? 0 : kMirror;
            p.x = static_cast<s16>(side == 0 ? 16 : 160);
            p.y = static_cast<s16>(153 + 16 * row);
            p.w = 144;
            p.h = 16;
            p.tpage = kPiecePage;
            p.clut = kPieceClut;
            p.u = 0;
            p.v = 224;
            p.r = p.g = p.b = kColourAsDrawn;
            p.scalex = p.scaley = kScaleOne;
        }
    }
    GsSPRITE* s = message_sprite();
    sprite_init(s, 0, 156, 0, 0, 30, 0, 0, 0, 485, 0);
    game_var<s32>(VAR_g_msgbox_inited) = 1;
}

void msgbox_draw_impl(s32 n)
{
    // Callers use 1 to 17; any other number would read past the table.
    if (n < 1 || n > kMessages)
        return;
    if (game_var<s32>(VAR_g_msgbox_inited) == 0)
        msgbox_init();
    const u8* record = game_ptr<u8>(VAR_g_msgbox_table) + (n - 1) * kRecordSize;
    GsSPRITE* s = message_sprite();
    s->u = record[0];
    s->v = record[1];
    s->w = record[2];
    s->h = record[3];
    s->x = static_cast<s16>(160 - record[2] / 2);
    GsSortFastSprite(s, ot(), 0);
    const int rows = record[4] < kFrameRows ? record[4] : kFrameRows;
    for (int row = 0; row < rows; row++) {
        sprite_sort_poly(&g_msgbox_bars[2 * row], ot(), 0);
        sprite_sort_poly(&g_msgbox_bars[2 * row + 1], ot(), 0);
    }
}
