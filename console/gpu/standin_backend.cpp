// Stand-in bodies for the neighbours of the GPU library that are not in this library:
// they keep the library usable (and testable) with no window. The renderer, the event
// pump's scene bracket and the frame interpolation replace their entries with
// GPU_SetBackend.
#include "console/gpu/backend.h"

static int s_scene_open;

static void standin_upload_vram(void) {}
static void standin_update_vertex_buffer(const Vertex*, int) {}
static void standin_draw_split(const Split*) {}
static void standin_sync_readback(void) {}
static void standin_clear_rect(int, int, int, int, uint8_t, uint8_t, uint8_t) {}
static uint32_t standin_vram_texture(void) { return 1; }
static uint32_t standin_white_texture(void) { return 3; }
static int standin_texture_filtering(void) { return 0; }
static int standin_begin_scene(void)
{
    if (s_scene_open)
        return 0;
    s_scene_open = 1;
    return 1;
}
static void standin_end_scene(void) { s_scene_open = 0; }
static void standin_record_upload(int, int, int, int) {}
static void standin_record_packet(const void*, const void*, int, int) {}
static void standin_record_batches(void) {}
static void standin_record_reset(void) {}
static void standin_show_rect(int, int, int, int) {}

static const GpuBackend s_standin = {
    standin_upload_vram,    standin_update_vertex_buffer, standin_draw_split,
    standin_sync_readback,  standin_clear_rect,           standin_vram_texture,
    standin_white_texture,  standin_texture_filtering,    standin_begin_scene,
    standin_end_scene,      standin_record_upload,        standin_record_packet,
    standin_record_batches, standin_record_reset,         nullptr,
    standin_show_rect,
};

const GpuBackend* GPU_StandinBackend(void) { return &s_standin; }
