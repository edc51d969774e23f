// Stand-ins for the parts of the mods and scripting subsystem not built yet: nothing of
// them is applied, and the command-line mode that needs them says so.
#include "port/mods/data_files.h"
#include "port/mods/mods.h"

#include <cstdio>

void data_files_apply(const char*) {}
void hd_textures_init(const char*, int) {}

int data_file_check(const std::string&, const std::vector<uint8_t>&, std::string& message)
{
    message = "data files aren't checked by this build yet";
    return 1;
}

int export_originals(const char*, const char*, const char*, float*, char* msg, size_t msg_size)
{
    if (msg && msg_size > 0)
        std::snprintf(msg, msg_size, "exporting originals isn't supported by this build yet");
    return -1;
}

int32_t save_apply_image_override(uint8_t*) { return 0; }
unsigned hd_texture_callback(const HdTextureDesc*) { return 0; }
