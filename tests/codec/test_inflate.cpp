#include "codec/inflate.h"

#include "tests/codec/zlib_peer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Result {
    bool ok;
    uint64_t produced;
};

Result run_inflate(const Bytes& input, Bytes& output, size_t capacity)
{
    output.assign(capacity + 16, 0xA5); // canary bytes past the capacity
    InflateState s;
    s.input = input.data();
    s.input_size = input.size();
    s.output = output.data();
    s.output_capacity = capacity;
    bool ok = inflate_stream(&s) == 0;
    for (size_t i = capacity; i < output.size(); ++i) {
        EXPECT_EQ(output[i], 0xA5) << "written past the capacity at " << i;
    }
    output.resize(capacity);
    return {ok, s.output_pos};
}

Bytes zlib_raw_deflate(const Bytes& data, int level, int strategy, int mem_level = 8)
{
    z_stream z {};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, mem_level, strategy), Z_OK);
    return zlib_peer::deflate_all(z, data);
}

// zlib's raw inflate given exactly `capacity` bytes of room: "end" of the stream reached,
// output "full", input too "short", or "error" in the data.
std::string zlib_raw_verdict(const Bytes& input, size_t capacity)
{
    z_stream z {};
    inflateInit2(&z, -15);
    Bytes out(capacity + 1);
    Bytes in(input);
    in.push_back(0); // zlib wants a pointer even for no input
    z.next_in = in.data();
    z.avail_in = uInt(input.size());
    z.next_out = out.data();
    z.avail_out = uInt(capacity);
    int rc = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    if (rc == Z_STREAM_END)
        return "end";
    if (rc == Z_BUF_ERROR && z.avail_out == 0 && z.avail_in > 0)
        return "full";
    if (rc == Z_BUF_ERROR && z.avail_in == 0)
        return "short";
    return "error";
}

// Test data of different characters: what each level and strategy makes of it differs.
std::vector<std::pair<std::string, Bytes>> corpus()
{
    std::mt19937 rng(1234);
    std::vector<std::pair<std::string, Bytes>> sets;
    sets.push_back({"empty", {}});
    sets.push_back({"one byte", {42}});
    Bytes random(70000);
    for (auto& b : random)
        b = uint8_t(rng());
    sets.push_back({"random", random});
    Bytes text;
    const char* words[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "lazy ", "dog ", "\n"};
    while (text.size() < 200000) {
        const char* w = words[rng() % 9];
        text.insert(text.end(), w, w + std::strlen(w));
    }
    sets.push_back({"text", text});
    Bytes runs;
    while (runs.size() < 150000)
        runs.insert(runs.end(), 1 + rng() % 700, uint8_t(rng() % 4));
    sets.push_back({"long runs", runs});
    Bytes picture; // scanline-like: smooth gradients with noise
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 640; ++x)
            picture.push_back(uint8_t(x / 3 + y + (rng() % 3)));
    }
    sets.push_back({"picture", picture});
    Bytes far; // repeats just inside and beyond the 32 KiB window
    Bytes block(33000);
    for (auto& b : block)
        b = uint8_t(rng());
    for (int i = 0; i < 4; ++i) {
        far.insert(far.end(), block.begin(), block.begin() + (i % 2 ? 32768 : 32700));
        far.insert(far.end(), 300, uint8_t(i));
    }
    sets.push_back({"far repeats", far});
    // Byte counts growing like the Fibonacci numbers: a plain Huffman code would need 19
    // bits, so the encoder's codes reach the 15-bit limit and lie in sub-tables.
    Bytes skewed;
    for (uint32_t a = 1, b = 1, symbol = 0; symbol < 20; b += a, a = b - a, ++symbol)
        skewed.insert(skewed.end(), a, uint8_t(symbol * 13));
    std::shuffle(skewed.begin(), skewed.end(), rng);
    sets.push_back({"skewed", skewed});
    return sets;
}

int first_block_type(const Bytes& stream) { return stream.empty() ? -1 : (stream[0] >> 1) & 3; }

TEST(Inflate, DecodesEveryZlibLevelAndStrategyExactly)
{
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    const char* strategy_names[] = {"default", "filtered", "huffman only", "rle", "fixed"};
    bool seen_type[3] = {};
    for (const auto& [name, data] : corpus()) {
        for (int level = 0; level <= 9; ++level) {
            for (int si = 0; si < 5; ++si) {
                SCOPED_TRACE(name + ", level " + std::to_string(level) + ", " + strategy_names[si]);
                Bytes stream = zlib_raw_deflate(data, level, strategies[si]);
                int type = first_block_type(stream);
                if (type >= 0 && type < 3)
                    seen_type[type] = true;
                if (level == 0) {
                    EXPECT_EQ(type, 0);
                }
                // zlib falls back on a stored block where fixed codes would only grow the data
                if (level > 0 && strategies[si] == Z_FIXED) {
                    EXPECT_NE(type, 2);
                }

                Bytes out;
                Result r = run_inflate(stream, out, data.size());
                ASSERT_TRUE(r.ok);
                ASSERT_EQ(r.produced, data.size());
                ASSERT_TRUE(out == data);
                if (!data.empty()) {
                    EXPECT_FALSE(run_inflate(stream, out, data.size() - 1).ok) << "one byte short of room";
                }
            }
        }
    }
    EXPECT_TRUE(seen_type[0] && seen_type[1] && seen_type[2]) << "stored, fixed and dynamic blocks all met";
}

TEST(Inflate, SmallWindowsAndMemoryLevels)
{
    auto sets = corpus();
    const Bytes& text = sets[3].second;
    for (int mem_level = 1; mem_level <= 9; mem_level += 4) {
        Bytes stream = zlib_raw_deflate(text, 9, Z_DEFAULT_STRATEGY, mem_level);
        Bytes out;
        ASSERT_TRUE(run_inflate(stream, out, text.size()).ok);
        EXPECT_TRUE(out == text);
    }
}

TEST(Inflate, EveryTruncationFailsCleanly)
{
    auto sets = corpus();
    Bytes data(sets[3].second.begin(), sets[3].second.begin() + 3000);
    for (int level : {0, 1, 9}) {
        Bytes stream = zlib_raw_deflate(data, level, level == 1 ? Z_FIXED : Z_DEFAULT_STRATEGY);
        for (size_t cut = 0; cut < stream.size(); ++cut) {
            Bytes part(stream.begin(), stream.begin() + long(cut));
            Bytes out;
            EXPECT_FALSE(run_inflate(part, out, data.size()).ok) << "level " << level << " cut at " << cut;
        }
    }
}

// Damaged copies of real streams: wherever zlib gets to the end, we must produce the
// same bytes; where zlib runs out of room or of input, we must fail. Where zlib finds the
// data wrong we may still accept it (incomplete codes), so nothing is asserted there.
TEST(Inflate, DamagedStreamsAgreeWithZlib)
{
    std::mt19937 rng(99);
    auto sets = corpus();
    std::vector<Bytes> sources = {Bytes(sets[3].second.begin(), sets[3].second.begin() + 1500),
                                  Bytes(sets[5].second.begin(), sets[5].second.begin() + 1500),
                                  Bytes(sets[4].second.begin(), sets[4].second.begin() + 1500)};
    int agreed_end = 0;
    for (int round = 0; round < 6000; ++round) {
        const Bytes& data = sources[size_t(round) % sources.size()];
        int level = int(rng() % 10);
        int strategy = int(rng() % 5);
        Bytes stream = zlib_raw_deflate(data, level, strategy);
        for (int flips = 1 + int(rng() % 3); flips > 0; --flips) {
            size_t bit = rng() % (stream.size() * 8);
            stream[bit / 8] ^= uint8_t(1u << (bit % 8));
        }
        size_t capacity = data.size() + rng() % 40;
        std::string verdict = zlib_raw_verdict(stream, capacity);
        Bytes out;
        Result r = run_inflate(stream, out, capacity);
        if (verdict == "end") {
            Bytes expected;
            z_stream z {};
            inflateInit2(&z, -15);
            expected.resize(capacity + 1);
            z.next_in = stream.data();
            z.avail_in = uInt(stream.size());
            z.next_out = expected.data();
            z.avail_out = uInt(capacity);
            inflate(&z, Z_FINISH);
            expected.resize(z.total_out);
            inflateEnd(&z);
            ASSERT_TRUE(r.ok) << "round " << round;
            ASSERT_EQ(r.produced, expected.size()) << "round " << round;
            ASSERT_TRUE(Bytes(out.begin(), out.begin() + long(r.produced)) == expected) << "round " << round;
            ++agreed_end;
        } else if (verdict == "full" || verdict == "short") {
            ASSERT_FALSE(r.ok) << "round " << round << ": zlib says " << verdict;
        }
    }
    EXPECT_GT(agreed_end, 100);
}

// --- Hand-built streams ---

class BitWriter {
public:
    // value's n bits, least significant first (header fields and extra bits)
    BitWriter& bits(uint32_t value, int n)
    {
        for (int i = 0; i < n; ++i)
            put((value >> i) & 1);
        return *this;
    }
    // a Huffman code, most significant bit first
    BitWriter& code(uint32_t code, int n)
    {
        for (int i = n - 1; i >= 0; --i)
            put((code >> i) & 1);
        return *this;
    }
    BitWriter& align()
    {
        while (count_ % 8)
            put(0);
        return *this;
    }
    BitWriter& byte(uint8_t b) { return bits(b, 8); }
    Bytes done()
    {
        align();
        return bytes_;
    }

private:
    void put(uint32_t bit)
    {
        if (count_ % 8 == 0)
            bytes_.push_back(0);
        bytes_.back() |= uint8_t(bit << (count_ % 8));
        ++count_;
    }
    Bytes bytes_;
    int count_ = 0;
};

// Fixed-code symbols.
void fixed_literal(BitWriter& w, int v)
{
    if (v < 144) {
        w.code(0x30 + v, 8);
    } else if (v < 256) {
        w.code(0x190 + v - 144, 9);
    } else if (v < 280) {
        w.code(v - 256, 7);
    } else {
        w.code(0xC0 + v - 280, 8);
    }
}

// Canonical codes of a set of lengths, as deflate assigns them.
std::vector<uint32_t> canonical_codes(const std::vector<int>& lengths)
{
    int count[16] = {};
    for (int l : lengths)
        count[l]++;
    count[0] = 0;
    uint32_t next[16] = {};
    uint32_t code = 0;
    for (int l = 1; l < 16; ++l) {
        code = (code + count[l - 1]) << 1;
        next[l] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t i = 0; i < lengths.size(); ++i) {
        if (lengths[i])
            codes[i] = next[lengths[i]]++;
    }
    return codes;
}

// A dynamic block header whose code-length code gives symbols 0..15 four bits each, so
// every length is sent as itself; then the literal/length and distance lengths.
struct Dynamic {
    std::vector<int> literals; // HLIT lengths
    std::vector<int> distances; // HDIST lengths
};

void dynamic_header(BitWriter& w, const Dynamic& d, bool final_block = true)
{
    w.bits(final_block, 1).bits(2, 2);
    w.bits(uint32_t(d.literals.size() - 257), 5).bits(uint32_t(d.distances.size() - 1), 5).bits(15, 4);
    const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (int sym : order)
        w.bits(sym < 16 ? 4 : 0, 3);
    for (int l : d.literals)
        w.code(uint32_t(l), 4);
    for (int l : d.distances)
        w.code(uint32_t(l), 4);
}

struct Case {
    std::string name;
    Bytes stream;
    size_t capacity;
    bool ours; // we accept
    const char* zlib; // what zlib's raw inflate says
    Bytes expected; // when we accept
};

std::vector<Case> hand_built_cases()
{
    std::vector<Case> cases;
    {
        BitWriter w;
        w.bits(1, 1).bits(0, 2).align().byte(0).byte(0).byte(0xFF).byte(0xFF);
        cases.push_back({"stored block of length 0", w.done(), 0, true, "end", {}});
    }
    {
        BitWriter w;
        w.bits(1, 1).bits(0, 2).align().byte(2).byte(0).byte(0xFD).byte(0xFE).byte('a').byte('b');
        cases.push_back({"stored block whose NLEN is not the complement", w.done(), 2, false, "error", {}});
    }
    {
        BitWriter w;
        w.bits(1, 1).bits(0, 2).align().byte(3).byte(0).byte(0xFC).byte(0xFF).byte('a');
        cases.push_back({"stored block running past the input", w.done(), 3, false, "short", {}});
    }
    {
        BitWriter w;
        w.bits(1, 1).bits(3, 2);
        cases.push_back({"block type 3", w.done(), 10, false, "error", {}});
    }
    {
        BitWriter w;
        w.bits(1, 1).bits(2, 2).bits(30, 5).bits(0, 5).bits(0, 4);
        cases.push_back({"dynamic block with HLIT 287", w.done(), 10, false, "error", {}});
    }
    {
        BitWriter w;
        w.bits(1, 1).bits(2, 2).bits(0, 5).bits(30, 5).bits(0, 4);
        cases.push_back({"dynamic block with HDIST 31", w.done(), 10, false, "error", {}});
    }
    // Header counts past the alphabets (HLIT 287 and 288, HDIST 31 and 32), each followed by
    // complete codes and data that would decode: only the counts make the block damage.
    // HLIT 286 or more with HDIST 32 sends more lengths than both alphabets hold. The
    // largest counts the alphabets allow decode the same codes and data.
    for (const auto& [literal_count, distance_count] : {std::pair {286, 31}, {286, 32}, {258, 31}, {258, 32},
                                                        {287, 30}, {288, 30}, {288, 32}, {286, 30}, {258, 30}}) {
        Dynamic d {std::vector<int>(size_t(literal_count), 0), std::vector<int>(size_t(distance_count), 5)};
        d.literals['a'] = 1;
        d.literals[256] = 2;
        d.literals[257] = 2;
        // Length 4 for the last ones, as many as make the distance code complete.
        std::fill(d.distances.end() - (32 - distance_count), d.distances.end(), 4);
        auto codes = canonical_codes(d.literals);
        const uint32_t distance_1 = canonical_codes(d.distances)[0];
        BitWriter w;
        dynamic_header(w, d);
        w.code(codes['a'], 1).code(codes[257], 2).code(distance_1, 5).code(codes[256], 2); // "a", 3 more
        const bool allowed = literal_count <= 286 && distance_count <= 30;
        cases.push_back({"HLIT " + std::to_string(literal_count) + " and HDIST " + std::to_string(distance_count) +
                             " with good lengths and data",
                         w.done(), 4, allowed, allowed ? "end" : "error", allowed ? Bytes(4, 'a') : Bytes {}});
    }
    {
        // Lengths for 'a' and 'b' only, symbol 256 left without a code.
        Dynamic d {std::vector<int>(257, 0), {1}};
        d.literals['a'] = 1;
        d.literals['b'] = 1;
        BitWriter w;
        dynamic_header(w, d);
        cases.push_back({"dynamic block without an end-of-block code", w.done(), 10, false, "error", {}});
    }
    {
        // Code-length code: symbol 16 gets a code (one bit), 0..15 none but 1.
        BitWriter w;
        w.bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(0, 4);
        w.bits(1, 3).bits(0, 3).bits(0, 3).bits(1, 3); // 16: 1 bit, 17: none, 18: none, 0: 1 bit
        w.code(1, 1).bits(0, 2); // a 16 with nothing before it
        cases.push_back({"code 16 as the first code length", w.done(), 10, false, "error", {}});
    }
    {
        // Literal 'a', 'b', then distance 3 with only two bytes produced.
        BitWriter w;
        w.bits(1, 1).bits(1, 2);
        fixed_literal(w, 'a');
        fixed_literal(w, 'b');
        fixed_literal(w, 257); // length 3
        w.code(2, 5); // distance 3
        fixed_literal(w, 256);
        cases.push_back({"distance one beyond the bytes produced", w.done(), 10, false, "error", {}});
    }
    {
        BitWriter w;
        w.bits(1, 1).bits(1, 2);
        fixed_literal(w, 'a');
        fixed_literal(w, 'b');
        fixed_literal(w, 257); // length 3
        w.code(1, 5); // distance 2: back to the first byte
        fixed_literal(w, 256);
        cases.push_back({"distance equal to the bytes produced", w.done(), 5, true, "end", {'a', 'b', 'a', 'b', 'a'}});
    }
    {
        BitWriter w;
        w.bits(1, 1).bits(1, 2);
        fixed_literal(w, 'z');
        fixed_literal(w, 285); // length 258
        w.code(0, 5); // distance 1
        fixed_literal(w, 256);
        cases.push_back({"length 258 at distance 1", w.done(), 259, true, "end", Bytes(259, 'z')});
    }
    for (int symbol : {286, 287}) {
        BitWriter w;
        w.bits(1, 1).bits(1, 2);
        fixed_literal(w, 'a');
        fixed_literal(w, symbol);
        w.code(0, 5);
        fixed_literal(w, 256);
        cases.push_back({symbol == 286 ? "literal/length symbol 286" : "literal/length symbol 287",
                         w.done(),
                         10,
                         false,
                         "error",
                         {}});
    }
    for (int symbol : {30, 31}) {
        BitWriter w;
        w.bits(1, 1).bits(1, 2);
        fixed_literal(w, 'a');
        fixed_literal(w, 257);
        w.code(uint32_t(symbol), 5);
        fixed_literal(w, 256);
        cases.push_back({symbol == 30 ? "distance symbol 30" : "distance symbol 31", w.done(), 10, false, "error", {}});
    }
    {
        BitWriter w;
        w.bits(1, 1).bits(1, 2);
        for (int i = 0; i < 5; ++i)
            fixed_literal(w, 'x');
        fixed_literal(w, 256);
        cases.push_back({"more output than the capacity", w.done(), 4, false, "full", {}});
        cases.push_back({"less output than the capacity", cases.back().stream, 6, true, "end", Bytes(5, 'x')});
    }
    {
        // An incomplete literal/length code: 'a' 2 bits, 256 2 bits, nothing else.
        Dynamic d {std::vector<int>(257, 0), {1}};
        d.literals['a'] = 2;
        d.literals[256] = 2;
        auto codes = canonical_codes(d.literals);
        BitWriter w;
        dynamic_header(w, d);
        w.code(codes['a'], 2).code(codes['a'], 2).code(codes[256], 2);
        cases.push_back({"incomplete code used only where it has codes", w.done(), 2, true, "error", {'a', 'a'}});
    }
    {
        BitWriter w;
        w.bits(1, 1).bits(1, 2);
        fixed_literal(w, 'q');
        fixed_literal(w, 256);
        Bytes s = w.done();
        s.push_back(0xDE); // an Adler-32 that is not checked, and junk
        s.push_back(0xAD);
        cases.push_back({"bytes after the final block", s, 1, true, "end", {'q'}});
    }
    {
        BitWriter w;
        w.bits(0, 1).bits(1, 2);
        fixed_literal(w, 'q');
        fixed_literal(w, 256);
        cases.push_back({"no final block before the input ends", w.done(), 1, false, "short", {}});
    }
    {
        BitWriter w;
        w.bits(0, 1).bits(0, 2).align().byte(1).byte(0).byte(0xFE).byte(0xFF).byte('s');
        w.bits(1, 1).bits(1, 2);
        fixed_literal(w, 't');
        fixed_literal(w, 256);
        cases.push_back({"a stored then a fixed block", w.done(), 2, true, "end", {'s', 't'}});
    }
    cases.push_back({"empty input", {}, 0, false, "short", {}});
    {
        Dynamic d {std::vector<int>(257, 0), {1}};
        d.literals['a'] = 1;
        d.literals['b'] = 1;
        d.literals[256] = 1;
        BitWriter w;
        dynamic_header(w, d);
        cases.push_back({"over-subscribed literal/length code", w.done(), 10, false, "error", {}});
    }
    {
        Dynamic d {std::vector<int>(257, 0), {1, 1, 1}};
        d.literals['a'] = 1;
        d.literals[256] = 1;
        BitWriter w;
        dynamic_header(w, d);
        cases.push_back({"over-subscribed distance code", w.done(), 10, false, "error", {}});
    }
    {
        // Code-length code: 16, 17 and 18 one bit each.
        BitWriter w;
        w.bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(0, 4).bits(1, 3).bits(1, 3).bits(1, 3).bits(0, 3);
        cases.push_back({"over-subscribed code-length code", w.done(), 10, false, "error", {}});
    }
    {
        BitWriter w;
        w.bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(15, 4);
        for (int i = 0; i < 19; ++i)
            w.bits(0, 3);
        for (int i = 0; i < 10; ++i) // zlib reads a length of 0 per bit here
            w.bits(0, 32);
        cases.push_back({"code-length code without codes", w.done(), 10, false, "error", {}});
    }
    {
        // Code-length code: 0 and 18 one bit each; two runs of 138 zeros pass the 258
        // lengths of HLIT 257 and HDIST 1.
        BitWriter w;
        w.bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(0, 4).bits(0, 3).bits(0, 3).bits(1, 3).bits(1, 3);
        w.code(1, 1).bits(127, 7).code(1, 1).bits(127, 7);
        cases.push_back({"code-length run past the last length", w.done(), 10, false, "error", {}});
    }
    // Literals only, with a distance code that has no codes (allowed by the format) or a
    // single one-bit code (as encoders send one used distance).
    for (bool single : {false, true}) {
        Dynamic d {std::vector<int>(258, 0), {single ? 1 : 0}};
        d.literals['a'] = 2;
        d.literals[256] = 2;
        d.literals[257] = 1;
        auto codes = canonical_codes(d.literals);
        BitWriter w;
        dynamic_header(w, d);
        w.code(codes['a'], 2);
        if (single)
            w.code(codes[257], 1).code(0, 1); // length 3, distance 1
        w.code(codes['a'], 2).code(codes[256], 2);
        cases.push_back({single ? "single one-bit distance code" : "distance code without codes", w.done(), 10, true,
                         "end", single ? Bytes(5, 'a') : Bytes(2, 'a')});
        BitWriter bad;
        dynamic_header(bad, d);
        bad.code(codes['a'], 2).code(codes[257], 1).code(1, 1).code(codes[256], 2);
        cases.push_back({single ? "the unused half of a single distance code" : "a match with no distance codes",
                         bad.done(), 10, false, "error", {}});
    }
    {
        // Literal codes of every length up to 15 bits, the longest two included.
        Dynamic d {std::vector<int>(257, 0), {1}};
        for (int l = 1; l <= 15; ++l)
            d.literals[size_t(l - 1)] = l;
        d.literals[256] = 15;
        auto codes = canonical_codes(d.literals);
        BitWriter w;
        dynamic_header(w, d);
        w.code(codes[14], 15).code(codes[0], 1).code(codes[13], 14).code(codes[256], 15);
        cases.push_back({"complete code of 15-bit codes", w.done(), 3, true, "end", {14, 0, 13}});
    }
    {
        // An incomplete literal/length code meeting one of its missing codes.
        Dynamic d {std::vector<int>(257, 0), {1}};
        d.literals['a'] = 2;
        d.literals[256] = 2;
        BitWriter w;
        dynamic_header(w, d);
        w.code(3, 2).code(0, 2).code(1, 2);
        cases.push_back({"incomplete code meeting a missing code", w.done(), 10, false, "error", {}});
    }
    return cases;
}

// The deliberate differences from zlib are the rows where the two verdicts part:
//  - the output size is exact: more output than the room given is damage ("full" to zlib,
//    which would go on with more room);
//  - incomplete code sets decode as long as only codes that exist appear (zlib refuses
//    them);
//  - bytes after the final block, such as the Adler-32, are never read, so no checksum is
//    checked.
TEST(Inflate, HandBuiltStreamsAgainstZlib)
{
    for (const Case& c : hand_built_cases()) {
        SCOPED_TRACE(c.name);
        Bytes out;
        Result r = run_inflate(c.stream, out, c.capacity);
        EXPECT_EQ(r.ok, c.ours);
        if (c.ours && r.ok) {
            EXPECT_EQ(r.produced, c.expected.size());
            EXPECT_TRUE(Bytes(out.begin(), out.begin() + long(r.produced)) == c.expected);
        }
        EXPECT_EQ(zlib_raw_verdict(c.stream, c.capacity), c.zlib);
        EXPECT_LE(r.produced, c.capacity);
    }
}

TEST(Inflate, EmptyStoredBlockNeedsNoOutputBuffer)
{
    const uint8_t stream[5] = {0x01, 0x00, 0x00, 0xFF, 0xFF};
    InflateState s;
    s.input = stream;
    s.input_size = sizeof stream;
    s.output = nullptr;
    s.output_capacity = 0;
    EXPECT_EQ(inflate_stream(&s), 0);
    EXPECT_EQ(s.output_pos, 0u);
}

TEST(Inflate, StopsAtTheFirstByteThatDoesNotFit)
{
    BitWriter w;
    w.bits(1, 1).bits(1, 2);
    for (int i = 0; i < 5; ++i)
        fixed_literal(w, 'x');
    fixed_literal(w, 256);
    Bytes out;
    Result r = run_inflate(w.done(), out, 3);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.produced, 3u);
}

TEST(Inflate, BuildHuffmanRejectsOverSubscribedAndAcceptsIncomplete)
{
    HuffmanTable t;
    const uint8_t over[3] = {1, 1, 1};
    EXPECT_EQ(inflate_build_huffman(&t, over, 3), -1);
    const uint8_t incomplete[3] = {1, 0, 2};
    EXPECT_EQ(inflate_build_huffman(&t, incomplete, 3), 0);
    const uint8_t none[4] = {};
    EXPECT_EQ(inflate_build_huffman(&t, none, 4), 0);

    // With the all-zero table every decode fails, and the failure is sticky.
    const uint8_t input[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    InflateState s;
    s.input = input;
    s.input_size = 4;
    EXPECT_EQ(inflate_decode_symbol(&s, &t), -1);
    EXPECT_EQ(s.error, 1);
    EXPECT_EQ(inflate_build_huffman(&t, incomplete, 3), 0);
    EXPECT_EQ(inflate_decode_symbol(&s, &t), -1);
}

TEST(Inflate, DecodesLongCodesInSubTables)
{
    // Lengths 1, 2, ..., 14, 15, 15: a complete code with codes of every length.
    std::vector<uint8_t> lengths;
    for (int l = 1; l <= 15; ++l)
        lengths.push_back(uint8_t(l));
    lengths.push_back(15);
    HuffmanTable t;
    ASSERT_EQ(inflate_build_huffman(&t, lengths.data(), int(lengths.size())), 0);
    auto codes = canonical_codes(std::vector<int>(lengths.begin(), lengths.end()));
    BitWriter w;
    for (size_t sym = 0; sym < lengths.size(); ++sym)
        w.code(codes[sym], lengths[sym]);
    Bytes input = w.done();
    InflateState s;
    s.input = input.data();
    s.input_size = input.size();
    for (size_t sym = 0; sym < lengths.size(); ++sym) {
        EXPECT_EQ(inflate_decode_symbol(&s, &t), int(sym));
    }

    // Four 1-bit codes, then a 15-bit code of which the input holds only 12 bits: the
    // zeros beyond the input would complete the 13-bit code, which is no excuse.
    const uint8_t cut[2] = {0xF0, 0xFF};
    InflateState c;
    c.input = cut;
    c.input_size = 2;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(inflate_decode_symbol(&c, &t), 0);
    }
    EXPECT_EQ(inflate_decode_symbol(&c, &t), -1);
    EXPECT_EQ(c.error, 1);
}

// The streaming form against zlib's streams cut into pieces of every awkward size (empty,
// one byte, shorter than the bit buffer, longer than the window) and a sink that takes at
// most `limit` bytes in all.
struct Collector {
    Bytes bytes;
    uint64_t limit = ~uint64_t(0);
    static bool take(void* context, const uint8_t* data, uint64_t size)
    {
        auto* c = static_cast<Collector*>(context);
        if (size > c->limit - c->bytes.size())
            return false;
        c->bytes.insert(c->bytes.end(), data, data + size);
        return true;
    }
};

Result run_pieces(const Bytes& stream, size_t piece_seed, Collector& collector)
{
    std::mt19937 rng {unsigned(piece_seed)};
    const size_t sizes[] = {0, 1, 3, 7, 9, 100, 4096, 200000};
    std::vector<InflatePiece> pieces;
    for (size_t at = 0; at < stream.size();) {
        size_t n = std::min(sizes[rng() % 8], stream.size() - at);
        pieces.push_back({stream.data() + at, n});
        at += n;
    }
    const InflateSink sink = {&Collector::take, &collector};
    uint64_t produced = 0;
    bool ok = inflate_pieces(pieces.data(), pieces.size(), &sink, &produced) == 0;
    return {ok, produced};
}

TEST(Inflate, StreamInPiecesGivesTheSameBytes)
{
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    size_t seed = 0;
    for (const auto& [name, data] : corpus()) {
        for (int level : {0, 1, 6, 9}) {
            for (int strategy : strategies) {
                SCOPED_TRACE(name + ", level " + std::to_string(level) + ", strategy " + std::to_string(strategy));
                Bytes stream = zlib_raw_deflate(data, level, strategy);
                Collector whole;
                Result r = run_pieces(stream, ++seed, whole);
                ASSERT_TRUE(r.ok);
                ASSERT_EQ(r.produced, data.size());
                ASSERT_TRUE(whole.bytes == data);
                if (!data.empty()) {
                    Collector short_of_room;
                    short_of_room.limit = data.size() - 1;
                    EXPECT_FALSE(run_pieces(stream, seed, short_of_room).ok) << "the sink refuses the last byte";
                    Bytes cut(stream.begin(), stream.end() - 1);
                    Collector truncated;
                    EXPECT_FALSE(run_pieces(cut, seed, truncated).ok) << "one byte of input missing";
                }
            }
        }
    }
}

TEST(Inflate, StreamInPiecesWithNoPiecesFails)
{
    Collector c;
    const InflateSink sink = {&Collector::take, &c};
    uint64_t produced = 0;
    EXPECT_EQ(inflate_pieces(nullptr, 0, &sink, &produced), -1);
    const uint8_t empty_stored[] = {0x01, 0x00, 0x00, 0xFF, 0xFF};
    const InflatePiece pieces[] = {{empty_stored, 1}, {nullptr, 0}, {empty_stored + 1, 4}};
    EXPECT_EQ(inflate_pieces(pieces, 3, &sink, &produced), 0);
    EXPECT_EQ(produced, 0u);
}

} // namespace

// Random sets of code lengths, every length from 1 to 15 among them, over the three
// alphabets' sizes: a set is refused exactly when its codes outnumber their bit patterns
// (Kraft's sum over 1), and an accepted one decodes every code it has as its symbol and,
// when incomplete, the first bit pattern past its last code as damage.
TEST(Inflate, RandomCodeLengthSetsDecodeEveryCode)
{
    std::mt19937 random(1951);
    int refused = 0;
    int incomplete = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        const int symbol_count = std::vector<int> {19, 30, 288}[random() % 3];
        const int longest = 1 + int(random() % 15);
        const int shortest = std::max(1, longest - int(random() % 6));
        std::vector<uint8_t> lengths(size_t(symbol_count), 0);
        uint64_t kraft = 0; // in units of 2^-15
        for (uint8_t& l : lengths) {
            if (random() % 4 != 0) {
                l = uint8_t(shortest + int(random() % unsigned(longest - shortest + 1)));
                kraft += 1u << (15 - l);
            }
        }
        SCOPED_TRACE("trial " + std::to_string(trial));
        HuffmanTable t;
        const int built = inflate_build_huffman(&t, lengths.data(), symbol_count);
        ASSERT_EQ(built, kraft > (1u << 15) ? -1 : 0);
        if (built != 0) {
            ++refused;
            continue;
        }
        const auto codes = canonical_codes(std::vector<int>(lengths.begin(), lengths.end()));
        std::vector<int> sent;
        BitWriter w;
        for (int k = 0; k < 64; ++k) {
            const int sym = int(random() % unsigned(symbol_count));
            if (lengths[size_t(sym)] != 0) {
                w.code(codes[size_t(sym)], lengths[size_t(sym)]);
                sent.push_back(sym);
            }
        }
        const bool complete = kraft == (1u << 15);
        if (!complete) { // the code after the last one, at 15 bits, begins no code
            ++incomplete;
            w.code(uint32_t(kraft), 15);
        }
        const Bytes input = w.done();
        InflateState s;
        s.input = input.data();
        s.input_size = input.size();
        for (int sym : sent)
            ASSERT_EQ(inflate_decode_symbol(&s, &t), sym);
        if (!complete) {
            EXPECT_EQ(inflate_decode_symbol(&s, &t), -1);
            EXPECT_EQ(s.error, 1);
        }
    }
    // Both kinds of set were met often.
    EXPECT_GT(refused, 300);
    EXPECT_GT(incomplete, 300);
}
