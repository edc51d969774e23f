// Movies: STR frames streamed from the disc through the stream ring, their bitstreams turned
// into run-length codes, and the codes decoded by the MDEC slice by slice straight into
// VRAM. Two run-length buffers alternate, so the next frame's bitstream is decoded while
// the current one is on screen; two slice buffers alternate under the decoder's callback.
//
// A movie frame's payload (what StGetNext hands out) starts with a 16-byte header, the same
// as an animation frame's:
//
//   offset 0  u16 width in pixels
//          2  u16 height
//          4  u16 luma quantiser (blocks 2 to 5 of each macroblock)
//          6  u16 chroma quantiser (blocks 0 and 1)
//          8  u32 spare: the variable-length decoder lays its bitstream header over it for
//                 the length of the call
//         12  s32 n, the number of run-length codes the frame yields
//         16  the variable-length data
//
// so vlc_decode_frame is given the address of n. The picture's size on screen comes from
// the sector's frame header.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/wait.h"
#include "console/cd/cd.h"
#include "console/cd/cd_stream.h"
#include "console/gpu/gpu.h"
#include "console/gs/gs.h"
#include "console/core/vsync.h"
#include "console/mdec/mdec.h"
#include "game/media/media_shared.h"
#include "game/system/cd_loader.h"
#include "game/system/heap.h"
#include "game/registry/game_tables.h"
#include "game/registry/game_types.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_impls.gen.h"
#include "game/system/tim_loader.h"
#include "game/registry/node_record.h"

using namespace media;

namespace {

constexpr u32 kRunLevelBytes = 0x28000;
constexpr u32 kRingBytes = 0x10000;
constexpr u32 kRingSectors = 32;
constexpr u32 kSlotPayload = kRingSectors * 2016; // what one frame of the ring can hold
constexpr int kFetchTries = 2000;
constexpr int kSeekRounds = 4;
constexpr s32 kFramesCutAtEnd = 4;
constexpr s32 kLastCue = 54;
constexpr s32 kEndingMedia = 735;
constexpr s32 kEndingCardEntry = 554;
constexpr int kFrameHeaderBytes = 16;
static_assert(kSlotPayload <= kRingBytes, "a frame of the ring fits the ring's console memory");

// The host's decode set.
struct DecodeSet {
    u8* run_level[2] = {nullptr, nullptr};
    u8* slice[2] = {nullptr, nullptr};
    int run_level_current = 0;
    int slice_current = 0;
    RECT display[2] = {};
    int display_current = 0;
    RECT slice_rect = {};
    int slice_x = 0;
};
DecodeSet s_set;
u8* s_ending_card = nullptr; // the unpacked card picture while the ending plays
u32 s_ending_card_size = 0;

s16 slice_width() { return game_var<s16>(VAR_g_movie_slice_w); }
s16 slice_bytes() { return game_var<s16>(VAR_g_movie_slice_bytes); }
bool rgb24() { return game_var<s16>(VAR_g_movie_rgb24) != 0; }

// The frame-complete flag, set by the decoder's callback.
std::atomic<bool> s_frame_complete {false};

// The words of one slice, no more than the slice buffer holds: the slice's width is console
// memory's, as is the height the stream started with.
int slice_words(const u8* slice)
{
    const int64_t words = int64_t {slice_width()} * s_set.display[s_set.display_current].h / 2;
    return static_cast<int>(std::clamp<int64_t>(words, 0, memory_room(slice) / 4));
}

// The rows of a finished slice that its buffer holds, read at the slice's width.
RECT slice_rows_within(RECT r, const u8* slice)
{
    if (r.w > 0 && r.h > 0)
        r.h = static_cast<s16>(std::min<int64_t>(r.h, memory_room(slice) / (2 * int64_t {r.w})));
    return r;
}

void switch_display()
{
    s_set.display_current ^= 1;
    s_set.slice_x = s_set.display[s_set.display_current].x;
}

// A movie's ending card: 55 cues of {s16 first frame, s16 last frame, s16 shown}.
struct Cue {
    s16 start, end, flag;
};
Cue cue(s32 index)
{
    Cue c {};
    if (index >= 0 && index <= kLastCue)
        std::memcpy(&c, arena_at(VAR_g_ending_cues) + index * sizeof(Cue), sizeof c);
    return c;
}
void set_cue_flag(s32 index, s16 flag)
{
    if (index >= 0 && index <= kLastCue)
        std::memcpy(arena_at(VAR_g_ending_cues) + index * sizeof(Cue) + offsetof(Cue, flag), &flag, 2);
}

void ending_cues(s32 frame)
{
    s32& index = game_var<s32>(VAR_g_ending_cue_index);
    Cue c = cue(index);
    if (frame > c.end) {
        game_var<u8>(VAR_g_ending_card_shown) = 0;
        if (index < kLastCue)
            index++;
        c = cue(index);
    }
    if (frame >= c.start && c.flag == 1)
        game_var<u8>(VAR_g_ending_card_shown) = 1;
}

// The next complete frame of the ring: its payload and sector header, or false.
bool fetch_frame(u32** frame, u32** header)
{
    for (int i = 0; i < kFetchTries; i++) {
        if (StGetNext(frame, header) != 0)
            continue;
        s32 number;
        u16 size[2];
        std::memcpy(&number, reinterpret_cast<u8*>(*header) + 8, 4);
        std::memcpy(size, reinterpret_cast<u8*>(*header) + 16, 4);
        store<s32>(VAR_g_movie_frame_no, number);
        const MediaEntry e = media_entry(media_id());
        if (number + 1 >= static_cast<s32>(e.length) - kFramesCutAtEnd) {
            store<s32>(VAR_g_player_progress, kProgressSteps);
            game_var<s16>(VAR_g_player_result) = 2;
            store<s16>(VAR_g_player_quit, 1);
        } else if (stream_state() == kMoviePlaying && load<s16>(VAR_g_player_quit) == 0) {
            const s32 step = std::max<s32>(1, game_var<s32>(VAR_g_player_progress_step));
            store<s32>(VAR_g_player_progress, number / step);
        }
        if (game_var<u8>(VAR_g_player_ending_mode) == kEndingMovie)
            ending_cues(number);
        const s16 w = static_cast<s16>(rgb24() ? size[0] * 3 / 2 : size[0]);
        for (RECT& r : s_set.display) {
            r.w = w;
            r.h = static_cast<s16>(size[1]);
        }
        game_var<s16>(VAR_g_movie_width) = w;
        game_var<s16>(VAR_g_movie_height) = static_cast<s16>(size[1]);
        return true;
    }
    return false;
}

// The frame's bitstream into the other run-length buffer. A frame whose code count
// promises more than the ring slot can hold is not decoded: its bytes would be read past
// the slot.
void decode_bitstream(u32* frame)
{
    const u8* p = reinterpret_cast<const u8*>(frame);
    s_set.run_level_current ^= 1;
    u16 q[2];
    s32 n;
    std::memcpy(q, p + 4, 4);
    std::memcpy(&n, p + 12, 4);
    game_var<s16>(VAR_g_vlc_qscale_luma) = static_cast<s16>(q[0]);
    game_var<s16>(VAR_g_vlc_qscale_chroma) = static_cast<s16>(q[1]);
    game_var<s32>(VAR_g_movie_frame_rl_size) = n;
    u32* out = reinterpret_cast<u32*>(s_set.run_level[s_set.run_level_current]);
    const uint64_t bytes = static_cast<uint64_t>(n) * 3 + kFrameHeaderBytes;
    if (n <= 0 || bytes > kSlotPayload || out == nullptr || g_movie_ring_buf == nullptr) {
        if (out != nullptr)
            out[0] = 0; // an empty stream: the MDEC decodes nothing
        return;
    }
    // The registered decoder (a script may hook it) reads the frame where the console's
    // stream library kept it, in the ring in console memory, not in the console layer's
    // slot.
    std::memcpy(g_movie_ring_buf, p, bytes);
    const s32 t0 = load<s32>(VAR_g_vsync_counter);
    vlc_decode_frame(reinterpret_cast<u32*>(g_movie_ring_buf + kFrameHeaderBytes - 4), out);
    if (game_var<u8>(VAR_g_ending_card_shown) == 0)
        game_var<s16>(VAR_g_vlc_decode_time) = static_cast<s16>(load<s32>(VAR_g_vsync_counter) - t0);
}

// Up to 2000 tries for the next frame, then its bitstream; true when one came.
bool next_frame()
{
    u32* frame = nullptr;
    u32* header = nullptr;
    if (!fetch_frame(&frame, &header))
        return false;
    decode_bitstream(frame);
    StFreeRing(frame);
    return true;
}

void free_decode_set()
{
    for (int i = 0; i < 2; i++) {
        heap_free(s_set.run_level[i]);
        heap_free(s_set.slice[i]);
        s_set.run_level[i] = s_set.slice[i] = nullptr;
    }
    heap_free(g_movie_ring_buf);
    g_movie_ring_buf = nullptr;
}

void pause_drive()
{
    u8 result[8];
    if (CdSync(1, result) != CdlComplete)
        CdControl(CdlPause, nullptr, nullptr);
    CdControlB(CdlPause, nullptr, nullptr);
}

} // namespace

void movie_cd_seek_read_impl(u8* loc)
{
    // A position before the lead-in's end is no sector: the drive would never start
    // reading there, and the loop below would wait for ever.
    if (CdPosToInt(reinterpret_cast<const CdlLOC*>(loc)) < 0)
        return;
    // Each round: the seek, and once the drive took it, the read from there.
    const auto reading = [](void* at) {
        if (CdControlB(CdlSeekP, static_cast<u8*>(at), nullptr) == 0)
            return 0;
        CdControl(CdlSetloc, static_cast<u8*>(at), nullptr);
        return CdRead2(0x1E0) != 0 ? 1 : 0;
    };
    wait_until(reading, loc, nullptr);
}

void movie_start_stream_impl(s32 sector)
{
    u8* loc = arena_at(VAR_g_movie_start_loc);
    CdIntToPos(sector, reinterpret_cast<CdlLOC*>(loc));
    free_decode_set();
    for (int i = 0; i < 2; i++) {
        s_set.run_level[i] = static_cast<u8*>(heap_alloc(kRunLevelBytes));
        s_set.slice[i] = static_cast<u8*>(heap_alloc(static_cast<u32>(slice_bytes())));
    }
    s_set.slice_current = 0;
    s_set.display[0] = {0, 240, static_cast<s16>(game_var<s16>(VAR_g_movie_width)),
                        static_cast<s16>(game_var<s16>(VAR_g_movie_height))};
    s_set.display[1] = s_set.display[0];
    s_set.display[1].y = 0;
    s_set.display_current = 0;
    s_set.slice_x = 0;
    s_frame_complete.store(false);
    DecDCTReset(0);
    DecDCToutCallback(movie_dct_out_callback);
    g_movie_ring_buf = static_cast<u8*>(heap_alloc(kRingBytes));
    StSetRing(reinterpret_cast<u32*>(g_movie_ring_buf), kRingSectors);
    StSetStream(static_cast<u32>(game_var<s16>(VAR_g_movie_rgb24)), 1, 0xFFFFFFFF, nullptr, nullptr);
    // A sector before the disc's first names no movie: the drive is not sent there, and
    // no frame is waited for (each round waits seconds for frames that can't come).
    const bool on_disc = sector >= 0;
    if (on_disc)
        movie_cd_seek_read(loc);
    vlc_build_table(arena_at(VAR_g_movie_vlc_table));
    // The disc may hold nothing at the start location; a few rounds of seeking again,
    // then the player goes on without a picture rather than waiting forever.
    for (int round = 0; on_disc && round < kSeekRounds; round++) {
        if (next_frame())
            return;
        movie_cd_seek_read(loc);
    }
    vorl_say(stderr, "[vorl] movie at sector %d: no frame arrived\n", sector);
    store<s16>(VAR_g_player_quit, 1);
}

void movie_decode_frame_impl(void)
{
    if (game_var<u8>(VAR_g_ending_card_shown) != 0 && s_ending_card != nullptr) {
        RECT r = {0, static_cast<s16>(240 * GsGetActiveBuff()), 320, 240};
        tim_picture_upload_within(s_ending_card, s_ending_card_size, 0, 0, r);
        game_var<s32>(VAR_g_movie_done_rectid) = s_set.display_current;
        s_frame_complete.store(true);
        switch_display();
    } else if (s_set.run_level[s_set.run_level_current] != nullptr && s_set.slice[s_set.slice_current] != nullptr) {
        s_set.slice_rect = {static_cast<s16>(s_set.slice_x), s_set.display[s_set.display_current].y, slice_width(),
                            s_set.display[s_set.display_current].h};
        // The codes' count is in their first word, console memory's: none past the buffer is read.
        u8* codes = s_set.run_level[s_set.run_level_current];
        mdec_dct_in_sized(codes, memory_room(codes), game_var<s16>(VAR_g_movie_dct_mode));
        DecDCTout(s_set.slice[s_set.slice_current], slice_words(s_set.slice[s_set.slice_current]));
    }
    next_frame();
    // Decoding completes inside the decoder's calls, so the console's wait for the last
    // slice has nothing to wait for: a frame the decoder left unfinished (no codes) is
    // completed at once, as the console did when its countdown ran out.
    if (!s_frame_complete.load()) {
        s_frame_complete.store(true);
        switch_display();
    }
    s_frame_complete.store(false);
}

void movie_dct_out_callback_impl(void)
{
    if (stream_state() == kMovieStill)
        return;
    if (rgb24() && vorl_cd_stream_active())
        StCdInterrupt();
    const RECT done = s_set.slice_rect;
    u8* finished = s_set.slice[s_set.slice_current];
    // A slice width of none or fewer, which only console memory can give, ends the frame:
    // the slices would never reach its right edge.
    const s16 width = slice_width();
    s_set.slice_x += width;
    s_set.slice_current ^= 1;
    const RECT& display = s_set.display[s_set.display_current];
    if (width > 0 && s_set.slice_x < display.x + display.w) {
        s_set.slice_rect = {static_cast<s16>(s_set.slice_x), display.y, slice_width(), display.h};
        DecDCTout(s_set.slice[s_set.slice_current], slice_words(s_set.slice[s_set.slice_current]));
    } else {
        game_var<s32>(VAR_g_movie_done_rectid) = s_set.display_current;
        s_frame_complete.store(true);
        switch_display();
    }
    RECT to = slice_rows_within(done, finished);
    if (stream_state() >= kMovieStill) {
        to.y = static_cast<s16>(240 * GsGetActiveBuff());
    } else {
        if (game_var<s16>(VAR_g_player_ui_loaded) != 0)
            return;
        to.x = static_cast<s16>(to.x + 320);
        to.y = 240;
    }
    LoadImage(&to, finished);
    DrawSync(0);
}

void movie_stop_stream_impl(void)
{
    DecDCToutCallback(nullptr);
    StUnSetRing();
    if (stream_state() == kMoviePlaying)
        pause_drive();
    stream_state() = kMovieFirstFramePending;
    free_decode_set();
}

namespace {

// The cue flags of the ending: one per node of type 4, in node order.
void fill_cue_flags()
{
    s32 next = 0;
    const u8* nodes = arena_at(VAR_g_node_table);
    for (int n = 0; n < kNodeCount && next <= kLastCue; n++) {
        const u8* node = node_record_in(nodes, n);
        if (node_record_kind(node) == kNodeKindDc)
            set_cue_flag(next++, (node[kNodeStateAt] & kNodeSeen) == 0 ? 1 : 0);
    }
}

void set_depth(bool twenty_four)
{
    game_var<s16>(VAR_g_movie_dct_mode) = twenty_four ? 3 : 2;
    game_var<s16>(VAR_g_movie_slice_bytes) = twenty_four ? 11520 : 7680;
    game_var<s16>(VAR_g_movie_slice_w) = twenty_four ? 24 : 16;
    game_var<s16>(VAR_g_movie_rgb24) = twenty_four ? 1 : 0;
    game_var<s16>(VAR_g_movie_width) = twenty_four ? 480 : 320;
    game_var<s16>(VAR_g_movie_height) = 240;
}

} // namespace

void ending_movie_play_impl(void)
{
    RECT all = {0, 0, 480, 480};
    ClearImage(&all, 0, 0, 0);
    GsInitGraph2(320, 240, 4, 0, 1);
    fill_cue_flags();
    game_var<s32>(VAR_g_ending_cue_index) = 0;
    game_var<u8>(VAR_g_ending_card_shown) = 0;
    game_var<u8>(VAR_g_player_ending_mode) = kEndingMovie;
    set_depth(true);
    media_id() = kEndingMedia;
    game_var<s32>(VAR_g_player_progress_step) = 1;
    store<s16>(VAR_g_player_quit, 0);
    spu_cd_audio_on();
    while (GsGetActiveBuff() != 0)
        GsSwapDispBuff();
    // The card: SITEB.BIN entry 554, packed.
    s_ending_card = nullptr;
    const u32* table = game_ptr<u32>(VAR_g_site_b_file_table);
    const u32 packed = table[2 * kEndingCardEntry + 1];
    u8* block = packed > 0 ? static_cast<u8*>(heap_alloc(packed)) : nullptr;
    if (block != nullptr) {
        const s32 slot = cd_load_archive_entry(kSiteArchiveFile, kEndingCardEntry, const_cast<u32*>(table), block);
        if (cd_wait_load(slot) && packed >= 8) {
            s_ending_card = static_cast<u8*>(lz_decompress(block, static_cast<s32>(packed)));
            std::memcpy(&s_ending_card_size, block + 4, 4);
            s_ending_card_size = memory_bounded_size(s_ending_card, s_ending_card_size);
        }
        heap_free(block);
    }
    stream_state() = kMoviePlaying;
    movie_start_stream(disc_file_sector(media_entry(kEndingMedia).channel_or_file));
    while (load<s16>(VAR_g_player_quit) == 0) {
        movie_decode_frame();
        DrawSync(0);
        VSync(0);
        GsSwapDispBuff();
    }
    heap_free(s_ending_card);
    s_ending_card = nullptr;
    game_var<u8>(VAR_g_ending_card_shown) = 0;
    movie_stop_stream();
    set_depth(false);
    GsInitGraph2(320, 240, 4, 1, 0);
    GsSwapDispBuff();
    RECT screen = {0, 0, 640, 480};
    ClearImage(&screen, 0, 0, 0);
}
