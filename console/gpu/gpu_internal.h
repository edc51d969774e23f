// Shared between the files of the GPU library; not for other modules.
#pragma once

#include <cstdint>

// Draws a whole packet list as DrawOTag does (scene begin, parse, flush).
void GPU_DrawList(const void* list);

// The packet memory whose links the check judges, and the check: a walk meets an ordering
// table's every entry each frame, so a tag outside that memory costs two compares and no call.
struct GpuLinkCheck {
    bool (*check)(const void* tag);
    const uint8_t* begin;
    const uint8_t* end;
};
extern GpuLinkCheck g_gpu_link_check;

inline bool gpu_link_followable(const void* tag)
{
    const auto* p = static_cast<const uint8_t*>(tag);
    const GpuLinkCheck& c = g_gpu_link_check;
    return p < c.begin || p >= c.end || c.check(tag);
}
