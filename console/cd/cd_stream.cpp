// Movie streaming: a pump without a thread reads every sector that is due, gathers the
// data sectors of each frame into one of 16 slots and hands complete frames out in order.
// The drive stops a stream from whichever thread issues a command, and the overlay reads
// the position on the main thread: those fields are atomics, and a stop only counts
// itself, leaving the streaming thread to drop its waiting sector; everything else is
// used only by the thread that streams. Time is the drive's clock, so that tests can
// move it.
#include "console/cd/cd_stream.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "base/byte_order.h"
#include "base/sector.h"
#include "console/cd/cd_drive_state.h"
#include "console/cd/vorl_cd.h"
#include "console/xa/xa.h"

namespace {

constexpr int kSlots = 16;
constexpr int kPayload = 2016; // bytes of a frame a sector carries
constexpr int kHeader = 32;
constexpr int kMaxFrameSectors = 128;
constexpr int kMaxReads = 4096;
constexpr uint16_t kMagic = 0x0160;

struct Slot {
    int used;
    int done;
    int taken;
    uint32_t order;
    uint32_t frame;
    int sectors;
    int received;
    uint64_t seen[2]; // one bit per sector index
    int32_t first_sector;
    uint8_t header[kHeader];
    uint8_t* payload;
};

struct Stream {
    std::atomic<bool> active {false};
    std::atomic<int32_t> next_sector {0};
    std::atomic<int32_t> start_sector {-1}; // none until a Setloc
    std::atomic<uint32_t> stops {0}; // stops asked for, from any thread
    uint32_t stops_seen = 0; // stops the streaming thread has acted on
    bool pending = false; // the sector buffer holds a sector not yet used
    int32_t pending_lba = 0;
    double period = 1.0 / 75;
    double next_due = 0;
    bool pacing = true;
    bool xa = false;
    int channel = -1;
    uint32_t start_frame = 1;
    uint32_t end_frame = 0xFFFFFFFF;
    bool end_reached = false;
    StCallback frame_done = nullptr;
    StCallback end = nullptr;
    vorl_cd_stream_audio_fn audio = nullptr;
    uint64_t audio_user = 0;
    vorl_cd_stream_reader_fn reader = vorl_cd_stream_read_sector;
    uint64_t reader_user = 0;
    int ring_sectors = 0;
    size_t payload_size = 0;
    uint32_t completed = 0;
    int32_t last_frame_sector = -1;
    uint8_t sector[kRawSectorSize];
    Slot slots[kSlots];
};

Stream s;

double now_seconds(void) { return (double)cd_now() / (double)cd_frequency(); }

// A stop from another thread: the sector waiting in the buffer belongs to the old stream.
// Stops counted before a start are taken by the new stream's first pump, when nothing
// waits yet.
void take_stops(void)
{
    const uint32_t stops = s.stops.load(std::memory_order_acquire);
    if (stops != s.stops_seen) {
        s.stops_seen = stops;
        s.pending = false;
    }
}

void clear_slots(bool free_payloads)
{
    for (Slot& slot : s.slots) {
        uint8_t* payload = slot.payload;
        if (free_payloads) {
            std::free(payload);
            payload = nullptr;
        }
        slot = Slot {};
        slot.payload = payload;
    }
}

// A new frame number arrived, or the stream restarted: frames still missing sectors will
// never get them.
void drop_unfinished(void)
{
    for (Slot& slot : s.slots)
        if (slot.used && !slot.done)
            slot.used = 0;
}

int sectors_held(void)
{
    int held = 0;
    for (const Slot& slot : s.slots)
        if (slot.used)
            held += slot.sectors;
    return held;
}

Slot* unfinished_slot(uint32_t frame)
{
    for (Slot& slot : s.slots)
        if (slot.used && !slot.done && slot.frame == frame)
            return &slot;
    return nullptr;
}

Slot* oldest_complete(void)
{
    Slot* best = nullptr;
    for (Slot& slot : s.slots)
        if (slot.used && slot.done && !slot.taken && (!best || slot.order < best->order))
            best = &slot;
    return best;
}

// A slot for a frame that has none: free room for all its sectors, else null.
Slot* open_slot(uint32_t frame, int sectors, int32_t lba)
{
    drop_unfinished();
    Slot* slot = nullptr;
    for (Slot& candidate : s.slots)
        if (!candidate.used) {
            slot = &candidate;
            break;
        }
    if (!slot || sectors_held() + sectors > s.ring_sectors)
        return nullptr;
    if (!slot->payload)
        slot->payload = static_cast<uint8_t*>(std::calloc(1, s.payload_size));
    if (!slot->payload)
        return slot; // the caller skips the sector
    uint8_t* payload = slot->payload;
    *slot = Slot {};
    slot->payload = payload;
    slot->used = 1;
    slot->frame = frame;
    slot->sectors = sectors;
    slot->first_sector = lba;
    return slot;
}

enum class Handled { kUsed, kWait, kCompleted };

// One movie sector into its frame's slot.
Handled take_movie_sector(const uint8_t* data, int32_t lba, double now)
{
    const uint16_t index = base_read_le16(data + 4);
    const uint16_t sectors = base_read_le16(data + 6);
    const uint32_t frame = base_read_le32(data + 8);
    if (base_read_le16(data) != kMagic || index >= sectors || sectors > kMaxFrameSectors || sectors > s.ring_sectors ||
        frame < s.start_frame)
        return Handled::kUsed;
    if (frame > s.end_frame) {
        if (!s.end_reached) {
            s.end_reached = true;
            if (s.end)
                s.end();
        }
        return Handled::kUsed;
    }
    Slot* slot = unfinished_slot(frame);
    if (!slot) {
        slot = open_slot(frame, sectors, lba);
        if (!slot) {
            // No room until the game gives a frame back: the sector waits in the buffer.
            if (s.pacing)
                s.next_due = std::max(s.next_due, now);
            return Handled::kWait;
        }
        if (!slot->used)
            return Handled::kUsed; // no memory for the slot
    }
    uint64_t& word = slot->seen[index / 64];
    const uint64_t bit = 1ull << (index % 64);
    if (!(word & bit)) {
        word |= bit;
        slot->received++;
        std::memcpy(slot->payload + (size_t)index * kPayload, data + kHeader, kPayload);
        if (index == 0)
            std::memcpy(slot->header, data, kHeader);
    }
    if (slot->received < slot->sectors)
        return Handled::kUsed;
    if (base_read_le16(slot->header) != kMagic)
        std::memcpy(slot->header, data, kHeader);
    slot->done = 1;
    slot->order = s.completed++;
    s.last_frame_sector = slot->first_sector;
    if (s.frame_done)
        s.frame_done();
    return Handled::kCompleted;
}

Handled handle(const uint8_t* sector, int32_t lba, double now)
{
    const uint8_t submode = sector[18];
    if (submode & 0x04) {
        if (s.audio)
            s.audio(sector, lba, s.audio_user);
        else if (s.xa)
            vorl_xa_queue_sector(sector);
        return Handled::kUsed;
    }
    if (!(submode & 0x08) || (s.channel >= 0 && sector[17] != s.channel))
        return Handled::kUsed;
    return take_movie_sector(sector + kMode2DataStart, lba, now);
}

void pump(void)
{
    take_stops();
    if (s.ring_sectors == 0)
        return;
    double now = 0;
    if (s.pacing) {
        now = now_seconds();
        // A late reader catches up at most one ring's worth of sectors.
        const double behind = s.ring_sectors * s.period;
        if (s.next_due < now - behind)
            s.next_due = now - behind;
    }
    bool completed = false;
    for (int reads = 0;;) {
        if (!s.pending) {
            if ((!s.pacing && completed) || reads == kMaxReads || !s.active.load(std::memory_order_relaxed))
                return;
            if (s.pacing && now < s.next_due)
                return;
            const int32_t lba = s.next_sector.load(std::memory_order_relaxed);
            reads++;
            if (!s.reader(lba, s.sector, s.reader_user)) {
                s.active.store(false, std::memory_order_relaxed); // the end of the image
                return;
            }
            s.pending = true;
            s.pending_lba = lba;
            s.next_due += s.period;
            s.next_sector.store(lba + 1, std::memory_order_relaxed);
        }
        const Handled h = handle(s.sector, s.pending_lba, now);
        if (h == Handled::kWait)
            return;
        s.pending = false;
        completed = completed || h == Handled::kCompleted;
    }
}

void hand_out(Slot* slot, uint32_t** frame, uint32_t** header)
{
    slot->taken = 1;
    *frame = reinterpret_cast<uint32_t*>(slot->payload);
    *header = reinterpret_cast<uint32_t*>(slot->header);
}

} // namespace

void StSetRing(uint32_t*, uint32_t sectors)
{
    clear_slots(true);
    // A frame never spans more than 128 sectors: a larger ring gives no slot more use.
    s.ring_sectors = (int)std::min<uint32_t>(sectors, kMaxFrameSectors * kSlots);
    s.payload_size = (size_t)std::min(s.ring_sectors, kMaxFrameSectors) * kPayload;
    s.completed = 0;
}

void StClearRing(void)
{
    clear_slots(false);
    s.pending = false;
}

void StUnSetRing(void)
{
    vorl_cd_stream_stop();
    clear_slots(true);
    s.ring_sectors = 0;
    s.payload_size = 0;
}

void StSetStream(uint32_t, uint32_t start_frame, uint32_t end_frame, StCallback frame_done, StCallback end)
{
    s.start_frame = start_frame;
    s.end_frame = end_frame;
    s.frame_done = frame_done;
    s.end = end;
    s.end_reached = false;
    clear_slots(false);
    s.pending = false;
}

int StGetNext(uint32_t** frame, uint32_t** header)
{
    if (s.ring_sectors == 0)
        return 1;
    pump();
    Slot* slot = oldest_complete();
    if (!slot) {
        if (!s.pacing || !s.active.load(std::memory_order_relaxed))
            return 1;
        const double ahead = s.next_due - now_seconds();
        if (ahead > 0)
            cd_sleep_ms((uint32_t)std::clamp((int)(ahead * 1000), 1, 20));
        pump();
        slot = oldest_complete();
        if (!slot)
            return 1;
    }
    hand_out(slot, frame, header);
    return 0;
}

int StFreeRing(uint32_t* frame)
{
    for (Slot& slot : s.slots)
        if (slot.used && slot.done && slot.payload == reinterpret_cast<uint8_t*>(frame)) {
            slot.used = slot.done = slot.taken = 0;
            return 0;
        }
    return 1;
}

void StCdInterrupt(void) { pump(); }

int CdRead2(uint32_t mode)
{
    int32_t start = s.start_sector.load(std::memory_order_relaxed);
    if (start < 0)
        start = CdPosToInt(CdLastPos());
    if (mode == 0) {
        vorl_cd_stream_stop();
        return 1;
    }
    if (start < 0)
        return 0;
    vorl_cd_stream_start(start, mode);
    return 1;
}

void vorl_cd_stream_start(int32_t lba, uint32_t mode)
{
    s.next_sector.store(lba, std::memory_order_relaxed);
    s.pending = false;
    s.end_reached = false;
    s.period = (mode & 0x80) ? 1.0 / 150 : 1.0 / 75;
    s.xa = (mode & 0x40) != 0;
    s.next_due = s.pacing ? now_seconds() : 0;
    drop_unfinished();
    s.active.store(true, std::memory_order_relaxed);
}

void vorl_cd_stream_set_start(int lba) { s.start_sector.store(lba, std::memory_order_relaxed); }

void vorl_cd_stream_stop(void)
{
    s.active.store(false, std::memory_order_relaxed);
    s.stops.fetch_add(1, std::memory_order_release);
}

int vorl_cd_stream_active(void) { return s.active.load(std::memory_order_relaxed) ? 1 : 0; }

int vorl_cd_stream_position(void)
{
    return s.active.load(std::memory_order_relaxed) ? s.next_sector.load(std::memory_order_relaxed) : -1;
}

int vorl_cd_stream_read_sector(int32_t lba, uint8_t* sector, uint64_t) { return vorl_cd_read_sector(lba, sector); }

void vorl_cd_stream_set_reader(vorl_cd_stream_reader_fn reader, uint64_t user)
{
    s.reader = reader ? reader : vorl_cd_stream_read_sector;
    s.reader_user = user;
}

void vorl_cd_stream_set_audio_callback(vorl_cd_stream_audio_fn callback, uint64_t user)
{
    s.audio = callback;
    s.audio_user = user;
}

void vorl_cd_stream_set_pacing(int on) { s.pacing = on != 0; }

int vorl_cd_stream_set_channel(int channel)
{
    s.channel = channel;
    return 1;
}

void vorl_cd_stream_poll(void) { pump(); }

int vorl_cd_stream_peek(uint32_t** frame, uint32_t** header)
{
    pump();
    Slot* slot = oldest_complete();
    if (!slot)
        return 0;
    *frame = reinterpret_cast<uint32_t*>(slot->payload);
    *header = reinterpret_cast<uint32_t*>(slot->header);
    return 2;
}

void vorl_cd_stream_ring_status(uint16_t* free_sectors, uint16_t* second)
{
    if (free_sectors)
        *free_sectors = (uint16_t)(s.ring_sectors - sectors_held());
    if (second)
        *second = 0;
}

int vorl_cd_stream_last_frame_pos(CdlLOC* pos)
{
    if (s.last_frame_sector < 0)
        return 0;
    CdIntToPos(s.last_frame_sector, pos);
    return 1;
}

void vorl_cd_stream_set_stream_alt(uint32_t, uint32_t, uint32_t mode, uint32_t start_frame, uint32_t end_frame,
                                   StCallback frame_done, StCallback end)
{
    StSetStream(mode, start_frame, end_frame, frame_done, end);
}

int vorl_cd_stream_get_next_alt(uint32_t** frame, uint32_t** header) { return StGetNext(frame, header); }
