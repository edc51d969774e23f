/*
 * Builds the test data for the movie decoder, with a list of Blocks as the common form in the
 * middle. The lists come from random_blocks, or from test_picture and encode_picture, and the
 * encoders turn the same list into variable-length frames or plain run-length codes, so that
 * different decoders can be compared on equal content. symbol_codes fixes the index of each short
 * code; the run/level tables hold their words in that index order, so a word's position in a table
 * selects its code. movie_sectors then wraps finished frames for a reader of raw CD sectors.
 */
#include "tests/console/mdec/mdec_test_kit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace mdectest {

namespace {

// MSB-first bit writer. In byte mode bytes are filled in order; in word mode bits fill
// 16-bit words stored little-endian.
class BitWriter {
public:
    explicit BitWriter(bool words) : words_(words) {}

    // Appends the low bits of value, highest first; anything above them is ignored, so a negative
    // number cast to unsigned goes out as two's complement. A unit is flushed as soon as it is
    // full, which keeps n_ below the unit size between calls.
    void put(unsigned value, int bits)
    {
        for (int i = bits - 1; i >= 0; i--) {
            acc_ = (acc_ << 1) | ((value >> i) & 1);
            if (++n_ == (words_ ? 16 : 8))
                flush_unit();
        }
    }

    void put_code(const std::string& code)
    {
        for (char c : code)
            put(c == '1', 1);
    }

    // Pads the last unit with zero bits, since a partly filled one is not yet in out_. The loop
    // ends because flush_unit sets n_ back to 0; a writer already on a unit boundary gains
    // nothing.
    std::vector<uint8_t> finish()
    {
        while (n_ != 0)
            put(0, 1);
        return out_;
    }

private:
    void flush_unit()
    {
        // The low byte goes first, so in word mode the first bit written ends up at the top of the
        // second byte. Writing 0x1234 in 16 bits gives the bytes 34 12, against 12 34 in byte
        // mode.
        out_.push_back((uint8_t)acc_);
        if (words_)
            out_.push_back((uint8_t)(acc_ >> 8));
        acc_ = 0;
        n_ = 0;
    }

    bool words_;
    unsigned acc_ = 0;
    // Number of bits gathered in acc_ since the last flush.
    int n_ = 0;
    std::vector<uint8_t> out_;
};

// The code of each run/level index, from the rows of the code set.
std::vector<std::string> symbol_codes()
{
    // A row stands for 1 << bits codes: the prefix followed by each value of the free bits,
    // numbered upwards from first. The row "0001" with 2 free bits gives 000100 to 000111 the
    // indexes 7 to 10.
    struct Row {
        const char* prefix;
        int bits;
        int first;
    };
    // The set leaves out "10" and "000001", which the encoders use for the end of a block and for
    // an escape. No code here may begin with either, or the bitstream would become ambiguous.
    static const Row rows[] = {
        {"11", 0, 0},
        {"011", 0, 1},
        {"010", 1, 2},
        {"001", 2, 3},
        {"0001", 2, 7},
        {"00001", 2, 11},
        {"00100", 3, 15},
        {"0000001", 3, 23},
        {"00000001", 4, 31},
        {"000000001", 4, 47},
        {"0000000001", 4, 63},
        {"00000000001", 4, 79},
        {"000000000001", 4, 95},
    };
    std::vector<std::string> codes(111);
    for (const Row& r : rows) {
        for (int s = 0; s < (1 << r.bits); s++) {
            std::string code = r.prefix;
            for (int b = r.bits - 1; b >= 0; b--)
                code += ((s >> b) & 1) ? '1' : '0';
            // Index 3 already belongs to "0101", the second code of the row before, so storing
            // this code would overwrite it. The row "001" therefore fills only indexes 4 to 6.
            if (code == "00100")
                continue; // the prefix of a longer row; its neighbours keep their numbers
            codes.at(r.first + s) = code;
        }
    }
    return codes;
}

// Writes a level in one byte where it can and in two otherwise. The lead bytes 0x00 and 0x80 mark
// the long forms, which is why 0 and -128 can't use the short one. So -3 becomes FD, 200 becomes
// 00 C8, and -200 becomes 80 38.
void put_escape_level(BitWriter& w, int level)
{
    if (level >= -127 && level <= 127 && level != 0) {
        w.put((unsigned)level & 0xFF, 8);
    } else if (level >= 0 && level <= 255) {
        w.put(0, 8);
        w.put((unsigned)level, 8);
    } else if (level >= -256 && level < 0) {
        // The lead byte carries the sign and the second byte the distance from -256: -128 is
        // written as 80 80 and -256 as 80 00.
        w.put(0x80, 8);
        w.put((unsigned)(level + 256), 8);
    } else {
        throw std::invalid_argument("level out of the escape range");
    }
}

} // namespace

// Each pair gets the cost 3 * level + 2 * run, and its rank by cost becomes its code index. Run 0
// level 1 costs 3 and takes index 0, the code "11"; run 1 level 1 costs 5 and takes index 1. The
// maximum levels add up to 111 pairs, one for each code, so changing one means adjusting another.
std::vector<uint16_t> run_level_table()
{
    // The pairs of the MPEG-1 coefficient table (levels up to 40 for run 0, 18 for run 1,
    // fewer for longer runs), the likeliest first so that they get the shortest codes.
    static const int max_level[32] = {40, 18, 5, 4, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2,
                                      2,  1,  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    std::vector<std::pair<int, int>> pairs; // (cost, word)
    for (int run = 0; run < 32; run++)
        for (int level = 1; level <= max_level[run]; level++)
            pairs.emplace_back(3 * level + 2 * run, run << 10 | level);
    // Equal costs are common, for example run 0 level 3 and run 3 level 1 at 9. A stable sort
    // keeps them in the order generated, lower run first, so the table is the same with every
    // standard library.
    std::stable_sort(pairs.begin(), pairs.end(), [](auto a, auto b) { return a.first < b.first; });
    std::vector<uint16_t> t;
    for (auto [cost, word] : pairs)
        t.push_back((uint16_t)word);
    return t;
}

// Looks up each listed code's index in symbol_codes and stores the pair's word there. "0101" sits
// at index 3, so t[3] becomes 2 << 10 | 1, or 0x0801.
std::vector<uint16_t> mpeg1_run_level_table()
{
    // MPEG-1's coefficient codes (sign bit left out) with their run and level.
    static const struct {
        const char* code;
        int run, level;
    } kCodes[] = {
        {"11", 0, 1},
        {"011", 1, 1},
        {"0100", 0, 2},
        {"0101", 2, 1},
        {"00101", 0, 3},
        {"00111", 3, 1},
        {"00110", 4, 1},
        {"000110", 1, 2},
        {"000111", 5, 1},
        {"000101", 6, 1},
        {"000100", 7, 1},
        {"0000110", 0, 4},
        {"0000100", 2, 2},
        {"0000111", 8, 1},
        {"0000101", 9, 1},
        {"00100110", 0, 5},
        {"00100001", 0, 6},
        {"00100101", 1, 3},
        {"00100100", 3, 2},
        {"00100111", 10, 1},
        {"00100011", 11, 1},
        {"00100010", 12, 1},
        {"00100000", 13, 1},
        {"0000001010", 0, 7},
        {"0000001100", 1, 4},
        {"0000001011", 2, 3},
        {"0000001111", 4, 2},
        {"0000001001", 5, 2},
        {"0000001110", 14, 1},
        {"0000001101", 15, 1},
        {"0000001000", 16, 1},
        {"000000011101", 0, 8},
        {"000000011000", 0, 9},
        {"000000010011", 0, 10},
        {"000000010000", 0, 11},
        {"000000011011", 1, 5},
        {"000000010100", 2, 4},
        {"000000011100", 3, 3},
        {"000000010010", 4, 3},
        {"000000011110", 6, 2},
        {"000000010101", 7, 2},
        {"000000010001", 8, 2},
        {"000000011111", 17, 1},
        {"000000011010", 18, 1},
        {"000000011001", 19, 1},
        {"000000010111", 20, 1},
        {"000000010110", 21, 1},
        {"0000000011010", 0, 12},
        {"0000000011001", 0, 13},
        {"0000000011000", 0, 14},
        {"0000000010111", 0, 15},
        {"0000000010110", 1, 6},
        {"0000000010101", 1, 7},
        {"0000000010100", 2, 5},
        {"0000000010011", 3, 4},
        {"0000000010010", 5, 3},
        {"0000000010001", 9, 2},
        {"0000000010000", 10, 2},
        {"0000000011111", 22, 1},
        {"0000000011110", 23, 1},
        {"0000000011101", 24, 1},
        {"0000000011100", 25, 1},
        {"0000000011011", 26, 1},
        {"00000000011111", 0, 16},
        {"00000000011110", 0, 17},
        {"00000000011101", 0, 18},
        {"00000000011100", 0, 19},
        {"00000000011011", 0, 20},
        {"00000000011010", 0, 21},
        {"00000000011001", 0, 22},
        {"00000000011000", 0, 23},
        {"00000000010111", 0, 24},
        {"00000000010110", 0, 25},
        {"00000000010101", 0, 26},
        {"00000000010100", 0, 27},
        {"00000000010011", 0, 28},
        {"00000000010010", 0, 29},
        {"00000000010001", 0, 30},
        {"00000000010000", 0, 31},
        {"000000000011000", 0, 32},
        {"000000000010111", 0, 33},
        {"000000000010110", 0, 34},
        {"000000000010101", 0, 35},
        {"000000000010100", 0, 36},
        {"000000000010011", 0, 37},
        {"000000000010010", 0, 38},
        {"000000000010001", 0, 39},
        {"000000000010000", 0, 40},
        {"000000000011111", 1, 8},
        {"000000000011110", 1, 9},
        {"000000000011101", 1, 10},
        {"000000000011100", 1, 11},
        {"000000000011011", 1, 12},
        {"000000000011010", 1, 13},
        {"000000000011001", 1, 14},
        {"0000000000010011", 1, 15},
        {"0000000000010010", 1, 16},
        {"0000000000010001", 1, 17},
        {"0000000000010000", 1, 18},
        {"0000000000010100", 6, 3},
        {"0000000000011010", 11, 2},
        {"0000000000011001", 12, 2},
        {"0000000000011000", 13, 2},
        {"0000000000010111", 14, 2},
        {"0000000000010110", 15, 2},
        {"0000000000010101", 16, 2},
        {"0000000000011111", 27, 1},
        {"0000000000011110", 28, 1},
        {"0000000000011101", 29, 1},
        {"0000000000011100", 30, 1},
        {"0000000000011011", 31, 1},
    };
    static const std::vector<std::string> codes = symbol_codes();
    // An entry that no listed code fills stays 0, meaning run 0 level 0. The encoders don't match
    // level 0 against a table, so such an entry is never chosen.
    std::vector<uint16_t> t(codes.size(), 0);
    for (const auto& c : kCodes) {
        auto at = std::find(codes.begin(), codes.end(), c.code);
        // A mistyped code stops the test here instead of indexing past the end of the table.
        if (at == codes.end())
            throw std::logic_error(std::string("not in the code set: ") + c.code);
        t[size_t(at - codes.begin())] = (uint16_t)(c.run << 10 | c.level);
    }
    return t;
}

std::vector<uint8_t> encode_standard_vlc_frame(const std::vector<Block>& blocks, int q)
{
    static const std::vector<std::string> codes = symbol_codes();
    static const std::vector<uint16_t> table = mpeg1_run_level_table();
    BitWriter w(true);
    for (const Block& b : blocks) {
        w.put((unsigned)b.dc & 0x3FF, 10);
        for (auto [run, level] : b.ac) {
            // The table holds magnitudes only, so the search uses the absolute level and the sign
            // follows the code as one bit, 1 for negative.
            auto at = std::find(table.begin(), table.end(), (uint16_t)(run << 10 | std::abs(level)));
            if (level != 0 && at != table.end()) {
                w.put_code(codes[size_t(at - table.begin())]);
                w.put(level < 0, 1);
            } else {
                // Escape: 6 bits of run and 10 bits of two's complement level, so levels from -512
                // to 511 survive. Level 0 also comes this way, as no short code stands for it.
                w.put_code("000001");
                w.put((unsigned)run, 6);
                w.put((unsigned)level & 0x3FF, 10);
            }
        }
        w.put_code("10");
    }
    std::vector<uint8_t> bits = w.finish();
    // The first field is the size of the run-length data in 32-bit words, two codes to a word,
    // rounded up to a multiple of 32: 100 codes fill 50 words and give 64. The fields are copied
    // as they lie in memory, so the layout relies on a little-endian host.
    uint16_t header[4] = {(uint16_t)(((code_count(blocks) + 63) / 64) * 32), 0x3800, (uint16_t)q, 2};
    // Rounds the frame up to a multiple of four bytes; the vector's zero fill supplies the
    // padding. With 10 bytes of bits, 18 becomes 20.
    std::vector<uint8_t> frame((8 + bits.size() + 3) & ~(size_t)3);
    std::memcpy(frame.data(), header, 8);
    std::memcpy(frame.data() + 8, bits.data(), bits.size());
    return frame;
}

// A block yields one DC word, one word per pair and one end word, hence 2 plus the number of
// pairs. This must agree with what rl_codes emits, because the frame headers carry sizes derived
// from it.
int code_count(const std::vector<Block>& blocks)
{
    int n = 0;
    for (const Block& b : blocks)
        n += 2 + (int)b.ac.size();
    return n;
}

// Unlike the standard layout, this one fills bytes in order, has two quantisers and stores the
// exact code count in the header. The table must have at least 111 entries. A level that needs an
// escape and lies outside -256..255 makes put_escape_level throw.
std::vector<uint8_t> encode_vlc_frame(const std::vector<Block>& blocks, const std::vector<uint16_t>& table, int q_luma,
                                      int q_chroma)
{
    static const std::vector<std::string> codes = symbol_codes();
    BitWriter w(false);
    for (const Block& b : blocks) {
        w.put((unsigned)b.dc & 0x3FF, 10);
        for (auto [run, level] : b.ac) {
            int found = -1;
            // Level 0 skips the search altogether and goes out as an escape. The scan doesn't stop
            // at a match, so with duplicate words the last index would win; the tables are
            // expected to hold distinct ones.
            for (int i = 0; i < 111 && level != 0; i++) {
                if (table[i] == (uint16_t)(run << 10 | std::abs(level)))
                    found = i;
            }
            if (found >= 0) {
                w.put_code(codes[found]);
                w.put(level < 0, 1);
            } else {
                w.put_code("000001");
                w.put((unsigned)run, 6);
                put_escape_level(w, level);
            }
        }
        w.put_code("10");
    }
    std::vector<uint8_t> bits = w.finish();
    int32_t n = code_count(blocks);
    std::vector<uint8_t> frame(8 + bits.size());
    const uint8_t head[4] = {(uint8_t)q_luma, (uint8_t)q_chroma, 0x00, 0x38};
    std::memcpy(frame.data(), head, 4);
    std::memcpy(frame.data() + 4, &n, 4);
    std::memcpy(frame.data() + 8, bits.data(), bits.size());
    return frame;
}

// Gives the codes a decoder should produce from an encoded frame. A block opens with its quantiser
// above the 10-bit DC, so q 1 with DC -1 is 0x07FF; a pair has its run in that place, so run 2
// with level -3 is 0x0BFD.
std::vector<uint16_t> rl_codes(const std::vector<Block>& blocks, int q_luma, int q_chroma)
{
    std::vector<uint16_t> out;
    for (size_t i = 0; i < blocks.size(); i++) {
        // The position in the list decides the quantiser, so the list must start on a macroblock
        // boundary and keep the two chroma blocks ahead of the four luma blocks.
        int q = (i % 6) < 2 ? q_chroma : q_luma;
        out.push_back((uint16_t)((q << 10) | (blocks[i].dc & 0x3FF)));
        for (auto [run, level] : blocks[i].ac)
            out.push_back((uint16_t)((run << 10) | (level & 0x3FF)));
        out.push_back(0xFE00);
    }
    return out;
}

std::vector<uint32_t> rl_stream(uint32_t command, std::vector<uint16_t> codes)
{
    // Two codes share a 32-bit word, so an odd count needs one more. The vector was passed by
    // value, which leaves the caller's list untouched.
    if (codes.size() & 1)
        codes.push_back(0xFE00);
    std::vector<uint32_t> s(1 + codes.size() / 2);
    // The low 16 bits of the command are replaced by the number of words that follow, not counting
    // this one. Five codes are padded to six and give a count of 3. The count must fit in 16 bits,
    // or it would spill into the command.
    s[0] = (command & ~0xFFFFu) | (uint32_t)(codes.size() / 2);
    if (!codes.empty())
        std::memcpy(s.data() + 1, codes.data(), codes.size() * 2);
    return s;
}

// Follows encode_standard_vlc_frame in header, word order and padding, but takes no short codes,
// so its result doesn't depend on any run/level table.
std::vector<uint8_t> encode_standard_frame(const std::vector<Block>& blocks, int q)
{
    BitWriter w(true);
    for (const Block& b : blocks) {
        w.put((unsigned)b.dc & 0x3FF, 10);
        for (auto [run, level] : b.ac) {
            w.put_code("000001");
            w.put((unsigned)run, 6);
            w.put((unsigned)level & 0x3FF, 10);
        }
        w.put_code("10");
    }
    std::vector<uint8_t> bits = w.finish();
    uint16_t header[4] = {(uint16_t)(((code_count(blocks) + 63) / 64) * 32), 0x3800, (uint16_t)q, 2};
    std::vector<uint8_t> frame((8 + bits.size() + 3) & ~(size_t)3);
    std::memcpy(frame.data(), header, 8);
    std::memcpy(frame.data() + 8, bits.data(), bits.size());
    return frame;
}

std::vector<uint8_t> movie_sectors(const std::vector<std::vector<uint8_t>>& frames, int width, int height)
{
    // Packs two decimal digits into a byte, 37 into 0x37; it holds for 0 to 99.
    auto bcd = [](int v) { return (uint8_t)((v / 10) << 4 | v % 10); };
    std::vector<uint8_t> out;
    // Sector addresses count 75 to the second and 4500 to the minute, so 150 is written as
    // 00:02:00. The count runs on across frames and is not reset for each one.
    int lba = 150;
    for (size_t f = 0; f < frames.size(); f++) {
        const std::vector<uint8_t>& data = frames[f];
        // A sector carries 2016 bytes of frame data and the division rounds up: 5000 bytes take
        // three sectors, the last holding 968. The rest of that sector stays zero.
        int count = (int)((data.size() + 2015) / 2016);
        for (int i = 0; i < count; i++, lba++) {
            uint8_t sec[2352] = {};
            // The 12-byte sync pattern is ten FF bytes between two zeros; the zeros come from the
            // initialiser.
            std::memset(sec + 1, 0xFF, 10);
            sec[12] = bcd(lba / 4500);
            sec[13] = bcd(lba / 75 % 60);
            sec[14] = bcd(lba % 75);
            sec[15] = 2;
            const uint8_t sub[4] = {1, 1, 0x48, 0};
            std::memcpy(sec + 16, sub, 4);
            std::memcpy(sec + 20, sub, 4);
            struct {
                uint16_t magic, type, index, count;
                uint32_t frame, size;
                uint16_t width, height;
            } h = {0x0160,          0x8001,          (uint16_t)i,
                   (uint16_t)count, (uint32_t)f + 1, (uint32_t)data.size(),
                   (uint16_t)width, (uint16_t)height};
            // The struct is copied byte for byte into the sector, so padding inserted by the
            // compiler would shift the later fields.
            static_assert(sizeof h == 20);
            std::memcpy(sec + 24, &h, 20);
            // Every sector repeats the frame's first eight bytes, its own header, in the sector
            // header. A frame must therefore be at least that long, as those from the encoders
            // above are.
            std::memcpy(sec + 44, data.data(), 8);
            size_t at = (size_t)i * 2016;
            size_t n = std::min<size_t>(2016, data.size() - at);
            std::memcpy(sec + 56, data.data() + at, n);
            out.insert(out.end(), sec, sec + sizeof sec);
        }
    }
    return out;
}

namespace {

// MPEG-1 default intra matrix (raster order, DC weight 2) and the zig-zag order.
const int k_matrix[64] = {2,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
                          34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
                          35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};
// Maps a position in the coding order to a raster index: position 2 is raster 8, the first
// coefficient of the second row.
const int k_zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                          41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                          30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Forward transform of 8x8 samples and quantisation into a block.
Block encode_samples(const double s[64], int q)
{
    // basis[n][k] is the weight of frequency k at sample n, scaled to be orthonormal, so the
    // transform below needs no further factor. It is filled on the first call and then reused.
    static double basis[8][8];
    static bool ready = false;
    if (!ready) {
        for (int n = 0; n < 8; n++)
            for (int k = 0; k < 8; k++)
                basis[n][k] = k == 0 ? std::sqrt(0.125) : 0.5 * std::cos((2 * n + 1) * k * M_PI / 16);
        ready = true;
    }
    double t[64], f[64];
    for (int y = 0; y < 8; y++)
        for (int u = 0; u < 8; u++) {
            // Transforms the rows first and then, in the next loop, the columns of that result,
            // which equals the full two-dimensional transform with far fewer multiplications.
            double acc = 0;
            for (int x = 0; x < 8; x++)
                acc += s[y * 8 + x] * basis[x][u];
            t[y * 8 + u] = acc;
        }
    for (int v = 0; v < 8; v++)
        for (int u = 0; u < 8; u++) {
            double acc = 0;
            for (int y = 0; y < 8; y++)
                acc += t[y * 8 + u] * basis[y][v];
            f[v * 8 + u] = acc;
        }
    Block b;
    // A flat block of value s has f[0] = 8 * s, so the stored DC is 4 * s: samples of 127 give 508
    // and samples of -128 give -512. The clamp keeps the value within 10 signed bits.
    b.dc = std::clamp((int)std::lround(f[0] / 2), -512, 511);
    int run = 0;
    for (int k = 1; k < 64; k++) {
        int pos = k_zigzag[k];
        // Quantisation divides by weight * q / 8. With weight 16 and q 2, a coefficient of 40
        // becomes 40 * 8 / 32 = 10. The clamp matches the range that put_escape_level accepts.
        int level = std::clamp((int)std::lround(f[pos] * 8 / (k_matrix[pos] * q)), -256, 255);
        // Zeros are only counted, and the count goes into the next nonzero pair. Zeros after the
        // last such pair are dropped, since the end code implies them.
        if (level == 0) {
            run++;
            continue;
        }
        b.ac.emplace_back(run, level);
        run = 0;
    }
    return b;
}

} // namespace

std::vector<Block> encode_picture(const std::vector<uint8_t>& rgb, int width, int height, int q)
{
    auto pixel = [&](int x, int y, int c) { return (double)rgb[((size_t)y * width + x) * 3 + c]; };
    auto luma = [&](int x, int y) { return 0.299 * pixel(x, y, 0) + 0.587 * pixel(x, y, 1) + 0.114 * pixel(x, y, 2); };
    std::vector<Block> blocks;
    // Columns are the outer loop because macroblocks run downwards first; block_area in the ffmpeg
    // test computes positions on the same assumption.
    for (int mx = 0; mx < width; mx += 16)
        for (int my = 0; my < height; my += 16) {
            double cr[64], cb[64], y4[4][64];
            for (int cy = 0; cy < 8; cy++)
                for (int cx = 0; cx < 8; cx++) {
                    double r = 0, b = 0;
                    // Bit 0 of d steps right and bit 1 steps down, covering the 2x2 pixels behind
                    // one chroma sample. The divisors bring the differences to about -128..127:
                    // pure red has luma 76.2, so (255 - 76.2) / 1.402 is 127.5.
                    for (int d = 0; d < 4; d++) {
                        int x = mx + cx * 2 + (d & 1), y = my + cy * 2 + (d >> 1);
                        r += (pixel(x, y, 0) - luma(x, y)) / 1.402 / 4;
                        b += (pixel(x, y, 2) - luma(x, y)) / 1.772 / 4;
                    }
                    cr[cy * 8 + cx] = r;
                    cb[cy * 8 + cx] = b;
                }
            // Bit 0 of i selects the right half and bit 1 the lower half of the macroblock. Luma
            // is shifted by 128 to centre it on zero, which the colour differences already are.
            for (int i = 0; i < 4; i++)
                for (int k = 0; k < 64; k++)
                    y4[i][k] = luma(mx + (i & 1) * 8 + k % 8, my + (i >> 1) * 8 + k / 8) - 128;
            blocks.push_back(encode_samples(cr, q));
            blocks.push_back(encode_samples(cb, q));
            for (int i = 0; i < 4; i++)
                blocks.push_back(encode_samples(y4[i], q));
        }
    return blocks;
}

// The result depends only on the arguments, so a frame can be regenerated for comparison. With
// each step of f the ring centre moves right by 1% of the width and the 4x4 checkerboard swaps its
// cells.
std::vector<uint8_t> test_picture(int width, int height, int f)
{
    std::vector<uint8_t> rgb((size_t)width * height * 3);
    const double cx = width * (0.3 + 0.01 * f), cy = height * 0.5;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            double d = std::hypot(x - cx, y - cy);
            double ring = 0.5 + 0.5 * std::cos(d / 6.0);
            double detail = ((x / 4 + y / 4 + f) % 2) * 24.0;
            uint8_t* p = &rgb[((size_t)y * width + x) * 3];
            // The sums can leave the byte range, for example when detail adds 24 to a bright red,
            // so they are clamped before the cast.
            p[0] = (uint8_t)std::clamp(255.0 * x / width * ring + detail, 0.0, 255.0);
            p[1] = (uint8_t)std::clamp(255.0 * y / height * (1 - ring) + 40, 0.0, 255.0);
            p[2] = (uint8_t)std::clamp(128 + 100 * std::sin((x + 2 * f) / 23.0) - detail, 0.0, 255.0);
        }
    return rgb;
}

// The same seed and arguments repeat the same blocks with one standard library;
// uniform_int_distribution may draw differently in another. Level 0 can occur among the free
// choices and is then encoded as an escape.
std::vector<Block> random_blocks(std::mt19937& rng, int count, int dc_max, int max_level,
                                 const std::vector<uint16_t>* table)
{
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<Block> blocks(count);
    for (Block& b : blocks) {
        b.dc = pick(-dc_max, dc_max);
        int pos = 0;
        int n = pick(0, 14);
        for (int i = 0; i < n; i++) {
            int run, level;
            // Without a table the coin toss is not drawn at all, so the same seed gives different
            // blocks with and without one.
            if (table && pick(0, 1)) {
                // The table needs at least 111 entries. Its magnitudes get a random sign and are
                // not limited by max_level.
                uint16_t word = (*table)[pick(0, 110)];
                run = word >> 10;
                level = (word & 0x3FF) * (pick(0, 1) ? -1 : 1);
            } else {
                run = pick(0, 6);
                level = pick(-max_level, max_level);
            }
            // pos is the zig-zag position of the last coefficient, 0 being the DC. From position
            // 60 a run of 2 lands on 63 and is kept, while a run of 3 would pass the end, so the
            // block stops short of n pairs.
            if (pos + run + 1 > 63)
                break;
            pos += run + 1;
            b.ac.emplace_back(run, level);
        }
    }
    return blocks;
}

} // namespace mdectest
