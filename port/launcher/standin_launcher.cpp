// Stand-ins for the dub player until it is built: no voice pack ever has a dub.
#include "port/launcher/launcher.h"

void dubs_load(const char*) {}
int dubs_has(const char*) { return 0; }
void dub_update(const char*, long) {}
int dub_audio_callback(int16_t*, int, void*) { return 0; }
void dub_report_at_exit() {}
