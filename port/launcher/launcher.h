#pragma once

// port/launcher: the setup launcher window, its tabs, file dialogs and pack jobs. This is
// what the start-up calls of it; the packs it plays are in port/packs/pack_media.h.

struct Settings;

// The setup window "Quorvane - Setup" over the given record, edited in place. 1 when the
// player pressed Play (setup_done set, settings.ini saved); 0 for Quit, a closed window or
// the screenshot mode (settings.ini saved); -1 when the window could not be made
// ("setup window: %s\n" on standard error, nothing saved).
int launcher_run(Settings* settings);
