// The launcher's Mods tab: the mods in load order, switched on and off and moved up and
// down (the mods setting and settings.ini change at once), each file's verdict from a
// check on a worker thread, New mod, and the export of originals on a worker thread with
// its progress. Nothing here changes the discs; mods take effect when the game starts.
#include "port/launcher/mods_tab.h"
#include "base/log.h"
#include "port/launcher/launcher_window.h"
#include "port/launcher/tool_run.h"
#include "port/host/guide_path.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "port/host/data_dir.h"
#include "port/settings/settings.h"
#include "port/mods/mods.h"
#include "base/job_state.h"

namespace {

// ---- State and jobs ----

const ImVec4 kRed(1.f, 0.45f, 0.4f, 1.f);
const ImVec4 kYellow(1.f, 0.85f, 0.4f, 1.f);
const ImVec4 kGreen(0.55f, 0.9f, 0.55f, 1.f);
// How long the launcher's close waits for a stopped check to end.
constexpr auto kCheckStopBound = std::chrono::seconds(5);

// The most of the details pane a file's path takes beside its verdict.
constexpr float kPathShare = 0.45f;

// One check of the list; the worker checks its own copy, so the tab's list may change
// meanwhile. `done` is published after the verdicts.
struct CheckJob {
    std::atomic<bool> done {false};
    std::atomic<bool> stop {false}; // asked when its list is replaced or the launcher closes
    std::vector<Mod> mods;
};

// One export of the originals; kJobDone is published after count and message.
struct ExportJob {
    std::atomic<JobState> state {kJobIdle};
    std::atomic<float> progress {0.f};
    int count = 0;
    char message[256] = "";
    std::string folder;
};

struct Tab {
    std::vector<Mod> mods;
    std::vector<std::string> folder_notes; // what the load order and the mods folder hold that no mod takes
    bool listed = false;
    bool checked = false;
    std::shared_ptr<CheckJob> check;
    std::shared_ptr<ExportJob> exporting;
    int selection = 0;
    char new_name[64] = "";
    bool naming = false;
    std::string status;
    std::string open_problem; // why the last folder asked for didn't open, with its path
};

Tab& tab()
{
    static Tab t;
    return t;
}

const char* or_null(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

void check_job_run(std::shared_ptr<CheckJob> job, std::string disc1, std::string disc2)
{
    mods_check(job->mods, or_null(disc1), or_null(disc2), &job->stop);
    job->done.exchange(true);
}

void export_job_run(std::shared_ptr<ExportJob> job, std::string disc1, std::string disc2)
{
    job->count = export_originals(disc1.c_str(), or_null(disc2), job->folder.c_str(), &job->progress, job->message,
                                  sizeof job->message);
    job->state.exchange(kJobDone);
}

// The mods setting from the list as it stands, written to settings.ini at once. An order
// longer than the setting holds is not cut (the cut-off mods would come back on): the
// change is not kept, and the list shows the order as it was.
void save_order(Settings* settings)
{
    const std::string order = mods_order_string(tab().mods);
    if (order.size() >= sizeof settings->mods) {
        vorl_say(stderr, "vorl: the mods' load order takes %zu bytes, more than settings.ini keeps; not saved\n",
                 order.size());
        return;
    }
    std::snprintf(settings->mods, sizeof settings->mods, "%s", order.c_str());
    launcher_save_settings(settings);
}

// ---- Small widgets ----

void text_colored_wrapped(const ImVec4& colour, const char* text)
{
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

void tooltip(const char* text)
{
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", text);
}

const char* plural(int n) { return n == 1 ? "" : "s"; }

// Takes a finished check over while the list still has the same mods, order and flags.
void take_finished_check()
{
    Tab& t = tab();
    if (!t.check || !t.check->done.load())
        return;
    const std::vector<Mod>& checked = t.check->mods;
    bool same = checked.size() == t.mods.size();
    for (size_t i = 0; same && i < checked.size(); ++i)
        same = checked[i].folder == t.mods[i].folder && checked[i].enabled == t.mods[i].enabled;
    if (same) {
        t.mods = checked;
        t.checked = true;
    }
    t.check.reset();
}

// The desktop opens folders through xdg-open; without it the opening fails here, where
// the tab can say so. It may wait for the file manager it starts, so it runs on a thread
// of its own, and what it mutters on standard error would reach the terminal as an error
// after the folder opened.
int open_with_desktop(const char* url)
{
    const std::string opener = tool_find("xdg-open");
    if (opener.empty())
        return -1;
    std::thread([argv = std::vector<std::string> {opener, url}] { tool_run(argv, nullptr, true); }).detach();
    return 0;
}

ModsTabUrlOpener g_url_opener = open_with_desktop;

// ---- The tab's parts ----

void new_mod_control(Settings* settings)
{
    Tab& t = tab();
    if (!t.naming) {
        if (ImGui::Button("New mod...")) {
            t.naming = true;
            t.new_name[0] = '\0';
        }
        return;
    }
    ImGui::SetNextItemWidth(180);
    if (ImGui::IsWindowAppearing() || !ImGui::IsAnyItemActive())
        ImGui::SetKeyboardFocusHere();
    bool create = ImGui::InputTextWithHint("##name", "Mod name", t.new_name, sizeof t.new_name,
                                           ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::SameLine();
    create |= ImGui::Button("Create");
    ImGui::SameLine();
    if (ImGui::Button("Cancel"))
        t.naming = false;
    if (create)
        mods_tab_create(settings, t.new_name);
}

void export_button(bool has_disc1, bool running)
{
    ImGui::BeginDisabled(!has_disc1 || running);
    if (ImGui::Button("Export originals"))
        mods_tab_export();
    ImGui::EndDisabled();
    tooltip("Writes every picture, voice and file of your discs to mods/_originals,\nas files a mod can replace. Copy "
            "the ones you want to change into your mod.");
}

void result_line(bool has_disc1, bool running)
{
    Tab& t = tab();
    if (running) {
        ImGui::ProgressBar(t.exporting->progress.load(std::memory_order_relaxed), ImVec2(-1, 0),
                           "Exporting originals...");
    } else if (t.exporting && t.exporting->state.load() == kJobDone) {
        if (t.exporting->count > 0) {
            ImGui::Text("Exported %d files to mods/_originals.", t.exporting->count);
            ImGui::SameLine();
            if (ImGui::SmallButton("Open"))
                mods_tab_open_folder(t.exporting->folder);
        } else {
            ImGui::TextColored(kRed, "Export failed: %s", t.exporting->message);
        }
    } else if (!t.status.empty()) {
        ImGui::TextWrapped("%s", t.status.c_str());
    } else if (!has_disc1) {
        ImGui::TextDisabled("Import disc 1 on the Setup tab to check and use mods.");
    }
}

void mod_list(Settings* settings)
{
    Tab& t = tab();
    launcher_disabled_wrapped("Load order: when two mods change the same file, the lower one wins.");
    for (const std::string& note : t.folder_notes)
        text_colored_wrapped(kYellow, note.c_str());
    for (int i = 0; i < int(t.mods.size()); ++i) {
        ImGui::PushID(i);
        bool on = t.mods[size_t(i)].enabled != 0;
        if (ImGui::Checkbox("##on", &on)) {
            mods_tab_set_enabled(settings, i, on);
            ImGui::PopID();
            break;
        }
        const Mod& m = t.mods[size_t(i)];
        ImGui::SameLine();
        const std::string label = m.version.empty() ? m.name : m.name + "  " + m.version;
        if (ImGui::Selectable(label.c_str(), i == t.selection))
            t.selection = i;
        if (!m.nested.empty()) {
            ImGui::SameLine();
            ImGui::TextDisabled("%s", kModNestedMarker);
            if (ImGui::IsItemHovered())
                launcher_tooltip_wrapped(mods_nested_hint(m.folder, m.nested).c_str());
        }
        if (t.checked && m.problem_count) {
            ImGui::SameLine();
            ImGui::TextColored(kRed, "%d problem%s", m.problem_count, plural(m.problem_count));
        } else if (t.checked && m.note_count) {
            ImGui::SameLine();
            ImGui::TextColored(kYellow, "%d note%s", m.note_count, plural(m.note_count));
        }
        ImGui::PopID();
    }
}

void file_rows(const Mod& m, bool checked)
{
    // The path takes its own width up to a bound, the verdict and its sentence the rest of
    // the pane, wrapping there: a long path can't squeeze the sentence into a sliver. A
    // path past the bound is cut at the column's edge and shown whole on hover.
    float path_width = 0.0f;
    for (const ModFile& f : m.files)
        path_width = std::max(path_width, ImGui::CalcTextSize(f.path.c_str()).x);
    path_width = std::min(path_width, kPathShare * ImGui::GetContentRegionAvail().x);
    if (!ImGui::BeginTable("files", 2, ImGuiTableFlags_RowBg))
        return;
    ImGui::TableSetupColumn("file", ImGuiTableColumnFlags_WidthFixed, path_width);
    ImGui::TableSetupColumn("verdict", ImGuiTableColumnFlags_WidthStretch);
    for (const ModFile& f : m.files) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(f.path.c_str());
        if (ImGui::GetItemRectSize().x > path_width)
            tooltip(f.path.c_str());
        ImGui::TableNextColumn();
        // An HD texture with a note (named after no texture) is never drawn.
        if (f.status == kModError || (f.kind == ModFileKind::Texture && f.status == kModNote)) {
            ImGui::TextColored(f.status == kModError ? kRed : kYellow, "not used");
        } else if (!checked) {
            ImGui::TextDisabled("checking...");
            continue;
        } else {
            ImGui::TextColored(f.status == kModNote ? kYellow : kGreen, "used");
        }
        if (!f.message.empty())
            ImGui::TextWrapped("%s", f.message.c_str());
    }
    ImGui::EndTable();
}

void mod_code(const Mod& m)
{
    if (!m.has_main_lua && m.plugin_files.empty() && m.notes.empty())
        return;
    ImGui::Spacing();
    ImGui::TextUnformatted("Code");
    ImGui::Separator();
    if (m.has_main_lua)
        ImGui::BulletText("Script: main.lua (%d Lua file%s)", int(m.lua_files.size()), plural(int(m.lua_files.size())));
    else if (!m.lua_files.empty())
        ImGui::BulletText("Lua files without a main.lua (not run)");
    for (const std::string& p : m.plugin_files)
        ImGui::BulletText("Plugin: %s", p.c_str());
    // A script or plugin that won't load, with why (a Main.lua, a .dll).
    for (const ModNote& note : m.notes)
        text_colored_wrapped(kYellow, (note.path + ": " + note.message).c_str());
    launcher_disabled_wrapped("Script and plugin messages appear in the F1 menu's Mods tab.");
}

void mod_detail(Settings* settings)
{
    Tab& t = tab();
    if (t.selection < 0 || t.selection >= int(t.mods.size()))
        return;
    const int i = t.selection;
    ImGui::BeginDisabled(i == 0);
    if (ImGui::Button("Move up")) {
        mods_tab_move(settings, i, -1);
        ImGui::EndDisabled();
        return;
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::BeginDisabled(i + 1 >= int(t.mods.size()));
    if (ImGui::Button("Move down")) {
        mods_tab_move(settings, i, 1);
        ImGui::EndDisabled();
        return;
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    const Mod& m = t.mods[size_t(i)];
    if (ImGui::Button("Open folder"))
        mods_tab_open_folder(mods_dir() + "/" + m.folder);

    ImGui::Separator();
    ImGui::TextUnformatted(m.name.c_str());
    if (!m.version.empty()) {
        ImGui::SameLine();
        ImGui::TextDisabled("%s", m.version.c_str());
    }
    if (!m.author.empty())
        ImGui::TextDisabled("by %s", m.author.c_str());
    ImGui::TextDisabled("Folder: mods/%s", m.folder.c_str());
    if (!m.description.empty()) {
        ImGui::Spacing();
        ImGui::TextWrapped("%s", m.description.c_str());
    }

    ImGui::Spacing();
    ImGui::TextUnformatted("Files");
    ImGui::Separator();
    if (m.files.empty() && !m.has_main_lua && m.plugin_files.empty() && m.data_files.empty()) {
        const std::string text = "Nothing in this mod yet. Replacement files go in folders named after the archive "
                                 "(SITEA.BIN/0631.png), a script in main.lua. The guide: " +
            modding_guide_path();
        launcher_disabled_wrapped(text.c_str());
    }
    file_rows(m, t.checked);
    if (m.texture_count) {
        ImGui::Spacing();
        ImGui::BulletText("Texture pack: %d HD texture%s", m.texture_count, plural(m.texture_count));
    }
    mod_code(m);
    if (!m.ignored.empty()) {
        ImGui::Spacing();
        ImGui::TextDisabled("Ignored (not named like a replacement):");
        for (const std::string& p : m.ignored) {
            const std::string meant = mod_near_name(p);
            if (meant.empty())
                ImGui::BulletText("%s", p.c_str());
            else
                ImGui::BulletText("%s (did you mean %s?)", p.c_str(), meant.c_str());
        }
    }
}

} // namespace

void launcher_tooltip_wrapped(const char* text)
{
    // A sentence on one line may be wider than the window, which cuts its end off.
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 30.0f);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

void launcher_disabled_wrapped(const char* text)
{
    text_colored_wrapped(ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled), text);
}

// ---- The tab's interface ----

bool mods_tab_disc_paths(std::string& disc1, std::string& disc2)
{
    char path[1024];
    disc1 = disc_image_path(data_dir(), 1, path, sizeof path) ? path : "";
    disc2 = disc_image_path(data_dir(), 2, path, sizeof path) ? path : "";
    return !disc1.empty();
}

std::string mods_tab_folder_url(const std::string& folder)
{
    std::string url = "file://";
    for (unsigned char c : folder) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr("/-_.~:", c)) {
            url += char(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            url += hex;
        }
    }
    return url;
}

void mods_tab_open_folder(const std::string& folder)
{
    Tab& t = tab();
    if (g_url_opener(mods_tab_folder_url(folder).c_str()) == 0)
        t.open_problem.clear();
    else
        t.open_problem = "Can't open folders here (xdg-open is not installed). Open it by hand: " + folder;
}

const std::string& mods_tab_open_problem() { return tab().open_problem; }

void mods_tab_set_url_opener(ModsTabUrlOpener opener) { g_url_opener = opener ? opener : open_with_desktop; }

bool mods_tab_create(Settings* settings, const char* name)
{
    Tab& t = tab();
    std::string folder;
    if (!mod_create(name, folder, t.status))
        return false;
    t.status = "Created mods/" + folder + ". Add replacement files to it.";
    t.naming = false;
    t.mods = mods_list(settings->mods);
    for (size_t i = 0; i < t.mods.size(); ++i)
        if (t.mods[i].folder == folder)
            t.selection = int(i);
    save_order(settings);
    mods_tab_refresh(settings);
    mods_tab_open_folder(mods_dir() + "/" + folder);
    return true;
}

void mods_tab_export()
{
    auto job = std::make_shared<ExportJob>();
    job->folder = mods_dir() + "/_originals";
    job->state.exchange(kJobRunning);
    tab().exporting = job;
    std::string d1, d2;
    mods_tab_disc_paths(d1, d2);
    std::thread(export_job_run, job, d1, d2).detach();
}

JobState mods_tab_export_state(int* count)
{
    const std::shared_ptr<ExportJob>& job = tab().exporting;
    const JobState state = job ? job->state.load() : kJobIdle;
    if (count)
        *count = state == kJobDone ? job->count : 0;
    return state;
}

const std::string& mods_tab_status() { return tab().status; }

int mods_tab_selection() { return tab().selection; }

void mods_tab_refresh(Settings* settings)
{
    Tab& t = tab();
    t.mods = mods_list(settings->mods);
    t.folder_notes = mods_folder_notes(settings->mods);
    t.listed = true;
    t.checked = false;
    t.selection = std::max(0, std::min(t.selection, int(t.mods.size()) - 1));
    if (t.check)
        t.check->stop = true;
    auto job = std::make_shared<CheckJob>();
    job->mods = t.mods;
    t.check = job;
    std::string d1, d2;
    mods_tab_disc_paths(d1, d2);
    std::thread(check_job_run, job, d1, d2).detach();
}

void mods_tab_set_enabled(Settings* settings, int index, bool on)
{
    Tab& t = tab();
    if (index < 0 || index >= int(t.mods.size()))
        return;
    t.mods[size_t(index)].enabled = on ? 1 : 0;
    save_order(settings);
    mods_tab_refresh(settings);
}

void mods_tab_move(Settings* settings, int index, int step)
{
    Tab& t = tab();
    const int to = index + step;
    if (index < 0 || to < 0 || index >= int(t.mods.size()) || to >= int(t.mods.size()))
        return;
    std::swap(t.mods[size_t(index)], t.mods[size_t(to)]);
    t.selection = to;
    save_order(settings);
    mods_tab_refresh(settings);
}

const std::vector<Mod>& mods_tab_list(bool* checked)
{
    take_finished_check();
    if (checked)
        *checked = tab().checked;
    return tab().mods;
}

const std::vector<std::string>& mods_tab_folder_notes() { return tab().folder_notes; }

bool mods_tab_checking() { return tab().check != nullptr; }

void mods_tab_shutdown()
{
    const std::shared_ptr<CheckJob> job = tab().check;
    if (!job)
        return;
    job->stop = true;
    // The check's compiles end at their next slice: a moment; its other checks read
    // files of bounded size.
    const auto bound = std::chrono::steady_clock::now() + kCheckStopBound;
    while (!job->done.load() && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// ---- Drawing the tab ----

void mods_tab_draw(Settings* settings)
{
    Tab& t = tab();
    if (!t.listed)
        mods_tab_refresh(settings);
    take_finished_check();
    std::string d1, d2;
    const bool has_disc1 = mods_tab_disc_paths(d1, d2);

    ImGui::TextWrapped("Mods replace pictures, text, voices and other game files with your own. They are applied "
                       "when you press Play; your discs are never changed.");
    if (ImGui::Button("Open mods folder"))
        mods_tab_open_folder(mods_dir());
    ImGui::SameLine();
    if (ImGui::Button("Refresh"))
        mods_tab_refresh(settings);
    ImGui::SameLine();
    new_mod_control(settings);
    ImGui::SameLine();
    const bool running = t.exporting && t.exporting->state.load() == kJobRunning;
    export_button(has_disc1, running);
    result_line(has_disc1, running);
    if (!t.open_problem.empty())
        text_colored_wrapped(kRed, t.open_problem.c_str());

    bool dump = settings->dump_textures != 0;
    if (ImGui::Checkbox("Save the game's textures while playing", &dump)) {
        settings->dump_textures = dump ? 1 : 0;
        launcher_save_settings(settings);
    }
    tooltip("Every picture the game draws is saved to the texture_dump folder, named for a\ntexture pack: upscale one, "
            "keep its name, put it in a mod's textures folder.");

    ImGui::Separator();
    if (t.mods.empty()) {
        ImGui::Spacing();
        const std::string text = "No mods installed. Put a mod's folder in the mods folder, or make one with New "
                                 "mod. How mods work: " +
            modding_guide_path();
        launcher_disabled_wrapped(text.c_str());
        return;
    }
    const float height = ImGui::GetContentRegionAvail().y;
    ImGui::BeginChild("modlist", ImVec2(ImGui::GetContentRegionAvail().x * 0.42f, height), true);
    mod_list(settings);
    ImGui::EndChild();
    ImGui::SameLine();
    ImGui::BeginChild("moddetail", ImVec2(0, height), true);
    mod_detail(settings);
    ImGui::EndChild();
}
