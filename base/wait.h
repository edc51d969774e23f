// Waits that show no frame: the game's code spinning on a read it polls, or on packs it
// needs, never reaches the event pump, so neither a signal nor the window's close would
// end the program there, and a script that called into such a wait would never get its
// time back. Each round of those loops asks here whether to go on.
#pragma once

// Marks that the player asked the program to end. Safe in a signal handler.
void wait_quit_request(void);
// The program's one way out: asks the quit (so the watchdog ends the program should an
// exit handler never come back) and runs the exit handlers, ending with `code`; the
// watchdog's ending gives the same code. Every end of the game goes through here.
[[noreturn]] void wait_quit_exit(int code);
int wait_quit_requested(void);
// SIGTERM, SIGINT and SIGHUP mark the request from now on; the event pump and every wait
// act on it. The quit's watchdog starts with them.
void wait_quit_signals_install(void);

// Code that never asks (a script's call into C, a driver, a wait nobody taught to ask)
// would keep a quit from ever being acted on: once a quit is asked for, a watchdog thread
// ends the process a grace time later (three seconds; wait_quit_set_grace_ms) with the
// exit code a quit gives, unless the program ended on its own first. Idempotent; null-safe
// to call before any quit.
void wait_quit_watchdog_start(void);
// How long the watchdog leaves the program to end by itself (tests shorten it).
void wait_quit_set_grace_ms(int milliseconds);
// Work a quit must not cut (a file's replacement: the temporary's writing and its rename)
// holds the watchdog back while it runs, up to a bound of its own. Calls nest and may come
// from any thread.
void wait_quit_hold(void);
void wait_quit_release(void);

// A look at the window's events, run now and then while a wait spins; it marks the quit
// request itself when the player closed the window. Null for none.
void wait_set_poll(void (*poll)(void));
// A look at the window's events from work that is no wait (a script's long call): runs the
// poll function when the last look is older than a wait's rounds leave between two.
void wait_poll(void);
// Whoever bounds the time of the running call (a script's call into the game): returns 0
// when that call's time is up. Null for none.
void wait_set_limit(int (*within_limit)(void));

// The work a wait waits on moved on: a read stored part of its file that it had not
// stored before. A bounded caller tells a slow wait from a stuck one by it: a disc image
// on a slow drive takes long, a read nobody serves never moves. Any thread; lock-free.
void wait_progress(void);
// How many times the work moved on so far; only a change means anything.
unsigned long wait_progress_count(void);

// One round of a wait: ends the program (through the exit handlers, as a close does) when
// a quit was asked for, returns 0 when the running call's time is up and the wait must
// give up, else 1.
int wait_go_on(void);

// The game's one wait loop: rounds of tick (a frame of the loading picture, say; null for
// none) until done(context) returns nonzero, each round asking wait_go_on. The frames the
// ticks show are the wait's, not the game's progress: a bounded caller's time runs on
// through them. Returns 1 when done, 0 when the wait was given up.
int wait_until(int (*done)(void* context), void* context, void (*tick)(void));
// Nonzero while a wait_until runs on the calling thread (frames shown then are a wait's).
int wait_running(void);
