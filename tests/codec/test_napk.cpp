/*
 * Tests the napk codec by packing and unpacking byte vectors, hand-written streams and generated
 * data. The helpers unpack and pack wrap the C-style calls and copy each result into a vector, so
 * the tests compare plain values. Fixed streams pin the format down: an eight-byte header, then
 * flag bytes read from the top bit, each covering up to eight items, a clear bit for a literal and
 * a set bit for a copy. Round trips and a Python codec then check larger data in both directions.
 */
#include "base/malloced.h"
#include "codec/napk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/codec/py_peer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Unpacks; nullopt-like empty optional via the bool.
bool unpack(const Bytes& in, Bytes* out)
{
    // A marker that a real call would hardly leave behind, so the failure branch can tell that the
    // length was not written.
    size_t n = 0xDEAD;
    Malloced p(napk_unpack(in.data(), in.size(), &n));
    if (!p) {
        EXPECT_EQ(n, 0xDEADu) << "out length written on failure";
        return false;
    }
    out->assign(p.get(), p.get() + n);
    return true;
}

Bytes pack(const Bytes& in)
{
    size_t n = 0;
    Malloced p(napk_pack(in.data(), in.size(), &n));
    EXPECT_TRUE(p);
    // A failed pack yields an empty vector after the EXPECT has reported it, so callers go on
    // without touching a null pointer.
    return p ? Bytes(p.get(), p.get() + n) : Bytes();
}

Bytes header(uint32_t size)
{
    // The size follows the magic with its low byte first: 0x4000001 becomes 01 00 00 04.
    return {'n', 'a', 'p', 'k', uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
}

Bytes cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Drops only the literal's closing NUL and keeps zero bytes inside it, so "\0abcdefgh\0i" gives 11
// bytes.
template <size_t N> Bytes text(const char (&s)[N]) { return Bytes(s, s + N - 1); }

TEST(Napk, IsPacked)
{
    EXPECT_TRUE(napk_is_packed(header(0).data(), 8));
    EXPECT_FALSE(napk_is_packed(header(0).data(), 7));
    Bytes wrong = header(0);
    wrong[3] = 'K';
    EXPECT_FALSE(napk_is_packed(wrong.data(), 8));
    EXPECT_FALSE(napk_is_packed(nullptr, 0));
}

TEST(Napk, KnownStreams)
{
    Bytes out;
    ASSERT_TRUE(unpack(header(0), &out));
    EXPECT_TRUE(out.empty());
    // one literal 'a', then a copy of distance 1 and length 4 that repeats it
    ASSERT_TRUE(unpack(cat(header(5), {0x40, 'a', 0x00, 0x01}), &out));
    EXPECT_EQ(out, text("aaaaa"));
    // bytes after the last needed item are never read
    ASSERT_TRUE(unpack(cat(header(5), {0x40, 'a', 0x00, 0x01, 0xFF, 0xFF, 0x12}), &out));
    EXPECT_EQ(out, text("aaaaa"));
    // a ninth item takes a second flag byte
    ASSERT_TRUE(unpack(cat(header(9), text("\0abcdefgh\0i")), &out));
    EXPECT_EQ(out, text("abcdefghi"));

    EXPECT_EQ(pack({}), header(0));
    // One literal, then a copy: distance byte 0 means 1, length byte 4 means 4 + 3 = 7, and 1 + 7
    // = 8 bytes.
    EXPECT_EQ(pack(text("aaaaaaaa")), cat(header(8), {0x40, 'a', 0x00, 0x04}));
}

TEST(Napk, DamagedStreams)
{
    struct Case {
        const char* what;
        Bytes data;
    };
    // Lengths must add up to the header's size exactly. In "copy past the size" the literal gives
    // 1 byte and the copy 2 + 3 = 5, so 6 exceeds 5 and the stream is refused, not clipped.
    const Case cases[] = {
        {"size 1, nothing after the header", header(1)},
        {"flag byte with no item", cat(header(1), {0x00})},
        {"size above 64 MiB, valid stream", cat(header(0x4000001), {0x00, 'a'})},
        {"size far above 64 MiB", cat(header(0xFFFFFFFF), {0x00, 'a'})},
        {"wrong magic", cat(text("napK"), {1, 0, 0, 0, 0x00, 'a'})},
        {"copy before the start", cat(header(4), {0x80, 0x00, 0x01})},
        {"copy reaching too far back", cat(header(6), {0x20, 'a', 'b', 0x02, 0x00})},
        {"copy past the size", cat(header(5), {0x40, 'a', 0x00, 0x02})},
        {"copy cut in half", cat(header(5), {0x40, 'a', 0x00})},
        {"literal missing", cat(header(3), {0x00, 'a', 'b'})},
        {"second flag byte at the very end", cat(header(9), text("\0abcdefgh\0"))},
        {"too short for a header", text("napk")},
    };
    for (const Case& c : cases) {
        Bytes out;
        EXPECT_FALSE(unpack(c.data, &out)) << c.what;
    }
}

Bytes random_bytes(size_t n, uint32_t seed, int alphabet)
{
    // The standard fixes mt19937's output, so a seed gives the same bytes on every run. A small
    // alphabet makes many matches, 256 hardly any.
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b)
        x = uint8_t(rng() % unsigned(alphabet));
    return b;
}

// Long runs and repeats with distances around the window's edge.
Bytes run_heavy(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
        unsigned kind = rng() % 3;
        // Repeats reach back up to 261 bytes, so runs must first have filled at least 300.
        if (kind == 0 || b.size() < 300) {
            b.insert(b.end(), rng() % 600, uint8_t(rng()));
        } else {
            // Distances 250 to 261 lie on both sides of 256, the farthest that one distance byte
            // can express.
            size_t d = 250 + rng() % 12;
            size_t len = rng() % 300;
            for (size_t i = 0; i < len; ++i)
                b.push_back(b[b.size() - d]);
        }
    }
    // The last run or repeat may overshoot, so the result is cut to exactly n bytes.
    b.resize(n);
    return b;
}

std::vector<Bytes> round_trip_inputs()
{
    std::vector<Bytes> inputs;
    // 7, 8 and 9 lie around a full flag byte, 257 to 259 around the longest copy of 255 + 3 = 258
    // bytes.
    for (size_t n : {0, 1, 2, 3, 7, 8, 9, 257, 258, 259, 65536}) {
        inputs.push_back(random_bytes(n, uint32_t(n), 256));
        inputs.push_back(random_bytes(n, uint32_t(n) + 1, 3));
        inputs.push_back(run_heavy(n, uint32_t(n) + 2));
        inputs.push_back(Bytes(n, 0x5A));
    }
    return inputs;
}

TEST(Napk, RoundTrip)
{
    for (const Bytes& in : round_trip_inputs()) {
        Bytes packed = pack(in);
        // Literals alone cost 8 header bytes, one flag byte per eight items and the data: 9 bytes
        // take 8 + 2 + 9 = 19, within the bound of 20.
        EXPECT_LE(packed.size(), in.size() + in.size() / 8 + 10);
        Bytes out;
        ASSERT_TRUE(unpack(packed, &out)) << "size " << in.size();
        EXPECT_EQ(out, in) << "size " << in.size();
    }
}

TEST(Napk, LargestAllowedSize)
{
    // 64 MiB of one byte: a literal, then copies of up to 258 bytes at distance 1
    const uint32_t size = kNapkMaxSize;
    Bytes stream = header(size);
    uint32_t done = 0;
    // Each flag byte is written before its eight items. The first is 0x7F, one literal and seven
    // copies; the later ones are 0xFF, all copies.
    for (int item = 0; done < size; item = (item + 1) % 8) {
        if (item == 0)
            stream.push_back(done == 0 ? 0x7F : 0xFF);
        if (done == 0) {
            stream.push_back('z');
            done = 1;
            continue;
        }
        uint32_t len = std::min<uint32_t>(258, size - done);
        if (len < 3)
            len = 3; // never needed: 64 MiB - 1 is not 1 or 2 past a multiple of 258
        stream.push_back(0);
        stream.push_back(uint8_t(len - 3));
        done += len;
    }
    ASSERT_EQ(done, size);
    Bytes out;
    ASSERT_TRUE(unpack(stream, &out));
    ASSERT_EQ(out.size(), size);
    EXPECT_EQ(std::count(out.begin(), out.end(), 'z'), std::ptrdiff_t(size));

    size_t n = 0;
    out.push_back('z');
    EXPECT_EQ(napk_pack(out.data(), out.size(), &n), nullptr) << "packer refuses what no unpacker reads";
}

// Python's independent codec reads our output, and we read its greedy output; on small
// inputs its optimal parse must give byte for byte what ours gives.
TEST(Napk, AgreesWithPythonPeer)
{
    // Both files are reused for each input and each mode, so every result must be read back before
    // the next run overwrites it.
    py_peer::TempFile in_file, out_file;
    std::vector<Bytes> inputs = {text("abracadabra abracadabra abracadabra"), random_bytes(1500, 7, 4),
                                 run_heavy(700, 8), random_bytes(600, 9, 256), Bytes(300, 1)};
    for (const Bytes& in : inputs) {
        Bytes ours = pack(in);
        ASSERT_TRUE(py_peer::write_file(in_file.path, ours));
        ASSERT_EQ(py_peer::run("napk_peer.py", "unpack " + in_file.path + " " + out_file.path), 0);
        EXPECT_EQ(py_peer::read_file(out_file.path), in);

        ASSERT_TRUE(py_peer::write_file(in_file.path, in));
        ASSERT_EQ(py_peer::run("napk_peer.py", "optimal " + in_file.path + " " + out_file.path), 0);
        EXPECT_EQ(py_peer::read_file(out_file.path), ours) << "size " << in.size();

        ASSERT_EQ(py_peer::run("napk_peer.py", "greedy " + in_file.path + " " + out_file.path), 0);
        Bytes out;
        ASSERT_TRUE(unpack(py_peer::read_file(out_file.path), &out));
        EXPECT_EQ(out, in);
    }
}

} // namespace
