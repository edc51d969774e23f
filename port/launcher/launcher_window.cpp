// The setup launcher's window: start, the frame loop's order, the screenshot mode and
// leaving.
#include "port/launcher/launcher.h"
#include "port/launcher/launcher_window.h"

#include "base/env.h"
#include "base/log.h"
#include "base/software_gl.h"
#include "port/host/data_dir.h"
#include "port/host/interface_pointer.h"
#include "port/discs/disc_import.h"
#include "port/settings/settings.h"
#include "port/host/window_icon.h"
#include "port/launcher/file_dialogs.h"
#include "port/launcher/mods_tab.h"
#include "port/launcher/sub_jobs.h"
#include "port/launcher/unused_tab.h"

#include "imgui.h"
#include "backends/imgui_impl_opengl3.h"
#include "backends/imgui_impl_sdl.h"

#include <SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

constexpr int kWindowWidth = 720;
constexpr int kWindowHeight = 640;
constexpr int kScreenshotFrame = 90;
constexpr int kScreenshotLastFrame = 3600;
constexpr float kBottomRow = 64.0f;
const char kBuiltinLabel[] = "Japanese (original)";

// Process-wide: the first frame of the process opens the tab VORL_SETUP_TAB names, and
// the screenshot mode counts frames across launcher runs.
bool g_first_frame = true;
int g_screenshot_frames = 0;
// The last failed writing of settings.ini, said beside Play.
std::string g_settings_problem;

// Never freed: the import thread may still write it while the program ends.
ImportJob* import_job()
{
    static ImportJob* const job = new ImportJob;
    return job;
}

// True when a mouse button was pressed among the events.
bool handle_events(LauncherRun* run)
{
    bool pressed = false;
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        run->settle_frames = kLauncherSettleFrames;
        run->pointer.take(ev);
        ImGui_ImplSDL2_ProcessEvent(&ev);
        pressed |= ev.type == SDL_MOUSEBUTTONDOWN;
        if (ev.type == SDL_QUIT)
            run->result = 0;
        else if (ev.type == SDL_DROPFILE && ev.drop.file) {
            launcher_drop(run, ev.drop.file);
            SDL_free(ev.drop.file);
        }
    }
    return pressed;
}

// The tab VORL_SETUP_TAB asks for on the process's first frame: 1 Mods, 2 Unused, else 0.
int first_tab()
{
    if (!g_first_frame)
        return 0;
    const char* tab = env_text("VORL_SETUP_TAB");
    if (tab && std::strcmp(tab, "mods") == 0)
        return 1;
    if (tab && std::strcmp(tab, "unused") == 0)
        return 2;
    if (tab)
        vorl_say(stderr, "vorl: VORL_SETUP_TAB=%s names no tab (mods or unused); opening on the first\n", tab);
    return 0;
}

bool begin_tab(const char* label, bool select)
{
    return ImGui::BeginTabItem(label, nullptr, select ? ImGuiTabItemFlags_SetSelected : 0);
}

bool begin_page(const char* id)
{
    return ImGui::BeginChild(id, ImVec2(0.0f, ImGui::GetContentRegionAvail().y - kBottomRow));
}

void tabs_draw(LauncherRun* run)
{
    const int open = first_tab();
    g_first_frame = false;
    if (!ImGui::BeginTabBar("launcher"))
        return;
    if (begin_tab("Setup", false)) {
        if (begin_page("setup_page"))
            setup_page_draw(run);
        ImGui::EndChild();
        ImGui::EndTabItem();
    }
    if (begin_tab("Mods", open == 1)) {
        if (begin_page("mods_page"))
            mods_tab_draw(run->settings);
        ImGui::EndChild();
        ImGui::EndTabItem();
    }
    run->moving = false;
    if (begin_tab("Unused", open == 2)) {
        // Its animations run and its pictures load while it shows.
        run->moving = true;
        if (begin_page("unused_page"))
            unused_tab_draw();
        ImGui::EndChild();
        ImGui::EndTabItem();
    }
    ImGui::EndTabBar();
}

void play_row(LauncherRun* run)
{
    // Judged as the start judges them: Play is never offered for discs the game can't read.
    const DiscsVerdict discs = discs_verdict(data_dir());
    ImGui::BeginDisabled(run->importing || run->sub_running || discs.disc != 0);
    if (ImGui::Button("Play", ImVec2(160, 40))) {
        run->settings->setup_done = 1;
        launcher_save_settings(run->settings);
        run->result = 1;
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button("Quit", ImVec2(100, 40)))
        run->result = 0;
    if (!g_settings_problem.empty()) {
        ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.45f, 0.35f, 1.0f));
        ImGui::TextWrapped("%s", g_settings_problem.c_str());
        ImGui::PopStyleColor();
    } else if (discs.disc != 0) {
        ImGui::SameLine();
        ImGui::TextDisabled("%s", discs.brief.c_str());
    }
}

void window_draw(LauncherRun* run)
{
    const ImGuiViewport* view = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(view->Size);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin("setup", nullptr, flags)) {
        ImGui::TextUnformatted("Quorvane");
        ImGui::TextDisabled("Native client. Game data comes from your own discs.");
        ImGui::Separator();
        launcher_pack_job_step(run);
        tabs_draw(run);
        ImGui::Separator();
        play_row(run);
    }
    ImGui::End();
}

// A press that comes with the pointer's move to a new place, as a tap on a touch screen
// or a hand quicker than a frame makes it: Dear ImGui gives a tab a press only when the
// frame before saw the pointer over it (so a later item overlapping it may take the press
// instead), and the tab would need a second click. A frame is laid out, never drawn, with
// the pointer at its new place and no button down, so the press finds the pointer settled.
void settle_pointer(LauncherRun* run, bool pressed)
{
    ImGuiIO& io = ImGui::GetIO();
    const ImVec2 now {run->pointer.x(), run->pointer.y()};
    // Before the first frame there is no layout to settle on (nor a display size yet).
    if (!pressed || !run->pointer.over() || ImGui::GetFrameCount() == 0 ||
        (io.MousePos.x == now.x && io.MousePos.y == now.y))
        return;
    bool down[IM_ARRAYSIZE(io.MouseDown)];
    std::copy(std::begin(io.MouseDown), std::end(io.MouseDown), down);
    std::fill(std::begin(io.MouseDown), std::end(io.MouseDown), false);
    io.MousePos = now;
    ImGui::NewFrame();
    window_draw(run);
    ImGui::EndFrame();
    std::copy(std::begin(down), std::end(down), io.MouseDown);
}

// VORL_SETUP_SCREENSHOT: the 90th drawn frame is written there and the launcher leaves;
// on the Mods tab a later one, the first to show the mods check's verdicts (a slow
// machine may take longer than 90 frames to check), within a bound.
void screenshot_mode(LauncherRun* run)
{
    const char* path = env_text("VORL_SETUP_SCREENSHOT");
    const bool waiting = mods_tab_checking() && g_screenshot_frames < kScreenshotLastFrame;
    if (path && ++g_screenshot_frames >= kScreenshotFrame && !waiting && run->result == -1) {
        run->screenshot_to = path;
        run->result = 0;
    }
    if (run->screenshot_to.empty())
        return;
    if (!launcher_screenshot(run, run->screenshot_to.c_str()))
        vorl_log(LogLevel::kError, "setup screenshot %s: %s\n", run->screenshot_to.c_str(), SDL_GetError());
    run->screenshot_to.clear();
}

// The frame's picture as the interface laid it out: its vertices, indices and draw
// commands, which are all a redraw would put on the screen.
std::string picture_of(const ImDrawData* data)
{
    std::string picture;
    const auto add = [&picture](const void* bytes, size_t size) {
        picture.append(static_cast<const char*>(bytes), size);
    };
    for (int i = 0; data && i < data->CmdListsCount; ++i) {
        const ImDrawList* list = data->CmdLists[i];
        add(list->VtxBuffer.Data, size_t(list->VtxBuffer.size_in_bytes()));
        add(list->IdxBuffer.Data, size_t(list->IdxBuffer.size_in_bytes()));
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            add(&cmd.ClipRect, sizeof cmd.ClipRect);
            add(&cmd.TextureId, sizeof cmd.TextureId);
            add(&cmd.VtxOffset, sizeof cmd.VtxOffset);
            add(&cmd.IdxOffset, sizeof cmd.IdxOffset);
            add(&cmd.ElemCount, sizeof cmd.ElemCount);
        }
    }
    return picture;
}

// Drawing costs a software renderer milliseconds a frame: a frame that shows what the
// screen already shows is not drawn, unless an event came (the window may have been
// uncovered or resized) or a screenshot waits for it.
bool worth_drawing(LauncherRun* run)
{
    std::string picture = picture_of(ImGui::GetDrawData());
    const bool changed = picture != run->picture;
    run->picture = std::move(picture);
    return changed || run->settle_frames > 0 || !run->screenshot_to.empty() || env_text("VORL_SETUP_SCREENSHOT") != nullptr;
}

void render(LauncherRun* run)
{
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(run->window, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(0.05f, 0.05f, 0.07f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    screenshot_mode(run);
    SDL_GL_SwapWindow(run->window);
}

bool make_window(LauncherRun* run)
{
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
    run->window = SDL_CreateWindow("Quorvane - Setup", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWindowWidth,
                                   kWindowHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!run->window)
        return false;
    window_icon_set(run->window);
    run->gl = SDL_GL_CreateContext(run->window);
    if (!run->gl) {
        SDL_DestroyWindow(run->window);
        run->window = nullptr;
        return false;
    }
    SDL_GL_MakeCurrent(run->window, run->gl);
    SDL_GL_SetSwapInterval(1);
    return true;
}

void make_interface(LauncherRun* run)
{
    IMGUI_CHECKVERSION();
    run->ui = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::StyleColorsDark();
    ImGui::GetStyle().WindowRounding = 0.0f;
    // An open list hides the page under it: the dark style's lists let the page's text
    // show through between their entries.
    ImGui::GetStyle().Colors[ImGuiCol_PopupBg].w = 1.0f;
    ImGui_ImplSDL2_InitForOpenGL(run->window, run->gl);
    ImGui_ImplOpenGL3_Init("#version 150");
}

} // namespace

bool launcher_open(LauncherRun* run, Settings* settings, std::string& why)
{
    run->settings = settings;
    if (!make_window(run)) {
        why = std::string("setup window: ") + SDL_GetError();
        return false;
    }
    make_interface(run);
    run->text_packs = packs_scan("lang", kBuiltinLabel);
    run->voice_packs = packs_scan("dub", kBuiltinLabel);
    run->sub = sub_job();
    run->import = import_job();
    import_job_reset(run->import);
    packs_cleanup();
    run->dialogs = dialogs_available();
    // The game's window will have the same driver as this one.
    run->software = gl_renderer_is_software(reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    return true;
}

void launcher_frame(LauncherRun* run)
{
    const bool pressed = handle_events(run);
    launcher_imports_step(run);
    settle_pointer(run, pressed);
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    interface_pointer(run->pointer);
    ImGui::NewFrame();
    window_draw(run);
    ImGui::Render();
    if (worth_drawing(run)) {
        render(run);
        ++run->frames_drawn;
    }
    if (run->settle_frames > 0)
        --run->settle_frames;
}

// The event stays in the queue for the frame to take.
int launcher_wait_event(int timeout_ms) { return SDL_WaitEventTimeout(nullptr, timeout_ms); }

int launcher_wait_ms(const LauncherRun* run)
{
    if (run->settle_frames > 0 || run->result != -1 || env_text("VORL_SETUP_SCREENSHOT") != nullptr)
        return 0;
    int exported = 0;
    const bool busy = run->importing || run->sub_running || !run->drop_queue.empty() || run->moving ||
        mods_tab_checking() || mods_tab_export_state(&exported) == kJobRunning || ImGui::GetIO().WantTextInput;
    return busy ? kLauncherBusyWaitMs : kLauncherIdleWaitMs;
}

void launcher_step(LauncherRun* run)
{
    const int wait = launcher_wait_ms(run);
    if (wait > 0)
        run->wait_event(wait);
    launcher_frame(run);
}

bool launcher_save_settings(const Settings* settings)
{
    std::string why;
    if (settings_save(settings, why)) {
        g_settings_problem.clear();
        return true;
    }
    vorl_say(stderr, "vorl: %s\n", why.c_str());
    g_settings_problem = settings_not_saved_message();
    return false;
}

const std::string& launcher_settings_problem() { return g_settings_problem; }

void launcher_close(LauncherRun* run)
{
    launcher_save_settings(run->settings);
    unused_tab_shutdown();
    mods_tab_shutdown();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext(run->ui);
    run->ui = nullptr;
    SDL_GL_DeleteContext(run->gl);
    run->gl = nullptr;
    SDL_DestroyWindow(run->window);
    run->window = nullptr;
}

bool launcher_screenshot(LauncherRun* run, const char* path)
{
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(run->window, &w, &h);
    if (w <= 0 || h <= 0)
        return false;
    std::vector<unsigned char> pixels(size_t(w) * size_t(h) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ABGR8888);
    if (!surface)
        return false;
    // OpenGL's rows run bottom to top.
    for (int y = 0; y < h; ++y)
        std::memcpy(static_cast<unsigned char*>(surface->pixels) + size_t(y) * surface->pitch,
                    pixels.data() + size_t(h - 1 - y) * size_t(w) * 4, size_t(w) * 4);
    const bool ok = SDL_SaveBMP(surface, path) == 0;
    SDL_FreeSurface(surface);
    return ok;
}

int launcher_run(Settings* settings)
{
    LauncherRun run;
    std::string why;
    if (!launcher_open(&run, settings, why)) {
        vorl_log(LogLevel::kError, "%s\n", why.c_str());
        return -1;
    }
    while (run.result == -1)
        launcher_step(&run);
    launcher_close(&run);
    return run.result;
}
