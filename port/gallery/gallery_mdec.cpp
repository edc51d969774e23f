// The heroine's animation packs for the gallery: each frame a macroblock bitstream of the
// console's movie decoder, decoded here on the host with its own code table, inverse
// transform and colour conversion, and the frames of a pack put on equal canvases so
// that their anchor points coincide.
#include "port/gallery/gallery.h"

#include "base/byte_order.h"
#include "game/registry/game_variables.gen.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace {

// Frames beyond this number are dropped silently, while a frame or canvas over the size limits
// below fails the whole pack.
constexpr int kMaxFrames = 200;
constexpr int kMaxWidth = 640;
constexpr int kMaxHeight = 480;
constexpr int kMaxCanvas = 1024;
// These three marks are negative so that they can't be confused with the code numbers 0 to 110,
// which index MdecTables::words.
constexpr int16_t kEndOfBlock = -1;
constexpr int16_t kEscape = -2;
constexpr int16_t kInvalid = -3;

// MPEG-1's run/level codes without their sign bit, by increasing length and value.
struct CodeRun {
    int length;
    uint32_t first_value;
    int first_number;
    int count;
};
// The counts add up to 111, the number of words that mdec_tables_build loads. The two must change
// together, since a code's number indexes that table.
const CodeRun kCodeRuns[] = {
    {2, 0b11, 0, 1},       {3, 0b011, 1, 1},       {4, 0b0100, 2, 2},   {5, 0b00101, 4, 3}, {6, 0b000100, 7, 4},
    {7, 0b0000100, 11, 4}, {8, 0b00100000, 15, 8}, {10, 0b1000, 23, 8}, {12, 16, 31, 16},   {13, 16, 47, 16},
    {14, 16, 63, 16},      {15, 16, 79, 16},       {16, 16, 95, 16},
};

const uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                             41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                             30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// MPEG-1's default intra matrix, raster order (the first weight is never used).
const uint8_t kQuant[64] = {8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
                            34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
                            35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

// T[u][x], built once for the whole run.
float g_cosine[8][8];
std::once_flag g_cosine_once;

// Each entry already holds the transform's scale factors, 1/2 and a further 0.7071 for u = 0, so
// idct only has to multiply and add.
void cosine_build()
{
    const float pi = 3.14159265358979323846f;
    for (int u = 0; u < 8; u++)
        for (int x = 0; x < 8; x++) {
            const float c = u == 0 ? 0.70710677f : 1.0f;
            g_cosine[u][x] = c / 2.0f * cosf(static_cast<float>((2 * x + 1) * u) * pi / 16.0f);
        }
}

// Fills every 16-bit window that begins with the code, so one lookup finds a code of any length.
// Length 5 with value 00101 covers 5 << 11 = 10240 up to 12287, which is 2048 windows.
void put_code(MdecTables& t, int length, uint32_t value, int16_t number)
{
    const uint32_t first = value << (16 - length), count = 1u << (16 - length);
    for (uint32_t w = first; w < first + count; w++)
        t.codes[w] = MdecCode {static_cast<uint8_t>(length), number};
}

// Most significant bit first; bits at or past the end read as 0.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t length) : data_(data), bits_(uint64_t {length} * 8) {}

    uint32_t peek(int n) const
    {
        uint32_t v = 0;
        for (int i = 0; i < n; i++) {
            const uint64_t p = pos_ + i;
            const uint32_t bit = p < bits_ ? (data_[p >> 3] >> (7 - (p & 7))) & 1 : 0;
            v = v << 1 | bit;
        }
        return v;
    }
    uint32_t read(int n)
    {
        const uint32_t v = peek(n);
        pos_ += n;
        return v;
    }
    void skip(int n) { pos_ += n; }

private:
    const uint8_t* data_;
    uint64_t bits_;
    uint64_t pos_ = 0;
};

// Moves the value's top bit into bit 31 and shifts back with the sign. With 10 bits, 0x3FF becomes
// -1 and 0x200 becomes -512. `bits` must be 1 to 32.
int32_t sign_extend(uint32_t v, int bits) { return static_cast<int32_t>(v << (32 - bits)) >> (32 - bits); }

// One block's coefficients, raster order; false when an invalid pattern ends the frame.
bool block_decode(const MdecTables& t, BitReader& in, float scale, float coef[64])
{
    std::fill(coef, coef + 64, 0.0f);
    // The first coefficient is a signed 10-bit number with a fixed factor of 2. Neither `scale`
    // nor the weight matrix applies to it.
    coef[0] = 2.0f * static_cast<float>(sign_extend(in.read(10), 10));
    int d = 0;
    for (;;) {
        // Looks at 16 bits but consumes only the code's own length afterwards, because the rest
        // already belongs to the next symbol.
        const MdecCode code = t.codes[in.peek(16)];
        if (code.number == kInvalid)
            return false;
        in.skip(code.length);
        if (code.number == kEndOfBlock)
            return true;
        int run, level;
        // An escape carries its run and level in plain form. The level is one signed byte, except
        // that 0x00 and 0x80 announce a second byte for larger values: 0xFB is -5, 00 C8 is 200,
        // and 80 38 is 56 - 256 = -200.
        if (code.number == kEscape) {
            run = static_cast<int>(in.read(6));
            const uint32_t byte = in.read(8);
            if (byte == 0)
                level = static_cast<int>(in.read(8));
            else if (byte == 0x80)
                level = static_cast<int>(in.read(8)) - 256;
            else
                level = sign_extend(byte, 8);
        } else {
            // The word holds the run in its top 6 bits and the level in the low 10, so 0x0802
            // means two zeros and then level 2. One more bit in the stream gives the sign.
            run = t.words[code.number] >> 10;
            level = t.words[code.number] & 0x3FF;
            if (in.read(1))
                level = -level;
        }
        // `run` counts the zeros skipped, and the 1 steps onto the coefficient itself. From d = 0,
        // a run of 0 gives position 1, right after the first coefficient.
        d += run + 1;
        // A position past the block's end closes the block and keeps what was decoded. It also
        // guards the kZigzag lookup below.
        if (d > 63)
            return true;
        const int at = kZigzag[d];
        // Level 3 with scale 2 and weight 16 gives 3 * 2 * 16 / 8 = 12.
        coef[at] = static_cast<float>(level) * scale * static_cast<float>(kQuant[at]) / 8.0f;
    }
}

// Rows, then columns, in single precision; unclamped.
void idct(const float coef[64], float out[64])
{
    float rows[64];
    for (int v = 0; v < 8; v++)
        for (int x = 0; x < 8; x++) {
            float s = 0.0f;
            for (int u = 0; u < 8; u++)
                s += g_cosine[u][x] * coef[v * 8 + u];
            rows[v * 8 + x] = s;
        }
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            float s = 0.0f;
            for (int v = 0; v < 8; v++)
                s += g_cosine[v][y] * rows[v * 8 + x];
            out[y * 8 + x] = s;
        }
}

// Clamps before converting, because casting a negative or too large float to an unsigned integer
// is undefined. Fractions are cut off, not rounded.
uint32_t channel(float v)
{
    if (v >= 255.0f)
        return 255;
    return v > 0.0f ? static_cast<uint32_t>(v) : 0;
}

// Blocks 0 and 1 are the colour differences, each value covering 2 by 2 pixels; blocks 2 to 5 are
// brightness, ordered top left, top right, bottom left, bottom right. Pixel x = 9, y = 3 takes
// brightness from block 3 at index 25 and colour from index 12. Pixels outside the frame are
// skipped.
void macroblock_put(const float blocks[6][64], int mx, int my, int width, int height, uint32_t* pixels)
{
    for (int y = 0; y < 16 && my + y < height; y++)
        for (int x = 0; x < 16 && mx + x < width; x++) {
            const float luma = blocks[2 + (y >= 8) * 2 + (x >= 8)][(y & 7) * 8 + (x & 7)];
            const float cr = blocks[0][(y / 2) * 8 + x / 2], cb = blocks[1][(y / 2) * 8 + x / 2];
            const float r = luma + 1.402f * cr + 128.0f;
            const float g = luma - 0.3437f * cb - 0.7143f * cr + 128.0f;
            const float b = luma + 1.772f * cb + 128.0f;
            pixels[static_cast<size_t>(my + y) * width + mx + x] =
                channel(r) | channel(g) << 8 | channel(b) << 16 | 0xFF000000u;
        }
}

// Little-endian, with bytes past the end read as 0, so header fields can be fetched before their
// bounds have been checked.
uint32_t u32_or_zero(const GalleryBytes& b, uint64_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = v << 8 | (at + i < b.size() ? b[at + i] : 0);
    return v;
}

struct DecodedFrame {
    int width, height, x, y;
    std::vector<uint32_t> pixels;
};

} // namespace

// Combines the fixed code patterns with the run/level words taken from the game program. A word
// that can't be located becomes 0, meaning run 0 and level 0, and no error is reported.
void mdec_tables_build(const GameProgram& program, MdecTables& t)
{
    std::call_once(g_cosine_once, cosine_build);
    // Everything starts as invalid, and the codes then overwrite their own windows. What remains
    // marks bit patterns that no code begins with.
    t.codes.assign(65536, MdecCode {0, kInvalid});
    for (const CodeRun& run : kCodeRuns)
        for (int i = 0; i < run.count; i++)
            put_code(t, run.length, run.first_value + i, static_cast<int16_t>(run.first_number + i));
    put_code(t, 2, 0b10, kEndOfBlock);
    put_code(t, 6, 0b000001, kEscape);
    for (uint32_t k = 0; k < 111; k++) {
        size_t at = 0;
        t.words[k] =
            game_program_offset(program, VAR_g_movie_vlc_table + 2 * k, 2, &at) ? base_read_le16(&program.file[at]) : 0;
    }
}

// Always returns a full frame. When the stream breaks off or holds an invalid code, the
// macroblocks finished so far are kept and the rest stays opaque black.
std::vector<uint32_t> mdec_frame_decode(const MdecTables& t, const uint8_t* bits, size_t length, int width, int height,
                                        int q_luma, int q_chroma)
{
    std::call_once(g_cosine_once, cosine_build);
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, 0xFF000000u);
    BitReader in(bits, length);
    float coef[64];
    float blocks[6][64];
    // Frames whose sides are not whole macroblocks get their edge macroblocks decoded too,
    // clipped to the frame.
    for (int mx = 0; mx < width; mx += 16)
        for (int my = 0; my < height; my += 16) {
            // Macroblocks follow each other down a column before moving right, and within each the
            // two colour blocks come first. A 40 by 24 frame has 3 columns of 2, so 6 macroblocks.
            for (int b = 0; b < 6; b++) {
                if (!block_decode(t, in, static_cast<float>(b < 2 ? q_chroma : q_luma), coef))
                    return pixels;
                idct(coef, blocks[b]);
            }
            macroblock_put(blocks, mx, my, width, height, pixels.data());
        }
    return pixels;
}

// Layout as read here: the mark, the frame count at byte 8, 12-byte records from byte 12, then the
// frame data. All frames are decoded and measured before `item` is touched, so a failure leaves it
// without frames.
bool vopk_decode(const MdecTables& t, const GalleryBytes& pack, GalleryItem& item)
{
    if (pack.size() < 12 || std::memcmp(pack.data(), "vopk", 4) != 0)
        return false;
    const uint64_t n = u32_or_zero(pack, 8);
    if (n == 0)
        return false;
    // Uses the full count even when it exceeds kMaxFrames, since the data begins after all the
    // records. With 3 frames it begins at 12 + 36 = 48.
    const uint64_t data_base = 12 + 12 * n;
    std::vector<DecodedFrame> frames;
    int mx = 0, my = 0, right = 0, bottom = 0;
    for (uint64_t i = 0; i < std::min<uint64_t>(n, kMaxFrames); i++) {
        const uint64_t rec = 12 + 12 * i;
        const uint64_t start = data_base + u32_or_zero(pack, rec);
        if (start + 16 >= pack.size())
            return false;
        DecodedFrame f;
        // The anchor point inside the frame, signed, so it may lie outside the picture.
        f.x = static_cast<int16_t>(u32_or_zero(pack, rec + 4) & 0xFFFF);
        f.y = static_cast<int16_t>(u32_or_zero(pack, rec + 6) & 0xFFFF);
        f.width = base_read_le16(&pack[start]);
        f.height = base_read_le16(&pack[start + 2]);
        if (f.width < 1 || f.width > kMaxWidth || f.height < 1 || f.height > kMaxHeight)
            return false;
        const int q_luma = base_read_le16(&pack[start + 4]);
        const int q_chroma = base_read_le16(&pack[start + 6]);
        // The length runs to the end of the pack, not of this frame. The decoder stops by itself
        // after the last macroblock.
        f.pixels = mdec_frame_decode(t, pack.data() + start + 16, pack.size() - (start + 16), f.width, f.height, q_luma,
                                     q_chroma);
        // Collects the largest reach on each side of the anchor. Frames of 100 by 80 anchored at
        // (40, 70) and 60 by 90 at (20, 85) give mx 40, my 85, right 60 and bottom 10, so a canvas
        // of 100 by 95.
        mx = std::max(mx, f.x);
        my = std::max(my, f.y);
        right = std::max(right, f.width - f.x);
        bottom = std::max(bottom, f.height - f.y);
        frames.push_back(std::move(f));
    }
    const int width = mx + right, height = my + bottom;
    if (width < 1 || width > kMaxCanvas || height < 1 || height > kMaxCanvas)
        return false;
    item.width = width;
    item.height = height;
    for (const DecodedFrame& f : frames) {
        // Zero bytes make the area around the frame transparent, while the decoded pixels are
        // opaque.
        std::vector<uint8_t> canvas(static_cast<size_t>(width) * height * 4, 0);
        // Never negative, as mx and my are the maxima, and the row copies stay inside the canvas
        // because right and bottom cover each frame's remainder.
        const int ox = mx - f.x, oy = my - f.y;
        for (int y = 0; y < f.height; y++)
            std::memcpy(&canvas[(static_cast<size_t>(oy + y) * width + ox) * 4],
                        &f.pixels[static_cast<size_t>(y) * f.width], static_cast<size_t>(f.width) * 4);
        item.frames.push_back(std::move(canvas));
    }
    return true;
}
