// Stand-ins for the mods and scripting subsystem until it is built: nothing is applied,
// and the two command-line modes that need it say so.
#include "port/mods/mods.h"

#include <cstdio>

int mods_apply(const char*, const char*, const char*)
{
    std::printf("[mods] mods aren't supported by this build yet; none applied\n");
    return 0;
}

void data_files_apply(const char*) {}
void hd_textures_init(const char*, int) {}

int mods_check_report(const char*, const char*, const char*)
{
    std::printf("[mods] mods aren't supported by this build yet; nothing to check\n");
    return 0;
}

int export_originals(const char*, const char*, const char*, float*, char* msg, size_t msg_size)
{
    if (msg && msg_size > 0)
        std::snprintf(msg, msg_size, "exporting originals isn't supported by this build yet");
    return -1;
}

int32_t save_apply_image_override(uint8_t*) { return 0; }
int mods_cd_read_hook(int32_t, uint8_t*, uint64_t) { return 0; }
unsigned hd_texture_callback(const HdTextureDesc*) { return 0; }
