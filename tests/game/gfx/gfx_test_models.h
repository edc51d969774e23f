// Models for the graphics core's tests: a lit cube TMD copied into console memory, where
// the game keeps its models.
#pragma once

#include <cstring>
#include <vector>

#include "game/system/game_memory.h"
#include "tests/console/gs/gs_test_kit.h"

namespace gfxtest {

// A cube of the given edge about its origin, one lit flat quad of `colour` per face.
inline std::vector<uint32_t> cube_tmd(int edge, uint32_t colour)
{
    TmdBuilder b;
    struct Face {
        int out[3], u[3], v[3];
    } faces[6] = {
        {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}},  {{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
        {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
    };
    const int half = edge / 2;
    for (const Face& f : faces) {
        int corner[3];
        for (int i = 0; i < 3; i++)
            corner[i] = half * (f.out[i] - f.u[i] - f.v[i]);
        int v[4];
        for (int k = 0; k < 4; k++) {
            const int du = (k & 1) ? edge : 0, dv = (k & 2) ? edge : 0;
            v[k] = b.vertex(corner[0] + du * f.u[0] + dv * f.v[0], corner[1] + du * f.u[1] + dv * f.v[1],
                            corner[2] + du * f.u[2] + dv * f.v[2]);
        }
        const int n = b.normal(4096 * f.out[0], 4096 * f.out[1], 4096 * f.out[2]);
        b.primitive(0x28, 0, {colour, pair16(n, v[0]), pair16(v[1], v[2]), pair16(v[3], 0)});
    }
    return b.build();
}

// Copies a TMD to a console address and returns it there.
inline u32* place_tmd(uint32_t address, const std::vector<uint32_t>& tmd)
{
    std::memcpy(arena_at(address), tmd.data(), 4 * tmd.size());
    return game_ptr<u32>(address);
}

} // namespace gfxtest
