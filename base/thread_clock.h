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
// reads them itself); neither ever goes back.
int64_t thread_clock_cpu_ns(void);
int64_t thread_clock_wall_ns(void);
// Ends the reading thread and waits for it (before a fork that wants one thread only); the
// next thread_clock_watch starts it again.
void thread_clock_stop(void);
