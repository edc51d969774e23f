// PNG reader: any PNG (every colour type and bit depth, palette, transparency chunks,
// Adam7 interlacing) into 8-bit RGBA, rows top to bottom. It reads pictures that
// downloaded mods supply, so every byte sequence is safe to hand it.
//
// On failure the functions return null, leave width and height alone and write one short
// English sentence into `message` (cut to `message_size` the way snprintf cuts; nothing is
// written when `message` is null or `message_size` is 0). The returned picture, width x
// height x 4 bytes, belongs to the caller, who releases it with free().
#pragma once

#include <cstddef>
#include <cstdint>

// Width and height are each at most this.
constexpr uint32_t kPngMaxDimension = 16384;

uint8_t* png_decode(const uint8_t* data, size_t size, int* width, int* height, char* message, size_t message_size);

// The width and height png_decode would give these bytes, found without inflating anything,
// so a caller can refuse a picture too large for its use before paying for it. False (and
// width and height left alone) when png_decode would fail on the header alone.
bool png_dimensions(const uint8_t* data, size_t size, int* width, int* height);

// Whether png_decode would succeed on these bytes, judged as it judges them (the image
// data inflated and unfiltered) without keeping the picture; on failure png_decode's
// message. Before inflating anything, a picture larger than 256 x 256 with more pixels than
// its compressed image data may stand for (over 1032 decoded bytes, four a pixel, for each
// byte) is refused, so the work of judging or decoding a file is bounded by its own size.
bool png_check(const uint8_t* data, size_t size, char* message, size_t message_size);

uint8_t* png_load_file(const char* path, int* width, int* height, char* message, size_t message_size);
