// Turns a frame's variable-length bitstream into the MDEC's run-length codes.
#include "console/mdec/mdec.h"
#include "console/mdec/vlc_internal.h"

#include <cstring>

// MSB-first bit reader over a byte range; bits past the end read as zero.
struct BitReader {
    const uint8_t* pos;
    const uint8_t* end;
    uint64_t window; // next bits, left-aligned
    int bits; // valid bits in window
};

// Near the end of the frame: byte by byte, zeros past the end. Taken and returned by
// value so that the reader stays in registers in the decoding loop.
static BitReader __attribute__((noinline)) bits_refill_tail(BitReader r)
{
    while (r.bits <= 56) {
        uint64_t byte = r.pos < r.end ? *r.pos++ : 0;
        r.window |= byte << (56 - r.bits);
        r.bits += 8;
    }
    return r;
}

// Keeps more than 32 bits in the window: enough for any code with its sign, or an escape.
static inline void bits_refill(BitReader* r)
{
    if (r->bits > 32)
        return;
    if (r->end - r->pos < 8) {
        *r = bits_refill_tail(*r);
        return;
    }
    uint64_t raw;
    std::memcpy(&raw, r->pos, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    raw = __builtin_bswap64(raw);
#endif
    int take = (64 - r->bits) >> 3;
    int total = r->bits + take * 8;
    r->window |= (raw >> r->bits) & (~(uint64_t)0 << (64 - total));
    r->pos += take;
    r->bits += take * 8;
}

static inline unsigned bits_peek(const BitReader* r, int n) { return (unsigned)(r->window >> (64 - n)); }

static inline void bits_skip(BitReader* r, int n)
{
    r->window <<= n;
    r->bits -= n;
}

static inline unsigned bits_get(BitReader* r, int n)
{
    unsigned v = bits_peek(r, n);
    bits_skip(r, n);
    return v;
}

// Output of 16-bit codes behind the command word, bounded by the caller's capacity.
struct CodeWriter {
    uint8_t* codes;
    size_t written;
    size_t limit; // codes that fit behind the command word
};

static inline int put_code(CodeWriter* w, unsigned code)
{
    if (w->written >= w->limit)
        return 0;
    uint16_t v = (uint16_t)code;
    std::memcpy(w->codes + w->written * 2, &v, 2);
    w->written++;
    return 1;
}

// A code the small table does not finish: an escape or a long code. Returns the
// run-length code, or -1 when no code starts here.
static inline int decode_slow(BitReader* r)
{
    const VlcEntry e = g_vlc.lookup[bits_peek(r, 16)];
    if (e.length == 0)
        return -1;
    bits_skip(r, e.length);
    unsigned run;
    int level;
    if (e.symbol == VLC_SYMBOL_ESCAPE) {
        run = bits_get(r, 6);
        unsigned v = bits_get(r, 8);
        if (v == 0)
            level = (int)bits_get(r, 8);
        else if (v == 0x80)
            level = (int)bits_get(r, 8) - 256;
        else
            level = (int)(int8_t)(uint8_t)v;
    } else {
        unsigned word = g_vlc.run_level[e.symbol];
        run = word >> 10;
        level = (int)(word & 0x3FF);
        if (bits_get(r, 1))
            level = -level;
    }
    return (int)((run << 10) | ((unsigned)level & 0x3FF));
}

// The codes after a block's DC word, up to and including its end. Returns the number of
// codes written, or -1.
static inline int64_t decode_ac(BitReader* r, CodeWriter* w)
{
    const size_t first = w->written;
    for (;;) {
        bits_refill(r);
        const VlcFastEntry f = g_vlc.fast[bits_peek(r, VLC_FAST_BITS)];
        // The common case first: one test per coefficient.
        if (f.kind == VLC_FAST_COEFFICIENT) {
            bits_skip(r, f.length);
            if (!put_code(w, f.code))
                return -1;
            continue;
        }
        int code;
        if (f.kind == VLC_FAST_END) {
            bits_skip(r, f.length);
            code = f.code;
        } else {
            code = decode_slow(r);
            if (code < 0)
                return -1;
        }
        if (!put_code(w, (unsigned)code))
            return -1;
        if (f.kind == VLC_FAST_END)
            return (int64_t)(w->written - first);
    }
}

static int32_t decode_body(int q_luma, int q_chroma, int64_t n, const uint8_t* bits, size_t bits_size, void* out,
                           size_t out_words)
{
    if (!g_vlc.ready || n <= 0 || out == nullptr)
        return -1;
    int64_t m = (n + 63) & ~(int64_t)63;
    if ((uint64_t)m + 1 >= 2 * (uint64_t)out_words)
        return -1;
    uint32_t command = 0x38000000u | (uint32_t)(m / 2);
    std::memcpy(out, &command, 4);
    CodeWriter w = {(uint8_t*)out + 4, 0, 2 * out_words - 2};
    BitReader r = {bits, bits + bits_size, 0, 0};
    int64_t count = n;
    const unsigned q_chroma_hi = (unsigned)q_chroma << 10;
    const unsigned q_luma_hi = (unsigned)q_luma << 10;
    while (count > 0) {
        for (int block = 0; block < 6; block++) {
            bits_refill(&r);
            unsigned dc = bits_get(&r, 10);
            if (!put_code(&w, (block < 2 ? q_chroma_hi : q_luma_hi) | dc))
                return -1;
            int64_t codes = decode_ac(&r, &w);
            if (codes < 0)
                return -1;
            count -= 1 + codes;
        }
    }
    if (count != 0)
        return -1;
    while ((int64_t)w.written < m)
        put_code(&w, MDEC_CODE_END);
    return (int32_t)(m / 2 + 1);
}

int32_t mdec_vlc_decode(const void* frame, size_t frame_size, void* out, size_t out_words)
{
    if (frame == nullptr || frame_size < 8)
        return -1;
    const uint8_t* f = (const uint8_t*)frame;
    if (f[2] != 0x00 || f[3] != 0x38)
        return -1;
    int32_t n;
    std::memcpy(&n, f + 4, 4);
    return decode_body(f[0], f[1], n, f + 8, frame_size - 8, out, out_words);
}

int32_t mdec_vlc_decode_codes(const void* codes, size_t codes_avail, int q_luma, int q_chroma, void* out,
                              size_t out_avail_words)
{
    if (codes == nullptr || codes_avail < 4)
        return -1;
    int32_t n;
    std::memcpy(&n, codes, 4);
    if (n <= 0)
        return -1;
    uint64_t bits_size = 3 * (uint64_t)n;
    if (bits_size > codes_avail - 4)
        bits_size = codes_avail - 4;
    uint64_t capacity = ((((uint64_t)n + 63) >> 1) & ~(uint64_t)31) + 2;
    if (capacity > out_avail_words)
        capacity = out_avail_words;
    return decode_body(q_luma & 0xFF, q_chroma & 0xFF, n, (const uint8_t*)codes + 4, (size_t)bits_size, out,
                       (size_t)capacity);
}
