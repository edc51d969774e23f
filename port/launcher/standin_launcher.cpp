// Stand-ins for the launcher and overlay subsystem until it is built. There is no setup
// window yet, so the start goes on as if Play had been pressed; the settings are left as
// they are (nothing is saved).
#include "port/launcher/launcher.h"

#include <cstdio>

int launcher_run(Settings*)
{
    std::fprintf(stderr, "vorl: no setup launcher in this build yet; starting as if Play was pressed\n");
    return 1;
}

void dubs_load(const char*) {}
int dubs_has(const char*) { return 0; }
void dub_update(const char*, long) {}
int dub_audio_callback(int16_t*, int, void*) { return 0; }
void dub_report_at_exit() {}
