// The Setup page drawn without a window, in the launcher's width, over a data folder whose
// path is longer than a line: nothing it draws reaches past the window's right edge.
#include "port/launcher/launcher_window.h"

#include "base/log.h"
#include "port/host/data_dir.h"
#include "port/settings/settings.h"
#include "port/settings/setting_widgets.h"
#include "port/launcher/sub_jobs.h"
#include "tests/port/overlay/overlay_test_util.h"
#include "tests/support/temp_dir.h"

#include "imgui.h"
#include "imgui_internal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// The process's data folder (a process reads it once), with a path longer than a line.
const std::string& long_data_folder()
{
    static const vorl_test::TempDir top("setup-page");
    static const std::string data = [] {
        std::string path = top.str();
        while (path.size() < 200)
            path += "/a_folder_with_a_rather_long_name";
        std::filesystem::create_directories(path);
        setenv("VORL_DATA_DIR", (path + "/").c_str(), 1);
        return path;
    }();
    return data;
}

// A current interface context of the launcher's window size, its font atlas built.
ImGuiContext* launcher_context()
{
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(720, 640); // the launcher's window
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    return ctx;
}

TEST(SetupPage, ALongDataFolderPathStaysInsideTheWindow)
{
    const std::string& data = long_data_folder();
    ASSERT_EQ(std::string(data_dir()), data + "/");

    ImGuiContext* ctx = launcher_context();
    ImGuiIO& io = ImGui::GetIO();
    Settings settings {};
    settings_defaults(&settings);
    LauncherRun run;
    run.settings = &settings;
    for (int frame = 0; frame < 2; ++frame) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("setup", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoScrollbar);
        setup_page_draw(&run);
        const ImGuiWindow* window = ImGui::GetCurrentWindow();
        if (frame == 1) {
            EXPECT_LE(window->DC.CursorMaxPos.x, window->WorkRect.Max.x + 0.5f) << "a line runs past the edge";
        }
        ImGui::End();
        ImGui::Render();
    }
    ImGui::DestroyContext(ctx);
}

// An image cut short since its import is named on the Discs line, with what to do,
// before Play would find it.
TEST(SetupPage, ADiscImageCutShortIsNamedWithWhatToDo)
{
    const std::string& data = long_data_folder();
    const std::string image = data + "/disc1.bin";
    std::string raw(1000000, '\0');
    raw.replace(1, 10, std::string(10, '\xFF')); // a raw image's sync bytes
    vorl_test::write_file(image, raw);

    ImGuiContext* ctx = launcher_context();
    Settings settings {};
    settings_defaults(&settings);
    LauncherRun run;
    run.settings = &settings;
    ImGui::NewFrame();
    ImGui::Begin("setup");
    ImGui::LogToBuffer();
    setup_page_draw(&run);
    const std::string shown = GImGui->LogBuffer.c_str();
    ImGui::LogFinish();
    ImGui::End();
    ImGui::Render();
    ImGui::DestroyContext(ctx);
    std::filesystem::remove(image);
    EXPECT_NE(shown.find("Disc 1 (Site A): cut short, import it again"), std::string::npos) << shown;
    EXPECT_NE(shown.find("the disc 1 image " + image + " is cut short at 1000000 bytes"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Import disc 1 again"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Disc 2 (Site B): not imported"), std::string::npos) << shown;
}

} // namespace

namespace {

// The Setup page's text as the interface logs it while drawing, one line per row: buttons
// in brackets, the texts beside them on the same line.
std::vector<std::string> setup_page_lines(LauncherRun* run)
{
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("setup", nullptr, ImGuiWindowFlags_NoTitleBar);
    ImGui::LogToBuffer();
    setup_page_draw(run);
    const std::string text = GImGui->LogBuffer.c_str();
    ImGui::LogFinish();
    ImGui::End();
    ImGui::Render();
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    lines.push_back(text.substr(at));
    return lines;
}

// The line that holds `part`; empty when none does.
std::string line_with(const std::vector<std::string>& lines, const std::string& part)
{
    for (const std::string& line : lines)
        if (line.find(part) != std::string::npos)
            return line;
    return {};
}

// A pack job's message stands on the row of the button (or the drop) that started it: a
// failed download's beside the download button, a folder import's beside "Add subtitle
// folder...", never the one on the other's row.
TEST(SetupPage, APackJobsMessageIsOnTheRowThatStartedIt)
{
    const std::string& data = long_data_folder();
    ASSERT_EQ(std::string(data_dir()), data + "/");
    vorl_test::TempDir top("setup-rows");
    const std::string empty_folder = top.str() + "/no subtitles here";
    std::filesystem::create_directories(empty_folder);

    // The launcher's width, and tall enough that no row is clipped (a clipped row logs nothing).
    ImGuiContext* ctx = overlay_test::headless_context(720, 2000);
    Settings settings {};
    settings_defaults(&settings);
    SubJob job;
    LauncherRun run;
    run.settings = &settings;
    run.sub = &job;
    const std::string download = std::string("[ ") + kSubSources[0].button + " ]";
    const std::string folder = "[ Add subtitle folder... ]";

    // A download that failed, as the download button leaves it.
    run.pack_row = 0;
    job.message = "Download failed: couldn't reach github.com.";
    job.state = kJobFailed;
    launcher_pack_job_step(&run);
    std::vector<std::string> lines = setup_page_lines(&run);
    ASSERT_NE(line_with(lines, download), "");
    ASSERT_NE(line_with(lines, folder), "");
    EXPECT_NE(line_with(lines, download).find(job.message), std::string::npos) << line_with(lines, download);
    EXPECT_EQ(line_with(lines, folder).find(job.message), std::string::npos) << line_with(lines, folder);
    EXPECT_NE(line_with(lines, folder).find("Packs live in: "), std::string::npos) << line_with(lines, folder);

    // A dropped folder that holds no subtitles: its import's message is on the folder's row.
    launcher_drop(&run, empty_folder);
    for (int i = 0; i < 6000 && (run.sub_running || job.state.load() == kJobRunning); ++i) {
        launcher_pack_job_step(&run);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    launcher_pack_job_step(&run);
    ASSERT_FALSE(run.sub_running) << "the folder import never ended";
    ASSERT_FALSE(run.pack_status.empty());
    lines = setup_page_lines(&run);
    EXPECT_NE(line_with(lines, folder).find(run.pack_status), std::string::npos) << line_with(lines, folder);
    EXPECT_EQ(line_with(lines, download).find(run.pack_status), std::string::npos) << line_with(lines, download);
    ImGui::DestroyContext(ctx);
}

} // namespace

namespace {

// The Setup page of the default settings, laid out in the launcher's width without a window.
struct HeadlessPage {
    HeadlessPage()
    {
        long_data_folder();
        ctx = overlay_test::headless_context(720, 2000);
        settings_defaults(&settings);
        run.settings = &settings;
    }
    ~HeadlessPage() { ImGui::DestroyContext(ctx); }
    ImGuiContext* ctx = nullptr;
    Settings settings {};
    LauncherRun run;
};

// The log's path is named as the log only once the game's start has made it; before, the
// line says that the start makes it there.
TEST(SetupPage, TheLogIsNamedAsMadeOnlyOnceItIs)
{
    HeadlessPage page;
    // The log is made in the working folder.
    const vorl_test::TempDir work("setup-log");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(work.path());
    const std::string log = vorl_log_path();
    EXPECT_EQ(line_with(setup_page_lines(&page.run), "Log"), "Log (made when the game starts): " + log);
    vorl_test::write_file(log, "");
    EXPECT_EQ(line_with(setup_page_lines(&page.run), "Log"), "Log: " + log);
    std::filesystem::current_path(before);
}

// What the reading of settings.ini did not take as written is said on the page, above the
// settings it concerns, as the start said it, until a reading takes every line.
TEST(SetupPage, SaysWhatTheReadingOfSettingsIniDidNotTake)
{
    HeadlessPage page;
    const std::string path = settings_file_path();
    vorl_test::write_file(path, "render_scale = 42\n");
    std::vector<std::string> findings;
    settings_load(&page.settings, findings);
    const std::string said = path + ": render_scale = 42 is outside 0 (Auto) to 8; using 0";
    ASSERT_EQ(findings, std::vector<std::string> {said});
    const std::vector<std::string> lines = setup_page_lines(&page.run);
    size_t at = 0, display = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        at = lines[i].find(said) != std::string::npos ? i : at;
        display = lines[i] == "Display" ? i : display;
    }
    EXPECT_GT(at, 0u) << "not on the page";
    EXPECT_LT(at, display) << "above the settings";

    std::filesystem::remove(path);
    findings.clear();
    settings_load(&page.settings, findings);
    EXPECT_EQ(line_with(setup_page_lines(&page.run), "render_scale = 42"), "");
}

// Without a file-dialog program "Add disc..." is greyed, and the text beside it says why
// and how to import without one, for everyone to read, not only on hover.
TEST(SetupPage, AGreyedAddDiscSaysWhyAndHowToImportOnThePage)
{
    HeadlessPage page;
    const struct {
        bool dialogs;
        const char* beside;
    } cases[] = {
        {true, "or drop .cue files on this window. Either disc, any order."},
        {false, "No zenity or kdialog to browse: drop .cue files here or run vorl --import FILE..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialogs ? "dialogs" : "no dialogs");
        page.run.dialogs = c.dialogs;
        const std::string line = line_with(setup_page_lines(&page.run), "[ Add disc... ]");
        EXPECT_NE(line.find(c.beside), std::string::npos) << line;
    }
}

} // namespace

namespace {

// The Setup page in the launcher's width, worked with the mouse.
class SetupPageMouse {
public:
    explicit SetupPageMouse(LauncherRun* run) : run_(run) {}

    void frame()
    {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("setup", nullptr, ImGuiWindowFlags_NoTitleBar);
        setup_page_draw(run_);
        ImGui::End();
        ImGui::Render();
    }

    // Where the page's item `label` lies, `fx` of the way across: with the keyboard focus
    // put on it, a frame lays the focus's rectangle over the item.
    ImVec2 item(const char* label, float fx = 0.5f)
    {
        ImGuiWindow* window = ImGui::FindWindowByName("setup");
        const ImGuiID id = window->GetID(label);
        ImGui::SetFocusID(id, window);
        frame();
        EXPECT_TRUE(GImGui->NavId == id && GImGui->NavIdIsAlive) << label << " is not on the page";
        // Kept relative to where the window's content starts.
        const ImRect r = window->NavRectRel[0];
        const ImVec2 origin = window->DC.CursorStartPos;
        return ImVec2(origin.x + r.Min.x + (r.Max.x - r.Min.x) * fx, origin.y + (r.Min.y + r.Max.y) / 2);
    }

    // The middle of entry i of the open list (a combo's).
    ImVec2 entry(int i)
    {
        const ImGuiWindow* list = ImGui::FindWindowByName("##Combo_00");
        EXPECT_TRUE(list && list->Active) << "no list is open";
        if (!list)
            return {};
        const float line = ImGui::GetTextLineHeight();
        return ImVec2(list->Pos.x + list->Size.x / 2,
                      list->DC.CursorStartPos.y + i * (line + ImGui::GetStyle().ItemSpacing.y) + line / 2);
    }

    // A press in one frame, the release in the next; then frames for a list that opened to
    // settle where it shows.
    void click(ImVec2 p)
    {
        overlay_test::click_at(p, [this] { frame(); });
        frame();
        frame();
    }

private:
    LauncherRun* run_;
};

// Every row the page shows is worked through its widget, whatever row the table gains: the
// launcher's writing then holds the row's key with the value the widget gave.
TEST(SetupPage, EveryRowsWidgetWritesItsKeyToSettingsIni)
{
    long_data_folder();
    ImGuiContext* ctx = overlay_test::headless_context(720, 2000);
    Settings settings {};
    settings_defaults(&settings);
    LauncherRun run;
    run.settings = &settings;
    run.text_packs = {{"ja", "Japanese (original)"}, {"en", "English fans"}};
    run.voice_packs = {{"ja", "Japanese (original)"}, {"fr", "French fans"}};
    SetupPageMouse page(&run);
    for (int i = 0; i < 3; ++i)
        page.frame();
    auto written = [&](const std::string& key, const std::string& value) {
        ASSERT_TRUE(launcher_save_settings(&settings));
        EXPECT_EQ(overlay_test::settings_line(settings_file_path(), key), key + " = " + value);
    };
    int worked = 0;
    for (const SettingRow& row : settings_rows()) {
        const SettingWidget& w = row.setup;
        if (w.kind == kWidgetNone)
            continue;
        SCOPED_TRACE(row.key);
        switch (w.kind) {
        case kWidgetCheckbox: {
            const std::string value = settings.*row.field == 0 ? "1" : "0";
            page.click(page.item(w.label, 0.05f));
            written(row.key, value);
            break;
        }
        case kWidgetRadio: {
            int n = 0;
            while (w.choices[n])
                ++n;
            for (int i = n - 1; i >= 0; --i) {
                page.click(page.item(w.choices[i], 0.05f));
                written(row.key, std::to_string(i));
            }
            break;
        }
        case kWidgetSlider:
            page.click(page.item(w.label, 0.999f));
            written(row.key, std::to_string(row.high));
            break;
        case kWidgetWindowSize: {
            settings.fullscreen = 0; // chosen only for a window
            const std::vector<WindowSize> sizes = settings_window_sizes(0, 0); // no screen to ask
            page.click(page.item(w.label));
            page.click(page.entry(int(sizes.size()) - 1));
            written("width", std::to_string(sizes.back().width));
            written("height", std::to_string(sizes.back().height));
            break;
        }
        case kWidgetPackCombo: {
            const std::vector<PackInfo>& packs = std::string(w.packs) == "dub" ? run.voice_packs : run.text_packs;
            ASSERT_NE(packs.back().id, settings_row_text(row, &settings)) << "the last pack is another one";
            page.click(page.item(w.label));
            page.click(page.entry(int(packs.size()) - 1));
            written(row.key, packs.back().id);
            break;
        }
        default: ADD_FAILURE() << "the test works no widget of kind " << w.kind;
        }
        ++worked;
    }
    EXPECT_GT(worked, 0);
    ImGui::DestroyContext(ctx);
}

} // namespace
