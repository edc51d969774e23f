/*
 * A fixed table of the game's disc archives and a linear search through it by name; a row's last
 * two numbers say whether disc 1 and disc 2 carry that archive.
 */
#include "port/mods/replace/archives.h"

#include "game/registry/game_variables.gen.h"
#include "port/mods/common/text_case.h"
#include "game/registry/game_tables.h"

const ArchiveInfo kArchives[kArchiveCount] = {
    {"BIN.BIN", VAR_g_bin_file_table, kBinArchiveEntries, 1, 1},
    {"VOPKS.BIN", VAR_g_vopks_file_table, kVopksArchiveEntries, 1, 1},
    {"SND.BIN", VAR_g_snd_file_table, kSoundArchiveEntries, 1, 1},
    {"VOICE.BIN", VAR_g_voice_file_table, kVoiceArchiveEntries, 1, 1},
    {"SITEA.BIN", VAR_g_site_a_file_table, kSiteAEntries, 1, 0},
    {"SITEB.BIN", VAR_g_site_b_file_table, kSiteBEntries, 0, 1},
};

const ArchiveInfo* archive_find(std::string_view name)
{
    // Only the argument is upper-cased, so a row whose name held a small letter could not be
    // found.
    const std::string upper = str_upper(name);
    for (const ArchiveInfo& a : kArchives) {
        if (upper == a.name)
            return &a;
    }
    return nullptr;
}
