// Card slots: their image files, loaded once and rewritten whole after every change.
#include "console/mcard/card_slots.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/data_file.h"
#include "base/fd_io.h"
#include "base/log.h"
#include "console/mcard/mcard.h"

namespace {

constexpr int kSlotCount = 2;
constexpr size_t kPathMax = 1023;

struct Slot {
    char path[kPathMax + 1] = {};
    bool loaded = false;
    // The file in the path's place is larger than a card: something else the player keeps
    // there, so the slot has no card and the file is never written.
    bool refused = false;
    uint8_t image[kMcImageSize] = {};
};

Slot s_slots[kSlotCount];
McOpenFile s_open;

bool has_card(int slot)
{
    return slot >= 0 && slot < kSlotCount && s_slots[slot].path[0] != '\0' && !s_slots[slot].refused;
}

// The slot gives up its card for the run and says which file it left alone.
void refuse_card(int slot, long long file_size)
{
    Slot& s = s_slots[slot];
    s.refused = true;
    s.loaded = false;
    vorl_log(LogLevel::kWarning,
             "vorl_mcrd: %s is %lld bytes, larger than a memory card (%d bytes): it is no card, so the game "
             "sees no card in slot %d and the file is left as it is; move it away or name another card file\n",
             s.path, file_size, kMcImageSize, slot + 1);
}

// The size of a regular file at the path (through links, as the save writes), or -1.
long long file_size_at(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) ? (long long)st.st_size : -1;
}

// Reads the file's first bytes into the image; a card file that is missing or can't be
// read leaves the image as it is (blank, an unformatted card). So does a FIFO, a device
// or a folder in its place, which is neither waited on nor read. A file larger than a
// card is not read: its size, else -1.
long long read_card_file(const char* path, uint8_t* image, size_t size)
{
    const int fd = vorl_open_data_file(path);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size > off_t(size)) {
        close(fd);
        return (long long)st.st_size;
    }
    read_full(fd, image, size);
    close(fd);
    return -1;
}

} // namespace

void vorl_mcrd_set_path(int slot, const char* path)
{
    if (slot < 0 || slot >= kSlotCount)
        return;
    Slot& s = s_slots[slot];
    s.loaded = false;
    s.refused = false;
    s.path[0] = '\0';
    // A cut path would name another file: a path that does not fit means no card.
    if (path && strlen(path) <= kPathMax)
        strcpy(s.path, path);
    else if (path)
        vorl_say(stderr, "vorl_mcrd: card path too long: %.64s...\n", path);
}

const char* vorl_mcrd_path(int slot) { return has_card(slot) ? s_slots[slot].path : ""; }

int vorl_mcrd_load(int slot)
{
    if (!has_card(slot))
        return 0;
    Slot& s = s_slots[slot];
    if (s.loaded)
        return 1;
    memset(s.image, 0, sizeof s.image);
    const long long larger = read_card_file(s.path, s.image, sizeof s.image);
    if (larger >= 0) {
        refuse_card(slot, larger);
        return 0;
    }
    s.loaded = true;
    return 1;
}

uint8_t* mc_slot_image(int slot) { return vorl_mcrd_load(slot) ? s_slots[slot].image : nullptr; }

int mc_slot_save(int slot)
{
    if (!has_card(slot))
        return kMcFailure;
    const Slot& s = s_slots[slot];
    // What was put in the card's place since it was read is not written over either.
    const long long now = file_size_at(s.path);
    if (now > (long long)sizeof s.image) {
        refuse_card(slot, now);
        return kMcFailure;
    }
    // Through a synced temporary file renamed over the card: a crash or a full disk leaves
    // the card as it was, never half-written. The file renamed over is the one a link in
    // the path leads to, so a card kept elsewhere through a link stays there, and a card
    // made read-only stays unwritten.
    if (!write_file_in_place_durably(s.path, s.image, sizeof s.image)) {
        vorl_say(stderr, "vorl_mcrd: cannot write %s\n", s.path);
        return kMcFailure;
    }
    return kMcDone;
}

McOpenFile& mc_open_file(void) { return s_open; }

int vorl_mcrd_transfer(void* buffer, int offset, int length, int write)
{
    const McOpenFile& file = s_open;
    if (offset < 0 || length < 0 || file.slot < 0 || int64_t(offset) + length > int64_t(file.size))
        return kMcFailure;
    uint8_t* image = mc_slot_image(file.slot);
    if (!image)
        return kMcFailure;
    // Every block of the range is found before a byte moves: a write through a broken
    // chain changes nothing, a read copies the blocks before the break.
    int64_t pos = offset;
    const int64_t end = int64_t(offset) + length;
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    bool broken = false;
    for (int64_t p = pos; p < end; p += kMcBlockSize - p % kMcBlockSize) {
        if (mc_block_at(image, file.first_block, p) == 0) {
            broken = true;
            break;
        }
    }
    if (broken && write)
        return kMcFailure;
    while (pos < end) {
        const int block = mc_block_at(image, file.first_block, pos);
        if (block == 0)
            return kMcFailure;
        const int in_block = int(pos % kMcBlockSize);
        const int64_t n = std::min<int64_t>(kMcBlockSize - in_block, end - pos);
        uint8_t* place = image + block * kMcBlockSize + in_block;
        uint8_t* mine = bytes + (pos - offset);
        if (write)
            memcpy(place, mine, size_t(n));
        else
            memcpy(mine, place, size_t(n));
        pos += n;
    }
    return write ? mc_slot_save(file.slot) : kMcDone;
}
