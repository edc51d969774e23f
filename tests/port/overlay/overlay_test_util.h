#pragma once

// Shared by the overlay tests: a data folder of its own for the process (the menu writes
// settings.ini when it closes and lists the packs there), and a headless interface context.

#include <gtest/gtest.h>

#include "imgui.h"
#include "imgui_internal.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace overlay_test {

namespace fs = std::filesystem;

// Made once per process, before anything asks for the data folder.
inline const std::string& data_folder()
{
    static const std::string dir = [] {
        std::string templ = (fs::temp_directory_path() / "vorl-overlay-XXXXXX").string();
        if (!mkdtemp(templ.data()))
            throw std::runtime_error("mkdtemp failed");
        setenv("VORL_DATA_DIR", (templ + "/").c_str(), 1);
        return templ;
    }();
    return dir;
}

// An interface context without a window: a display size, a time step, the keyboard map
// and a built font atlas are what a frame needs.
inline ImGuiContext* headless_context(float width, float height)
{
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx); // made current even while another lives on
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(width, height);
    io.DeltaTime = 1.0f / 60.0f;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    for (int k = 0; k < ImGuiKey_COUNT; ++k)
        io.KeyMap[k] = k;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    return ctx;
}

// A window of w x h at the screen's corner with an OpenGL 3.2 core context, made current
// (as the game's window is); null window when SDL can't make one.
inline SDL_Window* gl_window(const char* title, int w, int h, SDL_GLContext* gl)
{
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_Window* window = SDL_CreateWindow(title, 0, 0, w, h, SDL_WINDOW_OPENGL);
    *gl = window ? SDL_GL_CreateContext(window) : nullptr;
    if (*gl)
        SDL_GL_MakeCurrent(window, *gl);
    return window;
}

// The text a window drew in its last frame, read back from its glyph quads (blanks draw
// nothing, so they are not in it): a quad whose corners carry a glyph's texture corners
// is that glyph.
inline std::string text_drawn(const ImGuiWindow* window)
{
    std::map<std::pair<float, float>, const ImFontGlyph*> glyphs;
    for (const ImFont* font : ImGui::GetIO().Fonts->Fonts)
        for (const ImFontGlyph& g : font->Glyphs)
            glyphs.emplace(std::make_pair(g.U0, g.V0), &g);
    std::string text;
    const ImVector<ImDrawVert>& v = window->DrawList->VtxBuffer;
    for (int i = 0; i + 3 < v.Size; ++i) {
        const auto found = glyphs.find({v[i].uv.x, v[i].uv.y});
        if (found != glyphs.end() && v[i + 2].uv.x == found->second->U1 && v[i + 2].uv.y == found->second->V1) {
            text += char(found->second->Codepoint);
            i += 3;
        }
    }
    return text;
}

inline std::string without_blanks(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

// The line of a settings file that holds `key`; empty when none does.
inline std::string settings_line(const std::string& path, const std::string& key)
{
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + " =", 0) == 0)
            return line;
    return {};
}

// A click of the left button at p: the press in one frame, the release in the next.
template <typename Frame> void click_at(ImVec2 p, Frame frame)
{
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = p;
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
}

} // namespace overlay_test
