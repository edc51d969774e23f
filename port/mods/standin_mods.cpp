// Stand-ins for the parts of the mods and scripting subsystem not built yet: nothing of
// them is applied, and the check says data files are not checked.
#include "port/mods/data_files.h"
#include "port/mods/mods.h"

#include <cstdio>

void data_files_apply(const char*) {}

int data_file_check(const std::string&, const std::vector<uint8_t>&, std::string& message)
{
    message = "data files aren't checked by this build yet";
    return 1;
}

int32_t save_apply_image_override(uint8_t*) { return 0; }
