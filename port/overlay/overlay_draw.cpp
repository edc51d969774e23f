// What the overlay draws on each presented image: the subtitle, the mods' draw event, the
// menu and the toast, in one interface frame of its own context on the game window.
#include "port/overlay/overlay.h"
#include "port/overlay/overlay_state.h"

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

constexpr int kMaxSubtitleLines = 8;
constexpr float kMinViewport = 64.0f;
constexpr ImU32 kSubtitleBox = 0x96000000;
constexpr ImU32 kSubtitleOutline = 0xdc000000;
constexpr ImU32 kSubtitleText = 0xffebf5f5;
constexpr const char* kToastName = "##toast";
// The media player's text window ("play", "exit", a keyword) stands at the bottom left of
// the picture, from x 52 of the game's 320 to about 108; the subtitle box keeps right of
// it (with a margin) and inside this much of the picture's width.
constexpr float kPlayerWindowRight = 0.36f;
constexpr float kSubtitleRightEdge = 0.98f;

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

// Up to eight lines in place: an eighth newline and everything after it are dropped.
int split_lines(char* text, const char* lines[kMaxSubtitleLines])
{
    int count = 1;
    lines[0] = text;
    for (char* p = text; *p; ++p) {
        if (*p != '\n')
            continue;
        *p = '\0';
        if (count == kMaxSubtitleLines)
            break;
        lines[count++] = p + 1;
    }
    return count;
}

// One drawn row of the subtitle: a source line, or the part of one that fits the wrap width.
struct SubtitleRow {
    const char* begin;
    const char* end;
    float width;
    bool last_of_line; // the line's last row, followed by the gap between lines
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The rows of one line at size S wrapped at W, as ImGui wraps them: blanks at a break
// belong to neither row. Each row is then centred on its own.
void wrap_line(ImFont* font, float S, float W, const char* line, std::vector<SubtitleRow>& rows)
{
    const char* end = line + std::strlen(line);
    const char* p = line;
    do {
        const char* cut = font->CalcWordWrapPositionA(S / font->FontSize, p, end, W);
        if (cut <= p && p < end) { // one glyph wider than the whole width still takes a row
            cut = p + 1;
            while (cut < end && (static_cast<unsigned char>(*cut) & 0xC0) == 0x80)
                ++cut;
        }
        const char* shown = cut;
        while (shown > p && is_blank(shown[-1]))
            --shown;
        rows.push_back({p, shown, font->CalcTextSizeA(S, FLT_MAX, 0.0f, p, shown).x, false});
        p = cut;
        while (p < end && is_blank(*p))
            ++p;
    } while (p < end);
    rows.back().last_of_line = true;
}

void draw_subtitle(float vx, float vy, float vw, float vh)
{
    ImFont* font = overlay_subtitle_font() ? overlay_subtitle_font() : ImGui::GetFont();
    const float S = vh / 18.0f;
    const float W = vw * 0.8f;
    char text[sizeof overlay.subtitle];
    std::snprintf(text, sizeof text, "%s", overlay.subtitle);
    const char* lines[kMaxSubtitleLines];
    const int count = split_lines(text, lines);
    std::vector<SubtitleRow> rows;
    float maxw = 0.0f;
    auto wrap_all = [&](float width) {
        rows.clear();
        for (int i = 0; i < count; ++i)
            wrap_line(font, S, width, lines[i], rows);
        maxw = 0.0f;
        for (const SubtitleRow& row : rows)
            maxw = std::max(maxw, row.width);
    };
    wrap_all(W);
    // Centred under the picture, unless the box would reach over the media player's text
    // window in the bottom-left corner: then it starts right of that window, rewrapped to
    // the room there.
    float centre = vx + vw / 2;
    const float clear = vx + kPlayerWindowRight * vw;
    if (centre - maxw / 2 - 0.3f * S < clear) {
        const float room = vx + kSubtitleRightEdge * vw - clear - 0.6f * S;
        if (maxw > room)
            wrap_all(room);
        centre = clear + 0.3f * S + maxw / 2;
    }
    float total = 0.0f;
    for (const SubtitleRow& row : rows)
        total += S + (row.last_of_line ? 0.15f * S : 0.0f);
    const float base = vy + 0.975f * vh;
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    dl->AddRectFilled(ImVec2(centre - maxw / 2 - 0.3f * S, base - total - 0.3f * S),
                      ImVec2(centre + maxw / 2 + 0.3f * S, base + 0.15f * S), kSubtitleBox, 0.25f * S);
    const float d = S / 16.0f;
    const ImVec2 outline[8] = {{-d, -d}, {-d, 0}, {-d, d}, {0, -d}, {0, d}, {d, -d}, {d, 0}, {d, d}};
    float y = base;
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        y -= S;
        const float x = centre - row->width / 2;
        for (const ImVec2& o : outline)
            dl->AddText(font, S, ImVec2(x + o.x, y + o.y), kSubtitleOutline, row->begin, row->end);
        dl->AddText(font, S, ImVec2(x, y), kSubtitleText, row->begin, row->end);
        if (row + 1 != rows.rend() && (row + 1)->last_of_line)
            y -= 0.15f * S;
    }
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
        draw_subtitle(vx, vy, vw, vh);
    mods_draw();
    if (overlay.menu_open)
        overlay_menu_draw(vx, vy, vw, vh);
    if (overlay.toast[0])
        draw_toast(vx, vy, vw, vh);
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}
