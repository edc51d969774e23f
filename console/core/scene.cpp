// The scene bracket: a frame of the GPU library begins with an event pump and the
// screen target, and ends with the read-back copy of the display area, the present, what
// the host draws over it, the host's frame hook and the buffer swap.
#include "console/core/events.h"

#include "console/core/core.h"
#include "base/log.h"
#include "console/smooth/smooth.h"
#include "console/core/vsync.h"
#include "console/gpu/gpu.h"
#include "console/gpu/renderer.h"

#include <SDL.h>

namespace {

int scene_open = 0;
uint32_t completed_frames = 0;
int vsync_on = 0;
int swap_enabled = 1;
int swap_interval = 1;
// Between the present and the swap the back buffer holds the finished frame; a
// screenshot asked for anywhere else waits for the next present.
int frame_presented = 0;
int screenshot_pending = 0;

int display_refresh_rate(void)
{
    SDL_Window* window = ZazE_GetWindow();
    SDL_DisplayMode mode;
    if (!window || SDL_GetWindowDisplayMode(window, &mode) != 0)
        return 0;
    return mode.refresh_rate;
}

} // namespace

int ZazE_SceneSwapInterval(int stored, int vsync, int enabled, int fast_forward, int refresh_hz, long video_mode)
{
    int s = vsync && enabled && !fast_forward ? stored : 0;
    const int threshold = video_mode == 0 ? 60 : 50;
    if (refresh_hz > 0 && refresh_hz < threshold && s > 0)
        --s;
    return s;
}

int ZazE_BeginScene(void)
{
    ZazE_PollEvents();
    if (scene_open)
        return 0;
    GR_SetSwapInterval(ZazE_SceneSwapInterval(swap_interval, vsync_on, swap_enabled, ZazE_Sys_GetFastForward(),
                                              display_refresh_rate(), GetVideoMode()));
    GR_UpdateScreenTarget();
    const DISPENV* disp = GPU_CurrentDispEnv();
    GR_ShowDisplayArea(disp->disp.x, disp->disp.y, disp->disp.w, disp->disp.h, disp->isrgb24);
    const DRAWENV* draw = GPU_ActiveDrawEnv();
    if (draw->isbg)
        GR_ClearRect(draw->clip.x, draw->clip.y, draw->clip.w, draw->clip.h, draw->r0, draw->g0, draw->b0);
    scene_open = 1;
    vorl_smooth_frame_begin();
    ZazE_Log_Flush();
    return 1;
}

void ZazE_EndScene(void)
{
    if (!scene_open)
        return;
    scene_open = 0;
    GR_EndScene();
    vorl_smooth_frame_end();
    const DISPENV* disp = GPU_CurrentDispEnv();
    if (!disp->isrgb24)
        GR_StoreDisplayArea(disp->disp.x, disp->disp.y, disp->disp.w, disp->disp.h);
    GR_PresentScreen();
    frame_presented = 1;
    // F12's screenshot is the game's picture, without the overlay.
    if (screenshot_pending) {
        screenshot_pending = 0;
        ZazE_TakeScreenshot();
    }
    GR_DrawOverPicture(0);
    if (ZazE_FrameHook hook = ZazE_GetFrameHook())
        hook();
    ++completed_frames;
    frame_presented = 0;
    GR_SwapWindow();
    SDL_Delay(0);
}

int ZazE_SceneOpen(void) { return scene_open; }
uint32_t ZazE_CompletedFrames(void) { return completed_frames; }

int ZazE_FramePresented(void) { return frame_presented; }
void ZazE_DeferScreenshot(void) { screenshot_pending = 1; }

void ZazE_SetSwapInterval(int interval) { swap_interval = interval; }
void ZazE_EnableSwapInterval(int enable) { swap_enabled = enable != 0; }
void ZazE_SetVSync(int on) { vsync_on = on != 0; }
