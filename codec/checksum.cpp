#include "codec/checksum.h"

#include <array>
#include <cstring>

namespace {

using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

// Table k gives the CRC of a byte followed by k zero bytes, so that eight input bytes
// are folded in with eight independent look-ups instead of a chain of eight.
constexpr CrcTables make_crc_tables()
{
    CrcTables t {};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n)
        for (size_t k = 1; k < 8; ++k)
            t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    return t;
}

constexpr CrcTables kCrc = make_crc_tables();

} // namespace

uint32_t checksum_crc32(uint32_t crc, const uint8_t* p, size_t n)
{
    crc = ~crc;
    for (; n >= 8; n -= 8, p += 8) {
        uint32_t low;
        uint32_t high;
        std::memcpy(&low, p, 4); // little-endian, as every machine vorl runs on
        std::memcpy(&high, p + 4, 4);
        low ^= crc;
        crc = kCrc[7][low & 0xFF] ^ kCrc[6][(low >> 8) & 0xFF] ^ kCrc[5][(low >> 16) & 0xFF] ^ kCrc[4][low >> 24] ^
            kCrc[3][high & 0xFF] ^ kCrc[2][(high >> 8) & 0xFF] ^ kCrc[1][(high >> 16) & 0xFF] ^ kCrc[0][high >> 24];
    }
    while (n-- > 0)
        crc = kCrc[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

uint32_t checksum_adler32(uint32_t adler, const uint8_t* p, size_t n)
{
    constexpr uint32_t kMod = 65521;
    constexpr size_t kRun = 5552; // longest run whose sums cannot overflow 32 bits
    uint32_t a = adler & 0xFFFF;
    uint32_t b = adler >> 16;
    while (n > 0) {
        size_t run = n < kRun ? n : kRun;
        n -= run;
        // Sixteen bytes a step: b gains 16 a plus each byte weighted by its distance
        // from the step's end, which leaves the byte sums independent of one another.
        for (; run >= 16; run -= 16, p += 16) {
            uint32_t sum = 0;
            uint32_t weighted = 0;
            for (int i = 0; i < 16; ++i) {
                sum += p[i];
                weighted += uint32_t(16 - i) * p[i];
            }
            b += 16 * a + weighted;
            a += sum;
        }
        while (run-- > 0) {
            a += *p++;
            b += a;
        }
        a %= kMod;
        b %= kMod;
    }
    return b << 16 | a;
}
