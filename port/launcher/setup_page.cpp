// The launcher's Setup page: discs, display and language.
#include "port/launcher/launcher_window.h"

#include "base/log.h"
#include "port/host/data_dir.h"
#include "port/discs/disc_import.h"
#include "port/settings/settings.h"
#include "port/settings/settings_rows.h"
#include "port/launcher/file_dialogs.h"
#include "port/launcher/sub_jobs.h"

#include "imgui.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

constexpr WindowSize kWindowSizes[] = {{960, 720}, {1280, 960}, {1440, 1080}, {1600, 1200}, {1920, 1440}, {2560, 1920}};

const char kNoDialogHint[] =
    "Install zenity or kdialog to browse for files; without them, drop .cue files or a folder of subtitles on "
    "this window.";

// Beside a greyed "Add disc...": why, and the two ways that work without a dialog.
// One line, as the text it stands for: the rows below keep their places.
const char kNoDialogDiscs[] = "No zenity or kdialog to browse: drop .cue files here or run vorl --import FILE...";

void heading(const char* text)
{
    ImGui::Spacing();
    ImGui::TextUnformatted(text);
}

// A browse button: disabled while `busy` or without a dialog program (with a hint then).
bool browse_button(const char* label, bool busy, bool dialogs)
{
    ImGui::BeginDisabled(busy || !dialogs);
    const bool pressed = ImGui::Button(label);
    ImGui::EndDisabled();
    if (!dialogs && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        launcher_tooltip_wrapped(kNoDialogHint);
    return pressed;
}

// Dimmed text broken at the window's edge: a data folder's path may be longer than a line.
void disc_line(const char* fmt, int disc)
{
    char path[kDiscPathSize];
    const bool there = disc_image_path(data_dir(), disc, path, sizeof path) != 0;
    // An image cut short since its import is named here, before Play would find it.
    std::string why;
    const bool whole = !there || disc_image_whole(path, disc, why);
    ImGui::Text(fmt, !there ? "not imported" : whole ? "ready" : "cut short, import it again");
    if (!whole)
        ImGui::TextWrapped("%s", why.c_str());
}

void discs_section(LauncherRun* run)
{
    heading("Discs");
    disc_line("Disc 1 (Site A): %s", 1);
    disc_line("Disc 2 (Site B): %s", 2);
    if (browse_button("Add disc...", run->importing, run->dialogs)) {
        std::vector<std::string> paths;
        if (dialog_open_files("Choose a Quorvane disc", {"*.cue", "*.bin"}, "Disc image (.cue, .bin)", &paths) ==
            DialogResult::Ok)
            run->drop_queue.insert(run->drop_queue.end(), paths.begin(), paths.end());
    }
    ImGui::SameLine();
    if (run->dialogs)
        ImGui::TextDisabled("or drop .cue files on this window. Either disc, any order.");
    else
        ImGui::TextDisabled("%s", kNoDialogDiscs);
    if (run->importing)
        ImGui::ProgressBar(run->import->progress.load(std::memory_order_relaxed), ImVec2(-1.0f, 0.0f),
                           "Importing and verifying...");
    else if (!run->disc_status.empty())
        ImGui::TextWrapped("%s", run->disc_status.c_str());
}

// The usable part of the screen the launcher's window is on; 0 x 0 when SDL can't tell.
WindowSize usable_screen(SDL_Window* window)
{
    SDL_Rect r {};
    const int display = window ? SDL_GetWindowDisplayIndex(window) : -1;
    if (display < 0 || SDL_GetDisplayUsableBounds(display, &r) != 0)
        return {0, 0};
    return {r.w, r.h};
}

// Chosen only for a window: in fullscreen the list stays shut, showing the size kept.
void window_size_combo(LauncherRun* run, const char* label)
{
    Settings& set = *run->settings;
    ImGui::BeginDisabled(set.fullscreen != 0);
    char preview[32];
    std::snprintf(preview, sizeof preview, "%d x %d", set.width, set.height);
    if (ImGui::BeginCombo(label, preview)) {
        const WindowSize screen = usable_screen(run->window);
        for (const WindowSize& size : launcher_window_sizes(screen.width, screen.height)) {
            char choice[32];
            std::snprintf(choice, sizeof choice, "%d x %d", size.width, size.height);
            if (ImGui::Selectable(choice, size.width == set.width && size.height == set.height)) {
                settings_row_answer(*settings_row_of(&Settings::width), &set, size.width);
                settings_row_answer(*settings_row_of(&Settings::height), &set, size.height);
            }
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
}

// A row's widget on the page; its answer goes into the setting through the row.
void row_widget(LauncherRun* run, const SettingRow& row, const SettingWidget& w)
{
    Settings& set = *run->settings;
    switch (w.kind) {
    case kWidgetCheckbox: {
        bool on = set.*row.field != 0;
        if (ImGui::Checkbox(w.label, &on))
            settings_row_answer(row, &set, on ? 1 : 0);
        break;
    }
    case kWidgetRadio:
        for (int i = 0; w.choices[i]; ++i) {
            if (i > 0)
                ImGui::SameLine();
            if (ImGui::RadioButton(w.choices[i], set.*row.field == i))
                settings_row_answer(row, &set, i);
        }
        break;
    case kWidgetSlider: {
        int value = set.*row.field;
        if (ImGui::SliderInt(w.label, &value, settings_row_slider_low(row), row.high, w.format(value, run->software)))
            settings_row_answer(row, &set, value);
        break;
    }
    case kWidgetWindowSize: window_size_combo(run, w.label); break;
    case kWidgetPackCombo:
        launcher_pack_combo(w.label, std::strcmp(w.packs, "dub") == 0 ? run->voice_packs : run->text_packs,
                            settings_row_text(row, &set));
        break;
    default: break;
    }
}

// The rows' widgets in their places, each section under its heading; the Language section
// goes on with the pack rows.
void settings_sections(LauncherRun* run)
{
    const char* heading_drawn = nullptr;
    for (const SettingRow* row : settings_rows_shown(&SettingRow::setup)) {
        const SettingWidget& w = row->setup;
        if (w.heading && (!heading_drawn || std::strcmp(w.heading, heading_drawn) != 0))
            heading(w.heading);
        heading_drawn = w.heading;
        if (w.same_line)
            ImGui::SameLine(0.0f, w.gap > 0.0f ? w.gap : -1.0f);
        row_widget(run, *row, w);
        if (!w.note)
            continue;
        if (!w.note_below)
            ImGui::SameLine();
        const int value = row->type == kSettingInt ? run->settings->*row->field : 0;
        ImGui::TextDisabled("%s", w.note(value, run->software).c_str());
    }
}

// The pack job's progress or message when the action on `row` started it; false otherwise.
bool pack_status_draw(const LauncherRun* run, int row)
{
    if (run->pack_row != row)
        return false;
    if (run->sub_running)
        ImGui::TextDisabled("%s", sub_job_progress_text(*run->sub).c_str());
    else if (!run->pack_status.empty())
        ImGui::TextWrapped("%s", run->pack_status.c_str());
    else
        return false;
    return true;
}

void pack_rows(LauncherRun* run)
{
    for (int i = 0; i < kSubSourceCount; ++i) {
        const SubSource& source = kSubSources[i];
        ImGui::PushID(i);
        ImGui::BeginDisabled(run->sub_running);
        if (ImGui::Button(source.button)) {
            sub_download_start(run->sub, source);
            run->pack_row = i;
        }
        ImGui::SameLine();
        ImGui::TextDisabled("%s", source.credit);
        ImGui::EndDisabled();
        ImGui::PopID();
        ImGui::SameLine();
        pack_status_draw(run, i);
        ImGui::NewLine();
    }
    if (browse_button("Add subtitle folder...", run->sub_running, run->dialogs)) {
        std::string folder;
        if (dialog_select_folder("Folder with .ass or .srt subtitle files", &folder) == DialogResult::Ok) {
            sub_import_folder_start(run->sub, folder);
            run->pack_row = kPackRowFolder;
        }
    }
    ImGui::SameLine();
    if (!pack_status_draw(run, kPackRowFolder))
        launcher_disabled_wrapped(("Packs live in: " + data_dir_shown() + "lang").c_str());
}

} // namespace

std::vector<WindowSize> launcher_window_sizes(int screen_width, int screen_height)
{
    std::vector<WindowSize> fit;
    for (const WindowSize& size : kWindowSizes)
        if (screen_width <= 0 || screen_height <= 0 || (size.width <= screen_width && size.height <= screen_height))
            fit.push_back(size);
    if (fit.empty())
        fit.push_back(kWindowSizes[0]);
    return fit;
}

void launcher_pack_combo(const char* label, const std::vector<PackInfo>& packs, char* field)
{
    const PackInfo* shown = packs.empty() ? nullptr : &packs.front();
    for (const PackInfo& p : packs)
        if (p.id == field)
            shown = &p;
    if (!ImGui::BeginCombo(label, shown ? shown->label.c_str() : field))
        return;
    for (size_t i = 0; i < packs.size(); ++i) {
        ImGui::PushID(int(i));
        if (ImGui::Selectable(packs[i].label.c_str(), packs[i].id == field))
            std::snprintf(field, 64, "%s", packs[i].id.c_str());
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

void setup_page_draw(LauncherRun* run)
{
    // Narrow enough that the dimmed notes beside the sliders and combos fit the window.
    ImGui::PushItemWidth(300.0f);
    discs_section(run);
    settings_sections(run);
    pack_rows(run);
    ImGui::PopItemWidth();
    // Where a player started from a desktop menu finds what the game said; the game's
    // window makes it, so before a first start there is nothing there yet.
    ImGui::Spacing();
    const std::string log = vorl_log_path();
    const bool made = access(log.c_str(), F_OK) == 0;
    launcher_disabled_wrapped(((made ? "Log: " : "Log (made when the game starts): ") + log).c_str());
}
