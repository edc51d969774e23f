// Builds the 16-bit lookup of the movie code set and checks that it came out whole.
#include "console/mdec/mdec.h"
#include "console/mdec/vlc_internal.h"

#include <cstring>

// Expands a compact list of prefix codes into tables that a decoder can index directly with the
// next bits of the stream. The build first fills the 16-bit lookup, tallying as it goes, then
// copies the run/level words, and last derives the small fast table from both. All results live in
// g_vlc, whose ready flag is set only if the tallies and levels pass, and decoding is refused
// while it is zero.
VlcTable g_vlc = {};

// A group's codes are its prefix followed by every suffix value, with symbol indices rising from
// first_index; "010" with one suffix bit gives 0100 as index 2 and 0101 as index 3.
struct VlcCodeGroup {
    const char* prefix;
    int suffix_bits;
    int first_index;
};

static const VlcCodeGroup k_code_groups[] = {
    {"11", 0, 0},          {"011", 0, 1},          {"010", 1, 2},           {"001", 2, 3},       {"0001", 2, 7},
    {"00001", 2, 11},      {"00100", 3, 15},       {"0000001", 3, 23},      {"00000001", 4, 31}, {"000000001", 4, 47},
    {"0000000001", 4, 63}, {"00000000001", 4, 79}, {"000000000001", 4, 95},
};

// Once failed is set it stays set, so later placements cannot hide an earlier clash.
struct VlcBuild {
    int placed;
    int filled;
    int failed;
    uint8_t used[256];
};

// The length is returned separately because leading zeros vanish from the value: "001" gives 1
// with length 3.
static unsigned prefix_bits(const char* text, int* length)
{
    unsigned v = 0;
    int n = 0;
    for (; text[n]; n++)
        v = (v << 1) | (unsigned)(text[n] == '1');
    *length = n;
    return v;
}

// Fills every entry whose top `length` bits equal `code`.
static void fill_code(VlcBuild* b, unsigned code, int length, int symbol)
{
    // For "10" this starts at 0x8000 and covers 16384 entries; a 16-bit code covers just one.
    unsigned first = code << (16 - length);
    unsigned count = 1u << (16 - length);
    for (unsigned i = 0; i < count; i++) {
        VlcEntry& e = g_vlc.lookup[first + i];
        // An entry already taken means two codes overlap, so the set is not prefix-free.
        if (e.length != 0)
            b->failed = 1;
        e.length = (uint8_t)length;
        e.symbol = (uint8_t)symbol;
    }
    b->filled += (int)count;
}

static void place_symbol(VlcBuild* b, unsigned code, int length, int index)
{
    // The range test must come first, as it guards the read of used.
    if (index > MDEC_VLC_SYMBOLS - 1 || b->used[index])
        b->failed = 1;
    else
        b->used[index] = 1;
    fill_code(b, code, length, index);
    b->placed++;
}

static void place_group(VlcBuild* b, const VlcCodeGroup& g)
{
    int plen;
    unsigned prefix = prefix_bits(g.prefix, &plen);
    int index = g.first_index;
    // "001" + "00" is the prefix of the 3-bit-suffix group, so that group skips it and
    // its other codes move up by one.
    int skip_zero = std::strcmp(g.prefix, "001") == 0;
    if (skip_zero)
        index++;
    // In group "00001", suffix 2 gives the 7-bit code 0000110 and index 13.
    for (unsigned suffix = skip_zero ? 1u : 0u; suffix < (1u << g.suffix_bits); suffix++) {
        place_symbol(b, (prefix << g.suffix_bits) | suffix, plen + g.suffix_bits, index);
        index++;
    }
}

static void build_fast_table(void)
{
    for (unsigned i = 0; i < (1u << VLC_FAST_BITS); i++) {
        // The low five index bits are zero here, which is enough because codes that reach into
        // them are left to the slow path.
        const VlcEntry e = g_vlc.lookup[i << (16 - VLC_FAST_BITS)];
        VlcFastEntry& f = g_vlc.fast[i];
        f = VlcFastEntry {0, VLC_FAST_SLOW, 0};
        if (e.length == 0 || e.symbol == VLC_SYMBOL_ESCAPE || e.length + 1 > VLC_FAST_BITS)
            continue;
        // The end code has no sign bit, and its symbol 254 would index past run_level.
        if (e.symbol == VLC_SYMBOL_END) {
            f = VlcFastEntry {e.length, VLC_FAST_END, MDEC_CODE_END};
            continue;
        }
        unsigned word = g_vlc.run_level[e.symbol];
        int level = (int)(word & 0x3FF);
        // The sign is the bit right after the code: for the 2-bit code "11" it is bit 8 of i.
        if ((i >> (VLC_FAST_BITS - e.length - 1)) & 1)
            level = -level;
        // Negating keeps the run and wraps the level to ten bits: 0x0401 becomes 0x07FF.
        f = VlcFastEntry {(uint8_t)(e.length + 1), VLC_FAST_COEFFICIENT,
                          (uint16_t)((word & 0xFC00) | ((unsigned)level & 0x3FF))};
    }
}

void mdec_vlc_build(const void* run_level_table)
{
    VlcBuild b;
    std::memset(&b, 0, sizeof b);
    std::memset(g_vlc.lookup, 0, sizeof g_vlc.lookup);
    g_vlc.ready = 0;
    fill_code(&b, 0x2, 2, VLC_SYMBOL_END); // "10"
    fill_code(&b, 0x1, 6, VLC_SYMBOL_ESCAPE); // "000001"
    for (const VlcCodeGroup& g : k_code_groups)
        place_group(&b, g);
    int levels_ok = run_level_table != nullptr;
    std::memset(g_vlc.run_level, 0, sizeof g_vlc.run_level);
    if (run_level_table) {
        // The caller's table must hold at least 111 16-bit words in host byte order.
        std::memcpy(g_vlc.run_level, run_level_table, sizeof g_vlc.run_level);
        for (int i = 0; i < MDEC_VLC_SYMBOLS; i++)
            levels_ok &= (g_vlc.run_level[i] & 0x3FF) != 0;
    }
    // Must follow both the lookup and the run/level copy, since it reads them.
    build_fast_table();
    // The 16 entries whose top twelve bits are zero belong to no code, hence 65536 - 16 = 65520.
    g_vlc.ready = b.placed == MDEC_VLC_SYMBOLS && b.filled == 65520 && !b.failed && levels_ok;
}

int mdec_vlc_is_ready(void) { return g_vlc.ready; }
