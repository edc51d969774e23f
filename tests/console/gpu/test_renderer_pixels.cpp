// The row conversions between VRAM units and RGBA against a pixel-at-a-time reference,
// at every length around the vector width and at every offset, so each tail is met.
#include "console/gpu/renderer_internal.h"
#include "console/gpu/vram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

uint16_t unit_of(const uint8_t* s) { return static_cast<uint16_t>((s[0] >> 3) | (s[1] >> 3) << 5 | (s[2] >> 3) << 10); }

struct Rows {
    std::vector<uint16_t> vram;
    std::vector<uint8_t> rgba;
    std::vector<uint32_t> marks;
};

Rows random_rows(std::mt19937& rng, int n)
{
    Rows r{std::vector<uint16_t>(n), std::vector<uint8_t>(4 * n), std::vector<uint32_t>(n)};
    for (auto& v : r.vram)
        v = static_cast<uint16_t>(rng());
    for (auto& b : r.rgba)
        b = static_cast<uint8_t>(rng());
    // Half the picture repeats what VRAM holds, so the STP rule is met both ways.
    for (int i = 0; i < n; i += 2) {
        r.rgba[4 * i] = static_cast<uint8_t>((r.vram[i] & 31) << 3 | (rng() & 7));
        r.rgba[4 * i + 1] = static_cast<uint8_t>(((r.vram[i] >> 5) & 31) << 3);
        r.rgba[4 * i + 2] = static_cast<uint8_t>(((r.vram[i] >> 10) & 31) << 3 | 7);
    }
    return r;
}

TEST(RendererPixels, UnitsToRgbaMatchThePixelRule)
{
    std::mt19937 rng(1);
    for (int n = 0; n <= 37; n++) {
        std::vector<uint16_t> src(n);
        for (auto& v : src)
            v = static_cast<uint16_t>(rng());
        std::vector<uint8_t> out(4 * n + 4, 0xAB);
        gr_row_to_rgba(out.data(), src.data(), n);
        for (int i = 0; i < n; i++) {
            const uint8_t want[4] = {static_cast<uint8_t>((src[i] & 31) << 3),
                                     static_cast<uint8_t>(((src[i] >> 5) & 31) << 3),
                                     static_cast<uint8_t>(((src[i] >> 10) & 31) << 3), 255};
            for (int c = 0; c < 4; c++)
                ASSERT_EQ(out[4 * i + c], want[c]) << "n " << n << " pixel " << i << " channel " << c;
        }
        EXPECT_EQ(out[4 * n], 0xAB) << "wrote past the row, n " << n;
    }
}

TEST(RendererPixels, RgbaIntoUnitsKeepsStpOnlyWhereTheColourIsUnchanged)
{
    std::mt19937 rng(2);
    for (int n = 0; n <= 37; n++) {
        Rows r = random_rows(rng, n);
        std::vector<uint16_t> got = r.vram;
        got.push_back(0x1234);
        gr_row_from_rgba(got.data(), r.rgba.data(), n);
        for (int i = 0; i < n; i++) {
            const uint16_t v = unit_of(&r.rgba[4 * i]);
            ASSERT_EQ(got[i], (r.vram[i] & 0x7FFF) == v ? r.vram[i] : v) << "n " << n << " pixel " << i;
        }
        EXPECT_EQ(got[n], 0x1234) << "wrote past the row, n " << n;
    }
}

TEST(RendererPixels, OnlyUnitsOlderThanTheCopyTakeIt)
{
    // Copy numbers on both sides of 2^31, where a signed comparison would turn over.
    const uint32_t copies[] = {1u, 5u, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFEu};
    std::mt19937 rng(3);
    for (uint32_t copy : copies) {
        for (int n = 0; n <= 37; n++) {
            Rows r = random_rows(rng, n);
            for (auto& m : r.marks) {
                const uint32_t around[] = {0u, copy - 1, copy, copy + 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
                m = around[rng() % 7];
            }
            std::vector<uint16_t> got = r.vram;
            gr_row_from_rgba_older(got.data(), r.rgba.data(), r.marks.data(), copy, n);
            for (int i = 0; i < n; i++) {
                const uint16_t v = unit_of(&r.rgba[4 * i]);
                const uint16_t want = r.marks[i] >= copy ? r.vram[i] : ((r.vram[i] & 0x7FFF) == v ? r.vram[i] : v);
                ASSERT_EQ(got[i], want) << "copy " << copy << " mark " << r.marks[i] << " n " << n << " pixel " << i;
            }
        }
    }
}

TEST(RendererPixels, AReadBackSkipsWhatWasWrittenAfterItsCopy)
{
    // A transfer into the middle of a row after the copy was taken: the read-back of that
    // copy fills the rest of the row but leaves the transfer alone.
    GR_ClearVRAM(0, 100, VRAM_WIDTH, 1, 0, 0, 0);
    GPU_CountDisplayCopy();
    const uint32_t copy = GPU_DisplayCopies();
    const uint16_t newer[5] = {0x8001, 0x0002, 0x0003, 0x0004, 0x0005};
    GR_WriteVRAM(newer, 5, 0, 0, 5, 1, 300, 100);
    EXPECT_EQ(GPU_SpanWrittenAfterCopy(100, 300, copy), VRAM_SPAN_MIXED);
    EXPECT_EQ(GPU_SpanWrittenAfterCopy(100, 255, copy), VRAM_SPAN_OLDER) << "the span left of the transfer";
    EXPECT_EQ(GPU_SpanWrittenAfterCopy(100, 320, copy), VRAM_SPAN_OLDER) << "the span right of it";

    // The picture starts and ends inside spans, so they are cut at both ends.
    std::vector<uint8_t> picture(4 * 600);
    for (int i = 0; i < 600; i++)
        picture[4 * i] = 0xF8;
    GR_StoreReadback(picture.data(), 10, 100, 600, 1, 0, 0, copy);
    const uint16_t* row = GPU_VRAM() + 100 * VRAM_WIDTH;
    EXPECT_EQ(row[9], 0) << "left of the picture";
    EXPECT_EQ(row[10], 0x001F);
    EXPECT_EQ(row[299], 0x001F);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(row[300 + i], newer[i]) << i;
    EXPECT_EQ(row[305], 0x001F);
    EXPECT_EQ(row[609], 0x001F);
    EXPECT_EQ(row[610], 0) << "right of the picture";

    GR_StoreReadback(picture.data(), 10, 100, 600, 1, 0, 0, GR_NO_COPY);
    EXPECT_EQ(row[300], 0x001F) << "an image read just now stores every pixel";
}

TEST(RendererPixels, AWholeSpanWrittenAfterTheCopyKeepsEveryPixel)
{
    // Row 200: a clear covering two whole spans and part of a third after the copy, then
    // one pixel written inside a whole span, which must not make its neighbours look older.
    GR_ClearVRAM(0, 200, VRAM_WIDTH, 1, 0, 0, 0);
    GPU_CountDisplayCopy();
    const uint32_t copy = GPU_DisplayCopies();
    GR_ClearVRAM(128, 200, 2 * VRAM_MARK_SPAN + 10, 1, 0, 0, 255);
    EXPECT_EQ(GPU_SpanWrittenAfterCopy(200, 128, copy), VRAM_SPAN_NEWER);
    EXPECT_EQ(GPU_SpanWrittenAfterCopy(200, 256, copy), VRAM_SPAN_MIXED);
    const uint16_t one = 0x0421;
    GR_WriteVRAM(&one, 1, 0, 0, 1, 1, 150, 200);
    EXPECT_EQ(GPU_SpanWrittenAfterCopy(200, 150, copy), VRAM_SPAN_MIXED);

    std::vector<uint8_t> picture(4 * VRAM_WIDTH);
    for (int i = 0; i < VRAM_WIDTH; i++)
        picture[4 * i + 1] = 0xF8;
    GR_StoreReadback(picture.data(), 0, 200, VRAM_WIDTH, 1, 0, 0, copy);
    const uint16_t* row = GPU_VRAM() + 200 * VRAM_WIDTH;
    const uint16_t blue = 0x7C00, green = 0x03E0;
    EXPECT_EQ(row[127], green);
    for (int x = 128; x < 128 + 2 * VRAM_MARK_SPAN + 10; x++)
        ASSERT_EQ(row[x], x == 150 ? one : blue) << x;
    EXPECT_EQ(row[128 + 2 * VRAM_MARK_SPAN + 10], green);

    // A later copy is newer than all of it.
    GPU_CountDisplayCopy();
    GR_StoreReadback(picture.data(), 0, 200, VRAM_WIDTH, 1, 0, 0, GPU_DisplayCopies());
    EXPECT_EQ(row[128], green);
    EXPECT_EQ(row[150], green);
}

// A mod or a later change may put the display area anywhere: read-backs and the display
// conversion starting off the 64-column span grid, and across VRAM's right edge, against
// the pixel-at-a-time rule. A unit written after the copy stands in the first span the
// picture touches or in its last, so a run not cut at a span's edge or marks read from the
// span's start instead of the picture's show.
TEST(RendererPixels, ReadBacksAndDisplaysOffTheSpanGridMatchThePixelRule)
{
    std::mt19937 rng(4);
    constexpr int kW = 48;
    for (int x : {90, 100, 1000}) {
        for (int y : {10, 511}) {
            const int end = std::min(x + kW, VRAM_WIDTH);
            for (int newer_at : {x + 3, end - 2}) {
                SCOPED_TRACE("x " + std::to_string(x) + " y " + std::to_string(y) + " newer at " +
                             std::to_string(newer_at));
                std::vector<uint16_t> before(VRAM_WIDTH);
                for (auto& v : before)
                    v = static_cast<uint16_t>(rng());
                GR_WriteVRAM(before.data(), VRAM_WIDTH, 0, 0, VRAM_WIDTH, 1, 0, y);
                GPU_CountDisplayCopy();
                const uint32_t copy = GPU_DisplayCopies();
                const uint16_t newer = 0x8421;
                GR_WriteVRAM(&newer, 1, 0, 0, 1, 1, newer_at, y);
                before[newer_at] = newer;
                Rows picture = random_rows(rng, kW);
                for (int i = 0; i < end - x; i++) // half of it repeats VRAM, as in random_rows
                    if (i % 2 == 0)
                        for (int c = 0; c < 3; c++)
                            picture.rgba[4 * i + c] = static_cast<uint8_t>(((before[x + i] >> (5 * c)) & 31) << 3);
                GR_StoreReadback(picture.rgba.data(), x, y, kW, 1, 0, 0, copy);
                const uint16_t* row = GPU_VRAM() + y * VRAM_WIDTH;
                for (int col = 0; col < VRAM_WIDTH; col++) {
                    uint16_t want = before[col];
                    if (col >= x && col < end && col != newer_at) {
                        const uint16_t v = unit_of(&picture.rgba[4 * (col - x)]);
                        want = (before[col] & 0x7FFF) == v ? before[col] : v;
                    }
                    ASSERT_EQ(row[col], want) << "column " << col;
                }

                // The display conversion of two rows from here wraps at the right edge and
                // at the bottom.
                std::vector<uint8_t> out(4 * kW * 2 + 4, 0xAB);
                gr_vram_to_rgba(out.data(), x, y, kW, 2, 0, 0);
                for (int j = 0; j < 2; j++) {
                    for (int i = 0; i < kW; i++) {
                        const uint16_t u = GPU_VRAM()[((y + j) % VRAM_HEIGHT) * VRAM_WIDTH + (x + i) % VRAM_WIDTH];
                        const uint8_t want[4] = {static_cast<uint8_t>((u & 31) << 3),
                                                 static_cast<uint8_t>(((u >> 5) & 31) << 3),
                                                 static_cast<uint8_t>(((u >> 10) & 31) << 3), 255};
                        for (int c = 0; c < 4; c++)
                            ASSERT_EQ(out[4 * (j * kW + i) + c], want[c]) << "row " << j << " pixel " << i;
                    }
                }
                EXPECT_EQ(out[4 * kW * 2], 0xAB) << "wrote past the picture";
            }
        }
    }
}

} // namespace
