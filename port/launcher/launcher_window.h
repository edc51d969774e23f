#pragma once

// The setup launcher's window and its state for one run, split into steps so that tests
// can drive it frame by frame. launcher_run (launcher.h) is open, frames until a result,
// close. Main thread only.

#include "port/host/window_pointer.h"
#include "port/packs/packs.h"

#include <deque>
#include <string>
#include <vector>

struct ImGuiContext;
struct ImportJob;
struct Settings;
struct SDL_Window;
struct SubJob;

// The Setup page's pack rows: a download source's index, or one of these. A pack job's
// progress and its message show on the row of the action that started it.
inline constexpr int kPackRowNone = -1;
inline constexpr int kPackRowFolder = -2; // "Add subtitle folder..." and a dropped folder

int launcher_wait_event(int timeout_ms);

struct LauncherRun {
    Settings* settings = nullptr;
    SDL_Window* window = nullptr;
    void* gl = nullptr; // the window's OpenGL context
    ImGuiContext* ui = nullptr;
    std::vector<PackInfo> text_packs;
    std::vector<PackInfo> voice_packs;
    std::deque<std::string> drop_queue; // paths waiting to be imported, oldest first
    std::string disc_status; // message of the last finished disc import
    std::string pack_status; // message of the last finished pack job
    int pack_row = kPackRowNone; // the row whose button or drop started the last pack job
    int result = -1; // -1 while running, then 1 Play or 0 Quit
    bool importing = false; // read each frame from the import job
    bool sub_running = false; // read each frame from the pack job
    bool dialogs = false; // a file-dialog program is installed
    bool software = false; // OpenGL draws in software here: render scale Auto is 1x
    ImportJob* import = nullptr; // the process's import job
    SubJob* sub = nullptr; // the process's pack job
    std::string screenshot_to; // when set, the next drawn frame is written there as BMP
    bool moving = false; // the last frame showed a page that moves by itself (Unused)
    int settle_frames = 0; // frames still drawn after the last event before waiting again
    int frames_drawn = 0; // frames put on the screen; one that would change nothing is not
    std::string picture; // what the last frame laid out (see launcher_frame)
    WindowPointer pointer; // where the window's own events put the pointer
    // Waits up to that long for an event without taking it; 1 when one came. SDL's wait,
    // unless a test watches the waits.
    int (*wait_event)(int timeout_ms) = launcher_wait_event;
};

// While nothing moves, the launcher lays out a frame only when an event comes, or after
// this long (an import made by `vorl --import` elsewhere shows as "ready" within it); such a
// frame is drawn only when it changed.
inline constexpr int kLauncherIdleWaitMs = 250;
// While something moves (a job, a check, an animation), the frames are this far apart at
// least: without vertical sync the loop would otherwise take a whole core.
inline constexpr int kLauncherBusyWaitMs = 10;
// Frames drawn for an event, its own included, before the launcher waits again: hover and
// press states the interface derives from it settle over them.
inline constexpr int kLauncherSettleFrames = 3;

// The window "Quorvane - Setup", its OpenGL context and interface, the pack lists and the
// jobs. False when the window can't be made, with why ("setup window: " and SDL's reason)
// and nothing left open.
bool launcher_open(LauncherRun* run, Settings* settings, std::string& why);
// One frame: events, the import queue, the jobs' results, the interface, the screenshot. A
// frame is drawn on the screen when an event came within the last few frames, for a
// screenshot, or when it shows something else than the last one drawn.
void launcher_frame(LauncherRun* run);
// How long the loop may wait for an event before the next frame: 0 while settling after an
// event, kLauncherBusyWaitMs while something moves, else kLauncherIdleWaitMs.
int launcher_wait_ms(const LauncherRun* run);
// One turn of the launcher's loop: waits as launcher_wait_ms says (an event ends the wait
// at once), then lays out a frame.
void launcher_step(LauncherRun* run);
// Writes settings.ini and closes the window and everything made with it.
void launcher_close(LauncherRun* run);

// A file or folder dropped on the window: a folder is a folder of subtitles, installed as
// a text pack (unless a pack job runs: the status says to drop it again); anything else
// is a disc image, queued for import.
void launcher_drop(LauncherRun* run, const std::string& path);

// The import queue and import result steps of a frame: starts the oldest queued path when
// no import runs, and takes a finished import's message into disc_status.
void launcher_imports_step(LauncherRun* run);
// Takes a finished pack job's result: message into pack_status; on success the text packs
// rescanned and the new pack chosen. Then updates sub_running.
void launcher_pack_job_step(LauncherRun* run);

// Writes settings.ini for the launcher's controls; a failure is said in the window, beside
// Play, until a later writing works (and its reason on standard error).
bool launcher_save_settings(const Settings* settings);
// What the window says of the last failed writing; empty once one worked.
const std::string& launcher_settings_problem();

// The window's picture as a BMP file, rows upright; false when it can't be written.
bool launcher_screenshot(LauncherRun* run, const char* path);

// The Setup page.
void setup_page_draw(LauncherRun* run);
// Dimmed text that wraps at the panel's edge instead of running past it.
void launcher_disabled_wrapped(const char* text);
// This frame's tooltip: text broken into lines narrower than the window.
void launcher_tooltip_wrapped(const char* text);
