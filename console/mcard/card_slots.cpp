// Card slots: their image files, read again whenever another program changed them, and
// written back with only the frames the game changed, under a hold on the card's folder.
#include "console/mcard/card_slots.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/data_file.h"
#include "base/fd_io.h"
#include "base/log.h"
#include "base/owned_file.h"
#include "console/mcard/mcard.h"

namespace {

constexpr int kSlotCount = 2;
constexpr size_t kPathMax = 1023;
constexpr int kFrameCount = kMcImageSize / kMcFrameSize;

// The file a card was last read from or written to, as the system knows it: a file
// replaced or rewritten since is another one and is read again.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    int64_t modified = 0;
    int64_t changed = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const struct stat& st)
{
    return {st.st_dev, st.st_ino, st.st_size, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

struct Slot {
    char path[kPathMax + 1] = {};
    bool loaded = false;
    // The file in the path's place is no card (unreadable, of another size, not a regular
    // file): something else the player keeps there, so the slot has no card and the file
    // is never written.
    bool refused = false;
    // The hold on the card's folder during an edit, or -1.
    int held = -1;
    uint8_t image[kMcImageSize] = {}; // the card as the game sees it
    uint8_t base[kMcImageSize] = {}; // the card as its file held it when last read or written
    FileStamp stamp;
};

Slot s_slots[kSlotCount];
McOpenFile s_open;

bool has_card(int slot)
{
    return slot >= 0 && slot < kSlotCount && s_slots[slot].path[0] != '\0' && !s_slots[slot].refused;
}

// The slot gives up its card for the run and says which file it left alone and why.
void refuse_card(int slot, const char* why, bool unreadable)
{
    Slot& s = s_slots[slot];
    s.refused = true;
    s.loaded = false;
    vorl_log(LogLevel::kWarning,
             "vorl_mcrd: %s %s: it is no card, so the game sees no card in slot %d and the file is left as it is; "
             "%s\n",
             s.path, why, slot + 1,
             unreadable ? "let this user read and write it, move it away or name another card file with VORL_MEMCARD"
                        : "move it away or name another card file with VORL_MEMCARD");
}

enum class CardFile { kCard, kMissing, kRefused, kUnreadable };

// Reads the card file at the path (through links) into `card`. Only a regular file of
// exactly a card's size is a card, and a missing one is a card not made yet; anything
// else in its place (a file that can't be read or is shorter or longer than a card, a
// folder, a FIFO or a device, neither waited on nor read) is the player's, and `why`
// says what it is.
CardFile read_card_file(const char* path, uint8_t* card, FileStamp* stamp, char* why, size_t why_size)
{
    const VorlFd fd(vorl_open_data_file(path));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT)
            return CardFile::kMissing;
        if (error == EISDIR || error == EINVAL) {
            std::snprintf(why, why_size, "is %s", error == EISDIR ? "a folder" : "not a regular file");
            return CardFile::kRefused;
        }
        std::snprintf(why, why_size, "can't be read (%s)", std::strerror(error));
        return CardFile::kUnreadable;
    }
    if (st.st_size != off_t(kMcImageSize)) {
        std::snprintf(why, why_size, "is %lld bytes, %s than a memory card (%d bytes)", (long long)st.st_size,
                      st.st_size > off_t(kMcImageSize) ? "larger" : "smaller", kMcImageSize);
        return CardFile::kRefused;
    }
    const ssize_t got = read_full(fd.get(), card, kMcImageSize);
    if (got != ssize_t(kMcImageSize)) {
        std::snprintf(why, why_size, "can't be read (%s)", got < 0 ? std::strerror(errno) : "it was cut short");
        return CardFile::kUnreadable;
    }
    *stamp = stamp_of(st);
    return CardFile::kCard;
}

// Takes the file's frames into the game's card wherever the game has not changed the
// frame since `base` was read: what another program saved since stays, and so do the
// game's own changes.
void take_unchanged_frames(uint8_t* image, const uint8_t* base, const uint8_t* file)
{
    for (int f = 0; f < kFrameCount; ++f) {
        const size_t at = size_t(f) * kMcFrameSize;
        if (memcmp(image + at, base + at, kMcFrameSize) == 0)
            memcpy(image + at, file + at, kMcFrameSize);
    }
}

// Brings the slot's card up to its file: on the first call the file is read whole; after
// it, a file that another program (another instance of this one) changed is read again
// and the frames the game changed since the last read stay on top of it. False when the
// file is no card: the slot is refused and says so.
bool refresh(int slot)
{
    Slot& s = s_slots[slot];
    struct stat st {};
    if (s.loaded && (::stat(s.path, &st) != 0 ? errno == ENOENT : stamp_of(st) == s.stamp))
        return true;
    static uint8_t file[kMcImageSize];
    FileStamp stamp;
    char why[160] = "";
    const CardFile found = read_card_file(s.path, file, &stamp, why, sizeof why);
    if (found == CardFile::kRefused || found == CardFile::kUnreadable) {
        refuse_card(slot, why, found == CardFile::kUnreadable);
        return false;
    }
    if (found == CardFile::kMissing) {
        // Not made yet (a blank, unformatted card), or moved away during the run: the
        // game's card is then written whole.
        if (!s.loaded) {
            memset(s.image, 0, sizeof s.image);
            memset(s.base, 0, sizeof s.base);
        }
        s.stamp = FileStamp {};
    } else {
        if (s.loaded)
            take_unchanged_frames(s.image, s.base, file);
        else
            memcpy(s.image, file, sizeof s.image);
        memcpy(s.base, file, sizeof s.base);
        s.stamp = stamp;
    }
    s.loaded = true;
    return true;
}

// Holds the card's folder against the same hold by another instance from the card's read
// to its write, so that neither writes over what the other saved in between. A hold that
// can't be had (a file system without locks, an instance stopped while holding it) is
// waited on for a few seconds at most: the read just before the write still keeps what the
// other saved before it.
int hold_card_folder(const char* path)
{
    const int held = vorl_hold_folder_of(path, 300);
    // A missing folder has nothing to hold: the write says why it fails.
    if (held < 0 && errno != ENOENT)
        vorl_log(LogLevel::kInfo, "vorl_mcrd: the folder of %s can't be held (%s); saving without the hold\n",
                 path, std::strerror(errno));
    return held;
}

// Writes the game's card to its file; kMcDone or kMcFailure with a message.
int write_card(int slot)
{
    Slot& s = s_slots[slot];
    // The file renamed over is the one a link in the path leads to, so a card kept
    // elsewhere through a link stays there, and a card made read-only stays unwritten; a
    // crash or a full disk leaves the card as it was, never half-written.
    if (!write_file_in_place_durably(s.path, s.image, sizeof s.image)) {
        vorl_say(stderr, "vorl_mcrd: cannot write %s\n", s.path);
        return kMcFailure;
    }
    memcpy(s.base, s.image, sizeof s.base);
    struct stat st {};
    s.stamp = ::stat(s.path, &st) == 0 ? stamp_of(st) : FileStamp {};
    return kMcDone;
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
    if (s.path[0] != '\0')
        vorl_remove_stale_temps_beside(s.path);
}

const char* vorl_mcrd_path(int slot) { return has_card(slot) ? s_slots[slot].path : ""; }

int vorl_mcrd_load(int slot) { return has_card(slot) && refresh(slot) ? 1 : 0; }

uint8_t* mc_slot_image(int slot) { return vorl_mcrd_load(slot) ? s_slots[slot].image : nullptr; }

uint8_t* mc_slot_hold(int slot)
{
    if (!has_card(slot))
        return nullptr;
    Slot& s = s_slots[slot];
    if (s.held < 0)
        s.held = hold_card_folder(s.path);
    if (refresh(slot))
        return s.image;
    mc_slot_release(slot, kMcFailure);
    return nullptr;
}

int mc_slot_release(int slot, int result)
{
    if (slot < 0 || slot >= kSlotCount)
        return result;
    Slot& s = s_slots[slot];
    // Read again just before the write: without the hold, what another instance saved
    // since the edit began stays too.
    if (result == kMcDone && has_card(slot) && (!refresh(slot) || memcmp(s.image, s.base, sizeof s.image) != 0))
        result = has_card(slot) ? write_card(slot) : kMcNoCard;
    if (s.held >= 0)
        ::close(s.held);
    s.held = -1;
    return result;
}

McOpenFile& mc_open_file(void) { return s_open; }

namespace {

// Copies between the buffer and the open file's range of the card. Every block of the
// range is found before a byte moves: a write through a broken chain changes nothing, a
// read copies the blocks before the break.
int copy_through_chain(uint8_t* image, const McOpenFile& file, uint8_t* bytes, int offset, int length, int write)
{
    int64_t pos = offset;
    const int64_t end = int64_t(offset) + length;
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
    return kMcDone;
}

} // namespace

int vorl_mcrd_transfer(void* buffer, int offset, int length, int write)
{
    const McOpenFile& file = s_open;
    if (offset < 0 || length < 0 || file.slot < 0 || int64_t(offset) + length > int64_t(file.size))
        return kMcFailure;
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    if (!write) {
        uint8_t* image = mc_slot_image(file.slot);
        return image ? copy_through_chain(image, file, bytes, offset, length, 0) : kMcFailure;
    }
    uint8_t* image = mc_slot_hold(file.slot);
    if (!image)
        return kMcFailure;
    return mc_slot_release(file.slot, copy_through_chain(image, file, bytes, offset, length, 1));
}
