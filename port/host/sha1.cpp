#include "port/host/sha1.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define VORL_SHA1_X86 1
#endif

namespace {

using BlockFn = void (*)(uint32_t h[5], const uint8_t* data, size_t blocks);

inline uint32_t rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

inline uint32_t load_be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void blocks_portable(uint32_t h[5], const uint8_t* data, size_t blocks)
{
    for (; blocks > 0; --blocks, data += 64) {
        uint32_t w[80];
        for (int i = 0; i < 16; ++i)
            w[i] = load_be32(data + 4 * i);
        for (int i = 16; i < 80; ++i)
            w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            uint32_t f, k;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            uint32_t t = rol(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = rol(b, 30);
            b = a;
            a = t;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
}

#ifdef VORL_SHA1_X86
// Four rounds per sha1rnds4: e rides in the top lane and sha1nexte folds it into the next
// message words; the immediate picks the round function and constant.
__attribute__((target("sha,sse4.1,ssse3"))) void blocks_shani(uint32_t h[5], const uint8_t* data,
                                                               size_t blocks)
{
    const __m128i byteswap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h));
    abcd = _mm_shuffle_epi32(abcd, 0x1B);
    __m128i e0 = _mm_set_epi32(int(h[4]), 0, 0, 0);

    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abcd_saved = abcd;
        const __m128i e_saved = e0;
        __m128i m[4];
        for (int i = 0; i < 4; ++i)
            m[i] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteswap);

        __m128i e1;
        // Rounds 0-3 take e directly.
        e0 = _mm_add_epi32(e0, m[0]);
        e1 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
        // Rounds 4-79: message schedule over a ring of four vectors.
        __m128i ea = e1, eb = e0;
        for (int g = 1; g < 20; ++g) {
            __m128i& w = m[g & 3];
            if (g >= 4) {
                w = _mm_sha1msg2_epu32(
                    _mm_xor_si128(_mm_sha1msg1_epu32(w, m[(g + 1) & 3]), m[(g + 2) & 3]),
                    m[(g + 3) & 3]);
            }
            const int fn = g / 5;
            eb = abcd;
            switch (fn) {
            case 0: abcd = _mm_sha1rnds4_epu32(abcd, _mm_sha1nexte_epu32(ea, w), 0); break;
            case 1: abcd = _mm_sha1rnds4_epu32(abcd, _mm_sha1nexte_epu32(ea, w), 1); break;
            case 2: abcd = _mm_sha1rnds4_epu32(abcd, _mm_sha1nexte_epu32(ea, w), 2); break;
            default: abcd = _mm_sha1rnds4_epu32(abcd, _mm_sha1nexte_epu32(ea, w), 3); break;
            }
            ea = eb;
        }
        e0 = _mm_sha1nexte_epu32(ea, e_saved);
        abcd = _mm_add_epi32(abcd, abcd_saved);
    }
    abcd = _mm_shuffle_epi32(abcd, 0x1B);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), abcd);
    h[4] = uint32_t(_mm_extract_epi32(e0, 3));
}

bool cpu_has_shani()
{
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
    if (__get_cpuid_max(0, nullptr) < 7)
        return false;
    __cpuid_count(7, 0, a, b, c, d);
    return ssse3 && sse41 && (b & (1u << 29));
}
#else
bool cpu_has_shani() { return false; }
#endif

std::atomic<BlockFn> g_block_fn{nullptr};

BlockFn block_fn()
{
    BlockFn fn = g_block_fn.load(std::memory_order_relaxed);
    if (!fn) {
        sha1_select_engine(Sha1Engine::Auto);
        fn = g_block_fn.load(std::memory_order_relaxed);
    }
    return fn;
}

} // namespace

bool sha1_shani_available()
{
    static const bool available = cpu_has_shani();
    return available;
}

Sha1Engine sha1_select_engine(Sha1Engine engine)
{
#ifdef VORL_SHA1_X86
    if (engine != Sha1Engine::Portable && sha1_shani_available()) {
        g_block_fn.store(blocks_shani, std::memory_order_relaxed);
        return Sha1Engine::ShaNi;
    }
#endif
    (void)engine;
    g_block_fn.store(blocks_portable, std::memory_order_relaxed);
    return Sha1Engine::Portable;
}

void sha1_init(Sha1* ctx)
{
    ctx->h[0] = 0x67452301;
    ctx->h[1] = 0xEFCDAB89;
    ctx->h[2] = 0x98BADCFE;
    ctx->h[3] = 0x10325476;
    ctx->h[4] = 0xC3D2E1F0;
    ctx->length = 0;
    ctx->used = 0;
}

void sha1_update(Sha1* ctx, const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    ctx->length += size;
    BlockFn fn = block_fn();
    if (ctx->used > 0) {
        size_t take = 64 - ctx->used;
        if (take > size)
            take = size;
        std::memcpy(ctx->block + ctx->used, p, take);
        ctx->used += take;
        p += take;
        size -= take;
        if (ctx->used < 64)
            return;
        fn(ctx->h, ctx->block, 1);
        ctx->used = 0;
    }
    if (size >= 64) {
        fn(ctx->h, p, size / 64);
        p += size & ~size_t(63);
        size &= 63;
    }
    if (size > 0) {
        std::memcpy(ctx->block, p, size);
        ctx->used = size;
    }
}

void sha1_final(Sha1* ctx, uint8_t digest[20])
{
    const uint64_t bits = ctx->length * 8;
    uint8_t pad[72] = {0x80};
    const size_t pad_len = (ctx->used < 56 ? 56 : 120) - ctx->used;
    for (int i = 0; i < 8; ++i)
        pad[pad_len + i] = uint8_t(bits >> (56 - 8 * i));
    const uint64_t length = ctx->length;
    sha1_update(ctx, pad, pad_len + 8);
    ctx->length = length;
    for (int i = 0; i < 5; ++i) {
        digest[4 * i] = uint8_t(ctx->h[i] >> 24);
        digest[4 * i + 1] = uint8_t(ctx->h[i] >> 16);
        digest[4 * i + 2] = uint8_t(ctx->h[i] >> 8);
        digest[4 * i + 3] = uint8_t(ctx->h[i]);
    }
}

void sha1_hex(const uint8_t digest[20], char out[41])
{
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 20; ++i) {
        out[2 * i] = digits[digest[i] >> 4];
        out[2 * i + 1] = digits[digest[i] & 15];
    }
    out[40] = 0;
}
