/*
 * Tests the reading and rewriting of TIM pictures on files built in memory. A TimSpec describes a
 * picture, build lays out its bytes, and parsed turns those into the TimInfo record that the
 * conversions need. rgba_of converts out to RGBA, while from_rgba writes a picture back into the
 * same buffer, after which indices_of, clut_of and get16 show what was stored. Expected values are
 * worked out by hand where possible; the random tests use fixed seeds, and the last test compares
 * the result with ImageMagick.
 */
#include "codec/tim.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the low byte first whatever the host's byte order, so 0x10 becomes 10 00 00 00.
void put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
void put16(Bytes& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
// Reads the low byte first, as put16 writes it. There is no bounds check: at + 1 must lie inside
// b.
uint16_t get16(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// A TIM as the game keeps them: header, optional CLUT block, image block.
struct TimSpec {
    uint32_t mode; // 0 4-bit, 1 8-bit, 2 16-bit, 3 24-bit
    bool clut;
    uint16_t clut_w, clut_h;
    std::vector<uint16_t> entries; // clut_w * clut_h, zero-filled when shorter
    // w16 counts 16-bit units, not pixels. A row holds 4 * w16 pixels at 4 bits, 2 * w16 at 8
    // bits, w16 at 16 bits, and 2 * w16 / 3 rounded down at 24 bits: w16 = 5 is 10 bytes, so 3
    // pixels.
    uint16_t w16, height;
    Bytes pixels; // 2 * w16 * height bytes, zero-filled when shorter
    // Number of filler bytes placed before the header.
    size_t prefix;
    // Extra bits for the flag word, used to build a file the parser must refuse.
    uint32_t extra_flags;

    TimSpec(uint32_t mode_, bool clut_, uint16_t cw, uint16_t ch, std::vector<uint16_t> entries_, uint16_t w16_,
            uint16_t height_, Bytes pixels_ = {}, size_t prefix_ = 0, uint32_t extra_flags_ = 0)
        : mode(mode_), clut(clut_), clut_w(cw), clut_h(ch), entries(std::move(entries_)), w16(w16_), height(height_),
          pixels(std::move(pixels_)), prefix(prefix_), extra_flags(extra_flags_)
    {
    }
};

// The header takes 8 bytes. A CLUT block then starts at 8 and its entries at 20, with the image
// block after them; without a CLUT the image block itself starts at 8 and its pixels at 20. With
// 16 entries the pixels start at 20 + 32 + 12 = 64.
Bytes build(const TimSpec& s)
{
    // The filler 0xEE can't be read as the id word 0x10, so the parser has to move past it to find
    // the header.
    Bytes b(s.prefix, 0xEE);
    put32(b, 0x10);
    // The low bits hold the pixel mode and bit 3 says that a CLUT block follows.
    put32(b, s.mode | (s.clut ? 8u : 0u) | s.extra_flags);
    if (s.clut) {
        // A block's length includes its own 12 leading bytes: the length word and four 16-bit
        // values for position and size.
        put32(b, 12u + 2u * s.clut_w * s.clut_h);
        put16(b, 0);
        put16(b, 480);
        put16(b, s.clut_w);
        put16(b, s.clut_h);
        for (size_t i = 0; i < size_t(s.clut_w) * s.clut_h; ++i)
            put16(b, i < s.entries.size() ? s.entries[i] : 0);
    }
    size_t bytes = 2u * s.w16 * s.height;
    put32(b, uint32_t(12 + bytes));
    put16(b, 320);
    put16(b, 0);
    put16(b, s.w16);
    put16(b, s.height);
    for (size_t i = 0; i < bytes; ++i)
        b.push_back(i < s.pixels.size() ? s.pixels[i] : 0);
    return b;
}

// Uses EXPECT because an ASSERT can't be used in a function that returns a value. A refusal is
// recorded as a failure and the caller carries on with the record, which starts out zeroed.
TimInfo parsed(const Bytes& b)
{
    TimInfo info {};
    EXPECT_EQ(tim_parse(b.data(), b.size(), &info), 1);
    return info;
}

TEST(Tim, ParseShapes)
{
    struct Case {
        const char* what;
        TimSpec spec;
        uint32_t depth;
        int width, height, clut_w, clut_h;
        uint64_t header, clut_offset, image_offset, row_bytes;
    };
    // The offsets follow from the layout in build. Two palettes of 256 entries take 1024 bytes, so
    // the pixels start at 20 + 1024 + 12 = 1056. A prefix shifts header, CLUT and image offsets
    // alike, and clut_offset is 0 when there is no CLUT. The largest picture has w16 = 256, which
    // is 1024 pixels of 4 bits in 512 bytes.
    const Case cases[] = {
        {"4-bit", {0, true, 16, 1, {}, 4, 2}, 4, 16, 2, 16, 1, 0, 20, 64, 8},
        {"8-bit, two palettes", {1, true, 256, 2, {}, 3, 1}, 8, 6, 1, 256, 2, 0, 20, 1056, 6},
        {"16-bit", {2, false, 0, 0, {}, 7, 3}, 16, 7, 3, 0, 0, 0, 0, 20, 14},
        {"16-bit with a CLUT block", {2, true, 4, 2, {}, 2, 2}, 16, 2, 2, 4, 2, 0, 20, 48, 4},
        {"24-bit, w16 = 5", {3, false, 0, 0, {}, 5, 2}, 24, 3, 2, 0, 0, 0, 0, 20, 10},
        {"after a 4-byte prefix", {0, true, 16, 1, {}, 1, 1, {}, 4}, 4, 4, 1, 16, 1, 4, 24, 68, 2},
        {"after an 8-byte prefix", {2, false, 0, 0, {}, 1, 1, {}, 8}, 16, 1, 1, 0, 0, 8, 0, 28, 2},
        {"largest", {0, true, 16, 1, {}, 256, 512}, 4, 1024, 512, 16, 1, 0, 20, 64, 512},
    };
    for (const Case& c : cases) {
        Bytes b = build(c.spec);
        TimInfo info = parsed(b);
        EXPECT_EQ(info.depth, c.depth) << c.what;
        EXPECT_EQ(info.width, c.width) << c.what;
        EXPECT_EQ(info.height, c.height) << c.what;
        EXPECT_EQ(info.clut_width, c.clut_w) << c.what;
        EXPECT_EQ(info.clut_height, c.clut_h) << c.what;
        EXPECT_EQ(info.header_offset, c.header) << c.what;
        EXPECT_EQ(info.clut_offset, c.clut_offset) << c.what;
        EXPECT_EQ(info.image_offset, c.image_offset) << c.what;
        EXPECT_EQ(info.row_bytes, c.row_bytes) << c.what;
    }
}

TEST(Tim, ParseTriesTheNextOffset)
{
    // The 4-byte prefix is the word 0x10: at offset 0 the id matches but the flag word
    // (0x10, the real id) holds bit 4, so offset 0 is refused and offset 4 is taken.
    TimSpec s {0, true, 16, 1, {}, 2, 1};
    Bytes b = build(s);
    Bytes prefixed = {0x10, 0, 0, 0};
    prefixed.insert(prefixed.end(), b.begin(), b.end());
    EXPECT_EQ(parsed(prefixed).header_offset, 4u);
}

TEST(Tim, ParseRefusals)
{
    struct Case {
        const char* what;
        Bytes data;
    };
    // Overwrites bytes of a well-formed file, so one field is wrong and the rest stays as built.
    // Offsets 8, 16 and 18 are the length, width and height of the first block: the CLUT block for
    // four, the image block for direct. The patch must fit inside the file, as nothing is resized.
    auto patched = [](TimSpec s, size_t at, std::vector<uint8_t> bytes) {
        Bytes b = build(s);
        std::copy(bytes.begin(), bytes.end(), b.begin() + long(at));
        return b;
    };
    // Shortens the file from the end while its length fields keep their old values.
    auto cut = [](TimSpec s, size_t drop) {
        Bytes b = build(s);
        b.resize(b.size() - drop);
        return b;
    };
    const TimSpec four {0, true, 16, 1, {}, 2, 2};
    const TimSpec direct {2, false, 0, 0, {}, 2, 2};
    // Several rows sit just past a limit. The cut CLUT file loses 8 pixel bytes, 12 image header
    // bytes and 1 more, ending at 51 where the CLUT block needs 52. A CLUT length of 42 is one
    // entry short of 12 + 32. At 24 bits, w16 = 1 gives 2 bytes, less than one pixel. At 4 bits,
    // w16 = 257 gives 1028 pixels, over 1024. A height of 3 asks for a third row that the data
    // does not have.
    const Case cases[] = {
        {"empty", {}},
        {"4-bit without the CLUT flag", build({0, false, 0, 0, {}, 2, 2})},
        {"8-bit without the CLUT flag", build({1, false, 0, 0, {}, 2, 2})},
        {"pixel mode 4", build({4, false, 0, 0, {}, 2, 2})},
        {"flag bit 4", build({2, false, 0, 0, {}, 2, 2, {}, 0, 0x10})},
        {"wrong id", patched(direct, 0, {0x11})},
        {"last pixel byte missing", cut(direct, 1)},
        {"CLUT block cut", cut(four, four.w16 * 2u * four.height + 12 + 1)},
        {"CLUT length below 12", patched(four, 8, {11, 0, 0, 0})},
        {"CLUT length past the end", patched(four, 8, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"CLUT length short of its entries", patched(four, 8, {12 + 30, 0, 0, 0})},
        {"CLUT width 0", patched(four, 16, {0, 0})},
        {"CLUT height 0", patched(four, 18, {0, 0})},
        {"image length below 12", patched(direct, 8, {11, 0, 0, 0})},
        {"image length past the end", patched(direct, 8, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"width 0", patched(direct, 16, {0, 0})},
        {"24-bit narrower than a pixel", build({3, false, 0, 0, {}, 1, 1})},
        {"wider than 1024", build({2, false, 0, 0, {}, 1025, 1})},
        {"4-bit wider than 1024", build({0, true, 16, 1, {}, 257, 1})},
        {"taller than 512", build({2, false, 0, 0, {}, 1, 513})},
        {"height 0", patched(direct, 18, {0, 0})},
        {"rows past the end", patched(direct, 18, {3, 0})},
    };
    for (const Case& c : cases) {
        TimInfo info;
        // A nonzero pattern shows up any write on refusal, including one that merely clears the
        // record.
        std::memset(&info, 0xAB, sizeof info);
        TimInfo before = info;
        EXPECT_EQ(tim_parse(c.data.data(), c.data.size(), &info), 0) << c.what;
        EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0) << c.what << ": record changed";
    }
}

// tim_to_rgba hands over a buffer that the caller must free, so the pixels are copied into a
// vector before it is released.
Bytes rgba_of(const Bytes& tim, int palette)
{
    TimInfo info = parsed(tim);
    uint8_t* p = tim_to_rgba(tim.data(), tim.size(), &info, palette);
    EXPECT_TRUE(p);
    Bytes out(p, p + size_t(info.width) * size_t(info.height) * 4);
    std::free(p);
    return out;
}

TEST(Tim, ToRgba)
{
    // 16-bit: channels widened by a shift, 0x0000 transparent, 0x8000 opaque black
    Bytes b16 = build({2, false, 0, 0, {}, 4, 1, {0x1F, 0x00, 0xE0, 0x83, 0x00, 0x80, 0x00, 0x00}});
    // 0x001F has red 31, and 31 << 3 is 248. The second pixel is 0x83E0: its bit 15 changes
    // neither the green nor the alpha.
    EXPECT_EQ(rgba_of(b16, 0), (Bytes {248, 0, 0, 255, 0, 248, 0, 255, 0, 0, 0, 255, 0, 0, 0, 0}));

    // 24-bit: three bytes a pixel, alpha 255; w16 = 2 is one pixel, rows stay 4 bytes apart
    Bytes b24 = build({3, false, 0, 0, {}, 2, 2, {1, 2, 3, 9, 10, 20, 30, 9}});
    // The 9 that ends each row is the byte left over after one 3-byte pixel and must not appear in
    // the output.
    EXPECT_EQ(rgba_of(b24, 0), (Bytes {1, 2, 3, 255, 10, 20, 30, 255}));

    // 4-bit: low nibble first; two palettes; index past the CLUT width is transparent
    TimSpec s4 {0, true, 4, 2, {0x0000, 0x001F, 0x03E0, 0x7C00, 0x7FFF, 0x8000, 0x0001, 0x0002}, 1, 1, {0x21, 0x53}};
    Bytes b4 = build(s4);
    // Bytes 0x21 and 0x53 hold the indices 1, 2, 3 and 5. If the index ran on into the next
    // palette, 5 would find 0x8000 there and give opaque black; the expected zeros show that it
    // stops at the CLUT width.
    EXPECT_EQ(rgba_of(b4, 0), (Bytes {248, 0, 0, 255, 0, 248, 0, 255, 0, 0, 248, 255, 0, 0, 0, 0}));
    // Palette 1 starts at entry 4, so indices 1, 2 and 3 read 0x8000, 0x0001 and 0x0002: opaque
    // black, then red 8 and red 16.
    EXPECT_EQ(rgba_of(b4, 1), (Bytes {0, 0, 0, 255, 8, 0, 0, 255, 16, 0, 0, 255, 0, 0, 0, 0}));
    // Palette 2 is the first one past the end. A missing palette still yields a picture of the
    // full size, with every pixel transparent.
    for (int palette : {2, 100, -1}) {
        Bytes none = rgba_of(b4, palette);
        EXPECT_EQ(none, Bytes(16, 0)) << "palette " << palette;
    }

    // 8-bit: one byte a pixel
    Bytes b8 = build({1, true, 3, 1, {0x0000, 0x7FFF, 0x4210}, 2, 1, {1, 2, 0, 7}});
    // 0x4210 has 16 in each channel, which becomes 128. Index 0 finds the transparent entry
    // 0x0000, and index 7 lies past the three entries.
    EXPECT_EQ(rgba_of(b8, 0), (Bytes {248, 248, 248, 255, 128, 128, 128, 255, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Tim, ToRgbaRefusesARecordOutsideTheBuffer)
{
    Bytes b = build({2, false, 0, 0, {}, 4, 4});
    TimInfo info = parsed(b);
    // Five rows of 8 bytes need 40, and the buffer holds only 32 bytes of pixels.
    info.height = 5;
    EXPECT_EQ(tim_to_rgba(b.data(), b.size(), &info, 0), nullptr);
    info = parsed(b);
    // Leaves 2 bytes where the picture needs 32. The record is checked against the buffer size
    // again on conversion, even though it came from a successful parse.
    info.image_offset = b.size() - 2;
    EXPECT_EQ(tim_to_rgba(b.data(), b.size(), &info, 0), nullptr);
}

struct Pixel {
    uint8_t r, g, b, a;
};

Bytes pixels(const std::vector<Pixel>& p)
{
    Bytes out;
    for (const Pixel& x : p)
        out.insert(out.end(), {x.r, x.g, x.b, x.a});
    return out;
}

// Rewrites tim in place. The expected results are 0 with an empty message when the colours could
// be stored without a palette compromise, and 1 with a message when they were reduced or matched.
int from_rgba(Bytes& tim, const Bytes& rgba, std::string* message)
{
    TimInfo info = parsed(tim);
    // tim_from_rgba is given no length for the picture, so a short one has to be stopped here,
    // before it is read past its end.
    if (rgba.size() != size_t(info.width) * size_t(info.height) * 4) {
        ADD_FAILURE() << "test picture has the wrong size";
        return -2;
    }
    // Starts with text so that a call which never writes the message fails the checks for an empty
    // one.
    char msg[160] = "junk";
    int rc = tim_from_rgba(tim.data(), tim.size(), &info, rgba.data(), msg, sizeof msg);
    *message = msg;
    return rc;
}

TEST(Tim, FromRgbaDirectColour)
{
    // The old pixels are 0x0000, 0x801F, 0x0555 and 0x8000. Bit 15 of each old pixel matters, as
    // it carries over to an opaque new one: red 16 becomes 2, and with the old bit 0x8002. Opaque
    // black must become 0x8000, since 0x0000 would read as transparent. Alpha 128 is the lowest
    // that counts as opaque.
    Bytes tim = build({2, false, 0, 0, {}, 4, 1, {0, 0, 0x1F, 0x80, 0x55, 0x05, 0x00, 0x80}});
    std::string msg;
    EXPECT_EQ(from_rgba(tim, pixels({{0, 0, 0, 255}, {255, 0, 0, 128}, {8, 8, 8, 127}, {16, 0, 0, 255}}), &msg), 0);
    EXPECT_EQ(msg, "");
    TimInfo info = parsed(tim);
    EXPECT_EQ(get16(tim, info.image_offset + 0), 0x8000) << "opaque black";
    EXPECT_EQ(get16(tim, info.image_offset + 2), 0x801F) << "STP bit kept";
    EXPECT_EQ(get16(tim, info.image_offset + 4), 0x0000) << "alpha 127 is transparent";
    EXPECT_EQ(get16(tim, info.image_offset + 6), 0x8002) << "STP bit kept";

    Bytes t24 = build({3, false, 0, 0, {}, 3, 1, {}});
    // 24-bit pixels have no place for transparency, so the first one keeps its colour despite
    // alpha 0.
    EXPECT_EQ(from_rgba(t24, pixels({{1, 2, 3, 0}, {250, 251, 252, 255}}), &msg), 0);
    info = parsed(t24);
    EXPECT_EQ(Bytes(t24.begin() + long(info.image_offset), t24.end()), (Bytes {1, 2, 3, 250, 251, 252}));
}

// Helpers for paletted pictures: read back the indices and the CLUT.
std::vector<int> indices_of(const Bytes& tim)
{
    TimInfo info = parsed(tim);
    std::vector<int> out;
    for (int y = 0; y < info.height; ++y)
        for (int x = 0; x < info.width; ++x) {
            // At 4 bits two pixels share a byte, hence x / 2. The even one is the low nibble, so
            // 0x52 reads as 2, then 5.
            uint8_t b = tim[info.image_offset + uint64_t(y) * info.row_bytes + (info.depth == 4 ? x / 2 : x)];
            out.push_back(info.depth == 8 ? b : x & 1 ? b >> 4 : b & 15);
        }
    return out;
}

// Returns all palettes one after another, so a comparison also catches a change in a later row.
std::vector<uint16_t> clut_of(const Bytes& tim)
{
    TimInfo info = parsed(tim);
    std::vector<uint16_t> out;
    for (int i = 0; i < info.clut_width * info.clut_height; ++i)
        out.push_back(get16(tim, info.clut_offset + 2u * unsigned(i)));
    return out;
}

// Drops bit 15 and always gives alpha 255, so from15(0) is opaque black and not the same as
// kClear. The low three bits of each channel are zero, as in the output of tim_to_rgba, which lets
// pictures made this way come back exactly.
Pixel from15(uint16_t c)
{
    return {uint8_t((c & 31) << 3), uint8_t(((c >> 5) & 31) << 3), uint8_t(((c >> 10) & 31) << 3), 255};
}
const Pixel kClear {0, 0, 0, 0};

TEST(Tim, FromRgbaKeepsAPaletteThatFits)
{
    // entries 2 and 5 share a colour; pixels already on 5 stay there
    std::vector<uint16_t> pal = {0x0000, 0x001F, 0x03E0, 0x7C00, 0x7FFF, 0x03E0, 0x8000, 0x0421,
                                 0x0842, 0x0C63, 0x1084, 0x14A5, 0x18C6, 0x1CE7, 0x2108, 0x8000};
    Bytes tim = build({0, true, 16, 1, pal, 1, 1, {0x52, 0x00}}); // indices 2, 5, 0, 0
    std::string msg;
    ASSERT_EQ(from_rgba(tim, pixels({from15(0x03E0), from15(0x03E0), kClear, from15(0x8000)}), &msg), 0);
    EXPECT_EQ(msg, "");
    EXPECT_EQ(clut_of(tim), pal);
    // Opaque black matches 0x8000 at entries 6 and 15. Its pixel was on neither, so it takes the
    // first.
    EXPECT_EQ(indices_of(tim), (std::vector<int> {2, 5, 0, 6}));
}

TEST(Tim, FromRgbaRebuildsOnePalette)
{
    // 10 colours, some new, no transparency: sorted colours, then 0x8000 fillers
    std::vector<uint16_t> pal(16, 0x0001);
    Bytes tim = build({0, true, 16, 1, pal, 3, 1}); // 12 pixels
    std::vector<uint16_t> colours = {0x7FFF, 0x0001, 0x03E0, 0x0000, 0x1234, 0x001F, 0x7C00, 0x4210, 0x0421, 0x2108};
    std::vector<Pixel> px;
    // Twelve pixels over ten colours: the last two repeat the first two.
    for (int i = 0; i < 12; ++i)
        px.push_back(from15(colours[size_t(i) % colours.size()]));
    std::string msg;
    ASSERT_EQ(from_rgba(tim, pixels(px), &msg), 0);
    EXPECT_EQ(msg, "");
    // Opaque black sorts first as colour 0 but is stored as 0x8000, because 0x0000 would make it
    // transparent. With no transparent pixel, no entry is set aside for one.
    std::vector<uint16_t> expect = {0x8000, 0x0001, 0x001F, 0x03E0, 0x0421, 0x1234, 0x2108, 0x4210, 0x7C00, 0x7FFF};
    expect.resize(16, 0x8000);
    EXPECT_EQ(clut_of(tim), expect);
    Bytes back = rgba_of(tim, 0);
    EXPECT_EQ(back, pixels(px)) << "every colour fits, so the picture comes back unchanged";
}

TEST(Tim, FromRgbaGivesNewColoursTheMajoritySTP)
{
    std::vector<uint16_t> pal = {0x8001, 0x8002, 0x0003, 0x0000};
    Bytes tim = build({0, true, 4, 1, pal, 1, 1});
    std::string msg;
    ASSERT_EQ(from_rgba(tim, pixels({from15(0x0100), kClear, from15(0x0000), from15(0x0100)}), &msg), 0);
    // Of the three nonzero old entries two carry bit 15, and the new colour 0x0100 is stored with
    // it as 0x8100. Entry 0 is the transparent one, black follows as 0x8000, and the last 0x8000
    // is filler.
    EXPECT_EQ(clut_of(tim), (std::vector<uint16_t> {0x0000, 0x8000, 0x8100, 0x8000}));
    EXPECT_EQ(indices_of(tim), (std::vector<int> {2, 0, 1, 2}));
}

TEST(Tim, FromRgbaReducesColours)
{
    // 40 distinct colours and transparent pixels into 16 slots: 15 colours after entry 0
    Bytes tim = build({0, true, 16, 1, std::vector<uint16_t>(16, 0x0001), 3, 4});
    // The picture is 12 by 4. Every sixth pixel is clear, which leaves 40 opaque ones, and alpha
    // 200 counts as opaque.
    std::vector<Pixel> px;
    for (int i = 0; i < 48; ++i)
        px.push_back(i % 6 == 5 ? kClear : Pixel {uint8_t(i * 5), uint8_t(255 - i * 3), uint8_t((i * 37) & 0xF8), 200});
    // Colours are counted after the cut to five bits a channel, as the CLUT stores them. The
    // assertion below pins the 40 that the message must report.
    std::set<uint16_t> distinct;
    for (const Pixel& p : px)
        if (p.a)
            distinct.insert(uint16_t((p.r >> 3) | (p.g >> 3) << 5 | (p.b >> 3) << 10));
    ASSERT_EQ(distinct.size(), 40u);
    std::string msg;
    ASSERT_EQ(from_rgba(tim, pixels(px), &msg), 1);
    EXPECT_EQ(msg, "40 colors reduced to the 15 the image format holds");
    std::vector<uint16_t> clut = clut_of(tim);
    EXPECT_EQ(clut[0], 0x0000);
    std::vector<int> idx = indices_of(tim);
    // Entry 0 is kept for transparency, so an opaque pixel that landed on it would vanish from the
    // picture.
    for (size_t i = 0; i < px.size(); ++i) {
        if (px[i].a == 0) {
            EXPECT_EQ(idx[i], 0);
        } else {
            EXPECT_GE(idx[i], 1);
        }
    }
}

TEST(Tim, MedianCutByHand)
{
    // red 0 and red 10 once each, red 31 twice, into two slots: the split falls before
    // red 31 (counts 1 + 1 reach half of 4), and the first box averages to red 5
    Bytes tim = build({0, true, 2, 1, {0x0001, 0x0002}, 1, 1});
    std::string msg;
    // No pixel is transparent, so both entries are free for colours.
    ASSERT_EQ(from_rgba(tim, pixels({from15(0), from15(10), from15(31), from15(31)}), &msg), 1);
    EXPECT_EQ(msg, "3 colors reduced to the 2 the image format holds");
    EXPECT_EQ(clut_of(tim), (std::vector<uint16_t> {5, 31}));
    // Red 0 and red 10 fell into the same box and share entry 0, now red 5.
    EXPECT_EQ(indices_of(tim), (std::vector<int> {0, 0, 1, 1}));
}

TEST(Tim, SeveralPalettesAreNeverRewritten)
{
    std::vector<uint16_t> pal = {0x0000, 0x001F, 0x03E0, 0x7C00, 0x1111, 0x2222, 0x3333, 0x4444};
    Bytes tim = build({0, true, 4, 2, pal, 1, 1});
    std::string msg;
    ASSERT_EQ(from_rgba(tim, pixels({from15(0x001E), kClear, from15(0x7C00), from15(0x0005)}), &msg), 1);
    EXPECT_EQ(msg, "colors matched to the original palette (the picture has several palettes)");
    EXPECT_EQ(clut_of(tim), pal);
    // Red 5 is closer to black than to red 31, yet it goes to entry 1: entry 0 is 0x0000, which is
    // transparent and so not open to an opaque pixel. Red 30 also goes to entry 1, and 0x7C00 is
    // matched exactly.
    EXPECT_EQ(indices_of(tim), (std::vector<int> {1, 0, 3, 1}));

    // no transparent entry in row 0: a transparent pixel is taken as opaque black
    std::vector<uint16_t> solid = {0x7FFF, 0x0421, 0x001F, 0x03E0, 0, 0, 0, 0};
    Bytes t2 = build({0, true, 4, 2, solid, 1, 1});
    ASSERT_EQ(from_rgba(t2, pixels({kClear, from15(0x7FFF), from15(0x0400), kClear}), &msg), 1);
    // The clear pixels, taken as black, land on 0x0421, the darkest entry of row 0. The zeros in
    // row 1 are transparent but don't count, since only row 0 is used.
    EXPECT_EQ(indices_of(t2), (std::vector<int> {1, 0, 1, 1}));
}

// Whatever the colour count and transparency, the rebuild writes only row 0's n entries.
TEST(Tim, PaletteRebuildStaysInsideThePalette)
{
    struct Case {
        uint32_t mode;
        uint16_t clut_w;
        bool transparent;
        int colours;
        int written; // entries of row 0 that may change
    };
    // written is the smaller of the CLUT width and what an index can reach, 16 at 4 bits and 256
    // at 8 bits. A CLUT 40 wide at 4 bits may change only its first 16 entries. Width 1 with
    // transparency is the tightest case, with one entry for everything.
    const Case cases[] = {
        {0, 1, true, 5, 1},   {0, 1, false, 5, 1},      {0, 2, true, 5, 2},        {0, 1, true, 0, 1},
        {0, 3, true, 40, 3},  {0, 16, true, 300, 16},   {0, 40, true, 300, 16},    {1, 1, true, 300, 1},
        {1, 2, true, 300, 2}, {1, 300, true, 900, 256}, {1, 300, false, 900, 256},
    };
    for (const Case& c : cases) {
        // Fills the whole CLUT beforehand, so a write past the permitted entries shows as a
        // changed value.
        const uint16_t guard = 0x5A5A;
        uint16_t w16 = 16, height = 32;
        TimSpec s {c.mode, true, c.clut_w, 1, std::vector<uint16_t>(c.clut_w, guard), w16, height};
        Bytes tim = build(s);
        TimInfo info = parsed(tim);
        std::vector<Pixel> px;
        // The multiplier is odd, so different numbers below 32768 give different 15-bit colours.
        // Even at 8 bits the picture has 32 * 32 = 1024 pixels, enough to go through 900 colours.
        for (int i = 0; i < info.width * info.height; ++i) {
            if (c.transparent && i % 7 == 0)
                px.push_back(kClear);
            else if (c.colours == 0)
                px.push_back(kClear);
            else
                px.push_back(from15(uint16_t((unsigned(i % c.colours) * 2654435761u) & 0x7FFF)));
        }
        Bytes before = tim;
        std::string msg;
        int rc = from_rgba(tim, pixels(px), &msg);
        // Both an exact and a reduced result will do here; only a refusal is an error.
        EXPECT_GE(rc, 0) << c.clut_w;
        // nothing before the CLUT entries changed, nor entries past n
        for (size_t i = 0; i < info.clut_offset; ++i)
            ASSERT_EQ(tim[i], before[i]) << "header byte " << i;
        for (int e = c.written; e < c.clut_w; ++e)
            EXPECT_EQ(get16(tim, info.clut_offset + 2u * unsigned(e)), guard) << "entry " << e << " of " << c.clut_w;
        // every index points inside the written entries
        for (int i : indices_of(tim))
            ASSERT_LT(i, c.written);
    }
}

TEST(Tim, FromRgbaMessageBuffer)
{
    Bytes tim = build({0, true, 2, 1, {1, 2}, 1, 1});
    TimInfo info = parsed(tim);
    Bytes px = pixels({from15(0), from15(10), from15(31), from15(31)});
    char small[8] = "xxxxxxx";
    EXPECT_EQ(tim_from_rgba(tim.data(), tim.size(), &info, px.data(), small, sizeof small), 1);
    // Eight bytes hold seven characters and the terminator, so the message is cut short but still
    // ends properly.
    EXPECT_STREQ(small, "3 color");
    Bytes tim2 = build({0, true, 2, 1, {1, 2}, 1, 1});
    // A null buffer of size 0 means that no message is wanted. The record from tim serves for tim2
    // because both have the same layout, and the two results must be equal.
    EXPECT_EQ(tim_from_rgba(tim2.data(), tim2.size(), &info, px.data(), nullptr, 0), 1);
    EXPECT_EQ(tim2, tim);
}

TEST(Tim, RoundTripThroughRgba)
{
    // a random 8-bit picture over 200 colours goes out and back unchanged
    std::vector<uint16_t> pal(256, 0x0001);
    TimSpec s {1, true, 256, 1, pal, 64, 50};
    Bytes tim = build(s);
    TimInfo info = parsed(tim);
    std::mt19937 rng(5);
    std::vector<uint16_t> colours;
    // Yields 1 to 0x7FFE, which leaves out black. At most 200 colours and one transparent entry
    // fit into 256, so nothing has to be reduced.
    for (int i = 0; i < 200; ++i)
        colours.push_back(uint16_t(1 + rng() % 0x7FFE));
    std::vector<Pixel> px;
    for (int i = 0; i < info.width * info.height; ++i)
        px.push_back(i % 11 == 0 ? kClear : from15(colours[rng() % colours.size()]));
    std::string msg;
    ASSERT_EQ(from_rgba(tim, pixels(px), &msg), 0) << msg;
    EXPECT_EQ(rgba_of(tim, 0), pixels(px));
}

// The last argument picks the channel, 0 red, 1 green, 2 blue, and the result is the first
// colour's five-bit value minus the second's. Bit 15 is ignored: 0x8400 has blue 1, and 1 - 31 =
// -30.
TEST(Tim, ColorCompare)
{
    EXPECT_EQ(tim_color_compare(0x001F, 0x0001, 0), 30);
    EXPECT_EQ(tim_color_compare(0x0001, 0x001F, 0), -30);
    EXPECT_EQ(tim_color_compare(0x03E0, 0x001F, 1), 31);
    EXPECT_EQ(tim_color_compare(0x8400, 0x7C00, 2), -30);
    EXPECT_EQ(tim_color_compare(0x7FFF, 0x7FFF, 2), 0);
}

} // namespace

namespace {

// ImageMagick reads TIM on its own; it widens channels by bit replication and ignores
// transparency, so the pictures are compared on the top five bits of red, green and blue.
TEST(Tim, ToRgbaAgreesWithImageMagick)
{
    // A missing convert fails the test rather than skipping it.
    ASSERT_EQ(std::system("convert -version > /dev/null 2>&1"), 0)
        << "ImageMagick's convert is not installed (package imagemagick)";
    std::mt19937 rng(3);
    auto random_bytes = [&](size_t n) {
        Bytes b(n);
        for (auto& x : b)
            x = uint8_t(rng());
        return b;
    };
    auto random_palette = [&](size_t n) {
        std::vector<uint16_t> p(n);
        for (auto& x : p)
            x = uint16_t(rng());
        return p;
    };
    // Each byte count is 2 * w16 * height, such as 2 * 5 * 7 = 70, so the whole picture is random
    // and none of it is zero filler.
    const TimSpec specs[] = {
        {0, true, 16, 1, random_palette(16), 5, 7, random_bytes(70)},
        {1, true, 256, 1, random_palette(256), 9, 4, random_bytes(72)}, // it reads one palette only
        {2, false, 0, 0, {}, 13, 5, random_bytes(130)},
        {3, false, 0, 0, {}, 9, 6, random_bytes(108)},
    };
    const vorl_test::TempDir temp("tim");
    const std::string dir = temp.str();
    for (const TimSpec& spec : specs) {
        Bytes tim = build(spec);
        const std::string in = dir + "/in.tim", out = dir + "/out.rgba";
        FILE* f = std::fopen(in.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(tim.data(), 1, tim.size(), f);
        std::fclose(f);
        // A depth of 8 gives four bytes a pixel, the same layout as rgba_of returns.
        std::string cmd = "convert 'tim:" + in + "' -depth 8 'rgba:" + out + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        Bytes theirs;
        // If the output can't be opened, theirs stays empty and the size check below reports it.
        if (FILE* r = std::fopen(out.c_str(), "rb")) {
            int c;
            while ((c = std::fgetc(r)) != EOF)
                theirs.push_back(uint8_t(c));
            std::fclose(r);
        }
        Bytes ours = rgba_of(tim, 0);
        ASSERT_EQ(theirs.size(), ours.size()) << "mode " << spec.mode;
        for (size_t i = 0; i < ours.size(); ++i) {
            if (i % 4 == 3)
                continue;
            // 24-bit channels are stored whole and must match exactly. For the others five bits
            // count: 31 is 248 here and 255 by bit replication, and both give 31 after the shift.
            int shift = spec.mode == 3 ? 0 : 3;
            ASSERT_EQ(ours[i] >> shift, theirs[i] >> shift) << "mode " << spec.mode << " byte " << i;
        }
        std::remove(in.c_str());
        std::remove(out.c_str());
    }
}

} // namespace
