#pragma once

// Subtitle tracks of the chosen text pack: one track per subtitle file, keyed by the media
// name it belongs to (VORL13.XA.ch28, ENDROLL1.STR), and the lookup of what is on screen
// at a given millisecond. SRT is the native format; ASS and SSA scripts are converted to
// SRT text first. Everything here runs on the main thread. The functions the start-up and
// the frame hook call (subtitles_load, subtitles_free, subtitles_has, subtitle_text_at)
// are declared in launcher.h.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/data_file.h"

struct SubtitleCue {
    int64_t start_ms;
    int64_t end_ms;
    std::string text; // lines joined by '\n', no carriage returns, folded to ASCII
    int32_t order; // position among the file's accepted cues
};

struct SubtitleTrack {
    std::string name; // the key, folded to ASCII
    std::vector<SubtitleCue> cues; // by start, then by order; never empty
};

// Adds a track of the cues in SRT text under `key` when at least one cue is accepted;
// the number of cues (0: no track added).
int srt_parse(const char* key, const char* text);

// The most a subtitle file or a pack's list may hold: hours of cues take a few hundred KiB.
inline constexpr size_t kSubtitleFileMaxSize = size_t(16) << 20;

// The most one pack's load reads and parses, and the most cues it keeps: a pack of every
// media's subtitles takes a few MiB. A file the pack names twice (by two lines of its
// index, or by two names) is read once: one track.
inline constexpr size_t kSubtitlePackBytesMax = size_t(64) << 20;
inline constexpr size_t kSubtitlePackCuesMax = 200000;

// The whole file as text (bytes after a NUL in it are never looked at); nothing when it
// can't be opened or read whole. Only regular files of at most kSubtitleFileMaxSize bytes
// are read; anything else is passed over like a missing file.
std::optional<std::string> text_file_read(const char* path);
// The same for the file `relative` beneath the folder open as `dir` (base/beneath.h);
// `status` tells why nothing was read.
std::optional<std::string> text_file_read_at(int dir, const std::string& relative, VorlDataFileStatus* status);

// Typographic dashes, quotes and the ellipsis (UTF-8) as ASCII; other bytes unchanged.
std::string text_fold_ascii(const char* text, size_t length);

// Sort order of cues: by start, equal starts in file order.
bool cue_compare(const SubtitleCue& a, const SubtitleCue& b);

// The loaded tracks in load order (for tests and diagnostics).
const std::vector<SubtitleTrack>& subtitle_tracks();
// Adds a parsed track to the table (the parsers' way in).
void subtitle_tracks_append(SubtitleTrack track);
// Counts an untouched cue of the template kit that a parser passed over; a pack's load
// says how many it met.
void subtitle_template_cue_passed();

// Converts an ASS or SSA script (byte order mark already skipped) to SRT text and parses
// it under `key`; what srt_parse returned.
int ass_to_srt(const char* key, const char* script);

// A script time " H:MM:SS.ff" in milliseconds: one fractional digit is tenths, two
// hundredths, three milliseconds; -1 when it isn't a time.
int64_t ass_time_parse(const char* field);
