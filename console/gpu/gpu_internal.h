// Shared between the files of the GPU library; not for other modules.
#pragma once

// Draws a whole packet list as DrawOTag does (scene begin, parse, flush).
void GPU_DrawList(const void* list);
