// The SDL audio device: 44100 Hz, 16-bit stereo, 512-frame buffers filled by the mixer on
// SDL's audio thread. When there is no device the game runs silent; it never stops for it.
#include "console/spu/spu_internal.h"
#include "base/env.h"
#include "base/log.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<SDL_AudioDeviceID> device {0};
std::atomic<int> enabled {1};
// One line says why the game is silent; later attempts that fail the same way say nothing.
std::atomic<bool> failure_reported {false};

bool audio_switched_off(void)
{
    const char* value = env_text("VORL_SPU_NOAUDIO");
    return value && value[0] != '\0' && value[0] != '0';
}

void report_failure(const char* why)
{
    if (!failure_reported.exchange(true))
        vorl_log(LogLevel::kWarning, "vorl_snd: %s: %s\n", why, SDL_GetError());
}

} // namespace

void vorl_snd(void)
{
    if (device.load() != 0 || !enabled.load())
        return;
    if (audio_switched_off())
        return;
    if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        report_failure("SDL audio init failed");
        return;
    }
    SDL_AudioSpec want = {};
    want.freq = SPU_OUTPUT_RATE;
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = SPU_DEVICE_FRAMES;
    want.callback = vorl_snd_audio_callback;
    SDL_AudioSpec have = {};
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id == 0) {
        report_failure("no audio device");
        return;
    }
    device.store(id);
    SDL_PauseAudioDevice(id, 0);
}

void vorl_snd_close(void)
{
    const SDL_AudioDeviceID id = device.exchange(0);
    if (id == 0)
        return;
    // Closing waits for the audio thread, which may be waiting for the SPU mutex: a caller
    // that holds it (the sound library's quit does) lets go for the close.
    const int depth = spu_lock_depth();
    for (int i = 0; i < depth; i++)
        vorl_snd_unlock();
    SDL_CloseAudioDevice(id);
    for (int i = 0; i < depth; i++)
        vorl_snd_lock();
}

void vorl_snd_set_enabled(int on) { enabled.store(on); }

int vorl_snd_device_open(void) { return device.load() != 0; }
