#pragma once

// What the start's apply step leaves behind: the sectors the CD sector-read hook serves in
// place of the images' (the records per enabled mod and mods_apply itself are on mods.h).

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "port/mods/mods.h"
#include "port/mods/replace/replacements.h"

// The CD sector-read hook (runs on the CD thread): fills the 2352-byte sector of lba from
// the mods or the image; nonzero when the sector was filled.
int mods_cd_read_hook(int32_t lba, uint8_t* sector, uint64_t user);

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
