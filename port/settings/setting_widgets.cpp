/*
 * Draws settings rows as Dear ImGui widgets and tells the caller which kinds of setting changed.
 * settings_rows_draw walks the rows a screen shows and passes each to setting_widget_draw, which
 * places it, has the drawer for its kind run, then adds the note. A drawer reads the value from
 * the screen's Settings record and hands a new one back through the row's answer function, whose
 * result travels up as "changed". The caller receives the apply flags of the changed rows,
 * combined.
 */
#include "port/settings/setting_widgets.h"

#include "imgui.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

namespace {

// Smallest first: settings_window_sizes falls back to the first entry when none fits.
constexpr WindowSize kWindowSizes[] = {{960, 720}, {1280, 960}, {1440, 1080}, {1600, 1200}, {1920, 1440}, {2560, 1920}};

void item_drawn(const SettingsScreen& screen, const std::string& name, bool framed)
{
    if (screen.drawn)
        screen.drawn(name, framed);
}

const char* widget_name(const SettingWidget& w) { return w.name ? w.name : w.label; }

bool checkbox(const SettingsScreen& screen, const SettingRow& row, const SettingWidget& w)
{
    bool on = screen.settings->*row.field != 0;
    // The answer is taken only in the frame of the click, and a click whose answer returns false
    // counts as no change.
    const bool changed = ImGui::Checkbox(w.label, &on) && settings_row_answer(row, screen.settings, on ? 1 : 0);
    item_drawn(screen, widget_name(w), false);
    return changed;
}

bool radio_buttons(const SettingsScreen& screen, const SettingRow& row, const SettingWidget& w)
{
    bool changed = false;
    // The list ends at a null entry, and a choice's position is the value stored: picking the
    // third stores 2.
    for (int i = 0; w.choices[i]; ++i) {
        if (i > 0)
            ImGui::SameLine();
        if (ImGui::RadioButton(w.choices[i], screen.settings->*row.field == i))
            changed |= settings_row_answer(row, screen.settings, i);
        item_drawn(screen, w.choices[i], false);
    }
    return changed;
}

bool slider(const SettingsScreen& screen, const SettingRow& row, const SettingWidget& w)
{
    // ImGui edits this copy, so the record changes only through the row's answer. The format text
    // is picked from the value before this frame's drag.
    int value = screen.settings->*row.field;
    const bool moved =
        ImGui::SliderInt(w.label, &value, settings_row_slider_low(row), row.high, w.format(value, screen.software));
    const bool changed = moved && settings_row_answer(row, screen.settings, value);
    item_drawn(screen, widget_name(w), true);
    return changed;
}

// The usable part of the screen the window is on; 0 x 0 when SDL can't tell.
WindowSize usable_screen(SDL_Window* window)
{
    SDL_Rect r {};
    const int display = window ? SDL_GetWindowDisplayIndex(window) : -1;
    // A missing window and a failed SDL call both end as 0 x 0, for which settings_window_sizes
    // offers the whole table.
    if (display < 0 || SDL_GetDisplayUsableBounds(display, &r) != 0)
        return {0, 0};
    return {r.w, r.h};
}

// Chosen only for a window: in fullscreen the list stays shut, showing the size kept.
bool window_sizes(const SettingsScreen& screen, const SettingRow& row, const SettingWidget& w)
{
    Settings& set = *screen.settings;
    bool changed = false;
    ImGui::BeginDisabled(set.fullscreen != 0);
    char preview[32];
    std::snprintf(preview, sizeof preview, "%d x %d", set.width, set.height);
    if (ImGui::BeginCombo(w.label, preview)) {
        const WindowSize usable = usable_screen(screen.window);
        for (const WindowSize& size : settings_window_sizes(usable.width, usable.height)) {
            char choice[32];
            std::snprintf(choice, sizeof choice, "%d x %d", size.width, size.height);
            // A size not in the table, such as 1000 x 700, still shows in the preview, with no
            // entry marked.
            if (ImGui::Selectable(choice, size.width == set.width && size.height == set.height)) {
                changed |= settings_row_answer(row, &set, size.width);
                // The row passed in takes the width alone; the height goes through its own row.
                // With |= both answers are always taken, where || could skip the second.
                changed |= settings_row_answer(*settings_row_of(&Settings::height), &set, size.height);
            }
            item_drawn(screen, std::string("size ") + choice, false);
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    item_drawn(screen, widget_name(w), true);
    return changed;
}

// The list shows the pack the setting names, else the first one (the built-in entry).
bool pack_list(const SettingsScreen& screen, const SettingRow& row, const SettingWidget& w)
{
    static const std::vector<PackInfo> kNoPacks;
    const std::vector<PackInfo>* given = std::strcmp(w.packs, "dub") == 0 ? screen.voice_packs : screen.text_packs;
    const std::vector<PackInfo>& packs = given ? *given : kNoPacks;
    const char* value = settings_row_text(row, screen.settings);
    // Settled before the list is drawn, so a pick shows here from the next frame. With no packs it
    // is the setting's raw text.
    const char* preview = packs.empty() ? value : packs.front().label.c_str();
    for (const PackInfo& p : packs)
        if (p.id == value)
            preview = p.label.c_str();
    bool changed = false;
    if (ImGui::BeginCombo(w.label, preview)) {
        for (size_t i = 0; i < packs.size(); ++i) {
            // Keeps entries with equal labels apart, as ImGui derives an item's ID from its label.
            ImGui::PushID(int(i));
            if (ImGui::Selectable(packs[i].label.c_str(), packs[i].id == value))
                changed |= settings_row_answer_text(row, screen.settings, packs[i].id.c_str());
            item_drawn(screen, "pack " + packs[i].id, false);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    item_drawn(screen, widget_name(w), true);
    return changed;
}

// No default: a kind added to the rows is drawn here, or the build warns.
bool widget(const SettingsScreen& screen, const SettingRow& row, const SettingWidget& w)
{
    switch (w.kind) {
    // No item is drawn, but setting_widget_draw still adds the row's note.
    case kWidgetNone: return false;
    case kWidgetCheckbox: return checkbox(screen, row, w);
    case kWidgetRadio: return radio_buttons(screen, row, w);
    case kWidgetSlider: return slider(screen, row, w);
    case kWidgetWindowSize: return window_sizes(screen, row, w);
    case kWidgetPackCombo: return pack_list(screen, row, w);
    }
    return false;
}

// Dimmed text for the setting's value as it now stands.
void note(const SettingsScreen& screen, const SettingRow& row, const SettingWidget& w)
{
    if (!w.note)
        return;
    // Read after the widget has run, so the note already follows this frame's answer. A text row
    // has no number and passes 0.
    const int value = row.type == kSettingInt ? screen.settings->*row.field : 0;
    if (!w.note_below)
        ImGui::SameLine();
    ImGui::TextDisabled("%s", w.note(value, screen.software).c_str());
}

} // namespace

std::vector<WindowSize> settings_window_sizes(int screen_width, int screen_height)
{
    std::vector<WindowSize> fit;
    // For a usable 1920 x 1040, 960 x 720 and 1280 x 960 stay, while 1440 x 1080 is too tall.
    for (const WindowSize& size : kWindowSizes)
        if (screen_width <= 0 || screen_height <= 0 || (size.width <= screen_width && size.height <= screen_height))
            fit.push_back(size);
    if (fit.empty())
        fit.push_back(kWindowSizes[0]);
    return fit;
}

bool setting_widget_draw(const SettingsScreen& screen, const SettingRow& row, const SettingWidget& w)
{
    // A gap of 20 at scale 1.5 gives 30 pixels; -1 asks ImGui for its default spacing.
    if (w.same_line)
        ImGui::SameLine(0.0f, w.gap > 0.0f ? w.gap * screen.scale : -1.0f);
    const bool changed = widget(screen, row, w);
    note(screen, row, w);
    return changed;
}

int settings_rows_draw(const SettingsScreen& screen, const char* tab)
{
    int flags = 0;
    const char* heading_drawn = nullptr;
    for (const SettingRow* row : settings_rows_shown(screen.widget)) {
        const SettingWidget& w = row->*screen.widget;
        // A row without a tab is drawn only when the caller passes no tab.
        if (tab && (!w.tab || std::strcmp(w.tab, tab) != 0))
            continue;
        if (w.heading && screen.heading && (!heading_drawn || std::strcmp(w.heading, heading_drawn) != 0))
            screen.heading(w.heading);
        // A row without a heading resets this, so rows headed A, A, none, A print A twice. Rows
        // skipped for their tab leave it alone.
        heading_drawn = w.heading;
        if (screen.before)
            screen.before();
        if (setting_widget_draw(screen, *row, w))
            flags |= row->apply;
    }
    return flags;
}
