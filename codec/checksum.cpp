#include "codec/checksum.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define CHECKSUM_CARRYLESS 1
#endif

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

// Folds the whole 16-byte steps of `run` bytes (at most 5552) at `p` into the sums, and
// advances `p`; returns the bytes folded. Per step b gains 16 a plus each byte weighted
// by its distance from the step's end, which leaves the byte sums independent of one
// another.
size_t adler_blocks(uint32_t& a, uint32_t& b, const uint8_t*& p, size_t run)
{
    const size_t blocks = run / 16;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i first_weights = _mm_set_epi16(9, 10, 11, 12, 13, 14, 15, 16);
    const __m128i second_weights = _mm_set_epi16(1, 2, 3, 4, 5, 6, 7, 8);
    __m128i sums = zero; // the byte sum so far, in 32-bit lanes 0 and 2
    __m128i earlier = zero; // the byte sums before each step, added up
    __m128i weighted = zero;
    for (size_t i = 0; i < blocks; ++i, p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        earlier = _mm_add_epi32(earlier, sums);
        sums = _mm_add_epi32(sums, _mm_sad_epu8(v, zero));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), first_weights));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), second_weights));
    }
    auto total = [](__m128i x) {
        x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2)));
        x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)));
        return uint32_t(_mm_cvtsi128_si32(x));
    };
    // Unsigned wrap-around is harmless: the true sum of a run this short fits 32 bits.
    b += uint32_t(blocks) * 16 * a + 16 * total(earlier) + total(weighted);
    a += total(sums);
#else
    for (size_t i = 0; i < blocks; ++i, p += 16) {
        uint32_t sum = 0;
        uint32_t weighted = 0;
        for (int k = 0; k < 16; ++k) {
            sum += p[k];
            weighted += uint32_t(16 - k) * p[k];
        }
        b += 16 * a + weighted;
        a += sum;
    }
#endif
    return blocks * 16;
}

// The CRC register `crc` (not inverted) carried over n bytes at p, eight at a time.
uint32_t crc_bytes(uint32_t crc, const uint8_t* p, size_t n)
{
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
    return crc;
}

#if defined(CHECKSUM_CARRYLESS)
// One 128-bit block folded forward onto `next` by the constants in `k`.
[[gnu::target("pclmul,sse2")]] inline __m128i fold(__m128i x, __m128i k, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

[[gnu::target("pclmul,sse2")]] inline __m128i load_block(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Carries the register over the whole 16-byte blocks of n (at least 32) bytes with
// carry-less multiplication: a block is folded forward onto a later one by the constants
// x^(d+32) and x^(d-32) modulo the polynomial (bit-reflected), d the distance in bits.
// Four blocks run side by side (d = 512) while 64 bytes remain, then fold into one
// (d = 128). What is left is a block of the same remainder as everything before it,
// finished with the tables.
[[gnu::target("pclmul,sse2")]] uint32_t crc_folded(uint32_t crc, const uint8_t*& p, size_t& n)
{
    const __m128i k512 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i k128 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    __m128i x = _mm_xor_si128(load_block(p), _mm_cvtsi32_si128(int(crc)));
    p += 16;
    n -= 16;
    if (n >= 112) {
        __m128i x1 = load_block(p);
        __m128i x2 = load_block(p + 16);
        __m128i x3 = load_block(p + 32);
        for (p += 48, n -= 48; n >= 64; p += 64, n -= 64) {
            x = fold(x, k512, load_block(p));
            x1 = fold(x1, k512, load_block(p + 16));
            x2 = fold(x2, k512, load_block(p + 32));
            x3 = fold(x3, k512, load_block(p + 48));
        }
        x = fold(fold(fold(x, k128, x1), k128, x2), k128, x3);
    }
    for (; n >= 16; p += 16, n -= 16) {
        x = fold(x, k128, load_block(p));
    }
    uint8_t last[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(last), x);
    return crc_bytes(0, last, 16);
}

bool carryless_available()
{
    static const bool available = __builtin_cpu_supports("pclmul");
    return available;
}
#endif

} // namespace

uint32_t checksum_crc32(uint32_t crc, const uint8_t* p, size_t n)
{
    crc = ~crc;
#if defined(CHECKSUM_CARRYLESS)
    if (n >= 32 && carryless_available())
        crc = crc_folded(crc, p, n);
#endif
    return ~crc_bytes(crc, p, n);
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
        run -= adler_blocks(a, b, p, run);
        while (run-- > 0) {
            a += *p++;
            b += a;
        }
        a %= kMod;
        b %= kMod;
    }
    return b << 16 | a;
}
