#pragma once

// Shared by the overlay tests: a data folder of its own for the process (the menu writes
// settings.ini when it closes and lists the packs there), and a headless interface context.

#include <gtest/gtest.h>

#include "imgui.h"

#include <SDL.h>

#include <cstdlib>
#include <filesystem>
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

} // namespace overlay_test
