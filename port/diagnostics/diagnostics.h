// Diagnostics steered by VORL_ environment variables: scripted key presses, screenshots
// and dumps at listed frames, the frame and animation logs and the exit frame. Main
// thread only; the frame and draw hooks call the per-frame parts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ScriptedKey {
    int frame;
    int hold;
    int scancode;
};

struct Diagnostics {
    bool has_prefix = false;
    std::string prefix; // VORL_SCREENSHOT
    std::vector<int> shot_frames; // at most 64
    std::string shot_line_end; // VORL_SCREENSHOT_ON_LOG: a logged line ending so asks for one
    bool shot_asked = false; // such a line came in this frame
    int exit_frame = 0; // 0: never
    bool frame_log = false;
    std::vector<ScriptedKey> keys; // at most 64
};

inline constexpr int kMaxDiagnosticEntries = 64;

// VORL_SCREENSHOT, VORL_SCREENSHOT_FRAMES, VORL_EXIT_FRAME, VORL_FRAME_LOG, VORL_KEYS, in
// that order, into the run's diagnostics state.
void diagnostics_read_environment(void);
Diagnostics& diagnostics(void);

// The parsing rules behind it. Frames: "300" when unset, none when empty; keys: tokens
// "frame:name[:hold]" separated by ',', unknown names reported on standard error.
std::vector<int> parse_screenshot_frames(const char* text_or_null);
std::vector<ScriptedKey> parse_scripted_keys(const char* text);

// Per-frame steps of the frame hook, for frame counter value `frame`.
void diagnostics_scripted_keys(uint32_t frame);
void diagnostics_anim_log(uint32_t frame);
// media: the name of what plays (null when nothing), its time in ms.
void diagnostics_frame_log(uint32_t frame, const char* media, long time_ms, uint32_t in_between_total);
void diagnostics_screenshots(uint32_t frame);
// A line a mod's script logged: one ending with VORL_SCREENSHOT_ON_LOG's text asks for a
// screenshot at this frame's end, so a test's script takes its pictures when the state it
// checks is reached, whatever the machine's pace.
void diagnostics_mod_logged(const char* line);
void diagnostics_exit_frame(uint32_t frame);
// The subtitle log line when the text differs from the last one logged.
void diagnostics_subtitle(const char* media, long time_ms, const char* text);
// In-between screenshots of the draw hook: image `index` of the frame being completed.
void diagnostics_in_between_screenshots(uint32_t frame, int index);

// Saves the window image as a BMP and prints "[vorl] frame %d saved to %s\n".
void screenshot_save(const char* path);
