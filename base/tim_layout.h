// The block layout of the console's TIM picture: the flag word, the colour-table block
// when flag bit 3 asks for one, then the image block; each block starts with its length
// in bytes (counting the length word) and a VRAM rectangle. The one walk every reader of
// TIM data shares. It reads words, never the picture's ID (readers judge that each their
// own way), and never a byte at or past the size it is given.
#pragma once

#include <cstddef>
#include <cstdint>

// How a block's length word moves the walk on. The console's readers stepped in whole
// words, dropping a length's low two bits; the mods' codec takes a file's lengths as
// they are written, so an odd length there moves the image block to an odd place.
enum class BaseTimRounding { exact, whole_words };

// How far the walk got, in walking order: each later value means every earlier piece
// lies inside the buffer.
enum class BaseTimWalk {
    no_flags, // the flag word is cut
    clut_cut, // a colour-table block is flagged but its length word and rectangle are cut
    image_cut, // the image block's length word and rectangle are cut
    image_past_end, // the image block's length runs past the buffer
    whole, // every block ends inside the buffer
};

constexpr uint32_t kBaseTimHasClut = 8;
constexpr uint64_t kBaseTimBlockHeader = 12; // length word and rectangle

// Offsets from the start of the buffer handed to the walk, filled as far as it got.
struct BaseTimLayout {
    uint32_t flags = 0;
    bool has_clut = false;
    uint64_t clut_block = 0; // the colour-table block's length word; 0 without one
    uint64_t clut_length = 0; // as rounded
    uint64_t image_block = 0; // the image block's length word
    uint64_t image_length = 0; // as rounded
};

// Walks the TIM whose flag word lies `flags_at` bytes into data[0, size). A reader that
// knows no end of its picture (it trusts the lengths, as the console did) passes
// SIZE_MAX; offsets stay 64-bit, so no length wraps them.
BaseTimWalk base_tim_walk(const uint8_t* data, uint64_t size, uint64_t flags_at, BaseTimRounding rounding,
                          BaseTimLayout* out);
