// The processor time of one thread and the wall clock, read for it by a thread of its own
// about a thousand times a second. The watched thread learns both from two loads: reading
// a thread's processor clock is a system call of microseconds, far more than a script's
// hook on a game function may cost, and no reading at all happens on its path.
#pragma once

#include <cstdint>

// The calling thread is the one watched from now on; starts the reading thread when it is
// not running (also in a child after a fork, which has none). Cheap when nothing changes:
// callers may call it at every start of their timed work.
void thread_clock_watch(void);
// The last readings, in nanoseconds: the watched thread's processor time, and the wall
// clock (CLOCK_MONOTONIC). Both are at most about a millisecond old while the reading
// thread gets the processor, and at most about ten when it waits for one (the caller then
// reads them itself); neither ever goes back. The wall reading leaves out the time the
// whole process stood still (stopped by a signal, and continued): no work of its ran then.
int64_t thread_clock_cpu_ns(void);
int64_t thread_clock_wall_ns(void);
// Ends the reading thread and waits for it (before a fork that wants one thread only); the
// next thread_clock_watch starts it again.
void thread_clock_stop(void);

// An alarm on the watched thread's readings: once a reading reaches either deadline (in
// the readings' own terms; INT64_MAX for none), the watched thread gets SIGURG, once per
// setting, within about a millisecond while the reading thread runs. Setting it is three
// stores: callers may set it at every start of their timed work. The handler runs on the
// watched thread in signal context (SA_RESTART): only async-signal-safe work.
void thread_clock_alarm_set(int64_t cpu_ns, int64_t wall_ns);
void thread_clock_alarm_get(int64_t* cpu_ns, int64_t* wall_ns);
void thread_clock_alarm_handler(void (*handler)(void));

// For tests: raw readings from these functions (thread-safe, never going back) in place of
// the kernel's clocks, taken afresh at every look; null for the kernel's clocks again.
void thread_clock_use_source(int64_t (*cpu_ns)(void), int64_t (*wall_ns)(void));
