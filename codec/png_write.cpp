#include "codec/png_write.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "codec/checksum.h"
#include "codec/deflate_tables.h"
#include "codec/png_common.h"

namespace {

template <typename T> using Buffer = HeapBuffer<T>;

template <typename T> Buffer<T> allocate(size_t count)
{
    return Buffer<T>(static_cast<T*>(std::malloc(count * sizeof(T))));
}

constexpr int kWindow = 32768;
constexpr int kMaxMatch = 258;
constexpr int kMinMatch = 3;
constexpr int kChainLimit = 64;
constexpr int kHashSize = 1 << 15;

// --- Filtering ---

// Row filtered with `type`; `prior` is the row above (null above the first row, where it
// counts as zeros). Bytes left of the row start count as zeros too.
void filter_row(int type, const uint8_t* row, const uint8_t* prior, size_t length, uint8_t* out)
{
    constexpr size_t d = 4;
    const size_t head = length < d ? length : d;
    if (prior == nullptr) {
        // Zeros above: Up is None, Paeth is Sub, Average halves the left byte.
        if (type == 2) {
            type = 0;
        } else if (type == 4) {
            type = 1;
        }
    }
    switch (type) {
    case 1:
        std::memcpy(out, row, head);
        for (size_t i = d; i < length; ++i) {
            out[i] = uint8_t(row[i] - row[i - d]);
        }
        return;
    case 2:
        for (size_t i = 0; i < length; ++i) {
            out[i] = uint8_t(row[i] - prior[i]);
        }
        return;
    case 3:
        if (prior == nullptr) {
            std::memcpy(out, row, head);
            for (size_t i = d; i < length; ++i) {
                out[i] = uint8_t(row[i] - (row[i - d] >> 1));
            }
            return;
        }
        for (size_t i = 0; i < head; ++i) {
            out[i] = uint8_t(row[i] - (prior[i] >> 1));
        }
        for (size_t i = d; i < length; ++i) {
            out[i] = uint8_t(row[i] - ((row[i - d] + prior[i]) >> 1));
        }
        return;
    case 4:
        for (size_t i = 0; i < head; ++i) {
            out[i] = uint8_t(row[i] - prior[i]);
        }
        for (size_t i = d; i < length; ++i) {
            out[i] = uint8_t(row[i] - png_paeth(row[i - d], prior[i], prior[i - d]));
        }
        return;
    default: std::memcpy(out, row, length); return;
    }
}

// Sum of the bytes read as signed values' magnitudes.
uint64_t filter_score(const uint8_t* row, size_t length)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < length; ++i) {
        sum += row[i] < 128 ? row[i] : 256 - row[i];
    }
    return sum;
}

// Fills `scanlines` with each row's filter byte and filtered row: the filter of the
// lowest score, the lower type on a tie.
void filter_picture(const uint8_t* rgba, size_t width, size_t height, uint8_t* scanlines, uint8_t* candidate)
{
    const size_t length = width * 4;
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* row = rgba + y * length;
        const uint8_t* prior = y > 0 ? row - length : nullptr;
        uint8_t* best = scanlines + y * (length + 1);
        best[0] = 0;
        filter_row(0, row, prior, length, best + 1);
        uint64_t best_score = filter_score(best + 1, length);
        for (int type = 1; type <= 4; ++type) {
            filter_row(type, row, prior, length, candidate);
            uint64_t score = filter_score(candidate, length);
            if (score < best_score) {
                best_score = score;
                best[0] = uint8_t(type);
                std::memcpy(best + 1, candidate, length);
            }
        }
    }
}

// --- Deflate with the fixed codes ---

// A growing byte buffer with a least-significant-first bit writer in front of it.
class BitStream {
public:
    bool start()
    {
        capacity_ = 4096;
        data_.reset(static_cast<uint8_t*>(std::malloc(capacity_)));
        return data_ != nullptr;
    }

    void put_byte(uint8_t b)
    {
        if (size_ == capacity_ && !grow()) {
            return;
        }
        data_.get()[size_++] = b;
    }

    // n (up to 16) bits of value, least significant first.
    void put_bits(uint32_t value, int n)
    {
        bits_ |= value << count_;
        count_ += n;
        while (count_ >= 8) {
            put_byte(uint8_t(bits_));
            bits_ >>= 8;
            count_ -= 8;
        }
    }

    // A Huffman code: its most significant bit goes first.
    void put_code(uint32_t code, int n)
    {
        uint32_t reversed = 0;
        for (int i = 0; i < n; ++i) {
            reversed = (reversed << 1) | ((code >> i) & 1);
        }
        put_bits(reversed, n);
    }

    void flush_to_byte()
    {
        if (count_ > 0) {
            put_bits(0, 8 - count_);
        }
    }

    bool failed() const { return failed_; }
    const uint8_t* data() const { return data_.get(); }
    size_t size() const { return size_; }

private:
    bool grow()
    {
        if (failed_) {
            return false;
        }
        void* bigger = std::realloc(data_.get(), capacity_ * 2);
        if (bigger == nullptr) {
            failed_ = true;
            return false;
        }
        data_.release();
        data_.reset(static_cast<uint8_t*>(bigger));
        capacity_ *= 2;
        return true;
    }

    Buffer<uint8_t> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
    uint32_t bits_ = 0;
    int count_ = 0;
    bool failed_ = false;
};

void put_literal(BitStream& out, int value)
{
    if (value < 144) {
        out.put_code(0x30 + unsigned(value), 8);
    } else {
        out.put_code(0x190 + unsigned(value - 144), 9);
    }
}

void put_length_symbol(BitStream& out, int symbol)
{
    if (symbol < 280) {
        out.put_code(unsigned(symbol - 256), 7);
    } else {
        out.put_code(0xC0 + unsigned(symbol - 280), 8);
    }
}

void put_match(BitStream& out, int length, int distance)
{
    int l = 28;
    while (kDeflateLengthBase[l] > length) {
        --l;
    }
    put_length_symbol(out, 257 + l);
    out.put_bits(unsigned(length - kDeflateLengthBase[l]), kDeflateLengthExtra[l]);
    int d = 29;
    while (kDeflateDistanceBase[d] > distance) {
        --d;
    }
    out.put_code(unsigned(d), 5);
    out.put_bits(unsigned(distance - kDeflateDistanceBase[d]), kDeflateDistanceExtra[d]);
}

// Number of equal leading bytes of `a` and `b`, at most `limit`; eight at a time.
inline int common_length(const uint8_t* a, const uint8_t* b, int limit)
{
    int n = 0;
    while (n + 8 <= limit) {
        uint64_t x;
        uint64_t y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y) {
            return n + __builtin_ctzll(x ^ y) / 8; // little-endian: the first byte is lowest
        }
        n += 8;
    }
    while (n < limit && a[n] == b[n]) {
        ++n;
    }
    return n;
}

inline int hash3(const uint8_t* b) { return ((b[0] << 10) ^ (b[1] << 5) ^ b[2]) & (kHashSize - 1); }

// Greedy LZ77 over hash chains, one final block of fixed codes.
class MatchFinder {
public:
    MatchFinder(const uint8_t* data, int32_t size, int32_t* head, int32_t* links)
        : data_(data), size_(size), head_(head), links_(links)
    {
        for (int i = 0; i < kHashSize; ++i) {
            head_[i] = -1;
        }
    }

    void compress(BitStream& out)
    {
        out.put_bits(1, 1); // BFINAL
        out.put_bits(1, 2); // BTYPE 1: fixed codes
        int32_t p = 0;
        while (p < size_) {
            if (p + kMinMatch > size_) {
                put_literal(out, data_[p]);
                ++p;
                continue;
            }
            int distance = 0;
            int length = longest_match(p, &distance);
            link(p);
            if (length >= kMinMatch) {
                put_match(out, length, distance);
                for (int32_t q = p + 1; q < p + length && q + kMinMatch <= size_; ++q) {
                    link(q);
                }
                p += length;
            } else {
                put_literal(out, data_[p]);
                ++p;
            }
        }
        out.put_code(0, 7); // end of block
    }

private:
    int longest_match(int32_t p, int* distance) const
    {
        const int limit = size_ - p < kMaxMatch ? size_ - p : kMaxMatch;
        const uint8_t* here = data_ + p;
        int best = 0;
        int32_t candidate = head_[hash3(here)];
        for (int tries = 0; tries < kChainLimit && candidate != -1 && p - candidate <= kWindow; ++tries) {
            const uint8_t* there = data_ + candidate;
            // A candidate that differs where the best one ended cannot be longer.
            if (there[best] != here[best]) {
                candidate = links_[candidate];
                continue;
            }
            int n = common_length(here, there, limit);
            if (n > best) {
                best = n;
                *distance = p - candidate;
                if (n == limit) {
                    break;
                }
            }
            candidate = links_[candidate];
        }
        return best;
    }

    void link(int32_t p)
    {
        int h = hash3(data_ + p);
        links_[p] = head_[h];
        head_[h] = p;
    }

    const uint8_t* data_;
    int32_t size_;
    int32_t* head_;
    int32_t* links_;
};

// --- File ---

bool write_chunk(std::FILE* f, const char* type, const uint8_t* data, uint32_t length)
{
    uint8_t head[8];
    png_put_be32(head, length);
    std::memcpy(head + 4, type, 4);
    uint32_t crc = checksum_crc32(0, head + 4, 4);
    crc = checksum_crc32(crc, data, length);
    uint8_t tail[4];
    png_put_be32(tail, crc);
    return std::fwrite(head, 1, 8, f) == 8 && (length == 0 || std::fwrite(data, 1, length, f) == length) &&
        std::fwrite(tail, 1, 4, f) == 4;
}

bool write_png(std::FILE* f, uint32_t width, uint32_t height, const BitStream& zlib)
{
    uint8_t ihdr[13] = {};
    png_put_be32(ihdr, width);
    png_put_be32(ihdr + 4, height);
    ihdr[8] = 8; // bit depth
    ihdr[9] = 6; // RGBA
    return std::fwrite(kPngSignature, 1, 8, f) == 8 && write_chunk(f, "IHDR", ihdr, 13) &&
        write_chunk(f, "IDAT", zlib.data(), uint32_t(zlib.size())) && write_chunk(f, "IEND", nullptr, 0);
}

} // namespace

int png_write_file(const char* path, const uint8_t* rgba, int width, int height)
{
    if (path == nullptr || rgba == nullptr || width <= 0 || height <= 0) {
        return -1;
    }
    // Match positions are 32-bit, so the scanline data must stay below 2 GiB.
    const uint64_t row = 1 + 4 * uint64_t(width);
    const uint64_t n = row * uint64_t(height);
    if (n > uint64_t(std::numeric_limits<int32_t>::max())) {
        return -1;
    }
    auto scanlines = allocate<uint8_t>(size_t(n));
    auto candidate = allocate<uint8_t>(size_t(row - 1));
    if (scanlines == nullptr || candidate == nullptr) {
        return -1;
    }
    filter_picture(rgba, size_t(width), size_t(height), scanlines.get(), candidate.get());
    candidate.reset();

    BitStream zlib;
    auto head = allocate<int32_t>(kHashSize);
    auto links = allocate<int32_t>(size_t(n));
    if (!zlib.start() || head == nullptr || links == nullptr) {
        return -1;
    }
    zlib.put_byte(0x78);
    zlib.put_byte(0x9C);
    MatchFinder(scanlines.get(), int32_t(n), head.get(), links.get()).compress(zlib);
    zlib.flush_to_byte();
    uint32_t adler = checksum_adler32(1, scanlines.get(), size_t(n));
    for (int shift = 24; shift >= 0; shift -= 8) {
        zlib.put_byte(uint8_t(adler >> shift));
    }
    head.reset();
    links.reset();
    scanlines.reset();
    if (zlib.failed() || zlib.size() > uint64_t(std::numeric_limits<int32_t>::max())) {
        return -1;
    }

    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) {
        return -1;
    }
    // A full disk shows up as a short write or only at the flush in fclose: either way
    // the file is not a picture and the caller must not count it as written. A cut-off
    // picture is removed too, or the texture dump, which never overwrites, would keep it.
    struct stat st;
    const bool regular = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
    bool written = write_png(f, uint32_t(width), uint32_t(height), zlib);
    written = written && std::ferror(f) == 0;
    written = std::fclose(f) == 0 && written;
    if (!written) {
        if (regular) {
            std::remove(path);
        }
        return -1;
    }
    return 0;
}
