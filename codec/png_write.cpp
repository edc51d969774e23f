#include "codec/png_write.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "codec/checksum.h"
#include "codec/deflate.h"
#include "codec/png_common.h"

namespace {

template <typename T> using Buffer = HeapBuffer<T>;

template <typename T> Buffer<T> allocate(size_t count)
{
    return Buffer<T>(static_cast<T*>(std::malloc(count * sizeof(T))));
}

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

bool write_png(std::FILE* f, uint32_t width, uint32_t height, const uint8_t* zlib, uint32_t zlib_size)
{
    uint8_t ihdr[13] = {};
    png_put_be32(ihdr, width);
    png_put_be32(ihdr + 4, height);
    ihdr[8] = 8; // bit depth
    ihdr[9] = 6; // RGBA
    return std::fwrite(kPngSignature, 1, 8, f) == 8 && write_chunk(f, "IHDR", ihdr, 13) &&
        write_chunk(f, "IDAT", zlib, zlib_size) && write_chunk(f, "IEND", nullptr, 0);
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
    if (n > kDeflateMaxInput) {
        return -1;
    }
    auto scanlines = allocate<uint8_t>(size_t(n));
    auto candidate = allocate<uint8_t>(size_t(row - 1));
    if (scanlines == nullptr || candidate == nullptr) {
        return -1;
    }
    filter_picture(rgba, size_t(width), size_t(height), scanlines.get(), candidate.get());
    candidate.reset();

    size_t zlib_size = 0;
    Buffer<uint8_t> zlib(deflate_zlib(scanlines.get(), size_t(n), &zlib_size));
    scanlines.reset();
    if (zlib == nullptr || zlib_size > uint64_t(std::numeric_limits<int32_t>::max())) {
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
    bool written = write_png(f, uint32_t(width), uint32_t(height), zlib.get(), uint32_t(zlib_size));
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
