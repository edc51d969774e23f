// The console card's directory: frames, states, block chains.
#include "console/mcard/card_image.h"

#include "base/byte_order.h"

#include <cstring>

namespace {

// Edits and searches a card image through its directory, where frame n describes data block n. A
// file is a chain of blocks: its first frame holds the size and name, and each frame links to the
// next block. Links count from 0 while blocks count from 1, so link 4 means block 5. Each edit of
// a frame must end with mc_frame_seal, as the check byte covers all the bytes before it.
const uint8_t* frame_of(const uint8_t* image, int n) { return image + n * kMcFrameSize; }

// Names are compared as the card stores them: at most 20 bytes, the rest zero.
bool same_name(const uint8_t* stored, const char* name)
{
    return strncmp(reinterpret_cast<const char*>(stored), name, kMcNameSize) == 0;
}

// Cuts names longer than 20 bytes; one of exactly 20 fills the field and leaves no terminating
// zero.
void put_name(uint8_t* field, const char* name)
{
    memset(field, 0, kMcNameSize);
    memcpy(field, name, strnlen(name, kMcNameSize));
}

void write_marker_frame(uint8_t* image, int n)
{
    uint8_t* f = mc_frame(image, n);
    f[0] = 'M';
    f[1] = 'C';
    mc_frame_seal(f);
}

} // namespace

uint8_t* mc_frame(uint8_t* image, int n) { return image + n * kMcFrameSize; }

// XOR of bytes 0 to 126 of the frame, stored in byte 127.
static uint8_t mc_frame_check(const uint8_t* frame)
{
    uint8_t x = 0;
    for (int i = 0; i < kMcFrameSize - 1; ++i)
        x ^= frame[i];
    return x;
}

void mc_frame_seal(uint8_t* frame) { frame[kMcFrameSize - 1] = mc_frame_check(frame); }

// Directory fields of the frame describing block n (1 to 15).
static uint8_t mc_block_state(const uint8_t* image, int block) { return frame_of(image, block)[0]; }

// Only the high half of the state decides, so blocks freed by mc_delete, such as 0xA1, count as
// free along with 0xA0.
static bool mc_block_free(const uint8_t* image, int block) { return (mc_block_state(image, block) & 0xF0) == 0xA0; }

uint32_t mc_block_size(const uint8_t* image, int block) { return base_read_le32(frame_of(image, block) + 4); }

static uint16_t mc_block_next(const uint8_t* image, int block) { return base_read_le16(frame_of(image, block) + 8); }

bool mc_formatted(const uint8_t* image) { return image[0] == 'M' && image[1] == 'C'; }

int mc_find_file(const uint8_t* image, const char* name)
{
    for (int block = 1; block <= kMcDataBlocks; ++block) {
        if (mc_block_state(image, block) == kMcStateFirst && same_name(frame_of(image, block) + 10, name))
            return block;
    }
    return 0;
}

int mc_block_at(const uint8_t* image, int first, int64_t offset)
{
    int block = first;
    // Offset 20000 takes 20000 / 8192 = 2 hops, to the third block of the chain. An offset below
    // 8192 stays in the first block without reading a link.
    for (int64_t hops = offset / kMcBlockSize; hops > 0; --hops) {
        const uint16_t link = mc_block_next(image, block);
        // This also catches kMcNoLink, so an offset past the end of the chain gives 0.
        if (link > kMcDataBlocks - 1)
            return 0;
        block = link + 1;
    }
    return block;
}

void mc_format(uint8_t* image)
{
    memset(image, 0, kMcImageSize);
    write_marker_frame(image, 0);
    for (int block = 1; block <= kMcDataBlocks; ++block) {
        uint8_t* f = mc_frame(image, block);
        f[0] = kMcStateFree;
        base_write_le16(f + 8, kMcNoLink);
        mc_frame_seal(f);
    }
    for (int n = 16; n < 36; ++n) {
        uint8_t* f = mc_frame(image, n);
        base_write_le32(f, 0xFFFFFFFFu);
        base_write_le16(f + 8, kMcNoLink);
        mc_frame_seal(f);
    }
    write_marker_frame(image, 63);
}

int mc_create(uint8_t* image, const char* name, int blocks)
{
    if (mc_find_file(image, name) != 0)
        return kMcFileExists;
    // The free blocks are gathered before anything is written, so a request that doesn't fit
    // leaves the image unchanged. They need not be adjacent.
    int free_blocks[kMcDataBlocks];
    int free_count = 0;
    for (int block = 1; block <= kMcDataBlocks; ++block) {
        if (mc_block_free(image, block))
            free_blocks[free_count++] = block;
    }
    if (blocks < 1 || blocks > free_count)
        return kMcCardFull;
    for (int i = 0; i < blocks; ++i) {
        const int block = free_blocks[i];
        uint8_t* f = mc_frame(image, block);
        memset(f + 1, 0, kMcFrameSize - 1);
        const bool last = i == blocks - 1;
        // Three blocks placed in free blocks 2, 5 and 7 get states 0x51, 0x52, 0x53 and links 4,
        // 6, 0xFFFF, with size 24576 in frame 2. A one-block file is marked first, not last, and
        // has no link.
        f[0] = i == 0 ? kMcStateFirst : last ? kMcStateLast : kMcStateMiddle;
        if (i == 0) {
            base_write_le32(f + 4, uint32_t(blocks) * kMcBlockSize);
            put_name(f + 10, name);
        }
        base_write_le16(f + 8, last ? kMcNoLink : uint16_t(free_blocks[i + 1] - 1));
        mc_frame_seal(f);
        memset(image + block * kMcBlockSize, 0, kMcBlockSize);
    }
    return kMcDone;
}

void mc_delete(uint8_t* image, int first)
{
    // A damaged card may link its blocks in a circle: no chain is longer than the card.
    int block = first;
    for (int step = 0; step < kMcDataBlocks; ++step) {
        uint8_t* f = mc_frame(image, block);
        // The low half of the state survives: 0x51 becomes 0xA1 and 0x53 becomes 0xA3. Link, name
        // and data stay in place too, which lets the chain still be followed after the frame is
        // marked free.
        f[0] = uint8_t(kMcStateFree | (f[0] & 0x0F));
        mc_frame_seal(f);
        const uint16_t link = mc_block_next(image, block);
        if (link == kMcNoLink || link > kMcDataBlocks - 1)
            return;
        block = link + 1;
    }
}

int mc_list(const uint8_t* image, McDirEntry* records, int first, int maximum)
{
    int seen = 0;
    int count = 0;
    for (int block = 1; block <= kMcDataBlocks && count < maximum; ++block) {
        if (mc_block_state(image, block) != kMcStateFirst)
            continue;
        // Skipping counts files, not blocks: with first = 2 the third file found, in block order,
        // fills record 0.
        if (seen++ < first)
            continue;
        McDirEntry& r = records[count++];
        memset(&r, 0, sizeof r);
        memcpy(r.name, frame_of(image, block) + 10, kMcNameSize);
        r.size = mc_block_size(image, block);
    }
    return count;
}
