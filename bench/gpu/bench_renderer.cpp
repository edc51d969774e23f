// The renderer on the scene of every primitive kind: batches, draw calls, VRAM uploads
// and vertex uploads per frame (the intent: one upload per walk of an ordering table and
// one draw per batch, two for textured semi-transparent batches), and the frame time at
// render scales 1, 2 and 4. The peer is an empty frame (target cleared, presented,
// swapped) timed in the same run, so the ratio is what drawing the scene costs on top.
#include "tests/console/gpu/gl_harness.h"
#include "tests/console/gpu/gl_scene.h"

#include "console/gpu/backend.h"
#include "console/gpu/gpu.h"
#include "console/gpu/parser.h"
#include "console/gpu/renderer.h"

#include <epoxy/gl.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

static long g_batches;
static long g_walks;
static void (*g_draw_split)(const Split*);
static void (*g_draw_splits)(const Split*, int);
static void (*g_upload_vertices)(const Vertex*, int);

static void counting_draw_split(const Split* s)
{
    g_batches++;
    g_draw_split(s);
}

// The renderer takes a frame's batches in one call where it can; each counts.
static void counting_draw_splits(const Split* s, int n)
{
    g_batches += n;
    g_draw_splits(s, n);
}

static void counting_upload(const Vertex* v, int n)
{
    g_walks++;
    g_upload_vertices(v, n);
}

static double now_ms(void)
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// One animated 16 x 16 block per frame, so every walk has VRAM to upload.
static void animate(int frame)
{
    std::vector<uint16_t> block(16 * 16, static_cast<uint16_t>(0x8000 | (frame & 0x7FFF)));
    RECT r = {896, 0, 16, 16};
    LoadImage(&r, block.data());
}

static double empty_frame(void)
{
    double t0 = now_ms();
    GR_UpdateScreenTarget();
    GR_PresentScreen();
    GR_SwapWindow();
    glFinish();
    return now_ms() - t0;
}

static double scene_frame(int frame)
{
    double t0 = now_ms();
    animate(frame);
    gl_scene_draw(frame);
    gl_end_scene();
    glFinish();
    return now_ms() - t0;
}

int main()
{
    const int frames = 60;
    for (int scale : {1, 2, 4}) {
        std::string why;
        if (!gl_start(scale, &why)) {
            fprintf(stderr, "gpu renderer bench: %s\n", why.c_str());
            return 1;
        }
        GpuBackend table = *GPU_Backend();
        g_draw_split = table.DrawSplit;
        g_upload_vertices = table.UpdateVertexBuffer;
        table.DrawSplit = counting_draw_split;
        g_draw_splits = table.DrawSplits;
        if (table.DrawSplits)
            table.DrawSplits = counting_draw_splits;
        table.UpdateVertexBuffer = counting_upload;
        GPU_SetBackend(&table);
        gl_reset();
        gl_scene_prepare();
        for (int i = 0; i < 5; i++) {
            scene_frame(i);
            empty_frame();
        }
        GrCounters c0 = GR_Counters();
        g_batches = g_walks = 0;
        double scene = 0, empty = 0;
        for (int i = 0; i < frames; i++) {
            scene += scene_frame(i);
        }
        GrCounters c1 = GR_Counters();
        long batches = g_batches, walks = g_walks;
        for (int i = 0; i < frames; i++)
            empty += empty_frame();
        printf("scale %d: %d primitives, %.1f batches, %.1f draw calls, %.1f VRAM uploads, %.1f vertex uploads per "
               "frame (%.2f uploads per walk)\n",
               scale, gl_scene_primitives(), static_cast<double>(batches) / frames,
               static_cast<double>(c1.draws - c0.draws) / frames, static_cast<double>(c1.uploads - c0.uploads) / frames,
               static_cast<double>(c1.vertex_updates - c0.vertex_updates) / frames,
               walks ? static_cast<double>(c1.uploads - c0.uploads) / walks : 0.0);
        printf("scale %d: scene frame %.3f ms, empty frame %.3f ms, ratio %.2f\n", scale, scene / frames,
               empty / frames, empty > 0 ? scene / empty : 0.0);
        gl_stop();
    }
    return 0;
}
