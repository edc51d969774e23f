#include "port/mods/replace/archives.h"

#include "port/mods/common/text_case.h"

// Addresses are those of g_bin_file_table, g_vopks_file_table, g_snd_file_table,
// g_voice_file_table, g_site_a_file_table and g_site_b_file_table in the game program.
const ArchiveInfo kArchives[kArchiveCount] = {
    {"BIN.BIN", 0x80098EE8, 44, 1, 1},    {"VOPKS.BIN", 0x80098D10, 59, 1, 1},  {"SND.BIN", 0x80099048, 4, 1, 1},
    {"VOICE.BIN", 0x80099068, 639, 1, 1}, {"SITEA.BIN", 0x8009A460, 790, 1, 0}, {"SITEB.BIN", 0x8009BD10, 558, 0, 1},
};

const ArchiveInfo* archive_find(std::string_view name)
{
    const std::string upper = str_upper(name);
    for (const ArchiveInfo& a : kArchives) {
        if (upper == a.name)
            return &a;
    }
    return nullptr;
}
