#include "codec/inflate.h"

#include "codec/deflate_tables.h"

#include <cstdlib>
#include <cstring>

namespace {

// The order in which a dynamic block's header sends the code-length code's own lengths.
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr int kLiteralSymbols = 288;
constexpr int kDistanceSymbols = 30;
constexpr int kMaxCodeLength = 15;

// ---- Fixed tables ----

// The fixed literal/length code as runs of equal lengths: each entry covers the symbols
// up to and including `last`.
struct LengthRun {
    int last;
    uint8_t length;
};
constexpr LengthRun kFixedLiteralRuns[] = {{143, 8}, {255, 9}, {279, 7}, {287, 8}};

// The fixed codes of a BTYPE 1 block, shared by every stream and every thread: made on
// the first fixed block, read only afterwards.
struct FixedCodes {
    HuffmanTable literals;
    HuffmanTable distances;
    FixedCodes()
    {
        uint8_t lengths[kLiteralSymbols];
        int symbol = 0;
        for (const LengthRun& run : kFixedLiteralRuns) {
            for (; symbol <= run.last; ++symbol) {
                lengths[symbol] = run.length;
            }
        }
        inflate_build_huffman(&literals, lengths, kLiteralSymbols);
        // Distance codes 30 and 31 belong to the 5-bit code but are never valid: leaving
        // them out makes them unused codes, which decode as damage.
        std::memset(lengths, 5, kDistanceSymbols);
        inflate_build_huffman(&distances, lengths, kDistanceSymbols);
    }
};

const FixedCodes& fixed_codes()
{
    static const FixedCodes codes; // thread-safe initialisation
    return codes;
}

// ---- Reading bits ----

// The working form of an InflateState: a 64-bit bit buffer refilled eight bytes at a
// time while the input lasts. Bits above `count` are either zero or copies of the input
// bytes that follow, so loading those bytes again changes nothing.
//
// In the streaming form the input continues in further pieces, and the output buffer is
// a window: when it fills, its new bytes go to the sink and the last 32 KiB (the farthest
// a distance reaches) move to its front.
struct Reader {
    const uint8_t* in;
    uint64_t size;
    uint64_t pos;
    uint64_t buf;
    int count;
    int error;
    uint8_t* out;
    uint64_t capacity;
    uint64_t out_pos;

    const InflatePiece* next_piece = nullptr; // streaming form only
    const InflatePiece* last_piece = nullptr;
    const InflateSink* sink = nullptr;
    uint64_t handed = 0; // window bytes already given to the sink
    uint64_t slid = 0; // bytes that left the window's front

    Reader() = default;
    explicit Reader(const InflateState& s)
        : in(s.input), size(s.input_size), pos(s.input_pos), buf(s.bit_buffer), count(s.bit_count), error(s.error),
          out(s.output), capacity(s.output_capacity), out_pos(s.output_pos)
    {
    }

    // Whole unused bytes go back to the input, so the state keeps fewer than 8 bits.
    void store(InflateState& s) const
    {
        s.input_pos = pos - uint64_t(count / 8);
        s.bit_count = count % 8;
        s.bit_buffer = uint32_t(buf & ((1u << s.bit_count) - 1));
        s.error = error;
        s.output_pos = out_pos;
    }
};

inline uint64_t load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v; // little-endian hosts only, as every target of this program is
}

// Moves on to the next non-empty input piece; false when there is none.
bool next_input(Reader& r)
{
    while (r.next_piece != nullptr && r.next_piece != r.last_piece) {
        const InflatePiece* p = r.next_piece++;
        if (p->size != 0) {
            r.in = p->data;
            r.size = p->size;
            r.pos = 0;
            return true;
        }
    }
    return false;
}

// Runs a rare step on a copy of the reader. Were the reader's own address to leave the
// decoding loop, every output byte stored could alias its bit buffer and positions, which
// would then make a round trip through memory on every symbol.
template <typename Step> inline bool on_copy(Reader& r, Step step)
{
    Reader copy = r;
    const bool result = step(copy);
    r = copy;
    return result;
}

// Byte by byte near the end of a piece: bits above the count stay zero there, so the
// next piece's bytes load cleanly.
[[gnu::noinline]] bool refill_bytes(Reader& r)
{
    while (r.count <= 56 && (r.pos < r.size || next_input(r))) {
        r.buf |= uint64_t(r.in[r.pos++]) << r.count;
        r.count += 8;
    }
    return true;
}

// Tops the bit buffer up to at least 56 bits, or to whatever input is left.
inline void refill(Reader& r)
{
    if (r.size - r.pos >= 8) {
        r.buf |= load64(r.in + r.pos) << r.count;
        r.pos += uint64_t(63 - r.count) >> 3;
        r.count |= 56;
        return;
    }
    on_copy(r, refill_bytes);
}

constexpr uint64_t kWindowHistory = 32768;

// Hands the window's new bytes to the sink.
bool hand_over(Reader& r)
{
    bool taken = r.out_pos == r.handed || r.sink->take(r.sink->context, r.out + r.handed, r.out_pos - r.handed);
    r.handed = r.out_pos;
    return taken;
}

// Called when the output buffer is full. The fixed buffer of the plain form never grows;
// the window of the streaming form is emptied but for its history.
[[gnu::noinline]] bool make_room(Reader& r)
{
    if (r.sink == nullptr || r.out_pos < kWindowHistory || !hand_over(r)) {
        return false;
    }
    const uint64_t leaving = r.out_pos - kWindowHistory;
    std::memmove(r.out, r.out + leaving, kWindowHistory);
    r.out_pos = r.handed = kWindowHistory;
    r.slid += leaving;
    return true;
}

inline void consume(Reader& r, int n)
{
    r.buf >>= n;
    r.count -= n;
}

// n bits (0..16), least significant first; -1 with the error flag set when the input
// runs out.
inline int read_bits(Reader& r, int n)
{
    if (r.error) {
        return -1;
    }
    if (r.count < n) {
        refill(r);
        if (r.count < n) {
            r.error = 1;
            return -1;
        }
    }
    int value = int(r.buf & ((1u << n) - 1));
    consume(r, n);
    return value;
}

// ---- Codes and matches ----

// The entry the next input bits lead to: a root entry, or the sub-table entry a link
// there points at, chosen by the bits after the root's.
inline uint32_t look_up(const HuffmanTable& t, uint64_t bits)
{
    uint32_t e = t.entry[bits & t.root_mask];
    if (e >= HuffmanTable::kLink) {
        const uint32_t width_mask = (1u << (e & 31)) - 1;
        e = t.entry[(e >> 8 & 0xFFFF) + (uint32_t(bits >> t.root_bits) & width_mask)];
    }
    return e;
}

// Bits that begin no code (length 0) and a code longer than the input left are damage:
// the zeros past the end of the input are no part of it.
inline int decode(Reader& r, const HuffmanTable& t)
{
    if (r.error) {
        return -1;
    }
    if (r.count < kMaxCodeLength) {
        refill(r);
    }
    const uint32_t e = look_up(t, r.buf);
    const int length = int(e & 31);
    if (length == 0 || length > r.count) {
        r.error = 1;
        return -1;
    }
    consume(r, length);
    return int(e >> 8);
}

// True for an entry that is a literal byte's leaf: leaves of length symbols and links lie
// above, the empty entry 0 below.
inline bool literal_leaf(uint32_t e) { return e - 1u < (256u << 8) - 1u; }

// Copies `length` bytes from `distance` back; the source may overlap what is produced.
inline void copy_match(uint8_t* to, uint64_t distance, uint64_t length)
{
    const uint8_t* from = to - distance;
    if (distance >= length) {
        std::memcpy(to, from, length);
    } else if (distance == 1) {
        std::memset(to, *from, length);
    } else if (distance >= 8) {
        uint64_t i = 0;
        for (; i + 8 <= length; i += 8) {
            std::memcpy(to + i, from + i, 8);
        }
        for (; i < length; ++i) {
            to[i] = from[i];
        }
    } else {
        for (uint64_t i = 0; i < length; ++i) {
            to[i] = from[i];
        }
    }
}

// Room a loose copy may write past the match.
constexpr uint64_t kMatchSlack = 16;

// copy_match in whole 16- or 8-byte steps, for a match with kMatchSlack bytes of room
// after it: what it writes past the match is overwritten by the output that follows.
// Most matches are short, and a library call per match costs more than the copy.
inline void copy_match_loose(uint8_t* to, uint64_t distance, uint64_t length)
{
    const uint8_t* from = to - distance;
    if (distance >= 16) {
        for (uint64_t i = 0; i < length; i += 16) {
            std::memcpy(to + i, from + i, 16);
        }
    } else if (distance >= 8) {
        for (uint64_t i = 0; i < length; i += 8) {
            std::memcpy(to + i, from + i, 8);
        }
    } else {
        copy_match(to, distance, length);
    }
}

// The loop of block_codes on a reader of its own: the output bytes it stores could alias
// any memory the caller's reader lives in, and a local copy whose address stays here
// lets the compiler keep the bit buffer and positions in registers.
inline int block_codes_local(Reader& r, const HuffmanTable& lengths, const HuffmanTable& distances)
{
    for (;;) {
        // A full buffer holds a literal/length code, its extra bits, a distance code and
        // its extra bits (at most 48 bits) without another refill.
        refill(r);
        int symbol = decode(r, lengths);
        if (symbol < 0) {
            return -1;
        }
        if (symbol < 256) {
            if (r.out_pos >= r.capacity && !on_copy(r, make_room)) {
                return -1;
            }
            r.out[r.out_pos++] = uint8_t(symbol);
            // Pictures are mostly literals: take a second one from the bits already loaded.
            const uint32_t entry = lengths.entry[r.buf & lengths.root_mask];
            if (literal_leaf(entry) && int(entry & 31) <= r.count) {
                if (r.out_pos >= r.capacity && !on_copy(r, make_room)) {
                    return -1;
                }
                consume(r, int(entry & 31));
                r.out[r.out_pos++] = uint8_t(entry >> 8);
            }
            continue;
        }
        if (symbol == 256) {
            return 0;
        }
        if (symbol > 285) {
            return -1;
        }
        int extra = read_bits(r, kDeflateLengthExtra[symbol - 257]);
        int distance_symbol = decode(r, distances);
        if (extra < 0 || distance_symbol < 0 || distance_symbol >= kDistanceSymbols) {
            return -1;
        }
        int distance_extra = read_bits(r, kDeflateDistanceExtra[distance_symbol]);
        if (distance_extra < 0 || r.error) {
            return -1;
        }
        uint64_t length = kDeflateLengthBase[symbol - 257] + unsigned(extra);
        uint64_t distance = kDeflateDistanceBase[distance_symbol] + unsigned(distance_extra);
        if (distance > r.out_pos || (length > r.capacity - r.out_pos && !on_copy(r, make_room))) {
            return -1;
        }
        if (r.capacity - r.out_pos >= length + kMatchSlack) {
            copy_match_loose(r.out + r.out_pos, distance, length);
        } else {
            copy_match(r.out + r.out_pos, distance, length);
        }
        r.out_pos += length;
    }
}

int block_codes(Reader& caller, const HuffmanTable& lengths, const HuffmanTable& distances)
{
    Reader r = caller;
    int result = block_codes_local(r, lengths, distances);
    caller = r;
    return result;
}

// ---- Blocks and the stream ----

// A stored block of the streaming form: its bytes may straddle input pieces and fill the
// window more than once.
int stored_block_pieces(Reader& r)
{
    consume(r, r.count & 7);
    int len = read_bits(r, 8);
    int len_high = read_bits(r, 8);
    int nlen = read_bits(r, 8);
    int nlen_high = read_bits(r, 8);
    if (r.error) {
        return -1;
    }
    len |= len_high << 8;
    nlen |= nlen_high << 8;
    if (((len + nlen) & 0xFFFF) != 0xFFFF) {
        return -1;
    }
    uint64_t left = unsigned(len);
    for (; left != 0 && r.count >= 8; --left) { // whole bytes the bit buffer still holds
        if (r.out_pos >= r.capacity && !make_room(r)) {
            return -1;
        }
        r.out[r.out_pos++] = uint8_t(r.buf);
        consume(r, 8);
    }
    if (r.count == 0) {
        r.buf = 0; // copies of bytes that are now copied straight from the input
    }
    while (left != 0) {
        if (r.pos == r.size && !next_input(r)) {
            r.error = 1;
            return -1;
        }
        if (r.out_pos >= r.capacity && !make_room(r)) {
            return -1;
        }
        uint64_t n = left;
        n = n < r.size - r.pos ? n : r.size - r.pos;
        n = n < r.capacity - r.out_pos ? n : r.capacity - r.out_pos;
        std::memcpy(r.out + r.out_pos, r.in + r.pos, n);
        r.pos += n;
        r.out_pos += n;
        left -= n;
    }
    return 0;
}

int stored_block(Reader& r)
{
    if (r.sink != nullptr) {
        return stored_block_pieces(r);
    }
    // Whole bytes still in the bit buffer go back to the input; the partial one is padding.
    consume(r, r.count & 7);
    r.pos -= uint64_t(r.count / 8);
    r.buf = 0;
    r.count = 0;
    if (r.size - r.pos < 4) {
        r.error = 1;
        return -1;
    }
    const uint8_t* p = r.in + r.pos;
    unsigned len = p[0] | unsigned(p[1]) << 8;
    unsigned nlen = p[2] | unsigned(p[3]) << 8;
    r.pos += 4;
    if (((len + nlen) & 0xFFFF) != 0xFFFF) {
        return -1;
    }
    if (r.size - r.pos < len) {
        r.error = 1;
        return -1;
    }
    if (r.capacity - r.out_pos < len) {
        return -1;
    }
    if (len != 0) { // an empty block may come with no output buffer at all
        std::memcpy(r.out + r.out_pos, r.in + r.pos, len);
    }
    r.pos += len;
    r.out_pos += len;
    return 0;
}

// Code-length symbols 16, 17 and 18 stand for runs: 16 of the length before, 17 and 18
// of zeros, each at least `least` long plus the value of its extra bits.
struct RunCode {
    int extra_bits;
    int least;
};
constexpr RunCode kRunCodes[3] = {{2, 3}, {3, 3}, {7, 11}};

// The literal/length and distance code lengths of a dynamic block, one list sent in the
// code-length code. A run may cross from one set into the other, not past the end.
int read_code_lengths(Reader& r, const HuffmanTable& code, uint8_t* lengths, int total)
{
    int n = 0;
    while (n < total) {
        const int symbol = decode(r, code);
        if (symbol < 0) {
            return -1;
        }
        if (symbol < 16) {
            lengths[n++] = uint8_t(symbol);
            continue;
        }
        const RunCode& run = kRunCodes[symbol - 16];
        const int extra = read_bits(r, run.extra_bits);
        const bool repeats_previous = symbol == 16;
        if (extra < 0 || (repeats_previous && n == 0) || run.least + extra > total - n) {
            return -1;
        }
        std::memset(lengths + n, repeats_previous ? lengths[n - 1] : 0, size_t(run.least + extra));
        n += run.least + extra;
    }
    return 0;
}

// A block with codes of its own: the header's three counts, the code-length code, the
// two codes' lengths, then the data.
int dynamic_block(Reader& r)
{
    const int counts = read_bits(r, 14); // HLIT 5 bits, HDIST 5 bits, HCLEN 4 bits
    if (counts < 0) {
        return -1;
    }
    const int literal_count = 257 + (counts & 31);
    const int distance_count = 1 + (counts >> 5 & 31);
    const int sent = 4 + (counts >> 10);
    // The header's fields reach 288 and 32; the alphabets end at 286 and 30.
    if (literal_count > 286 || distance_count > kDistanceSymbols) {
        return -1;
    }
    uint8_t code_length_lengths[19] = {};
    for (int i = 0; i < sent; ++i) {
        const int length = read_bits(r, 3);
        if (length < 0) {
            return -1;
        }
        code_length_lengths[kCodeLengthOrder[i]] = uint8_t(length);
    }
    HuffmanTable code_length_code;
    uint8_t lengths[286 + kDistanceSymbols];
    if (inflate_build_huffman(&code_length_code, code_length_lengths, 19) != 0 ||
        read_code_lengths(r, code_length_code, lengths, literal_count + distance_count) != 0) {
        return -1;
    }
    if (lengths[256] == 0) { // the block could never end
        return -1;
    }
    HuffmanTable literals;
    HuffmanTable distances;
    if (inflate_build_huffman(&literals, lengths, literal_count) != 0 ||
        inflate_build_huffman(&distances, lengths + literal_count, distance_count) != 0) {
        return -1;
    }
    return block_codes(r, literals, distances);
}

int one_block(Reader& r, int type)
{
    switch (type) {
    case 0:
        return stored_block(r);
    case 1: {
        const FixedCodes& fixed = fixed_codes();
        return block_codes(r, fixed.literals, fixed.distances);
    }
    case 2:
        return dynamic_block(r);
    default: // type 3 is reserved
        return -1;
    }
}

int stream(Reader& r)
{
    for (;;) {
        const int header = read_bits(r, 3); // BFINAL, then BTYPE
        if (header < 0 || one_block(r, header >> 1) != 0 || r.error) {
            return -1;
        }
        if (header & 1) {
            return 0;
        }
    }
}

} // namespace

// ---- Entry points ----

namespace {

// The low n bits of `code` in the opposite order: codes are sent first bit first, and
// the tables are indexed by input bits, whose first one is bit 0.
uint32_t reversed(uint32_t code, int n)
{
    uint32_t v = code;
    v = (v >> 1 & 0x5555) | (v & 0x5555) << 1;
    v = (v >> 2 & 0x3333) | (v & 0x3333) << 2;
    v = (v >> 4 & 0x0F0F) | (v & 0x0F0F) << 4;
    v = (v >> 8 & 0x00FF) | (v & 0x00FF) << 8;
    return v >> (16 - n);
}

// The symbols that have codes, in the order of their codes (by length, then by symbol),
// each with its code: the canonical assignment of the format. False when some length has
// more codes than bit patterns (an over-subscribed set).
struct CodeOrder {
    uint16_t symbol[288];
    uint16_t code[288];
    uint8_t length[288];
    int used = 0;
};

bool assign_codes(const uint8_t* lengths, int symbol_count, CodeOrder& order)
{
    int at[kMaxCodeLength + 2] = {};
    for (int n = 0; n < symbol_count; ++n) {
        at[lengths[n] + 1]++;
    }
    at[1] = 0; // symbols of length 0 take no place
    for (int length = 1; length <= kMaxCodeLength; ++length) {
        at[length + 1] += at[length];
    }
    for (int n = 0; n < symbol_count; ++n) {
        const int length = lengths[n];
        if (length != 0) {
            const int i = at[length]++;
            order.symbol[i] = uint16_t(n);
            order.length[i] = uint8_t(length);
        }
    }
    order.used = at[kMaxCodeLength];
    // Each code is the one after the previous, extended by zeros to its own length.
    uint32_t next = 0;
    int previous = 0;
    for (int i = 0; i < order.used; ++i) {
        next <<= order.length[i] - previous;
        previous = order.length[i];
        if (next >> previous != 0) {
            return false;
        }
        order.code[i] = uint16_t(next++);
    }
    return true;
}

// Writes `value` at every one of `size` entries from `table` whose low `bits` index bits
// are `low`: the entries of all the bit patterns that begin with one code.
void fill_every(uint32_t* table, uint32_t size, uint32_t low, int bits, uint32_t value)
{
    for (uint32_t i = low; i < size; i += 1u << bits) {
        table[i] = value;
    }
}

// The codes longer than the root, from order position `first`: one sub-table for each
// run of codes that share their first root_bits bits, as wide as the run's last (and
// longest) code needs. False when the entries would not fit (never, by the bound).
bool fill_sub_tables(HuffmanTable& t, const CodeOrder& order, int first)
{
    uint32_t next_free = 1u << t.root_bits;
    for (int i = first; i < order.used;) {
        const int root = t.root_bits;
        const auto prefix = [&](int k) { return uint32_t(order.code[k]) >> (order.length[k] - root); };
        int end = i + 1;
        while (end < order.used && prefix(end) == prefix(i)) {
            ++end;
        }
        const int width = order.length[end - 1] - root;
        const uint32_t size = 1u << width;
        if (next_free + size > uint32_t(HuffmanTable::kMaxEntries)) {
            return false;
        }
        uint32_t* sub = t.entry + next_free;
        std::memset(sub, 0, size * sizeof *sub);
        t.entry[reversed(prefix(i), root)] = HuffmanTable::kLink | next_free << 8 | uint32_t(width);
        for (; i < end; ++i) {
            const int rest = order.length[i] - root;
            const uint32_t low = reversed(order.code[i] & ((1u << rest) - 1), rest);
            fill_every(sub, size, low, rest, uint32_t(order.symbol[i]) << 8 | order.length[i]);
        }
        next_free += size;
    }
    return true;
}

} // namespace

// The root is as wide as the longest code up to kRootBits: a short code (the code-length
// code, the fixed ones) fills no more entries than it can use.
int inflate_build_huffman(HuffmanTable* table, const uint8_t* lengths, int symbol_count)
{
    CodeOrder order;
    if (!assign_codes(lengths, symbol_count, order)) {
        return -1;
    }
    const int longest = order.used == 0 ? 1 : order.length[order.used - 1];
    table->root_bits = longest < HuffmanTable::kRootBits ? longest : HuffmanTable::kRootBits;
    table->root_mask = (1u << table->root_bits) - 1;
    const uint32_t root_size = 1u << table->root_bits;
    std::memset(table->entry, 0, root_size * sizeof table->entry[0]);
    int i = 0;
    for (; i < order.used && order.length[i] <= table->root_bits; ++i) {
        const int length = order.length[i];
        fill_every(table->entry, root_size, reversed(order.code[i], length), length,
                   uint32_t(order.symbol[i]) << 8 | uint32_t(length));
    }
    return fill_sub_tables(*table, order, i) ? 0 : -1;
}

int inflate_decode_symbol(InflateState* s, const HuffmanTable* table)
{
    Reader r(*s);
    int symbol = decode(r, *table);
    r.store(*s);
    return symbol;
}

int inflate_block_codes(InflateState* s, const HuffmanTable* lengths, const HuffmanTable* distances)
{
    Reader r(*s);
    int result = block_codes(r, *lengths, *distances);
    r.store(*s);
    return result;
}

int inflate_stream(InflateState* s)
{
    Reader r(*s);
    int result = stream(r);
    r.store(*s);
    return result;
}

namespace {

// ---- Whole streams in pieces ----

// The whole bytes after the final block: its last partial byte is padding.
bool read_trailer(Reader& r, uint8_t* trailer, size_t size)
{
    consume(r, r.count % 8);
    for (size_t i = 0; i < size; ++i) {
        int byte = read_bits(r, 8);
        if (byte < 0) {
            return false;
        }
        trailer[i] = uint8_t(byte);
    }
    return true;
}

} // namespace

int inflate_pieces(const InflatePiece* pieces, size_t piece_count, const InflateSink* sink, uint64_t* produced,
                   uint8_t* trailer, size_t trailer_size)
{
    uint8_t* window = static_cast<uint8_t*>(std::malloc(kInflateWindowSize));
    if (window == nullptr) {
        return -1;
    }
    Reader r;
    r.in = nullptr;
    r.size = r.pos = r.buf = 0;
    r.count = r.error = 0;
    r.out = window;
    r.capacity = kInflateWindowSize;
    r.out_pos = 0;
    r.next_piece = pieces;
    r.last_piece = pieces + piece_count;
    r.sink = sink;
    bool ok = stream(r) == 0 && hand_over(r) && (trailer == nullptr || read_trailer(r, trailer, trailer_size));
    std::free(window);
    if (!ok) {
        return -1;
    }
    *produced = r.slid + r.out_pos;
    return 0;
}
