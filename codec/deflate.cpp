#include "codec/deflate.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "codec/checksum.h"
#include "codec/deflate_tables.h"
#include "codec/png_common.h"

namespace {

constexpr int32_t kWindow = 32768;
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 258;
// Matches are searched among positions keyed by their next four bytes.
constexpr int kKeyBits = 16;
constexpr int kKeys = 1 << kKeyBits;
// Measured on the pictures the writer gets (texture dumps, sprites with clear areas,
// gradients, noisy areas; RGBA and grey rows after filtering): 64 steps of a chain size
// within 0.4% of 128 steps, where 32 cost up to 5% on some. A match this long ends the
// search and is taken without a look ahead.
constexpr int kChainSteps = 64;
constexpr int kLongEnough = 128;
// Filtered rows are mostly small differences that their literal codes suit: matches
// shorter than this cost about what their bytes do as literals, and keeping them gave
// those codes worse statistics (4 and 5 came out 0.8 to 2.7% larger).
constexpr int kShortestKept = 6;
// What a byte outside any match costs, as the look ahead weighs it: sizes moved by under
// 0.1% between 3 and 12 bits.
constexpr int kLiteralBits = 6;
// Symbols per block: each block gets codes fitted to its own statistics.
constexpr size_t kBlockSymbols = 16384;

constexpr int kLiteralCodes = 286;
constexpr int kDistanceCodes = 30;
constexpr int kCodeLengthCodes = 19;
constexpr int kEndOfBlock = 256;
constexpr uint8_t kCodeLengthOrder[kCodeLengthCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                                        11, 4,  12, 3, 13, 2, 14, 1, 15};

template <typename T> using Buffer = HeapBuffer<T>;

// --- Bits ---

// A least-significant-first bit writer into a buffer the caller keeps large enough
// (`reserve` before each block).
class BitWriter {
public:
    bool reserve(size_t more)
    {
        if (capacity_ - size_ >= more + 8) {
            return true;
        }
        size_t wanted = std::max(capacity_ * 2, size_ + more + 8 + 4096);
        void* bigger = std::realloc(data_.get(), wanted);
        if (bigger == nullptr) {
            return false;
        }
        data_.release();
        data_.reset(static_cast<uint8_t*>(bigger));
        capacity_ = wanted;
        return true;
    }

    // n (up to 32) bits of value, least significant first.
    void put(uint64_t value, int n)
    {
        bits_ |= value << count_;
        count_ += n;
        if (count_ >= 32) {
            const uint32_t word = uint32_t(bits_);
            std::memcpy(data_.get() + size_, &word, 4); // little-endian, as every target
            size_ += 4;
            bits_ >>= 32;
            count_ -= 32;
        }
    }

    void align()
    {
        while (count_ > 0) {
            data_.get()[size_++] = uint8_t(bits_);
            bits_ >>= 8;
            count_ = count_ > 8 ? count_ - 8 : 0;
        }
        bits_ = 0;
    }

    void put_bytes(const uint8_t* p, size_t n)
    {
        std::memcpy(data_.get() + size_, p, n);
        size_ += n;
    }

    uint8_t* release(size_t* size)
    {
        *size = size_;
        return data_.release();
    }

private:
    Buffer<uint8_t> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
    uint64_t bits_ = 0;
    int count_ = 0;
};

// --- Huffman codes ---

struct Code {
    uint16_t bits = 0; // reversed, ready for the least-significant-first writer
    uint8_t length = 0;
};

uint16_t reversed(uint32_t code, int length)
{
    uint32_t r = 0;
    for (int i = 0; i < length; ++i) {
        r = (r << 1) | ((code >> i) & 1);
    }
    return uint16_t(r);
}

// The canonical codes of RFC 1951 section 3.2.2 for the given lengths.
void assign_codes(const uint8_t* lengths, int n, Code* codes)
{
    uint32_t count[16] = {};
    for (int i = 0; i < n; ++i) {
        count[lengths[i]]++;
    }
    count[0] = 0;
    uint32_t next[16] = {};
    uint32_t code = 0;
    for (int len = 1; len < 16; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    for (int i = 0; i < n; ++i) {
        codes[i].length = lengths[i];
        codes[i].bits = lengths[i] != 0 ? reversed(next[lengths[i]]++, lengths[i]) : 0;
    }
}

} // namespace

// Package-merge (Larmore and Hirschberg): the optimal code whose lengths stay within the
// limit. Each symbol is a coin worth one bit of length, and a code is a set of coins
// whose weights add up to the least. The bottom list holds the symbols' coins alone;
// every list above holds them merged with packages of two neighbouring items of the list
// below, all in order of weight. The code takes the lightest 2 (used - 1) items of the
// top list; each symbol's length is how many of its coins were taken at any level.
void deflate_code_lengths(const uint32_t* freq, int n, int limit, uint8_t* lengths)
{
    int16_t by_weight[kLiteralCodes];
    int used = 0;
    for (int i = 0; i < n; ++i) {
        lengths[i] = 0;
        if (freq[i] != 0) {
            by_weight[used++] = int16_t(i);
        }
    }
    std::stable_sort(by_weight, by_weight + used, [&](int16_t a, int16_t b) { return freq[a] < freq[b]; });
    if (used < 2) {
        if (used == 1) {
            lengths[by_weight[0]] = 1;
        }
        return;
    }
    // Per level, its list: the place of a symbol in by_weight, or kPackage.
    constexpr int16_t kPackage = -1;
    constexpr int kMaxItems = 2 * kLiteralCodes;
    struct Level {
        int16_t item[kMaxItems];
        int size;
    };
    Level levels[15];
    uint64_t weights[2][kMaxItems];
    for (int i = 0; i < used; ++i) {
        levels[0].item[i] = int16_t(i);
        weights[0][i] = freq[by_weight[i]];
    }
    levels[0].size = used;
    for (int level = 1; level < limit; ++level) {
        const uint64_t* below = weights[(level - 1) & 1];
        uint64_t* here = weights[level & 1];
        const int packages = levels[level - 1].size / 2; // an odd item out stays unused
        Level& list = levels[level];
        list.size = 0;
        for (int leaf = 0, package = 0; leaf < used || package < packages;) {
            const uint64_t package_weight =
                package < packages ? below[2 * package] + below[2 * package + 1] : ~uint64_t(0);
            if (leaf < used && freq[by_weight[leaf]] <= package_weight) {
                here[list.size] = freq[by_weight[leaf]];
                list.item[list.size++] = int16_t(leaf++);
            } else {
                here[list.size] = package_weight;
                list.item[list.size++] = kPackage;
                ++package;
            }
        }
    }
    // Down from the top: the packages taken at one level take the items they were made of
    // at the level below, which are that level's first ones.
    int taken = 2 * (used - 1);
    for (int level = limit - 1; level >= 0 && taken > 0; --level) {
        int packages = 0;
        for (int i = 0; i < taken; ++i) {
            const int16_t item = levels[level].item[i];
            if (item == kPackage) {
                ++packages;
            } else {
                lengths[by_weight[item]]++;
            }
        }
        taken = 2 * packages;
    }
}

namespace {

// --- Symbols of one block ---

int length_symbol(int length) // 0..28, for code 257 + it
{
    int l = 28;
    while (kDeflateLengthBase[l] > length) {
        --l;
    }
    return l;
}

struct SymbolTables {
    uint8_t length_code[kMaxMatch + 1];
    uint8_t distance_code_low[512]; // distances 1..512
    uint8_t distance_code_high[256]; // (distance - 1) >> 7 for longer ones
};

SymbolTables make_symbol_tables()
{
    SymbolTables t {};
    for (int len = kMinMatch; len <= kMaxMatch; ++len) {
        t.length_code[len] = uint8_t(length_symbol(len));
    }
    auto distance_symbol = [](int d) {
        int s = 29;
        while (kDeflateDistanceBase[s] > d) {
            --s;
        }
        return s;
    };
    for (int d = 1; d <= 512; ++d) {
        t.distance_code_low[d - 1] = uint8_t(distance_symbol(d));
    }
    for (int i = 0; i < 256; ++i) {
        t.distance_code_high[i] = uint8_t(distance_symbol((i << 7) + 1));
    }
    return t;
}

const SymbolTables kSymbols = make_symbol_tables();

inline int distance_symbol(int distance)
{
    return distance <= 512 ? kSymbols.distance_code_low[distance - 1]
                           : kSymbols.distance_code_high[(distance - 1) >> 7];
}

// A literal (distance 0) or a match, as LZ77 found it.
struct Symbol {
    uint16_t value; // the byte, or the match length
    uint16_t distance;
};

class Block {
public:
    void clear()
    {
        count_ = 0;
        std::fill(std::begin(literal_freq_), std::end(literal_freq_), 0u);
        std::fill(std::begin(distance_freq_), std::end(distance_freq_), 0u);
    }

    void literal(uint8_t byte)
    {
        symbols_[count_++] = {byte, 0};
        literal_freq_[byte]++;
    }

    void match(int length, int distance)
    {
        symbols_[count_++] = {uint16_t(length), uint16_t(distance)};
        literal_freq_[257 + kSymbols.length_code[length]]++;
        distance_freq_[distance_symbol(distance)]++;
    }

    bool full() const { return count_ == kBlockSymbols; }
    size_t count() const { return count_; }

    // Writes the block over input bytes [from, to) as whichever form is smallest.
    bool write(BitWriter& out, const uint8_t* from, const uint8_t* to, bool final);

private:
    struct Dynamic {
        uint8_t lengths[kLiteralCodes + kDistanceCodes];
        int literal_count;
        int distance_count;
        Symbol runs[kLiteralCodes + kDistanceCodes]; // code-length symbol, extra bits
        int run_count;
        uint8_t length_lengths[kCodeLengthCodes];
        int length_length_count;
        uint64_t header_bits;
    };

    void plan_dynamic(Dynamic& d);
    uint64_t code_bits(const uint8_t* literal_lengths, const uint8_t* distance_lengths) const;
    void put_codes(BitWriter& out, const Code* literals, const Code* distances) const;

    Symbol symbols_[kBlockSymbols];
    size_t count_ = 0;
    uint32_t literal_freq_[kLiteralCodes] = {};
    uint32_t distance_freq_[kDistanceCodes] = {};
};

uint8_t fixed_length(int symbol) { return symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8; }

// The fixed code has 288 literal/length codes: the two never used still take their place
// among the 8-bit codes, ahead of the 9-bit ones.
constexpr int kFixedLiteralCodes = 288;

struct FixedCodes {
    uint8_t literal_lengths[kFixedLiteralCodes];
    uint8_t distance_lengths[kDistanceCodes];
    Code literals[kFixedLiteralCodes];
    Code distances[kDistanceCodes];
};

FixedCodes make_fixed_codes()
{
    FixedCodes f;
    for (int i = 0; i < kFixedLiteralCodes; ++i) {
        f.literal_lengths[i] = fixed_length(i);
    }
    std::fill(std::begin(f.distance_lengths), std::end(f.distance_lengths), uint8_t(5));
    assign_codes(f.literal_lengths, kFixedLiteralCodes, f.literals);
    assign_codes(f.distance_lengths, kDistanceCodes, f.distances);
    return f;
}

const FixedCodes kFixed = make_fixed_codes();

uint64_t Block::code_bits(const uint8_t* literal_lengths, const uint8_t* distance_lengths) const
{
    uint64_t bits = 0;
    for (int i = 0; i < kLiteralCodes; ++i) {
        bits += uint64_t(literal_freq_[i]) * literal_lengths[i];
        if (i >= 257) {
            bits += uint64_t(literal_freq_[i]) * kDeflateLengthExtra[i - 257];
        }
    }
    for (int i = 0; i < kDistanceCodes; ++i) {
        bits += uint64_t(distance_freq_[i]) * (distance_lengths[i] + kDeflateDistanceExtra[i]);
    }
    return bits;
}

// The block's own codes, and the run-length form of their lengths (codes 16, 17, 18)
// that its header carries.
void Block::plan_dynamic(Dynamic& d)
{
    uint32_t literals[kLiteralCodes];
    std::copy(std::begin(literal_freq_), std::end(literal_freq_), literals);
    literals[kEndOfBlock] = 1;
    if (std::count_if(literals, literals + kLiteralCodes, [](uint32_t f) { return f != 0; }) < 2) {
        literals[0] = 1;
    }
    uint32_t distances[kDistanceCodes];
    std::copy(std::begin(distance_freq_), std::end(distance_freq_), distances);
    for (int i = 0; std::count_if(distances, distances + kDistanceCodes, [](uint32_t f) { return f != 0; }) < 2; ++i) {
        distances[i] = distances[i] != 0 ? distances[i] : 1;
    }
    deflate_code_lengths(literals, kLiteralCodes, 15, d.lengths);
    deflate_code_lengths(distances, kDistanceCodes, 15, d.lengths + kLiteralCodes);
    d.literal_count = kLiteralCodes;
    while (d.literal_count > 257 && d.lengths[d.literal_count - 1] == 0) {
        --d.literal_count;
    }
    d.distance_count = kDistanceCodes;
    while (d.distance_count > 1 && d.lengths[kLiteralCodes + d.distance_count - 1] == 0) {
        --d.distance_count;
    }
    // The two sets of lengths follow one another without a gap in the header.
    uint8_t all[kLiteralCodes + kDistanceCodes];
    std::copy(d.lengths, d.lengths + d.literal_count, all);
    std::copy(d.lengths + kLiteralCodes, d.lengths + kLiteralCodes + d.distance_count, all + d.literal_count);
    const int total = d.literal_count + d.distance_count;
    uint32_t freq[kCodeLengthCodes] = {};
    d.run_count = 0;
    for (int i = 0; i < total;) {
        const uint8_t len = all[i];
        int run = 1;
        while (i + run < total && all[i + run] == len) {
            ++run;
        }
        int left = run;
        if (len == 0) {
            while (left >= 11) {
                int n = std::min(left, 138);
                d.runs[d.run_count++] = {18, uint16_t(n - 11)};
                left -= n;
            }
            if (left >= 3) {
                d.runs[d.run_count++] = {17, uint16_t(left - 3)};
                left = 0;
            }
        } else if (left >= 4) {
            d.runs[d.run_count++] = {len, 0};
            --left;
            while (left >= 3) {
                int n = std::min(left, 6);
                d.runs[d.run_count++] = {16, uint16_t(n - 3)};
                left -= n;
            }
        }
        for (; left > 0; --left) {
            d.runs[d.run_count++] = {len, 0};
        }
        i += run;
    }
    for (int i = 0; i < d.run_count; ++i) {
        freq[d.runs[i].value]++;
    }
    if (std::count_if(freq, freq + kCodeLengthCodes, [](uint32_t f) { return f != 0; }) < 2) {
        freq[freq[0] != 0 ? 1 : 0] = 1; // a lone code-length code still needs a complete code
    }
    deflate_code_lengths(freq, kCodeLengthCodes, 7, d.length_lengths);
    d.length_length_count = kCodeLengthCodes;
    while (d.length_length_count > 4 && d.length_lengths[kCodeLengthOrder[d.length_length_count - 1]] == 0) {
        --d.length_length_count;
    }
    d.header_bits = 5 + 5 + 4 + 3 * uint64_t(d.length_length_count);
    for (int i = 0; i < d.run_count; ++i) {
        const int s = d.runs[i].value;
        d.header_bits += d.length_lengths[s] + (s == 16 ? 2 : s == 17 ? 3 : s == 18 ? 7 : 0);
    }
}

void Block::put_codes(BitWriter& out, const Code* literals, const Code* distances) const
{
    for (size_t i = 0; i < count_; ++i) {
        const Symbol s = symbols_[i];
        if (s.distance == 0) {
            out.put(literals[s.value].bits, literals[s.value].length);
            continue;
        }
        const int l = kSymbols.length_code[s.value];
        const int d = distance_symbol(s.distance);
        // At most 15 + 5 + 15 + 13 bits: two writes keep each under 32.
        out.put(literals[257 + l].bits | uint32_t(s.value - kDeflateLengthBase[l]) << literals[257 + l].length,
                literals[257 + l].length + kDeflateLengthExtra[l]);
        out.put(distances[d].bits | uint32_t(s.distance - kDeflateDistanceBase[d]) << distances[d].length,
                distances[d].length + kDeflateDistanceExtra[d]);
    }
    out.put(literals[kEndOfBlock].bits, literals[kEndOfBlock].length);
}

bool Block::write(BitWriter& out, const uint8_t* from, const uint8_t* to, bool final)
{
    const size_t raw = size_t(to - from);
    if (!out.reserve(std::max(count_ * 6 + 1024, raw + 5 * (raw / 65535 + 1) + 16))) {
        return false;
    }
    Dynamic d;
    plan_dynamic(d);
    Code literals[kLiteralCodes];
    Code distances[kDistanceCodes];
    assign_codes(d.lengths, kLiteralCodes, literals);
    assign_codes(d.lengths + kLiteralCodes, kDistanceCodes, distances);

    const uint64_t dynamic_bits = d.header_bits + code_bits(d.lengths, d.lengths + kLiteralCodes) + literals[256].length;
    const uint64_t fixed_bits = code_bits(kFixed.literal_lengths, kFixed.distance_lengths) + 7;
    const uint64_t stored_bits = 8 * (raw + 5 * (raw / 65535 + 1)) + 7;
    if (stored_bits <= dynamic_bits && stored_bits <= fixed_bits) {
        size_t at = 0;
        do {
            const size_t n = std::min<size_t>(raw - at, 65535);
            out.put((final && at + n == raw) ? 1 : 0, 3); // BTYPE 0
            out.align();
            const uint8_t lengths[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)};
            out.put_bytes(lengths, 4);
            out.put_bytes(from + at, n);
            at += n;
        } while (at < raw);
        return true;
    }
    if (fixed_bits <= dynamic_bits) {
        out.put(final ? 3 : 2, 3); // BTYPE 1
        put_codes(out, kFixed.literals, kFixed.distances);
        return true;
    }
    out.put(final ? 5 : 4, 3); // BTYPE 2
    out.put(uint32_t(d.literal_count - 257), 5);
    out.put(uint32_t(d.distance_count - 1), 5);
    out.put(uint32_t(d.length_length_count - 4), 4);
    for (int i = 0; i < d.length_length_count; ++i) {
        out.put(d.length_lengths[kCodeLengthOrder[i]], 3);
    }
    Code length_codes[kCodeLengthCodes];
    assign_codes(d.length_lengths, kCodeLengthCodes, length_codes);
    for (int i = 0; i < d.run_count; ++i) {
        const Symbol r = d.runs[i];
        out.put(length_codes[r.value].bits, length_codes[r.value].length);
        if (r.value >= 16) {
            out.put(r.distance, r.value == 16 ? 2 : r.value == 17 ? 3 : 7);
        }
    }
    put_codes(out, literals, distances);
    return true;
}

// --- Matching ---

// Number of equal leading bytes of `a` and `b`, at most `limit`; eight at a time.
inline int common_length(const uint8_t* a, const uint8_t* b, int limit)
{
    int n = 0;
    while (n + 8 <= limit) {
        uint64_t x;
        uint64_t y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y) {
            return n + __builtin_ctzll(x ^ y) / 8; // little-endian: the first byte is lowest
        }
        n += 8;
    }
    while (n < limit && a[n] == b[n]) {
        ++n;
    }
    return n;
}

inline uint32_t load4(const uint8_t* b)
{
    uint32_t v;
    std::memcpy(&v, b, 4);
    return v;
}

// Four bytes keyed by Fibonacci hashing: the multiply carries every input bit into the
// top bits kept, so the pixels' small differences and repeated channel bytes spread over
// the whole table.
inline uint32_t key4(const uint8_t* b) { return (load4(b) * 0x9E3779B1u) >> (32 - kKeyBits); }

struct Match {
    int length = 0;
    int distance = 0;
};

// Whether the match one byte on is worth a literal first. A byte left out of a match
// costs about kLiteralBits, and a farther distance costs one extra bit per doubling; the
// two ways cover the same bytes once the later match's gain in length is paid for.
inline bool later_pays(const Match& now, const Match& later)
{
    if (later.length <= now.length) {
        return false;
    }
    const int now_bits = 32 - __builtin_clz(uint32_t(now.distance));
    const int later_bits = 32 - __builtin_clz(uint32_t(later.distance));
    return (later.length - now.length) * kLiteralBits > later_bits - now_bits;
}

// Greedy LZ77 with a look one byte ahead. Every position with four bytes left goes into
// a table of chains keyed by those bytes; a search walks one chain, newest first.
class Compressor {
public:
    Compressor(const uint8_t* data, int32_t size, int32_t* head, int32_t* links, Block& block)
        : data_(data), size_(size), head_(head), links_(links), block_(block)
    {
        std::fill(head_, head_ + kKeys, -1);
    }

    bool run(BitWriter& out)
    {
        block_.clear();
        int32_t block_start = 0;
        int32_t p = 0;
        Match here = search(0);
        while (p < size_) {
            if (block_.full()) {
                if (!block_.write(out, data_ + block_start, data_ + p, false)) {
                    return false;
                }
                block_start = p;
                block_.clear();
            }
            if (here.length != 0 && here.length < kLongEnough) {
                const Match later = search(p + 1);
                if (later_pays(here, later)) {
                    block_.literal(data_[p]);
                    ++p;
                    here = later;
                    continue;
                }
            }
            if (here.length == 0) {
                block_.literal(data_[p]);
                ++p;
            } else {
                block_.match(here.length, here.distance);
                p += here.length;
            }
            here = search(p);
        }
        return block_.write(out, data_ + block_start, data_ + size_, true);
    }

private:
    // The longest match at p of at least kShortestKept bytes, or none; every position up to
    // and including p is in the chains afterwards.
    Match search(int32_t p)
    {
        while (indexed_ < p) {
            index(indexed_++);
        }
        if (p + 4 > size_) {
            return {};
        }
        Match best;
        const int limit = std::min(size_ - p, kMaxMatch);
        const uint8_t* here = data_ + p;
        const uint32_t prefix = load4(here);
        int32_t candidate = head_[key4(here)];
        for (int steps = kChainSteps; candidate != -1 && p - candidate <= kWindow && steps > 0; --steps) {
            const uint8_t* there = data_ + candidate;
            // Another key's bytes shares the chain now and then: four bytes tell at once.
            if (load4(there) == prefix) {
                const int n = 4 + common_length(here + 4, there + 4, limit - 4);
                if (n > best.length) {
                    best = {n, p - candidate};
                    if (n >= kLongEnough) {
                        break;
                    }
                }
            }
            candidate = links_[candidate];
        }
        if (indexed_ == p) {
            index(indexed_++);
        }
        return best.length >= kShortestKept ? best : Match {};
    }

    void index(int32_t p)
    {
        if (p + 4 > size_) {
            return;
        }
        const uint32_t k = key4(data_ + p);
        links_[p] = head_[k];
        head_[k] = p;
    }

    const uint8_t* data_;
    int32_t size_;
    int32_t* head_;
    int32_t* links_;
    Block& block_;
    int32_t indexed_ = 0;
};

} // namespace

uint8_t* deflate_zlib(const uint8_t* data, size_t size, size_t* out_size)
{
    if (size > kDeflateMaxInput) {
        return nullptr;
    }
    BitWriter out;
    Buffer<int32_t> head(static_cast<int32_t*>(std::malloc(kKeys * sizeof(int32_t))));
    // A chain only ever reaches positions already indexed, but the optimiser can't see that
    // through the table: zeroed pages cost nothing until touched.
    Buffer<int32_t> links(static_cast<int32_t*>(std::calloc(std::max<size_t>(size, 1), sizeof(int32_t))));
    Buffer<Block> block(static_cast<Block*>(std::malloc(sizeof(Block))));
    if (head == nullptr || links == nullptr || block == nullptr || !out.reserve(16)) {
        return nullptr;
    }
    new (block.get()) Block();
    out.put(0x78, 8);
    out.put(0x9C, 8);
    if (!Compressor(data, int32_t(size), head.get(), links.get(), *block).run(out) || !out.reserve(16)) {
        return nullptr;
    }
    out.align();
    const uint32_t adler = checksum_adler32(1, data, size);
    const uint8_t trailer[4] = {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler)};
    out.put_bytes(trailer, 4);
    return out.release(out_size);
}
