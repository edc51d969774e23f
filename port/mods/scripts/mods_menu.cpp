// The menu event: each mod's section in the overlay menu's Mods tab, with whatever its
// menu handlers draw and its log.
#include "port/mods/mods.h"
#include "port/mods/scripts/script_runtime.h"

#include "imgui.h"

#include <algorithm>

namespace {

// A mod author reads their script's errors here: the log shows this many lines at once
// (fewer when it holds fewer) and scrolls for the rest.
constexpr float kLogVisibleLines = 12.0f;

void draw_log(const ModRuntime& runtime)
{
    ImGui::TextDisabled("Log");
    // As high as its last lines need, wrapped as they will be drawn, up to the cap.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float line = ImGui::GetTextLineHeightWithSpacing();
    const float wrap = ImGui::GetContentRegionAvail().x - 2.0f * style.WindowPadding.x - style.ScrollbarSize;
    float text = 0.0f;
    for (size_t i = runtime.log.size(); i > 0 && text < kLogVisibleLines * line; i--)
        text += ImGui::CalcTextSize(runtime.log[i - 1].c_str(), nullptr, false, wrap).y + style.ItemSpacing.y;
    const float height = std::min(text, kLogVisibleLines * line) + 2.0f * style.WindowPadding.y;
    ImGui::BeginChild("log", ImVec2(0.0f, height), true);
    // Follow new lines only while the reader is at the bottom.
    const bool at_bottom = ImGui::GetScrollY() >= ImGui::GetScrollMaxY();
    for (const std::string& line : runtime.log)
        ImGui::TextWrapped("%s", line.c_str());
    if (at_bottom)
        ImGui::SetScrollHereY(1.0f);
    ImGui::EndChild();
}

} // namespace

void mods_menu()
{
    const ScriptEventScope event(ScriptEvent::kMenu);
    ui_allowed = true;
    for (size_t i = 0; i < mod_runtimes.size(); i++) {
        ModRuntime& runtime = *mod_runtimes[i];
        if (runtime.menu_handlers.empty() && runtime.log.empty())
            continue;
        // Open from the start, so that a mod's problems are in sight when the tab opens.
        if (!ImGui::CollapsingHeader(runtime.name.c_str(), ImGuiTreeNodeFlags_DefaultOpen))
            continue;
        ImGui::PushID(&runtime);
        mod_ui_ledger_reset(runtime);
        handlers_fire(runtime.menu_handlers);
        if (!runtime.log.empty())
            draw_log(runtime);
        ImGui::PopID();
    }
    ui_allowed = false;
}
