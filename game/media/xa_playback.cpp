// XA audio: one channel of an XA file read by the drive in real time and mixed into the CD
// input, its end found by asking the drive where it is every fourth vertical blank, and
// the CD input captured by the SPU for the level meter.
//
// xa_update runs on the vertical-blank thread and the capture callbacks on the audio
// thread; the XA position, progress and player flags they write are polled by the main
// thread, so all of them are accessed atomically.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/sector.h"
#include "console/cd/cd.h"
#include "console/spu/spu.h"
#include "game/media/media_shared.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_impls.gen.h"

using namespace media;

namespace {

constexpr s32 kXaBytesPerSector = kMode2SectorSize;
constexpr s32 kChannelStride = 32; // sectors of the file per sector of one channel
constexpr double kXaTail = 5139.200000000001;
constexpr s32 kBehindStart = 300;
constexpr s32 kCaptureSamples = 206;

// The capture buffer: a game-heap block whose console address the game keeps.
u8* capture_buffer()
{
    const u32 addr = load<u32>(VAR_g_spu_decode_buf);
    return arena_holds(addr, sizeof(SpuDecodedData) / 2) ? arena_at(addr) : nullptr;
}

s32 xa_start() { return load<s32>(VAR_g_xa_start_sector); }
s32 xa_end() { return load<s32>(VAR_g_xa_end_sector); }

void common_attr(s16 main, s16 cd)
{
    SpuCommonAttr a {};
    a.mask = SPU_COMMON_MVOLL | SPU_COMMON_MVOLR | SPU_COMMON_CDVOLL | SPU_COMMON_CDVOLR | SPU_COMMON_CDMIX;
    a.mvol = {main, main};
    a.cd.volume = {cd, cd};
    a.cd.mix = 1;
    SpuSetCommonAttr(&a);
}

// The end of the track: the drive stops and the slideshow starts again from its first
// picture, where the player waits (in the ending the media's loop ends at once).
void track_ended()
{
    SpuSetIRQ(0);
    spu_cd_audio_off();
    CdControlB(CdlPause, nullptr, nullptr);
    store<s16>(VAR_g_xa_playing, 0);
    store<s32>(VAR_g_player_progress, 0);
    game_var<u8>(VAR_g_slideshow_index) = 1;
    game_var<s16>(VAR_g_slideshow_next_at) = game_var<s16>(VAR_g_slideshow_file2) == -1 ? 9 : 6;
    store<s16>(VAR_g_player_result, 2);
    if (game_var<u8>(VAR_g_player_ending_mode) == kEndingFinalStarted) {
        store<s16>(VAR_g_player_quit, 1);
    } else {
        xa_seek_file();
        slideshow_show_image(0);
    }
}

} // namespace

void spu_cd_audio_on_impl(void) { common_attr(0x3FFF, 0x3FFF); }

void spu_cd_audio_off_impl(void) { common_attr(0x4FFF, 0); }

void xa_seek_file_impl(void)
{
    CdlLOC loc;
    CdIntToPos(disc_file_sector(xa_file_row(game_var<s16>(VAR_g_media_xa_file))), &loc);
    CdControl(CdlSetloc, reinterpret_cast<u8*>(&loc), nullptr);
    CdControl(CdlSeekP, reinterpret_cast<u8*>(&loc), nullptr);
}

s32 xa_start_read_impl(s32 start)
{
    CdControl(CdlReadS, nullptr, nullptr);
    store<s16>(VAR_g_xa_playing, 1);
    store<s32>(VAR_g_xa_cur_sector, start);
    return 1;
}

s32 xa_play_range_impl(s32 start, s32 end)
{
    store<s32>(VAR_g_xa_start_sector, start);
    store<s32>(VAR_g_xa_cur_sector, start);
    store<s32>(VAR_g_xa_end_sector, end);
    const u8 mode = CdlModeSpeed | CdlModeRT | CdlModeSF;
    CdControlB(CdlSetmode, &mode, nullptr);
    xa_start_read(start);
    if (media_id() < kFirstAudioNode)
        SpuSetIRQ(1);
    return 1;
}

void xa_play_channel_impl(s16 channel)
{
    const s16 file = game_var<s16>(VAR_g_media_xa_file);
    const u8 filter[2] = {1, static_cast<u8>(channel)};
    CdControl(CdlSetfilter, filter, nullptr);
    const s32 start = disc_file_sector(xa_file_row(file));
    const s32 length = static_cast<s32>(media_entry(media_id()).length);
    s32 end;
    if (media_id() < kFirstAudioNode)
        end = start + static_cast<s32>((length - kXaTail) / kXaBytesPerSector * kChannelStride);
    else
        end = start + (length / kXaBytesPerSector) * kChannelStride;
    s32 step = (end - start) / kProgressSteps;
    game_var<s32>(VAR_g_player_progress_step) = step < 1 ? 1 : step;
    xa_play_range(start, end);
}

void xa_update_impl(void)
{
    if (load<s16>(VAR_g_xa_playing) == 0 || load<s32>(VAR_g_vsync_counter) % 4 != 0)
        return;
    u8 result[8] = {};
    const int status = CdSync(1, result);
    if (status == CdlDiskError) {
        xa_start_read(xa_start());
        return;
    }
    if (status != CdlComplete)
        return;
    s32 current = load<s32>(VAR_g_xa_cur_sector);
    if (current >= xa_start() - kBehindStart && current <= xa_end()) {
        if (CdLastCom() == CdlGetlocP) {
            CdlLOC at = {result[5], result[6], result[7], 0};
            const s32 absolute = CdPosToInt(&at);
            if (absolute > 0)
                store<s32>(VAR_g_xa_cur_sector, current = absolute);
        }
        const s32 step = game_var<s32>(VAR_g_player_progress_step) > 0 ? game_var<s32>(VAR_g_player_progress_step) : 1;
        const s32 reached = (current - xa_start()) / step;
        if (reached > load<s32>(VAR_g_player_progress))
            store<s32>(VAR_g_player_progress, reached);
        CdControlF(CdlGetlocP, nullptr);
    } else {
        track_ended();
    }
}

void spu_irq_read_decoded_impl(void)
{
    SpuSetIRQ(0);
    u8* buf = capture_buffer();
    if (buf != nullptr)
        SpuReadDecodedData(reinterpret_cast<SpuDecodedData*>(buf), load<s16>(VAR_g_spu_decode_flag));
}

void spu_decoded_xfer_done_impl(void)
{
    const s32 addr = load<s32>(VAR_g_spu_irq_addr) == 0 ? 512 : 0;
    store<s32>(VAR_g_spu_irq_addr, addr);
    SpuSetIRQAddr(static_cast<u32>(addr));
    SpuSetIRQ(1);
}

namespace {

// The largest magnitude of the capture's CD samples in the half the drive is not writing.
s32 captured_peak()
{
    const u8* buf = capture_buffer();
    if (buf == nullptr)
        return 0;
    const int first = load<s32>(VAR_g_spu_irq_addr) != 0 ? 256 : 0;
    s32 peak = 0;
    for (int i = first; i < first + kCaptureSamples; i++) {
        s16 v;
        std::memcpy(&v, buf + 2 * i, 2);
        peak = std::max<s32>(peak, std::abs(static_cast<s32>(v)));
    }
    return peak;
}

} // namespace

s16 spu_decoded_peak_level_impl(void)
{
    return static_cast<s16>((static_cast<int64_t>(captured_peak()) * 28673) >> 27);
}

s16 spu_decoded_peak_level6_impl(void)
{
    return static_cast<s16>((static_cast<int64_t>(captured_peak()) * 10241) >> 26);
}
