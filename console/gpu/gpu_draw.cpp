// GPU library: drawing and display environments and the submission of packets.
#include "console/sys/sys.h"
#include "console/gpu/backend.h"
#include "console/gpu/gpu.h"
#include "console/gpu/gpu_internal.h"
#include "console/gpu/parser.h"
#include "console/gpu/vram.h"

static HostTag s_end_tag;
static DRAWENV s_draw_env;
static DISPENV s_disp_current;
static DISPENV s_disp_last;
static int s_masked = 1;
static void (*s_draw_sync_callback)(void);

HostTag* GPU_EndTag(void) { return &s_end_tag; }
GpuLinkCheck g_gpu_link_check = {nullptr, nullptr, nullptr};

void GPU_SetLinkCheck(bool (*check)(const void* tag), const void* begin, const void* end)
{
    g_gpu_link_check = check ? GpuLinkCheck {check, static_cast<const uint8_t*>(begin), static_cast<const uint8_t*>(end)}
                             : GpuLinkCheck {nullptr, nullptr, nullptr};
}

bool GPU_LinkFollowable(const void* tag) { return gpu_link_followable(tag); }
DRAWENV* GPU_ActiveDrawEnv(void) { return &s_draw_env; }
DISPENV* GPU_CurrentDispEnv(void) { return &s_disp_current; }
int GPU_DisplayMasked(void) { return s_masked; }

// Opens a scene when none is open; batches left from before a new scene are dropped.
static void begin_scene(void)
{
    if (GPU_Backend()->BeginScene())
        ResetSplits();
}

// Draws a whole list: the common part of DrawOTag and FntFlush.
void GPU_DrawList(const void* list)
{
    if (s_masked) {
        ResetSplits();
        return;
    }
    begin_scene();
    ParsePrimitivesLinkedList(list, 0);
    FlushSplits();
}

int DrawOTag(HostTag* ot)
{
    GPU_DrawList(ot);
    return 0;
}

int DrawOTagEnv(HostTag* ot, DRAWENV* env)
{
    PutDrawEnv(env);
    return DrawOTag(ot);
}

// The batches stay pending until the next DrawSync, DrawOTag or FntFlush of the scene.
void DrawPrim(void* packet)
{
    if (s_masked) {
        ResetSplits();
        return;
    }
    begin_scene();
    ParsePrimitivesLinkedList(packet, 1);
}

int DrawSync(int)
{
    GPU_Backend()->SyncReadback();
    if (GPU_SplitCount() > 0)
        FlushSplits();
    if (s_draw_sync_callback)
        s_draw_sync_callback();
    return 0;
}

int DrawSyncCallback(void (*func)(void))
{
    s_draw_sync_callback = func;
    return 0;
}

int ResetGraph(int mode)
{
    if (mode == 0) {
        s_masked = 0;
        ClearImage(&s_draw_env.clip, 0, 0, 0);
    }
    if (mode == 0 || mode == 1) {
        ResetSplits();
        GPU_Backend()->EndScene();
    }
    return 0;
}

void SetDispMask(int mask) { s_masked = mask == 0; }

int PutDrawEnv(DRAWENV* env)
{
    s_draw_env = *env;
    return 0;
}

DRAWENV* SetDefDrawEnv(DRAWENV* env, int x, int y, int w, int h)
{
    env->clip = {static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(w), static_cast<int16_t>(h)};
    env->ofs[0] = static_cast<int16_t>(x);
    env->ofs[1] = static_cast<int16_t>(y);
    env->tw = {0, 0, 0, 0};
    env->tpage = 10;
    env->dtd = 1;
    int pal = GetVideoMode() == 1;
    env->dfe = h <= (pal ? 256 : 288);
    env->isbg = 0;
    env->r0 = env->g0 = env->b0 = 0;
    return env;
}

// With double buffering between two y positions the shown display area is the one put by
// the previous call.
int PutDispEnv(DISPENV* env)
{
    if (env->isinter == s_disp_last.isinter && env->disp.y != s_disp_last.disp.y) {
        s_disp_current = s_disp_last;
        s_disp_last = *env;
    } else {
        s_disp_current = *env;
        s_disp_last = *env;
    }
    return 0;
}

DISPENV* GetDispEnv(DISPENV* env)
{
    *env = s_disp_current;
    return env;
}

DISPENV* SetDefDispEnv(DISPENV* env, int x, int y, int w, int h)
{
    env->disp = {static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(w), static_cast<int16_t>(h)};
    env->screen = {0, 0, 0, 0};
    env->isinter = env->isrgb24 = env->pad0 = env->pad1 = 0;
    return env;
}
