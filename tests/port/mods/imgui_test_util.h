#pragma once

// Helpers of the tests that run the mods' interface in a headless Dear ImGui context: no
// window and no OpenGL, only a display size and a built font atlas.

#include "imgui.h"
#include "imgui_internal.h"

#include <ostream>
#include <string>

namespace imgui_test {

// A new current context of that display size with its font atlas built.
inline ImGuiContext* headless_context(float width = 640.0f, float height = 480.0f)
{
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(width, height);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    return context;
}

// What a window's title bar shows: its name up to any "##".
inline std::string shown_title(const ImGuiWindow& window)
{
    const char* name = window.Name;
    return std::string(name, static_cast<size_t>(ImGui::FindRenderedTextEnd(name) - name));
}

// The one window showing that title, or null when none or several do.
inline ImGuiWindow* window_titled(const std::string& title)
{
    ImGuiWindow* found = nullptr;
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        if (shown_title(*window) != title)
            continue;
        if (found != nullptr)
            return nullptr;
        found = window;
    }
    return found;
}

} // namespace imgui_test

inline bool operator==(const ImVec2& a, const ImVec2& b) { return a.x == b.x && a.y == b.y; }
inline std::ostream& operator<<(std::ostream& out, const ImVec2& v) { return out << '(' << v.x << ", " << v.y << ')'; }
