// The MDEC stage: dequantisation, inverse transform and colour conversion against exact
// values and a plain reference of the same arithmetic; output depths, slices, modes and
// the callback loop.
#include "console/mdec/mdec.h"
#include "console/mdec/mdec_internal.h"
#include "tests/console/mdec/mdec_test_kit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace mdectest;

namespace {

// Builds run-level code streams by hand or from seeded random blocks, decodes them through
// DecDCTReset, DecDCTin and DecDCTout, and compares the bytes with hand-worked values or with a
// plain float model of the inverse transform. The shared path is decode_bytes, which starts from a
// reset decoder; the tests of slices, sized input, resets and callbacks make the calls themselves.
// Decoder state is global, so a test that switches the AVX flag or registers a callback puts it
// back before it ends. The model works in signed samples around 0, and 128 is added or removed
// where it meets unsigned output.
const uint32_t k_cmd_colour = 0x38000000; // 15-bit depth bits
const uint32_t k_cmd_grey = 0x20000000; // 4-bit depth bits: 8-bit grey with mode 0

// The quantiser fills the top six bits and the DC value the low ten in two's complement. The mask
// keeps a negative value out of the quantiser: q 1 with dc -100 gives 0x400 | 0x39C = 0x79C.
uint16_t dc_code(int q, int dc) { return (uint16_t)((q << 10) | (dc & 0x3FF)); }

// Same layout, with the number of skipped zero coefficients in the top bits: run 1 with level -3
// gives 0x7FD.
uint16_t ac_code(int run, int level) { return (uint16_t)((run << 10) | (level & 0x3FF)); }

// DC-only blocks with quantiser 1, each ended.
std::vector<uint16_t> dc_blocks(std::initializer_list<int> dcs)
{
    std::vector<uint16_t> codes;
    for (int dc : dcs) {
        codes.push_back(dc_code(1, dc));
        // Without the end code, the DC word of the next block would be read as another AC code of
        // this one.
        codes.push_back(MDEC_CODE_END);
    }
    return codes;
}

// The byte count must be a multiple of 4, because DecDCTout counts 32-bit words and a remainder
// would stay zero in the result.
std::vector<uint8_t> decode_bytes(uint32_t command, const std::vector<uint16_t>& codes, int mode, int bytes)
{
    DecDCTReset(0);
    std::vector<uint32_t> stream = rl_stream(command, codes);
    DecDCTin(stream.data(), mode);
    std::vector<uint8_t> out((size_t)bytes);
    DecDCTout(out.data(), bytes / 4);
    return out;
}

std::vector<uint16_t> decode_pixels15(uint32_t command, const std::vector<uint16_t>& codes, int mode, int pixels)
{
    // Two bytes per pixel, rounded up to whole words: one pixel asks for 4 bytes, and the copy
    // below drops the spare pixel.
    std::vector<uint8_t> b = decode_bytes(command, codes, mode, (pixels * 2 + 3) & ~3);
    std::vector<uint16_t> p((size_t)pixels);
    std::memcpy(p.data(), b.data(), p.size() * 2);
    return p;
}

// The transform exactly as written: every term, ascending order, single precision.
struct Reference {
    // Indexed by sample, then by frequency. Each entry is worked out in double precision and
    // rounded once to float.
    float basis[8][8];

    Reference()
    {
        for (int n = 0; n < 8; n++)
            for (int k = 0; k < 8; k++)
                basis[n][k] = (float)(k == 0 ? 0.35355338 : 0.5 * std::cos((2 * n + 1) * k * M_PI / 16.0));
    }

    // Rows are transformed first into t, then columns. Float addition depends on order, so
    // regrouping the sums could push a sample across a rounding boundary and break the exact
    // comparisons.
    std::vector<int> idct(const float coef[64]) const
    {
        float t[8][8];
        for (int v = 0; v < 8; v++)
            for (int x = 0; x < 8; x++) {
                float s = 0.0f;
                for (int u = 0; u < 8; u++)
                    s = s + coef[v * 8 + u] * basis[x][u];
                t[v][x] = s;
            }
        std::vector<int> out(64);
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) {
                float s = 0.0f;
                for (int v = 0; v < 8; v++)
                    s = s + t[v][x] * basis[y][v];
                // Rounding comes before clamping: 127.75 becomes 128 and then 127. The result is
                // signed, without the 128 bias of unsigned output.
                out[y * 8 + x] = std::clamp((int)std::nearbyint(s), -128, 127);
            }
        return out;
    }

    // Raster-order coefficients of a block coded with quantiser 0.
    std::vector<int> raster_block(const Block& b) const
    {
        float coef[64] = {};
        // DC is doubled, and no ten-bit value reaches the clamp: 511 gives 1022 and -512 gives
        // -1024.
        coef[0] = (float)std::clamp(2 * b.dc, -1024, 1023);
        int pos = 0;
        for (auto [run, level] : b.ac) {
            // Position 0 belongs to DC, so a first run of 0 lands on 1; runs 1 and 0 land on 2 and
            // 3. The runs of a block must keep the position at 63 or below, the last element of
            // coef.
            pos += run + 1;
            coef[pos] = (float)std::clamp(2 * level, -1024, 1023);
        }
        return idct(coef);
    }
};

// Decodes a single block as unsigned 8-bit grey and takes the bias off, so the result compares
// directly with Reference::idct.
std::vector<int> grey_block(const std::vector<uint16_t>& codes)
{
    std::vector<uint8_t> b = decode_bytes(k_cmd_grey, codes, 0, 64);
    std::vector<int> v(64);
    for (int i = 0; i < 64; i++)
        v[i] = b[i] - 128;
    return v;
}

} // namespace

TEST(MdecTables, ZigZagAndQuantisation)
{
    DecDCTReset(0);
    const int jpeg_order[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                                41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                                30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(g_mdec.zigzag[i], jpeg_order[i]) << i;
    // The weights are indexed by scan position, not raster position: entry 5 belongs to raster
    // position 2, since zigzag[5] is 2. Luma and chroma are expected to share the same values.
    const int want[][2] = {{0, 2}, {1, 16}, {2, 16}, {3, 19}, {5, 19}, {9, 22}, {63, 83}};
    for (auto [k, q] : want) {
        EXPECT_EQ(g_mdec.quant_luma[k], q) << k;
        EXPECT_EQ(g_mdec.quant_chroma[k], q) << k;
    }
}

TEST(MdecBlock, DcOnlyBlocksRoundTiesToEven)
{
    // Dc 6 is coefficient 12, and 12 x 0.35355338 x 0.35355338 falls just short of 1.5 in single
    // precision, so the sample is 1 and the byte 129; -6 mirrors it at 127. The last two pairs
    // reach the ends of the range: 511 gives 127.75, clamped to 127, and -512 gives -128.
    const int cases[][2] = {{2, 128}, {6, 129}, {-6, 127}, {100, 153}, {511, 255}, {-512, 0}};
    for (auto [dc, want] : cases) {
        std::vector<uint8_t> b = decode_bytes(k_cmd_grey, {dc_code(1, dc)}, 0, 64);
        for (int i = 0; i < 64; i++)
            ASSERT_EQ(b[i], want) << "dc " << dc << " sample " << i;
    }
}

TEST(MdecBlock, OneAcCoefficient)
{
    // Quantiser 0: level 100 at raster position 1 is 200, a horizontal half cosine.
    std::vector<int> v = grey_block({dc_code(0, 0), ac_code(0, 100)});
    // The first sample is 200 x 0.35355 x 0.49039 = 34.7, rounded to 35. The vertical frequency is
    // 0, so every row is the same.
    const int row[8] = {35, 29, 20, 7, -7, -20, -29, -35};
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            EXPECT_EQ(v[y * 8 + x], row[x]) << x << "," << y;
}

TEST(MdecBlock, DequantisationAndPlacement)
{
    struct Case {
        const char* name;
        std::vector<uint16_t> codes;
        int position; // raster position of the single AC coefficient
        float value; // its dequantised value
        float dc;
    };
    // With a non-zero quantiser the expected value is (level x weight x q + 4) >> 3, clamped to
    // -1024..1023. For "weight times q", run 4 reaches scan position 5 with weight 19: 7 x 19 x 2
    // = 266, plus 4 is 270, shifted to 33. DC is doubled whatever the quantiser.
    const Case cases[] = {
        {"q 0 places in raster order", {dc_code(0, 3), ac_code(1, -3)}, 2, -6, 6},
        {"q 1 places in zig-zag order", {dc_code(1, 3), ac_code(1, 1)}, 8, 2, 6},
        {"rounding shift is arithmetic", {dc_code(1, 0), ac_code(0, -1)}, 1, -2, 0},
        {"weight times q", {dc_code(2, 0), ac_code(4, 7)}, 2, 33, 0},
        // 1 x 19 x 4 = 76 lies half-way between 72 and 80: the rounding goes up, and for
        // the negative level towards zero's side of the arithmetic shift.
        {"half-way product rounds up", {dc_code(4, 0), ac_code(2, 1)}, 16, 10, 0},
        {"negative half-way product", {dc_code(4, 0), ac_code(2, -1)}, 16, -9, 0},
        {"largest level clamps", {dc_code(63, 0), ac_code(62, 511)}, 63, 1023, 0},
        {"smallest level clamps", {dc_code(63, 0), ac_code(62, -512)}, 63, -1024, 0},
        {"q 0 doubles without clamping", {dc_code(0, 0), ac_code(0, 511)}, 1, 1022, 0},
        {"q 0 lowest level", {dc_code(0, 0), ac_code(0, -512)}, 1, -1024, 0},
        {"largest DC", {dc_code(5, 511), ac_code(0, 0)}, 1, 0, 1022},
        {"smallest DC", {dc_code(5, -512), ac_code(0, 0)}, 1, 0, -1024},
    };
    Reference ref;
    for (const Case& c : cases) {
        // The coefficients come straight from the case, so only the transform is shared with
        // Reference and an error in dequantisation or placement shows up.
        float coef[64] = {};
        coef[0] = c.dc;
        coef[c.position] = c.value;
        EXPECT_EQ(grey_block(c.codes), ref.idct(coef)) << c.name;
    }
}

TEST(MdecBlock, CodePastTheLastPositionEndsTheBlock)
{
    // The run of 63 passes position 63; the next code starts the next block.
    std::vector<uint16_t> codes = {dc_code(1, 0), ac_code(0, 5), ac_code(63, 9), dc_code(1, 4)};
    std::vector<uint8_t> b = decode_bytes(k_cmd_grey, codes, 0, 128);
    // Dc 4 gives coefficient 8 and sample 1, hence 129. Had the last code been swallowed as an AC
    // code of the first block, this block would have no input and would read 128.
    for (int i = 64; i < 128; i++)
        ASSERT_EQ(b[i], 129) << i;
}

TEST(MdecBlock, RandomBlocksMatchReference)
{
    Reference ref;
    std::mt19937 rng(99);
    std::vector<Block> blocks = random_blocks(rng, 300, 511, 511);
    // Quantiser 0 for both luma and chroma bypasses the weights and the zig-zag order, which is
    // what raster_block models. Grey output puts the blocks one after another, 64 bytes each.
    std::vector<uint8_t> b = decode_bytes(k_cmd_grey, rl_codes(blocks, 0, 0), 0, 64 * 300);
    for (size_t i = 0; i < blocks.size(); i++) {
        std::vector<int> want = ref.raster_block(blocks[i]);
        for (int k = 0; k < 64; k++)
            ASSERT_EQ(b[i * 64 + k] - 128, want[k]) << "block " << i << " sample " << k;
    }
}

TEST(MdecBlock, SseAndAvxTransformsAgree)
{
    DecDCTReset(0);
    // Checked after the reset, and before the flag is forced, so a machine without the AVX path
    // skips instead of comparing one transform with itself.
    if (!g_mdec.use_avx)
        GTEST_SKIP() << "the AVX transform is not in use here (no AVX, or a build without SIMD)";
    std::mt19937 rng(17);
    std::vector<Block> blocks = random_blocks(rng, 600, 511, safe_level(2));
    std::vector<uint16_t> codes = rl_codes(blocks, 2, 2);
    std::vector<uint8_t> with_avx = decode_bytes(k_cmd_grey, codes, 0, 64 * 600);
    g_mdec.use_avx = 0;
    std::vector<uint8_t> with_sse = decode_bytes(k_cmd_grey, codes, 0, 64 * 600);
    // g_mdec is shared by the whole test program, so the flag goes back to the value found above
    // before later tests run.
    g_mdec.use_avx = 1;
    EXPECT_EQ(with_avx, with_sse);
}

TEST(MdecColour, MacroblockColourConversion)
{
    struct Case {
        int y, cr, cb;
        uint8_t rgb[3];
        uint8_t signed_rgb[3];
    };
    // For the first row Cr is 25 and Cb -25: red 1.402 x 25 = 35, green 8.59 - 17.86 = -9, blue
    // 1.772 x -25 = -44. Adding 128 gives the unsigned bytes; the signed ones are the same values
    // in two's complement. The other rows drive red and blue into the clamp.
    const Case cases[] = {
        {0, 100, -100, {163, 119, 84}, {35, 247, 212}},
        {511, 511, 511, {255, 121, 255}, {127, 249, 127}},
        {-512, -512, -512, {0, 135, 0}, {128, 7, 128}},
    };
    for (const Case& c : cases) {
        // A macroblock is coded Cr, Cb, then four luma blocks, so swapped chroma would show in the
        // first case, where the two differ.
        std::vector<uint16_t> codes = dc_blocks({c.cr, c.cb, c.y, c.y, c.y, c.y});
        for (int is_signed = 0; is_signed < 2; is_signed++) {
            const uint8_t* want = is_signed ? c.signed_rgb : c.rgb;
            uint32_t cmd = k_cmd_colour | (is_signed ? MDEC_CMD_SIGNED : 0);
            std::vector<uint8_t> rgb = decode_bytes(cmd, codes, MDEC_MODE_24BIT, 768);
            for (int p = 0; p < 256; p++)
                for (int ch = 0; ch < 3; ch++)
                    ASSERT_EQ(rgb[p * 3 + ch], want[ch]) << c.y << " pixel " << p << " ch " << ch;
            // Each channel keeps its top five bits, red lowest and blue highest. The shift works
            // on the stored byte, so signed output packs its two's complement bits.
            uint16_t want15 = (uint16_t)(want[0] >> 3 | (want[1] >> 3) << 5 | (want[2] >> 3) << 10);
            std::vector<uint16_t> px = decode_pixels15(cmd, codes, 0, 256);
            std::vector<uint16_t> stp = decode_pixels15(cmd, codes, MDEC_MODE_STP, 256);
            for (int p = 0; p < 256; p++) {
                ASSERT_EQ(px[p], want15) << p;
                ASSERT_EQ(stp[p], want15 | 0x8000) << p;
            }
        }
    }
    // Worked by hand from bytes 163, 119, 84: the fields are 20, 14 and 10, and 20 + (14 << 5) +
    // (10 << 10) = 0x29D4.
    std::vector<uint16_t> px = decode_pixels15(k_cmd_colour, dc_blocks({100, -100, 0, 0, 0, 0}), 0, 1);
    EXPECT_EQ(px[0], 0x29D4);
}

TEST(MdecColour, PixelsTakeTheirBlocksSamples)
{
    Reference ref;
    std::mt19937 rng(7);
    std::vector<Block> blocks = random_blocks(rng, 6, 300, 200);
    std::vector<std::vector<int>> s;
    for (const Block& b : blocks)
        s.push_back(ref.raster_block(b));
    std::vector<uint8_t> rgb = decode_bytes(k_cmd_colour, rl_codes(blocks, 0, 0), 1, 768);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            // One chroma sample covers 2 x 2 pixels, while luma comes from the quadrant's own
            // block. Pixel x 9, y 3 takes chroma sample 12 and sample 25 of s[3], the upper right
            // luma block.
            float cr = (float)s[0][(y / 2) * 8 + x / 2];
            float cb = (float)s[1][(y / 2) * 8 + x / 2];
            int luma = s[2 + (y / 8) * 2 + x / 8][(y % 8) * 8 + x % 8];
            // Green is built in two float steps and rounded once; rounding each product separately
            // could differ by one.
            float g = -0.3437f * cb;
            g = g - 0.7143f * cr;
            // The chroma part is rounded before luma is added as an integer, and only the sum is
            // clamped.
            int want[3] = {(int)std::nearbyint(1.402f * cr) + luma, (int)std::nearbyint(g) + luma,
                           (int)std::nearbyint(1.772f * cb) + luma};
            for (int ch = 0; ch < 3; ch++)
                ASSERT_EQ(rgb[(y * 16 + x) * 3 + ch], std::clamp(want[ch], -128, 127) + 128)
                    << x << "," << y << " ch " << ch;
        }
}

TEST(MdecGrey, FourAndEightBitPacking)
{
    Reference ref;
    std::mt19937 rng(3);
    std::vector<Block> blocks = random_blocks(rng, 4, 400, 300);
    std::vector<uint16_t> codes = rl_codes(blocks, 0, 0);
    for (int is_signed = 0; is_signed < 2; is_signed++) {
        uint32_t cmd = k_cmd_grey | (is_signed ? MDEC_CMD_SIGNED : 0);
        // With the grey command word this mode bit selects 4-bit output, so a block takes 32 bytes
        // instead of 64.
        std::vector<uint8_t> b4 = decode_bytes(cmd, codes, MDEC_MODE_24BIT, 32 * 4);
        std::vector<uint8_t> b8 = decode_bytes(cmd, codes, 0, 64 * 4);
        for (int i = 0; i < 4; i++) {
            std::vector<int> v = ref.raster_block(blocks[i]);
            for (int k = 0; k < 64; k += 2) {
                // The first sample of a pair goes into the low nibble, the second into the high
                // one. Signed output takes the top four bits of the signed sample, unsigned output
                // those of the biased one.
                unsigned want = is_signed ? ((unsigned)(v[k] >> 4) & 0xF) | ((unsigned)v[k + 1] & 0xF0)
                                          : (unsigned)((v[k] + 128) >> 4 | ((v[k + 1] + 128) >> 4) << 4);
                ASSERT_EQ(b4[i * 32 + k / 2], want) << i << " " << k;
            }
            for (int k = 0; k < 64; k++)
                ASSERT_EQ(b8[i * 64 + k], (uint8_t)(is_signed ? v[k] : v[k] + 128)) << i << " " << k;
        }
    }
    // Hand values: dc -100 gives -25 in every sample.
    EXPECT_EQ(decode_bytes(k_cmd_grey, {dc_code(1, -100)}, 1, 4)[0], 0x66);
    // As a signed byte -25 is 0xE7, so both nibbles are 0xE. Unsigned it is 103, 0x67, which gives
    // 0x66.
    EXPECT_EQ(decode_bytes(k_cmd_grey | MDEC_CMD_SIGNED, {dc_code(1, -100)}, 1, 4)[0], 0xEE);
}

TEST(MdecInput, ModesChooseDepthAndStp)
{
    // One macroblock of grey 153 (Y dc 100, no colour), then input runs out.
    std::vector<uint16_t> mb = dc_blocks({0, 0, 100, 100, 100, 100});
    struct Case {
        const char* name;
        uint32_t command;
        int mode;
        int unit; // bytes of the first unit
        uint8_t first_byte; // first byte of the first and of the second unit
        uint8_t next_byte;
    };
    const Case cases[] = {
        {"mode 1 on a 15-bit word gives 24-bit", k_cmd_colour, 1, 768, 153, 128},
        {"mode 0 gives 15-bit, STP clear", k_cmd_colour, 0, 512, 0x73, 0x10},
        {"mode 2 forces STP", k_cmd_colour, 2, 512, 0x73, 0x10},
        {"mode 3: 24-bit", k_cmd_colour, 3, 768, 153, 128},
        {"depth bits 0, mode 0: 8-bit grey", k_cmd_grey, 0, 64, 128, 128},
    };
    for (const Case& c : cases) {
        // Four extra bytes fetch the start of the next unit, which shows that the unit has the
        // expected size and what follows it.
        std::vector<uint8_t> b = decode_bytes(c.command, mb, c.mode, c.unit + 4);
        EXPECT_EQ(b[0], c.first_byte) << c.name;
        EXPECT_EQ(b[c.unit], c.next_byte) << c.name;
        // In 15-bit form 153 becomes 19 per channel, 0x4E73, and grey 128 becomes 16 per channel,
        // 0x4210. STP is bit 15, so it shows only in the high byte: 0xCE and 0xC2.
        if (c.unit == 512) {
            EXPECT_EQ(b[1], c.mode == 2 ? 0xCE : 0x4E) << c.name;
            EXPECT_EQ(b[c.unit + 1], c.mode == 2 ? 0xC2 : 0x42) << c.name;
        }
    }
    std::vector<uint16_t> px = decode_pixels15(k_cmd_colour | MDEC_CMD_STP, mb, 0, 1);
    EXPECT_EQ(px[0], 0xCE73) << "STP from the command word";
}

TEST(MdecInput, ExhaustedInputIsMidGrey)
{
    std::vector<uint16_t> px = decode_pixels15(k_cmd_colour, {}, 0, 512);
    for (uint16_t p : px)
        ASSERT_EQ(p, 0x4210);
    // A macroblock cut short is all grey, whatever its decoded blocks held.
    px = decode_pixels15(k_cmd_colour, dc_blocks({300, 300, 300}), 0, 256);
    for (uint16_t p : px)
        ASSERT_EQ(p, 0x4210);
    std::vector<uint8_t> rgb = decode_bytes(k_cmd_colour, {}, 1, 768);
    for (uint8_t v : rgb)
        ASSERT_EQ(v, 128);
}

TEST(MdecInput, SizedStreamIsNotReadPastItsEnd)
{
    // The command word claims 0xFFFF words; only two codes exist.
    std::vector<uint16_t> buf = {0xFFFF, 0x2000, dc_code(1, 100), 0xFE00};
    DecDCTReset(0);
    // The size is in bytes, 8 here. The first two halfwords form the command word 0x2000FFFF, low
    // half first, so the size and not the count has to stop the reader.
    mdec_dct_in_sized(buf.data(), buf.size() * 2, 0);
    std::vector<uint8_t> b(128);
    // 32 words are two 8-bit blocks: the first from the DC code, the second decoded after the
    // input has run out.
    DecDCTout(b.data(), 32);
    EXPECT_EQ(b[0], 153);
    EXPECT_EQ(b[64], 128);
}

TEST(MdecInput, ResetKeepsOrRestoresTheDepth)
{
    std::vector<uint32_t> stream = rl_stream(k_cmd_colour, dc_blocks({100}));
    DecDCTReset(0);
    DecDCTin(stream.data(), 1);
    DecDCTReset(1); // drops the stream, keeps 24-bit output
    std::vector<uint8_t> b(768 + 4);
    DecDCTout(b.data(), (int)b.size() / 4);
    // The value also tells the depth: in 15-bit output mid-grey is 0x4210, and this byte would be
    // 0x10.
    EXPECT_EQ(b[0], 128);
    EXPECT_EQ(b[768], 128);
    DecDCTReset(0);
    std::vector<uint16_t> px(2);
    DecDCTout(px.data(), 1);
    EXPECT_EQ(px[0], 0x4210);
}

TEST(MdecOutput, SlicesContinueWithinTheMacroblock)
{
    std::mt19937 rng(5);
    std::vector<Block> blocks = random_blocks(rng, 12, 400, 100);
    std::vector<uint8_t> whole = decode_bytes(k_cmd_colour, rl_codes(blocks, 0, 0), 0, 1024);
    DecDCTReset(0);
    std::vector<uint32_t> stream = rl_stream(k_cmd_colour, rl_codes(blocks, 0, 0));
    DecDCTin(stream.data(), 0);
    std::vector<uint8_t> sliced(1024);
    // 8 words are 32 bytes, well inside the first 512-byte macroblock, so the next call must
    // resume from its remainder.
    DecDCTout(sliced.data(), 8);
    EXPECT_EQ(std::vector<uint8_t>(sliced.begin(), sliced.begin() + 32),
              std::vector<uint8_t>(whole.begin(), whole.begin() + 32));
    // Slice sizes run 1, 4, 7 and so on up to 37, then start again from 3. The tenth, 28 words
    // from word 125, crosses the macroblock boundary at word 128.
    for (int at = 32, words = 1; at < 1024; at += words * 4, words = words % 37 + 3) {
        // Trims the last slice so that it ends exactly at the end of the buffer.
        words = std::min(words, (1024 - at) / 4);
        DecDCTout(sliced.data() + at, words);
    }
    EXPECT_EQ(sliced, whole);
}

namespace {

struct CallbackLog {
    int in_calls = 0;
    int out_calls = 0;
    int depth = 0;
    int max_depth = 0;
    int slices_left = 0;
    uint8_t* dest = nullptr;
};
// The callbacks take no arguments, so what they count and where they write has to be global.
CallbackLog g_log;

void on_in(void) { g_log.in_calls++; }

void on_out(void)
{
    g_log.out_calls++;
    // Raised on entry and lowered on exit, so a callback started from inside the DecDCTout call
    // below would record a depth of 2.
    g_log.max_depth = std::max(g_log.max_depth, ++g_log.depth);
    if (g_log.slices_left > 0) {
        g_log.slices_left--;
        DecDCTout(g_log.dest, 64); // decodes at once; this callback runs again afterwards
        // Moved on only after DecDCTout returns, which is enough because the next callback starts
        // after this one has ended.
        g_log.dest += 256;
    }
    g_log.depth--;
}

} // namespace

TEST(MdecCallbacks, OutCallbackFeedsSlicesWithoutRecursion)
{
    std::mt19937 rng(11);
    std::vector<Block> blocks = random_blocks(rng, 24, 400, 100);
    std::vector<uint8_t> whole = decode_bytes(k_cmd_colour, rl_codes(blocks, 0, 0), 0, 2048);

    DecDCTReset(0);
    g_log = CallbackLog {};
    std::vector<uint8_t> sliced(2048);
    g_log.dest = sliced.data() + 256;
    // Four macroblocks make 2048 bytes, or eight slices of 256. The test requests the first and
    // the callback the other seven; the eighth callback finds none left and ends the chain.
    g_log.slices_left = 7;
    DecDCTinCallback(on_in);
    DecDCToutCallback(on_out);
    std::vector<uint32_t> stream = rl_stream(k_cmd_colour, rl_codes(blocks, 0, 0));
    DecDCTin(stream.data(), 0);
    EXPECT_EQ(g_log.in_calls, 1);
    EXPECT_EQ(g_log.out_calls, 0);
    DecDCTout(sliced.data(), 64);
    // The registrations are global, so they are cleared before another test decodes and calls into
    // g_log.
    DecDCTinCallback(nullptr);
    DecDCToutCallback(nullptr);

    EXPECT_EQ(g_log.out_calls, 8);
    EXPECT_EQ(g_log.max_depth, 1);
    EXPECT_EQ(g_log.in_calls, 1);
    EXPECT_EQ(sliced, whole);
    EXPECT_EQ(DecDCTinSync(0), 0);
    EXPECT_EQ(DecDCToutSync(0), 0);
}
