// zlib stream encoder (RFC 1950 around RFC 1951 deflate) for the PNG writer: LZ77 with a
// look one byte ahead over chains of four-byte keys, then each block of symbols coded
// with the cheapest of its own Huffman codes, the fixed codes, or stored bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// Positions are 32-bit: `size` must stay below 2 GiB.
constexpr size_t kDeflateMaxInput = size_t(0x7FFFFFFF);

// The zlib stream of `size` bytes at `data`, header and Adler-32 included, in a buffer
// from malloc that the caller releases with free(); its length goes to `*out_size`. Null
// when `size` is too large or memory runs out.
uint8_t* deflate_zlib(const uint8_t* data, size_t size, size_t* out_size);

// The optimal Huffman code lengths of at most `limit` (1..15) bits for the `n` (at most
// 286) symbol counts `freq`, 0 for the unused symbols. With at least two symbols used the
// code is complete, which every decoder accepts; a lone symbol gets length 1.
void deflate_code_lengths(const uint32_t* freq, int n, int limit, uint8_t* lengths);
