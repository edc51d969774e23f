// napk: the game's LZ compression of archive entries.
//
// Layout: "napk", u32 little-endian unpacked size, then groups of one flag byte and up to
// eight items. Flag bits are read most significant first: a clear bit is one literal byte,
// a set bit a two-byte copy {distance - 1, length - 3} (distance 1..256, length 3..258).
//
// Buffers returned here are allocated with malloc and released by the caller with free.
#pragma once

#include <cstddef>
#include <cstdint>

// Largest unpacked size accepted, on both sides: a hostile header cannot make us allocate
// more, and the packer never writes data its own unpacker would refuse.
inline constexpr uint32_t kNapkMaxSize = 0x4000000;

inline constexpr size_t kNapkHeaderSize = 8;

// True when the buffer is long enough for a header and begins with the magic.
bool napk_is_packed(const uint8_t* data, size_t len);

// Unpacks a complete napk stream. Returns the data (1 byte allocated for an empty result)
// and writes its length to *out_len, or returns null for data that is not napk or is
// damaged; *out_len is then left alone. Never reads past len nor writes past the size.
uint8_t* napk_unpack(const uint8_t* data, size_t len, size_t* out_len);

// What a copy reaching past the end of the output is: damage that stops the unpacking
// (the codec's rule), or cut at the end (the game's own decompression).
enum class NapkCopies { kRefuseOverrun, kCutAtEnd };

// The item loop behind napk_unpack and the game's decompression: decodes the items of
// in[0..len) (the stream after its header) into out[0..size) until out is full, the input
// ends or damage is met (a copy from before the start, an item cut short). Returns the
// bytes produced; *whole is true when out was filled.
size_t napk_unpack_items(const uint8_t* in, size_t len, uint8_t* out, size_t size, NapkCopies copies, bool* whole);

// Packs with an optimal parse (smallest encoding under a one-flag-bit-per-item cost).
// Returns the whole stream, header included, with its length in *out_len; null when
// memory runs out or the input is larger than kNapkMaxSize.
uint8_t* napk_pack(const uint8_t* data, size_t len, size_t* out_len);
