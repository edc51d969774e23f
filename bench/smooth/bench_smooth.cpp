// One in-between image of a frame of 2000 primitives against drawing that frame itself,
// both on the OpenGL renderer in the same run and printed as a ratio. The frame is a mix
// of flat triangles, tiles and textured sprites that all moved a few pixels since the
// frame before, so every primitive goes through the vertex mover. The mover alone (no
// GL) is timed too, and the batches, draw calls and vertex uploads of each are counted.
#include "bench/bench_timing.h"
#include "console/core/core.h"
#include "console/core/vsync.h"
#include "console/gpu/gpu.h"
#include "console/gpu/renderer.h"
#include "console/smooth/smooth_internal.h"
#include "tests/console/smooth/gl_window.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

static const int kPrimitives = 2000;
static const int kSlotWords = 16; // room for one packet: header and up to 13 words

static double now_ms(void)
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

static uint32_t xy(int x, int y)
{
    return (static_cast<uint32_t>(x) & 0xFFFF) | (static_cast<uint32_t>(y) & 0xFFFF) << 16;
}

// The frame as a chain of packets, every primitive moved by dx.
struct Frame {
    std::vector<uint32_t> words = std::vector<uint32_t>(static_cast<size_t>(kPrimitives) * kSlotWords);
    void* slot(int i) { return &words[static_cast<size_t>(i) * kSlotWords]; }
    HostTag* build(int dx)
    {
        for (int i = 0; i < kPrimitives; i++) {
            void* p = slot(i);
            int x = (i * 37) % 280 + dx, y = (i * 53) % 200;
            uint32_t colour = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
            switch (i % 3) {
            case 0: // flat triangle
                setlen(p, 4);
                setword(p, 0, 0x20u << 24 | colour);
                setword(p, 1, xy(x, y));
                setword(p, 2, xy(x + 24, y + 4));
                setword(p, 3, xy(x + 6, y + 22));
                break;
            case 1: // tile
                setlen(p, 3);
                setword(p, 0, 0x60u << 24 | colour);
                setword(p, 1, xy(x, y));
                setword(p, 2, xy(12, 10));
                break;
            default: // textured sprite, raw texture
                setlen(p, 4);
                setword(p, 0, 0x65u << 24 | 0x808080u);
                setword(p, 1, xy(x, y));
                setword(p, 2, static_cast<uint32_t>(i % 64) | (i % 32) << 8 | 0x7FC0u << 16);
                setword(p, 3, xy(16, 16));
                break;
            }
            if (i + 1 < kPrimitives)
                catPrim(p, slot(i + 1));
            else
                termPrim(p);
        }
        return static_cast<HostTag*>(slot(0));
    }
};

int main()
{
    std::string dir = smooth_open_window(640, 480, 0);
    if (!ZazE_GetWindow()) {
        std::printf("smooth: no OpenGL window here, nothing measured\n");
        smooth_close_window(dir);
        return 0;
    }
    vorl_smooth_set_enabled(1);

    // One packet chain, as a game's packet area: the same records give the same identities.
    static Frame a;
    Frame& b = a;
    const int rounds = 40;
    std::vector<double> frame_ms, between_ms, mover_ms;
    int images = 0;
    GrCounters frame_count = {}, between_count = {};
    for (int r = 0; r < rounds + 3; r++) {
        DrawOTag(a.build(0));
        DrawSync(0);
        ResetGraph(1);
        GrCounters c0 = GR_Counters();
        double t0 = now_ms();
        DrawOTag(b.build(4));
        DrawSync(0);
        glFinish();
        double t1 = now_ms();
        GrCounters c1 = GR_Counters();
        images += vorl_smooth_draw_between(0.5f);
        glFinish();
        double t2 = now_ms();
        GrCounters c2 = GR_Counters();
        if (r >= 3) {
            frame_count.draws += c1.draws - c0.draws;
            frame_count.vertex_updates += c1.vertex_updates - c0.vertex_updates;
            between_count.draws += c2.draws - c1.draws;
            between_count.vertex_updates += c2.vertex_updates - c1.vertex_updates;
        }
        ResetGraph(1);
        glFinish();
        double t3 = now_ms();
        if (r < 3)
            continue; // warm-up: programs, textures and buffers made on first use
        frame_ms.push_back((t1 - t0) + (t3 - t2));
        between_ms.push_back(t2 - t1);
    }
    // The mover alone over the last pair (the older record and the newer, now complete).
    const SmoothRecord* newer = smooth_current();
    const SmoothRecord* older = smooth_older();
    SmoothMatchMap map;
    smooth_build_match(older, &map);
    std::vector<Vertex> out;
    int moved = 0;
    for (int r = 0; r < rounds; r++) {
        moved = 0;
        double t0 = now_ms();
        for (int g = 0; g < newer->group_count; g++) {
            const SmoothGroup* group = &newer->groups[g];
            out = group->vertices;
            for (const SmoothEntry& e : group->entries)
                moved += smooth_move_entry(older, newer, &map, group, &e, 0.5f, out.data()) != 0;
        }
        mover_ms.push_back(now_ms() - t0);
    }
    // Batches of the frame and what changed between one and the next: each change of state
    // ends a batch and costs a draw call.
    int batches = 0, texture_changes = 0, other_changes = 0;
    for (int g = 0; g < newer->group_count; g++) {
        const std::vector<Split>& splits = newer->groups[g].splits;
        batches += static_cast<int>(splits.size());
        for (size_t k = 1; k < splits.size(); k++) {
            if (splits[k].texture != splits[k - 1].texture)
                texture_changes++;
            else
                other_changes++;
        }
    }
    smooth_close_window(dir);

    std::printf("smooth: per frame %d batches (%d texture changes: flat primitives and textured sprites alternate, "
                "drawn together where the blend allows; %d other state changes), %.1f draw calls and %.1f vertex uploads in the frame, "
                "%.1f draw calls and %.1f vertex uploads in the in-between image\n",
                batches, texture_changes, other_changes, static_cast<double>(frame_count.draws) / rounds,
                static_cast<double>(frame_count.vertex_updates) / rounds,
                static_cast<double>(between_count.draws) / rounds,
                static_cast<double>(between_count.vertex_updates) / rounds);
    double f = bench_median(frame_ms), i = bench_median(between_ms), m = bench_median(mover_ms);
    std::printf("smooth: %d primitives, %d of %d in-between images drawn\n", kPrimitives, images, rounds + 3);
    // Both draw the whole picture in about one draw call: in the software renderer the
    // cost is filling the pixels, which the in-between image has as many of as the frame.
    std::printf("smooth: frame drawn and presented %.3f ms, one in-between image %.3f ms, ratio %.2f (no goal: with one "
                "draw call a frame both are fill-bound in the software renderer, so the ratio stays near 1)\n",
                f, i, i / f);
    std::printf("smooth: vertex mover alone (%d primitives moved) %.3f ms, ratio to the frame %.2f\n", moved, m, m / f);
    return 0;
}
