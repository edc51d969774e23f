// SRT text into cues, and the text helpers of the subtitle loader.
#include "port/packs/subtitles.h"

#include "base/data_file.h"
#include "port/packs/subtitle_scan.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

constexpr int64_t kInvalid = -1;
// An untouched cue of the subtitle template kit ends with this; such cues are dropped.
constexpr std::string_view kTemplateMarker = "replace with timed lines)";
constexpr size_t kMarkerBlockLimit = 512;

// "H:M:S" then any one character then milliseconds, as scanf's "%d:%d:%d%c%d" reads them;
// the time counts only with ',' or '.' as that character. kInvalid otherwise.
int64_t srt_time_read(const char* s)
{
    int64_t h, m, sec, ms;
    if (!subtitle_scan_int(&s, &h) || !subtitle_scan_char(&s, ':') || !subtitle_scan_int(&s, &m) ||
        !subtitle_scan_char(&s, ':') || !subtitle_scan_int(&s, &sec) || *s == '\0')
        return kInvalid;
    const char separator = *s++;
    if (!subtitle_scan_int(&s, &ms) || (separator != ',' && separator != '.'))
        return kInvalid;
    return (h * 3600 + m * 60 + sec) * 1000 + ms;
}

bool blank_line(const char* line, const char** next)
{
    bool blank = true;
    const char* e = line;
    for (; *e && *e != '\n'; ++e) {
        if (*e != ' ' && *e != '\t' && *e != '\r')
            blank = false;
    }
    *next = *e ? e + 1 : e;
    return blank;
}

// The cue text of a block: trailing line ends off, folded, no carriage returns.
std::string block_text(const char* block, size_t length)
{
    while (length > 0 && (block[length - 1] == '\n' || block[length - 1] == '\r'))
        --length;
    std::string text = text_fold_ascii(block, length);
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

} // namespace

bool cue_compare(const SubtitleCue& a, const SubtitleCue& b)
{
    return a.start_ms != b.start_ms ? a.start_ms < b.start_ms : a.order < b.order;
}

std::string text_fold_ascii(const char* text, size_t length)
{
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0xE2 && i + 2 < length && static_cast<unsigned char>(text[i + 1]) == 0x80) {
            const char* replacement = nullptr;
            switch (static_cast<unsigned char>(text[i + 2])) {
            case 0x93:
            case 0x94: replacement = "-"; break;
            case 0x98:
            case 0x99: replacement = "'"; break;
            case 0x9C:
            case 0x9D: replacement = "\""; break;
            case 0xA6: replacement = "..."; break;
            default: break;
            }
            if (replacement) {
                out += replacement;
                i += 2;
                continue;
            }
        }
        out += char(c);
    }
    return out;
}

std::optional<std::string> text_file_read(const char* path)
{
    // Through the data-file reader: a pipe or device named like a subtitle file would
    // otherwise hang the start or never end, and a huge (sparse) file fill the memory.
    std::string text;
    if (vorl_read_data_file(path, kSubtitleFileMaxSize, &text) != kDataFileRead)
        return std::nullopt;
    return text;
}

std::optional<std::string> text_file_read_at(int dir, const std::string& relative, VorlDataFileStatus* status)
{
    std::string text;
    *status = vorl_read_data_file_at(dir, relative, kSubtitleFileMaxSize, &text);
    if (*status != kDataFileRead)
        return std::nullopt;
    return text;
}

int srt_parse(const char* key, const char* text)
{
    const char* start = text;
    if (std::strncmp(start, "\xEF\xBB\xBF", 3) == 0)
        start += 3;
    if (*start == '\0')
        return 0;
    SubtitleTrack track;
    track.cues.reserve(16);
    // The text's length once: a search from each cue to the text's end (strstr under a
    // sanitizer measures all of what remains) would make a long file's parse quadratic.
    const std::string_view all(start);
    const char* p = start;
    for (size_t at; (at = all.find("-->", size_t(p - start))) != std::string_view::npos;) {
        const char* arrow = start + at;
        const char* line = arrow;
        while (line > p && line[-1] != '\n')
            --line;
        const int64_t start_ms = srt_time_read(line);
        const int64_t end_ms = start_ms == kInvalid ? kInvalid : srt_time_read(arrow + 3);
        const char* timing_end = std::strchr(arrow, '\n');
        if (!timing_end)
            break;
        const char* block = timing_end + 1;
        const char* q = block;
        for (const char* next; *q && !blank_line(q, &next); q = next) {}
        p = q;
        const size_t length = size_t(q - block);
        if (start_ms < 0 || end_ms <= start_ms)
            continue;
        if (length < kMarkerBlockLimit &&
            std::string_view(block, length).find(kTemplateMarker) != std::string_view::npos) {
            subtitle_template_cue_passed();
            continue;
        }
        track.cues.push_back({start_ms, end_ms, block_text(block, length), int32_t(track.cues.size())});
    }
    if (track.cues.empty())
        return 0;
    std::sort(track.cues.begin(), track.cues.end(), cue_compare);
    track.name = text_fold_ascii(key, std::strlen(key));
    const int count = int(track.cues.size());
    subtitle_tracks_append(std::move(track));
    return count;
}
