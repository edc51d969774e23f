#pragma once

// The per-mod script runtime: one record per enabled mod, its Lua state, its event
// handlers and its log. Everything here runs on the main thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "port/mods/folder/mods_folder.h"
#include "port/mods/scripts/script_arena.h"

struct lua_State;
using lua_CFunction = int (*)(lua_State* L);
struct ModRuntime;

// The processor time of the script thread (the one that runs every call into a mod):
// what a mod's own work took, however many other threads and processes share the machine
// meanwhile. Read from what a thread beside it last read of that thread's clock, about a
// millisecond ago at most, so that looking at it costs no system call.
struct ScriptClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ScriptClock>;
    static constexpr bool is_steady = true;
    static time_point now();
};
// The wall clock, read the same way.
struct ScriptWallClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ScriptWallClock>;
    static constexpr bool is_steady = true;
    static time_point now();
};

// Which limit ended a mod's running call.
enum class ScriptOverrun { kInstructions, kProcessorTime, kWallTime };

// One Lua function registered by a mod: an event handler or a hook on a game function.
// A failing one is switched off for the rest of the run and never removed.
struct HookEntry {
    ModRuntime* runtime = nullptr; // whose state runs it and whose log hears its errors
    int32_t ref = 0; // the function in that state's Lua registry
    uint8_t disabled = 0;
};

struct ModRuntime {
    std::string name; // display name, labels the log lines
    std::string folder; // folder name, names the save area
    std::string dir; // the mods folder joined with the folder name
    lua_State* L = nullptr; // null for a mod without main.lua
    std::vector<HookEntry> frame_handlers;
    std::vector<HookEntry> draw_handlers;
    std::vector<HookEntry> menu_handlers;
    std::vector<HookEntry> quit_handlers;
    std::deque<std::string> log; // the last kModLogLines lines, oldest first
    // What its scripts logged in this frame and in this run, and the lines past the
    // bounds that were dropped.
    size_t log_frame_lines = 0;
    size_t log_run_bytes = 0;
    uint64_t log_dropped = 0;
    std::vector<void*> plugin_handles;
    std::vector<void (*)()> plugin_quit_functions;
    size_t lua_bytes = 0; // what its Lua state holds now
    // Where its Lua state's memory lies: made with the state, unmapped once it is closed.
    std::unique_ptr<ScriptArena> arena;
    uint64_t instructions_left = 0; // of the budget of the call running now
    ScriptClock::time_point deadline; // of the call running now
    ScriptWallClock::time_point wall_deadline;
    int call_depth = 0; // calls into its state running now, nested ones included
    // What its calls may still take until the next frame, and whether the running call's
    // budget is that rest rather than a call's own.
    uint64_t frame_instructions_left = 0;
    double frame_seconds_left = 0;
    double frame_wall_seconds_left = 0;
    bool frame_bounds_instructions = false;
    bool frame_bounds_seconds = false;
    bool frame_bounds_wall_seconds = false;
    // Which limit ended the running call: its error is raised again in those words.
    ScriptOverrun overrun = ScriptOverrun::kInstructions;
    // The C stack where the outermost call into it began.
    const char* stack_base = nullptr;
    // Bytes its save area and the files and folders its scripts made in its folder (in
    // this run or an earlier one) take on the disk, in whole blocks; -1 until its first
    // write measures them. `written` holds the paths of those made in its folder, read
    // from their list by that first write and kept beside it.
    int64_t disk_used = -1;
    std::set<std::string> written;
    // The identities of the files and folders its scripts made that may still be there,
    // read from their record at the first need of the run (`made_read`), and the lines
    // that record holds: it is rewritten from `made` once mostly gone files fill it.
    std::vector<VorlFileId> made;
    bool made_read = false;
    size_t made_lines = 0;
    // The mod folder as the list of mods found it: its plugins are loaded only from there.
    VorlFileId folder_id;
    std::vector<std::string> ui_windows; // the titles of the windows its scripts opened
    // What the host keeps for it of the interface in the running draw or menu event: the
    // vorl.ui calls (each an entry of a draw list), the bytes of their texts laid out, and
    // the pixels its two drawing functions cover, clipped to the work area.
    size_t ui_calls = 0;
    size_t ui_text_bytes = 0;
    double ui_pixels = 0;
    size_t hooks = 0; // its Lua hooks on game functions
    // What failed at its start: main.lua (in compiling or its first run), and its plugins
    // that were not loaded or whose vorl_mod_init failed.
    bool main_failed = false;
    int plugins_failed = 0;
};

// What one mod's scripts may take: memory for its whole state, and instructions and time
// for each call into it (main.lua's first run, one event handler, one hook), nested calls
// into the same mod included. The steps of the string library's pattern matcher, and of
// every function of the script's environment whose work grows with an argument, count as
// instructions, and so does each resume of a coroutine. The time is counted twice: the
// processor time of the mod's own work (ScriptClock), so a call ends after as much work on
// a busy machine as on an idle one, and the wall clock's time, so that what blocks in the
// kernel (a write to a slow disk) counts too; the wall clock allows more, as a busy
// machine stretches it. Both clocks run on through every coroutine a call resumes, and
// are looked at by the interpreter's count hook of whichever coroutine runs, by every
// resume and when the call returns. Past the memory a script gets Lua's "not enough
// memory"; past the instructions or a time the call raises an error that no pcall and no
// coroutine of the mod can catch and go on (every instruction of the mod raises it again
// until the call ends), and its handler is turned off.
// All of a mod's calls from one picture to the next (its handlers of every event and its
// hooks) share one frame's worth, so many busy handlers can't stretch a frame: the call
// that runs past it is ended like one past its own limit, and the mod's further handlers
// and hooks are passed over until the next picture. What a mod keeps on the disk (its save
// area and what its scripts write into its folder) is bounded too. Tests lower them.
struct ScriptLimits {
    size_t memory_bytes = size_t {256} << 20;
    uint64_t instructions = 1000000000; // a few seconds of work
    double seconds = 5.0;
    double wall_seconds = 10.0;
    uint64_t frame_instructions = 1000000000;
    double frame_seconds = 5.0;
    double frame_wall_seconds = 10.0;
    uint64_t disk_bytes = kModDiskBytes;
    // The check's compiles of every mod's Lua files together (--check-mods, the launcher's
    // Mods tab), each one bounded by wall_seconds too.
    double check_seconds = 30.0;
};
extern ScriptLimits script_limits;

// Held while a script calls into the game (a hook's original, vorl.call): the game's own
// code may run for many frames (a hooked media_play plays the whole media), and the work
// up to the last frame it showed is the game's, so the running call's deadline moves on by
// as much. Time after that frame (a read it waits for, work it does between frames) stays
// the script's, on the wall clock: a wait of the game that shows no frame, or only the
// pictures of a wait started inside this call, gives up once the call's time is up
// (script_game_call_end then raises the error). A wait the game started before the call
// (a hook on the loading picture runs inside one) is the game's: its pictures are progress.
// So is a read that stores more of its file, however slow the drive: only a read that
// stands still is the script's time. But reads are no picture: between two pictures (or
// from the call's start to its first) a call runs no longer than the wall-clock limit of
// one call, reads or not, and past that the wait gives up and the time is the script's. A program held off the processor (stopped, or on a
// machine short of memory) comes back with every clock past its limit: its wait gives the
// drive a moment to show that the read goes on before it gives up.
// Calls into the mod nested in it keep a clock of their own once the game showed a frame
// of progress in it; before, they run on what the call around them has left, so that a
// hook calling its own function again can't make a fresh limit of each level.
class ScriptGameTime {
public:
    explicit ScriptGameTime(lua_State* L);
    ~ScriptGameTime();
    ScriptGameTime(const ScriptGameTime&) = delete;
    ScriptGameTime& operator=(const ScriptGameTime&) = delete;

    // The innermost one's call still has time left, frames shown and reads gone on so far
    // counted; one round of a wait asks.
    static int within_limit();
    // The game showed a frame: progress of each call into the game that no wait started
    // inside holds up.
    static void frame_shown();
    // Whether the runtime's own innermost call into the game showed a frame of progress
    // since it began.
    static bool progressed(const ModRuntime* runtime);

private:
    // The script's time at wall_now, on its own clock: its time at the call's start, and the
    // wall time since the last frame or read that was progress.
    ScriptClock::time_point script_time(ScriptWallClock::time_point wall_now) const;
    // Whether the call still has time, on both clocks.
    bool has_time(ScriptWallClock::time_point wall_now) const;
    // A read went on: progress of every call, as its work is the game's for all of them.
    static void read_went_on(ScriptWallClock::time_point now);

    ModRuntime* runtime_;
    ScriptClock::time_point cpu_begin_;
    ScriptWallClock::time_point wall_begin_;
    ScriptWallClock::time_point progress_; // the call's start, or its last frame or read
    ScriptWallClock::time_point picture_; // the call's start, or its last frame of progress
    bool reads_cut_ = false; // the reads since picture_ went past the wall-clock limit
    unsigned long reads_seen_; // wait_progress_count at the last look
    ScriptWallClock::time_point last_look_; // of a wait at the call's time: the call's start at first
    ScriptWallClock::time_point overdue_since_ {}; // when a held-off look found the time up
    bool progressed_ = false; // a frame of progress came since it began
    int waits_at_begin_; // the waits running on this thread when it began
    ScriptGameTime* outer_;
};
// Notes that the game showed a frame now (the frame event).
void script_frame_shown();
// After a script's call into the game: raises the limit's error when the call's time ran
// out meanwhile.
void script_game_call_end(lua_State* L);

// The longest text a mod's state may make, in bytes: past it, making the text fails as
// "not enough memory". Every step of the interpreter that reads or copies texts (a
// comparison, an equality, a concatenation, a conversion) reads at most this much.
inline constexpr size_t kModTextBytes = size_t {4} << 20;

inline constexpr size_t kModLogLines = 200;
// What one mod's scripts may log to the terminal and the program's log: lines a frame,
// and bytes a run, as written: every line of a text with line feeds, each with its
// "[mod NAME] " and its line feed, and the errors of its handlers and hooks. Past either
// their lines are dropped; the first drop says so, and the quit says how many.
inline constexpr size_t kModLogFrameLines = 100;
inline constexpr size_t kModLogRunBytes = size_t {4} << 20;
// What a mod can make the host keep of its text, outside its Lua state's memory cap: one
// log line, a toast, one text of the interface.
inline constexpr size_t kModLogLineBytes = 2000;
inline constexpr size_t kModToastBytes = 255;
inline constexpr size_t kModUiTextBytes = 4000;
// What a mod's name may take on a line of the log (its "[mod NAME] " prefix), in bytes.
inline constexpr size_t kModNameBytes = 64;
// What one mod may make the host keep, outside its Lua state: vorl.ui calls and bytes of
// their texts in one draw or menu event, pixels drawn in one, in work areas, and event
// handlers and hooks in all. Past one the call is a script error.
inline constexpr size_t kModUiCallsPerEvent = 5000;
inline constexpr size_t kModUiTextBytesPerEvent = size_t {64} << 10;
inline constexpr double kModUiAreasPerEvent = 16.0;
inline constexpr size_t kModHandlers = 256;
inline constexpr size_t kModHooks = 1024;
// A new draw or menu event for the runtime: its interface counts start afresh.
void mod_ui_ledger_reset(ModRuntime& runtime);

// The first bytes of a mod's text, at most max of them, never ending inside a UTF-8
// character; a cut text ends in "...". Reads no byte past the cut.
std::string mod_text_cut(const char* text, size_t length, size_t max);

// A plugin's frame or draw callback with its user pointer.
struct NativeCallback {
    void (*fn)(void* user) = nullptr;
    void* user = nullptr;
};

// Every runtime in load order; the records never move (Lua states point at them).
extern std::vector<std::unique_ptr<ModRuntime>> mod_runtimes;
extern std::vector<NativeCallback> native_frame_callbacks;
extern std::vector<NativeCallback> native_draw_callbacks;
// Set only while the draw and menu events run: the interface functions work then only.
extern bool ui_allowed;

// Which kind of script call runs now, the innermost one: a hook that runs inside a frame
// handler is a hook. Game functions that end frames of the game may be called only where
// the game itself is between two frames: in the frame event, and in a hook on a function
// that runs frames itself (the game called it to run them).
enum class ScriptEvent { kStart, kFrame, kDraw, kMenu, kQuit, kHook, kFrameRunningHook };
extern ScriptEvent script_event;
// Sets script_event for as long as it lives.
class ScriptEventScope {
public:
    explicit ScriptEventScope(ScriptEvent event) : outer_(script_event) { script_event = event; }
    ~ScriptEventScope() { script_event = outer_; }
    ScriptEventScope(const ScriptEventScope&) = delete;
    ScriptEventScope& operator=(const ScriptEventScope&) = delete;

private:
    ScriptEvent outer_;
};

// Marks a call into the runtime's state as running on this thread for as long as it lives:
// every line the game logs meanwhile (through base/log.h) counts to that mod's log bounds,
// and past them is dropped as its own lines are.
class ModCallScope {
public:
    explicit ModCallScope(ModRuntime& runtime);
    ~ModCallScope();
    ModCallScope(const ModCallScope&) = delete;
    ModCallScope& operator=(const ModCallScope&) = delete;

private:
    ModRuntime* outer_;
};

// Logs one line for a mod on standard output and in its log; runtime may be null. A line
// logged from inside a call into the mod's scripts is theirs, under the bounds above, and
// so is one marked `theirs` (the error of a handler or hook, logged after it returned).
void mod_log(ModRuntime* runtime, const std::string& text, bool theirs = false);
// After the quit event: says how many of the mod's lines were dropped, if any.
void mod_log_dropped_say(ModRuntime& runtime);
// What the start said about a mod before its runtime existed (replacements skipped, data
// files with problems, scripts and plugins that won't load), kept by its folder name:
// its runtime's log begins with them, so the F1 menu's Mods tab shows what the terminal
// did. Noting one prints nothing (the caller has); take hands them over once.
void mod_log_early(const std::string& folder, const std::string& text);
std::vector<std::string> mod_log_early_take(const std::string& folder);
void mod_log_early_clear();
// The runtime whose state (or one of its coroutines) L is.
ModRuntime* mod_runtime_of(lua_State* L);
// The text of the error value on top of L, without running any metamethod.
std::string lua_error_text(lua_State* L);

// Shows a toast through the overlay's function installed with mods_set_toast, if any.
void mods_toast(const char* text, float seconds);

// Runs one handler list in order; handlers added meanwhile run in the same pass.
void handlers_fire(std::vector<HookEntry>& handlers);

// Sets up a fresh state for the runtime: the confined standard libraries, the vorl table,
// print, the module path. The sandbox and the vorl table build it.
lua_State* script_state_new(ModRuntime& runtime);
void script_sandbox_open(lua_State* L, const std::string& mod_dir);
void vorl_table_open(lua_State* L, const std::string& mod_dir);
// Loads the mod's native plugins from its plugins folder, before its main.lua runs.
void mod_load_plugins(ModRuntime& runtime);
// lua_pcall under the instruction budget of the runtime that owns L: the outermost call
// into a mod starts a fresh budget, nested ones share it.
int script_pcall(lua_State* L, int nargs, int nresults);
// Gives every runtime a fresh frame's worth of instructions and time (the start of a frame
// and of the quit event).
void script_frame_budgets_reset();
// True when the runtime's calls have spent what its frame allows: its handlers and hooks
// are passed over until the next frame.
bool script_frame_budget_spent(const ModRuntime& runtime);
// Replaces the function of C on top of the stack by a closure of `layer` over it: the
// wrapped function's own upvalues in their places, and the function itself after them.
// The layer does its part and ends in script_call_wrapped, which runs the wrapped function
// in the layer's own frame rather than as a call of C: the stock library's errors then
// name the function as the script called it ("bad argument #2 to 'sub'") and give the
// script's line, as they do without the layer. A function is wrapped once: a second
// layer would run the first in its own frame, whose upvalues are its own (the open fails).
void script_wrap(lua_State* L, lua_CFunction layer);
// The same for table[name], the table on top.
void script_wrap_field(lua_State* L, const char* name, lua_CFunction layer);
// In a layer made by script_wrap: runs the wrapped function over the frame's arguments as
// they are now and returns its results (on top of the stack, as a function of C does).
int script_call_wrapped(lua_State* L);
// Calls the closure's first upvalue, any function (a script's own), with every argument
// as a call of C, and returns all its results.
int script_call_upvalue(lua_State* L);
// Pushes the table with weak keys kept in the registry at `key`, made on first use.
void script_push_weak_keyed(lua_State* L, const void* key);
// Raises a Lua error when the C stack below the outermost call into L's mod runs deeper
// than scripts may take: for the paths on which Lua itself starts counting its C calls
// afresh (closing a coroutine runs its __close handlers from a count of 0).
void script_stack_check(lua_State* L);
// Makes L the state (or coroutine) whose next instruction the stop from outside ends;
// returns the one it replaces, to be put back when L's run returns.
lua_State* script_running_swap(lua_State* L);
// Charges work done outside the interpreter (pattern matching) to the call running in L's
// mod; raises "script ran too long" once its instructions or its time are spent.
void script_budget_spend(lua_State* L, uint64_t amount);
// coroutine.resume, coroutine.wrap and xpcall's message handlers under the budget of the
// running call: none of them catches its error and goes on.
void script_catches_open(lua_State* L);
// Closes a mod's state and unmaps its arena (a state is never closed while the program
// runs: its memory lies in its arena, outside the host's heap, till the runtime goes).
void script_state_close(lua_State* L);
// string.find, match, gmatch and gsub over the string table, matching under the budget.
void script_patterns_open(lua_State* L);
// string.rep, and the table functions that walk a range over the stock ones, charging the
// budget for their steps.
void script_charges_open(lua_State* L);
// The other library functions whose work grows with an input (a text, a chunk, a format,
// a list of arguments), each charged by its size.
void script_input_charges_open(lua_State* L);
// What the texts among the arguments from `from` on hold, in bytes (saturating).
uint64_t script_texts_length(lua_State* L, int from);
// tostring and string.format over ones that show an object by its type and a number
// instead of its address.
void script_identities_open(lua_State* L);
// string.format's arguments, in place: the values of "%s" and "%p" with an identity turned
// to their text, and the format's "%p" read as "%s".
void script_format_identities(lua_State* L);
// luaL_tolstring with an object's number instead of its address: pushes the text.
const char* script_tolstring(lua_State* L, int i, size_t* length);
// What bounds compiles outside any call into a mod (the check's): each one the wall-clock
// limit of one call, all of them together `end`, and whoever waits for them may ask them
// to stop.
struct CompileBound {
    std::chrono::steady_clock::time_point end;
    const std::atomic<bool>* stop = nullptr;
};
// Loads a Lua text file of the mod whose folder is `folder` (never a precompiled chunk,
// never a file that really lies outside the folder) and leaves the chunk or the error on
// top; the Lua load status. Compiled under the budget of the running call into the mod, or
// (`outside` given, for the check) under that bound.
int script_load_text_file(lua_State* L, const std::string& folder, const std::string& path,
                          const CompileBound* outside = nullptr);
// What the check says of a Lua file it had no time left to compile.
std::string script_check_out_of_time();

// Closes every state and forgets the runtimes, callbacks, hooks and overrides, as before
// the start. For a fresh start inside one process (the tests).
void mods_scripts_reset();
