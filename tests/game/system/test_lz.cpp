// LZ decompression: literal, copy and overlap cases, damaged input, and a round trip
// through an independent packer written in Python.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "game/system/heap.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_variables.gen.h"
#include "tests/game/game_test_util.h"
#include "tests/support/fixtures_dir.h"
#include "tests/support/console_buffer.h"

using namespace gametest;
using Bytes = std::vector<u8>;

namespace {

// Feeds lz_decompress packed streams and compares the block it returns with bytes worked out by
// hand, or with data that went through a Python packer. A stream is four magic bytes, a
// little-endian u32 unpacked size, then groups of up to eight items behind a flag byte, where a 0
// bit is a literal and a 1 bit a copy. The fixture sets up the heap and the magic pointer before
// each test. Its unpack() copies the input into console memory, calls the decompressor and frees
// the block, so the heap's free count can show a leak.
char g_magic[] = "napk";

class Lz : public ::testing::Test {
protected:
    void SetUp() override
    {
        init_game_heap();
        // With null in this slot lz_decompress returns null for a good stream too, so it has to be
        // set before a test unpacks anything.
        g_lz_magic[0] = g_magic;
    }
    void TearDown() override { g_lz_magic[0] = nullptr; }

    // Unpacks and returns the block's bytes; *ok is false for a null result.
    Bytes unpack(Bytes packed, bool* ok = nullptr)
    {
        vorl_test::ConsoleBuffers memory(vorl_test::kBelowTheGameStack);
        u8* out = static_cast<u8*>(lz_decompress(memory.copy(packed), static_cast<s32>(packed.size())));
        if (ok)
            *ok = out != nullptr;
        // A refused stream leaves here, before the size is read: packed may be shorter than its
        // 8-byte header only when the result is null.
        if (out == nullptr)
            return {};
        u32 size;
        memcpy(&size, packed.data() + 4, 4);
        // The bytes are copied out before heap_free, so callers hold no heap memory.
        Bytes r(out, out + size);
        heap_free(out);
        return r;
    }
};

// The size is written as given, low byte first (259 becomes 03 01 00 00), and is not checked
// against the items, so a test can claim more bytes than they yield.
Bytes stream(u32 size, Bytes items)
{
    Bytes b = {'n', 'a', 'p', 'k'};
    for (int i = 0; i < 4; i++)
        b.push_back(static_cast<u8>(size >> (8 * i)));
    b.insert(b.end(), items.begin(), items.end());
    return b;
}

TEST_F(Lz, ItemTable)
{
    // Flag bits are taken from the top down, and a copy is two bytes: distance minus 1, length
    // minus 3. In {0x20, 'a', 'b', 1, 3} two 0 bits give two literals, then a 1 bit gives a copy
    // from 2 back, 6 long: 8 bytes in all.
    struct Case {
        const char* what;
        // Output stops at this size even inside a copy: with size 4, the pair 0, 255 asks for 258
        // bytes after one literal, but only 3 are written.
        u32 size;
        Bytes items;
        Bytes expected;
    } cases[] = {
        {"literals", 3, {0x00, 'a', 'b', 'c'}, {'a', 'b', 'c'}},
        {"literal then distance 1 length 5", 6, {0x40, 'x', 0, 2}, Bytes(6, 'x')},
        {"copy of two bytes back, overlapping", 8, {0x20, 'a', 'b', 1, 3}, {'a', 'b', 'a', 'b', 'a', 'b', 'a', 'b'}},
        {"copy not overlapping", 7, {0x10, 'a', 'b', 'c', 2, 1, 'z'}, {'a', 'b', 'c', 'a', 'b', 'c', 'a'}},
        {"copy clipped at the unpacked size", 4, {0x40, 'q', 0, 255}, Bytes(4, 'q')},
        {"second flag byte",
         10,
         {0x00, '0', '1', '2', '3', '4', '5', '6', '7', 0x80, 7, 0},
         {'0', '1', '2', '3', '4', '5', '6', '7', '0', '1'}},
        {"longest copy", 259, {0x40, 'm', 0, 255}, Bytes(259, 'm')},
        {"farthest copy", 260,
         [] {
             // 256 literals in 32 groups, then a group with one copy 256 bytes back.
             Bytes items;
             for (int g = 0; g < 32; g++) {
                 items.push_back(0x00);
                 for (int i = 0; i < 8; i++)
                     items.push_back(static_cast<u8>(g * 8 + i));
             }
             // Distance byte 255 reaches 256 back, to the first literal, and length byte 1 means 4
             // bytes, so 0, 1, 2, 3 follow.
             items.insert(items.end(), {0x80, 255, 1});
             return items;
         }(),
         [] {
             Bytes d;
             for (int i = 0; i < 256; i++)
                 d.push_back(static_cast<u8>(i));
             for (int i = 0; i < 4; i++)
                 d.push_back(static_cast<u8>(i));
             return d;
         }()},
        // Damaged data: the block has the full size, filled as far as the input reached.
        {"truncated after a literal", 5, {0x00, 'a'}, {'a', 0, 0, 0, 0}},
        {"truncated inside a copy", 5, {0x40, 'a', 0}, {'a', 0, 0, 0, 0}},
        {"copy before the start stops", 5, {0x20, 'a', 'b', 2, 0, 'c'}, {'a', 'b', 0, 0, 0}},
        {"copy from nothing stops", 3, {0x80, 0, 0}, {0, 0, 0}},
    };
    for (Case& c : cases) {
        bool ok = false;
        Bytes got = unpack(stream(c.size, c.items), &ok);
        EXPECT_TRUE(ok) << c.what;
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST_F(Lz, DamagedHeadersGiveNoBlock)
{
    // This is the free byte count; the last check compares it again, so no refused stream may
    // leave a block allocated.
    s32 used_before = heap_get_free();
    bool ok = true;
    Bytes wrong = stream(4, {0x00, 'a', 'b', 'c', 'd'});
    wrong[0] = 'N';
    unpack(wrong, &ok);
    EXPECT_FALSE(ok) << "wrong magic";
    Bytes full = stream(4, {0x00, 'a', 'b', 'c', 'd'});
    vorl_test::ConsoleBuffers memory(vorl_test::kBelowTheGameStack);
    u8* full_in_memory = memory.copy(full);
    // The header takes 8 bytes, so 7 is the longest input too short to hold one. The stream in
    // memory is good, which leaves the length as the only reason to refuse it.
    for (s32 size : {0, 4, 7}) {
        EXPECT_EQ(lz_decompress(full_in_memory, size), nullptr) << size;
    }
    EXPECT_EQ(lz_decompress(nullptr, 100), nullptr);
    unpack(stream(0, {}), &ok);
    EXPECT_FALSE(ok) << "nothing to unpack";
    unpack(stream(0x7FFFFFFF, {0x00, 'a'}), &ok);
    EXPECT_FALSE(ok) << "larger than the heap";
    g_lz_magic[0] = nullptr;
    full_in_memory = vorl_test::ConsoleBuffers(vorl_test::kBelowTheGameStack).copy(full);
    EXPECT_EQ(lz_decompress(full_in_memory, static_cast<s32>(full.size())), nullptr) << "no magic";
    EXPECT_EQ(heap_get_free(), used_before);
}

// Packs with the Python packer of the disc fixtures.
Bytes python_pack(const Bytes& data, const std::string& name)
{
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("vorl_lz_" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path in = dir / (name + ".bin"), out = dir / (name + ".napk");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // Python opens it.
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
    fs::path script = fs::path(vorl_test::fixtures_dir()) / "napk_pack.py";
    // The quotes are needed: the input named "one byte" puts a space into both file paths.
    std::string cmd = "python3 '" + script.string() + "' '" + in.string() + "' '" + out.string() + "'";
    // A failed run doesn't stop here; with no output file the result is empty, and the caller's
    // check for at least 8 bytes ends the test.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream f(out, std::ios::binary);
    Bytes packed((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    fs::remove_all(dir);
    return packed;
}

TEST_F(Lz, RoundTripThroughAnIndependentPacker)
{
    std::mt19937 rng(7);
    std::vector<std::pair<std::string, Bytes>> inputs;
    Bytes random(3000);
    for (u8& b : random)
        b = static_cast<u8>(rng());
    inputs.push_back({"random", random});
    Bytes runs;
    // Runs go up to 600 bytes, beyond the 258 of the longest copy, so a long one takes several
    // copies.
    while (runs.size() < 20000)
        runs.insert(runs.end(), 1 + rng() % 600, static_cast<u8>(rng() % 4));
    inputs.push_back({"runs", runs});
    std::string text;
    const char* words[] = {"node ", "site ", "level ", "the heroine ", "ring ", "orb\n"};
    while (text.size() < 12000)
        text += words[rng() % 6];
    inputs.push_back({"text", Bytes(text.begin(), text.end())});
    Bytes picture; // a 16-bit gradient with a repeating pattern, as pictures look
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 96; x++) {
            // For x = 9, y = 6 this is 1 | (1 << 5) | (3 << 10) = 0x0C21, stored as 21 0C.
            u16 px = static_cast<u16>((x / 8) | ((y / 4) << 5) | (((x ^ y) & 3) << 10));
            picture.push_back(static_cast<u8>(px));
            picture.push_back(static_cast<u8>(px >> 8));
        }
    inputs.push_back({"picture", picture});
    inputs.push_back({"one byte", Bytes {42}});

    for (auto& [name, data] : inputs) {
        Bytes packed = python_pack(data, name);
        ASSERT_GE(packed.size(), 8u) << name;
        bool ok = false;
        EXPECT_EQ(unpack(packed, &ok), data) << name;
        EXPECT_TRUE(ok) << name;
        // Only these inputs are sure to repeat themselves. If the packer wrote nothing but
        // literals, the round trip would pass without testing copies.
        if (name == "runs" || name == "text") {
            EXPECT_LT(packed.size(), data.size() / 2) << name << ": the packer found no copies";
        }
        // Cut anywhere, the stream still unpacks to a prefix of the data and zeros.
        for (size_t cut : {size_t {8}, std::max<size_t>(8, packed.size() / 3), packed.size() - 1}) {
            // The header survives each cut, so the block keeps its full size; a cut at 8 leaves no
            // items and must give zeros alone.
            Bytes part(packed.begin(), packed.begin() + cut);
            Bytes got = unpack(part, &ok);
            ASSERT_TRUE(ok) << name << " cut at " << cut;
            size_t same = 0;
            while (same < data.size() && got[same] == data[same])
                same++;
            for (size_t i = same; i < got.size(); i++)
                ASSERT_EQ(got[i], 0) << name << " cut at " << cut << ", byte " << i;
        }
    }
    EXPECT_EQ(heap_get_free(), static_cast<s32>(kHeapAreaSize));
}

} // namespace
