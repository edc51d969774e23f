// The Mods tab's work without a window: the folder URL, the list's order and on/off flags
// reaching the mods setting and settings.ini with the check of the latest list taken over
// when it ends, New mod, the export of originals from disc 1 alone, and the files' table
// drawn at the launcher's size.
#include "port/launcher/mods_tab.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "port/host/guide_path.h"
#include "port/settings/settings.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "tests/fixtures/game_discs.h"
#include "tests/port/overlay/overlay_test_util.h"
#include "tests/port/packs/packs_test_util.h"
#include "tests/support/wait_for.h"

using namespace launcher_test;

namespace {

TEST(ModsTab, FolderUrls)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/home/me/mods", "file:///home/me/mods"},
        {"/a b/My Mod", "file:///a%20b/My%20Mod"},
        {"/x-y_z.~:1", "file:///x-y_z.~:1"},
        {"/caf\xc3\xa9/100%/#?&'\"", "file:///caf%C3%A9/100%25/%23%3F%26%27%22"},
    };
    for (const auto& [path, url] : cases)
        EXPECT_EQ(mods_tab_folder_url(path), url) << path;
}

// The process's data folder, emptied: each test makes the mods and files it reads.
std::string empty_data_folder()
{
    const std::string data = data_folder();
    for (const auto& e : fs::directory_iterator(data))
        fs::remove_all(e.path());
    return data;
}

// The list after the check of its present state has ended.
std::vector<Mod> checked_list()
{
    bool checked = false;
    EXPECT_TRUE(vorl_test::wait_for(
        [&] {
            mods_tab_list(&checked);
            return checked;
        },
        std::chrono::seconds(60)));
    return mods_tab_list(&checked);
}

std::string order_of(const std::vector<Mod>& mods)
{
    std::string out;
    for (const Mod& m : mods)
        out += (out.empty() ? "" : " ") + std::string(m.enabled ? "+" : "-") + m.folder;
    return out;
}

TEST(ModsTab, OrderAndFlagsGoToSettingsIniAtOnce)
{
    const std::string data = empty_data_folder();
    for (const char* m : {"alpha", "beta", "gamma"}) {
        fs::create_directories(data + "/mods/" + m + "/SITEA.BIN");
        write_file(data + "/mods/" + m + "/SITEA.BIN/0631.png", "not a picture");
    }
    Settings s;
    settings_defaults(&s);
    mods_tab_refresh(&s);
    EXPECT_EQ(order_of(checked_list()), "+alpha +beta +gamma");

    // Off and on again at once: two checks, the second one's verdicts are shown.
    mods_tab_set_enabled(&s, 1, false);
    mods_tab_set_enabled(&s, 1, true);
    mods_tab_set_enabled(&s, 1, false);
    EXPECT_EQ(std::string(s.mods), "+alpha|-beta|+gamma");
    EXPECT_NE(read_file(data + "/settings.ini").find("\nmods = +alpha|-beta|+gamma\n"), std::string::npos);
    std::vector<Mod> list = checked_list();
    EXPECT_EQ(order_of(list), "+alpha -beta +gamma");
    EXPECT_EQ(list[0].problem_count, 1) << "without discs every file is a problem";

    mods_tab_move(&s, 2, -1);
    EXPECT_EQ(std::string(s.mods), "+alpha|+gamma|-beta");
    mods_tab_move(&s, 0, -1); // the first can't go up
    mods_tab_move(&s, 2, 1); // nor the last down
    EXPECT_EQ(std::string(s.mods), "+alpha|+gamma|-beta");
    EXPECT_NE(read_file(data + "/settings.ini").find("\nmods = +alpha|+gamma|-beta\n"), std::string::npos);
    EXPECT_EQ(order_of(checked_list()), "+alpha +gamma -beta");
}

// A load order the listing reads otherwise than it seems to ask is said above the list;
// the order written back from the list holds no such piece.
TEST(ModsTab, LoadOrderPiecesPassedOverAreNamed)
{
    const std::string data = empty_data_folder();
    for (const char* m : {"alpha", "beta"})
        fs::create_directories(data + "/mods/" + m);
    Settings s;
    settings_defaults(&s);
    std::snprintf(s.mods, sizeof s.mods, "%s", "+alpha| -beta");
    mods_tab_refresh(&s);
    EXPECT_EQ(order_of(checked_list()), "+alpha +beta");
    ASSERT_EQ(mods_tab_folder_notes().size(), 1u);
    EXPECT_NE(mods_tab_folder_notes()[0].find("\" -beta\" is ignored"), std::string::npos)
        << mods_tab_folder_notes()[0];

    mods_tab_set_enabled(&s, 1, false);
    EXPECT_EQ(std::string(s.mods), "+alpha|-beta");
    EXPECT_TRUE(mods_tab_folder_notes().empty());
    checked_list();
}

std::vector<std::string> g_opened;

int record_url(const char* url)
{
    g_opened.push_back(url);
    return 0;
}

TEST(ModsTab, NewModIsSelectedAndOpenedAndANameTakenTwiceIsRefused)
{
    const std::string data = empty_data_folder();
    fs::create_directories(data + "/mods/AAA");
    fs::create_directories(data + "/mods/ZZZ");
    g_opened.clear(); // other tests open folders through the same recorder
    mods_tab_set_url_opener(record_url);
    Settings s;
    settings_defaults(&s);
    mods_tab_refresh(&s);

    ASSERT_TRUE(mods_tab_create(&s, "My Mod"));
    EXPECT_EQ(mods_tab_status(), "Created mods/My Mod. Add replacement files to it.");
    bool checked = false;
    const std::vector<Mod>& list = mods_tab_list(&checked);
    ASSERT_GE(mods_tab_selection(), 0);
    ASSERT_LT(size_t(mods_tab_selection()), list.size());
    EXPECT_EQ(list[size_t(mods_tab_selection())].folder, "My Mod");
    EXPECT_NE(std::string(s.mods).find("+My Mod"), std::string::npos) << s.mods;
    EXPECT_NE(read_file(data + "/settings.ini").find("My Mod"), std::string::npos);
    ASSERT_EQ(g_opened.size(), 1u);
    EXPECT_EQ(g_opened[0], mods_tab_folder_url(data + "/mods/My Mod"));
    EXPECT_NE(g_opened[0].find("/My%20Mod"), std::string::npos);

    // The same name again: the reason is shown, nothing is opened, the selection stays.
    const int selection = mods_tab_selection();
    EXPECT_FALSE(mods_tab_create(&s, "My Mod"));
    EXPECT_FALSE(mods_tab_status().empty());
    EXPECT_EQ(mods_tab_status().rfind("Created", 0), std::string::npos) << mods_tab_status();
    EXPECT_EQ(g_opened.size(), 1u);
    EXPECT_EQ(mods_tab_selection(), selection);
    mods_tab_set_url_opener(nullptr);
    checked_list();
}

int refuse_url(const char*) { return -1; }

// A folder that can't be opened is said, with its whole path to find it by hand: when the
// desktop refuses it, and when no xdg-open is there to ask.
TEST(ModsTab, FolderThatDoesNotOpenIsNamedInFull)
{
    const std::string data = empty_data_folder();
    Settings s;
    settings_defaults(&s);
    mods_tab_refresh(&s);
    const std::string problem =
        "Can't open folders here (xdg-open is not installed). Open it by hand: " + data + "/mods";
    mods_tab_set_url_opener(refuse_url);
    mods_tab_open_folder(data + "/mods");
    EXPECT_EQ(mods_tab_open_problem(), problem);
    mods_tab_set_url_opener(record_url);
    mods_tab_open_folder(data + "/mods");
    EXPECT_EQ(mods_tab_open_problem(), "");

    const char* path = std::getenv("PATH");
    const std::string kept = path ? path : "";
    ::setenv("PATH", data.c_str(), 1);
    mods_tab_set_url_opener(nullptr);
    mods_tab_open_folder(data + "/mods");
    EXPECT_EQ(mods_tab_open_problem(), problem);
    ::setenv("PATH", kept.c_str(), 1);
    checked_list();
}

// A folder opened well leaves the terminal alone: the desktop's opener may complain on
// standard error while it succeeds, and that must not read as an error.
TEST(ModsTab, TheOpenersMutteringStaysOffTheTerminal)
{
    const std::string data = empty_data_folder();
    const std::string bin = data + "/bin", marker = bin + "/xdg-open.opened";
    fs::create_directories(bin);
    // The script finds its marker beside itself: the data folder's name holds quotes.
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\necho \"xdg-open: complaint\" >&2\n"
                                        "echo \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.opened\"\n";
    fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    const std::string kept = path ? path : "";
    ::setenv("PATH", (bin + ":" + kept).c_str(), 1);
    mods_tab_set_url_opener(nullptr);
    testing::internal::CaptureStderr();
    mods_tab_open_folder(data + "/mods");
    const bool opened = vorl_test::wait_for([&] { return fs::exists(marker); });
    const std::string said = testing::internal::GetCapturedStderr();
    ::setenv("PATH", kept.c_str(), 1);
    ASSERT_TRUE(opened);
    EXPECT_EQ(mods_tab_open_problem(), "");
    EXPECT_EQ(said, "");
    std::ifstream in(marker);
    std::string url;
    std::getline(in, url);
    EXPECT_EQ(url, mods_tab_folder_url(data + "/mods"));
}

TEST(ModsTab, ExportFromDisc1AloneReportsTheFilesWritten)
{
    const std::string data = empty_data_folder();
    EXPECT_EQ(mods_tab_export_state(nullptr), kJobIdle);
    fs::copy_file(game_discs::Discs::shared().image(1), data + "/disc1.bin", fs::copy_options::overwrite_existing);
    std::string disc1, disc2;
    ASSERT_TRUE(mods_tab_disc_paths(disc1, disc2));
    EXPECT_TRUE(disc2.empty());

    mods_tab_export();
    int count = 0;
    vorl_test::wait_for([&] { return mods_tab_export_state(&count) == kJobDone; }, std::chrono::seconds(120));
    ASSERT_EQ(mods_tab_export_state(&count), kJobDone);
    EXPECT_GT(count, 0);
    size_t written = 0;
    for (const auto& e : fs::recursive_directory_iterator(data + "/mods/_originals"))
        written += e.is_regular_file() ? 1 : 0;
    EXPECT_GT(written, size_t(count) / 2) << "the count is the files written";
    fs::remove(data + "/disc1.bin");
    fs::remove_all(data + "/mods/_originals");
}

// The tab's verdicts on data files are the start's: judged in load order on what the
// files before them changed.
TEST(ModsTab, DataFilesAreJudgedInLoadOrder)
{
    const std::string data = empty_data_folder();
    fs::copy_file(game_discs::Discs::shared().image(1), data + "/disc1.bin", fs::copy_options::overwrite_existing);
    const std::pair<const char*, const char*> mods[] = {
        {"a", R"({"nodes": [{"node": 0, "name": "ZZZ"}]})"},
        {"b", R"({"nodes": [{"node": "ZZZ", "hidden_from_map": true}]})"},
        {"c", R"({"nodes": [{"node": "TDA001", "hidden_from_map": true}]})"},
    };
    for (const auto& [name, json] : mods) {
        fs::create_directories(data + "/mods/" + name + "/data");
        write_file(data + "/mods/" + name + "/data/nodes.json", json);
    }
    Settings s;
    settings_defaults(&s);
    mods_tab_refresh(&s);
    const std::vector<Mod> list = checked_list();
    fs::remove(data + "/disc1.bin");
    ASSERT_EQ(order_of(list), "+a +b +c");
    for (const Mod& m : list)
        ASSERT_EQ(m.files.size(), 1u) << m.folder;
    EXPECT_EQ(list[1].files[0].status, kModOk) << list[1].files[0].message;
    EXPECT_EQ(list[2].files[0].status, kModError);
    EXPECT_EQ(list[2].files[0].message, "line 1: no node named \"TDA001\"");
}

// The tab drawn at the launcher's size in a headless interface frame, for each frame until
// the check's verdicts are on it.
void draw_until_checked(Settings* s)
{
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    ASSERT_NE(ctx, nullptr);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(720, 640));
        ImGui::Begin("launcher");
        ImGui::BeginChild("mods_page", ImVec2(0, 560));
        mods_tab_draw(s);
        ImGui::EndChild();
        ImGui::End();
        ImGui::Render();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (mods_tab_checking() && std::chrono::steady_clock::now() < until);
    EXPECT_FALSE(mods_tab_checking());
}

// The tab of the mods folder as it stands, in a fresh headless context at the launcher's
// size, drawn until its check has ended; the context is the caller's to destroy.
ImGuiContext* tab_checked(Settings* s)
{
    settings_defaults(s);
    ImGuiContext* ctx = overlay_test::headless_context(720, 640);
    mods_tab_refresh(s);
    draw_until_checked(s);
    return ctx;
}

// A long path beside a verdict: the path column stops short of half the details pane, so
// the sentence wraps in the larger part of it rather than every few characters.
TEST(ModsTab, AVerdictKeepsMostOfThePaneBesideALongPath)
{
    const std::string data = empty_data_folder();
    const std::string mod = data + "/mods/a mod with problems";
    fs::create_directories(mod + "/program");
    fs::create_directories(mod + "/SITEA.BIN");
    write_file(mod + "/program/a_game_variable_with_a_rather_long_name_indeed.png", "x");
    write_file(mod + "/SITEA.BIN/0631.png", "x");
    Settings s;
    ImGuiContext* ctx = tab_checked(&s);

    bool checked = false;
    const std::vector<Mod>& list = mods_tab_list(&checked);
    ASSERT_EQ(list.size(), 1u);
    ASSERT_EQ(list[0].files.size(), 2u);
    EXPECT_EQ(list[0].files[0].status, 2) << "no discs: every file has its sentence";
    EXPECT_FALSE(list[0].files[0].message.empty());

    ImGuiWindow* detail = nullptr;
    for (ImGuiWindow* win : GImGui->Windows)
        if (std::string(win->Name).find("/moddetail_") != std::string::npos)
            detail = win;
    ASSERT_NE(detail, nullptr);
    const ImGuiTable* table = ImGui::TableFindByID(detail->GetID("files"));
    ASSERT_NE(table, nullptr);
    const float pane = table->WorkRect.GetWidth();
    EXPECT_GT(pane, 300.0f);
    EXPECT_LE(table->Columns[0].WidthGiven, 0.45f * pane + 1.0f);
    EXPECT_GE(table->Columns[1].WidthGiven, 0.5f * pane);
    ImGui::DestroyContext(ctx);
}

// The text one frame of the tab shows, as Dear ImGui logs what it renders.
std::string text_of_a_frame(Settings* s)
{
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(720, 640));
    ImGui::Begin("launcher");
    ImGui::LogToBuffer();
    mods_tab_draw(s);
    const std::string text = GImGui->LogBuffer.c_str();
    ImGui::LogFinish();
    ImGui::End();
    ImGui::Render();
    return text;
}

// With no mod yet the tab sends the author to the guide where this program has it.
TEST(ModsTab, NoModsNamesTheGuideWhereItLies)
{
    empty_data_folder();
    Settings s;
    ImGuiContext* ctx = tab_checked(&s);
    const std::string text = text_of_a_frame(&s);
    EXPECT_NE(text.find("No mods installed."), std::string::npos) << text;
    EXPECT_NE(text.find("How mods work: " + modding_guide_path()), std::string::npos) << text;
    EXPECT_TRUE(fs::exists(modding_guide_path())) << modding_guide_path();
    ImGui::DestroyContext(ctx);
}

} // namespace

namespace {

// A mod unpacked one folder too deep carries the nested marker after its name in the list,
// and only that mod.
TEST(ModsTab, ANestedModIsMarkedInTheList)
{
    const std::string data = empty_data_folder();
    fs::create_directories(data + "/mods/Outer/Outer Inner");
    write_file(data + "/mods/Outer/Outer Inner/main.lua", "vorl.log('hi')\n");
    fs::create_directories(data + "/mods/Plain");
    write_file(data + "/mods/Plain/main.lua", "vorl.log('hi')\n");
    Settings s;
    ImGuiContext* ctx = tab_checked(&s);
    const std::string text = text_of_a_frame(&s);
    auto line_of = [&](const std::string& name) {
        const size_t at = text.find("] " + name);
        const size_t end = text.find('\n', at);
        return at == std::string::npos ? std::string() : text.substr(at, end - at);
    };
    EXPECT_EQ(line_of("Outer"), std::string("] Outer ") + kModNestedMarker) << text;
    EXPECT_EQ(line_of("Plain"), "] Plain") << text;
    ImGui::DestroyContext(ctx);
}

} // namespace
