#pragma once

// What the start's apply step leaves behind: one record per enabled mod for the overlay,
// and the sectors the CD sector-read hook serves in place of the images' (see mods.h for
// mods_apply and mods_cd_read_hook themselves).

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "port/mods/replace/replacements.h"

// One enabled mod as applied at start.
struct AppliedMod {
    std::string name;
    std::string version;
    std::string folder;
    int32_t files_used = 0; // replacements that took effect
    int32_t other_files = 0; // data files, Lua files, plugins and HD textures, which all take part
    int32_t replaced_by_later = 0; // passed their checks, then replaced by a later mod
    int32_t skipped = 0; // not applied
};

// The records of the last mods_apply, in load order; empty when nothing was applied.
const std::vector<AppliedMod>& mods_applied();
// What the last mods_apply found in the mods folder and the load order that no mod takes
// (mods_folder_notes), for the overlay's Mods tab.
const std::vector<std::string>& mods_applied_folder_notes();

// Where a placed movie or XA replacement is announced (the media index, which lives above
// the mods): disc index 0 or 1, the file's name, its first sector and sector count.
using ModsMediaRegister = void (*)(int disc, const char* name, uint32_t start_lba, uint32_t sectors);
void mods_set_media_register(ModsMediaRegister fn);

// Program-file bytes go into console memory only where the whole run of them lies inside
// the arena, whatever a variable's registered address and size claim: the write is
// refused (false, nothing written) otherwise.
bool mods_program_bytes_fit(uint32_t address, size_t size);
bool mods_write_program_bytes(uint32_t address, const std::vector<uint8_t>& bytes);

// First sector given to media replacements on each disc, far beyond any disc's data.
inline constexpr int32_t kModsFirstMediaSector = 400000;

// The sectors the hook serves, per disc (index 0 disc 1, 1 disc 2). Complete before the
// hook is installed and never changed afterwards, so the CD thread reads it without a lock.
struct ModDiscState {
    // A movie or XA replacement's run of sectors: `count` sectors from `first` on are its
    // sectors 0 to count - 1.
    struct Placed {
        int32_t first;
        uint32_t count;
        const MediaReplacement* media; // one of `media`
    };
    std::unordered_map<int32_t, std::array<uint8_t, 2048>> patched_sectors[2];
    std::vector<Placed> placed[2];
    int32_t next_sector[2] = {kModsFirstMediaSector, kModsFirstMediaSector};
    // The image paths the mods were applied with, and the files they name (device and
    // inode), so that an image in the drive is told apart whatever its path's spelling.
    std::string disc_path[2];
    uint64_t disc_device[2] = {0, 0};
    uint64_t disc_inode[2] = {0, 0};
    bool disc_known[2] = {false, false};
    // The media replacements, their files open, each shared by every disc that uses it.
    std::vector<std::shared_ptr<const MediaReplacement>> media;
};

// The state the hook serves from, or null before mods were applied.
const ModDiscState* mods_disc_state();
// Which of the applied discs the image at `path` is: 0, 1, or -1 for neither (a null
// path, an image held in memory, is disc 1).
int mods_disc_of_image(const ModDiscState& state, const char* path);

// Takes the hook out of the CD layer and forgets the applied state and records (tests).
void mods_apply_reset();
