// The "VorlCD" thread: delivers due completion events to the sync callback and paces
// sectors out of the image: data sectors to the ready callback, XA audio to the sound
// output. The thread is a loop of passes; tests may run the passes themselves.
#include "base/sector.h"
#include "console/cd/cd_drive_state.h"
#include "console/xa/xa.h"
#include "console/cd/vorl_cd.h"
#include "console/sys/cd_callback_lock.h"

#include <SDL.h>

#include <cstring>

namespace {

constexpr uint8_t kSubmodeAudio = 0x04;
constexpr uint8_t kSubmodeForm2 = 0x20;

thread_local int running_pass = 0;

// Only the thread (or a test running passes) touches this buffer.
uint8_t sector_buffer[kRawSectorSize];

void dispatch_due_events(uint64_t now)
{
    for (;;) {
        CdEvent event;
        CdlCB callback;
        {
            std::lock_guard<std::mutex> lock(cd_state_mutex());
            if (cd_drive.count == 0 || cd_drive.queue[cd_drive.head].due > now)
                return;
            event = cd_drive.queue[cd_drive.head];
            cd_drive.head = (cd_drive.head + 1) % CD_EVENT_QUEUE_SIZE;
            cd_drive.count--;
            cd_drive.last_interrupt = event.interrupt;
            std::memcpy(cd_drive.last_result, event.result, 8);
            // Dispatched before the callback mutex is taken, so that a command waiting
            // for this event from inside a callback elsewhere sees it.
            cd_drive.last_dispatched.store(event.sequence);
            callback = cd_drive.sync_callback;
        }
        if (callback) {
            vorl_cd_lock_callbacks();
            callback(event.interrupt, event.result);
            vorl_cd_unlock_callbacks();
        }
    }
}

struct TakenSector {
    int32_t lba;
    uint32_t generation;
    int (*hook)(int32_t, uint8_t*, uint64_t);
    uint64_t hook_user;
};

// Takes the next sector when one is due; false when the pass should end.
bool take_sector(uint64_t now, TakenSector* taken)
{
    std::lock_guard<std::mutex> lock(cd_state_mutex());
    uint64_t period = cd_sector_period();
    if (!cd_drive.reading.load(std::memory_order_relaxed) || (period && now < cd_drive.next_due))
        return false;
    taken->lba = cd_drive.next_sector;
    cd_drive.current_sector.store(taken->lba, std::memory_order_relaxed);
    cd_drive.next_sector = taken->lba + 1;
    taken->generation = cd_drive.generation;
    if (period) {
        cd_drive.next_due += period;
        // A thread far behind starts the schedule again instead of racing to catch up.
        if (cd_drive.next_due + CD_CATCH_UP_PERIODS * period < now)
            cd_drive.next_due = now + period;
    }
    taken->hook = cd_drive.read_hook;
    taken->hook_user = cd_drive.hook_user;
    return true;
}

bool is_xa_audio(const uint8_t* sector)
{
    uint8_t submode = sector[18];
    return (cd_drive.mode & CdlModeRT) && (submode & kSubmodeAudio) && (submode & kSubmodeForm2);
}

void keep_data_sector(const uint8_t* sector)
{
    if (cd_drive.mode & CdlModeSize1) {
        cd_drive.data_offset = 12;
        cd_drive.data_size = 2340;
    } else {
        cd_drive.data_offset = kMode2DataStart;
        cd_drive.data_size = (cd_drive.mode & CdlModeSize0) ? 2328 : kSectorDataSize;
    }
    std::memcpy(cd_drive.data, sector, kRawSectorSize);
    cd_drive.read_offset = 0;
    cd_drive.data_valid = 1;
}

struct Delivery {
    int interrupt; // for the ready callback; 0 none
    bool xa;
    uint8_t result[8];
    CdlCB ready;
    CdlReadCB read;
};

// Files what was read into the drive state; false when the sector was dropped.
bool classify(const TakenSector& taken, bool ok, uint64_t now, Delivery* d)
{
    std::lock_guard<std::mutex> lock(cd_state_mutex());
    if (taken.generation != cd_drive.generation)
        return false;
    d->interrupt = 0;
    d->xa = false;
    if (!ok) {
        cd_drive.generation++;
        cd_drive.reading.store(0, std::memory_order_relaxed);
        d->interrupt = CdlDataEnd;
    } else {
        std::memcpy(cd_drive.last_header, sector_buffer + 12, 8);
        if (is_xa_audio(sector_buffer)) {
            bool filtered = cd_drive.mode & CdlModeSF;
            d->xa = !filtered ||
                (sector_buffer[16] == cd_drive.filter_file && sector_buffer[17] == cd_drive.filter_channel);
        } else {
            keep_data_sector(sector_buffer);
            d->interrupt = CdlDataReady;
        }
    }
    std::memset(d->result, 0, sizeof d->result);
    d->result[0] = cd_status_byte(now);
    d->ready = cd_drive.ready_callback;
    d->read = cd_drive.read_callback;
    return true;
}

void hand_over(Delivery* d)
{
    if (d->xa)
        vorl_xa_queue_sector(sector_buffer);
    if (!d->interrupt || !d->ready)
        return;
    vorl_cd_lock_callbacks();
    cd_drive.fetched.store(0);
    d->ready(uint8_t(d->interrupt), d->result);
    if (d->read && cd_drive.fetched.load())
        d->read();
    vorl_cd_unlock_callbacks();
}

// One sector; false when the pass should end.
bool deliver_one(uint64_t now)
{
    TakenSector taken;
    if (!take_sector(now, &taken))
        return false;
    int ok = taken.hook ? taken.hook(taken.lba, sector_buffer, taken.hook_user)
                        : vorl_cd_read_image_sector(taken.lba, sector_buffer);
    Delivery d;
    if (!classify(taken, ok != 0, now, &d))
        return false;
    hand_over(&d);
    return ok != 0;
}

} // namespace

int cd_on_drive_thread(void) { return running_pass; }

void vorl_cd_run_pass(void)
{
    running_pass++;
    uint64_t now = cd_now();
    dispatch_due_events(now);
    for (int n = 0; n < CD_SECTORS_PER_PASS; n++) {
        if (!deliver_one(now))
            break;
    }
    running_pass--;
}
