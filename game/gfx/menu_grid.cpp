// The in-site menu grid: 49 small cells in a 7 x 7 grid over the site screen. Each of the
// five menu rows is a run of cells that turn over one after another to spell the row's
// label, one letter a cell; letters past the grid's right edge go to overflow cells that
// continue the row. The grid opens expanding and unfolding and closes flying apart. The
// menu's records live in one heap array from the opening to the end of the closing.
//
// The rows, icons and unfold steps come from the disc or a mod: a row's cells are kept
// inside the grid and its overflow inside its four overflow records.
#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <cstring>

#include "base/log.h"
#include "console/gpu/gpu.h"
#include "game/system/cd_loader.h"
#include "game/gfx/loading_anim.h"
#include "game/system/game_memory.h"
#include "game/gfx/gfx_states.h"
#include "game/gfx/menu_grid.h"
#include "console/gs/gs.h"
#include "game/registry/game_tables.h"
#include "game/registry/game_types.h"
#include "game/gfx/gfx_core.h"
#include "game/gfx/poly_sprite.h"
#include "game/system/tim_loader.h"
#include "game/registry/arena_stack.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_impls.gen.h"
#include "game/registry/game_variables.gen.h"

namespace {

constexpr int kMenuRecords = 128;
constexpr int kRows = 5;
// Records 15 to 18 are bank 0 and 19 to 22 bank 1. With two banks, the row turning into its label
// and the row turning back to icons can both have letters past the edge at the same time.
constexpr int kOverflow = 15; // two banks of four
constexpr int kOverflowBank = 4;
constexpr s32 kMenuPictureEntry = 2;

// A palette number is the VRAM row times 64 plus the column divided by 16: 0x7840 is (0, 481),
// 0x7841 is (16, 481) and 0x7842 is (32, 481).
constexpr u16 kLetterClut = 0x7840, kFirstLetterClut = 0x7841, kLetterClutRest = 0x7842;
constexpr u16 kPanelPage = 0x1A, kLabelPage = 0x1B;
// 0x78C1 is the palette at (16, 483), the second group of 16 colours in the row where
// menu_load_texture puts the picture's palette. Moving that upload means changing this number too.
constexpr u16 kPanelClut = 0x78C1, kLabelClut = 0x7841;
constexpr u32 kSemiTransparent = 0x40000000u;
constexpr u32 kMirror = 0x800000u;

// One counter serves opening, closing and the confirm box, so each has to find it at 0 when it
// starts and puts it back to 0 when it ends.
s16& anim_frame() { return game_var<s16>(VAR_g_menu_anim_frame); }
s16& bank() { return game_var<s16>(VAR_g_menu_wrap_bank); }
// Entry 0 counts the turn to a label, entry 1 the turn to icons, so both turns can run in the same
// frames.
s16* flip_frames() { return game_ptr<s16>(VAR_g_menu_row_flip_frames); }

GsOT* ot() { return gfx_ot_2d(game_var<s32>(VAR_g_frame_buffer_index)); }

// A menu row as the grid can show it.
struct Row {
    int first = 0, count = 0; // cells, letters
    int overflow = 0; // letters past the grid's edge
    int label_column = 0, label_row = 0;
};

Row row_of(s32 index)
{
    Row r;
    // An index that names no row gives an empty row. Callers use this by passing -1 for "no row".
    if (index < 0 || index >= kRows)
        return r;
    // Four bytes a row: first cell, letter count, label column, label row.
    const u8* rec = game_ptr<u8>(VAR_g_menu_rows) + 4 * index;
    if (rec[0] >= kMenuCells)
        return r;
    r.first = rec[0];
    // A row starting at cell 19 is in column 5 and has 2 cells left in the grid. With four
    // letters, the overflow is 2. The count is capped so that the overflow never exceeds one bank.
    const int in_grid = 7 - r.first % 7;
    r.count = std::min<int>(rec[1], in_grid + kOverflowBank);
    r.overflow = std::max(0, r.count - in_grid);
    r.label_column = rec[2] & 1;
    r.label_row = rec[3];
    return r;
}

// Must agree with where menu_render_labels draws: label rows 3, 2 and 1 give y 440, 464 and 488.
int label_y(const Row& r) { return 512 - 24 * r.label_row; }

// Texture page of 4-bit texels at VRAM (704, y) for any y a row may give.
u16 label_page(int y) { return static_cast<u16>(0x0B | (y >= 256 ? 0x10 : 0) | (y >= 512 ? 0x800 : 0)); }

PolySprite& overflow_record(int b, int j) { return menu_record(kOverflow + kOverflowBank * b + j); }

// The angles of a cell turning over at frame t of 16.
void turn(PolySprite& s, int t)
{
    // With 4096 as a full circle, vy climbs to a half turn of 2048 at frame 8 and comes back to 0
    // at frame 16.
    s.rotation.vy = static_cast<s16>(t <= 8 ? 256 * t : 2048 - 256 * (t - 8));
    // Frames 0 to 16 are 17 calls. Leaving out frame 8 makes 16 steps of 256, exactly one full
    // circle, so the cell ends at the vz it began with. A skipped or repeated frame would leave it
    // tilted.
    if (t != 8)
        s.rotation.vz = static_cast<s16>((s.rotation.vz + 256) & 4095);
}

void set_letter(PolySprite& s, const Row& r, int letter, u16 clut)
{
    s.tpage = label_page(label_y(r));
    // Each letter is 16 texels wide and a label column six letters, so column 1 starts at u 96.
    // That is x 728 in VRAM: 24 pixels past 704, each holding four 4-bit texels.
    s.u = static_cast<u8>(16 * (6 * r.label_column + letter));
    s.v = static_cast<u8>(label_y(r) & 0xFF);
    s.clut = clut;
    s.attribute = 0;
}

// One frame of a row's turn, with the counter and bank given; `middle` changes the cells.
template <typename Middle> s32 flip_row(s32 index, s16& t, int b, bool overflow_after_middle, Middle middle)
{
    const Row r = row_of(index);
    if (g_menu_sprites != nullptr && r.count > 0) {
        // The cells change before this frame's drawing, so frame 9 already shows the new contents.
        if (t == 9)
            middle(r);
        const int column = r.first % 7;
        for (int j = 0; j < r.count; j++) {
            // For a row starting in column 5, letters 0 and 1 use grid cells and letter 2 is the
            // first to take an overflow record.
            const bool over = j + column > 6;
            const int number = over ? kOverflow + kOverflowBank * b + (j + column - 7) : kIcon0 + r.first + j;
            PolySprite& s = menu_record(number);
            // Cells that are not drawn this frame are turned as well, otherwise their angles would
            // not come full circle by frame 16.
            turn(s, t);
            // Turning to a label, the overflow letters appear from frame 9 on. Turning to icons,
            // they are shown up to frame 8 and then gone.
            if (over && (t <= 8) == overflow_after_middle)
                continue;
            sprite_sort_rotated(&s, ot(), number);
        }
    }
    // The counter runs even without records or with an empty row, so a caller waiting for 1 still
    // gets it on the 17th call.
    if (t == 16) {
        t = 0;
        return 1;
    }
    t++;
    return 0;
}

// Whether cell n is one of a row's cells inside the grid.
bool in_row(int n, s32 index)
{
    const Row r = row_of(index);
    // Only cells inside the grid count. Letters in overflow records have no grid cell to mask.
    return r.count > 0 && n >= r.first && n < r.first + r.count - r.overflow;
}

void sort_panel_and_version(int position)
{
    sprite_sort_rotated(&menu_record(7), ot(), position);
    sprite_sort_rotated(&menu_record(6), ot(), position);
}

// The grid's fixed place of cell n: icon and background.
int cell_dx(int n, int step) { return step * (n % 7 - 3); }
// Measured from the centre cell, 24, which gets 0 both ways. Cell 8 is in column 1, row 1, so a
// step of 24 gives -48 and -48.
int cell_dy(int n, int step) { return step * (n / 7 - 3); }

void set_panel(PolySprite& s, s16 x, s16 y, u16 w, u16 h, u16 page, u16 clut, u8 u, u8 v, u32 attribute = 0)
{
    s.x = x;
    s.y = y;
    s.w = w;
    s.h = h;
    s.tpage = page;
    s.clut = clut;
    s.u = u;
    s.v = v;
    s.attribute = attribute;
}

// The widths are written by menu_render_labels, which therefore has to run before
// menu_sprites_init.
s16 label_width(u32 address) { return game_var<s16>(address); }

// An 8-byte game text, ended within its bytes.
s32 render_text(u32 address, int x, int y, int mode, int cells)
{
    ArenaFrame frame;
    char* text = frame.take<char>(9);
    std::memcpy(text, game_ptr<char>(address), 8);
    return font_render_string(text, x, y, mode, cells);
}

s32 render_literal(const char* literal, int x, int y, int mode, int cells)
{
    ArenaFrame frame;
    char* text = frame.take<char>(32);
    std::snprintf(text, 32, "%s", literal);
    return font_render_string(text, x, y, mode, cells);
}

} // namespace

void menu_cell_set_icon_impl(s32 n)
{
    if (g_menu_sprites == nullptr || n < 0 || n >= kMenuCells)
        return;
    menu_set_icon(menu_record(kIcon0 + n), n);
}

void menu_load_texture_impl()
{
    u32* table = game_ptr<u32>(VAR_g_bin_file_table);
    const u32 size = table[2 * kMenuPictureEntry + 1];
    // The unpacked size is read from bytes 4 to 7 of the packed data, so an entry shorter than 8
    // bytes is not loaded.
    u8* packed = size >= 8 ? static_cast<u8*>(heap_alloc(size)) : nullptr;
    if (packed == nullptr) {
        vorl_say(stdout, "[vorl] no heap room for the menu picture (%u bytes); the menu stays blank\n", size);
        std::fflush(stdout);
        anim_frame() = 0;
        return;
    }
    const s32 slot = cd_load_archive_entry_within(kBinArchiveFile, kMenuPictureEntry, table, packed, size);
    cd_wait_load(slot, loading_anim_tick);
    // A negative slot means the read was refused and the block holds nothing to unpack. The size
    // limit keeps the cast to s32 from turning negative.
    u8* picture =
        slot >= 0 && size <= 0x7FFFFFFF ? static_cast<u8*>(lz_decompress(packed, static_cast<s32>(size))) : nullptr;
    if (picture == nullptr) {
        vorl_say(stdout, "[vorl] the menu picture does not unpack; the menu stays blank\n");
        std::fflush(stdout);
    } else {
        u32 unpacked;
        std::memcpy(&unpacked, packed + 4, sizeof unpacked);
        // The size claimed in the packed header is cut to the memory the picture lies in. The
        // image goes to (640, 456), which is v 200 on the panel page.
        tim_picture_upload_within(picture, memory_bounded_size(picture, unpacked), 0, 483, RECT {640, 456, 62, 48});
        heap_free(picture);
    }
    heap_free(packed);
    anim_frame() = 0;
}

void menu_render_labels_impl()
{
    render_text(VAR_g_menu_str_site, 704, 440, 0, 1);
    render_text(VAR_g_menu_str_save, 704, 464, 0, 1);
    render_text(VAR_g_menu_str_exit, 704, 488, 0, 1);
    render_text(VAR_g_menu_str_load, 728, 440, 0, 1);
    render_text(VAR_g_menu_str_about, 728, 464, 0, 1);
    render_text(VAR_g_menu_str_change, 728, 488, 0, 1);
    // The remaining texts are not spelled in cells. Their returned widths are kept to size or
    // centre their sprites.
    game_var<s16>(VAR_g_label_w_sure) = static_cast<s16>(render_literal("Are you sure?", 704, 368, 0, 0));
    ArenaFrame frame;
    char* yes = frame.take<char>(5);
    char* no = frame.take<char>(5);
    std::memcpy(yes, game_ptr<char>(VAR_g_menu_str_yes), 4);
    std::memcpy(no, game_ptr<char>(VAR_g_menu_str_no), 4);
    game_var<s16>(VAR_g_label_w_yes) = static_cast<s16>(font_render_string(yes, 704, 392, 0, 0));
    game_var<s16>(VAR_g_label_w_no) = static_cast<s16>(font_render_string(no, 704, 416, 0, 0));
    char* version = frame.take<char>(32);
    // The stored level counts from 0, so level 0 reads "Application Version 1.0".
    std::snprintf(version, 32, "Application Version %d.0", game_var<s16>(VAR_g_sskn_level) + 1);
    game_var<s16>(VAR_g_label_w_version) = static_cast<s16>(font_render_string(version, 704, 344, 1, 1));
    game_var<s16>(VAR_g_label_w_permission) = static_cast<s16>(render_literal("Permission ", 704, 320, 0, 0));
    game_var<s16>(VAR_g_label_w_denied) = static_cast<s16>(render_text(VAR_g_menu_str_denied, 704, 296, 0, 0));
}

void menu_sprites_init_impl()
{
    if (g_menu_sprites == nullptr)
        return;
    menu_records_reset(kMenuRecords);
    const s16 wp = label_width(VAR_g_label_w_permission), wd = label_width(VAR_g_label_w_denied);
    set_panel(menu_record(0), 83, 108, label_width(VAR_g_label_w_sure), 24, kLabelPage, kLabelClut, 0, 112);
    // Records 1 and 2 are the left and right halves of one bar across the 320-pixel screen, the
    // right one mirrored from the same texels.
    set_panel(menu_record(1), 0, 105, 160, 25, kPanelPage, kPanelClut, 64, 224, kSemiTransparent);
    set_panel(menu_record(2), 160, 105, 160, 25, kPanelPage, kPanelClut, 64, 224, kSemiTransparent | kMirror);
    set_panel(menu_record(3), 40, 143, label_width(VAR_g_label_w_yes), 24, kLabelPage, kLabelClut, 0, 136);
    set_panel(menu_record(4), 243, 143, label_width(VAR_g_label_w_no), 24, kLabelPage, kLabelClut, 0, 160);
    set_panel(menu_record(5), 230, 140, 51, 25, kPanelPage, kPanelClut, 192, 200, kSemiTransparent);
    set_panel(menu_record(6), 140, 209, 40, 10, kPanelPage, kPanelClut, 194, 202, kSemiTransparent);
    // With 4096 as a scale of one, these are 7 and 5, making the 40 x 10 panel 280 x 50.
    menu_record(6).scalex = 28672;
    menu_record(6).scaley = 20480;
    set_panel(menu_record(7), static_cast<s16>(160 - label_width(VAR_g_label_w_version) / 2), 200, 256, 16, kLabelPage,
              kLetterClut, 0, 88);
    // The two texts are centred as one line: widths of 100 and 60 put the first at x 80 and the
    // second at 180.
    const s16 x8 = static_cast<s16>(160 - (wp + wd) / 2);
    set_panel(menu_record(8), x8, 108, wp, 24, kLabelPage, kLabelClut, 0, 64);
    set_panel(menu_record(9), static_cast<s16>(x8 + wp), 108, wd, 24, kLabelPage, kLabelClut, 0, 40);
    for (int n = 0; n < kMenuCells; n++) {
        PolySprite& icon = menu_record(kIcon0 + n);
        icon.x = 152;
        icon.y = 96;
        menu_set_icon(icon, n);
        // A quarter turn on two axes, which the opening takes back in 16 steps of 64. Changing
        // either number alone leaves the open grid askew.
        icon.rotation = SVECTOR {0, 1024, 1024, 0};
        PolySprite& back = menu_record(kBack0 + n);
        set_panel(back, 153, 97, 14, 14, kPanelPage, kPanelClut, 0, 232, menu_flip_bits(n, kMirror, 0x400000u));
        back.rotation = SVECTOR {0, 1024, 1024, 0};
    }
}

s32 menu_open_impl()
{
    s16& f = anim_frame();
    if (f == 0) {
        // When the allocation fails the counter stays at 0, so the next call tries again.
        if (!menu_records_alloc(kMenuRecords, "menu"))
            return 0;
        menu_render_labels();
        menu_sprites_init();
    }
    if (g_menu_sprites == nullptr)
        return 0;
    if (f <= 16) {
        for (int n = 0; n < kMenuCells; n++) {
            PolySprite& icon = menu_record(kIcon0 + n);
            PolySprite& back = menu_record(kBack0 + n);
            // Multiplied before dividing, so the cells move evenly and land exactly at frame 16.
            // Cell 0 has an offset of -72: at frame 8 its x is 152 - 36 = 116.
            icon.x = static_cast<s16>(152 + cell_dx(n, 24) * f / 16);
            icon.y = static_cast<s16>(96 + cell_dy(n, 24) * f / 16);
            back.x = static_cast<s16>(153 + cell_dx(n, 21) * f / 16);
            back.y = static_cast<s16>(97 + cell_dy(n, 21) * f / 16);
            if (f >= 1) {
                for (PolySprite* s : {&icon, &back}) {
                    s->rotation.vy = static_cast<s16>(s->rotation.vy - 64);
                    s->rotation.vz = static_cast<s16>(s->rotation.vz - 64);
                }
            }
            sprite_sort_rotated(&icon, ot(), kIcon0 + n);
            sprite_sort_rotated(&back, ot(), kBack0 + n);
        }
        f++;
        return 0;
    }
    if (f <= 81) {
        struct FirstLetter {
            int cell, y, u;
        };
        static constexpr FirstLetter kFirstLetters[5] = {
            {8, 440, 96}, {19, 464, 96}, {24, 488, 96}, {36, 464, 0}, {47, 488, 0}};
        const u8* order = game_ptr<u8>(VAR_g_menu_cell_unfold_order);
        for (int n = 0; n < kMenuCells; n++) {
            PolySprite& icon = menu_record(kIcon0 + n);
            const int s = order[n];
            // A cell of step s begins at frame 17 + 4s and turns for 17 frames. Step 12 runs from
            // 65 to 81, the last frame of this phase, so a larger step would be cut off in
            // mid-turn.
            if ((f - 17) / 4 >= s) {
                const int e = f - 4 * s - 17;
                if (e >= 0 && e <= 16)
                    turn(icon, e);
                if (e == 9) {
                    // Five cells come out of their turn showing a label's first letter instead of
                    // an icon. The cells are fixed here, not read from the row table, so a row
                    // moved in that table does not move its letter.
                    for (const FirstLetter& l : kFirstLetters) {
                        if (l.cell != n)
                            continue;
                        icon.tpage = GetTPage(0, 0, 704, l.y);
                        icon.u = static_cast<u8>(l.u);
                        icon.v = static_cast<u8>(l.y & 0xFF);
                        icon.clut = kLetterClut;
                        icon.attribute = 0;
                    }
                }
            }
            sprite_sort_rotated(&icon, ot(), kIcon0 + n);
            sprite_sort_poly(&menu_record(kBack0 + n), ot(), kBack0 + n);
        }
        f++;
        return 0;
    }
    // Row 2 is left out of the grid because the flip below draws its cells itself. The counter
    // stays at 82 until that flip is done.
    menu_draw_grid_masked(2, -1);
    if (menu_row_flip_to_label(2) != 0) {
        game_var<s16>(VAR_g_menu_busy) = 0;
        // The overflow letters were written to bank 0, and menu_draw shows the bank that is not
        // current, so the current one becomes 1.
        bank() = 1;
        game_var<s16>(VAR_g_menu_state) = kMenuRows;
        f = 0;
        return 1;
    }
    bank() = 0;
    game_var<s16>(VAR_g_menu_row) = 2;
    return 0;
}

s32 menu_row_flip_to_label_impl(s32 index)
{
    // The row turning to its label writes the current bank, while menu_row_flip_to_icons takes the
    // other. Neither switches the bank, which has to happen between two row changes.
    const int b = bank() & 1;
    return flip_row(index, flip_frames()[0], b, true, [b](const Row& r) {
        for (int j = 0; j < r.overflow; j++) {
            PolySprite& s = overflow_record(b, j);
            // Continues the grid's spacing: the last column's icons are at x 152 + 72 = 224, so
            // the next place is 248. The y likewise equals that of the row's icons.
            s.x = static_cast<s16>(248 + 24 * j);
            s.y = static_cast<s16>(24 * (r.first / 7 + 1));
            s.w = 16;
            s.h = 24;
            s.clut = kLetterClutRest;
            s.tpage = label_page(label_y(r));
            // Picks up at the first letter that did not fit: with two letters in the grid,
            // overflow cell 0 shows letter 2.
            s.u = static_cast<u8>(16 * (6 * r.label_column + r.count - r.overflow + j));
            s.v = static_cast<u8>(label_y(r) & 0xFF);
        }
        for (int j = 0; j < r.count - r.overflow; j++)
            set_letter(menu_record(kIcon0 + r.first + j), r, j, j == 0 ? kFirstLetterClut : kLetterClutRest);
    });
}

s32 menu_row_flip_to_icons_impl(s32 index)
{
    const int b = 1 - (bank() & 1);
    return flip_row(index, flip_frames()[1], b, false, [](const Row& r) {
        // Starts at 1 because the first cell keeps its letter and only goes back to the plain
        // letter palette.
        for (int j = 1; j < r.count - r.overflow; j++)
            menu_cell_set_icon(r.first + j);
        menu_record(kIcon0 + r.first).clut = kLetterClut;
    });
}

void menu_draw_impl()
{
    if (g_menu_sprites == nullptr)
        return;
    for (int n = 0; n < kMenuCells; n++) {
        sprite_sort_poly(&menu_record(kIcon0 + n), ot(), kIcon0 + n);
        sprite_sort_poly(&menu_record(kBack0 + n), ot(), kBack0 + n);
    }
    const Row r = row_of(game_var<s16>(VAR_g_menu_row));
    // The settled row's overflow is in the bank that is not current, the same one
    // menu_row_flip_to_icons will turn away.
    const int b = 1 - (bank() & 1);
    for (int j = 0; j < r.overflow; j++) {
        const int number = kOverflow + kOverflowBank * b + j;
        sprite_sort_poly(&menu_record(number), ot(), number);
    }
    const s16 state = game_var<s16>(VAR_g_menu_state);
    struct Shown {
        int record, position;
    };
    // Pairs of record and position. Lower positions are drawn later, so the question at 1 lies
    // over its bar at 2, and the answers at 3 over the panel at 4.
    static constexpr Shown kConfirm[] = {{0, 1}, {1, 2}, {2, 2}, {3, 3}, {4, 3}, {5, 4}};
    static constexpr Shown kDenied[] = {{8, 1}, {9, 1}, {1, 2}, {2, 2}};
    if (state == kMenuConfirm)
        for (const Shown& s : kConfirm)
            sprite_sort_poly(&menu_record(s.record), ot(), s.position);
    if (state == kMenuDenied)
        for (const Shown& s : kDenied)
            sprite_sort_poly(&menu_record(s.record), ot(), s.position);
    sort_panel_and_version(5);
}

void menu_draw_grid_masked_impl(s32 a, s32 b)
{
    if (g_menu_sprites == nullptr)
        return;
    // Icons of up to two rows are left out, for the flips that draw them in the same frame.
    // Backgrounds are drawn for every cell.
    for (int n = 0; n < kMenuCells; n++)
        if (!in_row(n, a) && !in_row(n, b))
            sprite_sort_poly(&menu_record(kIcon0 + n), ot(), kIcon0 + n);
    for (int n = 0; n < kMenuCells; n++)
        sprite_sort_poly(&menu_record(kBack0 + n), ot(), kBack0 + n);
    sort_panel_and_version(4);
}

s32 menu_confirm_show_impl()
{
    if (g_menu_sprites != nullptr) {
        static constexpr int kPositions[6] = {0, 1, 1, 2, 2, 3};
        for (int k = 0; k < 6; k++)
            sprite_sort_poly(&menu_record(k), ot(), kPositions[k]);
    }
    s16& f = anim_frame();
    // Counts 0 to 8, so the ninth call returns 1. It does so without records too, and whoever
    // waits for the box is not held up.
    if (f >= 8) {
        f = 0;
        return 1;
    }
    f++;
    return 0;
}

// Hiding takes the same nine frames as showing, and the same counter.
s32 menu_confirm_hide_impl() { return menu_confirm_show(); }

s32 menu_close_impl()
{
    // With no records there is nothing to close, and reporting it done at once keeps a caller from
    // waiting forever.
    if (g_menu_sprites == nullptr)
        return 1;
    s16& f = anim_frame();
    const s16 row = game_var<s16>(VAR_g_menu_row);
    // The counter stays at 0 while the selected row turns back to icons, and becomes 1 only when
    // that turn is finished.
    if (f == 0) {
        if (menu_row_flip_to_icons(row) != 0)
            f = 1;
        menu_draw_grid_masked(row, -1);
        return 0;
    }
    for (int n = 0; n < kMenuCells; n++) {
        for (int k = 0; k < 2; k++) {
            PolySprite& s = menu_record((k == 0 ? kIcon0 : kBack0) + n);
            // Speed grows with the distance from the centre: the outermost columns move 15 pixels
            // a frame, 240 over the 16 frames, while cell 24 only spins.
            s.x = static_cast<s16>(s.x + cell_dx(n, 5));
            s.y = static_cast<s16>(s.y + cell_dy(n, 5));
            s.rotation.vy = static_cast<s16>(s.rotation.vy + 64);
            s.rotation.vz = static_cast<s16>(s.rotation.vz + 64);
            sprite_sort_rotated(&s, ot(), (k == 0 ? kIcon0 : kBack0) + n);
        }
    }
    // The records go only after the last frame's cells have been sorted from them.
    if (f >= 16) {
        menu_records_free();
        f = 0;
        return 1;
    }
    f++;
    return 0;
}

void menu_sprites_free_impl()
{
    menu_records_free();
    // menu_open allocates only at frame 0, so a counter left elsewhere would keep the menu from
    // ever opening again.
    anim_frame() = 0;
}
