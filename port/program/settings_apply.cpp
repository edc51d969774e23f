// The overlay menu's settings-apply callback.
#include "port/program/hooks.h"

#include "base/wait.h"
#include "console/cd/vorl_cd.h"
#include "game/system/cheats.h"
#include "port/settings/key_bindings.h"
#include "port/settings/settings.h"
#include "port/mods/mods.h"
#include "port/overlay/overlay.h"

#include <cstdlib>

namespace {

// At the start the window has just opened as the record asks: it is not toggled again.
void apply(int flags, bool window_as_asked)
{
    const HostConsole& console = host_console();
    const Settings& set = g_settings;
    if (flags & kApplyDisplay) {
        // The environment overrides of the start stay behind: the menu's values win.
        console.set_render_scale(set.render_scale);
        console.set_smooth(set.smooth);
        // Switching vsync on in the menu takes effect now, even after a start with it off.
        console.set_vsync(set.vsync != 0);
        console.enable_swap_interval(set.vsync != 0);
        if (!window_as_asked && (console.is_fullscreen() != 0) != (set.fullscreen != 0))
            console.toggle_fullscreen();
    }
    if (flags & kApplyVolume)
        console.set_master_volume(float(set.volume) / 100.0f);
    if (flags & kApplyTextPack)
        subtitle_pack_apply();
    if (flags & kApplyVoicePack)
        dub_pack_apply();
    if (flags & kApplyCheats) {
        cheat_open_nodes_flag = set.cheat_open_nodes;
        cheat_genome_flag = set.cheat_genome;
    }
    if (flags & kApplyKeys)
        keys_apply();
    // The menu is open: the exit handlers close it, which writes settings.ini.
    if (flags & kApplyQuit)
        wait_quit_exit(0);
}

} // namespace

void settings_apply(int flags) { apply(flags, false); }

void settings_apply_at_start() { apply(kApplyDisplay | kApplyVolume | kApplyCheats | kApplyKeys, true); }

void exit_handlers_install()
{
    std::atexit(mods_quit);
    std::atexit(vorl_cd_shutdown);
    // Run first, as registered last: whatever way the program ends, what the player
    // changed in the open menu is written as closing it writes it, before a mod's quit
    // handler could hold the end until the watchdog cuts it.
    std::atexit(+[] { menu_set_open(false); });
}
