// Timing helper of the codec benchmarks: best of several rounds, so that a busy machine
// disturbs both sides of a comparison alike.
#pragma once

#include <chrono>

template <typename F>
double best_seconds(int rounds, int repeats, F&& work) {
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
