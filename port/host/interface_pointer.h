// For the windows drawn with the interface library (the launcher, the overlay): the
// frame's pointer from the window's own events. Header only: the host library itself
// doesn't draw an interface.
#pragma once

#include "port/host/window_pointer.h"

#include "imgui.h"

#include <cfloat>

// Call right after the SDL backend's new frame, which on X11 places the pointer from SDL's
// global position.
inline void interface_pointer(const WindowPointer& pointer)
{
    ImGui::GetIO().MousePos = pointer.over() ? ImVec2(pointer.x(), pointer.y()) : ImVec2(-FLT_MAX, -FLT_MAX);
}
