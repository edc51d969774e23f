/*
 * Computes SHA-1 over data that arrives in pieces. A context goes through sha1_init, then
 * sha1_update as often as needed, then sha1_final, whose digest sha1_hex can turn into text.
 * sha1_update gathers partial blocks in the context and hands whole 64-byte blocks to the engine
 * in g_block_fn: portable rounds or the x86 SHA instructions. That choice is shared by all
 * contexts and is made on first use or through sha1_select_engine.
 */
#include "port/host/sha1.h"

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

// n must lie between 1 and 31, since a shift by 32 is undefined; the rounds use 1, 5 and 30.
inline uint32_t rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// SHA-1 words are big-endian: bytes 12 34 56 78 give 0x12345678 on any host.
inline uint32_t load_be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Rounds over a 16-word ring of message words; the macros keep the five working
// variables in registers by rotating their names instead of their values.
#define VORL_SHA1_W(i) (w[(i)&15] = rol(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i)&15], 1))
// The new a lands in e, and b is rotated in place. The next round therefore names the variables e,
// a, b, c, d.
#define VORL_SHA1_R(a, b, c, d, e, f, k, wi)                                                                           \
    do {                                                                                                               \
        e += rol(a, 5) + (f) + (k) + (wi);                                                                             \
        b = rol(b, 30);                                                                                                \
    } while (0)
// Takes c's bits where b is 1 and d's where it is 0, without needing a NOT.
#define VORL_SHA1_F1(b, c, d) (d ^ (b & (c ^ d)))
#define VORL_SHA1_F2(b, c, d) (b ^ c ^ d)
#define VORL_SHA1_F3(b, c, d) ((b & c) | (d & (b | c)))
// Five rounds bring each name back to its own role, so this can be repeated as it stands.
#define VORL_SHA1_FIVE(F, k, i, W)                                                                                     \
    VORL_SHA1_R(a, b, c, d, e, F(b, c, d), k, W(i));                                                                   \
    VORL_SHA1_R(e, a, b, c, d, F(a, b, c), k, W(i + 1));                                                               \
    VORL_SHA1_R(d, e, a, b, c, F(e, a, b), k, W(i + 2));                                                               \
    VORL_SHA1_R(c, d, e, a, b, F(d, e, a), k, W(i + 3));                                                               \
    VORL_SHA1_R(b, c, d, e, a, F(c, d, e), k, W(i + 4))
#define VORL_SHA1_WIN(i) w[i]

void blocks_portable(uint32_t h[5], const uint8_t* data, size_t blocks)
{
    for (; blocks > 0; --blocks, data += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i)
            w[i] = load_be32(data + 4 * i);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        VORL_SHA1_FIVE(VORL_SHA1_F1, 0x5A827999u, 0, VORL_SHA1_WIN);
        VORL_SHA1_FIVE(VORL_SHA1_F1, 0x5A827999u, 5, VORL_SHA1_WIN);
        VORL_SHA1_FIVE(VORL_SHA1_F1, 0x5A827999u, 10, VORL_SHA1_WIN);
        VORL_SHA1_R(a, b, c, d, e, VORL_SHA1_F1(b, c, d), 0x5A827999u, w[15]);
        // From round 16 on, a word is made in the slot of the one it replaces: round 16 mixes
        // slots 13, 8, 2 and 0 and stores into slot 0. The rounds must run in order, each making
        // its word once.
        VORL_SHA1_R(e, a, b, c, d, VORL_SHA1_F1(a, b, c), 0x5A827999u, VORL_SHA1_W(16));
        VORL_SHA1_R(d, e, a, b, c, VORL_SHA1_F1(e, a, b), 0x5A827999u, VORL_SHA1_W(17));
        VORL_SHA1_R(c, d, e, a, b, VORL_SHA1_F1(d, e, a), 0x5A827999u, VORL_SHA1_W(18));
        VORL_SHA1_R(b, c, d, e, a, VORL_SHA1_F1(c, d, e), 0x5A827999u, VORL_SHA1_W(19));
        for (int i = 20; i < 40; i += 5) {
            VORL_SHA1_FIVE(VORL_SHA1_F2, 0x6ED9EBA1u, i, VORL_SHA1_W);
        }
        for (int i = 40; i < 60; i += 5) {
            VORL_SHA1_FIVE(VORL_SHA1_F3, 0x8F1BBCDCu, i, VORL_SHA1_W);
        }
        for (int i = 60; i < 80; i += 5) {
            VORL_SHA1_FIVE(VORL_SHA1_F2, 0xCA62C1D6u, i, VORL_SHA1_W);
        }
        // Eighty rounds are a multiple of five, so the names line up with h again.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
}
#undef VORL_SHA1_W
#undef VORL_SHA1_R
#undef VORL_SHA1_F1
#undef VORL_SHA1_F2
#undef VORL_SHA1_F3
#undef VORL_SHA1_FIVE
#undef VORL_SHA1_WIN

#ifdef VORL_SHA1_X86
// Turns the instructions on for the marked functions alone; the rest of the program still runs on
// processors without them.
#define VORL_SHA1_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Four rounds per sha1rnds4: e rides in the top lane of a vector and sha1nexte folds it
// into the next group's message words; the immediate picks the round function and
// constant. The message schedule runs ahead of the rounds that need it, its three steps
// (sha1msg1, the xor, sha1msg2) spread over the groups before, so that the round chain,
// which sets the speed, never waits on a new word.
template <int G> VORL_SHA1_TARGET __attribute__((always_inline)) inline void sha1_group(__m128i& abcd, __m128i (&m)[4], __m128i (&e)[2])
{
    __m128i& words = m[G % 4];
    __m128i& e_in = e[G % 2];
    // In group 0 the top lane already holds e. Later the slot holds an earlier state, and
    // sha1nexte rotates its a by 30 to make e.
    if constexpr (G == 0)
        e_in = _mm_add_epi32(e_in, words);
    else
        e_in = _mm_sha1nexte_epu32(e_in, words);
    // Saved before the rounds change it: this state's a becomes the next group's e.
    e[(G + 1) % 2] = abcd;
    // Groups 0 to 3 use the loaded words. Those of group 4 get sha1msg1 in group 1, the xor in
    // group 2 and this last step in group 3; the bounds stop each step once group 19 is supplied.
    if constexpr (G >= 3 && G <= 18)
        m[(G + 1) % 4] = _mm_sha1msg2_epu32(m[(G + 1) % 4], words);
    // The immediate must be a constant, hence the template parameter. G / 5 changes every 20
    // rounds: groups 0 to 4 give 0, groups 15 to 19 give 3.
    abcd = _mm_sha1rnds4_epu32(abcd, e_in, G / 5);
    if constexpr (G >= 1 && G <= 16)
        m[(G + 3) % 4] = _mm_sha1msg1_epu32(m[(G + 3) % 4], words);
    if constexpr (G >= 2 && G <= 17)
        m[(G + 2) % 4] = _mm_xor_si128(m[(G + 2) % 4], words);
}

template <int... G>
VORL_SHA1_TARGET __attribute__((always_inline)) inline void sha1_groups(__m128i& abcd, __m128i (&m)[4], __m128i (&e)[2],
                                                                        std::integer_sequence<int, G...>)
{
    (sha1_group<G>(abcd, m, e), ...);
}

VORL_SHA1_TARGET void blocks_shani(uint32_t h[5], const uint8_t* data, size_t blocks)
{
    // Reverses all 16 bytes, which puts each word in host order and the first word in the top
    // lane, where the SHA instructions expect it.
    const __m128i byteswap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    // 0x1B reverses the four words, so h[0] sits in the top lane; the same shuffle undoes this at
    // the end.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
    __m128i e0 = _mm_set_epi32(int(h[4]), 0, 0, 0);

    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abcd_saved = abcd;
        const __m128i e_saved = e0;
        const auto* p = reinterpret_cast<const __m128i*>(data);
        __m128i m[4];
        for (int i = 0; i < 4; ++i)
            m[i] = _mm_shuffle_epi8(_mm_loadu_si128(p + i), byteswap);
        __m128i e[2] = {e0, e0};
        sha1_groups(abcd, m, e, std::make_integer_sequence<int, 20>());
        // After the last group e[0] holds the abcd it started from, whose a is the next e.
        e0 = _mm_sha1nexte_epu32(e[0], e_saved);
        abcd = _mm_add_epi32(abcd, abcd_saved);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
    h[4] = uint32_t(_mm_extract_epi32(e0, 3));
}
#undef VORL_SHA1_TARGET

bool cpu_has_shani()
{
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
    // Leaf 7, whose EBX bit 29 reports the SHA instructions, may be read only if the processor has
    // that many leaves. SSSE3 and SSE4.1 are needed too, for the byte shuffle and the final
    // extract.
    if (__get_cpuid_max(0, nullptr) < 7)
        return false;
    __cpuid_count(7, 0, a, b, c, d);
    return ssse3 && sse41 && (b & (1u << 29));
}
#else
bool cpu_has_shani() { return false; }
#endif

// Null until first use. Only the pointer itself is shared, so relaxed order is enough, and threads
// that meet on first use store the same choice.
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

bool sha1_shani_available()
{
    // The processor is asked once; later calls reuse the answer.
    static const bool available = cpu_has_shani();
    return available;
}

Sha1Engine sha1_select_engine(Sha1Engine engine)
{
#ifdef VORL_SHA1_X86
    // Asking for ShaNi without the instructions gives the portable engine, so the return value
    // tells which one is in effect.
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
    // Completes a block left from before: with 60 bytes held and 10 given, 4 fill it, it is
    // hashed, and 6 go on below.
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
    // Whole blocks are hashed straight from the caller's data: of 200 bytes, 192 go through as
    // three blocks and 8 are kept.
    if (size >= 64) {
        fn(ctx->h, p, size / 64);
        p += size & ~size_t(63);
        size &= 63;
    }
    // At most 63 bytes are left, so used stays below 64 between calls.
    if (size > 0) {
        std::memcpy(ctx->block, p, size);
        ctx->used = size;
    }
}

void sha1_final(Sha1* ctx, uint8_t digest[20])
{
    // Taken before the padding goes in, because sha1_update counts that too.
    const uint64_t bits = ctx->length * 8;
    uint8_t pad[72] = {0x80};
    // Pads to 8 bytes short of a block end: 10 bytes held need 46, and 55 need 1. With 56 the
    // length no longer fits, so 64 spill into a second block; with the length that fills all 72
    // bytes.
    const size_t pad_len = (ctx->used < 56 ? 56 : 120) - ctx->used;
    for (int i = 0; i < 8; ++i)
        pad[pad_len + i] = uint8_t(bits >> (56 - 8 * i));
    const uint64_t length = ctx->length;
    sha1_update(ctx, pad, pad_len + 8);
    // Puts the message's own length back. The state now includes the padding, so a new message
    // needs sha1_init.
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
        // High half first, so byte 0x0A becomes "0a".
        out[2 * i] = digits[digest[i] >> 4];
        out[2 * i + 1] = digits[digest[i] & 15];
    }
    out[40] = 0;
}
