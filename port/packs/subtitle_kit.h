#pragma once

// The subtitle template kit (vorl --make-subtitle-pack): a text pack with one SRT template
// per XA voice channel and STR movie of the imported discs, named by the keys the
// subtitle loader looks for, an index of them and a pack.txt. Templates and pack.txt that
// exist already are kept, so running it again never loses a translation.
// subtitle_pack_make itself is declared in launcher.h.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The kit's working record while it runs.
struct SubtitleKit {
    std::FILE* image = nullptr; // the disc image being walked
    std::FILE* index = nullptr; // subtitles/index.txt being written (to a temporary)
    std::string subtitles_dir; // the pack's subtitles folder
    int subtitles_fd = -1; // that folder, opened beneath the pack folder
    int32_t count = 0; // templates listed (the result)
    int32_t kept = 0; // of those, files that were there already and stay as they are
    std::vector<std::string> keys; // keys listed so far, each once
};

// Directory-walk callbacks: per-channel audio lengths of an XA file from its sectors'
// sub-headers, and the length of an STR movie at 150 sectors a second.
int xa_channel_durations(const char* name, uint32_t lba, uint32_t size, void* kit);
int str_movie_template(const char* name, uint32_t lba, uint32_t size, void* kit);

// Lists a key once and writes its template unless subtitles/KEY.srt exists.
// subtitle_pack_make, also telling how many of the listed templates were kept from an
// earlier run rather than written (kept may be null).
int subtitle_pack_build(const char* const* disc_paths, int count, const char* pack_folder, const char* label,
                        int* kept, std::string& why);

void srt_template_write(SubtitleKit* kit, const char* key, const char* description, double seconds);
