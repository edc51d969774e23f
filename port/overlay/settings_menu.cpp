// The "Settings (F1)" window: display, sound, language, key bindings, cheats and the mods in
// use. Each change goes into the Settings at once and reaches the settings-apply callback
// as flag bits, one call per drawn frame; settings.ini is written when the menu closes.
#include "port/overlay/overlay.h"
#include "base/log.h"
#include "port/overlay/overlay_state.h"

#include "port/host/game_vars.h"
#include "port/host/host_hooks.h"
#include "port/settings/settings.h"
#include "port/settings/setting_widgets.h"
#include "port/mods/mods.h"
#include "base/env.h"

#include "imgui.h"

#include <SDL.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <string>

namespace {

constexpr const char* kButtonNames[kPadButtons] = {"Up",     "Down",     "Left",  "Right", "Cross", "Circle",
                                                   "Square", "Triangle", "L1",    "L2",    "L3",    "R1",
                                                   "R2",     "R3",       "Start", "Select"};

struct MenuFrame {
    Settings& set;
    float s;
    int flags = 0;
};

// Menu-wide state: the first-draw tab choice and the focus trace, both read from the
// environment at the first drawing.
bool first_draw_done = false;
const char* wanted_tab = nullptr; // a tab's label
bool debug_focus = false;
std::string last_traced;
struct ItemRect {
    ImVec2 min, max;
};
std::map<std::string, ItemRect> item_rects;

// Where the last item lies; for a framed item (slider, combo) its frame without the label.
void record_item(const std::string& name, bool framed = false)
{
    ImVec2 max = ImGui::GetItemRectMax();
    if (framed)
        max.x = ImGui::GetItemRectMin().x + ImGui::CalcItemWidth();
    item_rects[name] = ItemRect {ImGui::GetItemRectMin(), max};
}

// After an item: remember where it is, and with VORL_MENU_DEBUG log when the keyboard or
// pad focus reaches it.
void trace_item(const std::string& name, bool framed = false)
{
    record_item(name, framed);
    if (!debug_focus || !ImGui::IsItemFocused() || last_traced == name)
        return;
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "menu focus: %s (frame %d)", name.c_str(), ImGui::GetFrameCount());
    last_traced = name;
}

void heading(const char* text)
{
    ImGui::Spacing();
    ImGui::TextUnformatted(text);
    ImGui::Separator();
}

// A red line of a problem or an amber one of a note, broken at the page's edge.
void wrapped(const ImVec4& colour, const std::string& text)
{
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextWrapped("%s", text.c_str());
    ImGui::PopStyleColor();
}

const ImVec4 kProblem(1.0f, 0.45f, 0.35f, 1.0f);
const ImVec4 kNote(1.f, 0.85f, 0.4f, 1.f);

// What the start said of a file it read, as it said it.
void start_note(const std::string& text)
{
    wrapped(kNote, text);
    record_item("note " + text);
}

// The first widget of the Settings tab takes the keyboard focus when the menu has just
// opened, so that a pad or the keyboard can work the menu at once.
void focus_on_opening()
{
    if (!overlay.just_opened)
        return;
    ImGui::SetKeyboardFocusHere();
    overlay.just_opened = false;
}

// The rows' widgets of one tab, in their places under their headings; a change raises
// the row's apply flag.
void row_widgets(MenuFrame& m, const char* tab)
{
    SettingsScreen screen;
    screen.settings = &m.set;
    screen.widget = &SettingRow::menu;
    screen.scale = m.s;
    screen.software = host_draws_in_software();
    screen.window = SDL_GL_GetCurrentWindow();
    screen.text_packs = &overlay.text_packs;
    screen.voice_packs = &overlay.voice_packs;
    screen.heading = heading;
    screen.before = std::strcmp(tab, "Settings") == 0 ? focus_on_opening : nullptr;
    screen.drawn = trace_item;
    m.flags |= settings_rows_draw(screen, tab);
}

// A file that could not be read is never written over: the player learns it here before
// changing anything, not only once the menu closes. What the reading of one did not take
// as written is said here as the start said it.
void settings_problems(MenuFrame&)
{
    const bool unread = settings_file_unread();
    const std::string problem = overlay.save_problem[0] ? std::string(overlay.save_problem)
        : unread                                        ? settings_not_saved_message()
                                                        : std::string();
    if (!problem.empty()) {
        wrapped(kProblem, problem);
        record_item("Settings not saved");
    }
    if (unread)
        return; // its one finding is the problem above
    for (const std::string& finding : settings_file_findings())
        start_note(finding);
}

// The Controls table's order, two buttons a row: each shoulder button beside its partner
// on the other side (L1 | R1, L2 | R2, L3 | R3).
constexpr int kTableOrder[kPadButtons] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 9, 12, 10, 13, 14, 15};

void controls_tab(MenuFrame& m)
{
    Settings& set = m.set;
    ImGui::TextDisabled("Click a button, then press a key (Esc cancels).");
    if (overlay.rebind_note[0]) {
        wrapped(kProblem, overlay.rebind_note);
        record_item("rebind note");
    }
    if (ImGui::BeginTable("keys", 4, ImGuiTableFlags_SizingStretchSame)) {
        for (const int i : kTableOrder) {
            ImGui::TableNextColumn();
            // On the button's text line, not at the top of its frame.
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(kButtonNames[i]);
            ImGui::TableNextColumn();
            ImGui::PushID(i);
            const char* shown = overlay.rebinding == i ? "press a key..." : set.keys[i];
            char label[64];
            std::snprintf(label, sizeof label, "%s##key", shown);
            if (ImGui::Button(label, ImVec2(-FLT_MIN, 0.0f))) {
                overlay.rebinding = i;
                overlay.rebind_note[0] = '\0';
            }
            trace_item(std::string("key ") + kButtonNames[i]);
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    if (ImGui::Button("Default keys")) {
        for (int i = 0; i < kPadButtons; ++i)
            std::snprintf(set.keys[i], sizeof set.keys[i], "%s", pad_default_key_name(i));
        overlay.keys_changed = true;
        overlay.rebind_note[0] = '\0';
    }
    trace_item("Default keys");
}

void stat_line(const char* format, uint32_t variable, const char* label)
{
    ImGui::Text(format, int(game_var_s16(variable)));
    ImGui::SameLine();
    ImGui::TextDisabled("%s", label);
}

void cheats_intro(MenuFrame&) { ImGui::TextDisabled("Cheats change how the game runs, not your saves."); }

void cheats_stats(MenuFrame&)
{
    heading("Vorl's hidden stats");
    ImGui::TextDisabled("Since the last load; save titles show one.");
    stat_line("Heart-flutter  %3d%%", VAR_g_stat_tokimeki, "nodes opened");
    stat_line("Dejection      %3d%%", VAR_g_stat_gakkuri, "Vorl's reactions");
    stat_line("Harumage       %3d%%", VAR_g_stat_harumage, "empty cells pressed");
    stat_line("Poison waves   %3d ", VAR_g_screensaver_count, "screensavers");
}

void mods_tab(MenuFrame&)
{
    overlay_menu_applied_mods(mods_applied());
    // What the load order or the mods folder held that no mod took, as the start said it.
    for (const std::string& note : mods_applied_folder_notes())
        start_note(note);
    ImGui::Spacing();
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextWrapped("Mods are chosen on the launcher's Mods tab and apply when the game starts.");
    // What the mods and packs said at the start, and every problem since, is there.
    ImGui::TextWrapped("Log: %s", vorl_log_path().c_str());
    ImGui::PopStyleColor();
    mods_menu();
}

// The environment's choices, once per run (and again after overlay_menu_reset). A tab name
// that names no tab is said, with the names that do, instead of opening on Settings unasked.
void read_environment()
{
    debug_focus = env_on("VORL_MENU_DEBUG");
    wanted_tab = nullptr;
    const char* wanted = env_text("VORL_MENU_TAB");
    if (!wanted)
        return;
    for (const char* label : kMenuTabs)
        if (SDL_strcasecmp(wanted, label) == 0)
            wanted_tab = label;
    if (!wanted_tab)
        vorl_say(stderr, "vorl: VORL_MENU_TAB=%s names no tab of the F1 menu (settings, controls, cheats or mods)\n",
                 wanted);
}

// The tab VORL_MENU_TAB names opens on the menu's first drawing in a run; its focus is
// traced like any item's.
bool tab(const char* label)
{
    const bool first = !first_draw_done && wanted_tab && std::strcmp(wanted_tab, label) == 0;
    const bool open = ImGui::BeginTabItem(label, nullptr, first ? ImGuiTabItemFlags_SetSelected : 0);
    trace_item(std::string("tab ") + label);
    return open;
}

// Below the pages: a separator and the row of buttons.
float footer_height()
{
    const ImGuiStyle& style = ImGui::GetStyle();
    return 2.0f * style.ItemSpacing.y + ImGui::GetFrameHeight();
}

// A tab's page fills the room the window keeps for pages, whatever the tab holds: the
// window keeps its place and size as tabs switch (a click where a tab was still finds it),
// and a page longer than the room scrolls inside it. The keyboard and pad cross into it.
template <typename Draw> void page(const char* id, float s, Draw draw)
{
    const float height = std::max(1.0f, ImGui::GetContentRegionAvail().y - footer_height());
    if (ImGui::BeginChild(id, ImVec2(0.0f, height), false, ImGuiWindowFlags_NavFlattened)) {
        ImGui::PushItemWidth(-160.0f * s);
        draw();
        ImGui::PopItemWidth();
    }
    ImGui::EndChild();
}

// A tab's page: the rows' widgets on that tab, between what the tab itself shows above
// and below them. Every page draws its rows, so a row placed on any tab is shown.
struct TabPage {
    const char* id;
    void (*above)(MenuFrame&);
    void (*below)(MenuFrame&);
};

// In the order of kMenuTabs.
constexpr TabPage kPages[] = {
    {"settings_page", settings_problems, nullptr},
    {"controls_page", nullptr, controls_tab},
    {"cheats_page", cheats_intro, cheats_stats},
    {"mods_page", nullptr, mods_tab},
};
static_assert(std::size(kPages) == std::size(kMenuTabs), "a page for every tab");

void tabs(MenuFrame& m)
{
    if (!first_draw_done)
        read_environment();
    if (!ImGui::BeginTabBar("tabs"))
        return;
    for (size_t i = 0; i < std::size(kMenuTabs); ++i) {
        if (!tab(kMenuTabs[i]))
            continue;
        const TabPage& shown = kPages[i];
        page(shown.id, m.s, [&] {
            if (shown.above)
                shown.above(m);
            row_widgets(m, kMenuTabs[i]);
            if (shown.below)
                shown.below(m);
        });
        ImGui::EndTabItem();
    }
    ImGui::EndTabBar();
    first_draw_done = true;
}

// Rows of controls the pages' room holds: the Settings page's, the longest of the pages
// the menu itself fills; the Mods page grows with the mods' own sections and scrolls.
constexpr float kPageRows = 11.0f;

// The window's height: title bar, tab row, the pages' room and the button row, within
// 0.95 of the viewport's height. Whole pixels, as the window's size is.
float menu_height(float vh)
{
    const ImGuiStyle& style = ImGui::GetStyle();
    const float frame = ImGui::GetFrameHeight();
    const float row = frame + style.ItemSpacing.y;
    const float chrome = frame + 2.0f * style.WindowPadding.y + row + 2.0f * style.ItemSpacing.y + frame;
    return std::floor(std::min(0.95f * vh, chrome + kPageRows * row));
}

} // namespace

const char* menu_button_name(int button)
{
    return button >= 0 && button < kPadButtons ? kButtonNames[button] : "";
}

float overlay_menu_scale(float vw, float vh) { return std::max(1.0f, std::min(vw / 640.0f, vh / 540.0f)); }

void overlay_menu_applied_mods(const std::vector<AppliedMod>& applied)
{
    if (applied.empty()) {
        ImGui::TextDisabled("No mods are on.");
        return;
    }
    for (const AppliedMod& mod : applied) {
        ImGui::BulletText("%s%s%s", mod.name.c_str(), mod.version.empty() ? "" : "  ", mod.version.c_str());
        if (!mod.nested.empty()) {
            ImGui::SameLine();
            ImGui::TextDisabled("%s", kModNestedMarker);
            if (ImGui::IsItemHovered()) {
                // Broken into lines: the sentence is wider than a small game window.
                ImGui::BeginTooltip();
                ImGui::PushTextWrapPos(ImGui::GetFontSize() * 30.0f);
                ImGui::TextUnformatted(mods_nested_hint(mod.folder, mod.nested).c_str());
                ImGui::PopTextWrapPos();
                ImGui::EndTooltip();
            }
            record_item("nested " + mod.folder);
        }
        char details[128];
        // Every file that takes part counts: replacements used, data files, scripts,
        // plugins and HD textures.
        const int files = mod.files_used + mod.other_files;
        int n = std::snprintf(details, sizeof details, "%d file%s", files, files == 1 ? "" : "s");
        if (mod.replaced_by_later != 0 && n >= 0 && size_t(n) < sizeof details)
            n += std::snprintf(details + n, sizeof details - n, ", %d replaced by later mods", mod.replaced_by_later);
        if (mod.skipped != 0 && n >= 0 && size_t(n) < sizeof details)
            std::snprintf(details + n, sizeof details - n, ", %d skipped", mod.skipped);
        ImGui::SameLine();
        ImGui::TextDisabled("(%s)", details);
        const ImVec4 red(1.f, 0.45f, 0.4f, 1.f);
        if (const int problems = data_files_with_problems(mod.folder)) {
            ImGui::SameLine();
            ImGui::TextColored(red, "%d data file%s with problems (see the log)", problems, problems == 1 ? "" : "s");
        }
        const ModStartProblems start = mod_start_problems(mod.folder);
        if (start.main_lua) {
            ImGui::SameLine();
            ImGui::TextColored(red, "main.lua failed (see the mod's log)");
            record_item("main.lua failed " + mod.folder);
        }
        if (start.plugins != 0) {
            ImGui::SameLine();
            ImGui::TextColored(red, "%d plugin%s not loaded (see the mod's log)", start.plugins,
                               start.plugins == 1 ? "" : "s");
            record_item("plugins not loaded " + mod.folder);
        }
    }
}

void overlay_menu_draw(float vx, float vy, float vw, float vh)
{
    if (!overlay.settings)
        return;
    MenuFrame m {*overlay.settings, overlay_menu_scale(vw, vh)};
    item_rects.clear();
    const float w = std::min(0.98f * vw, 600.0f * m.s);

    // The whole menu at 15 s pixels, title bar included.
    ImGuiIO& io = ImGui::GetIO();
    const float global_scale = io.FontGlobalScale;
    // Whole pixels: a fractional title bar makes the auto-fitted height come out a fraction
    // short of the content, and a needless scrollbar stays on.
    io.FontGlobalScale = std::round(15.0f * m.s) / ImGui::GetFont()->FontSize;
    ImGui::PushFont(ImGui::GetFont());
    // Paddings, spacings, roundings and the scrollbar grow with the font, so the menu keeps
    // its proportions at any size; the overlay's own style comes back after the menu.
    ImGuiStyle& style = ImGui::GetStyle();
    const ImGuiStyle overlay_style = style;
    style.ScaleAllSizes(m.s);

    ImGui::SetNextWindowPos(ImVec2(vx + vw * 0.5f, vy + vh * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(w, menu_height(vh)), ImGuiCond_Always);
    ImGui::SetNextWindowBgAlpha(0.92f);
    bool open = true;
    // The pages scroll, the window never does.
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    if (ImGui::Begin(kMenuTitle, &open, flags)) {
        ImGui::PushItemWidth(-160.0f * m.s);
        tabs(m);
        if (overlay.keys_changed) {
            overlay.keys_changed = false;
            m.flags |= kApplyKeys;
        }
        ImGui::Separator();
        if (ImGui::Button("Resume"))
            open = false;
        trace_item("Resume");
        ImGui::SameLine();
        if (ImGui::Button("Quit game"))
            m.flags |= kApplyQuit;
        trace_item("Quit game");
        ImGui::SameLine();
        ImGui::TextDisabled("Esc / F1 to close");
        ImGui::PopItemWidth();
    }
    ImGui::End();

    style = overlay_style;
    io.FontGlobalScale = global_scale;
    ImGui::PopFont();
    if (!open)
        menu_set_open(false);
    if (m.flags != 0 && overlay.apply)
        overlay.apply(m.flags);
}

void overlay_menu_reset()
{
    first_draw_done = false;
    last_traced.clear();
}

bool overlay_menu_item_rect(const char* name, float* x0, float* y0, float* x1, float* y1)
{
    const auto it = item_rects.find(name);
    if (it == item_rects.end())
        return false;
    *x0 = it->second.min.x;
    *y0 = it->second.min.y;
    *x1 = it->second.max.x;
    *y1 = it->second.max.y;
    return true;
}
