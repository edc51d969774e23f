// The console card's layout over a 128 KiB image in memory: 16 blocks of 8 KiB, block 0
// the directory of 64 frames of 128 bytes, each frame ending in an XOR check byte.
// Pure functions of the image; the slots and the files are elsewhere.
#pragma once

#include <cstdint>

#include "console/mcard/mcard.h"

inline constexpr int kMcImageSize = 131072;
inline constexpr int kMcBlockSize = 8192;
inline constexpr int kMcFrameSize = 128;
inline constexpr int kMcDataBlocks = 15;
inline constexpr int kMcNameSize = 20;
inline constexpr uint16_t kMcNoLink = 0xFFFF;

enum : uint8_t {
    kMcStateFirst = 0x51,
    kMcStateMiddle = 0x52,
    kMcStateLast = 0x53,
    kMcStateFree = 0xA0,
};

uint8_t* mc_frame(uint8_t* image, int n);
// XOR of bytes 0 to 126 of the frame, stored in byte 127.
void mc_frame_seal(uint8_t* frame);
// Directory fields of the frame describing block n (1 to 15).
uint32_t mc_block_size(const uint8_t* image, int block);

bool mc_formatted(const uint8_t* image);
// The block whose directory frame starts a file of that name (compared over at most
// 20 bytes), or 0.
int mc_find_file(const uint8_t* image, const char* name);
// The block holding byte `offset` of the file starting at `first`: the chain is followed
// one link per 8 KiB; 0 when a link leaves the card.
int mc_block_at(const uint8_t* image, int first, int64_t offset);

// Edits of the image; the caller saves it.
void mc_format(uint8_t* image);
// kMcDone, kMcFileExists or kMcCardFull.
int mc_create(uint8_t* image, const char* name, int blocks);
// Frees the chain of the file starting at `first`.
void mc_delete(uint8_t* image, int first);
// Fills up to `maximum` records with the files after the first `first` ones; the count.
int mc_list(const uint8_t* image, McDirEntry* records, int first, int maximum);
