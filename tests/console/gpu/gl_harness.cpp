/*
 * Runs the renderer for tests and copies its picture back for checking. gl_start must succeed
 * first: it creates the SDL window and renderer and installs a backend whose scene calls are the
 * two static functions here. gl_reset then gives a test blank video memory and default
 * environments, and gl_read_target returns the current target with its top row first. Both scene
 * functions share one flag, which limits clearing and presenting to once per scene. gl_stop takes
 * everything down again.
 */
#include "gl_harness.h"

#include "console/core/core.h"
#include "console/gpu/backend.h"
#include "console/gpu/hd_lookup.h"
#include "console/gpu/parser.h"
#include "console/gpu/parser_state.h"
#include "console/gpu/renderer.h"
#include "console/gpu/vram.h"

#include <SDL.h>
#include <epoxy/gl.h>

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <cstring>

static bool g_scene_open;

// Returns 1 when it opens a scene and 0 when one is open already. The early return also keeps the
// background clear from wiping what the scene has drawn so far.
static int scene_begin(void)
{
    if (g_scene_open)
        return 0;
    GR_UpdateScreenTarget();
    const DISPENV* d = GPU_CurrentDispEnv();
    GR_ShowDisplayArea(d->disp.x, d->disp.y, d->disp.w, d->disp.h, d->isrgb24);
    const DRAWENV* e = GPU_ActiveDrawEnv();
    if (e->isbg)
        GR_ClearRect(e->clip.x, e->clip.y, e->clip.w, e->clip.h, e->r0, e->g0, e->b0);
    g_scene_open = true;
    return 1;
}

static void scene_end(void)
{
    if (!g_scene_open)
        return;
    // With the flag cleared first, a nested call would return at once and not present twice.
    g_scene_open = false;
    GR_EndScene();
    const DISPENV* d = GPU_CurrentDispEnv();
    if (!d->isrgb24)
        GR_StoreDisplayArea(d->disp.x, d->disp.y, d->disp.w, d->disp.h);
    GR_PresentScreen();
    GR_SwapWindow();
}

int Picture::count(Rgb c, int tolerance) const
{
    int n = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            Rgb p = at(x, y);
            if (abs(p.r - c.r) <= tolerance && abs(p.g - c.g) <= tolerance && abs(p.b - c.b) <= tolerance)
                n++;
        }
    return n;
}

// Mesa keeps a few blocks for the life of the process and unloads its driver at exit,
// after which the leak checker can no longer name the library that made them and the
// shared suppressions (which name the GL libraries) miss them. Pinning the driver keeps
// their stacks readable.
static int pin_driver(struct dl_phdr_info* info, size_t, void*)
{
    const char* name = info->dlpi_name;
    // RTLD_NOLOAD limits this to libraries already in memory, and RTLD_NODELETE keeps them there.
    // The handle is not closed.
    if (name && (strstr(name, "_dri") || strstr(name, "gallium") || strstr(name, "LLVM")))
        dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    return 0;
}

void gl_pin_driver(void) { dl_iterate_phdr(pin_driver, nullptr); }

bool gl_start(int scale, std::string* why, int window_w, int window_h)
{
    // The last argument of 0 lets values already in the environment win. Both variables have to be
    // set before SDL and the GL driver start up.
    if (!getenv("DISPLAY"))
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        *why = std::string("SDL_Init: ") + SDL_GetError();
        return false;
    }
    GR_SetRenderScale(scale);
    // A scale of zero or less counts as 1 for the window size. Scale 2 gives 640 by 480 unless the
    // caller passes a size.
    int unit = scale > 0 ? scale : 1;
    if (!GR_InitialiseRender("vorl renderer test", window_w > 0 ? window_w : 320 * unit,
                             window_h > 0 ? window_h : 240 * unit, 0)) {
        *why = std::string("no GL window: ") + SDL_GetError();
        return false;
    }
    if (!GR_InitialisePSX()) {
        *why = "renderer state could not be made";
        return false;
    }
    // Pinning has to wait until the renderer is up, as it finds just the libraries loaded by then.
    gl_pin_driver();
    // Starting from a copy of the current table keeps its other entries as they were.
    GpuBackend table = *GPU_Backend();
    table.BeginScene = scene_begin;
    table.EndScene = scene_end;
    GPU_SetBackend(&table);
    g_scene_open = false;
    return true;
}

void gl_stop(void)
{
    GPU_SetBackend(nullptr);
    SDL_Window* w = ZazE_GetWindow();
    GR_Shutdown();
    if (w)
        SDL_DestroyWindow(w);
    ZazE_SetWindow(nullptr);
    SDL_Quit();
}

void gl_reset(int display_y)
{
    vorl_hd_set_callback([](const HdTextureDesc*) -> uint32_t { return 0; });
    vorl_hd_invalidate(0, 0, VRAM_WIDTH, VRAM_HEIGHT);
    vorl_hd_set_callback(nullptr);
    memset(GPU_VRAM(), 0, sizeof(uint16_t) * VRAM_WIDTH * VRAM_HEIGHT);
    // The memset writes video memory directly, so the change has to be announced by hand.
    GPU_SetVRAMDirty(1);
    ResetSplits();
    *Parser_State() = ParserState();
    DRAWENV env;
    memset(&env, 0, sizeof env);
    SetDefDrawEnv(&env, 0, display_y, 320, 240);
    env.dtd = 0;
    PutDrawEnv(&env);
    DISPENV disp;
    SetDefDispEnv(&disp, 0, display_y, 320, 240);
    PutDispEnv(&disp);
    PutDispEnv(&disp);
    SetDispMask(1);
    DrawSyncCallback(nullptr);
}

void gl_end_scene(void) { ResetGraph(1); }

// Alters the active drawing environment in place. scene_begin reads it, so a scene already open
// keeps its background.
void gl_set_background(int on, Rgb c)
{
    DRAWENV* e = GPU_ActiveDrawEnv();
    e->isbg = static_cast<uint8_t>(on);
    e->r0 = static_cast<uint8_t>(c.r);
    e->g0 = static_cast<uint8_t>(c.g);
    e->b0 = static_cast<uint8_t>(c.b);
}

Picture gl_read_target(void)
{
    Picture p;
    // This call also fills in the width and height, which the buffer size below depends on.
    uint32_t fb = GR_CurrentTarget(&p.w, &p.h);
    std::vector<uint8_t> raw(4 * static_cast<size_t>(p.w) * p.h);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fb);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, p.w, p.h, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
    p.rgba.resize(raw.size());
    size_t row = 4 * static_cast<size_t>(p.w);
    // GL returns the bottom row first, so rows are copied in reverse: with a height of 240, row 0
    // comes from raw row 239.
    for (int y = 0; y < p.h; y++)
        memcpy(&p.rgba[y * row], &raw[(p.h - 1 - y) * row], row);
    return p;
}
