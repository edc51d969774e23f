// The CD library's calls as the game makes them: start-up, the command wrappers over the
// drive, callbacks and sector copies.
#include "console/cd/cd_internal.h"
#include "console/cd/vorl_cd.h"

#include <atomic>

namespace {

constexpr int kCommandLimit = 28;

std::atomic<int> debug_level {0};
std::atomic<int> init_flag {0};

// Reads count as well as seeks, since they too may be issued with a position.
bool moves_stream(uint8_t com)
{
    return com == CdlSetloc || com == CdlReadN || com == CdlSeekL || com == CdlSeekP || com == CdlReadS;
}

// The legacy read queue follows the drive's positioning commands through the stream.
void seek_stream_for(uint8_t com, const uint8_t* param)
{
    // Without a parameter the stream stays where the last position put it.
    if (!param || com >= kCommandLimit || !moves_stream(com))
        return;
    std::lock_guard<std::mutex> lock(cd_image_mutex());
    if (!cd_stream_is_open())
        return;
    // Four bytes are read from param, though the sector number comes from the first three.
    CdlLOC loc = {param[0], param[1], param[2], param[3]};
    int32_t lba = CdPosToInt(&loc);
    // BCD 00:02:16 is 2 * 75 + 16 - 150 = sector 16, which is byte 32768 in an image of 2048-byte
    // sectors.
    cd_stream_seek(int64_t(lba) * cd_image.sector_size, SEEK_SET);
}

int control(uint8_t com, const uint8_t* param, uint8_t* result, int wait)
{
    // The stream moves first, whatever the drive then answers, and the image lock is free again
    // before the drive is called.
    seek_stream_for(com, param);
    return vorl_cd_control(com, param, result, wait);
}

} // namespace

int CdInit(void)
{
    init_flag.store(0, std::memory_order_relaxed);
    int set;
    {
        std::lock_guard<std::mutex> lock(cd_image_mutex());
        set = cd_image.set;
    }
    // With no image set, start-up goes on without a cue sheet. A failed parse ends it before the
    // old queue is emptied and vorl_cd_init runs.
    if (set && !ParseCueSheet())
        return 0;
    cd_legacy_queue_reset();
    vorl_cd_init();
    return 1;
}

int CdControl(uint8_t com, const uint8_t* param, uint8_t* result) { return control(com, param, result, 1); }

int CdControlB(uint8_t com, const uint8_t* param, uint8_t* result) { return control(com, param, result, 2); }

int CdControlF(uint8_t com, const uint8_t* param) { return control(com, param, nullptr, 0); }

int CdSync(int mode, uint8_t* result) { return vorl_cd_sync(mode, result); }

int CdGetSector(void* madr, int words) { return vorl_cd_get_sector(madr, words); }

CdlCB CdReadyCallback(CdlCB func) { return vorl_cd_set_ready_callback(func); }

CdlCB CdSyncCallback(CdlCB func) { return vorl_cd_set_sync_callback(func); }

CdlReadCB CdReadCallback(CdlReadCB func) { return vorl_cd_set_read_callback(func); }

int CdLastCom(void) { return vorl_cd_last_command(); }

// Returns the former level, so a caller can put it back.
int CdSetDebug(int level) { return debug_level.exchange(level); }
