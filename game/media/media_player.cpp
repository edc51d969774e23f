// The media player: a node's movie, or its XA track with the slideshow, the level meter,
// the progress bar and the wheel of three keywords; the site's idle media and the hand-over
// to the ending.
#include <algorithm>
#include <cstring>

#include "console/cd/cd.h"
#include "console/cd/cd_stream.h"
#include "console/core/vsync.h"
#include "console/gpu/gpu.h"
#include "console/gs/gs.h"
#include "console/spu/spu.h"
#include "game/media/media_player.h"
#include "game/media/media_shared.h"
#include "game/registry/game_types.h"
#include "game/gfx/gfx_core.h"
#include "game/system/random.h"
#include "game/registry/game_functions.gen.h"
#include "game/system/cd_loader.h"
#include "game/gfx/loading_anim.h"
#include "game/registry/game_impls.gen.h"
#include "game/system/tim_loader.h"
#include "game/system/pad_command.h"
#include "game/registry/game_tables.h"
#include "game/registry/node_record.h"
#include "game/sound/sound_effects.h"

using namespace media;

namespace {

// Plays a node's movie or XA track under an interactive interface, and the idle movies and voices.
// media_play_impl resets the shared game variables, then repeats media_player_run_impl until
// g_player_done is set; one run starts the media, draws and reads input until g_player_quit is
// set, then cleans up. Quit without done therefore plays the same media again. is_xa() selects
// between the two kinds throughout, and mode() ties together input, prompt and keyword wheel. The
// idle functions bypass all this with short loops that share only the quit flag and the playback
// calls.
constexpr s32 kUiPictureEntry = 21;
constexpr int kWheelPoints = 30;
constexpr int kMeterColumns = 15;
constexpr int kMeterRows = 7;
constexpr u32 kMeterBlock = 256;
constexpr u32 kCaptureBytes = 4096;
constexpr int kSpriteBytes = 36; // GsSPRITE records follow one another


// ---- The game state it reads ----

s16& mode() { return game_var<s16>(VAR_g_player_ui_mode); }
u8& ending_mode() { return game_var<u8>(VAR_g_player_ending_mode); }
s16* keyword_pos() { return game_ptr<s16>(VAR_g_player_keyword_pos); } // three keywords, then the cursor
s16& keyword_sel() { return game_var<s16>(VAR_g_player_keyword_sel); }
// A file number of 0 means a movie. The same media entry field then names a disc file, where for
// an XA track it is the channel.
bool is_xa() { return game_var<s16>(VAR_g_media_xa_file) != 0; }

// The index counts whole 36-byte records, so index 1 is 36 bytes on. play_sprite() is the record
// after the progress frame, and title_sprite() the one after the three highlights.
GsSPRITE* sprite_at(u32 address, int index = 0)
{
    return reinterpret_cast<GsSPRITE*>(arena_at(address) + index * kSpriteBytes);
}
GsSPRITE& progress_frame() { return *sprite_at(VAR_g_player_progress_frame_sprite); }
GsSPRITE& play_sprite() { return *sprite_at(VAR_g_player_progress_frame_sprite, 1); }
GsSPRITE& progress_sprite() { return *sprite_at(VAR_g_player_progress_sprite); }
GsSPRITE& keyword(int k) { return *sprite_at(VAR_g_player_keyword_sprites, k); }
GsSPRITE& hilite(int k) { return *sprite_at(VAR_g_player_keyword_hilite, k); }
GsSPRITE& title_sprite() { return *sprite_at(VAR_g_player_keyword_hilite, 3); }
GsSPRITE& slideshow() { return *reinterpret_cast<GsSPRITE*>(g_slideshow_sprite); }

// Which keyword is highlighted (-1 none) and the mode that a highlight interrupted.
s16 s_highlight = -1;
// Left restores this mode when the player leaves the keywords, so that the prompt and the mode
// still agree.
s16 s_mode_before_highlight = 1;

GsOT* ot() { return gfx_ot_2d(game_var<s32>(VAR_g_frame_buffer_index)); }

// Returns the priority before the increment: 20 for the first sprite of a frame, then 21 and so
// on. Lower priorities are drawn in front, so what is sorted earlier covers what is sorted later.
u16 sort_next() { return static_cast<u16>(console_add(game_var<s32>(VAR_g_player_ot_pri), 1) - 1); }

void show_prompt(u32 text, s16 x, s16 y) { text_window_set_text(x, y, reinterpret_cast<char*>(arena_at(text)), 1); }

} // namespace

// A negative entry stands for no file and has size 0. There is no upper check, so the caller must
// keep the entry inside the table.
u32 archive_entry_size(const u32* table, s32 entry) { return entry < 0 ? 0 : table[2 * entry + 1]; }

namespace {

// ---- The interface pictures ----

void setup_sprites()
{
    const u16 tpage = GetTPage(0, 0, 448, 0);
    // meter_alloc reads the page from here, so the interface has to be loaded before the media is
    // started.
    game_var<u16>(VAR_g_player_tpage) = tpage;
    sprite_init(&progress_frame(), 161, 16, 160, 16, tpage, 56, 0, 448, 74, 0x58000020);
    sprite_init(&progress_sprite(), 168, 22, 8, 8, tpage, 176, 40, 448, 72, 0);
    sprite_init(&play_sprite(), 240, 32, 80, 16, tpage, 136, 16, 448, 74, 0);
    static constexpr s16 kKeyX[3] = {40, 133, 160}, kKeyY[3] = {63, 154, 191};
    // Each highlight sits 6 right of and 3 below its keyword, as at (46, 66) for (40, 63).
    // place_keywords applies the same offsets when the wheel turns.
    static constexpr s16 kHiX[3] = {46, 139, 166}, kHiY[3] = {66, 157, 194};
    static constexpr u8 kHiV[3] = {100, 116, 132};
    for (int k = 0; k < 3; k++) {
        sprite_init(&keyword(k), kKeyX[k], kKeyY[k], 136, 16, tpage, 0, 16, 448, 72, 0x48000020);
        sprite_init(&hilite(k), kHiX[k], kHiY[k], 128, 16, tpage, 0, kHiV[k], 16, 481, 0);
    }
    sprite_init(&title_sprite(), 250, 36, 48, 16, tpage, 0, 148, 0, 481, 0);
}

void load_interface()
{
    tim_bin_picture_upload(kUiPictureEntry, 448, 0, 448, 72);
    setup_sprites();
    // These 64 rows become four strips of 16 at v 100, 116, 132 and 148: the three highlights and
    // the title. In this 4-bit page the 32 words of width give 128 pixels, the width of a
    // highlight sprite.
    RECT r = {320, 72, 32, 64};
    MoveImage(&r, 448, 100);
    DrawSync(0);
    game_var<s32>(VAR_g_player_hilite_w) = 128;
    // Spares later runs within one media_play call the upload; media_play_impl clears the flag
    // again.
    game_var<s16>(VAR_g_player_ui_loaded) = 1;
}

} // namespace

// ---- Progress and level meter ----

// The progress sprite for progress p: growing from the right edge of its frame over the
// first six steps, then sliding along it; past the end it stays where it was.
void media_progress_place(GsSPRITE* s, s32 p)
{
    // At p = 3 the sprite is 24 wide with u 152, at p = 5 it is 40 wide with u 136. From 6 on the
    // width stays 48 and x moves, from 170 at p = 6 to 266 at p = 18.
    if (p < 6) {
        s->x = 170;
        s->w = static_cast<u16>(8 * p);
        s->u = static_cast<u8>(176 - 8 * p);
    } else {
        if (p <= 18)
            s->x = static_cast<s16>(122 + 8 * p);
        s->w = 48;
        s->u = 136;
    }
}

// The level meter's heights for level t: the centre column t, falling by one a column on
// both sides, random columns further out (lower in silence).
void media_level_meter_heights(s32 t, s16 heights[kMeterColumns])
{
    // The heights serve as row counts over a column's sprites, so a level above kMeterRows would
    // run past them.
    t = std::clamp<s32>(t, 0, kMeterRows);
    heights[7] = static_cast<s16>(t);
    for (int d = 1; d <= 7; d++)
        for (int side : {-1, 1}) {
            // For t = 4 the distances 1 to 4 from the centre get heights 4, 3, 2 and 1, and the
            // columns beyond are random. The nearest neighbours are thus as high as the centre.
            s16& h = heights[7 + side * d];
            if (d <= t)
                h = static_cast<s16>(t - d + 1);
            else
                h = static_cast<s16>(t != 0 ? game_rand() / 8191 : game_rand() / 16383);
        }
}

namespace {

// Each column has one block: seven sprites of 36 bytes fill 252 of its 256 bytes, and meter_draw
// keeps the column's height in the two bytes after them. A column whose allocation fails stays
// null and is left out when drawing.
void meter_alloc()
{
    for (int c = 0; c < kMeterColumns; c++) {
        u8* block = static_cast<u8*>(heap_alloc(kMeterBlock));
        g_level_meter[c] = block;
        if (block == nullptr)
            continue;
        std::memset(block, 0, kMeterBlock);
        // Rows advance in x and columns in y, so the bars lie on their side: they grow rightwards
        // from the left edge, 16 pixels a step.
        for (int r = 0; r < kMeterRows; r++)
            sprite_init(reinterpret_cast<GsSPRITE*>(block + r * kSpriteBytes), static_cast<s16>(16 * r),
                        static_cast<s16>(16 * c), 16, 16, game_var<u16>(VAR_g_player_tpage), 0, 0, 448, 74, 0x48000020);
    }
}

// The pointers are cleared as well, since meter_draw takes a non-null pointer as a usable column.
void meter_free()
{
    for (u8*& block : g_level_meter) {
        heap_free(block);
        block = nullptr;
    }
}

void meter_draw()
{
    s16 heights[kMeterColumns];
    media_level_meter_heights(spu_decoded_peak_level(), heights);
    for (int c = 0; c < kMeterColumns; c++) {
        u8* block = g_level_meter[c];
        if (block == nullptr)
            continue;
        std::memcpy(block + kMeterRows * kSpriteBytes, &heights[c], 2);
        const int half = heights[c] / 2;
        for (int r = 0; r < heights[c]; r++) {
            GsSPRITE* s = reinterpret_cast<GsSPRITE*>(block + r * kSpriteBytes);
            // The upper part of a bar uses the next palette row: with height 5, rows 0 and 1 take
            // 72 and rows 2 to 4 take 73. A bar of height 1 has half 0 and stays at 72.
            s->cy = static_cast<s16>(half >= 1 && r >= half ? 73 : 72);
            GsSortFastSprite(s, ot(), sort_next());
        }
    }
}

// ---- The keyword wheel ----

// The wheel: keywords one point along the ellipse, the cursor one the other way; the
// keyword the cursor meets is selected.
void wheel_step()
{
    const int dir = mode() == kPlayerWheelUp ? 1 : -1;
    s16* pos = keyword_pos();
    // Adding the wheel size before the second remainder keeps the result in 0 to 29, as the
    // remainder of a negative number is negative in C++: -1 becomes 29.
    for (int k = 0; k < 3; k++)
        pos[k] = static_cast<s16>(((pos[k] + dir) % kWheelPoints + kWheelPoints) % kWheelPoints);
    pos[3] = static_cast<s16>(((pos[3] - dir) % kWheelPoints + kWheelPoints) % kWheelPoints);
    // A meeting puts the mode back to kPlayerKeyword, which stops the wheel. With keywords ten
    // points apart and both sides moving, the next one is met after five steps.
    for (int k = 0; k < 3; k++)
        if (pos[k] == pos[3]) {
            keyword_sel() = static_cast<s16>(k);
            s_highlight = static_cast<s16>(k);
            mode() = kPlayerKeyword;
        }
}

void place_keywords()
{
    const u8* ellipse = arena_at(VAR_g_player_menu_ellipse);
    const s16* pos = keyword_pos();
    for (int k = 0; k < 3; k++) {
        // The start position -1 set by start_media arrives here before the wheel has turned, and
        // has to become 29 before it indexes the table of x, y byte pairs.
        const int p = ((pos[k] % kWheelPoints) + kWheelPoints) % kWheelPoints;
        keyword(k).x = ellipse[2 * p];
        keyword(k).y = ellipse[2 * p + 1];
        hilite(k).x = static_cast<s16>(keyword(k).x + 6);
        hilite(k).y = static_cast<s16>(keyword(k).y + 3);
    }
}

void draw_keywords()
{
    int order[3] = {0, 1, 2};
    // Sorting by x gives the leftmost keyword the lowest priority number, so it lies over its
    // neighbours where they overlap.
    std::sort(order, order + 3, [](int a, int b) { return keyword(a).x < keyword(b).x; });
    for (int k : order) {
        // The highlight is sorted before its keyword and so appears on top of it.
        if (s_highlight == k)
            GsSortFastSprite(&hilite(k), ot(), sort_next());
        GsSortFastSprite(&keyword(k), ot(), sort_next());
    }
    GsLINE* lines = game_ptr<GsLINE>(VAR_g_player_cursor_lines);
    GsSortLine(&lines[0], ot(), sort_next());
    GsSortLine(&lines[1], ot(), sort_next());
}

void draw_cursor()
{
    s16& frame = game_var<s16>(VAR_g_player_cursor_frame);
    GsSPRITE& c = game_var<GsSPRITE>(VAR_g_player_cursor_sprite);
    // The cursor has eight pictures of 24 pixels, so frame 7 starts at u 168.
    c.u = static_cast<u8>(24 * (frame & 7));
    GsSortFastSprite(&c, ot(), sort_next());
    frame = static_cast<s16>((frame + 1) & 7);
}

// ---- Playback and input ----

void start_playback()
{
    spu_cd_audio_on();
    // From here on handle_input no longer lets the player quit, and media_play_impl goes on to the
    // ending when the media is over.
    if (ending_mode() == kEndingFinalNode)
        ending_mode() = kEndingFinalStarted;
    if (is_xa()) {
        snd_play_sfx(kSfxYes);
        // Up may have set the mode back to kPlayerReady while the track plays on. In that case
        // only the mode and the prompt change, and the track is not restarted.
        if (load<s16>(VAR_g_xa_playing) == 0)
            xa_play_channel(static_cast<s16>(media_entry(media_id()).channel_or_file));
        mode() = kPlayerPlaying;
        show_prompt(VAR_g_str_exit, 52, 205);
    } else {
        snd_play_sfx(kSfxYes);
        show_prompt(VAR_g_str_exit, 52, 205);
        // The movie is not resumed at once: handle_input does it on a later frame, when the text
        // window has finished with the new prompt.
        game_var<u8>(VAR_g_player_resume_pending) = 1;
        mode() = kPlayerPlaying;
    }
}

// Quit ends the current run and done ends the loop around it; both are needed, or the media would
// start over. The keyword result is 1 to 3 only when a keyword is highlighted, and otherwise stays
// 0.
void quit_by_user()
{
    snd_play_sfx(kSfxNo);
    store<s16>(VAR_g_player_quit, 1);
    game_var<u8>(VAR_g_player_user_exit) = 1;
    game_var<s16>(VAR_g_player_done) = 1;
    if (mode() == kPlayerKeyword)
        game_var<u8>(VAR_g_player_keyword_result) = static_cast<u8>(keyword_sel() + 1);
}

void handle_input(bool movie_playing)
{
    // While the text window is busy, input is ignored and a pending resume stays pending.
    if (game_var<s16>(VAR_g_text_window_busy) != 0)
        return;
    if (game_var<u8>(VAR_g_player_resume_pending) != 0) {
        game_var<u8>(VAR_g_player_resume_pending) = 0;
        stream_state() = kMoviePlaying;
        CdRead2(0x1E0);
    }
    const s16 p = pad_command();
    if (p == kCmdCircle) {
        // Circle means start in the ready mode and leave in the playing and keyword modes. While
        // an ending is running it does nothing in those two.
        if (mode() == kPlayerReady)
            start_playback();
        else if ((mode() == kPlayerPlaying || mode() == kPlayerKeyword) && ending_mode() != kEndingFinalStarted &&
                 ending_mode() != kEndingMovie)
            quit_by_user();
        return;
    }
    // A running movie leaves Up and Down without effect, so its exit prompt cannot be changed back
    // to the play prompt.
    if (!movie_playing) {
        if (p == kCmdUp && mode() == kPlayerPlaying) {
            show_prompt(VAR_g_str_play, 52, 175);
            mode() = kPlayerReady;
        } else if (p == kCmdUp && mode() == kPlayerKeyword) {
            mode() = kPlayerWheelUp;
            snd_play_sfx(kSfxMove);
        } else if (p == kCmdDown && mode() == kPlayerReady) {
            show_prompt(VAR_g_str_exit, 52, 205);
            mode() = kPlayerPlaying;
        } else if (p == kCmdDown && mode() == kPlayerKeyword) {
            mode() = kPlayerWheelDown;
            snd_play_sfx(kSfxMove);
        }
    }
    if (is_xa()) {
        // Right highlights the keyword chosen last and remembers the mode; Left undoes both. This
        // applies to XA tracks only, as movies have no wheel.
        if (p == kCmdRight && (mode() == kPlayerPlaying || mode() == kPlayerReady)) {
            s_mode_before_highlight = mode();
            s_highlight = keyword_sel();
            mode() = kPlayerKeyword;
        } else if (p == kCmdLeft && mode() == kPlayerKeyword) {
            s_highlight = -1;
            mode() = s_mode_before_highlight;
        }
    }
}

// Gets the media ready without playing it: an XA track is only sought, and a movie is streamed so
// that its first frame can be shown as a still. Playback proper waits for start_playback.
void start_media()
{
    if (is_xa()) {
        game_var<u8>(VAR_g_slideshow_index) = 1;
        u8* capture = static_cast<u8*>(heap_alloc(kCaptureBytes));
        if (capture != nullptr)
            std::memset(capture, 0, kCaptureBytes);
        store<u32>(VAR_g_spu_decode_buf, capture != nullptr ? arena_console_address(capture) : 0);
        game_var<s16>(VAR_g_spu_decode_flag) = 5;
        SpuSetTransferCallback(spu_decoded_xfer_done);
        SpuSetIRQCallback(spu_irq_read_decoded);
        store<s32>(VAR_g_spu_irq_addr, 256);
        SpuSetIRQAddr(256);
        // The cursor's distance from each keyword is even: -2, 8 and 18. Each wheel step changes
        // it by 2, so they meet on the same point; an odd distance would let them pass each other.
        s16* pos = keyword_pos();
        pos[0] = -1;
        pos[1] = 9;
        pos[2] = 19;
        pos[3] = 1;
        slideshow_load_images();
        meter_alloc();
        // Without a third picture the first change comes at 9 instead of 6.
        game_var<s16>(VAR_g_slideshow_next_at) = game_var<s16>(VAR_g_slideshow_file2) == -1 ? 9 : 6;
        game_var<u8>(VAR_g_slideshow_state) = 0;
        xa_seek_file();
    } else {
        const MediaEntry e = media_entry(media_id());
        const s32 frames = static_cast<s32>(e.length);
        // A short movie gets a step of 1, as the division could otherwise round down to 0.
        game_var<s32>(VAR_g_player_progress_step) = frames > 17 ? frames / kProgressSteps : 1;
        movie_start_stream(disc_file_sector(e.channel_or_file));
    }
    stream_state() = kMovieFirstFramePending;
}

void end_media()
{
    stream_state() = kMovieFirstFramePending;
    store<s32>(VAR_g_player_progress, 0);
    spu_cd_audio_off();
    // Once the ending has started, the end of the media also ends the player; otherwise only
    // quit_by_user sets done here.
    if (ending_mode() == kEndingFinalStarted)
        game_var<s16>(VAR_g_player_done) = 1;
    if (is_xa()) {
        u8 result[8];
        if (CdSync(1, result) != CdlComplete)
            CdControlB(CdlPause, nullptr, nullptr);
        store<s16>(VAR_g_xa_playing, 0);
        meter_free();
        const u32 capture = load<u32>(VAR_g_spu_decode_buf);
        store<u32>(VAR_g_spu_decode_buf, 0);
        // Only an address that lies in the arena is turned back into a pointer and freed.
        if (arena_holds(capture, 1))
            heap_free(arena_at(capture));
        SpuSetIRQ(0);
        SpuSetIRQCallback(nullptr);
        SpuSetTransferCallback(nullptr);
    } else if (load<s16>(VAR_g_player_quit) == 1) {
        movie_stop_stream();
    }
}

void copy_still()
{
    // The still is kept at (320, 240), beside the two display buffers at y 0 and 240, and is
    // copied into whichever one is active.
    RECT r = {320, 240, 320, 240};
    MoveImage(&r, 0, 240 * GsGetActiveBuff());
}

// ---- A frame ----

// The player draws its frame before the swap, into the buffer that the swap shows: the
// movie's picture (the decoder and the still write that buffer too) stays under the
// interface, the models and the spinner. An XA track has a black background.
void draw_frame()
{
    const int index = game_var<s32>(VAR_g_frame_buffer_index);
    // Image copies and clears queued earlier in the frame must finish before the interface is
    // drawn over them. The second wait keeps the swap from showing a half-drawn buffer.
    DrawSync(0);
    gfx_link_2d(index);
    if (is_xa())
        GsSortClear(0, 0, 0, gfx_ot(index));
    GsDrawOt(gfx_ot(index));
    DrawSync(0);
}

} // namespace

// ---- The player ----

void media_player_run_impl(void)
{
    if (game_var<s16>(VAR_g_player_ui_loaded) == 0)
        load_interface();
    s_highlight = -1;
    store<s16>(VAR_g_player_quit, 0);
    start_media();
    while (load<s16>(VAR_g_player_quit) == 0) {
        DrawSync(0);
        gfx_frame_begin();
        pad_read_command();
        game_var<s32>(VAR_g_player_ot_pri) = 20;
        // Taken before the input is read, so a movie resumed in this frame counts as playing from
        // the next one.
        const bool movie_playing = !is_xa() && stream_state() == kMoviePlaying;
        if (is_xa()) {
            RECT r = {0, static_cast<s16>(240 * GsGetActiveBuff()), 320, 240};
            ClearImage(&r, 0, 0, 0);
        } else if (stream_state() != kMovieStill) {
            // Depends on the order of the state values: the pending state must lie below
            // kMovieStill and kMoviePlaying above it. The first frame is decoded once, the drive
            // is paused, and the still is copied on each frame until playback resumes.
            const bool first = stream_state() < kMovieStill;
            movie_decode_frame();
            if (first) {
                CdControlB(CdlPause, nullptr, nullptr);
                copy_still();
                stream_state() = kMovieStill;
            }
        } else {
            copy_still();
        }
        text_window_run(0);
        if (is_xa() && slideshow().w != 0)
            slideshow_update();
        // Priority 19 is just below the frame's starting value of 20, so the progress sprite lies
        // in front of its frame.
        if (load<s16>(VAR_g_xa_playing) != 0 || movie_playing) {
            media_progress_place(&progress_sprite(), load<s32>(VAR_g_player_progress));
            GsSortFastSprite(&progress_sprite(), ot(), 19);
        }
        GsSortFastSprite(&progress_frame(), ot(), sort_next());
        GsSortFastSprite(&play_sprite(), ot(), sort_next());
        if (is_xa()) {
            if (load<s16>(VAR_g_xa_playing) != 0)
                meter_draw();
            if (ending_mode() == kEndingNone) {
                place_keywords();
                draw_keywords();
            }
            draw_cursor();
            // Priority 350 is behind everything else: even a full meter of 105 sprites with the
            // keywords, lines and cursor only reaches 133.
            GsSortSprite(&slideshow(), ot(), 350);
        }
        // Input comes after the sprites are sorted, so a change of mode or highlight shows on the
        // next frame.
        handle_input(movie_playing);
        if (mode() == kPlayerWheelUp || mode() == kPlayerWheelDown)
            wheel_step();
        spinner_draw();
        movie_models_update(mode());
        draw_frame();
        VSync(!is_xa() && stream_state() != kMovieStill ? 0 : 5);
        GsSwapDispBuff();
    }
    end_media();
}

// Returns 2 for an audio node, 1 after the ending and g_player_result otherwise. The flag works
// both ways: non-zero on entry marks the final node, and on return it holds the keyword result, 0
// for none. Both pointers may be null.
s32 media_play_impl(s32 index, s16* flag, s16* pictures)
{
    movie_models_init();
    RECT black = {0, 0, 320, 480};
    ClearImage(&black, 0, 0, 0);
    ending_mode() = flag != nullptr && *flag != 0 ? kEndingFinalNode : kEndingNone;
    // Other screens reuse the interface's video memory between two calls.
    game_var<s16>(VAR_g_player_ui_loaded) = 0;
    static constexpr u32 kFiles[3] = {VAR_g_slideshow_file0, VAR_g_slideshow_file1, VAR_g_slideshow_file2};
    for (int i = 0; i < 3; i++)
        game_var<s16>(kFiles[i]) = pictures != nullptr ? pictures[i] : static_cast<s16>(-1);
    game_var<s16>(VAR_g_player_done) = 0;
    store<s16>(VAR_g_player_quit, 0);
    game_var<u8>(VAR_g_player_user_exit) = 0;
    game_var<s16>(VAR_g_player_result) = 0;
    game_var<u8>(VAR_g_player_keyword_result) = 0;
    game_var<u8>(VAR_g_player_resume_pending) = 0;
    keyword_sel() = 0;
    media_id() = index;
    spu_cd_audio_off();
    store<s32>(VAR_g_player_progress, 0);
    game_var<s32>(VAR_g_player_progress_step) = 1;
    mode() = kPlayerReady;
    if (flag != nullptr)
        *flag = 0;
    // is_xa() reads this variable, so it has to be set before the first run.
    game_var<s16>(VAR_g_media_xa_file) = media_entry(index).xa_file;
    if (index >= kFirstAudioNode) {
        audio_node_play();
        return 2;
    }
    show_prompt(VAR_g_str_play, 52, 175);
    while (game_var<s16>(VAR_g_player_done) == 0) {
        media_player_run();
        if (flag != nullptr)
            *flag = game_var<u8>(VAR_g_player_keyword_result);
    }
    if (ending_mode() != kEndingFinalStarted) {
        text_window_set_text(0, 0, reinterpret_cast<char*>(arena_at(VAR_g_player_empty_str)), 0);
        // Clears the last command, so that the press that closed the player is not taken as input
        // by the screen that follows.
        pad_command() = kCmdNone;
        VSync(2);
        return game_var<s16>(VAR_g_player_result);
    }
    // Only a movie whose index lies in the node table is marked as seen here.
    if (!is_xa() && index >= 0 && index < kNodeCount)
        node_record_in(arena_at(VAR_g_node_table), index)[kNodeStateAt] |= kNodeSeen;
    ending_movie_play();
    // audio_node_play takes no argument and finds its node through media_id(), so the ending node
    // must be set first.
    media_id() = kEndingNode;
    audio_node_play();
    return 1;
}

s16 player_get_quit_impl(void) { return load<s16>(VAR_g_player_quit); }

void player_load_ui_tim_impl(s32, s16 x, s16 y, s16 clut)
{
    // The palette row is relative: a clut of 1 gives row 72, the one load_interface uses. The
    // first parameter is ignored.
    tim_bin_picture_upload(kUiPictureEntry, x, y, 448, clut + 71);
}

namespace {

// ---- Site files and idle media ----

void site_load(bool site_b, s32 entry, void* dest, bool draw)
{
    u32* table = game_ptr<u32>(site_b ? VAR_g_site_b_file_table : VAR_g_site_a_file_table);
    const int entries = site_b ? kSiteBEntries : kSiteAEntries;
    // The entry is checked against its own site's count before the table is used. A rejected
    // request leaves the destination untouched and tells the caller nothing.
    if (dest == nullptr || entry < 0 || entry >= entries)
        return;
    const s32 slot = cd_load_archive_entry(kSiteArchiveFile, entry, table, static_cast<u8*>(dest));
    cd_wait_load(slot, draw ? loading_anim_tick : nullptr);
}

} // namespace

void site_load_file_impl(s32 entry, void* dest)
{
    site_load(game_var<s16>(VAR_g_current_site) == 1, entry, dest, true);
}

void site_b_load_file_impl(s32 entry, void* dest) { site_load(true, entry, dest, false); }

void idle_play_random_movie_impl(void)
{
    const s16 site = game_var<s16>(VAR_g_current_site);
    s32 media;
    if (site == 1) {
        media = 724 + game_rand() / 4681;
        // With a value of 63 a second draw replaces the pick about one time in three by movie 731
        // or 732.
        if (game_var<s16>(VAR_g_dozavir_parts) == 63) {
            const s32 r = game_rand();
            if (r >= 10922 && r < 21844)
                media = 731 + game_rand() % 2;
        }
    } else {
        media = 709 + game_rand() / 1489;
    }
    // For site 0 a random value of 32767 gives 709 + 22 = 731, one past the limit, and is cut to
    // 730. For site 1 the limit is 732, which leaves both extra movies reachable.
    media = std::min(media, 730 + 2 * site);
    media_id() = media;
    ending_mode() = kEndingNone;
    store<s16>(VAR_g_player_quit, 0);
    game_var<s32>(VAR_g_player_progress_step) = 1;
    spu_cd_audio_on();
    // Starting in the playing state skips the still that media_player_run_impl would wait on.
    stream_state() = kMoviePlaying;
    movie_start_stream(disc_file_sector(media_entry(media).channel_or_file));
    while (load<s16>(VAR_g_player_quit) == 0) {
        DrawSync(0);
        gfx_frame_begin();
        pad_read_command();
        movie_decode_frame();
        if (pad_command() == kCmdCircle)
            store<s16>(VAR_g_player_quit, 1);
        // Here the swap comes before the drawing, unlike in the player: ResetGraph(1) drops
        // whatever drawing is still queued, the buffers change, and then the clear is drawn.
        VSync(0);
        ResetGraph(1);
        GsSwapDispBuff();
        GsSortClear(0, 0, 0, ot());
        GsDrawOt(ot());
    }
    store<s16>(VAR_g_player_quit, 1);
    movie_stop_stream();
    spu_cd_audio_off();
    RECT black = {0, 0, 320, 480};
    ClearImage(&black, 0, 0, 0);
}

void idle_play_random_voice_impl(void)
{
    const s16 site = game_var<s16>(VAR_g_current_site) == 1 ? 1 : 0;
    const s32 pick = game_rand() / 3640; // 0 to 9
    media_id() = game_ptr<s16>(VAR_g_idle_voice_base)[site] + pick;
    // Each site has ten voices with three pictures each: site 1 with pick 4 starts at element (10
    // + 4) * 3 = 42.
    const s16* pictures = game_ptr<s16>(VAR_g_idle_voice_slideshow) + (site * 10 + pick) * 3;
    static constexpr u32 kFiles[3] = {VAR_g_slideshow_file0, VAR_g_slideshow_file1, VAR_g_slideshow_file2};
    for (int i = 0; i < 3; i++)
        game_var<s16>(kFiles[i]) = pictures[i];
    slideshow_load_images();
    const MediaEntry e = media_entry(media_id());
    game_var<s16>(VAR_g_media_xa_file) = e.xa_file;
    // Set only for the length of the voice; it goes back to kEndingNone after the loop.
    ending_mode() = kEndingFinalStarted;
    store<s16>(VAR_g_player_quit, 0);
    spu_cd_audio_on();
    xa_seek_file();
    xa_play_channel(static_cast<s16>(e.channel_or_file));
    while (load<s16>(VAR_g_player_quit) == 0) {
        DrawSync(0);
        gfx_frame_begin();
        pad_read_command();
        slideshow_update();
        GsSortSprite(&slideshow(), ot(), 350);
        spinner_draw();
        if (pad_command() == kCmdCircle)
            store<s16>(VAR_g_player_quit, 1);
        VSync(5);
        ResetGraph(1);
        GsSwapDispBuff();
        GsSortClear(0, 0, 0, ot());
        GsDrawOt(ot());
    }
    CdControlB(CdlPause, nullptr, nullptr);
    store<s16>(VAR_g_xa_playing, 0);
    spu_cd_audio_off();
    ending_mode() = kEndingNone;
}

void idle_play_random_media_impl(void)
{
    spu_cd_audio_off();
    // Splits the range 0 to 32767 in half, so voice and movie are equally likely.
    if (game_rand() < 16384)
        idle_play_random_voice();
    else
        idle_play_random_movie();
}
