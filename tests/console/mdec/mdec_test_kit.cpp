#include "tests/console/mdec/mdec_test_kit.h"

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

    std::vector<uint8_t> finish()
    {
        while (n_ != 0)
            put(0, 1);
        return out_;
    }

private:
    void flush_unit()
    {
        out_.push_back((uint8_t)acc_);
        if (words_)
            out_.push_back((uint8_t)(acc_ >> 8));
        acc_ = 0;
        n_ = 0;
    }

    bool words_;
    unsigned acc_ = 0;
    int n_ = 0;
    std::vector<uint8_t> out_;
};

// The code of each run/level index, from the rows of the code set.
std::vector<std::string> symbol_codes()
{
    struct Row {
        const char* prefix;
        int bits;
        int first;
    };
    static const Row rows[] = {
        {"11", 0, 0},         {"011", 0, 1},         {"010", 1, 2},
        {"001", 2, 3},        {"0001", 2, 7},        {"00001", 2, 11},
        {"00100", 3, 15},     {"0000001", 3, 23},    {"00000001", 4, 31},
        {"000000001", 4, 47}, {"0000000001", 4, 63}, {"00000000001", 4, 79},
        {"000000000001", 4, 95},
    };
    std::vector<std::string> codes(111);
    for (const Row& r : rows) {
        for (int s = 0; s < (1 << r.bits); s++) {
            std::string code = r.prefix;
            for (int b = r.bits - 1; b >= 0; b--)
                code += ((s >> b) & 1) ? '1' : '0';
            if (code == "00100")
                continue;  // the prefix of a longer row; its neighbours keep their numbers
            codes.at(r.first + s) = code;
        }
    }
    return codes;
}

void put_escape_level(BitWriter& w, int level)
{
    if (level >= -127 && level <= 127 && level != 0) {
        w.put((unsigned)level & 0xFF, 8);
    } else if (level >= 0 && level <= 255) {
        w.put(0, 8);
        w.put((unsigned)level, 8);
    } else if (level >= -256 && level < 0) {
        w.put(0x80, 8);
        w.put((unsigned)(level + 256), 8);
    } else {
        throw std::invalid_argument("level out of the escape range");
    }
}

}  // namespace

std::vector<uint16_t> run_level_table()
{
    std::vector<uint16_t> t(111);
    for (int i = 0; i < 111; i++)
        t[i] = (uint16_t)((i / 5) << 10 | (1 + i % 5));
    return t;
}

int code_count(const std::vector<Block>& blocks)
{
    int n = 0;
    for (const Block& b : blocks)
        n += 2 + (int)b.ac.size();
    return n;
}

std::vector<uint8_t> encode_vlc_frame(const std::vector<Block>& blocks,
                                      const std::vector<uint16_t>& table, int q_luma,
                                      int q_chroma)
{
    static const std::vector<std::string> codes = symbol_codes();
    BitWriter w(false);
    for (const Block& b : blocks) {
        w.put((unsigned)b.dc & 0x3FF, 10);
        for (auto [run, level] : b.ac) {
            int found = -1;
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
    std::vector<uint8_t> frame = {(uint8_t)q_luma, (uint8_t)q_chroma, 0x00, 0x38};
    frame.resize(8);
    std::memcpy(frame.data() + 4, &n, 4);
    frame.insert(frame.end(), bits.begin(), bits.end());
    return frame;
}

std::vector<uint16_t> rl_codes(const std::vector<Block>& blocks, int q_luma, int q_chroma)
{
    std::vector<uint16_t> out;
    for (size_t i = 0; i < blocks.size(); i++) {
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
    if (codes.size() & 1)
        codes.push_back(0xFE00);
    std::vector<uint32_t> s(1 + codes.size() / 2);
    s[0] = (command & ~0xFFFFu) | (uint32_t)(codes.size() / 2);
    std::memcpy(s.data() + 1, codes.data(), codes.size() * 2);
    return s;
}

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
    uint16_t header[4] = {(uint16_t)(((code_count(blocks) + 63) / 64) * 32), 0x3800,
                          (uint16_t)q, 2};
    std::vector<uint8_t> frame(8);
    std::memcpy(frame.data(), header, 8);
    frame.insert(frame.end(), bits.begin(), bits.end());
    while (frame.size() % 4)
        frame.push_back(0);
    return frame;
}

std::vector<uint8_t> movie_sectors(const std::vector<std::vector<uint8_t>>& frames, int width,
                                   int height)
{
    auto bcd = [](int v) { return (uint8_t)((v / 10) << 4 | v % 10); };
    std::vector<uint8_t> out;
    int lba = 150;
    for (size_t f = 0; f < frames.size(); f++) {
        const std::vector<uint8_t>& data = frames[f];
        int count = (int)((data.size() + 2015) / 2016);
        for (int i = 0; i < count; i++, lba++) {
            uint8_t sec[2352] = {};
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
            } h = {0x0160, 0x8001, (uint16_t)i, (uint16_t)count, (uint32_t)f + 1,
                   (uint32_t)data.size(), (uint16_t)width, (uint16_t)height};
            static_assert(sizeof h == 20);
            std::memcpy(sec + 24, &h, 20);
            std::memcpy(sec + 44, data.data(), 8);
            size_t at = (size_t)i * 2016;
            size_t n = std::min<size_t>(2016, data.size() - at);
            std::memcpy(sec + 56, data.data() + at, n);
            out.insert(out.end(), sec, sec + sizeof sec);
        }
    }
    return out;
}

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
            if (table && pick(0, 1)) {
                uint16_t word = (*table)[pick(0, 110)];
                run = word >> 10;
                level = (word & 0x3FF) * (pick(0, 1) ? -1 : 1);
            } else {
                run = pick(0, 6);
                level = pick(-max_level, max_level);
            }
            if (pos + run + 1 > 63)
                break;
            pos += run + 1;
            b.ac.emplace_back(run, level);
        }
    }
    return blocks;
}

}  // namespace mdectest
