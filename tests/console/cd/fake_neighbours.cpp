/*
 * Stands in for the XA audio and movie stream modules by defining the functions the drive calls,
 * so each call ends up in plain variables here. The cd_fake functions hand out copies of those
 * variables to the tests, and reset() puts them back to their starting values so one test's calls
 * don't count in the next.
 */
#include "tests/console/cd/fake_neighbours.h"

#include "console/cd/cd.h"
#include "console/xa/xa.h"
#include "console/cd/cd_stream.h"

#include <mutex>

namespace {

// The drive calls these from its thread; the tests read them from theirs.
std::mutex mutex;
std::vector<cd_fake::XaSector> queued;
int resets = 0;
int mute = -1;
std::vector<uint8_t> attenuation;
int stops = 0;
int start = -1;

int bcd(uint8_t b) { return (b >> 4) * 10 + (b & 15); }

// The return value is copied before the lock is released, so the caller holds a snapshot that
// later drive calls can't change.
template <typename T> T read_locked(const T& value)
{
    std::lock_guard<std::mutex> lock(mutex);
    return value;
}

} // namespace

int vorl_xa_queue_sector(const uint8_t* sector)
{
    std::lock_guard<std::mutex> lock(mutex);
    // The header holds minute, second and frame in BCD: 00:02:16 gives (0 * 60 + 2) * 75 + 16 -
    // 150 = sector 16.
    int lba = (bcd(sector[12]) * 60 + bcd(sector[13])) * 75 + bcd(sector[14]) - 150;
    queued.push_back({lba, sector[16], sector[17]});
    return 1;
}

void vorl_xa_reset(void)
{
    std::lock_guard<std::mutex> lock(mutex);
    resets++;
}

void vorl_xa_set_mute(int m)
{
    std::lock_guard<std::mutex> lock(mutex);
    mute = m;
}

void vorl_xa_set_attenuation(const uint8_t* volumes)
{
    std::lock_guard<std::mutex> lock(mutex);
    attenuation.assign(volumes, volumes + 4);
}

void vorl_cd_stream_stop(void)
{
    std::lock_guard<std::mutex> lock(mutex);
    stops++;
}

void vorl_cd_stream_set_start(int lba)
{
    std::lock_guard<std::mutex> lock(mutex);
    start = lba;
}

namespace cd_fake {

std::vector<XaSector> xa_sectors() { return read_locked(queued); }

int xa_resets() { return read_locked(resets); }

int xa_mute() { return read_locked(mute); }

std::vector<uint8_t> xa_attenuation() { return read_locked(attenuation); }

int stream_stops() { return read_locked(stops); }

int stream_start() { return read_locked(start); }

void reset()
{
    std::lock_guard<std::mutex> lock(mutex);
    queued.clear();
    resets = 0;
    mute = -1;
    attenuation.clear();
    stops = 0;
    start = -1;
}

} // namespace cd_fake
