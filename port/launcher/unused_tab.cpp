// The Unused tab: starts the gallery loader the first time the page is drawn, shows its
// progress or error, turns the loaded frames into textures once, lays the items out in
// rows and plays a sound item through an SDL audio device of its own.
#include "port/launcher/unused_tab.h"

#include "base/log.h"
#include "port/host/data_dir.h"
#include "port/discs/disc_import.h"
#include "port/gallery/gallery.h"

#include "imgui.h"

#include <SDL.h>
#include <epoxy/gl.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

// The device is opened at this rate and unused_to_44100_stereo resamples to it; if the two
// differed, every sound would play at the wrong speed and pitch.
constexpr int kOutputRate = 44100;
constexpr float kButtonWidth = 70.0f;

// One entry per item of every group, in order; empty for items without frames.
std::vector<std::vector<GLuint>> g_textures;
bool g_textures_made = false;
// The number of the sound item playing, counted across all groups as gallery_draw counts them, or
// -1. It is set only after the device has opened.
int g_playing = -1;
// Set when a Play found no audio device: said beside the button that was pressed.
int g_no_audio_for = -1;
// 0 while no device is open. A failed open also leaves 0 here, so the next Play tries again.
SDL_AudioDeviceID g_device = 0;

// Disc 1 is required and disc 2 is optional: without it the gallery gets an empty path in its
// place.
void loader_start(Gallery& gallery)
{
    char disc1[kDiscPathSize], disc2[kDiscPathSize];
    const bool has1 = disc_image_path(data_dir(), 1, disc1, sizeof disc1) != 0;
    const bool has2 = disc_image_path(data_dir(), 2, disc2, sizeof disc2) != 0;
    if (!has1) {
        // The text is written before the state changes, because the page prints gallery.error once
        // it sees a failed state.
        gallery.error = "Import disc 1 first (Setup tab).";
        gallery.state.exchange(kJobFailed);
        return;
    }
    gallery_start(gallery, disc1, has2 ? disc2 : "");
}

// Needs the GL context current. Every item gets an entry in g_textures, even a sound with no
// frames, because gallery_draw finds an item's textures by its running number; skipping one would
// shift all the later ones.
void textures_make(Gallery& gallery)
{
    for (GalleryGroup& group : gallery.groups)
        for (GalleryItem& item : group.items) {
            std::vector<GLuint> names(item.frames.size());
            if (!names.empty())
                glGenTextures(static_cast<GLsizei>(names.size()), names.data());
            for (size_t f = 0; f < names.size(); f++) {
                glBindTexture(GL_TEXTURE_2D, names[f]);
                // No mipmaps are uploaded, and GL's default minifying filter needs them, so this
                // must be set for the texture to be usable. Nearest sampling also keeps the zoomed
                // pixels sharp.
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
                glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, item.width, item.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                             item.frames[f].data());
            }
            g_textures.push_back(std::move(names));
            // The picture lives on as textures only.
            std::vector<std::vector<uint8_t>>().swap(item.frames);
        }
    glBindTexture(GL_TEXTURE_2D, 0);
    g_textures_made = true;
}

// The ALSA library, which SDL loads by this name, writes its own lines for every device
// it tries and fails to open (eight on a machine without a sound card). The same library
// is asked to keep them to itself: the tab says the one line that matters.
void quiet_alsa_handler(const char*, int, const char*, int, const char*, ...) {}

void alsa_errors_quiet()
{
    using SetHandler = int (*)(void (*)(const char*, int, const char*, int, const char*, ...));
    static bool done = false;
    if (done)
        return;
    // Set before the attempt, so a machine without the library isn't asked again at each Play.
    done = true;
    // Kept open for the run: the handler must stay where the library can reach it.
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (alsa == nullptr)
        return;
    if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler")))
        set(quiet_alsa_handler);
}

// Returns false so that a caller can return its result directly. Call it right after the SDL call
// that failed, since SDL_GetError tells of the latest error.
bool audio_failed(std::string& why)
{
    why = std::string("no audio device for the Unused tab's sounds: ") + SDL_GetError();
    return false;
}

bool audio_open(std::string& why)
{
    if (g_device != 0)
        return true;
    // Comes before SDL touches audio, as both the subsystem's start and the opening of a device
    // can make ALSA write its lines.
    alsa_errors_quiet();
    if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return audio_failed(why);
    // The callback stays null, which is what lets SDL_QueueAudio feed the device.
    SDL_AudioSpec want {};
    want.freq = kOutputRate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    SDL_AudioSpec have {};
    // With no changes allowed (the last 0), SDL converts to the hardware's format itself, so the
    // samples can be queued as asked for and `have` needs no look.
    g_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (g_device == 0)
        return audio_failed(why);
    // SDL opens a device paused; without this the queue would never drain and sound_draw would
    // never see a sound end.
    SDL_PauseAudioDevice(g_device, 0);
    return true;
}

// `textures` must not be empty, as the frame number is taken modulo its size; gallery_draw calls
// this only for items that have some.
void picture_draw(const GalleryItem& item, const std::vector<GLuint>& textures, const UnusedDisplaySize& size, double t)
{
    size_t frame = 0;
    // The frame follows from the clock alone, so no state is kept per item. At 10 fps and t = 2.35
    // with 8 frames, floor(23.5) = 23 and 23 % 8 gives frame 7. An item with no rate stays on
    // frame 0.
    if (item.fps > 0.0f)
        frame = static_cast<size_t>(std::floor(static_cast<double>(item.fps) * t)) % textures.size();
    // The group makes picture and texts one ImGui item, so that the SameLine in gallery_draw puts
    // the next picture beside the whole of it.
    ImGui::BeginGroup();
    const float right = ImGui::GetCursorPosX() + size.cell;
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(textures[frame])), ImVec2(size.width, size.height),
                 ImVec2(0, 0), ImVec2(1, 1));
    ImGui::PushTextWrapPos(right);
    ImGui::TextUnformatted(item.caption.c_str());
    if (item.fps > 0.0f) {
        ImGui::SameLine();
        ImGui::TextDisabled("(%zu frames)", textures.size());
    }
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
    ImGui::TextUnformatted(item.description.c_str());
    ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
}

void sound_draw(int k, const GalleryItem& item)
{
    // The end of a sound is noticed only here, by the queue having run empty. It is checked before
    // the button so that the label is right in this same frame.
    if (g_playing == k && g_device != 0 && SDL_GetQueuedAudioSize(g_device) == 0)
        g_playing = -1;
    // The buttons of all rows share their labels, so the item's number is what tells their ImGui
    // ids apart.
    ImGui::PushID(k);
    if (ImGui::Button(g_playing == k ? "Stop" : "Play", ImVec2(kButtonWidth, 0))) {
        if (g_playing == k) {
            SDL_ClearQueuedAudio(g_device);
            g_playing = -1;
        } else {
            unused_play_pressed(k, item);
        }
    }
    ImGui::PopID();
    ImGui::SameLine();
    ImGui::TextUnformatted(item.caption.c_str());
    ImGui::SameLine();
    ImGui::TextDisabled("%s", unused_sound_length(item).c_str());
    if (g_no_audio_for == k) {
        ImGui::SameLine();
        ImGui::TextUnformatted("No audio device: nothing can play.");
    }
    ImGui::TextWrapped("%s", item.description.c_str());
}

void gallery_draw(Gallery& gallery)
{
    if (!g_textures_made)
        textures_make(gallery);
    ImGui::TextWrapped("Things on the Quorvane discs that the game never shows, decoded from your own discs. Found "
                       "while decompiling the game.");
    const double t = ImGui::GetTime();
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // Runs on across the groups, in the order in which textures_make filled g_textures, and
    // advances for every item, drawn or not.
    int k = 0;
    for (const GalleryGroup& group : gallery.groups) {
        ImGui::Spacing();
        ImGui::TextUnformatted(group.title.c_str());
        ImGui::Separator();
        ImGui::TextWrapped("%s", group.description.c_str());
        const float avail = ImGui::GetContentRegionAvail().x;
        float x = 0.0f;
        for (size_t i = 0; i < group.items.size(); i++, k++) {
            const GalleryItem& item = group.items[i];
            const std::vector<GLuint>& textures = g_textures[static_cast<size_t>(k)];
            if (!textures.empty()) {
                const UnusedDisplaySize size = unused_display_size(item.width, item.height);
                // x is the width the row has used. With 560 available, spacing 8 and cells of 170,
                // x goes 178, 356, 534; a fourth cell would reach 704, so it starts a new row.
                if (i > 0 && x + size.cell <= avail)
                    ImGui::SameLine();
                else
                    x = 0.0f;
                x += size.cell + spacing;
                picture_draw(item, textures, size, t);
            } else if (!item.samples.empty()) {
                sound_draw(k, item);
                x = 0.0f;
            }
        }
    }
}

} // namespace

UnusedDisplaySize unused_display_size(int width, int height)
{
    // At least 1, so that an empty picture doesn't divide by zero.
    const int m = std::max(std::max(width, height), 1);
    // A 64x48 picture gets 160 / 64 = 2 and shows as 128x96. Above 160 the division gives 0, which
    // the lower bound turns into actual size.
    const int zoom = std::max(160 / m, 1);
    UnusedDisplaySize s;
    if (width * zoom > 256 || height * zoom > 256) {
        // Reached only at zoom 1, since a zoomed picture stays within 160. 320x240 becomes
        // 256x192: the longer side lands on 256 and the shape is kept.
        s.width = static_cast<float>(width * 256 / m);
        s.height = static_cast<float>(height * 256 / m);
    } else {
        s.width = static_cast<float>(width * zoom);
        s.height = static_cast<float>(height * zoom);
    }
    s.cell = std::max(170.0f, s.width);
    return s;
}

std::vector<int16_t> unused_to_44100_stereo(const GalleryItem& item)
{
    const int channels = std::max(item.channels, 1);
    const size_t in_frames = item.samples.size() / static_cast<size_t>(channels);
    // Nothing to convert, or no rate to divide by, gives an empty result.
    if (item.rate <= 0 || in_frames == 0)
        return {};
    const size_t out_frames = static_cast<size_t>(static_cast<double>(in_frames) * kOutputRate / item.rate);
    // With anything but two channels the right side repeats the first channel.
    const int right = channels == 2 ? 1 : 0;
    auto s = [&](size_t frame, int c) { return static_cast<double>(item.samples[frame * channels + c]); };
    std::vector<int16_t> out(2 * out_frames);
    for (size_t l = 0; l < out_frames; l++) {
        // The output frame's place in the input. At 22050 Hz, frame 3 lies at 1.5: halfway between
        // input frames 1 and 2.
        const double p = static_cast<double>(l) * item.rate / kOutputRate;
        const size_t i = static_cast<size_t>(p);
        const double f = p - static_cast<double>(i);
        // The last input frame has no successor, so it is blended with itself instead of reading
        // past the end.
        const size_t j = std::min(i + 1, in_frames - 1);
        out[2 * l] = static_cast<int16_t>(s(j, 0) * f + s(i, 0) * (1 - f));
        out[2 * l + 1] = static_cast<int16_t>(s(j, right) * f + s(i, right) * (1 - f));
    }
    return out;
}

std::string unused_sound_length(const GalleryItem& item)
{
    const double seconds =
        static_cast<double>(item.samples.size()) / std::max(item.channels, 1) / std::max(item.rate, 1);
    char text[32];
    if (item.samples.empty())
        return "(empty)";
    // 441 mono samples at 22050 Hz last 0.02 s and read "(20 ms)"; anything that would round to 0
    // ms reads as 1.
    if (seconds < 0.1)
        std::snprintf(text, sizeof text, "(%d ms)", std::max(1, static_cast<int>(std::lround(seconds * 1000))));
    else
        std::snprintf(text, sizeof text, "(%.1f s)", seconds);
    return text;
}

bool unused_sound_play(int k, const GalleryItem& item, std::string& why)
{
    if (!audio_open(why))
        return false;
    const std::vector<int16_t> pcm = unused_to_44100_stereo(item);
    // Queuing appends, so without this the new sound would wait for the old one to finish. SDL
    // copies what is queued, so `pcm` may go when this returns. If the conversion gave nothing,
    // the queue stays empty and the next sound_draw resets g_playing.
    SDL_ClearQueuedAudio(g_device);
    SDL_QueueAudio(g_device, pcm.data(), static_cast<Uint32>(pcm.size() * sizeof(int16_t)));
    g_playing = k;
    return true;
}

void unused_play_pressed(int k, const GalleryItem& item)
{
    static bool said = false;
    std::string why;
    // One variable holds the notice, so a failed Play moves it to the row just pressed and a
    // successful one clears it from whichever row had it.
    g_no_audio_for = unused_sound_play(k, item, why) ? -1 : k;
    if (g_no_audio_for == k && !said)
        vorl_say(stderr, "vorl: %s\n", why.c_str());
    said = said || g_no_audio_for == k;
}

int unused_playing_item() { return g_playing; }

// Runs once a frame and acts on the loader's state, read once. The groups are touched only when
// the job is done; "Try again" merely sets the state back to idle, and the next frame starts the
// loader anew.
void unused_tab_draw()
{
    Gallery& gallery = gallery_instance();
    switch (gallery.state.load()) {
    case kJobIdle: loader_start(gallery); break;
    case kJobRunning: ImGui::TextDisabled("Reading your discs..."); break;
    case kJobDone: gallery_draw(gallery); break;
    default:
        ImGui::TextWrapped("%s", gallery.error.c_str());
        if (ImGui::Button("Try again"))
            gallery.state.exchange(kJobIdle);
        break;
    }
}

void unused_tab_shutdown()
{
    if (g_device != 0)
        SDL_CloseAudioDevice(g_device);
    // Back to 0, so a second call closes nothing and a later Play would open the device again.
    g_device = 0;
    g_playing = -1;
}
