#include "codec/sha1.h"

#include <atomic>
#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define VORL_SHA1_X86 1
#endif

namespace {

using BlockFn = void (*)(uint32_t h[5], const uint8_t* data, size_t blocks);

inline uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

inline uint32_t load_be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// ---- Portable ----

// The 80 rounds in four stages of 20, each with its own logical function and constant.
constexpr uint32_t kStageConstant[4] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};

template <int Stage> inline uint32_t stage_function(uint32_t x, uint32_t y, uint32_t z)
{
    if constexpr (Stage == 0) {
        return z ^ (x & (y ^ z)); // choose: x picks y's bit or z's
    } else if constexpr (Stage == 2) {
        return (x & y) ^ (z & (x ^ y)); // majority
    } else {
        return x ^ y ^ z; // parity
    }
}

// One round. The five working variables stay where they are in `v`: a round writes
// only the new a, over the old e, and turns b into c in place; which slot holds which
// variable moves on by one each round. With every index a constant the array lives in
// registers.
template <int T> [[gnu::always_inline]] inline void round_step(uint32_t (&v)[5], uint32_t (&w)[80])
{
    if constexpr (T >= 16) { // the schedule's derived words, each made just before its round
        w[T] = rotl(w[T - 3] ^ w[T - 8] ^ w[T - 14] ^ w[T - 16], 1);
    }
    constexpr int a = (5 - T % 5) % 5;
    constexpr int b = (a + 1) % 5, c = (a + 2) % 5, d = (a + 3) % 5, e = (a + 4) % 5;
    v[e] += rotl(v[a], 5) + stage_function<T / 20>(v[b], v[c], v[d]) + kStageConstant[T / 20] + w[T];
    v[b] = rotl(v[b], 30);
}

template <int... T>
[[gnu::always_inline]] inline void all_rounds(uint32_t (&v)[5], uint32_t (&w)[80], std::integer_sequence<int, T...>)
{
    (round_step<T>(v, w), ...);
}

void blocks_portable(uint32_t h[5], const uint8_t* data, size_t blocks)
{
    uint32_t w[80]; // the message schedule: the block's 16 words, then 64 derived ones
    for (; blocks > 0; --blocks, data += 64) {
        for (int t = 0; t < 16; ++t) {
            w[t] = load_be32(data + 4 * t);
        }
        uint32_t v[5] = {h[0], h[1], h[2], h[3], h[4]};
        all_rounds(v, w, std::make_integer_sequence<int, 80>());
        // After 80 rounds, a multiple of five, every variable is back in its own slot.
        for (int i = 0; i < 5; ++i) {
            h[i] += v[i];
        }
    }
}

// ---- SHA instructions ----

#ifdef VORL_SHA1_X86
#define VORL_SHA1_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Vectors of four message words hold the first word in the top lane, as sha1rnds4 and
// the message instructions want them; so does the state vector (a on top), and e rides
// alone in the top lane of another.

// Message words 4g .. 4g + 3 of the schedule, from the four groups before them:
// w[t] = rotl1(w[t-3] ^ w[t-8] ^ w[t-14] ^ w[t-16]). sha1msg1 forms the w[t-16] ^ w[t-14]
// terms, the xor adds w[t-8], and sha1msg2 adds w[t-3] (computing the top lane's own
// w[t-3] first) and rotates.
VORL_SHA1_TARGET inline __m128i next_words(__m128i g16, __m128i g12, __m128i g8, __m128i g4)
{
    return _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(g16, g12), g8), g4);
}

// Four rounds. The e of a group's first round is the a the group before started with,
// rotated by 30: sha1nexte adds that to the group's words.
template <int G> VORL_SHA1_TARGET inline void group(__m128i& abcd, __m128i& started, const __m128i (&w)[20])
{
    const __m128i words = _mm_sha1nexte_epu32(started, w[G]);
    started = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, words, G / 5);
}

// The 20 groups: the first takes the block's e as it is, the others chain through
// `started`. On return `e` is the e for the next block.
template <int... G>
VORL_SHA1_TARGET inline __m128i all_groups(__m128i abcd, __m128i& e, const __m128i (&w)[20],
                                           std::integer_sequence<int, G...>)
{
    __m128i started = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, _mm_add_epi32(e, w[0]), 0);
    (group<G + 1>(abcd, started, w), ...);
    e = _mm_sha1nexte_epu32(started, e); // the last group's start a, rotated, plus the old e
    return abcd;
}

VORL_SHA1_TARGET void blocks_shani(uint32_t h[5], const uint8_t* data, size_t blocks)
{
    // Reversing all 16 bytes puts the first big-endian word, byte-swapped, on top.
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
    __m128i e = _mm_set_epi32(int(h[4]), 0, 0, 0);
    for (; blocks > 0; --blocks, data += 64) {
        __m128i w[20];
        for (int g = 0; g < 4; ++g) {
            w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data) + g), reverse);
        }
        for (int g = 4; g < 20; ++g) {
            w[g] = next_words(w[g - 4], w[g - 3], w[g - 2], w[g - 1]);
        }
        const __m128i abcd_before = abcd;
        abcd = _mm_add_epi32(all_groups(abcd, e, w, std::make_integer_sequence<int, 19>()), abcd_before);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
    h[4] = uint32_t(_mm_extract_epi32(e, 3));
}
#undef VORL_SHA1_TARGET

bool cpu_has_shani()
{
    Sha1CpuId id {uint32_t(__get_cpuid_max(0, nullptr)), 0, 0};
    unsigned a, b, c, d;
    if (id.max_leaf >= 1) {
        __cpuid(1, a, b, c, d);
        id.leaf1_ecx = c;
    }
    if (id.max_leaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        id.leaf7_ebx = b;
    }
    return sha1_shani_supported(id);
}
#else
bool cpu_has_shani() { return false; }
#endif

std::atomic<BlockFn> g_block_fn {nullptr};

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

bool sha1_shani_supported(const Sha1CpuId& id)
{
    constexpr uint32_t kSsse3 = 1u << 9;
    constexpr uint32_t kSse41 = 1u << 19;
    constexpr uint32_t kSha = 1u << 29;
    const bool vector_ops = id.max_leaf >= 1 && (id.leaf1_ecx & (kSsse3 | kSse41)) == (kSsse3 | kSse41);
    return vector_ops && id.max_leaf >= 7 && (id.leaf7_ebx & kSha) != 0;
}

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
