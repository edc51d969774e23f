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

// The low 15 bits of `bits` in the opposite order. Huffman codes are packed starting
// with their most significant bit, so reversed input bits read as a number whose top bit
// came first.
inline uint32_t reverse15(uint32_t bits)
{
    uint32_t v = bits & 0xFFFF;
    v = (v >> 1 & 0x5555) | (v & 0x5555) << 1;
    v = (v >> 2 & 0x3333) | (v & 0x3333) << 2;
    v = (v >> 4 & 0x0F0F) | (v & 0x0F0F) << 4;
    v = (v >> 8 & 0x00FF) | (v & 0x00FF) << 8;
    return v >> 1;
}

// Codes longer than the fast table covers, and bits that match no code at all. Read as a
// 15-bit number, the next bits lie below the limit of their own code's length and at or
// above the limits of every shorter length; bits at or above the last limit belong to no
// code (an incomplete set of lengths, or none). The input running out before the code
// does is damage too.
inline int decode_long(Reader& r, const HuffmanTable& t)
{
    const uint32_t ahead = reverse15(uint32_t(r.buf));
    int length = HuffmanTable::kFastBits + 1;
    while (length <= kMaxCodeLength && ahead >= t.limit[length]) {
        ++length;
    }
    if (length > kMaxCodeLength || length > r.count) {
        r.error = 1;
        return -1;
    }
    consume(r, length);
    return t.symbol[t.first_index[length] + int(ahead >> (kMaxCodeLength - length))];
}

inline int decode(Reader& r, const HuffmanTable& t)
{
    if (r.error) {
        return -1;
    }
    if (r.count < kMaxCodeLength) {
        refill(r);
    }
    unsigned entry = t.fast[r.buf & ((1u << HuffmanTable::kFastBits) - 1)];
    if (entry != 0) {
        int length = int(entry & 15);
        if (length > r.count) {
            r.error = 1;
            return -1;
        }
        consume(r, length);
        return int(entry >> 4);
    }
    return decode_long(r, t);
}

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
            unsigned entry = lengths.fast[r.buf & ((1u << HuffmanTable::kFastBits) - 1)];
            if (entry != 0 && (entry >> 4) < 256 && int(entry & 15) <= r.count) {
                if (r.out_pos >= r.capacity && !on_copy(r, make_room)) {
                    return -1;
                }
                consume(r, int(entry & 15));
                r.out[r.out_pos++] = uint8_t(entry >> 4);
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

// The canonical code of the lengths, as the deflate format builds it: count the codes of
// each length, give each length its first code, then hand out consecutive codes to the
// symbols of each length in symbol order.
int inflate_build_huffman(HuffmanTable* table, const uint8_t* lengths, int symbol_count)
{
    std::memset(table->count, 0, sizeof table->count);
    for (int i = 0; i < symbol_count; ++i) {
        table->count[lengths[i]]++;
    }
    uint32_t next_code[kMaxCodeLength + 1];
    uint32_t code = 0;
    int index = 0; // of the first symbol of each length in code order
    for (int length = 1; length <= kMaxCodeLength; ++length) {
        code = (code + (length > 1 ? table->count[length - 1] : 0u)) << 1;
        const uint32_t end = code + table->count[length];
        if (end > (1u << length)) { // more codes than bit patterns: over-subscribed
            return -1;
        }
        next_code[length] = code;
        table->limit[length] = end << (kMaxCodeLength - length);
        table->first_index[length] = int32_t(index) - int32_t(code);
        index += table->count[length];
    }
    table->limit[0] = 0;
    table->first_index[0] = 0;
    std::memset(table->fast, 0, sizeof table->fast);
    for (int n = 0; n < symbol_count; ++n) {
        const int length = lengths[n];
        if (length == 0) {
            continue;
        }
        const uint32_t c = next_code[length]++;
        table->symbol[table->first_index[length] + int32_t(c)] = uint16_t(n);
        if (length <= HuffmanTable::kFastBits) {
            // Every table index whose first `length` bits, in input order, are this code.
            const uint16_t entry = uint16_t(n << 4 | length);
            for (uint32_t at = reverse15(c << (kMaxCodeLength - length)); at < (1u << HuffmanTable::kFastBits);
                 at += 1u << length) {
                table->fast[at] = entry;
            }
        }
    }
    return 0;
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
