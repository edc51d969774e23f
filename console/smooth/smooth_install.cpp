// Where smooth motion meets the rest of the console layer: the renderer services an
// in-between image uses, and the recorders put into the GTE, the graphics library and
// the GPU library's tables.
#include "console/sys/sys.h"
#include "console/gpu/backend.h"
#include "console/gpu/renderer.h"
#include "console/gs/hooks.h"
#include "console/gte/projection_note.h"
#include "console/smooth/smooth_internal.h"

static int gl_batches_pending(void) { return GPU_SplitCount() > 0; }
// The renderer keeps drawing aimed outside the display area in a target of its own
// until a batch returns to the display; an image now would miss that drawing.
static int gl_drawing_on_screen(void) { return !GR_DrawingOffscreen(); }
static void host_draw_hook(void) { GR_DrawOverPicture(1); }

static const SmoothServices s_gl_services = {
    GR_SmoothSaveBackground, GR_SmoothSnapshotVRAM, GR_SmoothVRAMTexture,  GR_SmoothBeginFrame, GR_SmoothPresentFrame,
    GR_SetScreenViewport,    GR_SwapWindow,         GR_UpdateVertexBuffer, DrawSplit,           GR_ClearRect,
    gl_batches_pending,      gl_drawing_on_screen,  host_draw_hook,        GR_DrawSplits,
};

static SmoothServices s_services = s_gl_services;

template <typename F> static void pick(F& slot, F given, F fallback) { slot = given ? given : fallback; }

void vorl_smooth_set_services(const SmoothServices* t)
{
    const SmoothServices& d = s_gl_services;
    if (!t) {
        s_services = d;
        return;
    }
    pick(s_services.save_background, t->save_background, d.save_background);
    pick(s_services.snapshot_vram, t->snapshot_vram, d.snapshot_vram);
    pick(s_services.vram_texture, t->vram_texture, d.vram_texture);
    pick(s_services.begin_frame, t->begin_frame, d.begin_frame);
    pick(s_services.present_frame, t->present_frame, d.present_frame);
    pick(s_services.set_screen_viewport, t->set_screen_viewport, d.set_screen_viewport);
    pick(s_services.swap_window, t->swap_window, d.swap_window);
    pick(s_services.update_vertex_buffer, t->update_vertex_buffer, d.update_vertex_buffer);
    pick(s_services.draw_split, t->draw_split, d.draw_split);
    pick(s_services.clear_rect, t->clear_rect, d.clear_rect);
    pick(s_services.batches_pending, t->batches_pending, d.batches_pending);
    pick(s_services.drawing_on_screen, t->drawing_on_screen, d.drawing_on_screen);
    pick(s_services.draw_hook, t->draw_hook, d.draw_hook);
    pick(s_services.draw_splits, t->draw_splits, t->draw_split ? nullptr : d.draw_splits);
}

const SmoothServices* smooth_services(void) { return &s_services; }

void vorl_smooth_record_packet(const void* packet, const void* primitive, int first, int count)
{
    if (!smooth_recording_allowed())
        return;
    // Refinement adjusts the positions the parser wrote, before the flush uploads them.
    Vertex* vertices = const_cast<Vertex*>(GPU_Vertices());
    const DRAWENV* env = GPU_ActiveDrawEnv();
    const DISPENV* disp = GPU_CurrentDispEnv();
    float ox = env->dfe ? static_cast<float>(env->ofs[0] - disp->disp.x) : 0.0f;
    float oy = env->dfe ? static_cast<float>(env->ofs[1] - disp->disp.y) : 0.0f;
    smooth_record_primitive(packet, primitive, vertices, first, count, ox, oy);
}

void vorl_smooth_record_batches(void)
{
    smooth_record_flush(GPU_Vertices(), GPU_VertexCount(), GPU_Splits(), GPU_SplitCount());
}

static void backend_record_upload(int x, int y, int w, int h)
{
    vorl_smooth_record_upload(static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(w),
                              static_cast<uint16_t>(h));
}

// Clears reach the renderer through the backend table; the one installed before us
// still does the clearing.
static void (*s_inner_clear)(int, int, int, int, uint8_t, uint8_t, uint8_t);
static void backend_clear_rect(int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
    vorl_smooth_record_clear(x, y, w, h, r, g, b);
    if (s_inner_clear)
        s_inner_clear(x, y, w, h, r, g, b);
}

void vorl_smooth_install(void)
{
    GTE_SetProjectionNote(vorl_smooth_note_projection);
    GsNeighbours gs = *GsGetNeighbours();
    gs.record_model = vorl_smooth_record_model;
    GsSetNeighbours(&gs);
    GpuBackend table = *GPU_Backend();
    table.RecordUpload = backend_record_upload;
    table.RecordPacket = vorl_smooth_record_packet;
    table.RecordBatches = vorl_smooth_record_batches;
    table.RecordReset = vorl_smooth_record_reset;
    if (table.ClearRect != backend_clear_rect) {
        s_inner_clear = table.ClearRect;
        table.ClearRect = backend_clear_rect;
    }
    GPU_SetBackend(&table);
}
