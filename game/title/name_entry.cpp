// The player name entry screen: a new game's first question. The kana keyboard scrolls
// under a fixed highlight on a curved mesh, the name grows leftward from the input mark,
// and the position marks show how many kana are left.
#include <cstring>
#include <initializer_list>

#include "console/core/vsync.h"
#include "console/gpu/gpu.h"
#include "console/gs/gs.h"
#include "game/system/game_memory.h"
#include "game/gfx/gfx_core.h"
#include "game/title/name_entry.h"
#include "game/gfx/poly_sprite.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_impls.gen.h"
#include "game/registry/game_variables.gen.h"
#include "game/system/pad_command.h"
#include "game/sound/sound_effects.h"

namespace {

// Nine cells a side need ten points a side, so this is also the stride from one mesh row to the
// next in the point tables.
constexpr int kMeshPoints = 10;
// Mesh rows run along the keyboard's columns and mesh columns along its rows, so the cursor's
// column is matched with 3 and its row with 4.
constexpr int kCursorMeshRow = 3; // the cursor's cell is mesh cell (3, 4)
constexpr int kCursorMeshColumn = 4;

constexpr u16 kSheetPage = 22; // captions and glyphs: VRAM (384, 256), 4-bit texels
constexpr u16 kCellClut = 0x3C54; // VRAM (320, 241)
constexpr u16 kHighlightClut = 0x3C55; // VRAM (336, 241)
constexpr u16 kMarkPage = 0x15; // VRAM (320, 256)
constexpr u16 kMarkClut = 0x5015; // VRAM (336, 320)

// Ordering-table positions of the 2D table; lower is drawn later.
constexpr int kAtCaptions = 1;
constexpr int kAtName = 2;
constexpr int kAtMarks = 3;
constexpr int kAtHighlight = 9;
constexpr int kAtCells = 10;

struct Point {
    int x, y;
};

Point mesh_point(int r, int c)
{
    const int k = r * kMeshPoints + c;
    return {game_ptr<s16>(VAR_g_name_entry_mesh_x)[k], game_ptr<u8>(VAR_g_name_entry_mesh_y)[k]};
}

// Going through u16 keeps a negative x from spreading its sign bits into the y half: x -5 packs as
// 0xFFFB.
u32 xy(Point p) { return static_cast<u32>(static_cast<u16>(p.y)) << 16 | static_cast<u16>(p.x); }

// Word 0 holds code and colour, the odd words hold the corners, and the even ones the texture
// coordinates. Page and coordinates stay zero here, so set_texture must run before the quad is
// sorted. A shade above 255 would carry into the code byte.
void make_quad(NameEntryQuad& q, int shade, u16 clut, const Point (&corners)[4])
{
    std::memset(&q, 0, sizeof q);
    setlen(q.bytes, 9);
    setword(q.bytes, 0, 0x2Cu << 24 | static_cast<u32>(shade) * 0x010101u);
    setword(q.bytes, 2, static_cast<u32>(clut) << 16);
    for (int k = 0; k < 4; k++)
        setword(q.bytes, 1 + 2 * k, xy(corners[k]));
}

// Texture page and corners of the keyboard cell at (column, row): each page holds five
// columns of 48 x 32 texel cells, right to left.
void set_texture(NameEntryQuad& q, u16 page, int u0, int row)
{
    const int v0 = 32 * row;
    auto uv = [](int u, int v) { return static_cast<u32>(v & 0xFF) << 8 | static_cast<u32>(u & 0xFF); };
    // The upper half of word 2 is the palette that make_quad stored, so only the coordinates are
    // replaced; word 4 carries the page and is written whole.
    setword(q.bytes, 2, (getword(q.bytes, 2) & 0xFFFF0000u) | uv(u0, v0));
    setword(q.bytes, 4, static_cast<u32>(page) << 16 | uv(u0 + 47, v0));
    setword(q.bytes, 6, uv(u0, v0 + 31));
    setword(q.bytes, 8, uv(u0 + 47, v0 + 31));
}

// Reads the packed corners back as signed values. One corner at x 0 or less is enough to drop the
// whole cell.
bool all_x_positive(const NameEntryQuad& q)
{
    for (int k = 0; k < 4; k++)
        if (static_cast<s16>(getword(q.bytes, 1 + 2 * k) & 0xFFFF) <= 0)
            return false;
    return true;
}

// Column 5 starts at u 192 on page 6, and column 12 at u 96 on page 5. The largest start is 192,
// so the cell's last texel, 239, still fits the 8-bit coordinate.
void key_page(int column, u16& page, int& u0)
{
    if (column <= 4) {
        page = 7;
        u0 = (4 - column) * 48;
    } else if (column <= 9) {
        page = 6;
        u0 = (9 - column) * 48;
    } else {
        page = 5;
        u0 = (14 - column) * 48;
    }
}

void init_sprite(GsSPRITE& s, int x, int y, int w, int h, u8 u, u8 v, int clut_x, int clut_y)
{
    sprite_init(&s, static_cast<s16>(x), static_cast<s16>(y), static_cast<u16>(w), static_cast<u16>(h), kSheetPage, u, v,
                static_cast<s16>(clut_x), static_cast<s16>(clut_y), 0);
}

void init_mark(PolySprite& m, int k)
{
    const u8* pos = game_ptr<u8>(VAR_g_name_entry_glyph_pos);
    std::memset(&m, 0, sizeof m);
    m.x = pos[2 * k];
    m.y = pos[2 * k + 1];
    m.w = m.h = 16;
    m.tpage = kMarkPage;
    m.clut = kMarkClut;
    m.scalex = m.scaley = kScaleOne;
    m.u = 0;
    m.v = 8;
    m.r = m.g = m.b = kColourAsDrawn;
    // A full turn is 4096, so neighbouring marks differ by an eighth of a turn.
    m.rotation.vz = k % 2 == 0 ? 256 : 768;
}

// The sheet has 15 glyphs a row, the first row at v 65. The input mark, code 74, is at u 224, v
// 129.
void set_glyph(GsSPRITE& s, int code)
{
    s.u = static_cast<u8>(code % 15 * 16);
    s.v = static_cast<u8>(code / 15 * 16 + 65);
}

GsOT* ot() { return gfx_ot_2d(game_var<s32>(VAR_g_frame_buffer_index)); }

// What a pad command does; 0 or 1 ends the screen with that result, -1 goes on.
int act(NameEntry* e, s16 command)
{
    if (command >= kCmdUp && command <= kCmdDownRight) {
        name_entry_move_cursor(e, command);
    } else if (command == kCmdCircle) {
        // The sound plays even when the cell adds nothing, for example on a full name.
        snd_play_sfx(kSfxConfirm);
        name_entry_add_char(e);
    } else if (command == kCmdCross) {
        snd_play_sfx(kSfxNo);
        if (e->length <= 0)
            return 0;
        // The code stays in the array; only the length hides it, and the next append overwrites
        // it.
        e->length--;
    } else if (command == kCmdStart && e->length > 0) {
        snd_play_sfx(kSfxComplete);
        return 1;
    }
    return -1;
}

void draw_captions(NameEntry* e)
{
    for (int k : {4, 3, 2})
        GsSortFastSprite(&e->captions[k], ot(), kAtCaptions);
    // Sorted under the same condition that lets Start accept the name in act.
    if (e->length > 0)
        GsSortFastSprite(&e->captions[1], ot(), kAtCaptions);
    GsSortFastSprite(&e->captions[0], ot(), kAtCaptions);
}

// One mark for each kana still free; the full name shows them all.
void draw_marks(NameEntry* e)
{
    // A name with room leaves out a single mark: mark 7 when empty, mark 0 at seven kana. The -1
    // matches no index, so a full name draws all eight.
    const int hidden = e->length >= kNameMax ? -1 : kNameMax - 1 - e->length;
    for (int k = 0; k < kNameMax; k++)
        if (k != hidden)
            sprite_sort_rotated(&e->marks[k], ot(), kAtMarks);
}

void end_frame()
{
    // Fetched before the swap, so the clear and the draw use the table that this frame's sorting
    // filled, whatever happens to the buffer index.
    GsOT* table = ot();
    VSync(0);
    ResetGraph(1);
    GsSwapDispBuff();
    GsSortClear(0, 0, 0, table);
    GsDrawOt(table);
}

} // namespace

void name_entry_init(NameEntry* e)
{
    const u8* shade = game_ptr<u8>(VAR_g_name_entry_cell_shade);
    for (int i = 0; i < kNameMeshSize; i++) {
        for (int n = 0; n < kNameMeshSize; n++) {
            // The texture's left edge lies on mesh row i + 1 and its right edge on row i, because
            // keyboard columns count from the right. Cell 0 uses points 10, 0, 11 and 1.
            const Point corners[4] = {mesh_point(i + 1, n), mesh_point(i, n), mesh_point(i + 1, n + 1),
                                      mesh_point(i, n + 1)};
            make_quad(e->cells[kNameMeshSize * i + n], shade[kNameMeshSize * i + n], kCellClut, corners);
        }
    }
    make_quad(e->highlight, 128, kHighlightClut, {{167, 102}, {236, 116}, {146, 126}, {219, 143}});

    init_sprite(e->captions[0], 154, 19, 168, 16, 0, 24, 352, 242);
    init_sprite(e->captions[1], 146, 42, 168, 16, 0, 40, 352, 242);
    init_sprite(e->captions[2], 64, 32, 256, 8, 0, 0, 320, 242);
    init_sprite(e->captions[3], 0, 151, 152, 8, 0, 56, 320, 242);
    init_sprite(e->captions[4], 152, 103, 72, 56, 168, 8, 320, 242);
    // Slot 0 is the rightmost, at x 136, and each further slot lies 16 pixels to the left.
    for (int k = 0; k < 9; k++)
        init_sprite(e->letters[k], 136 - 16 * k, 135, 16, 16, 0, 0, 320, 243);
    for (int k = 0; k < kNameMax; k++)
        init_mark(e->marks[k], k);

    e->cursor_column = 5;
    e->cursor_row = 1;
    e->length = 0;
}

// The polygons never move: scrolling only changes which key's texture each mesh cell shows. With
// the cursor on column 5, mesh rows 0 to 8 show columns 2 to 10.
void name_entry_draw_keyboard(NameEntry* e)
{
    for (int i = 0; i < kNameMeshSize; i++) {
        const int column = i + e->cursor_column - kCursorMeshRow;
        if (column < 0)
            continue;
        // Columns only grow with i, so nothing after this one can be on the keyboard, whereas a
        // negative column may still be followed by valid ones.
        if (column >= kNameKeyColumns)
            break;
        u16 page;
        int u0;
        key_page(column, page, u0);
        for (int n = 0; n < kNameMeshSize; n++) {
            const int row = n + e->cursor_row - kCursorMeshColumn;
            if (row < 0 || row >= kNameKeyRows)
                continue;
            NameEntryQuad& cell = e->cells[kNameMeshSize * i + n];
            set_texture(cell, page, u0, row);
            // The second test leaves out the key one row before the cursor's, next to the
            // highlight.
            if (!all_x_positive(cell) || (i == kCursorMeshRow && n == kCursorMeshColumn - 1))
                continue;
            if (i == kCursorMeshRow && n == kCursorMeshColumn) {
                set_texture(e->highlight, page, u0, row);
                GsSortPolyPrim(e->highlight.bytes, ot(), kAtHighlight);
            } else {
                GsSortPolyPrim(cell.bytes, ot(), kAtCells);
            }
        }
    }
}

void name_entry_draw_name(NameEntry* e)
{
    // The clamp keeps the indexes below inside the codes and letters arrays.
    const int length = e->length < 0 ? 0 : e->length > kNameMax ? kNameMax : e->length;
    if (length < kNameMax) {
        set_glyph(e->letters[0], kNameInputMark);
        GsSortFastSprite(&e->letters[0], ot(), kAtName);
        for (int k = 1; k <= length; k++) {
            // The newest kana sits beside the input mark: with three kana, slots 1, 2 and 3 show
            // codes 2, 1 and 0.
            set_glyph(e->letters[k], e->codes[length - k]);
            GsSortFastSprite(&e->letters[k], ot(), kAtName);
        }
        return;
    }
    // A full name has no input mark, so the kana move one slot right and the newest takes slot 0.
    for (int k = 0; k < kNameMax; k++) {
        set_glyph(e->letters[k], e->codes[kNameMax - 1 - k]);
        GsSortFastSprite(&e->letters[k], ot(), kAtName);
    }
}

s32 name_entry_loop(NameEntry* e)
{
    for (;;) {
        // Waits for the drawing that end_frame started before the next frame's lists are built.
        DrawSync(0);
        gfx_frame_begin();
        pad_read_command();
        const int result = act(e, pad_command());
        // The deciding frame returns before anything is sorted or swapped, so the previous picture
        // stays up for the caller.
        if (result >= 0)
            return result;
        name_entry_draw_keyboard(e);
        draw_captions(e);
        draw_marks(e);
        name_entry_draw_name(e);
        end_frame();
    }
}

s32 name_entry_run_impl(void)
{
    NameEntry e;
    std::memset(&e, 0, sizeof e);
    name_entry_init(&e);
    const s32 result = name_entry_loop(&e);
    // Also runs after backing out; the length is then 0, so g_player_name becomes an empty string.
    name_entry_make_romaji(&e);
    return result;
}
