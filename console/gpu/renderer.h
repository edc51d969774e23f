// OpenGL renderer: the game window's context, the screen target every frame is drawn
// into, the VRAM textures and shader programs that decode console textures, batch
// drawing, the display area as background and its read-back into VRAM. Main thread only.
// The GPU library reaches the renderer through its backend table, which
// GR_InitialisePSX fills; the scene bracket and the frame interpolation call the
// functions below directly. The renderer's own shaders, read-back buffers and lookup
// table are in renderer_internal.h.
#pragma once

#include <cstdint>

struct Split;
struct Vertex;

// Context, screen target and presentation.
int GR_InitialiseRender(const char* title, int width, int height, int fullscreen);
void GR_Shutdown(void);
void GR_UpdateScreenTarget(void);
void GR_SetSwapInterval(int n);
void GR_EndScene(void);
void GR_PresentScreen(void);
void GR_SwapWindow(void);
// What the host draws over a presented picture (its draw hook), before the swap: always
// into the window's own framebuffer over its whole drawable, whatever target was bound.
void GR_DrawOverPicture(int in_between);
void GR_SetScreenViewport(void);
// 1 or more: a target of 320 x scale by 240 x scale; below 1: the drawable's size.
void GR_SetRenderScale(int scale);
// 1 when the game window's context draws in software (Mesa's llvmpipe, softpipe, swrast).
int GR_DrawsInSoftware(void);

// The arithmetic of presentation, apart from GL.
struct GrRect {
    int x, y, w, h;
};
GrRect GR_Rect43(int w, int h);
void GR_TargetSize(int scale, int drawable_w, int drawable_h, int* w, int* h);
// Destination of a source of sw x sh in a drawable; *linear is 1 when the blit filters.
GrRect GR_PresentRect(int sw, int sh, int dw, int dh, int* linear);

// In-between targets for the frame interpolation.
void GR_SmoothSaveBackground(void);
int GR_SmoothSnapshotVRAM(int k);
uint32_t GR_SmoothVRAMTexture(uint32_t texture, int k);
void GR_SmoothBeginFrame(void);
void GR_SmoothPresentFrame(void);

// VRAM textures and shader programs.
int GR_InitialisePSX(void);
void GR_UploadVRAM(void);
void GR_UpdateVertexBuffer(const Vertex* vertices, int n);
uint32_t GR_CreateHDTexture(int width, int height, const void* rgba);
void GR_DestroyTexture(uint32_t texture);
// The textures behind VRAM and plain colour; only tests ask, to see which of the two VRAM
// textures an upload went into and that a snapshot is a texture of its own.
uint32_t GR_VRAMTexture(void);
uint32_t GR_WhiteTexture(void);
int GR_TextureFiltering(void);
void GR_SetTextureFiltering(int on);
void GR_SetDepthSwitch(int on);
int GR_DepthSwitch(void);

// Batch drawing, display area and read-back.
void DrawSplit(const Split* split);
// Batches in order. Neighbours that differ only in drawing untextured (the white
// texture) or from VRAM, opaque or at the one-pass blend, are drawn by one call: the
// programs give untextured vertices the white texel themselves.
void GR_DrawSplits(const Split* splits, int n);
void GR_ClearRect(int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b);
void GR_ShowDisplayArea(int x, int y, int w, int h, int rgb24);
// Paints the part of a VRAM rectangle that lies in the current display area onto the
// screen target, over what is drawn there: a transfer into the shown buffer is seen in
// the frame being drawn, as a clear is. A 24-bit display is left to the next scene's
// background.
void GR_ShowVRAMRect(int x, int y, int w, int h);
void GR_StoreDisplayArea(int x, int y, int w, int h);
void GR_SyncReadback(void);
// Returns 0 on success, -1 when the file cannot be written.
int GR_SaveVRAM(const char* path, int x, int y, int width, int height, int flag);
// 1 while batches draw into the off-screen target (until one returns to the display).
int GR_DrawingOffscreen(void);

// For tests and diagnostics: the framebuffer drawing goes to now and its size; counts
// of VRAM uploads and draw calls since start.
uint32_t GR_CurrentTarget(int* w, int* h);
struct GrCounters {
    long uploads;
    long draws;
    long vertex_updates;
};
GrCounters GR_Counters(void);
// Replaces the fragment body of every program compiled from now on (null restores
// them); lets tests see a failing compile end the start.
void GR_SetFragmentBodyOverride(const char* body);
