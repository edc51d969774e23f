// The CD input of the mixer: a source callback (XA audio installs one) or, without one, a
// ring of frames. Guarded by the CD-input mutex, which is never held together with the
// SPU mutex; the source itself is called with no lock of the mixer held.
#include "console/spu/spu_internal.h"

#include <cstring>
#include <mutex>

namespace {

const uint32_t kRingFrames = 65536;

struct CdInput {
    vorl_snd_cd_source_fn source;
    void* user;
    uint32_t write;
    uint32_t read;
    uint32_t ring[kRingFrames];
};

CdInput cd = {};

// Created exactly once, on first use from whichever thread.
std::recursive_mutex& cd_input_mutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

int copy_from_ring(int16_t* frames, int count)
{
    const uint32_t queued = cd.write - cd.read;
    const int n = queued < (uint32_t)count ? (int)queued : count;
    for (int i = 0; i < n; i++) {
        const uint32_t frame = cd.ring[(cd.read + i) & (kRingFrames - 1)];
        frames[2 * i] = (int16_t)(uint16_t)(frame & 0xFFFF);
        frames[2 * i + 1] = (int16_t)(uint16_t)(frame >> 16);
    }
    cd.read += n;
    return n;
}

} // namespace

void spu_cd_fetch(int16_t* frames, int count)
{
    int filled;
    std::unique_lock<std::recursive_mutex> lock(cd_input_mutex());
    const vorl_snd_cd_source_fn source = cd.source;
    void* const user = cd.user;
    if (source) {
        lock.unlock();
        filled = source(frames, count, user);
        filled = filled < 0 ? 0 : filled > count ? count : filled;
    } else {
        filled = copy_from_ring(frames, count);
        lock.unlock();
    }
    std::memset(frames + 2 * filled, 0, sizeof(int16_t) * 2 * (size_t)(count - filled));
}

void vorl_snd_set_cd_source(vorl_snd_cd_source_fn source, void* user)
{
    std::lock_guard<std::recursive_mutex> lock(cd_input_mutex());
    cd.source = source;
    cd.user = user;
}

int vorl_snd_push_cd_frames(const uint32_t* frames, int count)
{
    std::lock_guard<std::recursive_mutex> lock(cd_input_mutex());
    int taken = 0;
    while (taken < count && cd.write - cd.read < kRingFrames) {
        cd.ring[cd.write & (kRingFrames - 1)] = frames[taken++];
        cd.write++;
    }
    return taken;
}

int vorl_snd_cd_frames_queued(void)
{
    std::lock_guard<std::recursive_mutex> lock(cd_input_mutex());
    return (int)(cd.write - cd.read);
}

void vorl_snd_cd_flush(void)
{
    std::lock_guard<std::recursive_mutex> lock(cd_input_mutex());
    cd.write = cd.read = 0;
}
