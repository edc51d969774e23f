/*
 * Scans a cue sheet line by line for the first image name and the first track that follows it. A
 * line that gives a name switches the search for a track on, the words after the name and on later
 * lines are then looked through, and a second naming line ends the scan. The helpers shrink string
 * views from the front instead of copying, so the name in the result points into the caller's
 * text, which must outlive it.
 */
#include "console/cd/cd_cue_sheet.h"

#include <charconv>
#include <strings.h>

#include "base/sector.h"

namespace {

// '\r' is not a blank: cd_cue_parse strips it first, or it would stick to the last word and
// "2352\r" would fail as a number.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string_view trim_front(std::string_view s)
{
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    return s;
}

// The next blank-separated word of `rest`, which moves past it; empty at the end.
std::string_view next_word(std::string_view* rest)
{
    *rest = trim_front(*rest);
    size_t end = 0;
    while (end < rest->size() && !is_blank((*rest)[end]))
        ++end;
    const std::string_view word = rest->substr(0, end);
    rest->remove_prefix(end);
    return word;
}

// The sizes are compared first, so "TRACKS" is not TRACK and strncasecmp stays inside a view that
// has no NUL at its end.
bool word_is(std::string_view word, const char* keyword)
{
    const std::string_view k(keyword);
    return word.size() == k.size() && strncasecmp(word.data(), keyword, k.size()) == 0;
}

// The whole word must be the number: "01" gives 1, while "12x" fails although *out then already
// holds 12, so callers use *out only on true.
bool read_int(std::string_view digits, int* out)
{
    if (digits.empty())
        return false;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), *out);
    return error == std::errc() && end == digits.data() + digits.size();
}

// The name of a FILE line and what follows it on the line; false for any other line.
bool file_line(std::string_view line, std::string_view* name, std::string_view* rest)
{
    line = trim_front(line);
    // The length test guards line[4], and the blank needed there keeps "FILES" from passing as
    // FILE.
    if (line.size() < 5 || !word_is(line.substr(0, 4), "FILE") || !is_blank(line[4]))
        return false;
    line = trim_front(line.substr(5));
    if (!line.empty() && line.front() == '"') {
        // With `"a.bin" BINARY` the last quote is at 6, so the name is the 5 characters from 1 on.
        // A last quote at 0 is the opening one, with no partner.
        const size_t last = line.rfind('"');
        if (last == 0)
            return false;
        *name = line.substr(1, last - 1);
        *rest = line.substr(last + 1);
        return !name->empty();
    }
    *name = next_word(&line);
    *rest = line;
    return !name->empty();
}

// "MODE1/2048", "MODE2/2352", "AUDIO" and their kin: the track's mode and sector size.
void track_type(std::string_view word, CdCue* cue)
{
    if (word_is(word, "AUDIO")) {
        cue->mode = 0;
        cue->sector_size = kRawSectorSize;
        return;
    }
    int size = 0;
    // At least 7 characters leave one digit after the slash. An unknown type returns with mode and
    // sector size still 0, though the track number is already set.
    if (word.size() < 7 || !word_is(word.substr(0, 4), "MODE") || (word[4] != '1' && word[4] != '2') ||
        word[5] != '/' || !read_int(word.substr(6), &size))
        return;
    if (size != kSectorDataSize && size != kMode2SectorSize && size != kRawSectorSize)
        return;
    cue->mode = word[4] - '0';
    cue->sector_size = size;
}

// Looks through the words of a line of the first FILE for its first TRACK.
void track_words(std::string_view rest, CdCue* cue)
{
    // REM is looked for through a copy, so the loop below still starts at the line's first word.
    std::string_view first = trim_front(rest);
    if (word_is(next_word(&first), "REM"))
        return;
    for (std::string_view word = next_word(&rest); !word.empty() && cue->track == 0; word = next_word(&rest)) {
        if (!word_is(word, "TRACK"))
            continue;
        int number = 0;
        // A bad number gives up this line only; a TRACK on a later line can still count.
        if (!read_int(next_word(&rest), &number) || number < 1 || number > 99)
            return;
        cue->track = number;
        track_type(next_word(&rest), cue);
    }
}

} // namespace

bool cd_cue_parse(std::string_view text, CdCue* out)
{
    CdCue cue;
    bool named = false;
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        line = line.substr(0, line.find('\0'));
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        std::string_view name, rest = line;
        if (file_line(line, &name, &rest)) {
            // Leaving before cue.file is assigned keeps the first image's name and track.
            if (named)
                break; // a second image: its tracks are not the first image's
            cue.file = name;
            named = true;
        } else if (!named) {
            continue;
        }
        track_words(rest, &cue);
    }
    if (named)
        *out = cue;
    return named;
}
