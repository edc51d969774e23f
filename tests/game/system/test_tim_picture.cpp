// The bounded reading of TIM pictures unpacked from disc data: good pictures are
// described, damaged ones refused without a read past their buffer (which is exactly
// their size, so AddressSanitizer sees any such read).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "console/gpu/gpu.h"
#include "game/system/tim_loader.h"
#include "tests/game/picture_bytes.h"

using namespace picture_bytes;

namespace {

// 4-bit, 16 colours at (0, 500), 2 x 2 pixels at (600, 10).
Bytes good_tim()
{
    std::vector<uint16_t> colours;
    // The top bit keeps every colour, even number 0, different from the black (0) that a later
    // test expects past the picture.
    for (int i = 0; i < 16; i++)
        colours.push_back(static_cast<uint16_t>(0x8000 | i));
    return tim(0x08, 0, 500, colours, 600, 10, 2, 2, {1, 2, 3, 4});
}

// Overwrites a field in place at any offset, aligned or not; the bytes go in host order, which
// must be little-endian to match the picture.
void set32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void set16(Bytes& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }

// The copy is freed on return, so only the result may be used afterwards, not pointers that tim
// may hold into the picture.
bool read_exact(const Bytes& bytes, TIM_IMAGE* tim)
{
    std::unique_ptr<u8[]> copy(new u8[bytes.size() ? bytes.size() : 1]);
    if (!bytes.empty())
        std::memcpy(copy.get(), bytes.data(), bytes.size());
    return tim_picture_read(copy.get(), static_cast<u32>(bytes.size()), tim);
}

TEST(TimPicture, DescribesGoodPicturesAndRefusesDamagedOnes)
{
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        bool ok;
    };
    // Offset 8 is the colour block's length and 52 the image block's start (8 + 12 + 32). A length
    // of size - 12 ends that block 4 bytes before the end, too few for the next 12-byte header.
    const Case cases[] = {
        {"good", [](Bytes&) {}, true},
        {"without colours",
         [](Bytes& b) {
             Bytes t;
             put32(t, 0x10);
             put32(t, 0x02);
             // Flag 0x02 lacks the colour bit 0x08, so the image block must follow the 8-byte
             // header directly.
             t.insert(t.end(), b.begin() + 52, b.end());
             b = t;
         },
         true},
        {"wrong first byte", [](Bytes& b) { b[0] = 0x11; }, false},
        {"shorter than a header", [](Bytes& b) { b.resize(6); }, false},
        {"colour flag and nothing more", [](Bytes& b) { b.resize(10); }, false},
        {"colour table length past the end", [](Bytes& b) { set32(b, 8, 0xFFFFFFF0u); }, false},
        {"image block header cut", [](Bytes& b) { set32(b, 8, static_cast<uint32_t>(b.size() - 12)); }, false},
        {"pixels past the end", [](Bytes& b) { set16(b, 52 + 8, 100); }, false},
        {"negative width", [](Bytes& b) { set16(b, 52 + 8, 0xFFFF); }, false},
        {"last pixel cut", [](Bytes& b) { b.pop_back(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so one case's damage doesn't reach the next.
        Bytes b = good_tim();
        c.damage(b);
        TIM_IMAGE tim;
        EXPECT_EQ(read_exact(b, &tim), c.ok);
    }
}

TEST(TimPicture, ColoursPastThePictureLoadAsBlack)
{
    RECT row = {0, 500, 256, 1};
    // White beforehand, so black found later was written by the load.
    ClearImage(&row, 255, 255, 255);
    Bytes b = good_tim();
    TIM_IMAGE tim;
    // Kept in a buffer that outlives both calls, since the load reads the picture's bytes again.
    std::vector<u8> exact(b.begin(), b.end());
    ASSERT_TRUE(tim_picture_read(exact.data(), static_cast<u32>(exact.size()), &tim));
    tim_picture_load_clut(tim, exact.data(), static_cast<u32>(exact.size()), 0, 500);
    std::vector<uint16_t> px(256);
    StoreImage(&row, px.data());
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(px[i], 0x8000 | i);
    // What follows the table in the picture (the image block), then black.
    size_t left = (exact.size() - 20) / 2;
    // The colours start at byte 20, after the 8-byte header and the block's own 12, so `left`
    // counts the 16-bit values the picture can supply.
    for (size_t i = left; i < 256; i++)
        ASSERT_EQ(px[i], 0) << i;
}

} // namespace
