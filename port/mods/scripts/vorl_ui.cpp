// vorl.ui: a small immediate-mode interface for scripts on the overlay's Dear ImGui frame,
// working only while the draw and menu events run. In the menu event the widgets land in
// the mod's section of the Mods tab; in the draw event inside windows the script opens,
// and the two drawing functions paint over the whole game picture. Dear ImGui stops the
// program on some inputs (an empty label or window title, slider ranges past half the
// type's range, more windows than it can count) and lays out every byte of a text it is
// given; those are refused, cut or narrowed here, so a script can't end the game with them.
#include <lua.hpp>

#include "imgui.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "port/mods/scripts/script_runtime.h"
#include "port/mods/scripts/vorl_functions.h"

namespace {

constexpr size_t kInputBufferSize = 1024;
constexpr double kTextSizeUnits = 240.0; // draw_text sizes are 240ths of the work area's height
constexpr double kDefaultTextSize = 12.0;
constexpr double kLargestTextSize = 2400.0; // ten times the work area's height
constexpr double kFarthestPoint = 16.0; // in work areas from its corner
// Dear ImGui keeps every window it was ever given for the rest of the run.
constexpr size_t kWindowsPerMod = 100;

// Every call adds to a draw list the host keeps until the picture is drawn: each is
// counted, and past the event's bound it is an error.
void check_allowed(lua_State* L)
{
    if (!ui_allowed)
        luaL_error(L, "vorl.ui works only in draw and menu events");
    ModRuntime& runtime = *mod_runtime_of(L);
    if (++runtime.ui_calls > kModUiCallsPerEvent)
        luaL_error(L, "vorl.ui called more than %d times in one event", static_cast<int>(kModUiCallsPerEvent));
}

// Text laid out for a draw list: counted by its bytes.
void charge_text(lua_State* L, size_t bytes)
{
    ModRuntime& runtime = *mod_runtime_of(L);
    runtime.ui_text_bytes += bytes;
    if (runtime.ui_text_bytes > kModUiTextBytesPerEvent)
        luaL_error(L, "vorl.ui laid out more than %d bytes of text in one event",
                   static_cast<int>(kModUiTextBytesPerEvent));
}

// The drawing functions share the background draw list with every mod and the overlay, and
// Dear ImGui stops the program once a list holds more vertices than its 16-bit indices
// reach: a drawing that would fill the list past the scripts' share is an error.
constexpr unsigned kScriptListVertices = 3u << 14; // three quarters of the 65536
void charge_vertices(lua_State* L, size_t vertices)
{
    if (ImGui::GetBackgroundDrawList()->_VtxCurrentIdx + vertices > kScriptListVertices)
        luaL_error(L, "vorl.ui drawings fill the screen's draw list (%d vertices at most)",
                   static_cast<int>(kScriptListVertices));
}

// Pixels a drawing covers, the part of the rectangle from a to b inside the work area:
// each is filled, blended and sent to the screen, so they are counted.
void charge_area(lua_State* L, ImVec2 a, ImVec2 b)
{
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const double left = viewport->WorkPos.x, top = viewport->WorkPos.y;
    const double right = left + viewport->WorkSize.x, bottom = top + viewport->WorkSize.y;
    const double width = std::min<double>(std::max(a.x, b.x), right) - std::max<double>(std::min(a.x, b.x), left);
    const double height = std::min<double>(std::max(a.y, b.y), bottom) - std::max<double>(std::min(a.y, b.y), top);
    ModRuntime& runtime = *mod_runtime_of(L);
    if (width > 0 && height > 0)
        runtime.ui_pixels += width * height;
    if (runtime.ui_pixels > kModUiAreasPerEvent * viewport->WorkSize.x * viewport->WorkSize.y)
        luaL_error(L, "vorl.ui drew more than %d times the window's area in one event",
                   static_cast<int>(kModUiAreasPerEvent));
}

// A colour channel from 0 to 1 as a byte, truncated; outside the range (NaN too) it
// saturates.
unsigned channel_byte(double c)
{
    if (!(c > 0.0))
        return 0;
    if (c >= 1.0)
        return 255;
    return static_cast<unsigned>(c * 255.0);
}

// Red, green, blue and alpha from the low byte up.
ImU32 packed_colour(double r, double g, double b, double a)
{
    return channel_byte(r) | channel_byte(g) << 8 | channel_byte(b) << 16 | channel_byte(a) << 24;
}

// A string argument as far as Dear ImGui would read it (to its first zero byte), cut to
// what the interface takes of one text.
std::string text_arg(lua_State* L, int arg)
{
    const char* text = luaL_checkstring(L, arg);
    std::string cut = mod_text_cut(text, std::strlen(text), kModUiTextBytes);
    charge_text(L, cut.size());
    return cut;
}

// A label or title: as text_arg, and never empty, which Dear ImGui takes for the ID of
// the window it stands in and stops the program on.
std::string label_arg(lua_State* L, int arg)
{
    std::string label = text_arg(L, arg);
    if (label.empty())
        luaL_argerror(L, arg, "empty label");
    return label;
}

// A number argument kept within [-limit, limit]; NaN becomes fallback.
double bounded_arg(lua_State* L, int arg, double fallback, double limit)
{
    const double value = luaL_checknumber(L, arg);
    return value == value ? std::clamp(value, -limit, limit) : fallback;
}
double bounded_optarg(lua_State* L, int arg, double fallback, double limit)
{
    return lua_isnoneornil(L, arg) ? fallback : bounded_arg(L, arg, fallback, limit);
}

// The pixel position of a work-area fraction of the main viewport.
ImVec2 work_point(double x, double y)
{
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    return ImVec2(static_cast<float>(viewport->WorkPos.x + x * viewport->WorkSize.x),
                  static_cast<float>(viewport->WorkPos.y + y * viewport->WorkSize.y));
}

// Dear ImGui knows a window by its name, whoever draws it: a title taken as it is could
// name the F1 menu ("Settings (F1)"), the toast or another mod's window, and fill it (a
// second "Quit game" over the menu's own). So the name is the title, which is all Dear
// ImGui shows of it, then "###" and the mod's folder and the title's place among the mod's
// windows in hex: a window is known by what follows the last "###" of its name, and hex
// holds no '#', so that part is the mod's own whatever its title or folder hold.
std::string window_name(const ModRuntime& runtime, const std::string& title, size_t place)
{
    static const char digits[] = "0123456789abcdef";
    std::string name = title + "###mod ";
    for (const unsigned char c : runtime.folder) {
        name += digits[c >> 4];
        name += digits[c & 15];
    }
    return name + ' ' + std::to_string(place);
}

// vorl.ui.window(title, function)
int ui_window(lua_State* L)
{
    check_allowed(L);
    const std::string title = text_arg(L, 1);
    luaL_argcheck(L, !title.empty(), 1, "empty window title");
    luaL_checktype(L, 2, LUA_TFUNCTION);
    ModRuntime& runtime = *mod_runtime_of(L);
    std::vector<std::string>& windows = runtime.ui_windows;
    const size_t place = static_cast<size_t>(std::find(windows.begin(), windows.end(), title) - windows.begin());
    if (place == windows.size()) {
        if (windows.size() >= kWindowsPerMod)
            return luaL_error(L, "too many windows (a mod has %d at most)", static_cast<int>(kWindowsPerMod));
        windows.push_back(title);
    }
    // The window takes the size its widgets need (labels included), within the game window,
    // and at least what its title bar needs: fitted to its content alone, a window of one
    // short line cut its own title.
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImGuiStyle& style = ImGui::GetStyle();
    const float title_width = ImGui::CalcTextSize(title.c_str(), nullptr, true).x + 2.0f * style.FramePadding.x +
        ImGui::GetFontSize() + style.ItemInnerSpacing.x;
    ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(title_width, viewport->WorkSize.x), 0.f), viewport->WorkSize);
    if (!ImGui::Begin(window_name(runtime, title, place).c_str(), nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::End();
        return 0;
    }
    lua_pushvalue(L, 2);
    const int status = lua_pcall(L, 0, 0, 0);
    ImGui::End(); // before the error goes on, so the window stack stays balanced
    if (status != LUA_OK)
        return lua_error(L);
    return 0;
}

// vorl.ui.text(text)
int ui_text(lua_State* L)
{
    check_allowed(L);
    const std::string text = text_arg(L, 1);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    return 0;
}

// vorl.ui.text_colored(r, g, b, text)
int ui_text_colored(lua_State* L)
{
    check_allowed(L);
    const double r = luaL_checknumber(L, 1);
    const double g = luaL_checknumber(L, 2);
    const double b = luaL_checknumber(L, 3);
    const std::string text = text_arg(L, 4);
    ImGui::PushStyleColor(ImGuiCol_Text, packed_colour(r, g, b, 1.0));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    return 0;
}

// vorl.ui.button(label): true in the frame it was pressed.
int ui_button(lua_State* L)
{
    check_allowed(L);
    lua_pushboolean(L, ImGui::Button(label_arg(L, 1).c_str()));
    return 1;
}

// vorl.ui.checkbox(label, value): the value after this frame's click.
int ui_checkbox(lua_State* L)
{
    check_allowed(L);
    const std::string label = label_arg(L, 1);
    bool value = lua_toboolean(L, 2);
    ImGui::Checkbox(label.c_str(), &value);
    lua_pushboolean(L, value);
    return 1;
}

// vorl.ui.slider(label, value, min, max): an integer slider when all three are integers,
// else a float slider.
int ui_slider(lua_State* L)
{
    check_allowed(L);
    const std::string label = label_arg(L, 1);
    if (lua_isinteger(L, 2) && lua_isinteger(L, 3) && lua_isinteger(L, 4)) {
        int value = static_cast<int>(std::clamp<lua_Integer>(lua_tointeger(L, 2), INT_MIN, INT_MAX));
        const lua_Integer lo = std::clamp<lua_Integer>(lua_tointeger(L, 3), INT_MIN / 2, INT_MAX / 2);
        const lua_Integer hi = std::clamp<lua_Integer>(lua_tointeger(L, 4), INT_MIN / 2, INT_MAX / 2);
        ImGui::SliderInt(label.c_str(), &value, static_cast<int>(lo), static_cast<int>(hi), "%d");
        lua_pushinteger(L, value);
        return 1;
    }
    const double given = luaL_checknumber(L, 2);
    float value = static_cast<float>(given == given ? std::clamp<double>(given, -FLT_MAX, FLT_MAX) : 0.0);
    // A NaN bound becomes the bound's limit.
    const double lo_in = luaL_checknumber(L, 3);
    const double hi_in = luaL_checknumber(L, 4);
    const float lo = static_cast<float>(lo_in > -FLT_MAX / 2 ? std::min<double>(lo_in, FLT_MAX / 2) : -FLT_MAX / 2);
    const float hi = static_cast<float>(hi_in < FLT_MAX / 2 ? std::max<double>(hi_in, -FLT_MAX / 2) : FLT_MAX / 2);
    ImGui::SliderFloat(label.c_str(), &value, lo, hi, "%.3f");
    lua_pushnumber(L, value);
    return 1;
}

// vorl.ui.input(label [, text]): the field's text after this frame's editing.
int ui_input(lua_State* L)
{
    check_allowed(L);
    const std::string label = label_arg(L, 1);
    size_t length = 0;
    const char* text = luaL_optlstring(L, 2, "", &length);
    char buffer[kInputBufferSize] = {};
    std::memcpy(buffer, text, std::min(length, kInputBufferSize - 1));
    ImGui::InputText(label.c_str(), buffer, sizeof buffer);
    lua_pushstring(L, buffer);
    return 1;
}

int ui_same_line(lua_State* L)
{
    check_allowed(L);
    ImGui::SameLine();
    return 0;
}

int ui_separator(lua_State* L)
{
    check_allowed(L);
    ImGui::Separator();
    return 0;
}

// vorl.ui.progress(fraction [, overlay]): as wide as the other widgets, so that what
// same_line puts after it stays in sight (across the whole width nothing after it was);
// without an overlay the bar shows the percentage.
int ui_progress(lua_State* L)
{
    check_allowed(L);
    const float fraction = static_cast<float>(bounded_arg(L, 1, 0.0, 1.0)); // NaN: empty
    const std::string overlay = lua_isnoneornil(L, 2) ? std::string() : text_arg(L, 2);
    ImGui::ProgressBar(fraction, ImVec2(ImGui::CalcItemWidth(), 0.0f),
                       lua_isnoneornil(L, 2) ? nullptr : overlay.c_str());
    return 0;
}

// The two drawing functions paint on the background list: over the game picture, under
// every window (the F1 menu, toasts, the mods' own windows), which a drawing must not hide.

// vorl.ui.draw_text(x, y, text [, r, g, b [, size]]) over the game picture.
int ui_draw_text(lua_State* L)
{
    check_allowed(L);
    const double x = bounded_arg(L, 1, 0.0, kFarthestPoint);
    const double y = bounded_arg(L, 2, 0.0, kFarthestPoint);
    const std::string text = text_arg(L, 3);
    const double r = luaL_optnumber(L, 4, 1.0);
    const double g = luaL_optnumber(L, 5, 1.0);
    const double b = luaL_optnumber(L, 6, 1.0);
    const double size = std::abs(bounded_optarg(L, 7, kDefaultTextSize, kLargestTextSize));
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float pixels = static_cast<float>(size * viewport->WorkSize.y / kTextSizeUnits);
    const ImVec2 at = work_point(x, y);
    const ImVec2 extent = ImGui::GetFont()->CalcTextSizeA(pixels, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
    charge_area(L, at, ImVec2(at.x + extent.x, at.y + extent.y));
    charge_vertices(L, 4 * text.size()); // a quad a character at most
    ImGui::GetBackgroundDrawList()->AddText(ImGui::GetFont(), pixels, at, packed_colour(r, g, b, 1.0), text.data(),
                                            text.data() + text.size());
    return 0;
}

// vorl.ui.draw_rect(x1, y1, x2, y2 [, r, g, b, a]): filled, square corners.
int ui_draw_rect(lua_State* L)
{
    check_allowed(L);
    const double r = luaL_optnumber(L, 5, 1.0);
    const double g = luaL_optnumber(L, 6, 1.0);
    const double b = luaL_optnumber(L, 7, 1.0);
    const double a = luaL_optnumber(L, 8, 1.0);
    const ImVec2 p1 = work_point(bounded_arg(L, 1, 0.0, kFarthestPoint), bounded_arg(L, 2, 0.0, kFarthestPoint));
    const ImVec2 p2 = work_point(bounded_arg(L, 3, 0.0, kFarthestPoint), bounded_arg(L, 4, 0.0, kFarthestPoint));
    charge_area(L, p1, p2);
    charge_vertices(L, 4);
    ImGui::GetBackgroundDrawList()->AddRectFilled(p1, p2, packed_colour(r, g, b, a), 0.0f, 0);
    return 0;
}

constexpr luaL_Reg kUiFunctions[] = {
    {"window", ui_window},     {"text", ui_text},           {"text_colored", ui_text_colored},
    {"button", ui_button},     {"checkbox", ui_checkbox},   {"slider", ui_slider},
    {"input", ui_input},       {"same_line", ui_same_line}, {"separator", ui_separator},
    {"progress", ui_progress}, {"draw_text", ui_draw_text}, {"draw_rect", ui_draw_rect},
    {nullptr, nullptr},
};

constexpr int kUiFieldRoom = 12;
static_assert(sizeof kUiFunctions / sizeof kUiFunctions[0] == kUiFieldRoom + 1);

} // namespace

void mod_ui_ledger_reset(ModRuntime& runtime)
{
    runtime.ui_calls = 0;
    runtime.ui_text_bytes = 0;
    runtime.ui_pixels = 0;
}

void vorl_ui_open(lua_State* L)
{
    lua_createtable(L, 0, kUiFieldRoom);
    luaL_setfuncs(L, kUiFunctions, 0);
}
