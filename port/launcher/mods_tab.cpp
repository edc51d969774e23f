// The Mods tab as it stands: the mods of the mods folder in load order, each switched on
// or off.
#include "port/launcher/mods_tab.h"

#include "port/host/settings.h"
#include "port/mods/mods_folder.h"

#include "imgui.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The list shown, read when the tab is first drawn (a scan reads every mod's files).
std::vector<Mod>& shown_mods()
{
    static std::vector<Mod>* const mods = new std::vector<Mod>;
    return *mods;
}

bool g_listed = false;
std::string g_mods_dir;

void mod_row(Mod& mod, Settings* settings, std::vector<Mod>& mods)
{
    bool on = mod.enabled != 0;
    ImGui::PushID(mod.folder.c_str());
    if (ImGui::Checkbox(mod.name.c_str(), &on)) {
        mod.enabled = on ? 1 : 0;
        std::snprintf(settings->mods, sizeof settings->mods, "%s", mods_order_string(mods).c_str());
        settings_save(settings);
    }
    ImGui::PopID();
    if (!mod.version.empty() || !mod.author.empty()) {
        ImGui::SameLine();
        ImGui::TextDisabled("%s%s%s", mod.version.c_str(), mod.author.empty() ? "" : "  by ", mod.author.c_str());
    }
}

} // namespace

void mods_tab_draw(Settings* settings)
{
    std::vector<Mod>& mods = shown_mods();
    if (!g_listed) {
        mods = mods_list(settings->mods);
        g_mods_dir = mods_dir();
        g_listed = true;
    }
    ImGui::TextUnformatted("Mods");
    ImGui::TextDisabled("Mods live in: %s", g_mods_dir.c_str());
    ImGui::Separator();
    if (mods.empty())
        ImGui::TextDisabled("No mods installed. Put each mod in a folder of its own there.");
    for (Mod& mod : mods)
        mod_row(mod, settings, mods);
    ImGui::Spacing();
    if (ImGui::Button("Refresh"))
        mods = mods_list(settings->mods);
}
