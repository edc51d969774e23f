// The XA ring between the producers (CD thread, stream pump) and the mixer: queueing of
// decoded sectors, the start rule, the attenuation matrix, volume and mute, and the
// override a dub speaks through. Everything here is guarded by the XA mutex; the override
// is called after it is let go, so a dub player's own lock is never taken inside it.
#include "console/xa/xa.h"

#include "base/saturate.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "console/spu/vorl_snd.h"

namespace {

const uint32_t kRingMask = XA_RING_FRAMES - 1;
// With this much queued playback starts without waiting for the start delay.
const uint32_t kStartAtOnce = 22049;

struct Frame {
    int16_t left;
    int16_t right;
};

struct Playback {
    // The ring; the counters only grow, a frame's slot is its counter & kRingMask.
    Frame ring[XA_RING_FRAMES];
    uint32_t read;
    uint32_t write;
    bool playing;
    uint64_t start_time; // performance counter of the first call that saw frames; 0: none
    int start_delay_ms;
    float volume;
    bool mute;
    int32_t matrix[4]; // left to left, left to right, right to left, right to right
    vorl_xa_override_fn override_fn;
    void* override_user;
    long long frames_played;
    long long frames_total;
    XaStats stats;
    XaDecoder decoder;
    bool resampler_ready;
    XaResampler resampler;
    int16_t samples[XA_MAX_SECTOR_SAMPLES];
    int16_t resampled[2 * XA_RESAMPLE_OUTPUT_FRAMES];
};

Playback s_xa;
std::mutex s_mutex;
std::atomic<bool> s_set_up {false};
SDL_SpinLock s_set_up_lock = 0;

// Runs once, from whichever thread calls first; every call but the decoder's and the
// resampler's goes through here.
void set_up(void)
{
    if (s_set_up.load(std::memory_order_acquire))
        return;
    SDL_AtomicLock(&s_set_up_lock);
    if (!s_set_up.load(std::memory_order_relaxed)) {
        {
            std::lock_guard<std::mutex> lock(s_mutex);
            s_xa.volume = 1.0f;
            s_xa.matrix[0] = 128;
            s_xa.matrix[1] = 0;
            s_xa.matrix[2] = 0;
            s_xa.matrix[3] = 128;
            s_xa.start_delay_ms = 60;
            vorl_xa_decoder_reset(&s_xa.decoder);
        }
        vorl_snd_set_cd_source(vorl_xa_source, nullptr);
        s_set_up.store(true, std::memory_order_release);
    }
    SDL_AtomicUnlock(&s_set_up_lock);
}

// A sample after the matrix row and the gain, truncated and limited to 16 bits.
int16_t mixed(int32_t left, int32_t right, int32_t from_left, int32_t from_right, float gain)
{
    return (int16_t)base_clamp16_real((float)((left * from_left + right * from_right) >> 7) * gain);
}

struct Gains {
    int32_t matrix[4];
    float gain;
};

void apply(const Gains& g, int16_t left, int16_t right, int16_t* out)
{
    out[0] = mixed(left, right, g.matrix[0], g.matrix[2], g.gain);
    out[1] = mixed(left, right, g.matrix[1], g.matrix[3], g.gain);
}

// The start rule: frames are queued and either the start delay has passed since the first
// call that saw them, or there are enough to play through any delay.
void maybe_start(void)
{
    const uint32_t queued = s_xa.write - s_xa.read;
    if (queued == 0 || s_xa.playing)
        return;
    const uint64_t now = SDL_GetPerformanceCounter();
    if (s_xa.start_time == 0)
        s_xa.start_time = now;
    const uint64_t waited = (now - s_xa.start_time) * 1000;
    if (queued > kStartAtOnce || waited >= (uint64_t)s_xa.start_delay_ms * SDL_GetPerformanceFrequency()) {
        s_xa.playing = true;
        s_xa.start_time = 0;
    }
}

// The dub's frames in place of the ring's, piece by piece; what it leaves out is silence.
void run_override(vorl_xa_override_fn fn, void* user, const Gains& g, int16_t* frames, int n)
{
    int16_t piece[2 * XA_OVERRIDE_FRAMES];
    for (int at = 0; at < n; at += XA_OVERRIDE_FRAMES) {
        const int size = std::min(n - at, (int)XA_OVERRIDE_FRAMES);
        std::memset(piece, 0, sizeof piece);
        const int given = std::clamp(fn(piece, size, user), 0, size);
        int16_t* out = frames + 2 * at;
        for (int i = 0; i < given; i++)
            apply(g, piece[2 * i], piece[2 * i + 1], out + 2 * i);
        std::memset(out + 2 * given, 0, sizeof(int16_t) * 2 * (size_t)(size - given));
    }
}

} // namespace

int vorl_xa_queue_sector(const uint8_t* sector)
{
    if (!vorl_xa_is_audio_sector(sector))
        return 0;
    set_up();
    std::lock_guard<std::mutex> lock(s_mutex);
    XaFormat format;
    const int frames = vorl_xa_decode_sector(&s_xa.decoder, sector, s_xa.samples, &format);
    XaResampler& r = s_xa.resampler;
    if (frames > 0 && (!s_xa.resampler_ready || r.source_rate != format.sample_rate || r.channels != format.channels)) {
        vorl_xa_resampler_init(&r, format.sample_rate, XA_OUTPUT_RATE, format.channels);
        s_xa.resampler_ready = true;
    }
    const int out = vorl_xa_resample(&r, s_xa.samples, frames, s_xa.resampled, XA_RESAMPLE_OUTPUT_FRAMES);
    const uint32_t room = XA_RING_FRAMES - (s_xa.write - s_xa.read);
    if ((uint32_t)out > room) {
        // The whole sector or nothing: a part of one would be heard as a click.
        s_xa.stats.sectors_dropped++;
        return 0;
    }
    const bool stereo = r.channels == 2;
    for (int i = 0; i < out; i++) {
        const int16_t left = s_xa.resampled[stereo ? 2 * i : i];
        const int16_t right = stereo ? s_xa.resampled[2 * i + 1] : left;
        s_xa.ring[(s_xa.write + (uint32_t)i) & kRingMask] = {left, right};
    }
    s_xa.write += (uint32_t)out;
    s_xa.stats.sectors_queued++;
    s_xa.stats.frames_queued += (uint64_t)out;
    return out;
}

int vorl_xa_queue_sector_filtered(const uint8_t* sector, int file, int channel)
{
    if (sector[16] != file || sector[17] != channel)
        return 0;
    return vorl_xa_queue_sector(sector);
}

int vorl_xa_source(int16_t* frames, int count, void*)
{
    set_up();
    if (count <= 0)
        return 0;
    int n;
    Gains g;
    vorl_xa_override_fn fn;
    void* user;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        maybe_start();
        if (!s_xa.playing)
            return 0;
        std::memcpy(g.matrix, s_xa.matrix, sizeof g.matrix);
        g.gain = s_xa.mute ? 0.0f : s_xa.volume;
        n = (int)std::min<uint32_t>((uint32_t)count, s_xa.write - s_xa.read);
        for (int i = 0; i < n; i++) {
            const Frame& f = s_xa.ring[(s_xa.read + (uint32_t)i) & kRingMask];
            apply(g, f.left, f.right, frames + 2 * i);
        }
        s_xa.read += (uint32_t)n;
        s_xa.frames_played += n;
        s_xa.frames_total += n;
        if (n < count) {
            // Dry: wait for the start rule again rather than play a stutter.
            s_xa.stats.stalls++;
            s_xa.playing = false;
            s_xa.start_time = 0;
        }
        fn = s_xa.override_fn;
        user = s_xa.override_user;
    }
    if (fn && n > 0)
        run_override(fn, user, g, frames, n);
    return n;
}

int vorl_xa_pull(int16_t* frames, int count)
{
    const int n = vorl_xa_source(frames, count, nullptr);
    if (count > n)
        std::memset(frames + 2 * n, 0, sizeof(int16_t) * 2 * (size_t)(count - n));
    return n;
}

void vorl_xa_set_override(vorl_xa_override_fn callback, void* user)
{
    set_up();
    std::lock_guard<std::mutex> lock(s_mutex);
    s_xa.override_fn = callback;
    s_xa.override_user = user;
}

void vorl_xa_reset(void)
{
    set_up();
    std::lock_guard<std::mutex> lock(s_mutex);
    s_xa.read = s_xa.write = 0;
    s_xa.playing = false;
    s_xa.start_time = 0;
    s_xa.frames_played = 0;
    s_xa.resampler_ready = false;
    vorl_xa_decoder_reset(&s_xa.decoder);
}

void vorl_xa_shutdown(void)
{
    if (!s_set_up.load(std::memory_order_acquire))
        return;
    vorl_snd_set_cd_source(nullptr, nullptr);
    vorl_xa_reset();
}

void vorl_xa_set_mute(int mute)
{
    set_up();
    std::lock_guard<std::mutex> lock(s_mutex);
    s_xa.mute = mute != 0;
}

void vorl_xa_set_volume(float volume)
{
    set_up();
    std::lock_guard<std::mutex> lock(s_mutex);
    s_xa.volume = volume > 0.0f ? volume : 0.0f; // NaN too gives silence
}

void vorl_xa_set_attenuation(const uint8_t* volumes)
{
    set_up();
    std::lock_guard<std::mutex> lock(s_mutex);
    for (int i = 0; i < 4; i++)
        s_xa.matrix[i] = volumes[i];
}

void vorl_xa_set_start_delay(int milliseconds)
{
    set_up();
    std::lock_guard<std::mutex> lock(s_mutex);
    s_xa.start_delay_ms = std::max(milliseconds, 0);
}

double vorl_xa_queued_seconds(void)
{
    set_up();
    std::lock_guard<std::mutex> lock(s_mutex);
    return (double)(s_xa.write - s_xa.read) / XA_OUTPUT_RATE;
}

long long vorl_xa_frames_played(void)
{
    set_up();
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_xa.frames_played;
}

long long vorl_xa_frames_total(void)
{
    set_up();
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_xa.frames_total;
}

int vorl_xa_is_playing(void)
{
    set_up();
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_xa.playing ? 1 : 0;
}

void vorl_xa_get_stats(XaStats* stats)
{
    set_up();
    std::lock_guard<std::mutex> lock(s_mutex);
    *stats = s_xa.stats;
}
