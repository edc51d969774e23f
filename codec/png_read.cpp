#include "codec/png_read.h"

#include "base/data_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "codec/checksum.h"
#include "codec/inflate.h"
#include "codec/png_common.h"
#include "codec/png_unfilter.h"

namespace {

// Far beyond any picture a game texture needs; a larger file is refused before reading.
constexpr size_t kPngFileMaxSize = size_t(512) << 20;

using Buffer = HeapBuffer<uint8_t>;

// One deflate bit can stand for at most 129 bytes of output (a one-bit length-258 code
// with a one-bit distance code), so a stream of n bytes never inflates past 1032 n.
constexpr uint64_t kMostInflatedPerByte = 1032;

// Adam7: start column, start row, column step, row step of each pass.
constexpr uint32_t kAdam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                   {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

struct Header {
    uint32_t width = 0;
    uint32_t height = 0;
    int depth = 0;
    int colour_type = 0;
    int interlace = 0;
    bool seen = false;
};

struct Palette {
    uint8_t rgba[256][4] = {};
    int count = 0;
};

struct TransparentKey {
    bool set = false;
    uint16_t grey = 0;
    uint16_t red = 0;
    uint16_t green = 0;
    uint16_t blue = 0;
};

struct Pass {
    uint32_t column = 0;
    uint32_t row = 0;
    uint32_t column_step = 1;
    uint32_t row_step = 1;
    uint32_t width = 0;
    uint32_t height = 0;
};

void set_message(char* message, size_t size, const char* text)
{
    if (message != nullptr && size != 0) {
        std::snprintf(message, size, "%s", text);
    }
}

int channels_of(int colour_type)
{
    switch (colour_type) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    case 6: return 4;
    default: return 0;
    }
}

bool depth_allowed(int colour_type, int depth)
{
    switch (colour_type) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
    }
}

uint64_t row_bytes(uint32_t pixels, int bits_per_pixel)
{
    return (uint64_t(pixels) * unsigned(bits_per_pixel) + 7) / 8;
}

int pass_count(const Header& h) { return h.interlace ? 7 : 1; }

Pass pass_geometry(const Header& h, int index)
{
    Pass p;
    if (h.interlace) {
        p.column = kAdam7[index][0];
        p.row = kAdam7[index][1];
        p.column_step = kAdam7[index][2];
        p.row_step = kAdam7[index][3];
    }
    p.width = h.width > p.column ? (h.width - p.column + p.column_step - 1) / p.column_step : 0;
    p.height = h.height > p.row ? (h.height - p.row + p.row_step - 1) / p.row_step : 0;
    return p;
}

uint64_t expected_scanline_size(const Header& h, int bits_per_pixel)
{
    uint64_t total = 0;
    for (int i = 0; i < pass_count(h); ++i) {
        Pass p = pass_geometry(h, i);
        if (p.width != 0 && p.height != 0) {
            total += uint64_t(p.height) * (1 + row_bytes(p.width, bits_per_pixel));
        }
    }
    return total;
}

// The IDAT chunks stay where they are in the file: inflate reads them as pieces of one
// stream.
struct Chunks {
    Header header;
    Palette palette;
    TransparentKey key;
    std::vector<InflatePiece> idat;
    uint64_t idat_size = 0;
    bool out_of_memory = false;
    bool crc_wrong = false;
    char bad_crc[4] = {}; // the type of the first critical chunk whose CRC is wrong
};

void read_palette(Chunks& c, const uint8_t* data, uint32_t length)
{
    c.palette.count = length > 770 ? 256 : int(length / 3);
    for (int i = 0; i < c.palette.count; ++i) {
        c.palette.rgba[i][0] = data[3 * i];
        c.palette.rgba[i][1] = data[3 * i + 1];
        c.palette.rgba[i][2] = data[3 * i + 2];
        c.palette.rgba[i][3] = 255;
    }
}

void read_transparency(Chunks& c, const uint8_t* data, uint32_t length)
{
    switch (c.header.colour_type) {
    case 3:
        if (length > 0) {
            uint32_t n = length < 256 ? length : 256;
            for (uint32_t i = 0; i < n; ++i) {
                c.palette.rgba[i][3] = data[i];
            }
        }
        break;
    case 0:
        if (length >= 2) {
            c.key.grey = png_be16(data);
            c.key.set = true;
        }
        break;
    case 2:
        if (length >= 6) {
            c.key.red = png_be16(data);
            c.key.green = png_be16(data + 2);
            c.key.blue = png_be16(data + 4);
            c.key.set = true;
        }
        break;
    default: break;
    }
}

bool append_idat(Chunks& c, const uint8_t* data, uint32_t length)
{
    try {
        c.idat.push_back({data, length});
    } catch (const std::bad_alloc&) {
        return false;
    }
    c.idat_size += length;
    return true;
}

// CRCs are checked as libpng checks them: a wrong one in a critical chunk (upper-case first
// letter) is damage, while an ancillary chunk with a wrong one is dropped as if absent.
bool crc_right(const uint8_t* type, uint32_t length)
{
    return checksum_crc32(0, type, 4 + size_t(length)) == png_be32(type + 4 + length);
}

bool critical(const uint8_t* type) { return (type[0] & 0x20) == 0; }

// Walks the chunks. Unknown chunks, critical or not, are skipped: a picture some tool
// wrote slightly wrong still loads. A chunk running past the end stops the walk without
// being an error by itself.
void walk_chunks(const uint8_t* data, uint64_t size, Chunks& c)
{
    if (size < 20) {
        return;
    }
    uint64_t p = 8;
    while (p + 12 <= size) {
        uint32_t length = png_be32(data + p);
        if (length > size - 12 - p) {
            break;
        }
        const uint8_t* type = data + p + 4;
        const uint8_t* body = data + p + 8;
        const bool known = std::memcmp(type, "tRNS", 4) == 0 || critical(type);
        if (known && !crc_right(type, length)) {
            if (critical(type)) {
                std::memcpy(c.bad_crc, type, 4);
                c.crc_wrong = true;
                return;
            }
            p += 12 + uint64_t(length);
            continue;
        }
        if (std::memcmp(type, "IHDR", 4) == 0 && length >= 13) {
            c.header.width = png_be32(body);
            c.header.height = png_be32(body + 4);
            c.header.depth = body[8];
            c.header.colour_type = body[9];
            c.header.interlace = body[12];
            c.header.seen = true;
        } else if (std::memcmp(type, "PLTE", 4) == 0) {
            read_palette(c, body, length);
        } else if (std::memcmp(type, "tRNS", 4) == 0) {
            read_transparency(c, body, length);
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            if (!append_idat(c, body, length)) {
                c.out_of_memory = true;
                return;
            }
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            return;
        }
        p += 12 + uint64_t(length);
    }
}

bool header_usable(const Chunks& c)
{
    const Header& h = c.header;
    return h.seen && h.width != 0 && h.height != 0 && h.width <= kPngMaxDimension && h.height <= kPngMaxDimension &&
        channels_of(h.colour_type) != 0 && depth_allowed(h.colour_type, h.depth) && h.interlace <= 1 &&
        !c.idat.empty() && !(h.colour_type == 3 && c.palette.count == 0);
}

// Checks the two-byte zlib header, which may itself straddle chunks, and drops it from
// the pieces.
bool take_zlib_header(std::vector<InflatePiece>& pieces)
{
    uint8_t z[2];
    int have = 0;
    for (InflatePiece& p : pieces) {
        while (have < 2 && p.size != 0) {
            z[have++] = *p.data++;
            --p.size;
        }
    }
    return have == 2 && (z[0] & 0x0F) == 8 && (unsigned(z[0]) * 256 + z[1]) % 31 == 0 && (z[1] & 0x20) == 0;
}

// Converts the pixels of one unfiltered row to RGBA8.
class RowConverter {
public:
    RowConverter(const Chunks& c) : h_(c.header), palette_(c.palette), key_(c.key)
    {
        if (h_.depth < 8) {
            max_ = (1u << h_.depth) - 1;
        }
    }

    // Writes `count` pixels from `row`, `step` pixels apart, starting at `out`.
    void convert(const uint8_t* row, uint32_t count, uint8_t* out, size_t step) const
    {
        const size_t stride = step * 4;
        if (h_.depth == 8 && h_.colour_type == 6) {
            if (step == 1) {
                std::memcpy(out, row, size_t(count) * 4);
                return;
            }
            for (uint32_t i = 0; i < count; ++i, out += stride, row += 4) {
                std::memcpy(out, row, 4);
            }
            return;
        }
        if (h_.depth == 16 || (h_.depth == 8 && h_.colour_type != 3)) {
            convert_whole_bytes(row, count, out, step);
            return;
        }
        for (uint32_t i = 0; i < count; ++i, out += stride) {
            pixel(row, i, out);
        }
    }

private:
    // Samples of 8 or 16 bits: one loop per colour type, depth, key and pixel step, so that
    // the per-pixel switches of the general form leave the inner loop.
    void convert_whole_bytes(const uint8_t* row, uint32_t count, uint8_t* out, size_t step) const
    {
        switch (h_.colour_type) {
        case 0: return convert_type<0>(row, count, out, step);
        case 2: return convert_type<2>(row, count, out, step);
        case 4: return convert_type<4>(row, count, out, step);
        default: return convert_type<6>(row, count, out, step);
        }
    }

    template <int kType> void convert_type(const uint8_t* row, uint32_t count, uint8_t* out, size_t step) const
    {
        if (h_.depth == 16) {
            convert_keyed<kType, 2>(row, count, out, step);
        } else {
            convert_keyed<kType, 1>(row, count, out, step);
        }
    }

    template <int kType, size_t kBytes>
    void convert_keyed(const uint8_t* row, uint32_t count, uint8_t* out, size_t step) const
    {
        if constexpr (kType == 0 || kType == 2) {
            if (key_.set) {
                return convert_stepped<kType, kBytes, true>(row, count, out, step);
            }
        }
        convert_stepped<kType, kBytes, false>(row, count, out, step);
    }

    template <int kType, size_t kBytes, bool kKeyed>
    void convert_stepped(const uint8_t* row, uint32_t count, uint8_t* out, size_t step) const
    {
        if (step == 1) {
            convert_strided<kType, kBytes, kKeyed, 1>(row, count, out, step);
        } else {
            convert_strided<kType, kBytes, kKeyed, 0>(row, count, out, step);
        }
    }

    // kStep 0: the pixel step is `run_step`, known only at run time (interlace passes).
    template <int kType, size_t kBytes, bool kKeyed, size_t kStep>
    void convert_strided(const uint8_t* row, uint32_t count, uint8_t* out, size_t run_step) const
    {
        constexpr size_t kChannels = kType == 0 ? 1 : kType == 2 ? 3 : kType == 4 ? 2 : 4;
        constexpr size_t kPixelBytes = kChannels * kBytes;
        const size_t stride = (kStep != 0 ? kStep : run_step) * 4;
        // The high byte of a big-endian 16-bit sample comes first: it is the scaled sample.
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* s = row + size_t(i) * kPixelBytes;
            uint8_t* o = out + size_t(i) * stride;
            if constexpr (kType == 0) {
                o[0] = o[1] = o[2] = s[0];
                o[3] = kKeyed && whole_sample<kBytes>(s) == key_.grey ? 0 : 255;
            } else if constexpr (kType == 2) {
                o[0] = s[0];
                o[1] = s[kBytes];
                o[2] = s[2 * kBytes];
                o[3] = kKeyed && whole_sample<kBytes>(s) == key_.red &&
                        whole_sample<kBytes>(s + kBytes) == key_.green &&
                        whole_sample<kBytes>(s + 2 * kBytes) == key_.blue
                    ? 0
                    : 255;
            } else if constexpr (kType == 4) {
                o[0] = o[1] = o[2] = s[0];
                o[3] = s[kBytes];
            } else {
                o[0] = s[0];
                o[1] = s[kBytes];
                o[2] = s[2 * kBytes];
                o[3] = s[3 * kBytes];
            }
        }
    }

    template <size_t kBytes> static unsigned whole_sample(const uint8_t* s) { return kBytes == 2 ? png_be16(s) : s[0]; }

    // Sample `n` of a row of palette indices or grey samples of 1 to 8 bits, unscaled.
    unsigned sample(const uint8_t* row, uint32_t n) const
    {
        if (h_.depth == 8) {
            return row[n];
        }
        size_t bit = size_t(n) * unsigned(h_.depth);
        return (row[bit >> 3] >> (8 - h_.depth - int(bit & 7))) & max_;
    }

    // Palette pictures of any depth and grey pictures below 8 bits.
    void pixel(const uint8_t* row, uint32_t i, uint8_t* out) const
    {
        unsigned v = sample(row, i);
        if (h_.colour_type == 3) {
            std::memcpy(out, palette_.rgba[int(v) < palette_.count ? v : 0], 4);
            return;
        }
        out[0] = out[1] = out[2] = uint8_t(v * 255 / max_);
        out[3] = key_.set && v == key_.grey ? 0 : 255;
    }

    const Header& h_;
    const Palette& palette_;
    const TransparentKey& key_;
    unsigned max_ = 255;
};

// Takes the inflated scanlines as they come, two rows at a time: each finished row is
// unfiltered against the one above and converted straight into the picture.
class ScanlineSink {
public:
    ScanlineSink(const Chunks& c, int bits_per_pixel, uint8_t* picture, uint8_t* rows)
        : h_(c.header), converter_(c), bits_per_pixel_(bits_per_pixel), picture_(picture), row_(rows), prior_(nullptr),
          other_(rows + widest_row(c.header, bits_per_pixel))
    {
        distance_ = bits_per_pixel >= 8 ? size_t(bits_per_pixel / 8) : 1;
        pass_index_ = -1;
        next_pass();
    }

    // A scanline buffer: the filter byte and the widest row of any pass.
    static size_t widest_row(const Header& h, int bits_per_pixel)
    {
        return 1 + size_t(row_bytes(h.width, bits_per_pixel));
    }

    bool filters_ok() const { return filters_ok_; }
    uint32_t adler32() const { return adler_; }

    static bool take(void* context, const uint8_t* bytes, uint64_t size)
    {
        return static_cast<ScanlineSink*>(context)->take(bytes, size);
    }

private:
    bool take(const uint8_t* bytes, uint64_t size)
    {
        adler_ = checksum_adler32(adler_, bytes, size_t(size));
        while (size != 0) {
            if (pass_index_ >= pass_count(h_)) {
                return false; // more data than the picture holds
            }
            const size_t want = 1 + length_ - filled_;
            const size_t n = size < want ? size_t(size) : want;
            std::memcpy(row_ + filled_, bytes, n);
            filled_ += n;
            bytes += n;
            size -= n;
            if (filled_ == 1 + length_) {
                finish_row();
            }
        }
        return true;
    }

    void finish_row()
    {
        filled_ = 0;
        // Once a filter type is bad the rest is only counted: the inflate result decides
        // first whether the image data itself was damaged.
        if (filters_ok_ &&
            !png_unfilter_row(row_[0], row_ + 1, prior_ != nullptr ? prior_ + 1 : nullptr, length_, distance_)) {
            filters_ok_ = false;
        }
        if (filters_ok_ && picture_ != nullptr) {
            size_t y = pass_.row + size_t(row_in_pass_) * pass_.row_step;
            uint8_t* out = picture_ + (y * h_.width + pass_.column) * 4;
            converter_.convert(row_ + 1, pass_.width, out, pass_.column_step);
        }
        prior_ = row_;
        std::swap(row_, other_);
        if (++row_in_pass_ == pass_.height) {
            next_pass();
        }
    }

    void next_pass()
    {
        prior_ = nullptr;
        row_in_pass_ = 0;
        while (++pass_index_ < pass_count(h_)) {
            pass_ = pass_geometry(h_, pass_index_);
            if (pass_.width != 0 && pass_.height != 0) {
                length_ = size_t(row_bytes(pass_.width, bits_per_pixel_));
                return;
            }
        }
    }

    const Header& h_;
    RowConverter converter_;
    const int bits_per_pixel_;
    uint8_t* const picture_;
    uint8_t* row_; // the row being filled
    const uint8_t* prior_; // the unfiltered row above it in this pass, or null
    uint8_t* other_;
    size_t distance_ = 1;
    int pass_index_ = 0;
    Pass pass_;
    size_t length_ = 0; // bytes of a row of this pass, without the filter byte
    size_t filled_ = 0;
    uint32_t row_in_pass_ = 0;
    bool filters_ok_ = true;
    uint32_t adler_ = 1;
};

// A picture of at most the console's largest texture (256 x 256) decodes whatever its file.
constexpr uint64_t kAlwaysDecodedBytes = uint64_t(256) * 256 * 4;

// Whether the picture's pixels are as many as its compressed image data may stand for: at
// most as many decoded bytes (four a pixel) as the densest deflate stream inflates to.
// Every 8-bit RGBA picture passes, since its scanlines are larger than its pixels; one of
// fewer bits a pixel (palette, grey, Adam7 or not) can't make a small file a large
// picture, so the work a file causes stays within a bound of its own bytes.
bool within_its_data(const Header& h, uint64_t idat_size, char* message, size_t message_size)
{
    const uint64_t decoded = uint64_t(h.width) * h.height * 4;
    if (decoded <= kAlwaysDecodedBytes || decoded <= idat_size * kMostInflatedPerByte)
        return true;
    if (message != nullptr && message_size != 0) {
        std::snprintf(message, message_size, "%ux%u pixels from %llu bytes of image data decode to over %llu times as many bytes",
                      unsigned(h.width), unsigned(h.height), (unsigned long long)idat_size,
                      (unsigned long long)kMostInflatedPerByte);
    }
    return false;
}

// Everything png_decode judges before inflating: the signature, the chunks and the header.
bool chunks_usable(const uint8_t* data, size_t size, Chunks& c, char* message, size_t message_size)
{
    if (data == nullptr || size < 8 || std::memcmp(data, kPngSignature, 8) != 0) {
        set_message(message, message_size, "not a PNG file");
        return false;
    }
    walk_chunks(data, size, c);
    if (c.out_of_memory) {
        set_message(message, message_size, "out of memory");
        return false;
    }
    if (c.crc_wrong) {
        std::string text = "damaged PNG: wrong CRC in the ";
        for (int i = 0; i < 4; ++i) { // a hostile file may put any bytes there
            const char letter = c.bad_crc[i];
            text += (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z') ? letter : '?';
        }
        set_message(message, message_size, (text + " chunk").c_str());
        return false;
    }
    if (!header_usable(c)) {
        set_message(message, message_size, "unsupported or damaged PNG");
        return false;
    }
    return within_its_data(c.header, c.idat_size, message, message_size);
}

} // namespace

namespace {

// Inflates and unfilters the image data of chunks that chunks_usable passed, converting
// the rows into `picture` when one is given: png_decode's judgement of the image data.
bool decode_rows(Chunks& c, uint8_t* picture, char* message, size_t message_size)
{
    const Header& h = c.header;
    const int bits_per_pixel = channels_of(h.colour_type) * h.depth;
    const uint64_t expected = expected_scanline_size(h, bits_per_pixel);

    // A claimed size that the compressed data could never fill is damage.
    Buffer rows;
    if (expected <= c.idat_size * kMostInflatedPerByte)
        rows.reset(static_cast<uint8_t*>(std::malloc(2 * ScanlineSink::widest_row(h, bits_per_pixel))));
    if (rows == nullptr || !take_zlib_header(c.idat)) {
        set_message(message, message_size, "damaged PNG image data");
        return false;
    }
    ScanlineSink scanlines(c, bits_per_pixel, picture, rows.get());
    const InflateSink sink = {&ScanlineSink::take, &scanlines};
    uint64_t produced = 0;
    uint8_t adler[4];
    if (inflate_pieces(c.idat.data(), c.idat.size(), &sink, &produced, adler, sizeof adler) != 0 ||
        produced != expected) {
        set_message(message, message_size, "damaged PNG image data");
        return false;
    }
    if (scanlines.adler32() != png_be32(adler)) {
        set_message(message, message_size, "damaged PNG image data: wrong Adler-32 checksum");
        return false;
    }
    if (!scanlines.filters_ok()) {
        set_message(message, message_size, "damaged PNG filter data");
        return false;
    }
    return true;
}

} // namespace

bool png_check(const uint8_t* data, size_t size, char* message, size_t message_size)
{
    Chunks c;
    return chunks_usable(data, size, c, message, message_size) && decode_rows(c, nullptr, message, message_size);
}

uint8_t* png_decode(const uint8_t* data, size_t size, int* width, int* height, char* message, size_t message_size)
{
    Chunks c;
    if (!chunks_usable(data, size, c, message, message_size))
        return nullptr;
    // chunks_usable bounded the picture by the file's image data.
    const Header& h = c.header;
    Buffer picture(static_cast<uint8_t*>(std::malloc(size_t(h.width) * h.height * 4)));
    if (picture == nullptr) {
        set_message(message, message_size, "out of memory");
        return nullptr;
    }
    if (!decode_rows(c, picture.get(), message, message_size))
        return nullptr;
    *width = int(h.width);
    *height = int(h.height);
    return picture.release();
}

bool png_dimensions(const uint8_t* data, size_t size, int* width, int* height)
{
    if (data == nullptr || size < 8 || std::memcmp(data, kPngSignature, 8) != 0)
        return false;
    Chunks c;
    walk_chunks(data, size, c);
    if (c.out_of_memory || !header_usable(c))
        return false;
    *width = int(c.header.width);
    *height = int(c.header.height);
    return true;
}

uint8_t* png_load_file(const char* path, int* width, int* height, char* message, size_t message_size)
{
    // A folder, a FIFO or a device named like a picture is refused without waiting on it.
    std::string bytes;
    const VorlDataFileStatus status = vorl_read_data_file(path, kPngFileMaxSize, &bytes);
    if (status == kDataFileMissing) {
        set_message(message, message_size, "can't open the file");
        return nullptr;
    }
    if (status != kDataFileRead || bytes.empty()) {
        set_message(message, message_size, "can't read the file");
        return nullptr;
    }
    return png_decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), width, height, message,
                      message_size);
}
