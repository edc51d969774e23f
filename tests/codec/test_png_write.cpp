/*
 * Draws synthetic RGBA pictures, writes them as PNG files into a temporary folder and checks what
 * other programs make of them. libpng, ImageMagick, a Python script and the project's own decoder
 * are set against the source pixels, while pngcheck only judges the file itself. The pictures come
 * from make_picture with fixed seeds, so a failure repeats on the next run. The later tests cover
 * the choice of row filters, refused arguments, failed writes, overwriting and use from several
 * threads. A missing external tool fails its test instead of skipping it; only the full disk test
 * can skip.
 */
#include "codec/png_write.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <atomic>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "codec/png_read.h"
#include "tests/codec/png_peers.h"

namespace {

using png_peers::Bytes;

// The pixels are packed with no row padding, row 0 first, four bytes each with alpha last, so rgba
// holds width * height * 4 bytes: 140 for 7 x 5. The name serves as the trace label when a check
// fails.
struct Picture {
    std::string name;
    int width;
    int height;
    Bytes rgba;
};

// The generator is shared by all the calls of pixel, so the order of the loops (row, column,
// channel) is part of what a seed means: swapping them would change the random pictures. With w =
// 7, channel 3 of the pixel at x = 2, y = 1 lands at (1 * 7 + 2) * 4 + 3 = 39.
Picture make_picture(const std::string& name, int w, int h, uint32_t seed,
                     uint8_t (*pixel)(int x, int y, int c, std::mt19937& rng))
{
    std::mt19937 rng(seed);
    Picture p {name, w, h, Bytes(size_t(w) * size_t(h) * 4)};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 4; ++c)
                p.rgba[(size_t(y) * size_t(w) + size_t(x)) * 4 + size_t(c)] = pixel(x, y, c, rng);
        }
    }
    return p;
}

uint8_t noise(int, int, int, std::mt19937& rng) { return uint8_t(rng()); }
// The channels are 40, 90, 140 and 190. They differ from each other, so a mix-up of channel order
// shows even in a picture of one colour.
uint8_t flat(int, int, int c, std::mt19937&) { return uint8_t(40 + 50 * c); }
uint8_t zero(int, int, int, std::mt19937&) { return 0; }
uint8_t gradient(int x, int y, int c, std::mt19937& rng)
{
    // Alpha is opaque. The colours climb by c + 1 per column and 1 per row, wrapping past 255, and
    // about one value in four gets 0 to 2 added, so the filtered rows are nearly but not quite
    // constant.
    return c == 3 ? 255 : uint8_t(x * (c + 1) + y + (rng() % 4 == 0 ? rng() % 3 : 0));
}
// Areas of noise, runs and smooth colour, like a texture page.
uint8_t mixed(int x, int y, int c, std::mt19937& rng)
{
    // The picture is cut into 64 x 64 tiles whose kind goes by the tile's column plus row, modulo
    // 3. The tile at x = 64, y = 128 has 1 + 2 = 3 and is noise again.
    if ((x / 64 + y / 64) % 3 == 0)
        return uint8_t(rng());
    // Vertical stripes 8 pixels wide, each 16 above the last, so a row has runs of equal pixels.
    // The value wraps, repeating every 128 columns.
    if ((x / 64 + y / 64) % 3 == 1)
        return uint8_t((x / 8) * 16 + c);
    return uint8_t(x + y * c);
}

// Small enough for the pure-Python check; 200 x 60 makes scanlines beyond the 32 KiB window.
std::vector<Picture> small_pictures()
{
    // For the 200 x 60 picture a scanline is 200 * 4 bytes plus one filter byte, and 801 * 60 =
    // 48060 bytes is more than 32768.
    return {make_picture("1 x 1", 1, 1, 1, noise),
            make_picture("7 x 5 noise", 7, 5, 2, noise),
            make_picture("flat 33 x 20", 33, 20, 3, flat),
            make_picture("zeros 16 x 16", 16, 16, 4, zero),
            make_picture("gradient 200 x 60", 200, 60, 5, gradient),
            make_picture("one column", 1, 40, 6, gradient)};
}

// A sprite: clear around a shaded disc, as a dumped texture with transparency.
uint8_t sprite(int x, int y, int c, std::mt19937&)
{
    // The disc has radius 60 and its centre at (100, 70), the middle of the 200 x 140 picture.
    const int dx = x - 100, dy = y - 70;
    const bool inside = dx * dx + dy * dy < 60 * 60;
    if (c == 3)
        return inside ? 255 : 0;
    // Inside the disc the sum stays between about 12 and 228, so it never wraps. Clear pixels have
    // zero colour as well as zero alpha.
    return inside ? uint8_t(120 + dx * (c + 1) / 2 - dy) : 0;
}

// Many blocks of each kind: stored (noise), fixed and per-block codes (the rest).
std::vector<Picture> large_pictures()
{
    // The 300 x 301 noise comes to 1201 * 301 = 361501 bytes of scanlines. A stored deflate block
    // holds at most 65535, so storing it takes at least six blocks.
    return {make_picture("mixed 1024 x 512", 1024, 512, 7, mixed), make_picture("noise 300 x 301", 300, 301, 8, noise),
            make_picture("flat 1024 x 64", 1024, 64, 9, flat), make_picture("sprite 200 x 140", 200, 140, 10, sprite),
            make_picture("gradient 640 x 480", 640, 480, 11, gradient)};
}

// Every call with the same dir writes the same out.png, so a caller must finish with one picture
// before writing the next. The check does not stop the test: the path comes back even when the
// write failed.
std::string write_picture(const png_peers::TempDir& dir, const Picture& p)
{
    std::string path = dir.file("out.png");
    EXPECT_EQ(png_write_file(path.c_str(), p.rgba.data(), p.width, p.height), 0);
    return path;
}

TEST(PngWrite, LibpngAndOurReaderGiveBackThePixels)
{
    png_peers::TempDir dir;
    auto pictures = small_pictures();
    for (auto& p : large_pictures())
        pictures.push_back(std::move(p));
    for (const Picture& p : pictures) {
        SCOPED_TRACE(p.name);
        Bytes file = png_peers::read_file(write_picture(dir, p));
        Bytes decoded;
        int w = 0, h = 0;
        ASSERT_TRUE(png_peers::libpng_decode(file, decoded, w, h));
        EXPECT_EQ(w, p.width);
        EXPECT_EQ(h, p.height);
        EXPECT_TRUE(decoded == p.rgba);

        char message[128] = "";
        // The decoder hands over a malloc'd buffer that the caller frees. The comparison below is
        // an EXPECT, which lets the test go on to the free when the pixels differ.
        uint8_t* ours = png_decode(file.data(), file.size(), &w, &h, message, sizeof message);
        ASSERT_NE(ours, nullptr) << message;
        EXPECT_TRUE(Bytes(ours, ours + p.rgba.size()) == p.rgba);
        std::free(ours);
    }
}

TEST(PngWrite, ImageMagickReadsBackThePixels)
{
    std::string magick = png_peers::imagemagick();
    ASSERT_FALSE(magick.empty()) << "ImageMagick not found";
    png_peers::TempDir dir;
    auto pictures = large_pictures();
    pictures.push_back(make_picture("7 x 5 noise", 7, 5, 2, noise));
    for (const Picture& p : pictures) {
        SCOPED_TRACE(p.name);
        const std::string path = write_picture(dir, p);
        // Raw RGBA output has no header, and at 8 bits a channel its bytes line up one for one
        // with Picture::rgba.
        const std::string raw = dir.file("back.rgba");
        int status = 0;
        std::string out = png_peers::run_output(
            png_peers::quoted(magick) + " " + png_peers::quoted(path) + " -depth 8 rgba:" + png_peers::quoted(raw),
            &status);
        ASSERT_EQ(status, 0) << out;
        EXPECT_TRUE(png_peers::read_file(raw) == p.rgba);
    }
}

TEST(PngWrite, PythonZlibAcceptsTheStreamAndTheCrcs)
{
    std::string python = png_peers::python();
    ASSERT_FALSE(python.empty()) << "python3 with zlib not found";
    png_peers::TempDir dir;
    for (const Picture& p : small_pictures()) {
        SCOPED_TRACE(p.name);
        std::string path = write_picture(dir, p);
        png_peers::write_file(dir.file("raw"), p.rgba);
        int status = 0;
        std::string out = png_peers::run_output(
            png_peers::quoted(python) + " " + png_peers::quoted(png_peers::source_dir() + "/png_peer.py") + " check " +
                png_peers::quoted(path) + " " + png_peers::quoted(dir.file("raw")) + " " + std::to_string(p.width) +
                " " + std::to_string(p.height),
            &status);
        EXPECT_EQ(status, 0) << out;
        // The leading newline asks for a line that starts with ok after some earlier output, so a
        // word that merely contains ok does not pass.
        EXPECT_NE(out.find("\nok"), std::string::npos) << out;
    }
}

TEST(PngWrite, PngcheckAcceptsTheFiles)
{
    std::string pngcheck = png_peers::pngcheck();
    ASSERT_FALSE(pngcheck.empty()) << "pngcheck not found (package pngcheck)";
    png_peers::TempDir dir;
    auto pictures = small_pictures();
    // Adds the mixed 1024 x 512 picture, the first in large_pictures; reordering that list changes
    // what is checked here.
    pictures.push_back(large_pictures()[0]);
    for (const Picture& p : pictures) {
        SCOPED_TRACE(p.name);
        std::string path = write_picture(dir, p);
        int status = 0;
        std::string out =
            png_peers::run_output(png_peers::quoted(pngcheck) + " -v " + png_peers::quoted(path), &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;
    }
}

// The filter types the writer chose, one per row, as Python's zlib unpacks them.
std::string chosen_filters(const png_peers::TempDir& dir, const Picture& p, const std::string& python)
{
    std::string path = write_picture(dir, p);
    png_peers::write_file(dir.file("raw"), p.rgba);
    std::string out = png_peers::run_output(png_peers::quoted(python) + " " +
                                            png_peers::quoted(png_peers::source_dir() + "/png_peer.py") + " check " +
                                            png_peers::quoted(path) + " " + png_peers::quoted(dir.file("raw")) + " " +
                                            std::to_string(p.width) + " " + std::to_string(p.height));
    // For "filters 1 2 2 2" and a newline at the start of the output, at is 0 and the newline is
    // at 15, so 15 - 0 - 8 = 7 characters are kept. Without the label the whole output is
    // returned, and the failed comparison then shows what the script said.
    size_t at = out.find("filters ");
    return at == std::string::npos ? out : out.substr(at + 8, out.find('\n', at) - at - 8);
}

// The expected digits are PNG filter types: 0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth. On the later
// flat rows Paeth also predicts the byte above and gives all zeros, so Up wins only by its lower
// number. The seed is 0 throughout because flat and zero ignore the generator.
TEST(PngWrite, FilterChoiceByLowestScoreTiesToTheLowerType)
{
    std::string python = png_peers::python();
    ASSERT_FALSE(python.empty()) << "python3 with zlib not found";
    png_peers::TempDir dir;
    // Flat colour: Sub zeroes row 0 after its first pixel (Paeth scores the same and
    // loses the tie), Up zeroes every later row.
    EXPECT_EQ(chosen_filters(dir, make_picture("flat", 5, 4, 0, flat), python), "1 2 2 2");
    // On zero rows all five filters give zeros, so each row is a full tie and goes to type 0.
    EXPECT_EQ(chosen_filters(dir, make_picture("zeros", 5, 4, 0, zero), python), "0 0 0 0");
    // One pixel a row: every filter of row 0 is the row itself, so None keeps it.
    EXPECT_EQ(chosen_filters(dir, make_picture("column", 1, 3, 0, flat), python), "0 2 2");
}

// True for anything stat can reach, devices and folders included, which is why it also serves to
// look for /dev/full.
bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

TEST(PngWrite, Failures)
{
    png_peers::TempDir dir;
    const Bytes pixel = {1, 2, 3, 4};
    std::string in_missing_folder = dir.file("no/such/folder/x.png");
    EXPECT_EQ(png_write_file(in_missing_folder.c_str(), pixel.data(), 1, 1), -1);
    EXPECT_FALSE(exists(in_missing_folder));

    // The buffer holds a single pixel, so the writer has to refuse these sizes before it reads
    // pixels. The last pair would need 2^62 bytes.
    for (auto [w, h] : std::vector<std::pair<int, int>> {{0, 1}, {1, 0}, {-1, 1}, {1, -5}, {1 << 30, 1 << 30}}) {
        std::string path = dir.file("bad_size.png");
        EXPECT_EQ(png_write_file(path.c_str(), pixel.data(), w, h), -1) << w << " x " << h;
        EXPECT_FALSE(exists(path));
    }
    EXPECT_EQ(png_write_file(nullptr, pixel.data(), 1, 1), -1);
    EXPECT_EQ(png_write_file(dir.file("null.png").c_str(), nullptr, 1, 1), -1);
}

// A full disk must not pass for a written file: the export counts on it.
TEST(PngWrite, FullDiskIsAFailure)
{
    if (!exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    Picture p = make_picture("noise", 64, 64, 3, noise);
    EXPECT_EQ(png_write_file("/dev/full", p.rgba.data(), p.width, p.height), -1);
    // One pixel makes a file so small that buffered output could hold all of it, and the error
    // would then appear only at the flush or close.
    Picture tiny = make_picture("one pixel", 1, 1, 3, noise);
    EXPECT_EQ(png_write_file("/dev/full", tiny.rgba.data(), 1, 1), -1);
}

// Writes with the process's file size limit at 1000 bytes; 0 when the writer reported the
// failure and left no file. Runs in a child process: the limit stays there.
[[noreturn]] void write_under_size_limit(const std::string& path, const Picture& p)
{
    // By default SIGXFSZ kills the process when a write passes the limit. Ignored, it lets the
    // write fail with EFBIG, so the writer gets to handle the error.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    limit.rlim_cur = 1000;
    limit.rlim_max = 1000;
    setrlimit(RLIMIT_FSIZE, &limit);
    int result = png_write_file(path.c_str(), p.rgba.data(), p.width, p.height);
    // _Exit ends the child without running destructors or exit handlers, which belong to the
    // parent's test run.
    std::_Exit(result == -1 && !exists(path) ? 0 : 1);
}

// A file cut short: -1, and no broken picture left behind.
TEST(PngWrite, ShortWriteLeavesNoFile)
{
    png_peers::TempDir dir;
    // 64 * 64 * 4 = 16384 bytes of noise do not compress, so the file is sure to pass the 1000
    // byte limit.
    Picture p = make_picture("noise", 64, 64, 3, noise);
    EXPECT_EXIT(write_under_size_limit(dir.file("cut.png"), p), ::testing::ExitedWithCode(0), "");
}

TEST(PngWrite, ReplacesAnExistingFile)
{
    png_peers::TempDir dir;
    std::string path = dir.file("old.png");
    png_peers::write_file(path, Bytes(100000, 'o'));
    Picture p = make_picture("1 x 1", 1, 1, 1, noise);
    ASSERT_EQ(png_write_file(path.c_str(), p.rgba.data(), 1, 1), 0);
    Bytes file = png_peers::read_file(path);
    // If the old file were not cut to the new length, its size would still be 100000.
    EXPECT_LT(file.size(), 100u);
    int w = 0, h = 0;
    uint8_t* back = png_decode(file.data(), file.size(), &w, &h, nullptr, 0);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(Bytes(back, back + 4) == p.rgba);
    std::free(back);
}

// The mods check and the export run on worker threads beside the main thread: the
// shared tables (the CRC table, the fixed codes of the reader) are built once, whoever
// comes first.
TEST(PngWrite, WritersAndReadersOnSeveralThreads)
{
    png_peers::TempDir dir;
    std::vector<std::thread> threads;
    std::atomic<int> good {0};
    for (int t = 0; t < 6; ++t) {
        // Each thread has its own seed, picture and file; only dir and good are shared, and both
        // outlive the threads because of the joins below. t is captured by value since the loop
        // goes on changing it.
        threads.emplace_back([&dir, &good, t] {
            Picture p = make_picture("noise", 40, 30, uint32_t(t), gradient);
            std::string path = dir.file("thread" + std::to_string(t) + ".png");
            int w = 0, h = 0;
            uint8_t* back = nullptr;
            if (png_write_file(path.c_str(), p.rgba.data(), p.width, p.height) == 0) {
                back = png_load_file(path.c_str(), &w, &h, nullptr, 0);
            }
            if (back != nullptr && Bytes(back, back + p.rgba.size()) == p.rgba)
                ++good;
            // back is still null when the write or the load failed, and free accepts null. Such a
            // thread just does not count, so the total falls short of 6.
            std::free(back);
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(good.load(), 6);
}

} // namespace
