// The drive's callbacks, sector copies, getters and status calls.
#include "console/cd/cd_drive_state.h"
#include "console/xa/xa.h"
#include "console/cd/vorl_cd.h"
#include "console/sys/cd_callback_lock.h"

#include <cstring>

namespace {

// Reads and replaces in one step, so the value returned is the one displaced and a caller can put
// it back later.
template <typename T> T exchange_locked(T* field, T value)
{
    std::lock_guard<std::mutex> lock(cd_state_mutex());
    T old = *field;
    *field = value;
    return old;
}

// False also when no read runs, which keeps CdReady from waiting for a sector on an idle drive.
bool data_pending(void)
{
    std::lock_guard<std::mutex> lock(cd_state_mutex());
    return cd_drive.reading.load(std::memory_order_relaxed) && !cd_drive.data_valid;
}

} // namespace

CdlCB vorl_cd_set_ready_callback(CdlCB callback) { return exchange_locked(&cd_drive.ready_callback, callback); }

CdlCB vorl_cd_set_sync_callback(CdlCB callback) { return exchange_locked(&cd_drive.sync_callback, callback); }

CdlReadCB vorl_cd_set_read_callback(CdlReadCB callback) { return exchange_locked(&cd_drive.read_callback, callback); }

// Runs inside the ready callback on the drive's thread, right after the thread filled the
// buffer, so it takes no lock.
int vorl_cd_get_sector(void* dest, int words)
{
    uint8_t* out = static_cast<uint8_t*>(dest);
    // Counted in 64 bits so that words * 4 cannot overflow. With 2048 bytes in the buffer, a
    // request for 600 words (2400 bytes) copies 2048 and zeroes the last 352.
    int64_t bytes = words > 0 ? int64_t(words) * 4 : 0;
    int64_t left = int64_t(cd_drive.data_size) - cd_drive.read_offset;
    int64_t copied = left > 0 ? (bytes < left ? bytes : left) : 0;
    if (copied)
        std::memcpy(out, cd_drive.data + cd_drive.data_offset + cd_drive.read_offset, size_t(copied));
    if (bytes > copied)
        std::memset(out + copied, 0, size_t(bytes - copied));
    int64_t offset = cd_drive.read_offset + bytes;
    // Stops at the end of the sector, so a further call in the same callback gets zeros only.
    cd_drive.read_offset = offset < cd_drive.data_size ? int(offset) : cd_drive.data_size;
    // Set even when nothing was left to copy: the call itself marks the sector as taken.
    cd_drive.fetched.store(1);
    return 1;
}

int vorl_cd_last_command(void)
{
    std::lock_guard<std::mutex> lock(cd_state_mutex());
    return cd_drive.last_command;
}

void vorl_cd_set_speed(int factor)
{
    std::lock_guard<std::mutex> lock(cd_state_mutex());
    // 0 is kept and lets plain data go unpaced (see cd_sector_period); a negative factor falls
    // back to 1.
    cd_drive.speed = factor < 0 ? 1 : factor;
}

int vorl_cd_get_position(void) { return cd_drive.current_sector.load(std::memory_order_relaxed); }

int vorl_cd_is_reading(void) { return cd_drive.reading.load(std::memory_order_relaxed); }

int vorl_cd_get_xa_channel(void)
{
    std::lock_guard<std::mutex> lock(cd_state_mutex());
    bool filtered_xa = (cd_drive.mode & CdlModeRT) && (cd_drive.mode & CdlModeSF);
    // The filter channel means something only while a read runs with both XA mode bits set;
    // otherwise the answer is -1.
    if (!cd_drive.reading.load(std::memory_order_relaxed) || !filtered_xa)
        return -1;
    return cd_drive.filter_channel;
}

int vorl_cd_get_mode(void)
{
    std::lock_guard<std::mutex> lock(cd_state_mutex());
    return cd_drive.mode;
}

void vorl_cd_open_lid(int milliseconds)
{
    // 0 or less makes the end equal to now, which closes the lid at once. At 10,000,000 ticks a
    // second, 250 ms is 2,500,000 ticks.
    uint64_t until = cd_now() + uint64_t(milliseconds > 0 ? milliseconds : 0) * cd_frequency() / 1000;
    std::lock_guard<std::mutex> lock(cd_state_mutex());
    cd_drive.lid_open_until = until;
}

int CdStatus(void)
{
    uint64_t now = cd_now();
    std::lock_guard<std::mutex> lock(cd_state_mutex());
    return cd_status_byte(now);
}

int CdReady(int mode, uint8_t* result)
{
    // Waiting where the thread can't get on (on it, or holding the callback mutex it
    // needs) would never end.
    if (mode == 0 && !cd_on_drive_thread() && !vorl_cd_callbacks_held()) {
        // The lock is held only inside data_pending, so the thread can deliver a sector between
        // two looks. The wait also ends when the read is stopped, and then 0 is returned.
        while (data_pending() && cd_thread_running())
            cd_sleep_ms(1);
    }
    uint64_t now = cd_now();
    std::lock_guard<std::mutex> lock(cd_state_mutex());
    // Only the status byte is written, not 8 bytes as in CdSync.
    if (result)
        result[0] = cd_status_byte(now);
    return cd_drive.data_valid ? 1 : 0;
}

int CdReset(int)
{
    vorl_cd_init();
    return 1;
}

int CdMix(const uint8_t* vol)
{
    if (vol)
        vorl_xa_set_attenuation(vol);
    return 1;
}

CdlLOC* CdLastPos(void)
{
    // One copy shared by all callers: the pointer stays valid, but the next call overwrites what
    // it shows.
    static CdlLOC last;
    std::lock_guard<std::mutex> lock(cd_state_mutex());
    last = cd_drive.last_location;
    return &last;
}
