// The site's text window: the name under the cursor in large letters, framed by two bars
// and one or four boxes with the node's text lines in the small font. It idles, leaves
// (the letters fly one after another to a target while the frame slides away) and enters
// (the letters unfold from the new place while the frame slides in). Also the site's
// three-piece notice.
//
// Titles hold at most 15 letters (the letter arrays have 16 entries); longer texts from
// the disc or a mod are cut there. A title of one letter or none ends its animations by
// the frame count alone, since it has no later letter whose steps could end them.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "console/core/events.h"
#include "console/gpu/gpu.h"
#include "game/system/cd_loader.h"
#include "game/gfx/loading_anim.h"
#include "game/system/game_memory.h"
#include "game/gfx/gfx_core.h"
#include "game/gfx/gfx_states.h"
#include "console/gs/gs.h"
#include "game/registry/game_tables.h"
#include "game/registry/game_types.h"
#include "game/system/tim_loader.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_impls.gen.h"
#include "game/registry/game_variables.gen.h"
#include "game/registry/node_record.h"

namespace {

constexpr int kMaxLetters = 15;
constexpr int kLetterSlots = 16;
// Bytes from one label to the next; 15 characters and their end fit within it.
constexpr int kLabelSlot = 18;
constexpr int kLabelShown = 15;
constexpr int kNameShown = 6;
constexpr int kLabelStrings = VAR_g_node_label_strings_COUNT;
// The site grid has 24 cells to a row, 12 bytes each, and a cell starts with its node number.
constexpr int kGridCells = 23 * 24;
constexpr int kGridCellSize = 12;

// Bits of the GS sprite attribute: 30 turns on semi-transparency, 23 flips the picture left to
// right.
constexpr u32 kSemiTransparent = 0x40000000u;
constexpr u32 kMirror = 0x800000u;
constexpr s16 kBar0Width = 248, kBar1Width = 256;

enum BinEntry : s32 { kFramePicture = 0, kFontPicture = 1, kNoticePicture = 9 };
// The font buffer lies in game memory and has this fixed size; both the load and open_font hold to
// it.
constexpr u32 kFontRoom = 17536;
constexpr u32 kFrameRoom = 4608;

// VRAM of the window's images.
constexpr s16 kTitleX = 256, kTitleY = 480;
struct Place {
    s16 x, y;
};
// VRAM places of the four label images. render_labels draws into them and the box_label sprites
// show them, so the two must agree.
constexpr Place kLabelImages[4] = {{384, 480}, {384, 496}, {448, 480}, {448, 496}};

s16& state() { return game_var<s16>(VAR_g_text_window_state); }
s16& frame_mode() { return game_var<s16>(VAR_g_text_window_frame_mode); }
s16& next_frame_mode() { return game_var<s16>(VAR_g_text_window_next_frame_mode); }
s16& anim_frame() { return game_var<s16>(VAR_g_text_window_anim_frame); }
s16& win_x() { return game_var<s16>(VAR_g_text_window_x); }
s16& win_y() { return game_var<s16>(VAR_g_text_window_y); }
// The place the window moves to. It is read afresh each frame of the leave, so it has to hold
// still until end_leave has taken it over.
s16 target_x() { return game_var<s16>(VAR_g_text_window_target_x); }
s16 target_y() { return game_var<s16>(VAR_g_text_window_target_y); }
s16& char_count() { return game_var<s16>(VAR_g_text_window_char_count); }
// Set while the window leaves, enters or shows a selection; the end of the enter clears it.
s16& busy() { return game_var<s16>(VAR_g_text_window_busy); }
s16* widths() { return game_ptr<s16>(VAR_g_text_window_char_widths); }
// Per letter, the frames it still waits and the animation steps it has made; the leave and the
// enter both use them.
s16* delays() { return game_ptr<s16>(VAR_g_text_window_char_delay); }
s16* steps() { return game_ptr<s16>(VAR_g_text_window_char_step); }
char* message() { return game_ptr<char>(VAR_g_text_window_message); }
char* label(int k) { return game_ptr<char>(VAR_g_text_window_labels) + k * kLabelSlot; }
GsSPRITE* letters() { return game_ptr<GsSPRITE>(VAR_g_text_window_char_sprites); }
GsSPRITE* bar(int k)
{
    return game_ptr<GsSPRITE>(k == 0 ? VAR_g_text_window_bar_sprite0 : VAR_g_text_window_bar_sprite1);
}
GsSPRITE* box(int k) { return game_ptr<GsSPRITE>(VAR_g_text_window_option_boxes) + k; }
GsSPRITE* box_label(int k) { return game_ptr<GsSPRITE>(VAR_g_text_window_option_labels) + k; }

GsOT* ot() { return gfx_ot_2d(game_var<s32>(VAR_g_frame_buffer_index)); }

// Letters of the title that are laid out: the count kept by the layout, within the arrays.
int letter_count() { return std::clamp<int>(char_count(), 0, kMaxLetters); }

// Copies at most `max` characters of text (null: none) to out and ends it there.
void copy_text(char* out, const char* text, int max)
{
    // `out` needs room for max + 1 characters, as the end mark comes after the last one copied.
    int n = 0;
    if (text != nullptr) {
        const int room = static_cast<int>(memory_bounded_size(text, static_cast<u32>(max)));
        while (n < room && text[n] != '\0') {
            out[n] = text[n];
            n++;
        }
    }
    out[n] = '\0';
}

// Where the window's pieces went in the frame being made: subtitles keep off the window
// while it shows, and only then.
struct DrawnBox {
    bool any;
    uint32_t frame;
    int x0, y0, x1, y1;
};
DrawnBox s_drawn {};

// The first piece of a new frame replaces the box, later pieces widen it. A 16x24 letter at (100,
// 50) and then a 136x16 box at (181, 70) give (100, 50) to (317, 86).
void note_drawn(int x, int y, int w, int h)
{
    const uint32_t frame = ZazE_CompletedFrames();
    if (!s_drawn.any || s_drawn.frame != frame) {
        s_drawn = {true, frame, x, y, x + w, y + h};
        return;
    }
    s_drawn.x0 = std::min(s_drawn.x0, x);
    s_drawn.y0 = std::min(s_drawn.y0, y);
    s_drawn.x1 = std::max(s_drawn.x1, x + w);
    s_drawn.y1 = std::max(s_drawn.y1, y + h);
}

void sort_at(GsSPRITE* s, int x, int y, int position)
{
    s->x = static_cast<s16>(x);
    s->y = static_cast<s16>(y);
    // The position is noted after the cast to 16 bits, so the box holds the numbers the sprite
    // really carries.
    note_drawn(s->x, s->y, s->w, s->h);
    GsSortFastSprite(s, ot(), static_cast<u16>(position));
}

// A piece of the frame: as it is on the left, mirrored on the right (about its centre).
void sort_frame_piece(GsSPRITE* s, bool right, int x, int y, int position)
{
    s->x = static_cast<s16>(x);
    s->y = static_cast<s16>(y);
    if (right) {
        s->attribute |= kMirror;
        note_drawn(s->x - s->mx, s->y - s->my, s->w, s->h);
        GsSortSprite(s, ot(), static_cast<u16>(position));
    } else {
        // The sprites live on from frame to frame, so the mirror bit of an earlier window on the
        // right has to be taken off again.
        s->attribute &= ~kMirror;
        note_drawn(s->x, s->y, s->w, s->h);
        GsSortFastSprite(s, ot(), static_cast<u16>(position));
    }
}

// ---- Layout of the frame ----

struct Layout {
    bool right; // the window at x 160 or more: the frame mirrored
    bool below; // the boxes under the title
    bool four; // four boxes, else one
};

Layout layout_for(s16 row, s16 col)
{
    // The column as seen from the front of the turned cylinder, 0 to 7. The mask also wraps
    // negative differences: column 1 at rotation 6 gives -5, which becomes 3.
    const int column = static_cast<int>((int64_t {col} - game_var<s32>(VAR_g_site_rotation)) & 7);
    // Every third row, from row 0 on, has its boxes above the title, except in seen column 3,
    // where they stay below.
    return {win_x() >= 160, row % 3 != 0 || column == 3, game_var<s16>(VAR_g_text_window_show_options) != 0};
}

struct BarPlaces {
    int x0, y0, x1, y1;
};

// The mirrored side goes through GsSortSprite and the plain side through GsSortFastSprite, and
// each branch's numbers fit only its own call: y - 102 on the right answers to y + 18 on the left.
// The half widths are there because a mirrored piece is placed by its centre.
BarPlaces idle_bars(const Layout& l)
{
    const int x = win_x(), y = win_y();
    if (l.right)
        return {x + kBar0Width / 2 - 161, y - 102, x + kBar1Width / 2 - 408, y - 108};
    return {x - 156, y + 18, x + 77, y + 12};
}

struct BoxPlace {
    int box_x, box_y, label_x, label_y;
};

// The idle place of box k (0 with one box).
BoxPlace idle_box(const Layout& l, int k)
{
    // Only the height follows the window; the x values are fixed columns of the screen. Four boxes
    // stand 17 pixels apart, each 6 further left, or further right when mirrored. On the left
    // below the title, box 2 is at (169, y + 54) and its label at (176, y + 56). Label heights are
    // the same on both sides, since labels are never mirrored.
    const int y = win_y();
    if (l.four) {
        const int dy = 17 * k;
        if (l.right)
            return l.below ? BoxPlace {6 * k - 88, y + dy - 100, 13 + 6 * k, y + dy + 22}
                           : BoxPlace {6 * k - 88, y + dy - 167, 13 + 6 * k, y + dy - 45};
        return l.below ? BoxPlace {181 - 6 * k, y + dy + 20, 188 - 6 * k, y + dy + 22}
                       : BoxPlace {181 - 6 * k, y + dy - 47, 188 - 6 * k, y + dy - 45};
    }
    if (l.right)
        return l.below ? BoxPlace {-88, y - 100, 13, y + 22} : BoxPlace {-70, y - 116, 31, y + 6};
    return l.below ? BoxPlace {181, y + 20, 188, y + 22} : BoxPlace {163, y + 4, 170, y + 6};
}

// Letters take positions 2 to n + 1, boxes n + 2 and the bars the two after that, so the title
// lies in front. With five letters that is 2 to 6, then 7, then 8 and 9.
void sort_bars(const Layout& l, const BarPlaces& b, int n)
{
    sort_frame_piece(bar(0), l.right, b.x0, b.y0, n + 3);
    sort_frame_piece(bar(1), l.right, b.x1, b.y1, n + 4);
}

// The boxes with their labels, each moved by `shift(k, place)`.
template <typename Shift> void sort_boxes(const Layout& l, int n, Shift shift)
{
    for (int k = 0; k < (l.four ? 4 : 1); k++) {
        BoxPlace p = idle_box(l, k);
        shift(k, p);
        // The label is sorted before its box at the same position: what is linked in later is
        // drawn earlier, so the box ends up behind its text.
        sort_at(box_label(k), p.label_x, p.label_y, n + 2);
        sort_frame_piece(box(k), l.right, p.box_x, p.box_y, n + 2);
    }
}

// ---- Letters ----

int idle_letter_x(int i)
{
    // Each letter starts where the widths before it end. With widths 12, 10 and 14, letter 2
    // stands at the window's x + 22.
    int x = win_x();
    for (int j = 0; j < i; j++)
        x += widths()[j];
    return x;
}

void sort_letter(int i, int x, int y) { sort_at(&letters()[i], x, y, i + 2); }

void sort_idle_letters(int from, int n)
{
    for (int i = from; i < n; i++)
        sort_letter(i, idle_letter_x(i), win_y());
}

// Letter i on its way from its idle place to the target, one quarter a step.
void sort_flying_letter(int i)
{
    // From 40 to a target of 100 a letter shows at 40, 55, 70, 85 and then 100. The start is
    // worked out again from the window's place each time, so that place must not change before the
    // last letter has arrived.
    const int s = steps()[i];
    const int x0 = idle_letter_x(i), y0 = win_y();
    if (s <= 3)
        sort_letter(i, x0 + s * (target_x() - x0) / 4, y0 + s * (target_y() - y0) / 4);
    else
        sort_letter(i, target_x(), target_y());
    steps()[i]++;
}

void reset_modes()
{
    frame_mode() = kTextFrameFull;
    next_frame_mode() = kTextNextUnchanged;
    state() = kTextWindowIdle;
}

void reset_letter_steps()
{
    // All slots are reset, not just those in use, because the next title may be longer. A delay of
    // 1 makes each letter start one frame after the one before it, as the loops stop at the first
    // letter that still waits.
    for (int i = 0; i < kLetterSlots; i++) {
        delays()[i] = 1;
        steps()[i] = 0;
    }
}

void begin_leave()
{
    state() = kTextWindowLeave;
    anim_frame() = 0;
    busy() = 1;
    reset_letter_steps();
}

void render_labels()
{
    for (int k = 0; k < 4; k++)
        font_render_string(label(k), kLabelImages[k].x, kLabelImages[k].y, 1, 1);
}

// The last letter that moves: with one letter or none, none does.
bool last_letter_past(int n, int step) { return n >= 2 && steps()[n - 1] > step; }

// Turns the finished leave into an enter: the target becomes the window's place, and the next name
// becomes the title. The label strings are drawn as they stand, so they must already hold the new
// lines.
void end_leave()
{
    if (frame_mode() == kTextFrameSelect)
        frame_mode() = kTextFrameFull;
    state() = kTextWindowEnter;
    win_x() = target_x();
    win_y() = target_y();
    anim_frame() = 0;
    copy_text(message(), game_ptr<char>(VAR_g_text_window_next_name), kMaxLetters);
    // This comes before the message is built, because the build picks the letters' palette by the
    // next frame mode. A pending full frame is used up here, while a letters-only mode stays
    // pending and keeps its palette.
    if (next_frame_mode() == kTextNextLetters) {
        frame_mode() = kTextFrameLetters;
    } else if (next_frame_mode() == kTextNextFull) {
        frame_mode() = kTextFrameFull;
        next_frame_mode() = kTextNextUnchanged;
    }
    text_window_build_message();
    render_labels();
    reset_letter_steps();
    snd_stop_anim_sfx();
}

// ---- Pictures ----

u32 bin_entry_size(s32 entry) { return game_ptr<u32>(VAR_g_bin_file_table)[2 * entry + 1]; }

// Queues a BIN.BIN entry into `dest` (at most `room` bytes); -1 when it can't be queued.
s32 queue_entry(s32 entry, u8* dest, u32 room)
{
    if (dest == nullptr)
        return -1;
    return cd_load_archive_entry_within(kBinArchiveFile, entry, game_ptr<u32>(VAR_g_bin_file_table), dest, room);
}

void wait_entry(s32 slot)
{
    cd_wait_load(slot, loading_anim_tick);
}

// A heap block for a picture; without room the picture stays out, and that is said.
u8* picture_block(u32 size, const char* what)
{
    // An entry of size 0 counts as no room as well. The caller owns the block and frees it.
    u8* block = size != 0 ? static_cast<u8*>(heap_alloc(size)) : nullptr;
    if (block == nullptr) {
        vorl_say(stdout, "[vorl] no heap room for the %s (%u bytes); it stays blank\n", what, size);
        std::fflush(stdout);
    }
    return block;
}

void open_font(u32 size)
{
    u8* tim_bytes = game_ptr<u8>(VAR_g_font_tim);
    // A picture larger than the buffer can't have been loaded whole, so it isn't read at all.
    if (size > kFontRoom) {
        vorl_say(stdout, "[vorl] the font picture has %u bytes, more than its %u; the letters stay blank\n", size,
                 kFontRoom);
        std::fflush(stdout);
        g_font_pixels = nullptr;
        return;
    }
    TIM_IMAGE tim;
    if (!tim_picture_read(tim_bytes, size, &tim)) {
        vorl_say(stdout, "[vorl] the font picture is damaged; the letters stay blank\n");
        std::fflush(stdout);
        g_font_pixels = nullptr;
        return;
    }
    // The pixels are used where they lie in the font buffer, since each title copies its glyphs
    // from there; only the palette goes to VRAM. The buffer must therefore stay as it is.
    g_font_pixels = reinterpret_cast<u8*>(tim.paddr);
    tim_picture_load_clut(tim, tim_bytes, size, 0, 481);
}

void set_up_frame_sprites()
{
    // The page is that of the frame picture uploaded to (320, 480). A page starts at row 256, so
    // that picture begins at v 224. The last argument is half the width, the centre a mirrored
    // piece turns about.
    const u16 page = GetTPage(0, 0, 320, 480);
    sprite_init(bar(0), 0, 0, kBar0Width, 8, page, 0, 224, 0, 482, kSemiTransparent, 124);
    sprite_init(bar(1), 0, 0, kBar1Width, 8, page, 0, 232, 0, 482, kSemiTransparent, 128);
    for (int k = 0; k < 4; k++) {
        sprite_init(box(k), 0, 0, 136, 16, page, 0, 240, 0, 482, kSemiTransparent, 68);
        // Pages 22 and 23 start at x 384 and 448, row 256, so v 224 and 240 are rows 480 and 496,
        // the four places of kLabelImages in order.
        sprite_init(box_label(k), 0, 0, 120, 16, k < 2 ? 22 : 23, 0, (k & 1) ? 240 : 224, 0, 481, 0, 0);
    }
}

} // namespace

bool text_window_drawn_since(uint32_t frame, int* x0, int* y0, int* x1, int* y1)
{
    // The signed difference keeps the order right when the frame counter wraps: drawn in frame 1
    // counts as after frame 0xFFFFFFFE. When the answer is false the outputs are left untouched.
    if (!s_drawn.any || static_cast<int32_t>(s_drawn.frame - frame) < 0)
        return false;
    *x0 = s_drawn.x0;
    *y0 = s_drawn.y0;
    *x1 = s_drawn.x1;
    *y1 = s_drawn.y1;
    return true;
}

// Loads the three pictures and sets up the frame's sprites. The notice picture is queued early and
// loads while the font is opened and the frame is uploaded.
void text_window_init_impl(s16 x, s16 y)
{
    const u32 font_size = bin_entry_size(kFontPicture);
    wait_entry(queue_entry(kFontPicture, game_ptr<u8>(VAR_g_font_tim), kFontRoom));

    const u32 frame_size = std::max(kFrameRoom, bin_entry_size(kFramePicture));
    u8* frame = picture_block(frame_size, "text window's frame picture");
    wait_entry(queue_entry(kFramePicture, frame, frame_size));
    const u32 notice_size = bin_entry_size(kNoticePicture);
    u8* notice = picture_block(notice_size, "site notice picture");
    const s32 notice_slot = queue_entry(kNoticePicture, notice, notice_size);

    open_font(font_size);
    reset_modes();
    win_x() = x;
    win_y() = y;
    tim_picture_upload_within(frame, frame_size, 0, 482, RECT {320, 480, 64, 32});
    // The notice has to be complete before its upload, and before its block is freed below;
    // otherwise the loader could still write into it.
    wait_entry(notice_slot);
    tim_picture_upload_within(notice, notice_size, 0, 484, RECT {960, 416, 62, 96});
    set_up_frame_sprites();
    if (frame != nullptr)
        heap_free(frame);
    if (notice != nullptr)
        heap_free(notice);
}

// Turns the message into letter sprites: each glyph is copied into its cell of a staging picture,
// the picture goes to VRAM, and every letter gets a sprite on its cell. The widths and the count
// set here drive all later drawing, so this must run after each change of the message.
void text_window_build_message_impl()
{
    const int n = static_cast<int>(strnlen(message(), kMaxLetters));
    // 3072 bytes are the whole staging picture, 64 x 24 VRAM pixels of two bytes. Clearing it
    // removes what a longer or wider title left behind.
    std::memset(game_ptr<u8>(VAR_g_text_staging_buf), 0, 3072);
    s32 sum = 0;
    for (int i = 0; i < n; i++) {
        widths()[i] = static_cast<s16>(font_copy_glyph(i, static_cast<u8>(message()[i]), 1));
        sum += widths()[i];
    }
    char_count() = static_cast<s16>(n);
    game_var<s16>(VAR_g_text_window_text_width) = static_cast<s16>(sum);
    // Drawing under way may still use the old letters, so it is waited for before they are
    // overwritten.
    DrawSync(0);
    RECT r = {kTitleX, kTitleY, 64, 24};
    LoadImage(&r, game_ptr<u8>(VAR_g_text_staging_buf));
    const u16 page = GetTPage(0, 0, 256, 480);
    // The first letter always uses the palette at 16; the others use the one at 32 unless a frame
    // mode is pending. At 4 bits a pixel the picture is 256 wide, so the fifteenth letter's cell
    // starts at u 224.
    const s16 palette_x = next_frame_mode() == kTextNextUnchanged ? 32 : 16;
    for (int i = 0; i < n; i++)
        sprite_init(&letters()[i], 0, 0, widths()[i], 24, page, static_cast<u8>(16 * i), 224, i == 0 ? 16 : palette_x,
                    481, 0, 0);
}

void text_window_load_cell_impl(s32 row, s32 column)
{
    // Worked out in 64 bits, so no row can overflow it. The node stays -1 for a place outside the
    // grid, which then shows like a cell without a node.
    const int64_t index = int64_t {row} * 24 + column;
    s16 node = -1;
    if (row >= 0 && column >= 0 && index < kGridCells)
        std::memcpy(&node, game_ptr<u8>(VAR_g_site_grid) + index * kGridCellSize, sizeof node);
    if (node < 0 || node >= kNodeCount) {
        game_var<s32>(VAR_g_site_cursor_on_node) = 0;
        std::memcpy(message(), game_ptr<char>(VAR_g_text_window_unknown_str), 8);
        message()[8] = '\0';
        const char* empty = game_ptr<char>(VAR_g_text_window_empty_str);
        for (int k = 0; k < 4; k++)
            label(k)[0] = empty[0];
        text_window_build_message();
        for (int k = 0; k < 4; k++)
            font_render_string(game_ptr<char>(VAR_g_text_window_empty_str), kLabelImages[k].x, kLabelImages[k].y, 1, 1);
        return;
    }
    const u8* record = node_record_in(game_ptr<u8>(VAR_g_node_table), node);
    copy_text(message(), reinterpret_cast<const char*>(record + kNodeNameAt), kNameShown);
    text_window_build_message();
    for (int k = 0; k < 4; k++) {
        // A line number outside the string table gives a null text, which copy_text turns into an
        // empty label.
        const s16 line = node_record_s16(record, kNodeLinesAt + 2 * k);
        const char* text =
            line >= 0 && line < kLabelStrings ? static_cast<const char*>(g_node_label_strings[line]) : nullptr;
        copy_text(label(k), text, kLabelShown);
    }
    render_labels();
}

void text_window_show_cell_impl(s16 x, s16 y, s32 row, s32 column)
{
    win_x() = x;
    win_y() = y;
    // The modes are reset before the cell is loaded, since the title's palette depends on the next
    // frame mode.
    reset_modes();
    text_window_load_cell(row, column);
}

// A mode other than 0 keeps the current place and title and shows the given ones; mode 0 brings
// the kept ones back and ignores x, y and text. There is one slot, so a second call with a mode
// replaces what the first one kept.
void text_window_set_text_impl(s32 x, s32 y, char* text, s32 mode)
{
    char* saved = game_ptr<char>(VAR_g_text_window_saved_message);
    s32& saved_pos = game_var<s32>(VAR_g_text_window_saved_pos);
    if (mode != 0) {
        // x goes into the low half and y into the high half: (-8, 100) becomes 0x0064FFF8. The
        // casts to 16 bits on the way back restore the signs.
        saved_pos = static_cast<u16>(win_x()) | static_cast<s32>(static_cast<u32>(static_cast<u16>(win_y())) << 16);
        copy_text(saved, message(), kMaxLetters);
        win_x() = static_cast<s16>(x);
        win_y() = static_cast<s16>(y);
        copy_text(message(), text, kMaxLetters);
    } else {
        win_x() = static_cast<s16>(saved_pos & 0xFFFF);
        win_y() = static_cast<s16>(static_cast<u32>(saved_pos) >> 16);
        copy_text(message(), saved, kMaxLetters);
    }
    frame_mode() = static_cast<s16>(mode);
    state() = kTextWindowIdle;
    text_window_build_message();
}

void text_window_set_frame_mode_impl(s32 mode)
{
    // Other values are ignored. The choice waits until the leave ends and end_leave applies it.
    if (mode == kTextNextLetters || mode == kTextNextFull)
        next_frame_mode() = static_cast<s16>(mode);
}

// A start begins the leave and draws its first frame in the same call, whatever the window was
// doing before.
void text_window_run_impl(s32 start)
{
    if (start != 0) {
        begin_leave();
        snd_play_anim_sfx(1);
    }
    switch (state()) {
    case kTextWindowIdle: text_window_draw_idle(); break;
    case kTextWindowLeave: text_window_draw_leave(); break;
    case kTextWindowEnter: text_window_draw_enter(); break;
    default: break;
    }
}

void text_window_draw_idle_impl()
{
    const int n = letter_count();
    if (frame_mode() == kTextFrameFull) {
        const Layout l = layout_for(game_var<s16>(VAR_g_site_cursor_row), game_var<s16>(VAR_g_site_cursor_col));
        sort_bars(l, idle_bars(l), n);
        sort_boxes(l, n, [](int, BoxPlace&) {});
    }
    sort_idle_letters(0, n);
}

void text_window_draw_leave_impl()
{
    const int n = letter_count();
    const int f = anim_frame();
    const int x = win_x();
    // The frame slides for four frames and is then no longer drawn. On the left, a fifth step
    // would put bar 0 at -248 and bar 1 at 320, both just off the screen. With x 100, bar 0 goes
    // from -56 to -152 by frame 2.
    if (frame_mode() == kTextFrameFull && f <= 3) {
        // The leave places the old window by the previous row alone, for its column too.
        const s16 prev = game_var<s16>(VAR_g_site_prev_cursor_row);
        const Layout l = layout_for(prev, prev);
        BarPlaces b = idle_bars(l);
        if (l.right) {
            b.x0 += ((321 - x) * f) / 4;
            b.x1 += ((-8 - x) * f) / 4;
        } else {
            b.x0 += ((-92 - x) * f) / 4;
            b.x1 += ((243 - x) * f) / 4;
        }
        sort_bars(l, b, n);
        const int shift = l.right ? -(158 * f) / 4 : (150 * f) / 4;
        sort_boxes(l, n, [shift](int, BoxPlace& p) {
            p.box_x += shift;
            p.label_x += shift;
        });
    }
    if (n > 0)
        sort_flying_letter(0);
    // Only the first letter that still waits counts down; it and all after it are drawn at rest.
    // Letter 1 thus starts on the second call, letter 2 on the third, and so on.
    for (int i = 1; i < n; i++) {
        if (delays()[i] != 0) {
            delays()[i]--;
            sort_idle_letters(i, n);
            break;
        }
        sort_flying_letter(i);
    }
    anim_frame()++;
    // The last letter needs five steps, so the leave takes n + 4 calls, nine for a title of five
    // letters. With fewer than two letters five calls are enough.
    const bool arrived = n >= 2 ? last_letter_past(n, 4) : anim_frame() > 4;
    if (arrived)
        end_leave();
}

void text_window_draw_enter_impl()
{
    const int n = letter_count();
    const int f = anim_frame();
    const int x = win_x();
    if (frame_mode() == kTextFrameFull) {
        const Layout l = layout_for(game_var<s16>(VAR_g_site_cursor_row), game_var<s16>(VAR_g_site_cursor_col));
        BarPlaces b = idle_bars(l);
        // The leave's slide run backwards: bar 0 starts at -248 and a fourth step would bring it
        // to x - 156, its idle place. From frame 4 on the idle places are used as they are, so the
        // frame stays in view while letters still unfold.
        if (f <= 3) {
            if (l.right) {
                b.x0 = kBar0Width / 2 + (f * (x - 321)) / 4 + 160;
                b.x1 = kBar1Width / 2 + (f * (x + 8)) / 4 - 416;
            } else {
                b.x0 = (f * (x + 92)) / 4 - 248;
                b.x1 = (f * (x - 243)) / 4 + 320;
            }
        }
        sort_bars(l, b, n);
        sort_boxes(l, n, [&l, f](int k, BoxPlace& p) {
            if (f > 3)
                return;
            if (!l.right) {
                p.box_x += (600 - 150 * f) / 4;
                p.label_x += (600 - 150 * f) / 4;
            } else if (!l.four) {
                p.box_x -= (632 - 158 * f) / 4;
                p.label_x -= (632 - 158 * f) / 4;
            } else {
                // The four mirrored labels start at 6k - 145 and would reach their idle 13 + 6k at
                // f = 4, where the last term is 158. The box keeps its idle distance of 101 to the
                // label.
                p.label_x = 36 - (181 - 6 * k) + (79 * f + 1) / 2;
                p.box_x = p.label_x - 101;
            }
        });
    }
    if (n > 0)
        sort_letter(0, target_x(), target_y());
    int previous_x = target_x();
    for (int i = 1; i < n; i++) {
        if (delays()[i] != 0) {
            delays()[i]--;
            // Letters still waiting are stacked on the last one that moved, so the title seems to
            // unfold from it.
            for (int j = i; j < n; j++)
                sort_letter(j, previous_x, target_y());
            break;
        }
        const int s = steps()[i];
        // A letter opens by nothing, half and then all of its width: 0, 7 and 14 pixels for a
        // width of 14. It is placed from the letter before it, so each move pushes on all that
        // follow.
        const int xi = s > 1 ? previous_x + widths()[i] : previous_x + (s * widths()[i]) / 2;
        sort_letter(i, xi, target_y());
        steps()[i]++;
        previous_x = xi;
    }
    anim_frame()++;
    const bool spread = n >= 2 ? last_letter_past(n, 2) : true;
    // Both motions must be over. Two letters are spread after four calls, but the frame needs the
    // fifth; five letters take seven calls. Only then does the busy flag drop.
    if (spread && anim_frame() > 4) {
        state() = kTextWindowIdle;
        anim_frame() = 0;
        busy() = 0;
    }
}

// Shows the title at a new place while one bar slides away behind it over four frames. The frame
// counter isn't reset here, so it must be 0 at the first call, as a finished enter leaves it. At x
// 200 the bar is given 186, 219, 253 and 286.
void text_window_draw_select_impl(s16 x, s16 y, s32 start)
{
    frame_mode() = kTextFrameSelect;
    busy() = 1;
    win_x() = x;
    win_y() = y;
    const int f = anim_frame();
    const int n = letter_count();
    if (f <= 3) {
        if (x >= 160) {
            sort_frame_piece(bar(1), true, x - 14 + ((334 - x) * f) / 4, y + 7, n + 2);
        } else {
            const int w = game_var<s16>(VAR_g_text_window_text_width);
            sort_frame_piece(bar(0), false, x + w - 210 - (f * (x + w + 14)) / 4, y + 7, n + 2);
        }
    }
    anim_frame()++;
    text_window_draw_idle();
    // The leave starts only after this frame is drawn, and text_window_run carries it on. The mode
    // stays at select, so only the letters fly; end_leave then brings the full frame back.
    if (start != 0)
        begin_leave();
}

void site_draw_notice_impl()
{
    struct Piece {
        s16 x, y, w, h;
        u8 u, v;
        s16 cx;
    };
    // Two halves of 160 pixels make a band across the screen, and the third piece lies on the left
    // one. The page starts at row 256, so v 160 is row 416, where text_window_init_impl uploaded
    // the picture.
    static constexpr Piece kPieces[3] = {
        {0, 111, 160, 48, 0, 160, 16}, {160, 111, 160, 48, 0, 208, 16}, {42, 117, 88, 24, 160, 160, 0}};
    GsSPRITE* sprites = game_ptr<GsSPRITE>(VAR_g_site_notice_sprites);
    const u16 page = GetTPage(0, 0, 960, 416);
    for (int k = 0; k < 3; k++) {
        const Piece& p = kPieces[k];
        sprite_init(&sprites[k], 0, 0, p.w, p.h, page, p.u, p.v, p.cx, 484, kSemiTransparent, 0);
        sprites[k].x = p.x;
        sprites[k].y = p.y;
    }
    // All three share one position, and the piece sorted first ends up on top, so the small one
    // has to go in before the halves.
    for (int k = 2; k >= 0; k--)
        GsSortFastSprite(&sprites[k], ot(), 2);
}
