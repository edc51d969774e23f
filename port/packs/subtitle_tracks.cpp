// The loaded subtitle tracks: loading a text pack and the per-frame lookup.
#include "port/packs/subtitles.h"

#include "port/packs/pack_media.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>

namespace {

constexpr int kScanDepthLimit = 5;
constexpr size_t kPathMax = 1023;
constexpr size_t kKeyMax = 255;
constexpr size_t kTextSize = 2048;
// Cues before the last started one that may still be on screen.
constexpr int kWindow = 32;

std::vector<SubtitleTrack> s_tracks;
char s_text[kTextSize];

const SubtitleTrack* track_named(const char* key)
{
    for (const SubtitleTrack& t : s_tracks) {
        if (t.name == key)
            return &t;
    }
    return nullptr;
}

// Appends `sep` and `text` to the result; false when they had to be cut to fit.
bool text_append(size_t* length, const char* sep, const std::string& text)
{
    for (const char* part : {sep, text.c_str()}) {
        const size_t n = std::strlen(part);
        const size_t room = kTextSize - 1 - *length;
        std::memcpy(s_text + *length, part, std::min(n, room));
        *length += std::min(n, room);
        s_text[*length] = '\0';
        if (n > room)
            return false;
    }
    return true;
}

// Parses one subtitle file under `key` (ASS and SSA scripts converted); the cue count.
int parse_file(const char* path, const char* key, bool script)
{
    const std::optional<std::string> text = text_file_read(path);
    if (!text)
        return 0;
    const char* body = text->c_str();
    if (std::strncmp(body, "\xEF\xBB\xBF", 3) == 0)
        body += 3;
    return script ? ass_to_srt(key, body) : srt_parse(key, body);
}

int load_index(std::string_view index, const char* folder)
{
    int count = 0;
    while (!index.empty()) {
        const size_t end = index.find('\n');
        std::string line(index.substr(0, end));
        index = end == std::string_view::npos ? std::string_view() : index.substr(end + 1);
        line.resize(std::strcspn(line.c_str(), "\r"));
        if (line.empty() || line[0] == '#')
            continue;
        const std::string path = std::string(folder) + "/subtitles/" + line;
        std::string key = line;
        if (key.size() > 4 && key.compare(key.size() - 4, 4, ".srt") == 0)
            key.resize(key.size() - 4);
        // Every listed file is read as SRT, whatever its name says.
        if (parse_file(path.c_str(), key.c_str(), false) > 0)
            ++count;
    }
    return count;
}

} // namespace

const std::vector<SubtitleTrack>& subtitle_tracks() { return s_tracks; }

void subtitle_tracks_append(SubtitleTrack track) { s_tracks.push_back(std::move(track)); }

void subtitles_free() { s_tracks.clear(); }

int subtitles_has(const char* key) { return track_named(key) ? 1 : 0; }

int subtitles_load(const char* folder)
{
    subtitles_free();
    const std::string index_path = std::string(folder) + "/subtitles/index.txt";
    // An index that is not a readable regular file of a sensible size counts as none.
    const std::optional<std::string> index = text_file_read(index_path.c_str());
    if (!index)
        return subtitle_dir_scan(folder, 0);
    return load_index(index->c_str(), folder);
}

int subtitle_dir_scan(const char* folder, int depth)
{
    if (depth >= kScanDepthLimit)
        return 0;
    DIR* dir = ::opendir(folder);
    if (!dir)
        return 0;
    int count = 0;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string path = std::string(folder) + "/" + e->d_name;
        struct stat st;
        if (path.size() > kPathMax || ::stat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            count += subtitle_dir_scan(path.c_str(), depth + 1);
            continue;
        }
        const char* dot = std::strrchr(e->d_name, '.');
        if (!dot)
            continue;
        const bool script = strcasecmp(dot, ".ass") == 0 || strcasecmp(dot, ".ssa") == 0;
        if (!script && strcasecmp(dot, ".srt") != 0)
            continue;
        const std::string key(e->d_name, std::min(size_t(dot - e->d_name), kKeyMax));
        if (subtitles_has(key.c_str()))
            continue;
        if (parse_file(path.c_str(), key.c_str(), script) > 0)
            ++count;
    }
    ::closedir(dir);
    return count;
}

const char* subtitle_text_at(const char* key, int64_t time_ms)
{
    const SubtitleTrack* track = track_named(key);
    if (!track)
        return nullptr;
    const std::vector<SubtitleCue>& cues = track->cues;
    // The last cue that started at or before the time.
    const auto after = std::upper_bound(cues.begin(), cues.end(), time_ms,
                                        [](int64_t t, const SubtitleCue& c) { return t < c.start_ms; });
    if (after == cues.begin())
        return nullptr;
    const size_t last = size_t(after - cues.begin()) - 1;
    const size_t first = last >= kWindow - 1 ? last - (kWindow - 1) : 0;
    size_t length = 0;
    s_text[0] = '\0';
    bool any = false;
    for (size_t i = first; i <= last; ++i) {
        if (time_ms >= cues[i].end_ms)
            continue;
        const bool whole = text_append(&length, any ? "\n" : "", cues[i].text);
        any = true;
        if (!whole)
            break;
    }
    return any ? s_text : nullptr;
}
