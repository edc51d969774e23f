// OpenGL renderer: the game window's context, the screen target every frame is drawn
// into, the VRAM textures and shader programs that decode console textures, batch
// drawing, the display area as background and its read-back into VRAM. Main thread only.
// The GPU library reaches the renderer through its backend table, which
// GR_InitialisePSX fills; the scene bracket and the frame interpolation call the
// functions below directly.
#pragma once

#include <cstdint>

struct Split;
struct Vertex;

// Context, screen target and presentation.
int GR_InitialiseRender(const char* title, int width, int height, int fullscreen);
int GR_InitialiseGLContext(const char* title, int fullscreen);
int GR_InfoLog(void);
int GR_LoadGL(void);
void GR_Shutdown(void);
void GR_UpdateScreenTarget(void);
void GR_SetSwapInterval(int n);
void GR_DisableSwapInterval(void);
void GR_EndScene(void);
void GR_PresentFramebuffer(uint32_t framebuffer);
void GR_PresentScreen(void);
void GR_SwapWindow(void);
void GR_FitViewport43(int* x, int* y, int* w, int* h);
void GR_SetScreenViewport(void);
// 1 or more: a target of 320 x scale by 240 x scale; below 1: the drawable's size.
void GR_SetRenderScale(int scale);
int GR_RenderScale(void);

// The arithmetic of presentation, apart from GL.
struct GrRect {
    int x, y, w, h;
};
GrRect GR_Rect43(int w, int h);
void GR_TargetSize(int scale, int drawable_w, int drawable_h, int* w, int* h);
// Destination of a source of sw x sh in a drawable; *linear is 1 when the blit filters.
GrRect GR_PresentRect(int sw, int sh, int dw, int dh, int* linear);

// Read-back through two pixel-buffer objects used in turn. Every issued read keeps the
// VRAM rectangle it stands for, so the image that comes back later is stored where it
// was taken from, whatever was read in between.
struct PixelReadback {
    uint32_t format;
    uint32_t buffers[2];
    int count;
    int next;
    int issued;
    int width, height;
    int size;
    uint8_t* host;
    GrRect taken[2];      // VRAM rectangle of the read in each buffer
    GrRect returned;      // rectangle of the image now in host (w 0: none)
};
int PBO_Init(PixelReadback* record);
int PBO_InitFormat(PixelReadback* record, uint32_t format, int width, int height, int count);
void PBO_Shutdown(PixelReadback* record);
// Reads the texture bound to the 2D target (w x h texels) that stands for VRAM
// rectangle rect. Returns the host image of an earlier read (record->returned tells its
// rectangle) or null when none has come back yet.
const uint8_t* PBO_ReadTexture(PixelReadback* record, GrRect rect);

// In-between targets for the frame interpolation.
void GR_SmoothTargets(void);
void GR_SmoothSaveBackground(void);
int GR_SmoothSnapshotVRAM(int k);
uint32_t GR_SmoothVRAMTexture(uint32_t texture, int k);
void GR_SmoothBeginFrame(void);
void GR_SmoothPresentFrame(void);

// VRAM textures and shader programs.
int GR_InitialisePSX(void);
void GR_BuildColourLUT(uint8_t* rgba);   // 256 x 256 x 4 bytes
void GR_UploadVRAM(void);
void GR_UpdateVertexBuffer(const Vertex* vertices, int n);
void GR_BindTextureProgram(uint32_t texture, int format);
void GR_SetHDTexture(uint32_t texture, const float* place);
void GR_SetStpPass(int pass);
void GR_SetTexelSize(int width, int height);
uint32_t GR_CreateHDTexture(int width, int height, const void* rgba);
uint32_t GR_CreateTexture(int width, int height, const void* rgba);
void GR_DestroyTexture(uint32_t texture);
int GR_ReloadPrograms(void);
uint32_t GR_Shader_Compile(const char* fragment_body);
int GR_Shader_CheckShaderStatus(uint32_t shader);
int GR_Shader_CheckProgramStatus(uint32_t program);
uint32_t GR_VRAMTexture(void);
uint32_t GR_WhiteTexture(void);
int GR_TextureFiltering(void);
void GR_SetTextureFiltering(int on);
void GR_SetDepthSwitch(int on);
int GR_DepthSwitch(void);
void GR_DisplaySize(int* w, int* h);

// Batch drawing, display area and read-back.
void DrawSplit(const Split* split);
void GR_SetStencilMode(int draw_prim);
void GR_SetBlendMode(int mode);
void GR_SetDepthTest(int on);
void GR_SetScissor(const Split* split, int dfe);
void GR_SetDrawTarget(const Split* split, int offscreen);
void GR_DrawTriangles(int first, int n);
void GR_ClearRect(int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b);
void GR_ShowDisplayArea(int x, int y, int w, int h, int rgb24);
void GR_StoreDisplayArea(int x, int y, int w, int h);
void GR_ReadbackVRAM(void);
void GR_SyncReadback(void);
void GR_StoreReadback(const uint8_t* rgba, int x, int y, int w, int h, int set_dirty, int reverse_rows);
// Returns 0 on success, -1 when the file cannot be written.
int GR_SaveVRAM(const char* path, int x, int y, int width, int height, int flag);
void GR_SetScissorTest(int on);
void GR_SetPolygonOffset(float factor);
void GR_SetViewport(int x, int y, int w, int h);
void GR_SetWireframe(int on);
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
