// The Unused tab as it stands: the gallery of unused disc content is not built yet, so the
// page says what it will hold.
#include "port/launcher/unused_tab.h"

#include "imgui.h"

void unused_tab_draw()
{
    ImGui::TextUnformatted("Unused content");
    ImGui::TextDisabled("Pictures, animations and sounds on your discs that the game never shows.");
    ImGui::Spacing();
    ImGui::TextWrapped("The gallery is not part of this build yet.");
}

void unused_tab_shutdown() {}
