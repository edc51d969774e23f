// The menu event: each mod's section in the overlay menu's Mods tab, with whatever its
// menu handlers draw and its log.
#include "port/mods/mods.h"
#include "port/mods/scripts/script_runtime.h"

#include "imgui.h"

namespace {

constexpr float kLogHeight = 120.0f;

void draw_log(const ModRuntime& runtime)
{
    ImGui::TextDisabled("Log");
    ImGui::BeginChild("log", ImVec2(0.0f, kLogHeight), true);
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
    ui_allowed = true;
    for (size_t i = 0; i < mod_runtimes.size(); i++) {
        ModRuntime& runtime = *mod_runtimes[i];
        if (runtime.menu_handlers.empty() && runtime.log.empty())
            continue;
        if (!ImGui::CollapsingHeader(runtime.name.c_str()))
            continue;
        ImGui::PushID(&runtime);
        handlers_fire(runtime.menu_handlers);
        if (!runtime.log.empty())
            draw_log(runtime);
        ImGui::PopID();
    }
    ui_allowed = false;
}
