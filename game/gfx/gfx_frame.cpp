// The game's screen and its frames: set up once, then every frame begins by emptying the
// ordering tables of the buffer it sorts into and ends by drawing them one frame late, so
// that the whole vertical-blank wait lies between a frame's drawing and its presenting.
#include "console/core/vsync.h"
#include "console/geom/geom.h"
#include "console/gpu/gpu.h"
#include "console/gs/gs.h"
#include "game/system/game_memory.h"
#include "game/gfx/gfx_core.h"
#include "game/registry/game_types.h"
#include "game/services/host_services.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_impls.gen.h"
#include "game/registry/game_variables.gen.h"

namespace {

constexpr u32 kOtLength = 14; // 16384 entries
constexpr u32 kOt2dLength = 8; // 256 entries
constexpr u32 kPacketAreaBytes = 36000;

int buffer_index() { return game_var<s32>(VAR_g_frame_buffer_index) & 1; }

// Whether each buffer's 2D table lies in its 3D table since the buffer's frame began.
bool g_2d_linked[2];

} // namespace

GsOT* gfx_ot(int index) { return &g_ot[index & 1]; }

GsOT* gfx_ot_2d(int index) { return &g_ot_2d[index & 1]; }

void gfx_link_2d(int index)
{
    index &= 1;
    if (g_2d_linked[index])
        return;
    GsSortOt(&g_ot_2d[index], &g_ot[index]);
    g_2d_linked[index] = true;
}

void gfx_init_impl(void)
{
    game_var<s32>(VAR_g_dobj_id_next) = 0;
    ResetGraph(0);
    DrawSync(0);
    InitGeom();
    // 320 x 240, offset by the drawing environment, not interlaced, dithered, 16-bit.
    GsInitGraph(320, 240, 4, 1, 0);
    GsDefDispBuff(0, 0, 0, 240);
    GsInit3D();
    GsSetOrign(0, 0);
    SetGeomOffset(160, 120);
    g_ot[0] = GsOT {kOtLength, g_ot_tags0, 0, 0, nullptr};
    g_ot[1] = GsOT {kOtLength, g_ot_tags1, 0, 0, nullptr};
    g_ot_2d[0] = GsOT {kOt2dLength, &g_ot_2d_tags[0], 0, 0, nullptr};
    g_ot_2d[1] = GsOT {kOt2dLength, &g_ot_2d_tags[256], 0, 0, nullptr};
    // Tables drawn before the first frame begins are empty, not unlinked.
    for (int i = 0; i < 2; i++) {
        GsClearOt(0, 0, &g_ot[i]);
        GsClearOt(0, 0, &g_ot_2d[i]);
        g_2d_linked[i] = false;
    }
    camera_init();
    light_apply_preset();
    GsSetAmbient(128, 128, 128);
    GsSetLightMode(0);
    RECT screen = {0, 0, 320, 512};
    ClearImage2(&screen, 0, 0, 0);
}

void gfx_frame_begin_impl(void)
{
    GsSetRefView2(&g_view);
    const int index = GsGetActiveBuff();
    game_var<s32>(VAR_g_frame_buffer_index) = index;
    GsSetWorkBase(VAR_g_gs_packet_area + kPacketAreaBytes * static_cast<u32>(index));
    GsClearOt(0, 0, &g_ot[index]);
    GsClearOt(0, 0, &g_ot_2d[index]);
    g_2d_linked[index] = false;
}

void gfx_frame_end_impl(void)
{
    const int index = buffer_index();
    DrawSync(0);
    // The 2D table goes in at entry 0 of the 3D one: drawn after every 3D entry.
    gfx_link_2d(index);
    DrawSync(0);
    // In-between images of the frame on screen are presented during this wait.
    VSync(site_vblanks());
    // Ends the scene of the previous frame's drawing, which presents it.
    ResetGraph(1);
    GsSwapDispBuff();
    // This frame is drawn now and presented at the next frame's end.
    GsSortClear(0, 0, 0, &g_ot[index]);
    GsDrawOt(&g_ot[index]);
}

void sprite_init(GsSPRITE* s, s16 x, s16 y, u16 w, u16 h, u16 tpage, u8 u, u8 v, s16 cx, s16 cy, u32 attribute, s16 mx,
                 s16 my)
{
    *s = GsSPRITE {};
    s->x = x;
    s->y = y;
    s->w = w;
    s->h = h;
    s->tpage = tpage;
    s->u = u;
    s->v = v;
    s->cx = cx;
    s->cy = cy;
    s->attribute = attribute;
    s->mx = mx;
    s->my = my;
    s->r = s->g = s->b = kColourAsDrawn;
    s->scalex = s->scaley = kScaleOne;
}
