// What the overlay draws on each presented image: the subtitle, the mods' draw event, the
// menu and the toast, in one interface frame of its own context on the game window.
#include "port/overlay/overlay.h"
#include "port/overlay/overlay_state.h"

#include "port/host/interface_pointer.h"
#include "port/mods/mods.h"

#include "imgui.h"
#include "imgui_freetype.h"
#include "imgui_internal.h"
#include "backends/imgui_impl_opengl3.h"
#include "backends/imgui_impl_sdl.h"

#include <SDL.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr float kMinViewport = 64.0f;
constexpr const char* kToastName = "##toast";

void update_cursor(uint64_t now)
{
    const uint64_t freq = SDL_GetPerformanceFrequency();
    const bool recent = overlay.last_mouse_motion != 0 && now - overlay.last_mouse_motion < freq * 5 / 2;
    const int visible = recent || overlay.menu_open ? SDL_ENABLE : SDL_DISABLE;
    if (SDL_ShowCursor(SDL_QUERY) != visible)
        SDL_ShowCursor(visible);
}

// The context on the window whose GL context is current; false to try again next time.
bool make_interface()
{
    SDL_Window* window = SDL_GL_GetCurrentWindow();
    SDL_GLContext gl = SDL_GL_GetCurrentContext();
    if (!window || !gl)
        return false;
    IMGUI_CHECKVERSION();
    overlay.context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |=
        ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad | ImGuiConfigFlags_NoMouseCursorChange;
    io.IniFilename = nullptr;
    ImGui::StyleColorsDark();
    ImGui::GetStyle().WindowRounding = 4.0f;
    ImGui_ImplSDL2_InitForOpenGL(window, gl);
    ImGui_ImplOpenGL3_Init("#version 150");
    // One builder for every font, the one that refuses a bad font file.
    io.Fonts->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    io.Fonts->AddFontDefault();
    overlay.font_reload = true;
    overlay.ready = true;
    return true;
}

// The toast's top: 24 pixels below the picture's top, unless the open menu's title bar is
// there; then right below that title bar, so the player still sees what the window is and
// where it closes. The toast's height is its last frame's (it shows from its second).
float toast_top(float vy)
{
    constexpr float kGap = 4.0f;
    const float top = vy + 24.0f;
    const ImGuiWindow* menu = overlay.menu_open ? ImGui::FindWindowByName(kMenuTitle) : nullptr;
    if (!menu || !menu->Active)
        return top;
    const ImRect title = menu->TitleBarRect();
    const ImGuiWindow* toast = ImGui::FindWindowByName(kToastName);
    const float height = toast ? toast->Size.y : 0.0f;
    if (top + height + kGap <= title.Min.y || top >= title.Max.y + kGap)
        return top;
    return title.Max.y + kGap;
}

void draw_toast(float vx, float vy, float vw, float vh)
{
    ImGui::SetNextWindowPos(ImVec2(vx + vw * 0.5f, toast_top(vy)), ImGuiCond_Always, ImVec2(0.5f, 0.0f));
    ImGui::SetNextWindowBgAlpha(0.75f);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoFocusOnAppearing |
        ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus;
    // A long toast wraps to nine tenths of the picture's width instead of running off it.
    const float widest = vw * 0.9f;
    ImGui::SetNextWindowSizeConstraints(ImVec2(0.f, 0.f), ImVec2(widest, vh));
    ImGui::Begin(kToastName, nullptr, flags);
    // In front of the menu even after a click brought the menu forward.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    ImGui::SetWindowFontScale(std::max(vh / 360.0f, 1.5f));
    ImGui::PushTextWrapPos(widest - ImGui::GetStyle().WindowPadding.x);
    ImGui::TextUnformatted(overlay.toast);
    ImGui::PopTextWrapPos();
    ImGui::End();
}

// A press that comes with the pointer's jump to a new place (a tap on a touch screen, a
// hand quicker than a frame, a click after the menu drew elsewhere) is held back one frame:
// Dear ImGui gives a tab a press only when the frame before saw the pointer over it, and
// the tab would otherwise light up under the pointer while its page stayed behind until a
// second click. The frame before the press now sees the pointer where it was pressed.
// Nothing is drawn twice, so the mods' menu handlers still run once a presented image.
void settle_pointer_press()
{
    static bool held_back[IM_ARRAYSIZE(ImGuiIO::MouseDown)] = {};
    ImGuiIO& io = ImGui::GetIO();
    const bool jumped = io.MousePos.x != io.MousePosPrev.x || io.MousePos.y != io.MousePosPrev.y;
    for (int b = 0; b < IM_ARRAYSIZE(io.MouseDown); ++b) {
        if (held_back[b]) {
            io.MouseDown[b] = true;
            held_back[b] = false;
        } else if (io.MouseDown[b] && io.MouseDownDuration[b] < 0.0f && jumped) {
            io.MouseDown[b] = false;
            held_back[b] = true;
        }
    }
}

} // namespace

void overlay_draw()
{
    const uint64_t now = SDL_GetPerformanceCounter();
    update_cursor(now);
    if (overlay.toast[0] && now >= overlay.toast_expiry)
        overlay.toast[0] = '\0';
    if (!overlay.toast[0] && !overlay.subtitle[0] && !overlay.menu_open && !mods_have_draw())
        return;
    if (!overlay.ready && !make_interface())
        return;
    if (overlay.context)
        ImGui::SetCurrentContext(overlay.context);
    overlay_fonts_reload();

    ImGui_ImplOpenGL3_NewFrame();
    overlay.gl_ready = true;
    ImGui_ImplSDL2_NewFrame();
    interface_pointer(overlay.pointer);
    settle_pointer_press();
    ImGui::NewFrame();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float vx = viewport->Pos.x, vy = viewport->Pos.y;
    const float vw = viewport->Size.x, vh = viewport->Size.y;
    if (vw < kMinViewport || vh < kMinViewport) {
        ImGui::EndFrame();
        return;
    }
    if (overlay.subtitle[0])
        overlay_subtitle_draw(vx, vy, vw, vh);
    mods_draw();
    if (overlay.menu_open)
        overlay_menu_draw(vx, vy, vw, vh);
    if (overlay.toast[0])
        draw_toast(vx, vy, vw, vh);
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}
