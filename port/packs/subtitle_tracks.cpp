// The loaded subtitle tracks: loading a text pack and the per-frame lookup.
#include "port/packs/subtitles.h"

#include "port/packs/pack_media.h"

#include "base/beneath.h"
#include "base/log.h"
#include "base/wait.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <unistd.h>
#include <utility>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <unordered_map>

namespace {

// The pack folder and four levels of folders below it.
constexpr int kScanDepthLimit = 5;
constexpr size_t kPathMax = 1023;
constexpr size_t kKeyMax = 255;
constexpr size_t kTextSize = 2048;
// Cues before the last started one that may still be on screen.
constexpr int kWindow = 32;

std::vector<SubtitleTrack> s_tracks;
// Each name's first track in s_tracks: a pack of many files asks for every name before
// it parses the file, so a search through the list would make the load quadratic.
std::unordered_map<std::string, size_t> s_track_at;
char s_text[kTextSize];
size_t s_template_cues = 0; // of the pack loading now

const SubtitleTrack* track_named(const char* key)
{
    const auto found = s_track_at.find(key);
    return found == s_track_at.end() ? nullptr : &s_tracks[found->second];
}

// Lets go of the track added last (one that took the pack past its cues).
void track_drop_last()
{
    const auto found = s_track_at.find(s_tracks.back().name);
    if (found != s_track_at.end() && found->second == s_tracks.size() - 1)
        s_track_at.erase(found);
    s_tracks.pop_back();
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

// One load of a pack: what it has asked for so far. A pack is a stranger's, and its
// index may name one large file again and again: each file is parsed once, and the
// bytes parsed and the cues kept have a bound (kSubtitlePackBytesMax, kSubtitlePackCuesMax).
struct PackLoad {
    int pack = -1;
    size_t bytes = 0;
    size_t cues = 0;
    std::set<std::pair<dev_t, ino_t>> files;
    bool over = false; // the pack asked for more than its bound: the rest is passed over
    // A quit asked for while the pack loads ends the load between two files.
    bool stopped() const { return over || wait_quit_requested(); }
};

void say_over(PackLoad* load)
{
    if (load->over)
        return;
    load->over = true;
    vorl_say(stdout,
             "[vorl] subtitles: the pack asks for more than %zu MiB of subtitle files or %zu cues; the rest is "
             "passed over\n",
             kSubtitlePackBytesMax >> 20, kSubtitlePackCuesMax);
}

// The text of one subtitle file beneath the pack folder, unless it was parsed already or
// would take the pack past its bytes; `status` tells why nothing was read.
std::optional<std::string> take_file(PackLoad* load, const std::string& relative, VorlDataFileStatus* status)
{
    const int fd = vorl_open_data_file_at(load->pack, relative);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        *status = vorl_data_file_status(errno);
        if (fd >= 0)
            ::close(fd);
        return std::nullopt;
    }
    *status = kDataFileRead;
    const bool fits = uint64_t(st.st_size) <= kSubtitlePackBytesMax - load->bytes;
    if (!fits)
        say_over(load);
    if (!fits || !load->files.insert({st.st_dev, st.st_ino}).second) {
        ::close(fd);
        return std::nullopt;
    }
    std::string text;
    *status = vorl_read_data_file_fd(fd, kSubtitleFileMaxSize, &text);
    if (*status != kDataFileRead)
        return std::nullopt;
    load->bytes += text.size();
    return text;
}

// Parses one subtitle file beneath the pack folder under `key` (ASS and SSA scripts
// converted); the cue count, and the file's status. A file that would take the pack past
// its cues is let go, and so is every file after it.
int parse_file(PackLoad* load, const std::string& relative, const char* key, bool script, VorlDataFileStatus* status)
{
    *status = kDataFileRead;
    if (load->stopped() || subtitles_has(key))
        return 0;
    const std::optional<std::string> text = take_file(load, relative, status);
    // A file past the cap would be counted in the pack and never shown: it is named.
    if (*status == kDataFileTooLarge)
        vorl_say(stdout, "[vorl] subtitles: %s passed over: it is %s\n", relative.c_str(),
                 vorl_data_file_problem(*status, kSubtitleFileMaxSize).c_str());
    if (!text)
        return 0;
    const char* body = text->c_str();
    if (std::strncmp(body, "\xEF\xBB\xBF", 3) == 0)
        body += 3;
    const int cues = script ? ass_to_srt(key, body) : srt_parse(key, body);
    if (size_t(cues) > kSubtitlePackCuesMax - load->cues) {
        track_drop_last();
        say_over(load);
        return 0;
    }
    load->cues += size_t(cues);
    return cues;
}

int load_index(std::string_view index, PackLoad* load)
{
    int count = 0;
    while (!index.empty() && !load->stopped()) {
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
        if (parse_file(load, "subtitles/" + line, key.c_str(), false, &status) > 0)
            ++count;
        if (status == kDataFileOutside)
            vorl_say(stdout, "[vorl] subtitles: %s in index.txt passed over: it leads outside the pack\n",
                     line.c_str());
    }
    return count;
}

int scan_pack(PackLoad* load)
{
    int count = 0;
    vorl_walk_beneath(load->pack, kScanDepthLimit, [&](const VorlBeneathEntry& entry) {
        if (load->stopped())
            return false;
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
        VorlDataFileStatus status = kDataFileRead;
        if (parse_file(load, entry.path, key.c_str(), script, &status) > 0)
            ++count;
        return false;
    });
    return count;
}

} // namespace

const std::vector<SubtitleTrack>& subtitle_tracks() { return s_tracks; }

void subtitle_tracks_append(SubtitleTrack track)
{
    s_track_at.emplace(track.name, s_tracks.size());
    s_tracks.push_back(std::move(track));
}

void subtitles_free()
{
    s_tracks.clear();
    s_track_at.clear();
}

int subtitles_has(const char* key) { return track_named(key) ? 1 : 0; }

void subtitle_template_cue_passed() { ++s_template_cues; }

int subtitles_load(const char* folder)
{
    subtitles_free();
    s_template_cues = 0;
    const VorlFd pack(vorl_open_folder(folder));
    if (pack.get() < 0)
        return 0;
    // An index that is not a readable regular file of a sensible size counts as none.
    VorlDataFileStatus status = kDataFileRead;
    const std::optional<std::string> index = text_file_read_at(pack.get(), "subtitles/index.txt", &status);
    PackLoad load;
    load.pack = pack.get();
    const int tracks = index ? load_index(index->c_str(), &load) : scan_pack(&load);
    // A kit made by --make-subtitle-pack and not yet edited would otherwise load as a pack
    // of no tracks, with no word of why.
    if (s_template_cues != 0)
        vorl_say(stdout,
                 "[vorl] subtitles: %zu template cue%s of the kit passed over: replace each \"replace with timed "
                 "lines\" cue with the lines and their times\n",
                 s_template_cues, s_template_cues == 1 ? "" : "s");
    return tracks;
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
