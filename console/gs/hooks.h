// What the graphics library needs from layers beside it that may not be installed: the
// event pump's count of ended scenes, the renderer's depth switch, and the frame
// interpolation's recorder of TMD polygons. Each does nothing (or a safe default) until
// its owner installs it.
#pragma once

#include <cstdint>

// The console layer's count of ended scenes (one per ZazE_EndScene).
typedef uint32_t (*GsEndedSceneCount)(void);
// Switches the renderer's depth test permission on (1) or off (0).
typedef void (*GsDepthSwitch)(int on);
// One sorted TMD polygon: its packet, vertex count (3 or 4), model-space vertices, screen
// positions (SXY words), the GTE rotation (nine elements), translation, H, OFX and OFY
// that projected it.
typedef void (*GsModelRecorder)(const void* packet, int count, const int16_t (*model)[3], const uint32_t* sxy,
                                const int32_t rotation[9], const int32_t translation[3], int h, int32_t ofx,
                                int32_t ofy);

struct GsNeighbours {
    GsEndedSceneCount ended_scene_count;
    GsDepthSwitch depth_switch;
    GsModelRecorder record_model;
};

// Installs the table (null entries stay empty); null empties every entry. Without an
// ended-scene counter GsSwapDispBuff only ends a scene that is open, so a frame already
// ended by ResetGraph is never presented twice.
void GsSetNeighbours(const GsNeighbours* neighbours);
const GsNeighbours* GsGetNeighbours(void);
