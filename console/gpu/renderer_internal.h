// State and functions shared between the renderer's files; not for other modules (the
// renderer's own tests look in).
#pragma once

#include "console/gpu/renderer.h"

#include <SDL.h>
#include <epoxy/gl.h>

// Context and presentation.
int GR_InitialiseGLContext(const char* title, int fullscreen);
int GR_InfoLog(void);
int GR_LoadGL(void);
void GR_DisableSwapInterval(void);
void GR_PresentFramebuffer(uint32_t framebuffer);
void GR_FitViewport43(int* x, int* y, int* w, int* h);
void GR_DisplaySize(int* w, int* h);
void GR_SmoothTargets(void);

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
    int size;          // bytes of the largest read: the limit of each buffer's storage
    int storage[2];    // bytes each buffer holds now; grown to a read's size when needed
    uint8_t* host;
    GrRect taken[2]; // VRAM rectangle of the read in each buffer
    GrRect returned; // rectangle of the image now in host (w 0: none)
};
int PBO_Init(PixelReadback* record);
int PBO_InitFormat(PixelReadback* record, uint32_t format, int width, int height, int count);
void PBO_Shutdown(PixelReadback* record);
// Reads the texture bound to the 2D target (w x h texels) that stands for VRAM
// rectangle rect. Returns the host image of an earlier read (record->returned tells its
// rectangle) or null when none has come back yet.
const uint8_t* PBO_ReadTexture(PixelReadback* record, GrRect rect);

// Textures, the colour lookup table and the shader programs that decode console pixels.
void GR_BuildColourLUT(uint8_t* rgba); // 256 x 256 x 4 bytes
void GR_BindTextureProgram(uint32_t texture, int format);
void GR_SetHDTexture(uint32_t texture, const float* place);
void GR_SetStpPass(int pass);
void GR_SetTexelSize(int width, int height);
uint32_t GR_CreateTexture(int width, int height, const void* rgba);
int GR_ReloadPrograms(void);
uint32_t GR_Shader_Compile(const char* fragment_body);
int GR_Shader_CheckShaderStatus(uint32_t shader);
int GR_Shader_CheckProgramStatus(uint32_t program);

// Drawing state and read-back into VRAM.
void GR_SetStencilMode(int draw_prim);
void GR_SetBlendMode(int mode);
void GR_SetDepthTest(int on);
void GR_SetScissor(const Split* split, int dfe);
void GR_SetDrawTarget(const Split* split, int offscreen);
void GR_DrawTriangles(int first, int n);
void GR_ReadbackVRAM(void);
// `copy` is the number of the display copy the image was read from: pixels written after
// it keep their value. GR_NO_COPY stores every pixel (an image read just now).
#define GR_NO_COPY 0xFFFFFFFFu
void GR_StoreReadback(const uint8_t* rgba, int x, int y, int w, int h, int set_dirty, int reverse_rows,
                      uint32_t copy);
void GR_SetScissorTest(int on);
void GR_SetPolygonOffset(float factor);
void GR_SetViewport(int x, int y, int w, int h);
void GR_SetWireframe(int on);

struct ProgramRecord {
    GLuint program;
    GLint projection, texel_size, s_texture, s_lut, stp_pass, hd_enabled, hd_place;
};

enum { PROG_4BIT, PROG_8BIT, PROG_16BIT, PROG_RGBA, PROG_COUNT };

struct Renderer {
    SDL_GLContext context;
    int first_w, first_h; // window size asked for at start
    int scale;
    int software; // the context is one of Mesa's software rasterisers

    // Screen target and the one drawing goes to now.
    GLuint screen_fb, screen_tex, screen_rb;
    int target_w, target_h, alloc_w, alloc_h;
    GLuint current_fb;
    int current_w, current_h;

    // VRAM textures, lookup, white texture, programs.
    GLuint vram_tex[2];
    int vram_current;
    GLuint vram_fb; // the current VRAM texture is attached for copies
    GLuint white_tex, lut_tex;
    ProgramRecord programs[PROG_COUNT];
    ProgramRecord filtered[PROG_RGBA]; // the VRAM programs with F3's filtering
    ProgramRecord untextured; // for a run of untextured shapes with nothing sampled
    GLuint convert_program; // RGBA8 picture into VRAM bytes
    GLint convert_source, convert_flip;
    GLuint convert_vao;
    const ProgramRecord* bound_program;
    GLuint bound_texture;
    int filtering;
    int programs_ok;

    GLuint vao[2], vbo[2];
    int vbo_room[2]; // vertices each buffer holds now, grown to the frame's batch
    int vao_next;

    // Read-back of the display copy; its buffers are made on the first read-back, which
    // many runs never reach.
    PixelReadback readback;
    uint32_t readback_copy[2]; // the display copy read into each of its buffers

    // Display copy and display background.
    GLuint disp_copy_tex, disp_copy_fb;
    GrRect disp_copy_rect;
    uint32_t disp_copy_number;
    GLuint disp_bg_tex, disp_bg_fb;
    int disp_bg_w, disp_bg_h;
    uint8_t* conversion; // 1024 x 512 RGBA8

    // Off-screen drawing.
    GLuint off_tex, off_fb;
    int off_w, off_h;
    int offscreen;
    GrRect off_area;

    // Cached GL state.
    int stencil_mode; // -1 unknown
    int blend_mode;
    int blending;
    int depth_test;
    int scissor;
    int depth_switch;

    // In-between targets.
    GLuint smooth_fb_a, smooth_tex_a, smooth_rb_a, smooth_fb_b, smooth_tex_b;
    int smooth_w, smooth_h;
    GLuint snapshot_tex[8];
    GLuint snapshot_fb[2];
    GLuint smooth_saved_fb;
    int smooth_saved_w, smooth_saved_h;

    GrCounters counters;
};

extern Renderer gr;

// Shared helpers.
void gr_bind_target(GLuint fb, int w, int h);
void gr_make_rgba_texture(GLuint* tex, int w, int h, GLint filter);
void gr_upload_rgba(GLuint tex, int w, int h, const uint8_t* rgba);
int gr_compile_programs(void);
void gr_delete_programs(void);
// Writes picture (w x h RGBA8, bound to nothing) into the current VRAM texture at VRAM
// (x, y) as console pixels; flip 1 when the picture's row 0 is the bottom row.
void gr_copy_into_vram_texture(GLuint picture, int x, int y, int w, int h, int flip);
// Converts VRAM rows y.. of the rectangle into RGBA8 rows (row 0 = VRAM row y, rows and
// columns wrapping inside VRAM).
void gr_vram_to_rgba(uint8_t* out, int x, int y, int w, int h, int rgb24, int reverse_rows);
// One row of n pixels: VRAM units to RGBA; RGBA into VRAM units (a unit whose colour is
// unchanged keeps its STP bit); the same for only the units whose write mark is older
// than display copy number `copy`.
void gr_row_to_rgba(uint8_t* out, const uint16_t* src, int n);
void gr_row_from_rgba(uint16_t* dst, const uint8_t* rgba, int n);
void gr_row_from_rgba_older(uint16_t* dst, const uint8_t* rgba, const uint32_t* written, uint32_t copy, int n);
void gr_drop_offscreen(void);
