/*
 * Reads the VORL_ variables once into a static record, then compares that record with the frame
 * number passed in on every frame. diagnostics_read_environment has to run first, since it also
 * clears what the logs and the screenshot request remember. The logs keep the values of their last
 * line and use them to work out rates or to stay quiet while nothing changes. A script's log line
 * only sets a flag, and the next diagnostics_screenshots call turns it into a picture. The
 * switches for the animation log, the dumps and the in-between images are read where they are
 * used.
 */
#include "port/diagnostics/diagnostics.h"
#include "base/log.h"

#include "console/core/core.h"
#include "port/host/game_vars.h"
#include "port/host/host_hooks.h"
#include "game/services/host_services.h"
#include "port/diagnostics/ot_dump.h"
#include "base/env.h"
#include "base/wait.h"
#include "port/host/env_check.h"
#include <climits>

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

// Replaced whole by diagnostics_read_environment. Of the fields, shot_asked is the one the
// per-frame functions change afterwards.
Diagnostics s_diag;

// Frame-log memory: time, vertical blanks and in-between images at the last line.
struct FrameLogMemory {
    // False until one frame-log line is out: before that there is no interval to divide by.
    bool started = false;
    uint64_t time = 0;
    uint32_t vblanks = 0;
    uint32_t in_between = 0;
    // Holds at most 159 bytes of the last logged subtitle plus the terminator, which is why the
    // comparison in diagnostics_subtitle stops at 159.
    char subtitle[160] = {};
};
FrameLogMemory s_log;

// Animation log: -1 until the first frame reads the variable.
int s_anim_log = -1;
// These three start at 0, so a free slot with choice 0 and no decoded frames logs nothing on the
// first frame.
int32_t s_anim_last_count = 0;
int s_anim_last_slot = 0;
int32_t s_anim_last_choice = 0;

// The host copy of a heroine animation slot: pack, load handle, state, sound, plays.
struct AnimSlotView {
    void* pack;
    int16_t handle;
    int16_t state;
    int16_t sound;
    int16_t plays;
};

// Reads the state through a zeroed local copy. When the variable has no bytes the slot stays zero
// and is reported as state 0, "free".
int idle_slot_state(void)
{
    AnimSlotView slot {};
    uint32_t size = 0;
    // The copy is limited to the smaller of the two sizes, so neither the variable nor the view is
    // overrun. A shorter variable leaves the remaining fields 0.
    if (const uint8_t* p = game_var_bytes(VAR_g_vorl_idle_anims, &size))
        std::memcpy(&slot, p, size < sizeof slot ? size : sizeof slot);
    return slot.state;
}

const char* slot_state_name(int state)
{
    switch (state) {
    case 0: return "free";
    case 1: return "LOADING";
    case 2: return "ready";
    default: return "failed";
    }
}

// Makes a scripted key visible in both ways a program can look for it: by polling SDL's key array
// and by handling events.
void press(const ScriptedKey& key, bool down)
{
    // SDL_PushEvent only queues the event and doesn't update the key array, so the array is
    // written directly.
    auto* state = const_cast<Uint8*>(SDL_GetKeyboardState(nullptr));
    state[key.scancode] = down ? 1 : 0;
    SDL_Event event {};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = static_cast<SDL_Scancode>(key.scancode);
    event.key.keysym.sym = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(key.scancode));
    // Window id 0 stands for no window, so a key can be scripted before one exists.
    event.key.windowID = ZazE_GetWindow() ? SDL_GetWindowID(ZazE_GetWindow()) : 0;
    event.key.timestamp = SDL_GetTicks();
    SDL_PushEvent(&event);
}

} // namespace

Diagnostics& diagnostics(void) { return s_diag; }

namespace {

// Entries past the lists' room are dropped; the log says how many, so a long script that
// stops short is not a mystery.
void report_dropped(const char* variable, size_t listed)
{
    if (listed > size_t(kMaxDiagnosticEntries))
        vorl_say(stderr, "[vorl] %s lists %zu entries; only the first %d are used\n", variable, listed,
                 kMaxDiagnosticEntries);
}

// Counts non-empty pieces, as strtok_r does when it skips repeated commas: "10,,20," gives 2,
// because the empty piece between the commas and the end after the last one add nothing.
size_t count_entries(const char* text)
{
    size_t count = 0;
    for (const char* p = text; *p;) {
        const char* comma = std::strchr(p, ',');
        if ((comma ? comma : p + std::strlen(p)) != p)
            ++count;
        if (!comma)
            break;
        p = comma + 1;
    }
    return count;
}

// The screenshots' names start with the prefix: a folder in it that isn't there would
// swallow every one of them.
void report_missing_folder(const char* prefix)
{
    // A prefix without a slash names files in the working directory, so there is no folder to
    // check.
    const char* slash = std::strrchr(prefix, '/');
    if (!slash)
        return;
    // The slash is kept: "shots/run" gives "shots/", and "/run" gives "/" instead of an empty
    // path.
    const std::string folder(prefix, size_t(slash - prefix) + 1);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        vorl_say(stderr, "[vorl] VORL_SCREENSHOT: the folder %s does not exist; no screenshot can be saved\n",
                 folder.c_str());
}

} // namespace

// Null and empty text differ here: null falls back to frame 300, while empty text turns the listed
// frames off. Order and duplicates are kept, because diagnostics_screenshots saves once per
// listing.
std::vector<int> parse_screenshot_frames(const char* text)
{
    std::vector<int> frames;
    if (!text)
        text = "300";
    if (!*text)
        return frames;
    report_dropped("VORL_SCREENSHOT_FRAMES", count_entries(text));
    std::string copy = text;
    char* save = nullptr;
    // The limit is on accepted frames, so a skipped entry takes no room in the list.
    for (char* entry = strtok_r(copy.data(), ",", &save); entry && frames.size() < kMaxDiagnosticEntries;
         entry = strtok_r(nullptr, ",", &save)) {
        int frame = 0;
        if (!env_int_parse(entry, &frame) || frame < 0) {
            vorl_say(stderr, "vorl: VORL_SCREENSHOT_FRAMES: '%s' is not a frame number; skipped\n", entry);
            continue;
        }
        frames.push_back(frame);
    }
    return frames;
}

std::vector<ScriptedKey> parse_scripted_keys(const char* text)
{
    std::vector<ScriptedKey> keys;
    std::string copy = text ? text : "";
    // Counted before the loop, because strtok_r overwrites the commas in the copy and only the
    // first entry would be left to count.
    report_dropped("VORL_KEYS", count_entries(copy.c_str()));
    char* save = nullptr;
    for (char* token = strtok_r(copy.data(), ",", &save); token && keys.size() < kMaxDiagnosticEntries;
         token = strtok_r(nullptr, ",", &save)) {
        // The hold stays 6 when the entry gives none: "120:Return" is pressed at frame 120 and
        // released at frame 126.
        int frame = 0, hold = 6;
        char name[64] = {};
        // Two matched fields are enough, as the hold is optional. The width 63 leaves room for the
        // terminator in name, and since only a colon ends the name, keys with a space such as
        // "Left Shift" work.
        if (std::sscanf(token, "%d:%63[^:]:%d", &frame, name, &hold) < 2) {
            vorl_say(stderr, "[vorl] VORL_KEYS: '%s' is not frame:key or frame:key:hold; skipped\n", token);
            continue;
        }
        const SDL_Scancode code = SDL_GetScancodeFromName(name);
        if (code == SDL_SCANCODE_UNKNOWN) {
            vorl_say(stderr, "[vorl] unknown key '%s'\n", name);
            continue;
        }
        keys.push_back({frame, hold, int(code)});
    }
    return keys;
}

// Starts from defaults each time, so a second call carries over no keys, frames, pending request
// or log memory from the first.
void diagnostics_read_environment(void)
{
    s_diag = Diagnostics {};
    s_log = FrameLogMemory {};
    s_anim_log = -1;
    s_anim_last_count = 0;
    s_anim_last_slot = 0;
    s_anim_last_choice = 0;
    if (const char* prefix = env_text("VORL_SCREENSHOT")) {
        s_diag.has_prefix = true;
        s_diag.prefix = prefix;
        // Only a warning: the prefix stays in force even if the folder is missing.
        report_missing_folder(prefix);
    }
    s_diag.shot_frames = parse_screenshot_frames(env_text("VORL_SCREENSHOT_FRAMES"));
    if (const char* end = env_text("VORL_SCREENSHOT_ON_LOG"))
        s_diag.shot_line_end = end;
    std::string why;
    // 0 is inside the accepted range and means that the run has no exit frame.
    if (!env_int_within("VORL_EXIT_FRAME", 0, INT_MAX, "no exit frame", &s_diag.exit_frame, why))
        vorl_say(stderr, "vorl: %s\n", why.c_str());
    s_diag.frame_log = env_on("VORL_FRAME_LOG");
    if (const char* keys = env_text("VORL_KEYS"))
        s_diag.keys = parse_scripted_keys(keys);
}

// Presses and releases fire on an exact frame match and nothing is caught up later, so this has to
// be called for every frame number or a key may stay down.
void diagnostics_scripted_keys(uint32_t frame)
{
    for (const ScriptedKey& key : s_diag.keys) {
        // A hold of 0 would release on the press frame: the press wins, so it stays down.
        const int64_t release = int64_t(key.frame) + key.hold;
        if (uint32_t(key.frame) == frame) {
            press(key, true);
            vorl_say(stdout, "[vorl] frame %d: press %s\n", int(frame),
                     SDL_GetScancodeName(static_cast<SDL_Scancode>(key.scancode)));
            std::fflush(stdout);
        } else if (release == int64_t(frame)) {
            press(key, false);
        }
    }
}

void diagnostics_anim_log(uint32_t frame)
{
    // The variable is looked up once and the answer kept, until diagnostics_read_environment sets
    // it back to -1.
    if (s_anim_log < 0)
        s_anim_log = env_on("VORL_ANIM_LOG");
    if (!s_anim_log)
        return;
    const int32_t count = game_var_s32(VAR_g_anim_decode_count);
    // One line for each change seen, even if the counter moved by several since the last frame.
    if (count != s_anim_last_count) {
        s_anim_last_count = count;
        vorl_log(LogLevel::kDebug, "[anim] frame %d vsync %d: decoded size %d\n", int(frame),
                 int(host_console().vblank_count()), int(game_var_s64(VAR_g_anim_last_frame_size)));
        std::fflush(stdout);
    }
    const int slot = idle_slot_state();
    const int32_t choice = game_var_s32(VAR_g_vorl_idle_anim_cur);
    // Slot state and choice share one line, so a change in either prints both. A negative choice
    // means the default loop is playing.
    if (slot != s_anim_last_slot || choice != s_anim_last_choice) {
        s_anim_last_slot = slot;
        s_anim_last_choice = choice;
        vorl_log(LogLevel::kDebug, "[anim] frame %d vsync %d: slot %s, playing %s\n", int(frame),
                 int(host_console().vblank_count()), slot_state_name(slot), choice < 0 ? "default loop" : "idle pick");
        std::fflush(stdout);
    }
}

// Null text is treated as empty. When a subtitle disappears, the empty text is logged and
// remembered, so the same words are logged again if they come back.
void diagnostics_subtitle(const char* media, long time_ms, const char* text)
{
    if (!s_diag.frame_log)
        return;
    const char* t = text ? text : "";
    // Compares just the part that was stored, so two texts that agree in their first 159 bytes
    // count as the same.
    if (std::strncmp(t, s_log.subtitle, sizeof s_log.subtitle - 1) == 0)
        return;
    vorl_say(stdout, "[vorl] subtitle (%s at %ld ms): %.120s\n", media, time_ms, t);
    std::fflush(stdout);
    std::snprintf(s_log.subtitle, sizeof s_log.subtitle, "%s", t);
}

// Writes its lines on frames divisible by 60 and averages over the time since the previous ones.
void diagnostics_frame_log(uint32_t frame, const char* media, long time_ms, uint32_t in_between_total)
{
    if (!s_diag.frame_log || frame % 60 != 0)
        return;
    const HostConsole& console = host_console();
    if (media)
        vorl_say(stdout, "[vorl] frame %d: track %s at %ld ms\n", int(frame), media, time_ms);
    vorl_say(stdout, "[vorl] game counters: anim frames decoded %d, vsync %d\n",
             int(game_var_s32(VAR_g_anim_decode_count)), int(game_var_s32_shared(VAR_g_vsync_counter)));
    const uint64_t now = SDL_GetPerformanceCounter();
    const uint32_t vblanks = console.vblank_count();
    double fps = 0, shown = 0, vblank_rate = 0;
    // The first line has nothing to compare with and shows rates of 0.
    if (s_log.started) {
        const double t = double(now - s_log.time) / double(SDL_GetPerformanceFrequency());
        if (t > 0) {
            // Lines are 60 frames apart. If 2 seconds passed with 60 in-between images and 120
            // vertical blanks, this gives 30 fps, (60 + 60) / 2 = 60 shown and 60 vblank/s. The
            // counter differences are unsigned, so they survive a wrap.
            fps = 60.0 / t;
            shown = (double(in_between_total - s_log.in_between) + 60.0) / t;
            vblank_rate = double(vblanks - s_log.vblanks) / t;
        }
    }
    vorl_say(stdout, "[vorl] frame %d (%.1f fps, %.1f shown/s, %.2f vblank/s; XA frames played %lld, cd lba %d%s)\n",
             int(frame), fps, shown, vblank_rate, console.xa_frames_played(), console.cd_position(),
             console.cd_reading() ? ", reading" : "");
    s_log.started = true;
    s_log.time = now;
    s_log.vblanks = vblanks;
    s_log.in_between = in_between_total;
    std::fflush(stdout);
}

void screenshot_save(const char* path)
{
    // Negative is a failure, 0 a saved file, and a positive value means there was no image to save
    // yet, which passes without a message.
    const int saved = host_console().save_window_image(path);
    if (saved < 0) {
        vorl_say(stderr, "[vorl] frame %d: can't save %s (%s)\n", int(frame_count()), path, SDL_GetError());
        return;
    }
    if (saved != 0)
        return; // no pixels yet
    vorl_say(stdout, "[vorl] frame %d saved to %s\n", int(frame_count()), path);
    std::fflush(stdout);
}

// Only sets a flag, so several matching lines before the next diagnostics_screenshots call still
// give one picture.
void diagnostics_mod_logged(const char* line)
{
    const std::string& end = s_diag.shot_line_end;
    const size_t n = std::strlen(line);
    // An empty ending would match every line, so it is ruled out first. The length check keeps the
    // comparison from starting before the line does.
    if (!end.empty() && n >= end.size() && std::memcmp(line + n - end.size(), end.data(), end.size()) == 0)
        s_diag.shot_asked = true;
}

void diagnostics_screenshots(uint32_t frame)
{
    // Taken and cleared before the prefix is checked, so a request never lingers into a later
    // frame.
    const bool asked = s_diag.shot_asked;
    s_diag.shot_asked = false;
    if (!s_diag.has_prefix)
        return;
    // A frame listed twice is saved twice, as listed; one asked for and not listed, once.
    int times = 0;
    for (int f : s_diag.shot_frames)
        times += uint32_t(f) == frame;
    if (times == 0 && asked)
        times = 1;
    char path[1100];
    for (; times > 0; --times) {
        // Prefix "shots/run" at frame 300 gives "shots/run-300.bmp".
        std::snprintf(path, sizeof path, "%s-%d.bmp", s_diag.prefix.c_str(), int(frame));
        screenshot_save(path);
        if (env_on("VORL_OT_DUMP"))
            ot_dump();
        if (env_on("VORL_VRAM_DUMP")) {
            // The path buffer is reused, which is fine here because the screenshot has already
            // been written.
            std::snprintf(path, sizeof path, "%s-%d-vram.tga", s_diag.prefix.c_str(), int(frame));
            host_console().save_vram(path, 0, 0, 1024, 512, 1);
        }
    }
}

// Covers listed frames only: a picture asked for by a log line gets no in-between images.
void diagnostics_in_between_screenshots(uint32_t frame, int index)
{
    if (!s_diag.has_prefix || !env_on("VORL_SCREENSHOT_INTERP"))
        return;
    char path[1100];
    for (int listed : s_diag.shot_frames) {
        // The images lead up to the next frame and carry its number: with 300 listed, frame 299
        // and index 1 write "-300-i1.bmp".
        if (uint32_t(listed) != frame + 1)
            continue;
        std::snprintf(path, sizeof path, "%s-%d-i%d.bmp", s_diag.prefix.c_str(), listed, index);
        screenshot_save(path);
    }
}

void diagnostics_exit_frame(uint32_t frame)
{
    // Tests for reached or passed instead of equal, so the run still ends if the exact frame is
    // missed.
    if (s_diag.exit_frame == 0 || frame < uint32_t(s_diag.exit_frame))
        return;
    vorl_say(stdout, "[vorl] exit at frame %d\n", int(frame));
    std::fflush(stdout);
    wait_quit_exit(0);
}
