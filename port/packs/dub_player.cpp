// The dub player: the voice pack's list of dub files, the dub of the media that plays,
// and the XA override through which it is heard in place of the game's XA audio.
//
// The frame hook switches dubs on the main thread; SDL's audio thread reads the current
// stream in dub_audio_callback. A new stream is opened and positioned before the dub lock
// is taken, swapped in under it, and the old one closed after it is let go, so the audio
// thread never waits for the disk and never sees a closed stream. The audio thread reads
// its stream with the lock let go, since a read may wait for the decoder: it marks the
// stream in use under the lock, and the main thread closes a stream only once it is not,
// giving up the stream's waits first so that it is let go at once. The override is set or
// removed only after the dub lock is let go: setting it takes the XA lock, and the XA
// source calls the override with the XA lock let go, so the two locks never nest.
#include "port/packs/dubs.h"
#include "port/packs/pack_media.h"
#include "port/packs/pack_keep.h"

#include "console/xa/xa.h"
#include "base/beneath.h"
#include "base/log.h"

#include <SDL.h>

#include <algorithm>
#include <cinttypes>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <new>
#include <sys/stat.h>

namespace {

constexpr int kScanDepthLimit = 5; // the pack folder and four levels below it
constexpr int kSuffixLength = 4; // ".ogg"
constexpr double kOutputRate = 44100.0;

// Main thread.
bool s_loaded = false; // dubs_load has run: the lock is in use, the exit report is set
char s_pack_folder[1024];
std::vector<DubFile> s_list;
// The first file of each name in s_list: the media key is looked up on every frame a
// media plays, so a pack of many files must not cost a walk of them each time.
std::unordered_map<std::string, size_t> s_index;
char s_current_name[64]; // the media key last handed to dub_update

// Shared with the audio thread under the dub lock; the stream pointer is changed only by
// the main thread (under the lock), which may read it without.
std::mutex s_dub_lock;
std::condition_variable s_let_go; // s_in_use changed
DubStream* s_stream = nullptr;
DubStream* s_in_use = nullptr; // read by the audio thread, the lock let go
int64_t s_frames_supplied = 0;

void copy_cut(char* out, size_t size, const char* text) { std::snprintf(out, size, "%s", text); }

bool ends_in_ogg(const char* name)
{
    const size_t n = std::strlen(name);
    return n >= (size_t)kSuffixLength + 1 && strcasecmp(name + n - kSuffixLength, ".ogg") == 0;
}

void add_file(const char* entry, const char* path)
{
    DubFile file {};
    const size_t stem = std::strlen(entry) - (size_t)kSuffixLength;
    std::memcpy(file.name, entry, std::min(stem, sizeof file.name - 1));
    try {
        file.path = path;
        s_index.try_emplace(file.name, s_list.size());
        s_list.push_back(std::move(file));
    } catch (const std::bad_alloc&) {
        // The list can't grow: this file is left out, the scan goes on.
    }
}

// The current stream (or none) becomes new_stream with a fresh count; the old one is
// closed after the lock is let go, and the override follows.
void swap_stream(DubStream* new_stream)
{
    DubStream* old;
    {
        std::lock_guard<std::mutex> lock(s_dub_lock);
        old = s_stream;
        s_stream = new_stream;
        s_frames_supplied = 0;
    }
    if (old) {
        dub_stream_give_up(old);
        std::unique_lock<std::mutex> lock(s_dub_lock);
        s_let_go.wait(lock, [old] { return s_in_use != old; });
    }
    dub_stream_close(old);
    // The override is installed exactly while a stream is current.
    if (old || new_stream)
        vorl_xa_set_override(new_stream ? dub_audio_callback : nullptr, nullptr);
}

// Logs the end of the current dub, if one plays.
void log_ended(void)
{
    bool playing;
    int64_t frames;
    {
        std::lock_guard<std::mutex> lock(s_dub_lock);
        playing = s_stream != nullptr;
        frames = s_frames_supplied;
    }
    if (playing)
        SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "dub: %s ended after %.1f s of dub audio", s_current_name,
                    (double)frames / kOutputRate);
}

const DubFile* find(const char* key)
{
    const auto found = s_index.find(key);
    return found == s_index.end() ? nullptr : &s_list[found->second];
}

// The stream of key positioned at time_ms, or null (logged) when its file can't play.
DubStream* open_dub(const char* key, int64_t time_ms)
{
    const DubFile* file = find(key);
    if (!file || file->path.empty())
        return nullptr;
    std::string problem;
    DubStream* stream =
        dub_stream_open_at(file->path.c_str(), time_ms, problem, s_pack_folder[0] ? s_pack_folder : nullptr);
    if (!stream) {
        SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "dub: %s.ogg not played, the game's audio stays: %s", key,
                    problem.c_str());
        return nullptr;
    }
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "dub: playing %s.ogg from %" PRId64 " ms", key, time_ms);
    return stream;
}

// A dub whose decoder died, hung or answered out of shape ends at once, and the game's
// own audio comes back for the rest of its media. Asked on every frame, so it takes the
// dub lock only for a failed dub; only the main thread changes the current stream.
void end_failed_dub()
{
    const std::string* problem = s_stream ? dub_stream_failure(s_stream) : nullptr;
    if (!problem)
        return;
    int64_t frames;
    {
        std::lock_guard<std::mutex> lock(s_dub_lock);
        frames = s_frames_supplied;
    }
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "dub: %s.ogg stopped after %.1f s, the game's audio plays: %s",
                s_current_name, (double)frames / kOutputRate, problem->c_str());
    swap_stream(nullptr);
}

} // namespace

void dubs_scan(const char* folder)
{
    const VorlFd pack(vorl_open_folder(folder));
    if (pack.get() < 0)
        return;
    // A pack costs at most what an installed one may hold, however it came into the folder.
    uint64_t entries = 0;
    vorl_walk_beneath(pack.get(), kScanDepthLimit, [&](const VorlBeneathEntry& entry) {
        if (++entries > pack_bounds.entries) {
            if (entries == pack_bounds.entries + 1)
                vorl_say(stdout, "[vorl] dubs: the pack holds more than %llu files and folders; the rest are passed over\n",
                         static_cast<unsigned long long>(pack_bounds.entries));
            return false;
        }
        const size_t slash = entry.path.rfind('/');
        const std::string name = entry.path.substr(slash == std::string::npos ? 0 : slash + 1);
        if (name[0] == '.')
            return false;
        if (entry.kind == VorlBeneathEntry::kLinkOut && ends_in_ogg(name.c_str()))
            vorl_say(stdout, "[vorl] dubs: %s passed over: a link leading outside the pack\n", entry.path.c_str());
        if (entry.kind == VorlBeneathEntry::kFile && ends_in_ogg(name.c_str()))
            add_file(name.c_str(), (std::string(folder) + "/" + entry.path).c_str());
        return true;
    });
}

const std::vector<DubFile>& dubs_list() { return s_list; }

void dubs_load(const char* pack_folder_or_null)
{
    if (!s_loaded) {
        s_loaded = true;
        std::atexit(dub_report_at_exit);
    }
    copy_cut(s_pack_folder, sizeof s_pack_folder, pack_folder_or_null ? pack_folder_or_null : "");
    s_list.clear();
    s_index.clear();
    if (s_pack_folder[0]) {
        dubs_scan(s_pack_folder);
        return;
    }
    // No voice pack: a dub that plays stops now and the game's own voices come back, since
    // dub_update does nothing until a pack is chosen again.
    log_ended();
    s_current_name[0] = 0;
    swap_stream(nullptr);
}

int dubs_has(const char* media_name)
{
    if (!media_name)
        return 0;
    const DubFile* file = find(media_name);
    return file && !file->path.empty() ? 1 : 0;
}

void dub_update(const char* media_name_or_null, int64_t time_ms)
{
    if (!s_loaded || !s_pack_folder[0])
        return;
    const char* key = media_name_or_null ? media_name_or_null : "";
    char cut[sizeof s_current_name];
    copy_cut(cut, sizeof cut, key);
    end_failed_dub();
    if (std::strcmp(cut, s_current_name) == 0)
        return; // a media that goes on keeps its dub
    log_ended();
    std::memcpy(s_current_name, cut, sizeof cut);
    // The next attempt at a file that fails comes only with the next change of media.
    swap_stream(media_name_or_null ? open_dub(media_name_or_null, time_ms) : nullptr);
}

int dub_audio_callback(int16_t* frames, int count, void*)
{
    DubStream* stream;
    {
        std::lock_guard<std::mutex> lock(s_dub_lock);
        stream = s_in_use = s_stream;
    }
    if (!stream)
        return 0;
    const int written = dub_stream_read(stream, frames, count);
    {
        std::lock_guard<std::mutex> lock(s_dub_lock);
        s_in_use = nullptr;
        if (s_stream == stream)
            s_frames_supplied += written;
    }
    s_let_go.notify_all();
    return written;
}

void dub_report_at_exit()
{
    bool playing;
    int64_t frames;
    {
        std::lock_guard<std::mutex> lock(s_dub_lock);
        playing = s_stream != nullptr;
        frames = s_frames_supplied;
    }
    if (playing)
        SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "dub: %s still playing at exit, %.1f s of dub audio supplied",
                    s_current_name, (double)frames / kOutputRate);
}
