// Test bodies for the neighbours the core calls (renderer, pads, frame interpolation).
// Linked into every core test, they take precedence over the library's stand-ins and
// keep these tests free of a display and of the real modules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FakeNeighbours {
    int render_result = 1;
    bool render_makes_window = true;
    int psx_result = 1;
    std::vector<std::string> calls;
    std::vector<float> fractions;
    // SDL's number of the window the fake renderer made last, 0 for none.
    uint32_t window_id = 0;
    // Whether the window still stood when the renderer shut down (each shutdown in turn).
    std::vector<bool> window_at_shutdown;
};

// Main thread only.
FakeNeighbours& fake_neighbours();
