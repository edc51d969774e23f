// The old blocking reads (CdRead, CdReadSync, CdReadFile): a queue of requests served
// from the front end's stream at the position the last positioning command left it.
// The old streaming thread that shared the stream is not built; it never runs.
#include "console/cd/cd_internal.h"
#include "console/cd/vorl_cd.h"
#include "base/log.h"
#include "base/sector.h"

#include <cstring>

namespace {

constexpr int kQueueSize = 128;

struct LegacyRead {
    int mode;
    uint8_t* dest;
    int busy;
    int sectors_left;
};

// Game code runs these on the main thread only.
LegacyRead queue[kQueueSize];

int queue_read(int sectors, uint32_t* buf, int mode, const char* caller)
{
    for (LegacyRead& r : queue) {
        if (r.busy)
            continue;
        r = {mode, reinterpret_cast<uint8_t*>(buf), 1, sectors};
        return 1;
    }
    ZazE_Log_At(caller, "out of command queue\n");
    return 0;
}

LegacyRead* first_busy(void)
{
    for (LegacyRead& r : queue) {
        if (r.busy)
            return &r;
    }
    return nullptr;
}

void read_one(LegacyRead* r)
{
    uint8_t sector[kRawSectorSize];
    bool ok;
    {
        std::lock_guard<std::mutex> lock(cd_image_mutex());
        ok = cd_stream_read_sector(sector);
    }
    if (!ok)
        std::memset(sector, 0, sizeof sector);
    if (r->dest) {
        std::memcpy(r->dest, sector + kMode2DataStart, kSectorDataSize);
        r->dest += kSectorDataSize;
    }
    r->sectors_left--;
}

} // namespace

void cd_legacy_queue_reset(void)
{
    for (LegacyRead& r : queue)
        r = {0, nullptr, 0, 0};
}

int cd_spooler_streaming(void) { return 0; }

int CdRead(int sectors, uint32_t* buf, int mode) { return queue_read(sectors, buf, mode, "CdRead"); }

int CdReadSync(int mode)
{
    LegacyRead* r = first_busy();
    if (!r)
        return -1;
    if (mode == 1) {
        if (r->sectors_left > 0)
            read_one(r);
    } else {
        while (r->sectors_left > 0)
            read_one(r);
    }
    if (r->sectors_left > 0)
        return r->sectors_left;
    r->busy = 0;
    return 0;
}

int CdReadFile(const char* file, uint32_t* addr, int nbyte)
{
    CdlFILE found;
    if (!CdSearchFile(&found, file))
        return -1;
    int bytes = nbyte ? nbyte : int(found.size);
    {
        std::lock_guard<std::mutex> lock(cd_image_mutex());
        cd_stream_seek_sector(CdPosToInt(&found.pos));
    }
    uint8_t param[4] = {found.pos.minute, found.pos.second, found.pos.sector, found.pos.track};
    vorl_cd_control(CdlSetloc, param, nullptr, 2);
    queue_read(bytes / kSectorDataSize + 1, addr, 0, "CdRead");
    return bytes;
}
