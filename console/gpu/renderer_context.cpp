// The game window's GL context, the screen target and presentation at 4:3.
#include "console/sys/sys.h"
#include "base/log.h"
#include "base/software_gl.h"
#include "console/gpu/renderer_internal.h"
#include "console/gpu/vram.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

// Opens the game window with its GL context, keeps the screen target that frames are drawn into,
// and scales that target's 4:3 picture into the window. All state lives in the one global gr,
// which the other renderer sources share. GR_InitialiseRender must succeed first;
// GR_UpdateScreenTarget then sizes, clears and binds the target, and has to run before anything is
// presented, because presenting reads gr.target_w, gr.target_h and gr.current_fb. GR_EndScene
// closes the drawing, a present call blits into the window's back buffer, and GR_SwapWindow makes
// it visible.
Renderer gr;

int GR_InitialiseRender(const char* title, int width, int height, int fullscreen)
{
    gr.first_w = width;
    gr.first_h = height;
    SDL_SetHint("SDL_ALLOW_TOPMOST", "0");
    SDL_SetHint("SDL_WINDOWS_DPI_AWARENESS", "permonitor");
    // SDL applies GL attributes to windows and contexts created afterwards, so these come before
    // GR_InitialiseGLContext.
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 1);
    if (!GR_InitialiseGLContext(title, fullscreen)) {
        ZazE_Log_At(__func__, "Failed to Initialise GL Context!\n");
        return 0;
    }
    // A failure here leaves the window and context standing; GR_Shutdown deletes the context.
    if (!GR_LoadGL()) {
        ZazE_Log_At(__func__, "Failed to Intialise GL extensions\n");
        return 0;
    }
    return 1;
}

// Tried from newest to oldest; the first version that yields a context is kept. The last entry
// matches the 3.0 minimum GR_LoadGL checks.
static const int kVersions[][2] = {{3, 3}, {3, 2}, {3, 1}, {3, 0}};

int GR_InitialiseGLContext(const char* title, int fullscreen)
{
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    // A width or height of 0 or less also selects desktop fullscreen. The 640 and 480 below then
    // only give SDL a valid size to create the window with.
    if (fullscreen || gr.first_w <= 0 || gr.first_h <= 0)
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    int w = gr.first_w > 0 ? gr.first_w : 640, h = gr.first_h > 0 ? gr.first_h : 480;
    SDL_Window* window = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h, flags);
    if (!window) {
        ZazE_Log_At(__func__, "Failed to initialise SDL window!\n");
        return 0;
    }
    for (const auto& v : kVersions) {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, v[0]);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, v[1]);
        gr.context = SDL_GL_CreateContext(window);
        if (gr.context)
            break;
    }
    if (!gr.context) {
        ZazE_Log_At(__func__,
                    "Failed to initialise - OpenGL 3.x is not supported. Please update video "
                    "drivers.\n");
        // The window is not registered yet, so it has to be destroyed here; nobody else knows of
        // it.
        SDL_DestroyWindow(window);
        return 0;
    }
    SDL_GL_MakeCurrent(window, gr.context);
    // Registered only once a context exists. The functions below find the window through
    // ZazE_GetWindow and skip their window work when it is null.
    ZazE_SetWindow(window);
    return 1;
}

int GR_InfoLog(void)
{
    const char* adapter = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    ZazE_Log("[Zaz-E] *Video adapter: %s by %s\n", adapter, reinterpret_cast<const char*>(glGetString(GL_VENDOR)));
    // Drawn by the processor, a large internal picture makes the game run in slow motion.
    gr.software = gl_renderer_is_software(adapter) ? 1 : 0;
    // What it means for the render scale is said where the scale is known.
    if (gr.software)
        ZazE_Log("[Zaz-E] %s draws in software\n", adapter);
    ZazE_Log("[Zaz-E] *OpenGL version: %s\n", reinterpret_cast<const char*>(glGetString(GL_VERSION)));
    ZazE_Log("[Zaz-E] *GLSL version: %s\n", reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION)));
    return 1;
}

// libepoxy resolves every entry point on first use; what is left to check is that a
// context is current and offers at least GL 3.0.
int GR_LoadGL(void)
{
    // epoxy_gl_version returns ten times the major version plus the minor, so 30 stands for 3.0.
    // The context is tested first because the query needs one.
    if (!gr.context || epoxy_gl_version() < 30)
        return 0;
    return GR_InfoLog();
}

// Zeroing the name makes a second call harmless and tells the creating code, which tests for 0, to
// generate a new one.
static void delete_fb(GLuint* fb)
{
    if (*fb)
        glDeleteFramebuffers(1, fb);
    *fb = 0;
}

static void delete_tex(GLuint* tex)
{
    if (*tex)
        glDeleteTextures(1, tex);
    *tex = 0;
}

static void delete_gl_objects(void)
{
    glBindVertexArray(0);
    // GL ignores zero names in its delete calls, so these arrays need no test even after an
    // incomplete start.
    glDeleteVertexArrays(2, gr.vao);
    glDeleteBuffers(2, gr.vbo);
    if (gr.convert_vao)
        glDeleteVertexArrays(1, &gr.convert_vao);
    PBO_Shutdown(&gr.readback);
    for (GLuint* fb : {&gr.disp_copy_fb, &gr.vram_fb, &gr.disp_bg_fb, &gr.off_fb, &gr.screen_fb, &gr.smooth_fb_a,
                       &gr.smooth_fb_b, &gr.snapshot_fb[0], &gr.snapshot_fb[1]})
        delete_fb(fb);
    if (gr.screen_rb)
        glDeleteRenderbuffers(1, &gr.screen_rb);
    if (gr.smooth_rb_a)
        glDeleteRenderbuffers(1, &gr.smooth_rb_a);
    for (GLuint* t : {&gr.screen_tex, &gr.vram_tex[0], &gr.vram_tex[1], &gr.white_tex, &gr.lut_tex, &gr.disp_copy_tex,
                      &gr.disp_bg_tex, &gr.off_tex, &gr.smooth_tex_a, &gr.smooth_tex_b})
        delete_tex(t);
    for (GLuint& t : gr.snapshot_tex)
        delete_tex(&t);
    gr_delete_programs();
}

void GR_Shutdown(void)
{
    if (gr.context) {
        // The window may already be gone; the objects then die with the context.
        if (ZazE_GetWindow() && SDL_GL_GetCurrentContext() == gr.context)
            delete_gl_objects();
        SDL_GL_DeleteContext(gr.context);
    }
    // The read-back's host copy is ours whatever became of its GL buffers.
    free(gr.readback.host);
    free(gr.conversion);
    // The scale is a setting, not GL state: it outlives the reset and applies to the next start.
    int scale = gr.scale;
    gr = Renderer {};
    gr.scale = scale;
}

// Takes effect at the next GR_UpdateScreenTarget, which works out the target size again.
void GR_SetRenderScale(int scale) { gr.scale = scale; }

int GR_DrawsInSoftware(void) { return gr.software; }

// Centres the largest 4:3 rectangle in w x h. 1920x1080 gives 1440x1080 at x 240; 1280x1024 gives
// 1280x960 at y 32. The added 3 and 4 absorb integer rounding: 853x640 is not exactly 4:3 but is
// used whole, without a one-pixel bar.
GrRect GR_Rect43(int w, int h)
{
    if (4 * h + 3 < 3 * w) {
        int rw = 4 * h / 3;
        return {(w - rw) / 2, 0, rw, h};
    }
    if (3 * w + 4 < 4 * h) {
        int rh = 3 * w / 4;
        return {0, (h - rh) / 2, w, rh};
    }
    return {0, 0, w, h};
}

// Scale 2 gives 640x480 whatever the window is. Below 1 the drawable decides, and a missing or
// empty drawable falls back to 320x240, so the target never gets a zero size.
void GR_TargetSize(int scale, int drawable_w, int drawable_h, int* w, int* h)
{
    if (scale >= 1) {
        *w = 320 * scale;
        *h = 240 * scale;
    } else if (drawable_w < 1 || drawable_h < 1) {
        *w = 320;
        *h = 240;
    } else {
        *w = drawable_w;
        *h = drawable_h;
    }
}

// Fits the source into the drawable, keeping its shape and centring it. sw and sh must be
// positive, as both are divided by. The products are taken in 64 bits so large sizes cannot
// overflow. 320x240 in 1920x1080 becomes 1440x1080 at x 240.
GrRect GR_PresentRect(int sw, int sh, int dw, int dh, int* linear)
{
    GrRect d;
    // Pillar-boxed when the drawable is relatively wider than the source.
    if (static_cast<long long>(dw) * sh > static_cast<long long>(dh) * sw) {
        d.h = dh;
        d.w = static_cast<int>(static_cast<long long>(dh) * sw / sh);
    } else {
        d.w = dw;
        d.h = static_cast<int>(static_cast<long long>(dw) * sh / sw);
    }
    d.x = (dw - d.w) / 2;
    d.y = (dh - d.h) / 2;
    // Whole multiples stay sharp unfiltered, and so do enlargements beyond twice, where uneven
    // pixels show less. 320 to 1440 is 4.5 times, so nearest; 1280 to 1440 is filtered.
    if (d.w % sw == 0 && d.h % sh == 0)
        *linear = 0;
    else
        *linear = d.w > 2 * sw ? 0 : 1;
    return d;
}

void GR_FitViewport43(int* x, int* y, int* w, int* h)
{
    GrRect r = GR_Rect43(gr.target_w, gr.target_h);
    *x = r.x;
    *y = r.y;
    *w = r.w;
    *h = r.h;
}

// Records the target as well as binding it. Off-screen drawing and blits bind framebuffers
// directly and then return to gr.current_fb, so a lasting change of target must go through here.
void gr_bind_target(GLuint fb, int w, int h)
{
    gr.current_fb = fb;
    gr.current_w = w;
    gr.current_h = h;
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
}

// Texture work between batches leaves the binding of unit 0 as the batch set it.
static GLint bound_2d(void)
{
    GLint t = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &t);
    return t;
}

// Only fills existing storage: tex must already be at least w x h, and rgba holds tightly packed
// rows.
void gr_upload_rgba(GLuint tex, int w, int h, const uint8_t* rgba)
{
    GLint keep = bound_2d();
    glBindTexture(GL_TEXTURE_2D, tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(keep));
}

// Creates the texture, or gives an existing one new storage under the same name. The contents are
// undefined afterwards, so the caller has to clear or fill it. There are no mipmaps, so filter
// must be GL_NEAREST or GL_LINEAR.
void gr_make_rgba_texture(GLuint* tex, int w, int h, GLint filter)
{
    GLint keep = bound_2d();
    if (!*tex)
        glGenTextures(1, tex);
    glBindTexture(GL_TEXTURE_2D, *tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(keep));
}

static void allocate_screen_target(void)
{
    if (!gr.screen_fb) {
        glGenFramebuffers(1, &gr.screen_fb);
        glGenRenderbuffers(1, &gr.screen_rb);
    }
    gr_make_rgba_texture(&gr.screen_tex, gr.target_w, gr.target_h, GL_NEAREST);
    glBindRenderbuffer(GL_RENDERBUFFER, gr.screen_rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, gr.target_w, gr.target_h);
    glBindFramebuffer(GL_FRAMEBUFFER, gr.screen_fb);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, gr.screen_tex, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, gr.screen_rb);
    // An incomplete framebuffer is logged but does not stop the start of the frame.
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        ZazE_Log_At("GR_UpdateScreenTarget", "screen framebuffer incomplete (%dx%d)\n", gr.target_w, gr.target_h);
    glClearColor(0, 0, 0, 1);
    glClearDepth(1.0);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    // Remembered so that GR_UpdateScreenTarget reallocates only when the size really changes.
    gr.alloc_w = gr.target_w;
    gr.alloc_h = gr.target_h;
}

void GR_UpdateScreenTarget(void)
{
    gr.bound_texture = 0;
    int dw = 0, dh = 0;
    if (ZazE_GetWindow())
        SDL_GL_GetDrawableSize(ZazE_GetWindow(), &dw, &dh);
    GR_TargetSize(gr.scale, dw, dh, &gr.target_w, &gr.target_h);
    // Reallocating loses the picture, so it happens only on a new size. Otherwise the colours of
    // the last frame stay, and just depth and stencil are cleared below.
    if (!gr.screen_fb || gr.alloc_w != gr.target_w || gr.alloc_h != gr.target_h)
        allocate_screen_target();
    // Comes before the bind, because it ends by binding the old gr.current_fb, and before
    // GR_UploadVRAM, because it writes off-screen pixels into host VRAM and marks it dirty.
    gr_drop_offscreen();
    gr_bind_target(gr.screen_fb, gr.target_w, gr.target_h);
    glClearDepth(1.0);
    glClearStencil(0);
    glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    GR_UploadVRAM();
    GR_SetScissorTest(0);
    GrRect r = GR_Rect43(gr.target_w, gr.target_h);
    // Only a target that follows the drawable can have bars. A scaled one is exactly 4:3 and skips
    // this clear.
    if (r.w != gr.target_w || r.h != gr.target_h) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glViewport(r.x, r.y, r.w, r.h);
}

void GR_SetSwapInterval(int n) { SDL_GL_SetSwapInterval(n); }
void GR_DisableSwapInterval(void) { SDL_GL_SetSwapInterval(0); }

void GR_EndScene(void)
{
    // Off-screen pixels must reach VRAM before the frame closes. The pending flag then lets the
    // next GR_StoreDisplayArea or GR_SyncReadback fetch the picture, once.
    gr_drop_offscreen();
    GPU_SetReadbackPending(1);
    glBindVertexArray(0);
}

// The window's own framebuffer, over its whole drawable, unclipped; its size in pixels.
static void aim_at_window(int* dw, int* dh)
{
    *dw = *dh = 0;
    if (ZazE_GetWindow())
        SDL_GL_GetDrawableSize(ZazE_GetWindow(), dw, dh);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    GR_SetScissorTest(0);
    glViewport(0, 0, *dw, *dh);
}

// The clear paints the bars, and is all that is shown when framebuffer is 0 or the window has no
// area.
void GR_PresentFramebuffer(uint32_t framebuffer)
{
    int dw = 0, dh = 0;
    aim_at_window(&dw, &dh);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    if (!framebuffer || dw < 1 || dh < 1)
        return;
    // Only the 4:3 part of the target is copied. Its own bars are left out, as GR_PresentRect
    // makes new ones to suit the window.
    GrRect s = GR_Rect43(gr.target_w, gr.target_h);
    int linear;
    GrRect d = GR_PresentRect(s.w, s.h, dw, dh, &linear);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(s.x, s.y, s.x + s.w, s.y + s.h, d.x, d.y, d.x + d.w, d.y + d.h, GL_COLOR_BUFFER_BIT,
                      linear ? GL_LINEAR : GL_NEAREST);
    // The window stays bound while gr.current_fb still names the game's target;
    // GR_SetScreenViewport binds that again.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void GR_PresentScreen(void) { GR_PresentFramebuffer(gr.current_fb); }

// The hook draws where the player looks whatever the renderer aimed at last: an
// in-between image leaves the game's own target bound for the next frame's drawing.
void GR_DrawOverPicture(int in_between)
{
    ZazE_DrawHook hook = ZazE_GetDrawHook();
    if (!hook)
        return;
    int dw = 0, dh = 0;
    aim_at_window(&dw, &dh);
    hook(in_between);
}

void GR_SwapWindow(void)
{
    if (ZazE_GetWindow())
        SDL_GL_SwapWindow(ZazE_GetWindow());
}

void GR_SetScreenViewport(void)
{
    gr_bind_target(gr.current_fb, gr.current_w, gr.current_h);
    GR_SetScissorTest(0);
    GrRect r = GR_Rect43(gr.target_w, gr.target_h);
    glViewport(r.x, r.y, r.w, r.h);
}

uint32_t GR_CurrentTarget(int* w, int* h)
{
    *w = gr.current_w;
    *h = gr.current_h;
    return gr.current_fb;
}

GrCounters GR_Counters(void) { return gr.counters; }
