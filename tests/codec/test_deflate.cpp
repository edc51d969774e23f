#include "codec/deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ours(const Bytes& data)
{
    size_t size = 0;
    uint8_t* z = deflate_zlib(data.data(), data.size(), &size);
    EXPECT_NE(z, nullptr);
    Bytes out(z, z + (z != nullptr ? size : 0));
    std::free(z);
    return out;
}

// zlib's own decoder, which checks the codes, the distances and the Adler-32.
bool zlib_gives_back(const Bytes& stream, const Bytes& data)
{
    Bytes back(data.size() + 1);
    uLongf size = uLongf(back.size());
    if (uncompress(back.data(), &size, stream.data(), uLong(stream.size())) != Z_OK) {
        return false;
    }
    back.resize(size);
    return back == data;
}

size_t zlib_default_size(const Bytes& data)
{
    uLongf size = compressBound(uLong(data.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, data.data(), uLong(data.size()), Z_DEFAULT_COMPRESSION), Z_OK);
    return size;
}

struct Case {
    const char* name;
    Bytes data;
};

// Symbols whose counts grow like the Fibonacci numbers, shuffled: long literal codes.
Bytes skewed_literals()
{
    Bytes data;
    uint32_t a = 1, b = 1;
    for (int symbol = 0; symbol < 28; ++symbol) {
        data.insert(data.end(), a, uint8_t(symbol * 11));
        const uint32_t next = a + b;
        a = b;
        b = next;
    }
    std::shuffle(data.begin(), data.end(), std::mt19937(5));
    return data;
}

// Rows of a texture page after filtering: small differences, runs and repeats.
Bytes texture_like(size_t size, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes data(size);
    for (size_t i = 0; i < size; ++i) {
        const size_t x = i % 1024;
        const size_t y = i / 1024;
        switch ((x / 128 + y / 32) % 3) {
        case 0: data[i] = uint8_t(rng() % 9 - 4); break;
        case 1: data[i] = uint8_t((x / 32) * 16); break;
        default: data[i] = uint8_t(x ^ (y * 3)); break;
        }
    }
    return data;
}

// Each stretch starts with a byte that, with the six after it, repeats an earlier decoy,
// while the stretch from the next byte on repeats a long run of earlier bytes: taking the
// short match in hand would split the long one in two (about 10% larger). All within
// the window.
Bytes longer_match_one_byte_on()
{
    std::mt19937 rng(17);
    Bytes source(2048);
    for (uint8_t& b : source) {
        b = uint8_t(rng());
    }
    constexpr size_t kStretches = 500;
    constexpr size_t kDecoy = 6;
    constexpr size_t kLong = 30;
    std::vector<size_t> starts(kStretches);
    Bytes lead(kStretches);
    Bytes data = source;
    for (size_t i = 0; i < kStretches; ++i) {
        starts[i] = rng() % (source.size() - kLong);
        lead[i] = uint8_t(rng());
        data.push_back(lead[i]);
        data.insert(data.end(), source.begin() + long(starts[i]), source.begin() + long(starts[i] + kDecoy));
        data.push_back(uint8_t(source[starts[i] + kDecoy] ^ 0x55)); // the decoy ends here
    }
    for (size_t i = 0; i < kStretches; ++i) {
        data.push_back(lead[i]);
        data.insert(data.end(), source.begin() + long(starts[i]), source.begin() + long(starts[i] + kLong));
    }
    return data;
}

std::vector<Case> cases()
{
    std::mt19937 rng(3);
    Bytes noise(200000);
    for (uint8_t& b : noise) {
        b = uint8_t(rng());
    }
    Bytes short_noise(noise.begin(), noise.begin() + 40);
    Bytes zeros(300000, 0);
    Bytes few(100000);
    for (uint8_t& b : few) {
        b = uint8_t(rng() % 3);
    }
    Bytes period(70000);
    for (size_t i = 0; i < period.size(); ++i) {
        period[i] = uint8_t(i % 7 * 40);
    }
    // Blocks that end where stored and coded forms meet: a stored block holds exactly the
    // bytes its symbols covered, whichever form its neighbours take.
    Bytes noise_then_zeros(noise.begin(), noise.begin() + 100000);
    noise_then_zeros.resize(200000, 0);
    Bytes zeros_then_noise(100000, 0);
    zeros_then_noise.insert(zeros_then_noise.end(), noise.begin(), noise.begin() + 100000);
    Bytes stretches;
    for (size_t i = 0; i < 40; ++i) {
        if (i % 2 == 0) {
            stretches.insert(stretches.end(), noise.begin() + i * 3001, noise.begin() + (i + 1) * 3001);
        } else {
            stretches.resize(stretches.size() + 2999, uint8_t(i));
        }
    }
    return {{"empty", {}},
            {"one byte", {42}},
            {"three bytes", {200, 17, 99}},
            {"short noise (fixed codes)", short_noise},
            {"noise (stored blocks)", noise},
            {"zeros (longest matches)", zeros},
            {"three symbols", few},
            {"period of seven", period},
            {"skewed literal counts", skewed_literals()},
            {"texture-like, many blocks", texture_like(1 << 20, 9)},
            {"noise then zeros", noise_then_zeros},
            {"zeros then noise", zeros_then_noise},
            {"stretches of noise and of one byte by turns", stretches},
            {"a longer match one byte on", longer_match_one_byte_on()}};
}

TEST(Deflate, ZlibReadsBackEveryKindOfInput)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Bytes stream = ours(c.data);
        EXPECT_TRUE(zlib_gives_back(stream, c.data));
    }
}

// Each block takes the smallest of its forms: incompressible bytes cost their size plus
// a stored header for every block (one at least every 16384 bytes), and compressible
// ones about what zlib's default level makes.
TEST(Deflate, SizeNearZlibsDefaultLevel)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const size_t size = ours(c.data).size();
        const size_t stored = 2 + c.data.size() + 5 * (c.data.size() / 16384 + 1) + 4;
        EXPECT_LE(size, stored);
        EXPECT_LE(double(size), 1.05 * double(zlib_default_size(c.data)) + 8);
    }
}

// Counts growing like the Fibonacci numbers give a plain Huffman code one bit longer per
// symbol; the limit must cut it to a complete prefix code that still favours the common.
TEST(Deflate, CodeLengthsStayWithinTheLimit)
{
    struct LengthCase {
        std::vector<uint32_t> freq;
        int limit;
        std::vector<uint8_t> expected; // empty: only the limits are checked
    };
    std::vector<uint32_t> fibonacci;
    for (uint32_t a = 1, b = 1; fibonacci.size() < 30; b += a, a = b - a) {
        fibonacci.push_back(a);
    }
    std::vector<uint32_t> with_unused = fibonacci;
    with_unused.insert(with_unused.begin() + 3, 0);
    const std::vector<LengthCase> cases = {
        {{1, 1, 2, 4}, 15, {3, 3, 2, 1}},
        {{5, 0, 5}, 7, {1, 0, 1}},
        {{1, 1, 2, 4, 8, 16, 32, 64}, 4, {}},
        {fibonacci, 15, {}},
        {with_unused, 7, {}},
        {std::vector<uint32_t>(286, 3), 15, {}},
        // A lone used symbol gets one bit (the shortest code, the one every decoder takes
        // as a code of its own); none used, no lengths.
        {{0, 0, 7, 0}, 15, {0, 0, 1, 0}},
        {{12345}, 1, {1}},
        {{0, 0, 0}, 15, {0, 0, 0}},
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.freq.size() << " symbols, limit " << c.limit);
        std::vector<uint8_t> lengths(c.freq.size(), 99);
        deflate_code_lengths(c.freq.data(), int(c.freq.size()), c.limit, lengths.data());
        if (!c.expected.empty()) {
            EXPECT_EQ(lengths, c.expected);
        }
        const auto used = std::count_if(c.freq.begin(), c.freq.end(), [](uint32_t f) { return f != 0; });
        double kraft = 0;
        for (size_t i = 0; i < c.freq.size(); ++i) {
            EXPECT_EQ(lengths[i] == 0, c.freq[i] == 0) << "symbol " << i;
            EXPECT_LE(lengths[i], c.limit) << "symbol " << i;
            kraft += lengths[i] != 0 ? std::ldexp(1.0, -lengths[i]) : 0.0;
            for (size_t j = 0; j < c.freq.size(); ++j) {
                if (c.freq[i] != 0 && c.freq[i] < c.freq[j]) {
                    EXPECT_GE(lengths[i], lengths[j]) << "symbols " << i << " and " << j;
                }
            }
        }
        EXPECT_EQ(kraft, used == 0 ? 0.0 : used == 1 ? 0.5 : 1.0); // complete from two symbols on
    }
}

uint64_t code_cost(const std::vector<uint32_t>& freq, const std::vector<uint8_t>& lengths)
{
    uint64_t cost = 0;
    for (size_t i = 0; i < freq.size(); ++i)
        cost += uint64_t(freq[i]) * lengths[i];
    return cost;
}

// The least cost of any prefix code within the limit, by trying every set of lengths.
uint64_t cheapest_by_search(const std::vector<uint32_t>& freq, int limit)
{
    const size_t n = freq.size();
    std::vector<int> len(n, 1);
    uint64_t best = ~uint64_t(0);
    for (;;) {
        uint32_t kraft = 0; // in units of 2^-limit
        for (int l : len)
            kraft += 1u << (limit - l);
        if (kraft <= (1u << limit)) {
            uint64_t cost = 0;
            for (size_t i = 0; i < n; ++i)
                cost += uint64_t(freq[i]) * unsigned(len[i]);
            best = std::min(best, cost);
        }
        size_t i = 0;
        while (i < n && len[i] == limit)
            len[i++] = 1;
        if (i == n)
            return best;
        ++len[i];
    }
}

// The lengths must cost no more than the best code within the limit, found by search on
// small alphabets; where the limit does not bind, no more than a plain Huffman code.
TEST(Deflate, CodeLengthsAreOptimalWithinTheLimit)
{
    std::mt19937 rng(31);
    for (int round = 0; round < 300; ++round) {
        const size_t n = 2 + rng() % 6;
        int limit = 1;
        while ((size_t(1) << limit) < n)
            ++limit;
        limit += int(rng() % 3);
        std::vector<uint32_t> freq(n);
        for (auto& f : freq)
            f = 1 + (rng() % 2 ? rng() % 5 : rng() % 1000);
        std::vector<uint8_t> lengths(n);
        deflate_code_lengths(freq.data(), int(n), limit, lengths.data());
        ASSERT_EQ(code_cost(freq, lengths), cheapest_by_search(freq, limit)) << "round " << round;
    }
    for (int round = 0; round < 20; ++round) {
        std::vector<uint32_t> freq(286);
        for (auto& f : freq)
            f = rng() % 4 == 0 ? 0 : 1000 + rng() % 5000; // too even for 15 bits to bind
        // Huffman's cost: the sum of the weights of every node merged.
        std::vector<uint64_t> heap;
        for (uint32_t f : freq)
            if (f != 0)
                heap.push_back(f);
        std::make_heap(heap.begin(), heap.end(), std::greater<>());
        uint64_t huffman = 0;
        while (heap.size() > 1) {
            uint64_t two = 0;
            for (int k = 0; k < 2; ++k) {
                std::pop_heap(heap.begin(), heap.end(), std::greater<>());
                two += heap.back();
                heap.pop_back();
            }
            huffman += two;
            heap.push_back(two);
            std::push_heap(heap.begin(), heap.end(), std::greater<>());
        }
        std::vector<uint8_t> lengths(286);
        deflate_code_lengths(freq.data(), 286, 15, lengths.data());
        EXPECT_EQ(code_cost(freq, lengths), huffman) << "round " << round;
    }
}

// The window reaches 32768 bytes back: a repeat that far away is found, one a byte
// farther is not, and either way the stream stays one zlib reads.
TEST(Deflate, MatchesReachTheWindowsFarEnd)
{
    struct Reach {
        size_t distance;
        bool found;
    };
    for (const Reach r : {Reach {32767, true}, Reach {32768, true}, Reach {32769, false}}) {
        SCOPED_TRACE(testing::Message() << "distance " << r.distance);
        std::mt19937 rng(23);
        Bytes data(r.distance + 258);
        for (uint8_t& b : data) {
            b = uint8_t(rng());
        }
        std::copy(data.begin(), data.begin() + 258, data.begin() + long(r.distance));
        const Bytes stream = ours(data);
        EXPECT_TRUE(zlib_gives_back(stream, data));
        // Found, the 258 bytes shrink to a few; not found, they are stored with the rest.
        EXPECT_EQ(stream.size() < data.size(), r.found) << stream.size() << " of " << data.size();
    }
}

// Inputs ending at every point of a repeat: the last bytes, too few to key a search,
// still go out as literals, and no search reads past the end.
TEST(Deflate, EveryShortLengthReadsBack)
{
    const Bytes pattern = {1, 2, 3, 4, 5, 6, 7, 9, 1, 2, 3, 4, 5, 6, 7, 8};
    for (size_t size = 0; size <= 80; ++size) {
        SCOPED_TRACE(testing::Message() << size << " bytes");
        Bytes data(size);
        for (size_t i = 0; i < size; ++i) {
            data[i] = pattern[i % pattern.size()];
        }
        // Exactly as long as the input: the sanitizer builds catch a read past the end.
        const Bytes stream = ours(data);
        EXPECT_TRUE(zlib_gives_back(stream, data));
    }
}

TEST(Deflate, RefusesInputBeyondItsPositions)
{
    size_t size = 7;
    const uint8_t byte = 0;
    EXPECT_EQ(deflate_zlib(&byte, kDeflateMaxInput + 1, &size), nullptr);
    EXPECT_EQ(size, 7u);
}

} // namespace
