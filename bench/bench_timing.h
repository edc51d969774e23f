// Timing helpers of the benchmarks.
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <vector>

// Processor time of the calling thread: a busy shared machine preempts the loops, which
// wall time would count.
inline double bench_thread_cpu_seconds(void)
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// Best of several rounds, so that a busy machine disturbs both sides of a comparison alike.
template <typename F> double best_seconds(int rounds, int repeats, F&& work)
{
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < repeats; ++i) {
            work();
        }
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (took.count() / repeats < best) {
            best = took.count() / repeats;
        }
    }
    return best;
}

// The middle value (the upper of the two middle ones for an even count).
inline double bench_median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
