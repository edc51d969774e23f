// The SDL audio device: 44100 Hz, 16-bit stereo, 512-frame buffers filled by the mixer on
// SDL's audio thread. When there is no device the game runs silent; it never stops for it.
#include "console/spu/spu_internal.h"
#include "base/env.h"
#include "base/log.h"

#include <SDL.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <dlfcn.h>

namespace {

std::atomic<SDL_AudioDeviceID> device {0};
std::atomic<int> enabled {1};
// One line says why the game is silent; later attempts that fail the same way say nothing.
std::atomic<bool> failure_reported {false};


// alsa-lib writes its own lines about a missing device straight to standard error (eight
// of them before SDL answers). SDL loads the library itself; its report handler, set in
// that same library, takes them instead: the first line said while the device opens
// joins the one line that says the game is silent, and every line goes to the log.
std::mutex alsa_lock;
std::string alsa_first; // the first line since the device began to open
int alsa_lines = 0;

void alsa_report(const char* file, int line, const char* function, int, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    vorl_log(LogLevel::kDebug, "vorl_snd: ALSA %s:%d (%s): %s\n", file, line, function, text);
    const std::lock_guard<std::mutex> hold(alsa_lock);
    if (alsa_lines++ == 0)
        alsa_first = text;
}

void alsa_reports_taken(void)
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Kept loaded for the rest of the run: the handler must outlive SDL's own use.
        void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
        using Report = void (*)(const char*, int, const char*, int, const char*, ...);
        using SetHandler = int (*)(Report);
        if (auto set = library ? reinterpret_cast<SetHandler>(dlsym(library, "snd_lib_error_set_handler")) : nullptr)
            set(alsa_report);
    });
    const std::lock_guard<std::mutex> hold(alsa_lock);
    alsa_first.clear();
    alsa_lines = 0;
}

void report_failure(const char* why)
{
    if (failure_reported.exchange(true))
        return;
    std::string alsa;
    {
        const std::lock_guard<std::mutex> hold(alsa_lock);
        if (alsa_lines > 0)
            alsa = " (ALSA: " + alsa_first + (alsa_lines > 1 ? ", and " + std::to_string(alsa_lines - 1) +
                                                                   " more lines in the log)"
                                                             : std::string(")"));
    }
    vorl_log(LogLevel::kWarning, "vorl_snd: %s: %s%s\n", why, SDL_GetError(), alsa.c_str());
}

} // namespace

void vorl_snd(void)
{
    if (device.load() != 0 || !enabled.load())
        return;
    if (env_on("VORL_SPU_NOAUDIO"))
        return;
    alsa_reports_taken();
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
