// The two checksums of PNG files: the chunks' CRC-32 and the zlib stream's Adler-32.
// Both are running sums, so a caller whose bytes come in pieces feeds them one by one.
#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32 as PNG and zlib define it. Start from 0 and pass the previous result back in;
// the result is the finished checksum of everything fed so far.
uint32_t checksum_crc32(uint32_t crc, const uint8_t* p, size_t n);

// Adler-32 as zlib defines it. Start from 1 and pass the previous result back in.
uint32_t checksum_adler32(uint32_t adler, const uint8_t* p, size_t n);
