// The ordering-table dump of a small synthetic list.
#include "port/diagnostics/ot_dump.h"

#include "console/gpu/gpu.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Entries lie one after another in a buffer of 4096 words that add() never resizes, so first, last
// and the links between entries stay valid. The 450 one-word entries of the second test take 4
// words each, 1800 in all.
struct List {
    std::vector<uint32_t> words = std::vector<uint32_t>(4096);
    size_t used = 0;
    uint8_t* first = nullptr;
    uint8_t* last = nullptr;
    void add(std::vector<uint32_t> w)
    {
        uint8_t* p = reinterpret_cast<uint8_t*>(&words[used]);
        used += 3 + w.size();
        setlen(p, unsigned(w.size()));
        for (size_t i = 0; i < w.size(); ++i)
            setword(p, int(i), w[i]);
        // The new entry is made the end of the list before the previous one is linked to it, so
        // the list can be walked after any add().
        termPrim(p);
        if (last)
            catPrim(last, p);
        else
            first = p;
        last = p;
    }
};

// The counts come out by ascending command, while the descriptions keep the list's order.
// Coordinates unpack from the low half up with their sign, so 0xFFF6000A is x 10, y -10; colours
// unpack from the low byte up, so 0x102030 is rgb 48,32,16.
TEST(OtDump, DescribesEachKindAndCountsCommands)
{
    List list;
    list.add({}); // an empty entry is not a primitive
    list.add({0xE1000205u});
    list.add(
        {0x2C102030u, 0x00140010u, 0x7F000102u, 0x00140020u, 0x00150304u, 0x00240010u, 0x0506u, 0x00240020u, 0x0708u});
    list.add({0x64405060u, 0xFFF6000Au, 0x12340908u, 0x00100020u});
    list.add({0x60010203u, 0x00050006u, 0x00070008u});
    list.add({0x68FFFFFFu, 0x00020001u}); // 1 x 1 tile
    list.add({0x70FFFFFFu, 0x00020001u}); // 8 x 8 tile: not in the rectangle group
    list.add({0x20010101u, 0x00030004u, 0x00050006u, 0x00070008u});
    const std::string out = ot_dump_table(1, list.first);
    EXPECT_EQ(out,
              "[ot] buffer 1: 7 prims: 20 x1 2C x1 60 x1 64 x1 68 x1 70 x1 E1 x1\n"
              "[ot]   first: E1[E1000205]"
              "\n[ot]   FT4 2C xy 16,20 32,20 16,36 32,36 uv 2,1 4,3 6,5 8,7 tpage 0015 clut 7F00 rgb 48,32,16"
              "\n[ot]   64 xy 10,-10 wh 32,16 uv 8,9 clut 1234 rgb 96,80,64"
              "\n[ot]   60 xy 6,5 wh 8,7 uv 0,0 clut 0000 rgb 3,2,1"
              "\n[ot]   68 xy 1,2 wh 1,1 uv 0,0 clut 0000 rgb 255,255,255"
              " 70(1,2 rgb 255,255,255 w0 h0)"
              " 20(4,3 rgb 1,1,1 w6 h5)\n");
    EXPECT_EQ(ot_dump_table(0, nullptr), "[ot] buffer 0: 0 prims:\n[ot]   first:\n");
}

TEST(OtDump, StopsAtTheEndTagAndDescribesTheFirst400)
{
    List list;
    for (int i = 0; i < 450; ++i)
        list.add({0xE1000000u | unsigned(i)});
    // The last link is overwritten with GPU_EndTag(), so the walk has to stop at that value.
    setaddr(list.last, GPU_EndTag());
    const std::string out = ot_dump_table(0, list.first);
    EXPECT_EQ(out.substr(0, 36), "[ot] buffer 0: 450 prims: E1 x450\n[o");
    // Each word carries its index: 0x18F is 399, the 400th entry and the last one described.
    EXPECT_NE(out.find("E1[E100018F]"), std::string::npos);
    EXPECT_EQ(out.find("E1[E1000190]"), std::string::npos) << "the 401st is counted, not described";
}

} // namespace
