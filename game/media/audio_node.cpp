// An audio node: the node's picture, the heroine's audio-node animations, the player's
// name spoken on SPU voice 23, then the node's XA recording with a small level icon; the
// ending node adds the ring models, the name once more and a second recording.
// States: 0 heroine animation, 1 the name, 2 the recording, 3 the name again (ending
// only), 4 closing animation, 5 done.
#include <algorithm>
#include <cstring>

#include "base/wait.h"
#include "console/core/vsync.h"
#include "console/cd/cd.h"
#include "console/gpu/gpu.h"
#include "console/snd/libsnd.h"
#include "console/spu/spu.h"
#include "game/media/media_shared.h"
#include "game/system/cd_loader.h"
#include "console/gs/gs.h"
#include "game/registry/game_types.h"
#include "game/registry/arena_stack.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_impls.gen.h"
#include "game/system/tim_loader.h"
#include "game/registry/game_tables.h"

using namespace media;

namespace {

// Plays one audio node in a blocking frame loop of its own. audio_node_play_impl prepares the
// spoken name, arranges the pictures in video memory and installs the SPU callbacks, then calls
// audio_node_update until it returns 1. That update picks a handler by state(), and the handlers
// move the state on themselves. They share timer() and step(): a timer of 0 marks the first call
// of the name, the recording and the ending's closing part, so a handler has to zero it before
// handing over. What was moved, installed or allocated at the start is put back after the loop.
constexpr s32 kEndingSecondRecording = 734;
constexpr s32 kFirstSilentNode = 639; // audio nodes from here on speak no name
constexpr int kNameVoice = 23;
constexpr u32 kNameVoiceBit = 1u << kNameVoice;
constexpr u16 kNamePitch = 2143;
constexpr int kFramesPerSyllable = 18;
constexpr u32 kCaptureBytes = 4096;

s16& state() { return game_var<s16>(VAR_g_audio_node_state); }
s16& timer() { return game_var<s16>(VAR_g_audio_node_timer); }
s16& step() { return game_var<s16>(VAR_g_audio_node_icon_step); }
s16& level() { return game_var<s16>(VAR_g_audio_level); }
u8& is_ending() { return game_var<u8>(VAR_g_audio_node_is_ending); }
u8& syllables() { return game_var<u8>(VAR_g_voice_mora_count); }
u8& name_frames() { return game_var<u8>(VAR_g_voice_name_frames); }
u32& voice_addr() { return game_var<u32>(VAR_g_voice_spu_addr); }

void move(s16 x, s16 y, s16 w, s16 h, int to_x, int to_y)
{
    RECT& r = game_var<RECT>(VAR_g_vram_move_rect);
    r = {x, y, w, h};
    MoveImage(&r, to_x, to_y);
}

// Waits for the copy to finish, for callers whose next step reads or overwrites the same video
// memory.
void move_synced(s16 x, s16 y, s16 w, s16 h, int to_x, int to_y)
{
    move(x, y, w, h, to_x, to_y);
    DrawSync(0);
}

// The level icon: the background patch, then frame f of the icon parts.
void draw_icon(int f)
{
    // The three parts lie side by side from x 576, where audio_node_play_impl loads them at 576,
    // 596 and 618; these offsets must change together with those positions.
    static constexpr s16 kPartX[3] = {0, 20, 42};
    static constexpr s16 kPartW[3] = {20, 22, 18};
    static constexpr s16 kPartH[3] = {8, 8, 14};
    static constexpr s16 kToX[3] = {443, 442, 445};
    static constexpr s16 kToY[3] = {412, 413, 412};
    // A frame outside 0 to 2 shows part 0, so a stray table value cannot index past the arrays.
    f = f < 0 || f > 2 ? 0 : f;
    // The target lies inside the node's large picture at (320, 256), so the icon is painted into
    // the texture that the sprite shows. The patch comes first because the parts differ in size:
    // its 22 by 16 pixels cover all three places, and without it a 14-row part would show below an
    // 8-row one.
    move(576, 264, 22, 16, 442, 411);
    move(static_cast<s16>(576 + kPartX[f]), 256, kPartW[f], kPartH[f], kToX[f], kToY[f]);
}

// An index outside the table yields frame 0 instead of reading past its end.
u8 icon_frame(u32 table, int index, int count) { return index >= 0 && index < count ? game_ptr<u8>(table)[index] : 0; }

void remove_capture_callbacks()
{
    SpuSetIRQCallback(nullptr);
    SpuSetTransferCallback(nullptr);
}

void start_recording(s32 media)
{
    const MediaEntry e = media_entry(media);
    game_var<s16>(VAR_g_media_xa_file) = e.xa_file;
    game_var<u8>(VAR_g_player_ending_mode) = kEndingFinalStarted;
    // update_recording takes a non-zero quit flag as the end of the recording, so a flag left over
    // from earlier playback would end this one on its first frame.
    store<s16>(VAR_g_player_quit, 0);
    spu_cd_audio_on();
    u8 result[8];
    // Mode 1 returns the drive's status without waiting; 0 means that a command is still under
    // way, and then a pause is sent before the seek.
    if (CdSync(1, result) == 0)
        CdControlF(CdlPause, nullptr);
    xa_seek_file();
}

// The name: prepared into sound RAM for voice 23, not yet keyed on. False when there is
// no room for it or the encoder refuses it.
bool prepare_name()
{
    ArenaFrame frame;
    s32* size_at = frame.take<s32>();
    u8* count_at = frame.take<u8>();
    u8* pcm = voice_synth_romaji(arena_at(VAR_g_player_name), size_at, count_at);
    // The samples are encoded no further than the memory they lie in, whatever size came
    // with them.
    const s32 size = static_cast<s32>(memory_sized(pcm, *size_at).size);
    const u8 count = *count_at;
    // The duration uses the full count, while the icon's countdown is capped at 6. A count of 8
    // gives 144 frames of voice but only 6 icon cycles.
    syllables() = count;
    name_frames() = static_cast<u8>(count * kFramesPerSyllable);
    if (syllables() > 5)
        syllables() = 6;
    // The block is as large as the greater of the raw size and the size that the encoder's own
    // formula gives.
    const u32 room = static_cast<u32>(std::max(size, vorl_snd_adpcm_size(size)));
    u8* block = static_cast<u8*>(heap_alloc(room));
    if (block == nullptr) {
        heap_free(pcm);
        return false;
    }
    AdpcmJob job {reinterpret_cast<const int16_t*>(pcm), block, size, 0, 0, 0};
    // A null sample pointer is turned into the encoder's failure value, so both cases leave
    // through the same branch below.
    const s32 encoded = pcm != nullptr ? vorl_snd_encode_adpcm(&job) : -1;
    heap_free(pcm);
    if (encoded < 0) {
        heap_free(block);
        return false;
    }
    game_var<s32>(VAR_g_voice_adpcm_size) = encoded;
    const s32 addr = SpuMalloc(encoded);
    // Without sound RAM for it the name stays silent: playing from address -1 would
    // play whatever lies at the top of sound RAM.
    voice_addr() = static_cast<u32>(addr);
    if (addr >= 0) {
        SpuSetTransferStartAddr(static_cast<u32>(addr));
        SpuWrite(block, static_cast<u32>(encoded));
    }
    heap_free(block);
    // This sets the voice up without keying it on. The pitch given here is not the one heard,
    // since update_name sets kNamePitch in the call that starts the voice.
    SpuVoiceAttr a {};
    a.voice = kNameVoiceBit;
    a.mask = 0xFF93;
    a.volume = {13000, 13000};
    a.pitch = 735;
    a.addr = addr >= 0 ? static_cast<u32>(addr) : 0;
    a.a_mode = 1;
    a.s_mode = 1;
    a.r_mode = 3;
    a.sl = 15;
    SpuSetVoiceAttr(&a);
    return true;
}

// One of the five pictures of the node, from the current site's archive.
void load_node_picture(s32 entry_a, s32 entry_b, u32 room, int x, int y)
{
    const bool site_b = game_var<s16>(VAR_g_current_site) == 1;
    const s32 entry = site_b ? entry_b : entry_a;
    u32* table = site_table();
    // The table holds two words per entry, the second being the size in bytes: entry 19 has its
    // size at word 39.
    const u32 size = table[2 * entry + 1];
    // A picture larger than the game's block gets a block of its own size.
    const u32 block_size = std::max(room, (size + 3) & ~3u);
    g_audio_node_file_buf = static_cast<u8*>(heap_alloc(block_size));
    if (g_audio_node_file_buf == nullptr)
        return;
    const s32 slot = cd_load_archive_entry(kSiteArchiveFile, entry, table, g_audio_node_file_buf);
    if (cd_wait_load(slot)) {
        TIM_IMAGE tim;
        if (tim_picture_read(g_audio_node_file_buf, size, &tim)) {
            // The width and height stay those of the picture itself; only its position is replaced
            // by the caller's.
            RECT r;
            std::memcpy(&r, tim.prect, sizeof r);
            r.x = static_cast<s16>(x);
            r.y = static_cast<s16>(y);
            tim_picture_upload_within(g_audio_node_file_buf, size, 0, 0, r);
        }
    }
    heap_free(g_audio_node_file_buf);
    g_audio_node_file_buf = nullptr;
}

// Overwrites bytes 8 to 15 of the animation record. It is called after the animation has been
// advanced, on each update of the opening and closing states.
void set_anim_fields()
{
    s32 v[2] = {150, 300};
    std::memcpy(arena_at(VAR_g_vorl_anim_frame) + 8, v, sizeof v);
}

// Runs one frame of the spoken name and serves states 1 and 3 alike, leaving by state()++, so the
// same code leads to the recording the first time and to the closing animation the second.
u8 update_name()
{
    draw_icon(icon_frame(VAR_g_audio_icon_frames, 0, 12));
    DrawSync(0);
    if (timer() == 0) {
        move_synced(576, 256, 20, 8, 443, 412);
        SpuVoiceAttr a {};
        a.voice = kNameVoiceBit;
        a.mask = SPU_VOICE_PITCH;
        a.pitch = kNamePitch;
        SpuSetKeyOnWithAttr(&a);
    }
    if (timer() >= name_frames()) {
        SpuSetKey(0, kNameVoiceBit);
        SpuFree(voice_addr());
        timer() = 0;
        state()++;
        return 0;
    }
    // One syllable takes seven calls: step runs 1 to 6, then returns to 0 and the count drops.
    // Three syllables move the icon for 21 calls of the 54 that the voice lasts; after that step
    // stays at 0.
    if (step() < 6) {
        step() = syllables() > 0 ? static_cast<s16>(step() + 1) : 0;
    } else {
        step() = 0;
        if (syllables() > 0)
            syllables()--;
    }
    draw_icon(icon_frame(VAR_g_voice_icon_frames, step(), 7));
    timer()++;
    return 0;
}

// Starts the recording on the first call, then animates the icon until the quit flag is set.
// Setting timer to 1 on each playing frame is what keeps the start from running twice.
u8 update_recording()
{
    const s32 media = media_id();
    if (timer() == 0) {
        move(576, 256, 20, 8, 443, 412);
        draw_icon(icon_frame(VAR_g_audio_icon_frames, 0, 12));
        DrawSync(0);
        start_recording(media);
        SpuSetIRQ(1);
        xa_play_channel(static_cast<s16>(media_entry(media).channel_or_file));
        level() = spu_decoded_peak_level();
    }
    if (player_get_quit() == 0) {
        // In silence the peak is sampled on every call. Once there is sound, the icon runs through
        // table entries 1 to 8 and back to 0, and only then is a new peak read, so one loud sample
        // carries nine calls.
        if (level() < 1) {
            draw_icon(icon_frame(VAR_g_audio_icon_frames, 0, 12));
            level() = spu_decoded_peak_level();
        } else {
            step() = static_cast<s16>(step() + 1);
            if (step() > 8) {
                step() = 0;
                level() = spu_decoded_peak_level();
            }
            draw_icon(icon_frame(VAR_g_audio_icon_frames, step(), 12));
        }
        timer() = 1;
        return 0;
    }
    // The ending node goes from 2 to 3 and speaks the name again; other nodes skip to the closing
    // animation in 4.
    state() = static_cast<s16>(state() + (is_ending() ? 1 : 2));
    timer() = 0;
    step() = 0;
    spu_cd_audio_off();
    // The interrupt is switched off before its callback is removed, so that none arrives without a
    // handler.
    SpuSetIRQ(0);
    remove_capture_callbacks();
    return 0;
}

// The closing animation alone decides the length of this state: when it ends, CD audio is switched
// off even if the ending's second recording is still running.
u8 update_closing()
{
    if (is_ending() && timer() == 0) {
        const MediaEntry e = media_entry(kEndingSecondRecording);
        media_id() = kEndingSecondRecording;
        start_recording(kEndingSecondRecording);
        step() = 0;
        game_var<s16>(VAR_g_media_xa_file) = e.xa_file;
        xa_play_channel(static_cast<s16>(e.channel_or_file));
        timer() = 1;
    }
    if (vorl_anim_play_set6_last() == 0) {
        state()++;
        step() = 0;
        timer() = 0;
        spu_cd_audio_off();
        // The ending keeps its picture, because audio_node_play_impl still has the collapse of the
        // ring models to draw.
        if (!is_ending()) {
            RECT r = {0, 0, 320, 480};
            ClearImage(&r, 0, 0, 0);
            DrawSync(0);
        }
    }
    set_anim_fields();
    return 0;
}

} // namespace

// Returns 0 while a state is at work and 1 once state() has passed 4, which is the only signal
// that ends the play loop.
u8 audio_node_update_impl(void)
{
    switch (state()) {
    case 0:
        if (vorl_anim_play_next() == 0) {
            // This limit must agree with the test in audio_node_play_impl: a node sent to state 1
            // needs the name prepared there.
            state() = media_id() < kFirstSilentNode ? 1 : 2;
            timer() = 0;
            step() = 0;
        }
        set_anim_fields();
        return 0;
    case 1:
    case 3: return update_name();
    case 2: return update_recording();
    case 4: return update_closing();
    default: game_var<u8>(VAR_g_player_ending_mode) = kEndingNone; return 1;
    }
}

void audio_node_play_impl(void)
{
    is_ending() = 0;
    const s32 media = media_id();
    if (media == kEndingNode) {
        ring_models_init();
        is_ending() = 1;
    }
    voice_addr() = static_cast<u32>(-1);
    // Failure leaves before any video memory is moved or a callback installed, and the node is
    // then not played.
    if (media == kEndingNode || media < kFirstSilentNode)
        if (!prepare_name())
            return;
    RECT screen = {0, 0, 640, 480};
    ClearImage(&screen, 0, 0, 0);
    // The sprite below shows 240 rows from row 256, down to row 495, so its picture runs into
    // these strips at row 480. They are parked at x 640 here and copied back at the end.
    move_synced(320, 480, 128, 32, 640, 256);
    move_synced(448, 480, 72, 32, 640, 288);
    load_node_picture(786, 551, 122900, 320, 256);
    load_node_picture(789, 555, 340, 576, 256);
    load_node_picture(788, 553, 372, 596, 256);
    load_node_picture(19, 13, 524, 618, 256);
    load_node_picture(785, 550, 724, 576, 264);
    GsSPRITE& s = *reinterpret_cast<GsSPRITE*>(g_slideshow_sprite);
    s = GsSPRITE {};
    s.x = 32;
    s.y = 0;
    s.w = 256;
    s.h = 240;
    s.tpage = GetTPage(2, 1, 320, 256);
    s.attribute = 0x5A000020;
    s.r = s.g = s.b = kColourAsDrawn;
    s.scalex = s.scaley = kScaleOne;
    move(576, 256, 20, 8, 443, 412);
    u8* capture = static_cast<u8*>(heap_alloc(kCaptureBytes));
    game_var<u32>(VAR_g_spu_decode_buf) = capture != nullptr ? arena_console_address(capture) : 0;
    SpuSetTransferCallback(spu_decoded_xfer_done);
    game_var<s16>(VAR_g_spu_decode_flag) = 5;
    SpuSetIRQCallback(spu_irq_read_decoded);
    game_var<s32>(VAR_g_spu_irq_addr) = 256;
    SpuSetIRQAddr(256);
    state() = 0;
    timer() = 0;
    step() = 0;
    vorl_anim_load_set6();
    wait_until([](void*) { return vorl_anim_ready_set6(); }, nullptr, nullptr);
    while (audio_node_update() != 1) {
        gfx_frame_begin();
        // The opening and closing animations play over the site's background; the name and the
        // recording show the node's picture instead.
        if (state() == 0 || state() == 4) {
            if (is_ending())
                ring_models_spin(0);
            site_draw_background();
        } else {
            if (is_ending())
                ring_models_spin(3);
            GsSortFastSprite(&s, &g_ot[game_var<s32>(VAR_g_frame_buffer_index) & 1], 350);
            DrawSync(0);
        }
        site_end_frame();
        // The name's length is counted in passes of this loop, so this wait also decides how long
        // the voice sounds before it is keyed off.
        if (!is_ending() && state() == 1)
            VSync(2);
    }
    if (is_ending()) {
        while (game_var<u8>(VAR_g_ring_models_done) == 0) {
            gfx_frame_begin();
            ring_models_collapse();
            site_end_frame();
        }
    }
    SpuSetIRQ(0);
    remove_capture_callbacks();
    // Capture is stopped before its buffer goes back to the heap, so that no late transfer lands
    // in freed memory.
    heap_free(capture);
    game_var<u32>(VAR_g_spu_decode_buf) = 0;
    if (voice_addr() != static_cast<u32>(-1))
        SpuFree(voice_addr());
    move_synced(640, 256, 128, 32, 320, 480);
    move_synced(640, 288, 72, 32, 448, 480);
    loading_anim_reload();
}
