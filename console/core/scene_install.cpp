// Where the scene bracket meets the GPU and graphics libraries: their tables get the
// bracket, the count of ended scenes and the renderer's depth switch.
#include "console/core/events.h"
#include "console/gpu/backend.h"
#include "console/gpu/renderer.h"
#include "console/gs/hooks.h"

void ZazE_InstallSceneBracket(void)
{
    GpuBackend table = *GPU_Backend();
    table.BeginScene = ZazE_BeginScene;
    table.EndScene = ZazE_EndScene;
    GPU_SetBackend(&table);
    // GsSwapDispBuff ends a scene only when none was ended since the previous swap; GsInitGraph
    // turns the renderer's depth switch off.
    GsNeighbours gs = *GsGetNeighbours();
    gs.ended_scene_count = ZazE_CompletedFrames;
    gs.depth_switch = GR_SetDepthSwitch;
    GsSetNeighbours(&gs);
}
