// Mesa's software rasterisers, known by the name their OpenGL context gives
// (GL_RENDERER): drawn by the processor, a picture the window's size is too slow to play.
#pragma once

#include <cstring>
#include <initializer_list>

inline bool gl_renderer_is_software(const char* name)
{
    if (name == nullptr)
        return false;
    for (const char* software : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast"})
        if (std::strstr(name, software))
            return true;
    return false;
}

// The render scale drawn: Auto (0) follows the window's size, except on a software
// renderer, where it is 1 (the original pixels).
inline int render_scale_in_effect(int scale, bool software) { return scale < 1 && software ? 1 : scale; }
