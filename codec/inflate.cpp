#include "codec/inflate.h"

#include "codec/deflate_tables.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr int kLiteralSymbols = 288;
constexpr int kDistanceSymbols = 30;
constexpr int kMaxCodeLength = 15;

// The fixed codes of a BTYPE 1 block, shared by every stream and every thread: built
// once, read only afterwards.
HuffmanTable g_fixed_literals;
HuffmanTable g_fixed_distances;
std::once_flag g_fixed_once;

// ---- Fixed tables ----

void build_fixed_tables()
{
    uint8_t lengths[kLiteralSymbols];
    for (int i = 0; i < kLiteralSymbols; ++i) {
        lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    }
    inflate_build_huffman(&g_fixed_literals, lengths, kLiteralSymbols);
    uint8_t distances[kDistanceSymbols];
    std::memset(distances, 5, sizeof distances);
    inflate_build_huffman(&g_fixed_distances, distances, kDistanceSymbols);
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

// n bits (0..13), least significant first; -1 with the error flag set when the input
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

// The canonical decode, walking the counts one code length at a time over the bits
// already loaded. Used for codes longer than the fast table covers, and to tell a
// missing code from input that ran out.
inline int decode_slow(Reader& r, const HuffmanTable& t)
{
    int code = 0;
    int first = 0;
    int index = 0;
    for (int length = 1; length <= kMaxCodeLength; ++length) {
        if (length > r.count) {
            break;
        }
        code |= int(r.buf >> (length - 1)) & 1;
        int count = t.count[length];
        if (code - count < first) {
            consume(r, length);
            return t.symbol[index + code - first];
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    r.error = 1;
    return -1;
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
    return decode_slow(r, t);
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

// Reads the code lengths of a dynamic block and decodes its codes.
int dynamic_block(Reader& r)
{
    int hlit = read_bits(r, 5);
    int hdist = read_bits(r, 5);
    int hclen = read_bits(r, 4);
    if (hlit < 0 || hdist < 0 || hclen < 0) {
        return -1;
    }
    hlit += 257;
    hdist += 1;
    hclen += 4;
    if (hlit > 286 || hdist > 30) {
        return -1;
    }
    uint8_t code_lengths[19] = {};
    for (int i = 0; i < hclen; ++i) {
        int v = read_bits(r, 3);
        if (v < 0) {
            return -1;
        }
        code_lengths[kCodeLengthOrder[i]] = uint8_t(v);
    }
    HuffmanTable table;
    if (inflate_build_huffman(&table, code_lengths, 19) != 0) {
        return -1;
    }
    uint8_t lengths[286 + 30];
    const int total = hlit + hdist;
    int n = 0;
    while (n < total) {
        int symbol = decode(r, table);
        if (symbol < 0) {
            return -1;
        }
        if (symbol < 16) {
            lengths[n++] = uint8_t(symbol);
            continue;
        }
        int value = 0;
        int repeat;
        if (symbol == 16) {
            if (n == 0) {
                return -1;
            }
            value = lengths[n - 1];
            repeat = read_bits(r, 2);
            repeat = repeat < 0 ? -1 : 3 + repeat;
        } else if (symbol == 17) {
            repeat = read_bits(r, 3);
            repeat = repeat < 0 ? -1 : 3 + repeat;
        } else {
            repeat = read_bits(r, 7);
            repeat = repeat < 0 ? -1 : 11 + repeat;
        }
        if (repeat < 0 || n + repeat > total) {
            return -1;
        }
        std::memset(lengths + n, value, size_t(repeat));
        n += repeat;
    }
    if (lengths[256] == 0) {
        return -1;
    }
    HuffmanTable literals;
    HuffmanTable distances;
    if (inflate_build_huffman(&literals, lengths, hlit) != 0 ||
        inflate_build_huffman(&distances, lengths + hlit, hdist) != 0) {
        return -1;
    }
    return block_codes(r, literals, distances);
}

int stream(Reader& r)
{
    for (;;) {
        int final_block = read_bits(r, 1);
        int type = read_bits(r, 2);
        if (final_block < 0 || type < 0) {
            return -1;
        }
        int result;
        if (type == 0) {
            result = stored_block(r);
        } else if (type == 1) {
            std::call_once(g_fixed_once, build_fixed_tables);
            result = block_codes(r, g_fixed_literals, g_fixed_distances);
        } else if (type == 2) {
            result = dynamic_block(r);
        } else {
            return -1;
        }
        if (result != 0 || r.error) {
            return -1;
        }
        if (final_block) {
            return 0;
        }
    }
}

// ---- The fast lookup table ----

uint32_t reverse_bits(uint32_t code, int length)
{
    uint32_t r = 0;
    for (int i = 0; i < length; ++i) {
        r = (r << 1) | ((code >> i) & 1);
    }
    return r;
}

void fill_fast_table(HuffmanTable* t)
{
    std::memset(t->fast, 0, sizeof t->fast);
    uint32_t code = 0;
    int index = 0;
    for (int length = 1; length <= HuffmanTable::kFastBits; ++length) {
        for (int i = 0; i < t->count[length]; ++i, ++index, ++code) {
            uint16_t entry = uint16_t(t->symbol[index] << 4 | length);
            for (uint32_t at = reverse_bits(code, length); at < (1u << HuffmanTable::kFastBits); at += 1u << length) {
                t->fast[at] = entry;
            }
        }
        code <<= 1;
    }
}

} // namespace

// ---- Entry points ----

int inflate_build_huffman(HuffmanTable* table, const uint8_t* lengths, int symbol_count)
{
    std::memset(table->count, 0, sizeof table->count);
    for (int i = 0; i < symbol_count; ++i) {
        table->count[lengths[i]]++;
    }
    if (table->count[0] == symbol_count) {
        std::memset(table->fast, 0, sizeof table->fast);
        return 0;
    }
    int left = 1;
    for (int length = 1; length <= kMaxCodeLength; ++length) {
        left = 2 * left - table->count[length];
        if (left < 0) {
            return -1;
        }
    }
    uint16_t offsets[16];
    offsets[1] = 0;
    for (int length = 1; length < kMaxCodeLength; ++length) {
        offsets[length + 1] = uint16_t(offsets[length] + table->count[length]);
    }
    for (int i = 0; i < symbol_count; ++i) {
        if (lengths[i] != 0) {
            table->symbol[offsets[lengths[i]]++] = uint16_t(i);
        }
    }
    fill_fast_table(table);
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
