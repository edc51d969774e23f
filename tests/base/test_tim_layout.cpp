// The TIM walk: a table of pictures well-formed and broken, walked in both roundings, and
// a sweep of mutated pictures in buffers of their exact size, where the sanitizer sees any
// read past the end.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/tim_layout.h"
#include "tests/game/picture_bytes.h"

namespace {

using picture_bytes::Bytes;
using picture_bytes::put32;

// A TIM: ID, flags, a colour-table block of `clut_body` bytes after its header when
// `clut_length` is given a value, then an image block of `image_body` bytes; the stated
// lengths are written as given, the bodies as long as asked.
Bytes tim(uint32_t flags, int64_t clut_length, size_t clut_body, uint32_t image_length, size_t image_body)
{
    // Every block header is 12 bytes: stated length, position, shape. With a 44-byte colour table
    // and a 28-byte image the table's block starts at 8, the image block at 8 + 44 = 52, and the
    // picture ends at 80.
    Bytes b;
    put32(b, 0x10);
    put32(b, flags);
    // A negative length leaves the block out whatever the flags say. The parameter is 64 bits wide
    // so that 0xFFFFFFFF can still be a stated length.
    if (clut_length >= 0) {
        put32(b, static_cast<uint32_t>(clut_length));
        put32(b, 0x01E00000); // x 0, y 480
        put32(b, 0x00010010); // 16 x 1
        // The fill value matters: a walk that lands inside the colours reads it as a length. In
        // the odd-length row, offset 52 holds C1 C1 1C 00, which is 0x001CC1C1 and rounds to the
        // expected 0x001CC1C0.
        b.resize(b.size() + clut_body, 0xC1);
    }
    put32(b, image_length);
    put32(b, 0x00000280); // x 640, y 0
    put32(b, 0x00020004); // 4 x 2 units
    b.resize(b.size() + image_body, 0xA5);
    return b;
}

struct WalkCase {
    const char* name;
    Bytes bytes;
    uint64_t size; // bytes the walk may see; at most bytes.size()
    // Offset of the flag word, from which the block offsets follow: 4 behind the ID, 8 after a
    // 4-byte prefix, 0 when the buffer starts at the flags.
    uint64_t flags_at;
    BaseTimRounding rounding;
    BaseTimWalk walk;
    BaseTimLayout layout;
};

// Exact rounding takes a stated length as it is; whole words clear its low two bits, so 31 becomes
// 28 and 0xFFFFFFFF becomes 0xFFFFFFFC.
constexpr auto kExact = BaseTimRounding::exact;
constexpr auto kWords = BaseTimRounding::whole_words;

BaseTimLayout layout(uint32_t flags, uint64_t clut_block, uint64_t clut_length, uint64_t image_block,
                     uint64_t image_length)
{
    BaseTimLayout l;
    l.flags = flags;
    // Taken from the flag bit and not from the offsets: a walk cut in the colour-table header
    // still expects has_clut, with every offset 0.
    l.has_clut = (flags & kBaseTimHasClut) != 0;
    l.clut_block = clut_block;
    l.clut_length = clut_length;
    l.image_block = image_block;
    l.image_length = image_length;
    return l;
}

std::vector<WalkCase> walk_cases()
{
    const Bytes four = tim(0x08, 44, 32, 28, 16);
    const Bytes eight = tim(0x09, 524, 512, 12 + 16, 16);
    const Bytes sixteen = tim(0x02, -1, 0, 12 + 16, 16);
    // 30 bytes stated, so the whole-words row expects 28. The rectangle in the header stays 4 x 2
    // units in every picture; the expected results follow the stated lengths alone.
    const Bytes twenty_four = tim(0x03, -1, 0, 12 + 18, 18);
    const Bytes sixteen_clut = tim(0x0A, 44, 32, 28, 16);
    // An odd colour-table length that is the block's true size: taken to the byte it
    // finds the image block; in whole words it lands two bytes early, inside the colours.
    const Bytes odd_clut = tim(0x08, 46, 34, 28, 16);
    const Bytes odd_image = tim(0x02, -1, 0, 12 + 16 + 3, 19);
    // Without the ID everything moves down by four, so the image block is expected at 4 instead of
    // 8.
    const Bytes from_flags(sixteen.begin() + 4, sixteen.end());
    Bytes at_four(4 + sixteen.size(), 0xEE);
    std::memcpy(at_four.data() + 4, sixteen.data(), sixteen.size());
    // With length 0 the image block falls on the colour table's own offset 8, and the same 0 is
    // read again as the image length.
    const Bytes zero_clut = tim(0x08, 0, 32, 28, 16);
    const Bytes huge_clut = tim(0x08, 0xFFFFFFFF, 32, 28, 16);
    const Bytes huge_image = tim(0x02, -1, 0, 0xFFFFFFFF, 16);
    // The stated 108 puts the image block at 8 + 108 = 116 in a picture of 80 bytes. The walk ends
    // as image_cut but keeps the colour-table length it read.
    const Bytes clut_past = tim(0x08, 44 + 64, 32, 28, 16);
    // 8 + 29 = 37 is one byte past the 36 there are. Whole words bring the length down to 28,
    // which would fit, so that row also hides the last byte.
    const Bytes image_past = tim(0x02, -1, 0, 12 + 17, 16);
    const Bytes zero_image = tim(0x02, -1, 0, 0, 16);

    // The cuts sit one byte short of a boundary: 7 where the flag word ends at 8, 19 where the
    // first block header ends at 20. A flag offset of UINT64_MAX - 2 plus 4 wraps round to 1, so a
    // bounds test by plain addition would let it through. Offsets and lengths the walk never
    // reached are expected as 0.
    return {
        {"4bpp with colour table", four, four.size(), 4, kWords, BaseTimWalk::whole, layout(8, 8, 44, 52, 28)},
        {"4bpp exact", four, four.size(), 4, kExact, BaseTimWalk::whole, layout(8, 8, 44, 52, 28)},
        {"8bpp with colour table", eight, eight.size(), 4, kWords, BaseTimWalk::whole, layout(9, 8, 524, 532, 28)},
        {"16bpp without colour table", sixteen, sixteen.size(), 4, kExact, BaseTimWalk::whole,
         layout(2, 0, 0, 8, 28)},
        {"24bpp without colour table", twenty_four, twenty_four.size(), 4, kWords, BaseTimWalk::whole,
         layout(3, 0, 0, 8, 28)},
        {"16bpp with colour table", sixteen_clut, sixteen_clut.size(), 4, kExact, BaseTimWalk::whole,
         layout(10, 8, 44, 52, 28)},
        {"odd colour-table length, exact", odd_clut, odd_clut.size(), 4, kExact, BaseTimWalk::whole,
         layout(8, 8, 46, 54, 28)},
        {"odd colour-table length, whole words", odd_clut, odd_clut.size(), 4, kWords, BaseTimWalk::image_past_end,
         layout(8, 8, 44, 52, 0x001CC1C0)},
        {"odd image length, exact", odd_image, odd_image.size(), 4, kExact, BaseTimWalk::whole,
         layout(2, 0, 0, 8, 31)},
        {"odd image length, whole words", odd_image, odd_image.size(), 4, kWords, BaseTimWalk::whole,
         layout(2, 0, 0, 8, 28)},
        {"picture after a 4-byte prefix", at_four, at_four.size(), 8, kExact, BaseTimWalk::whole,
         layout(2, 0, 0, 12, 28)},
        {"walk from the flag word", from_flags, from_flags.size(), 0, kWords, BaseTimWalk::whole,
         layout(2, 0, 0, 4, 28)},
        {"empty buffer", sixteen, 0, 4, kWords, BaseTimWalk::no_flags, layout(0, 0, 0, 0, 0)},
        {"flag word cut", sixteen, 7, 4, kExact, BaseTimWalk::no_flags, layout(0, 0, 0, 0, 0)},
        {"flag word far past the end", sixteen, sixteen.size(), UINT64_MAX - 2, kExact, BaseTimWalk::no_flags,
         layout(0, 0, 0, 0, 0)},
        {"colour-table header cut", four, 19, 4, kWords, BaseTimWalk::clut_cut, layout(8, 0, 0, 0, 0)},
        {"colour-table length past the end", clut_past, clut_past.size(), 4, kWords, BaseTimWalk::image_cut,
         layout(8, 8, 108, 0, 0)},
        {"image header cut", sixteen, 19, 4, kExact, BaseTimWalk::image_cut, layout(2, 0, 0, 0, 0)},
        {"image length past the end", image_past, image_past.size(), 4, kExact, BaseTimWalk::image_past_end,
         layout(2, 0, 0, 8, 29)},
        {"image length just past the end in whole words", image_past, image_past.size() - 1, 4, kWords,
         BaseTimWalk::image_past_end, layout(2, 0, 0, 8, 28)},
        {"colour-table length 0 puts the image block on it", zero_clut, zero_clut.size(), 4, kWords,
         BaseTimWalk::whole, layout(8, 8, 0, 8, 0)},
        {"image length 0", zero_image, zero_image.size(), 4, kExact, BaseTimWalk::whole, layout(2, 0, 0, 8, 0)},
        {"colour-table length 0xFFFFFFFF, exact", huge_clut, huge_clut.size(), 4, kExact, BaseTimWalk::image_cut,
         layout(8, 8, 0xFFFFFFFFull, 0, 0)},
        {"colour-table length 0xFFFFFFFF, whole words", huge_clut, huge_clut.size(), 4, kWords,
         BaseTimWalk::image_cut, layout(8, 8, 0xFFFFFFFCull, 0, 0)},
        {"image length 0xFFFFFFFF, exact", huge_image, huge_image.size(), 4, kExact, BaseTimWalk::image_past_end,
         layout(2, 0, 0, 8, 0xFFFFFFFFull)},
        {"image length 0xFFFFFFFF, whole words", huge_image, huge_image.size(), 4, kWords,
         BaseTimWalk::image_past_end, layout(2, 0, 0, 8, 0xFFFFFFFCull)},
    };
}

TEST(BaseTimLayout, WalksEachCaseOfTheTable)
{
    for (const WalkCase& c : walk_cases()) {
        SCOPED_TRACE(c.name);
        // Fatal, because the copy below would itself read past the row's bytes if size were
        // larger.
        ASSERT_LE(c.size, c.bytes.size());
        // The walk sees a copy of exactly `size` bytes, so a read past it is the sanitizer's.
        std::unique_ptr<uint8_t[]> data(new uint8_t[c.size ? c.size : 1]);
        if (c.size)
            std::memcpy(data.get(), c.bytes.data(), c.size);
        BaseTimLayout got;
        // A value no row expects: the rows that end in no_flags want 0 here, so the walk has to
        // write the field even when it fails.
        got.flags = 0xDEAD;
        EXPECT_EQ(base_tim_walk(data.get(), c.size, c.flags_at, c.rounding, &got), c.walk);
        EXPECT_EQ(got.flags, c.layout.flags);
        EXPECT_EQ(got.has_clut, c.layout.has_clut);
        EXPECT_EQ(got.clut_block, c.layout.clut_block);
        EXPECT_EQ(got.clut_length, c.layout.clut_length);
        EXPECT_EQ(got.image_block, c.layout.image_block);
        EXPECT_EQ(got.image_length, c.layout.image_length);
    }
}

// What a reader may touch after a walk: the pieces the walk reached lie inside the buffer.
void expect_reached_inside(const uint8_t* data, uint64_t size, BaseTimWalk walk, const BaseTimLayout& l)
{
    // Volatile keeps the compiler from dropping the reads, which are there for the sanitizer to
    // see.
    volatile uint32_t sink = 0;
    // The comparisons with >= rely on the BaseTimWalk values growing with how far the walk got; a
    // new value has to keep that order. At image_cut only the colour table's header is known to be
    // inside, since its stated length may run past the end.
    if (walk >= BaseTimWalk::image_cut && l.has_clut) {
        ASSERT_LE(l.clut_block + kBaseTimBlockHeader, size);
        for (uint64_t i = 0; i < kBaseTimBlockHeader; i++)
            sink = sink + data[l.clut_block + i];
    }
    if (walk >= BaseTimWalk::image_past_end) {
        ASSERT_LE(l.image_block + kBaseTimBlockHeader, size);
        for (uint64_t i = 0; i < kBaseTimBlockHeader; i++)
            sink = sink + data[l.image_block + i];
    }
    // Only a whole walk vouches for the image's body. The length counts from the block's start,
    // header included, so its last byte is at block + length - 1; length 0 would give the byte
    // before the block.
    if (walk == BaseTimWalk::whole) {
        ASSERT_LE(l.image_block + l.image_length, size);
        if (l.image_length)
            sink = sink + data[l.image_block + l.image_length - 1];
    }
}

TEST(BaseTimLayout, MutatedPicturesAreWalkedWithinTheirBuffer)
{
    // A fixed seed, with values drawn by plain remainders, gives the same edits on each run, so
    // the round number in a failure's trace is enough to repeat it.
    std::mt19937 rng(0x7140);
    // The second and fourth seeds state odd colour-table lengths, so the two roundings part ways
    // before any edit: 15 puts the image block at 23 exactly, at 20 in whole words.
    const std::vector<Bytes> seeds = {tim(0x08, 44, 32, 28, 16), tim(0x09, 46, 34, 13, 1), tim(0x02, -1, 0, 28, 16),
                                      tim(0x0B, 15, 3, 30, 18)};
    for (int round = 0; round < 20000; round++) {
        Bytes b = seeds[static_cast<size_t>(round) % seeds.size()];
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; e++) {
            const size_t at = rng() % b.size();
            switch (rng() % 4) {
            case 0: b[at] = static_cast<uint8_t>(rng()); break;
            case 1: b[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
            // Cuts the picture short; at may be 0, and the check after the switch then ends the
            // edits before the next remainder divides by a size of zero.
            case 2: b.resize(at); break;
            default: b[at] = rng() % 2 ? 0xFF : 0x00; break;
            }
            if (b.empty())
                break;
        }
        const uint64_t size = b.size();
        std::unique_ptr<uint8_t[]> data(new uint8_t[size ? size : 1]);
        if (size)
            std::memcpy(data.get(), b.data(), size);
        for (BaseTimRounding rounding : {kExact, kWords}) {
            // Only 4 is the seeds' real flag offset; 0 takes the ID for flags and 8 a block
            // length, so the walk also runs on misread headers.
            for (uint64_t flags_at : {0ull, 4ull, 8ull}) {
                BaseTimLayout l;
                const BaseTimWalk walk = base_tim_walk(data.get(), size, flags_at, rounding, &l);
                SCOPED_TRACE("round " + std::to_string(round));
                expect_reached_inside(data.get(), size, walk, l);
                // Checked whatever the walk returned, so a length it never reached must be a
                // multiple of four too.
                if (rounding == kWords) {
                    EXPECT_EQ(l.clut_length % 4, 0u);
                    EXPECT_EQ(l.image_length % 4, 0u);
                }
                // A failed ASSERT in the helper leaves only the helper; this ends the sweep at the
                // first such failure.
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

} // namespace
