// PNG decoding against libpng on the same files (written by libpng with its default
// filtering and compression), every colour type from 64x64 to 2048x2048, printed as the
// speed ratio (above 1: ours is faster) with the goal beside it. Our pixels are compared with libpng's once, outside the timing.
// libpng is asked for the same 8-bit RGBA our reader gives. Then writing the same RGBA
// pictures as files, against libpng at its default settings: size and speed.
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "codec/png_read.h"
#include "codec/png_write.h"
#include "tests/codec/png_peers.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Pairs a row label with a complete PNG file held in memory. The decoding and the writing tables
// both start from these.
struct Sample {
    std::string name;
    Bytes file;
};

// A texture-like picture: noisy areas, flat runs and gradients.
uint8_t texel(int x, int y, int c, std::mt19937& rng)
{
    // Tiles of 64 pixels take turns along both axes: (0,0) falls in a noisy one, (64,0) in flat
    // runs, (128,0) in a gradient. A 64x64 picture lies wholly in the first tile, so it is all
    // noise. The generator advances only in noisy tiles.
    switch ((x / 64 + y / 64) % 3) {
    case 0: return uint8_t((x + y) / 2 + c * 30 + rng() % 16);
    // Steps by 32 every 16 pixels: in channel 0, x from 64 to 79 gives 128 and from 80 to 95 gives
    // 160. Sums past 255 wrap in the cast.
    case 1: return uint8_t((x / 16) * 32 + c * 8);
    default: return uint8_t(x * (c + 1) + y);
    }
}

// Draws the whole picture into rows first, then has libpng compress them into a vector. The seed
// is fixed, so the same arguments draw the same pixels in every run.
Bytes libpng_encode(int width, int height, int type, int depth, int interlace)
{
    std::mt19937 rng(11);
    const int channels = type == PNG_COLOR_TYPE_RGBA ? 4
        : type == PNG_COLOR_TYPE_RGB                 ? 3
        : type == PNG_COLOR_TYPE_GRAY_ALPHA          ? 2
                                                     : 1;
    // Holds for depths 8 and 16; a depth below 8 would give 0 bytes a sample and empty rows.
    const int bytes = depth / 8;
    std::vector<Bytes> rows(size_t(height), Bytes(size_t(width) * size_t(channels * bytes)));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                uint8_t v = texel(x, y, c, rng);
                if (type == PNG_COLOR_TYPE_PALETTE)
                    v = uint8_t(v % 200);
                // A 16-bit sample repeats its byte, so 0x12 becomes 0x1212.
                for (int b = 0; b < bytes; ++b)
                    rows[size_t(y)][size_t((x * channels + c) * bytes + b)] = v;
            }
        }
    }
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng hands the file over piece by piece; the pointer to out comes back through
    // png_get_io_ptr, so out has to stay in place until png_write_end is done.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, size_t n) {
            auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), depth, type, interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The palette has to be set before png_write_info, which writes it ahead of the pixels.
    // Indices stop at 199, so they stay inside the 256 entries.
    if (type == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[256];
        for (int i = 0; i < 256; ++i)
            palette[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)};
        png_set_PLTE(png, info, palette, 256);
    }
    png_write_info(png, info);
    if (depth == 16)
        png_set_swap(png); // rows hold equal bytes: order does not matter
    std::vector<png_bytep> pointers;
    for (auto& r : rows)
        pointers.push_back(r.data());
    // Takes all rows at once because Adam7 goes over the picture in seven passes; png_write_image
    // runs those passes itself.
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The peer of png_write_file: opening and closing the file are inside the timed work. Expects
// tightly packed RGBA, width * 4 bytes a row.
void libpng_write_file(const char* path, const Bytes& rgba, int width, int height)
{
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr)
        return;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, rgba.data() + size_t(y) * size_t(width) * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// Gives the length in bytes, or -1 if the file can't be opened.
long file_size(const char* path)
{
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr)
        return -1;
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    std::fclose(f);
    return size;
}

// Decodes each sample to RGBA once, untimed, so both writers get identical pixels whatever the
// sample's own colour type.
void bench_writing(const std::vector<Sample>& samples)
{
    png_peers::TempDir dir;
    const std::string ours_path = dir.file("ours.png");
    const std::string theirs_path = dir.file("libpng.png");
    // The size is ours against libpng's default level, whose files users compare with the
    // dump's: at most 1.05 is the goal.
    std::printf("\n%-26s %10s %10s %8s %8s %12s %12s %8s\n", "writing", "ours KiB", "libpng KiB", "size", "goal",
                "ours MP/s", "libpng MP/s", "ratio");
    for (const Sample& s : samples) {
        Bytes rgba;
        int w = 0, h = 0;
        if (!png_peers::libpng_decode(s.file, rgba, w, h))
            continue;
        // Each side keeps its fastest of three single writes, and each write replaces the file
        // before it; the sizes below are read from the last one.
        double ours = best_seconds(3, 1, [&] { png_write_file(ours_path.c_str(), rgba.data(), w, h); });
        double libpng = best_seconds(3, 1, [&] { libpng_write_file(theirs_path.c_str(), rgba, w, h); });
        double mp = double(w) * h / 1e6;
        const long ours_size = file_size(ours_path.c_str());
        const long theirs_size = file_size(theirs_path.c_str());
        // The two ratios read in opposite directions: size is ours over libpng's, so lower is
        // better, while speed is libpng's time over ours, so higher is better.
        std::printf("%-26s %10ld %10ld %8.3f %8s %12.1f %12.1f %8.2f\n", s.name.c_str(), ours_size / 1024,
                    theirs_size / 1024, double(ours_size) / double(theirs_size), "<= 1.05", mp / ours, mp / libpng,
                    libpng / ours);
    }
}

} // namespace

int main()
{
    struct Kind {
        const char* name;
        int type;
        int depth;
        int interlace;
    };
    // The order matters: each kind yields four samples, one a side, and the writing table picks
    // its samples by index.
    const Kind kinds[] = {
        {"RGBA", PNG_COLOR_TYPE_RGBA, 8, PNG_INTERLACE_NONE},
        {"RGB", PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE},
        {"RGB16", PNG_COLOR_TYPE_RGB, 16, PNG_INTERLACE_NONE},
        {"palette", PNG_COLOR_TYPE_PALETTE, 8, PNG_INTERLACE_NONE},
        {"grey", PNG_COLOR_TYPE_GRAY, 8, PNG_INTERLACE_NONE},
        {"grey16", PNG_COLOR_TYPE_GRAY, 16, PNG_INTERLACE_NONE},
        {"grey+alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, PNG_INTERLACE_NONE},
        {"RGBA Adam7", PNG_COLOR_TYPE_RGBA, 8, PNG_INTERLACE_ADAM7},
        {"RGB Adam7", PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_ADAM7},
    };
    std::vector<Sample> samples;
    for (const Kind& k : kinds) {
        for (int side : {64, 256, 1024, 2048}) {
            char name[64];
            std::snprintf(name, sizeof name, "%s %dx%d", k.name, side, side);
            samples.push_back({name, libpng_encode(side, side, k.type, k.depth, k.interlace)});
        }
    }
    std::printf("Both check every chunk CRC and the Adler-32.\n");
    std::printf("%-26s %10s %12s %12s %8s %8s\n", "picture", "file KiB", "ours MP/s", "libpng MP/s", "ratio", "goal");
    for (const Sample& s : samples) {
        int w = 0, h = 0;
        Bytes reference;
        // Also supplies the width and height that the repeats and the megapixels are worked out
        // from.
        png_peers::libpng_decode(s.file, reference, w, h);
        int ow = 0, oh = 0;
        // The caller owns the decoded pixels and releases them with std::free. A null result
        // counts as differing pixels.
        uint8_t* first = png_decode(s.file.data(), s.file.size(), &ow, &oh, nullptr, 0);
        const bool same = first != nullptr && std::equal(reference.begin(), reference.end(), first);
        std::free(first);
        // Enough repeats that a round lasts some milliseconds; the two take turns, so that
        // a busy spell of the machine falls on both.
        const int repeats = std::max(1, int((1u << 20) / (size_t(w) * size_t(h))));
        // The repeats make a round cover about a megapixel: 256 decodes at 64x64, 16 at 256x256,
        // one at 1024x1024. At 2048x2048 the division gives 0, which max lifts to 1.
        double ours = 1e30, libpng = 1e30;
        for (int round = 0; round < 7; ++round) {
            // One round here returns the mean time of a decode over the repeats; the outer loop
            // keeps the lowest of seven such means.
            ours = std::min(ours, best_seconds(1, repeats, [&] {
                                std::free(png_decode(s.file.data(), s.file.size(), &ow, &oh, nullptr, 0));
                            }));
            libpng = std::min(libpng, best_seconds(1, repeats, [&] {
                                  // A fresh vector each run puts allocating and freeing the pixels
                                  // inside libpng's time, as the free does on our side.
                                  Bytes out;
                                  int lw = 0, lh = 0;
                                  png_peers::libpng_decode(s.file, out, lw, lh);
                              }));
        }
        double mp = double(w) * h / 1e6;
        // A mismatch only adds a note to the row; the exit code stays 0.
        std::printf("%-26s %10zu %12.1f %12.1f %8.2f %8s%s\n", s.name.c_str(), s.file.size() / 1024, mp / ours,
                    mp / libpng, libpng / ours, ">= 1.2", same ? "" : "  (pixels differ!)");
        std::fflush(stdout);
    }
    // A sample's index is 4 * kind + side: these are RGBA at 256 and 1024, RGB at 1024, and
    // grey+alpha at 256 (25 = 4 * 6 + 1).
    bench_writing({samples[1], samples[2], samples[6], samples[25]});
    return 0;
}
