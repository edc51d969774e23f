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

void overlay_attach(Settings*, void (*)(int)) {}
int overlay_event_filter(const SDL_Event*) { return 0; }
int menu_is_open() { return 0; }
void toast_show(const char*, float) {}
void overlay_draw() {}
void subtitle_set_text(const char*) {}
void subtitle_set_font(const char*) {}
int subtitles_load(const char*) { return 0; }
void subtitles_free() {}
int subtitles_has(const char*) { return 0; }
const char* subtitle_text_at(const char*, long) { return nullptr; }
void dubs_load(const char*) {}
int dubs_has(const char*) { return 0; }
void dub_update(const char*, long) {}
int dub_audio_callback(int16_t*, int, void*) { return 0; }
void dub_report_at_exit() {}
void media_index_build(const char*, const char*) {}
int media_now_playing(int, char* name, size_t name_size, long* time_ms)
{
    if (name && name_size > 0)
        name[0] = 0;
    if (time_ms)
        *time_ms = 0;
    return 0;
}

int subtitle_pack_make(const char* const*, int, const char*, const char*)
{
    std::fprintf(stderr, "subtitle template kits aren't supported by this build yet\n");
    return 0;
}
