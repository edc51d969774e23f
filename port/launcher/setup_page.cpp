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
#include <string>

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
    const std::string problem = there ? disc_image_problem(path, disc) : std::string();
    ImGui::Text(fmt, !there ? "not imported" : problem.empty() ? "ready" : "cut short, import it again");
    if (!problem.empty())
        ImGui::TextWrapped("%s", problem.c_str());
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

void window_size_combo(LauncherRun* run)
{
    Settings& set = *run->settings;
    ImGui::BeginDisabled(set.fullscreen != 0);
    char preview[32];
    std::snprintf(preview, sizeof preview, "%d x %d", set.width, set.height);
    if (ImGui::BeginCombo("Window size", preview)) {
        const WindowSize screen = usable_screen(run->window);
        for (const WindowSize& size : launcher_window_sizes(screen.width, screen.height)) {
            char label[32];
            std::snprintf(label, sizeof label, "%d x %d", size.width, size.height);
            if (ImGui::Selectable(label, size.width == set.width && size.height == set.height)) {
                set.width = size.width;
                set.height = size.height;
            }
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
}

void checkbox(const char* label, int* field)
{
    bool on = *field != 0;
    if (ImGui::Checkbox(label, &on))
        *field = on ? 1 : 0;
}

void display_section(LauncherRun* run)
{
    Settings& set = *run->settings;
    heading("Display");
    ImGui::RadioButton("Windowed", &set.fullscreen, 0);
    ImGui::SameLine();
    ImGui::RadioButton("Fullscreen", &set.fullscreen, 1);
    window_size_combo(run);
    const SettingRow& scale = *settings_row_of(&Settings::render_scale);
    ImGui::SliderInt(scale.setup_label, &set.render_scale, settings_row_slider_low(scale), scale.high,
                     set.render_scale != 0 ? "%dx" : run->software ? "Auto (1x)" : "Auto");
    ImGui::SameLine();
    if (set.render_scale == 0 && run->software)
        ImGui::TextDisabled("(1x: OpenGL draws in software here)");
    else if (set.render_scale == 0)
        ImGui::TextDisabled("(window resolution; 1x = original pixels)");
    else
        ImGui::TextDisabled("(%d x %d internal)", 320 * set.render_scale, 240 * set.render_scale);
    checkbox(settings_row_of(&Settings::vsync)->setup_label, &set.vsync);
    ImGui::SameLine();
    checkbox(settings_row_of(&Settings::smooth)->setup_label, &set.smooth);
    ImGui::SameLine();
    ImGui::TextDisabled("12/30 fps screens get in-between frames; game speed unchanged");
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

void language_section(LauncherRun* run)
{
    heading("Language");
    launcher_pack_combo("Text / subtitles", run->text_packs, run->settings->text_lang);
    launcher_pack_combo("Voices", run->voice_packs, run->settings->voice_lang);
    pack_rows(run);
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
    display_section(run);
    language_section(run);
    ImGui::PopItemWidth();
    // Where a player started from a desktop menu finds what the game said.
    ImGui::Spacing();
    launcher_disabled_wrapped(("Log: " + vorl_log_path()).c_str());
}
