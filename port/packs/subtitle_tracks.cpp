// The loaded subtitle tracks: loading a text pack and the per-frame lookup.
#include "port/packs/subtitles.h"

#include "port/packs/pack_media.h"

#include "base/beneath.h"
#include "base/log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>

namespace {

// The pack folder and four levels of folders below it.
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

// Parses one subtitle file beneath the pack folder under `key` (ASS and SSA scripts
// converted); the cue count, and the file's status.
int parse_file(int pack, const std::string& relative, const char* key, bool script, VorlDataFileStatus* status)
{
    const std::optional<std::string> text = text_file_read_at(pack, relative, status);
    if (!text)
        return 0;
    const char* body = text->c_str();
    if (std::strncmp(body, "\xEF\xBB\xBF", 3) == 0)
        body += 3;
    return script ? ass_to_srt(key, body) : srt_parse(key, body);
}

int load_index(std::string_view index, int pack)
{
    int count = 0;
    while (!index.empty()) {
        const size_t end = index.find('\n');
        std::string line(index.substr(0, end));
        index = end == std::string_view::npos ? std::string_view() : index.substr(end + 1);
        line.resize(std::strcspn(line.c_str(), "\r"));
        if (line.empty() || line[0] == '#')
            continue;
        std::string key = line;
        if (key.size() > 4 && key.compare(key.size() - 4, 4, ".srt") == 0)
            key.resize(key.size() - 4);
        // Every listed file is read as SRT, whatever its name says; a line naming a file
        // outside the pack (by "..", a leading '/' or a link) is passed over.
        VorlDataFileStatus status = kDataFileRead;
        if (parse_file(pack, "subtitles/" + line, key.c_str(), false, &status) > 0)
            ++count;
        if (status == kDataFileOutside)
            vorl_say(stdout, "[vorl] subtitles: %s in index.txt passed over: it leads outside the pack\n",
                     line.c_str());
    }
    return count;
}

int scan_pack(int pack)
{
    int count = 0;
    vorl_walk_beneath(pack, kScanDepthLimit, [&](const VorlBeneathEntry& entry) {
        const size_t slash = entry.path.rfind('/');
        const std::string name = entry.path.substr(slash == std::string::npos ? 0 : slash + 1);
        if (name[0] == '.' || entry.path.size() > kPathMax)
            return false;
        if (entry.kind == VorlBeneathEntry::kLinkOut)
            vorl_say(stdout, "[vorl] subtitles: %s passed over: a link leading outside the pack\n", entry.path.c_str());
        if (entry.kind != VorlBeneathEntry::kFile)
            return true;
        const size_t dot = name.rfind('.');
        if (dot == std::string::npos)
            return false;
        const char* ext = name.c_str() + dot;
        const bool script = strcasecmp(ext, ".ass") == 0 || strcasecmp(ext, ".ssa") == 0;
        if (!script && strcasecmp(ext, ".srt") != 0)
            return false;
        const std::string key = name.substr(0, std::min(dot, kKeyMax));
        if (subtitles_has(key.c_str()))
            return false;
        VorlDataFileStatus status = kDataFileRead;
        if (parse_file(pack, entry.path, key.c_str(), script, &status) > 0)
            ++count;
        return false;
    });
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
    const VorlFd pack(vorl_open_folder(folder));
    if (pack.get() < 0)
        return 0;
    // An index that is not a readable regular file of a sensible size counts as none.
    VorlDataFileStatus status = kDataFileRead;
    const std::optional<std::string> index = text_file_read_at(pack.get(), "subtitles/index.txt", &status);
    if (!index)
        return scan_pack(pack.get());
    return load_index(index->c_str(), pack.get());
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
