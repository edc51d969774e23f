#pragma once

// What the start-up, the frame hook and the audio path call of the packs: subtitle tracks,
// dubs, the media index and the subtitle template kit. Everything here runs on the main
// thread unless a line says otherwise.

#include <cstddef>
#include <cstdint>
#include <string>

// Loads the pack's subtitle tracks; returns their count.
int subtitles_load(const char* pack_folder);
void subtitles_free();
int subtitles_has(const char* media_name);
// The cue texts of that track active at time_ms joined by newlines, or null.
const char* subtitle_text_at(const char* media_name, int64_t time_ms);

// Sets the voice-pack folder (null or empty: no dubs, and a dub that plays stops) and
// rescans it.
void dubs_load(const char* pack_folder_or_null);
int dubs_has(const char* media_name);
// Switches the dub to the one of media_name (null: none) at time_ms into the media; the
// same name as last time keeps the dub that plays.
void dub_update(const char* media_name_or_null, int64_t time_ms);
// The XA override callback (SDL's audio thread): up to count stereo 16-bit frames at
// 44100 Hz; returns how many it wrote.
int dub_audio_callback(int16_t* frames, int count, void* user);
void dub_report_at_exit();

// Builds the media index of both images (either may be null: not imported).
void media_index_build(const char* disc1_path_or_null, const char* disc2_path_or_null);
// The media playing on disc index 0 or 1 ("ENDROLL1.STR", "VORL13.XA.ch28", cut to the
// buffer) and its time; 1 when something plays, else 0 with both outs untouched.
int media_now_playing(int disc_index, char* name, size_t name_size, int64_t* time_ms);
// Writes the subtitle template kit of the images into pack_folder; the number of
// templates, or -1 with the sentence of what kept subtitles/index.txt from being written
// in `why` (the pack's folder, its subtitles folder or the index itself).
int subtitle_pack_make(const char* const* disc_paths, int count, const char* pack_folder, const char* label,
                       std::string& why);
