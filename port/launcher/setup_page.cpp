// The launcher's Setup page: discs, display and language.
#include "port/launcher/launcher_window.h"

#include "base/log.h"
#include "port/host/data_dir.h"
#include "port/discs/disc_import.h"
#include "port/settings/settings.h"
#include "port/settings/setting_widgets.h"
#include "port/launcher/file_dialogs.h"
#include "port/launcher/sub_jobs.h"

#include "imgui.h"

#include <string>
#include <vector>
#include <unistd.h>

namespace {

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

// The rows' widgets in their places, each section under its heading (the Language
// section goes on with the pack rows), after what the reading of settings.ini did not take
// as written.
void settings_sections(LauncherRun* run)
{
    const std::vector<std::string> findings = settings_file_findings();
    if (!findings.empty())
        ImGui::Spacing();
    for (const std::string& finding : findings)
        ImGui::TextWrapped("%s", finding.c_str());
    SettingsScreen screen;
    screen.settings = run->settings;
    screen.widget = &SettingRow::setup;
    screen.software = run->software;
    screen.window = run->window;
    screen.text_packs = &run->text_packs;
    screen.voice_packs = &run->voice_packs;
    screen.heading = heading;
    settings_rows_draw(screen, nullptr);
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
