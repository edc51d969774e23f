/*
 * Tests the PNG reader on files built byte by byte and on pictures made by Python and ImageMagick.
 * PngBuilder strings chunks together without judging them, so the same code makes good and damaged
 * files. decode runs the reader and copies its result into a Decoded, which is compared either
 * with libpng's pixels for the same file or with pixels written out in the test. The failure tests
 * pin down the exact messages and check that the outputs stay untouched, and others fix where the
 * reader is more lenient than libpng.
 */
#include "codec/png_read.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/codec/png_peers.h"
#include "tests/support/hang_guard.h"

namespace {

using png_peers::Bytes;

// Width and height start at -7, which no picture can have, so a test can see whether a failed
// decode wrote to them.
struct Decoded {
    bool ok = false;
    Bytes rgba;
    int width = -7;
    int height = -7;
    std::string message;
};

Decoded decode(const Bytes& file)
{
    Decoded d;
    // If the decoder fails without writing a message, this text turns up in the result and the
    // comparison shows it.
    char message[128] = "untouched";
    uint8_t* pixels = png_decode(file.data(), file.size(), &d.width, &d.height, message, sizeof message);
    d.ok = pixels != nullptr;
    if (pixels) {
        // The pixels are four bytes each whatever the file's format. They are copied out because
        // the decoder's buffer belongs to the caller, who must release it with free.
        d.rgba.assign(pixels, pixels + size_t(d.width) * size_t(d.height) * 4);
        std::free(pixels);
    } else {
        d.message = message;
    }
    return d;
}

// --- PNG files built byte by byte ---

void put32(Bytes& b, uint32_t v)
{
    // PNG stores integers with the high byte first: 0x01020304 is written as 01 02 03 04.
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(uint8_t(v >> s));
}

// Appends chunks in the order of the calls, and each call returns the builder so that calls can be
// chained. Nothing is checked: missing, repeated, misplaced or impossible chunks come out as
// asked, which the failure tests rely on.
class PngBuilder {
public:
    PngBuilder() : bytes_ {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A} {}

    // Writes length, type, data and CRC. The type must point to at least four bytes, and just four
    // are taken, letters or not.
    PngBuilder& chunk(const char* type, const Bytes& data, bool good_crc = true)
    {
        // The length counts the data alone, without the type or the CRC.
        put32(bytes_, uint32_t(data.size()));
        Bytes body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        bytes_.insert(bytes_.end(), body.begin(), body.end());
        // PNG's CRC covers the type and the data but not the length, hence the separate body.
        uint32_t crc = uint32_t(crc32(0, body.data(), uInt(body.size())));
        // The complement differs from the right CRC in every bit, so it can't match by chance.
        put32(bytes_, good_crc ? crc : ~crc);
        return *this;
    }
    // Depth, type and interlace are written as given, even when PNG forbids them. Compression and
    // filter method are 0, the only values PNG defines; a test that needs others builds the 13
    // bytes itself.
    PngBuilder& ihdr(uint32_t w, uint32_t h, int depth, int type, int interlace = 0)
    {
        Bytes d;
        put32(d, w);
        put32(d, h);
        d.insert(d.end(), {uint8_t(depth), uint8_t(type), 0, 0, uint8_t(interlace)});
        return chunk("IHDR", d);
    }
    PngBuilder& idat(const Bytes& zlib_stream) { return chunk("IDAT", zlib_stream); }
    PngBuilder& iend() { return chunk("IEND", {}); }
    PngBuilder& raw(const Bytes& b)
    {
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return *this;
    }
    // Returns a copy, so the builder keeps its bytes and could be extended further.
    Bytes done() const { return bytes_; }

private:
    Bytes bytes_;
};

Bytes zlib_of(const Bytes& raw)
{
    // compressBound gives room for the worst case. compress2 then replaces size with the length
    // really used, and the vector is cut to that.
    uLongf size = compressBound(uLong(raw.size()));
    Bytes out(size);
    compress2(out.data(), &size, raw.data(), uLong(raw.size()), 9);
    out.resize(size);
    return out;
}

// A 2 x 2 RGBA picture, unfiltered, and its pixels.
const Bytes kSmallScanlines = {0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 9, 10, 11, 12, 13, 14, 15, 16};
// The scanlines above without their filter bytes, which stand at index 0 and 9: each row is 1 + 2
// * 4 = 9 bytes.
const Bytes kSmallPixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

Bytes small_png() { return PngBuilder().ihdr(2, 2, 8, 6).idat(zlib_of(kSmallScanlines)).iend().done(); }

// --- Against libpng on pictures made by independent writers ---

// Our pixels of the file against libpng's; *ours, when given, gets ours.
void expect_bytes_same_as_libpng(const Bytes& file, Decoded* ours = nullptr)
{
    Bytes reference;
    int w = 0, h = 0;
    // A failed ASSERT leaves only this helper, not the test that called it. A caller that needs
    // the pixels must therefore check its Decoded afterwards.
    ASSERT_TRUE(png_peers::libpng_decode(file, reference, w, h));
    Decoded d = decode(file);
    ASSERT_TRUE(d.ok) << d.message;
    EXPECT_EQ(d.width, w);
    EXPECT_EQ(d.height, h);
    // Compared inside EXPECT_TRUE so that a mismatch reports a plain false and not two dumps of
    // pixel bytes.
    EXPECT_TRUE(d.rgba == reference);
    // Reached only when both decoders accepted the file; otherwise the caller's Decoded keeps ok
    // == false.
    if (ours)
        *ours = d;
}

void expect_same_as_libpng(const std::string& path, const std::string& label)
{
    SCOPED_TRACE(label);
    Bytes file = png_peers::read_file(path);
    // An unreadable or empty file is reported here, apart from a decoder failure.
    ASSERT_FALSE(file.empty());
    expect_bytes_same_as_libpng(file);
}

struct Header {
    int depth, type, interlace;
    bool trns;
};

// Reads what a picture really contains, so a test can tell whether the tool that made it did as
// asked. The file must be a PNG with IHDR as its first chunk.
Header header_of(const Bytes& file)
{
    // IHDR's data start at 16, after the 8-byte signature, the length and the type. Width and
    // height take 8 bytes, so depth is at 24, colour type at 25 and interlace at 28.
    Header h {file[24], file[25], file[28], false};
    for (size_t p = 8; p + 12 <= file.size();) {
        uint32_t length = uint32_t(file[p]) << 24 | file[p + 1] << 16 | file[p + 2] << 8 | file[p + 3];
        if (std::string(file.begin() + long(p) + 4, file.begin() + long(p) + 8) == "tRNS")
            h.trns = true;
        // Length, type and CRC add 12 bytes to a chunk's data, so this lands on the next chunk's
        // length field.
        p += 12 + length;
    }
    return h;
}

// Rows are unfiltered in a buffer of two, the second ending where the buffer ends:
// pixels of three or six bytes, moved four or eight bytes at a time, must stop short of
// the last one. Every row of a case has the same filter, the first one included.
TEST(PngRead, RgbRowEndingAtItsBuffersEndEveryFilter)
{
    struct Case {
        int depth;
        uint32_t width, height;
    };
    // Width 1 makes the whole row a single pixel of 3 or 6 bytes, with no room at all for a wider
    // move. The others end after 2, 5 and 64 pixels, so the last pixel falls at different offsets.
    const Case cases[] = {{8, 1, 2}, {8, 2, 2}, {8, 5, 2}, {8, 64, 2}, {16, 1, 2}, {16, 2, 2}, {16, 5, 3}, {16, 64, 64}};
    uint32_t seed = 7;
    for (const Case& c : cases) {
        // PNG defines filter types 0 to 4, and random bytes are valid input for each, since
        // unfiltering adds modulo 256.
        for (int filter = 0; filter <= 4; ++filter) {
            Bytes scanlines;
            for (uint32_t row = 0; row < c.height; ++row) {
                scanlines.push_back(uint8_t(filter));
                // An RGB row has width * 3 samples of one or two bytes: 5 pixels at depth 16 make
                // 5 * 3 * 2 = 30 bytes.
                for (uint32_t i = 0; i < c.width * 3 * uint32_t(c.depth / 8); ++i) {
                    seed = seed * 1103515245u + 12345u;
                    // The low bits of such a generator repeat after a few steps, so the byte is
                    // taken from bits 16 to 23. The seed runs on through the cases, which gives
                    // each one other data.
                    scanlines.push_back(uint8_t(seed >> 16));
                }
            }
            const Bytes file = PngBuilder().ihdr(c.width, c.height, c.depth, 2).idat(zlib_of(scanlines)).iend().done();
            SCOPED_TRACE("depth " + std::to_string(c.depth) + ", filter " + std::to_string(filter) + ", " +
                         std::to_string(c.width) + "x" + std::to_string(c.height));
            expect_bytes_same_as_libpng(file);
        }
    }
}

TEST(PngRead, EveryColourTypeAndDepthFromPythonMatchesLibpng)
{
    std::string python = png_peers::python();
    // A missing Python fails the test, since a silent skip would hide that nothing was compared.
    ASSERT_FALSE(python.empty()) << "python3 with zlib not found: cannot make the test pictures";
    png_peers::TempDir dir;
    // The depths PNG allows for each colour type; the failure table tests some of the forbidden
    // pairs.
    const std::vector<std::pair<int, std::vector<int>>> depths = {
        {0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
    // At 1 x 1 all but the first Adam7 pass are empty. The odd widths leave rows that end inside a
    // byte: 13 pixels at depth 1 take 2 bytes with 3 bits unused.
    const int sizes[][2] = {{1, 1}, {13, 9}, {37, 21}};
    std::ostringstream lines;
    std::vector<std::string> names;
    int seed = 1;
    for (const auto& [type, list] : depths) {
        for (int depth : list) {
            for (int interlace = 0; interlace <= 1; ++interlace) {
                // Types 4 and 6 carry their own alpha channel and may have no tRNS, so only types
                // 0, 2 and 3 get a second round with one.
                for (int trns = 0; trns <= (type == 0 || type == 2 || type == 3 ? 1 : 0); ++trns) {
                    for (const auto& size : sizes) {
                        char file[64];
                        std::snprintf(file, sizeof file, "t%dd%di%dk%d_%d.png", type, depth, interlace, trns, size[0]);
                        std::string name = dir.file(file);
                        // One line per picture: path, colour type, depth, interlace, tRNS, width,
                        // height and seed. Fields are split by spaces and must keep the order
                        // png_peer.py reads them in.
                        lines << name << ' ' << type << ' ' << depth << ' ' << interlace << ' ' << trns << ' '
                              << size[0] << ' ' << size[1] << ' ' << seed++ << '\n';
                        names.push_back(name);
                    }
                }
            }
        }
    }
    // Pictures whose scanlines outgrow inflate's window, so rows arrive in several parts.
    for (int depth : {8, 16}) {
        for (int interlace = 0; interlace <= 1; ++interlace) {
            std::string name = dir.file("large" + std::to_string(depth) + "i" + std::to_string(interlace) + ".png");
            // At depth 8 the scanlines hold 143 * (1 + 181 * 4) = 103,675 bytes, over three times
            // inflate's 32 KB window.
            lines << name << " 6 " << depth << ' ' << interlace << " 0 181 143 " << seed++ << '\n';
            names.push_back(name);
        }
    }
    const std::string list = lines.str();
    png_peers::write_file(dir.file("list"), Bytes(list.begin(), list.end()));
    int status = 0;
    // A single Python process makes the whole list from its standard input, which spares one
    // interpreter start per picture.
    std::string out = png_peers::run_output(png_peers::quoted(python) + " " +
                                                png_peers::quoted(png_peers::source_dir() + "/png_peer.py") +
                                                " make-many < " + png_peers::quoted(dir.file("list")),
                                            &status);
    // Without this check a failed script would show up as a long row of missing pictures.
    ASSERT_EQ(status, 0) << out;
    for (const auto& name : names)
        expect_same_as_libpng(name, name);
}

// Used both when the pictures are ordered and when they are read back, so the two loops agree on
// the names. Height is not part of a name: two cases that differ in height alone would overwrite
// each other.
std::string picture_name(int type, int depth, int width, int interlace, int broken)
{
    return "t" + std::to_string(type) + "d" + std::to_string(depth) + "w" + std::to_string(width) + "i" +
        std::to_string(interlace) + "b" + std::to_string(broken) + ".png";
}

// Pictures of one colour compressed as far as zlib goes, in every colour type, bit depth
// and interlacing: one whose pixels (four bytes each) outnumber 1032 times its compressed
// image data is refused from its header, before anything is inflated (its deflate data
// broken gets the same answer), so a 2 KB file can't make 64 MiB; every other decodes as
// libpng decodes it. 8-bit RGBA and the 16-bit formats of three and four channels are never
// that dense, and a picture of at most 256 x 256 is never refused.
TEST(PngRead, PixelsBeyondWhatTheirImageDataHoldsAreRefusedBeforeInflating)
{
    const std::string python = png_peers::python();
    ASSERT_FALSE(python.empty()) << "python3 with zlib not found: cannot make the test pictures";
    png_peers::TempDir dir;
    struct Case {
        int type, depth, width, height;
        bool refused;
    };
    // Deflate turns one compressed byte into at most 1032. Palette data at depth 1 grow a further
    // 32 times on the way to RGBA, so they can pass that bound by far: 8192 x 2048 pixels are
    // 67,108,864 bytes, while 2,132 * 1032 is only 2,200,224. 8-bit RGBA doesn't grow after
    // inflating, so it can't pass it.
    const Case cases[] = {
        {3, 1, 8192, 2048, true}, // 2,132 bytes for 64 MiB decoded
        {3, 2, 4096, 1024, true},  {3, 4, 4096, 1024, true},  {3, 8, 4096, 1024, true},
        {0, 1, 4096, 1024, true},  {0, 2, 4096, 1024, true},  {0, 4, 4096, 1024, true},
        {0, 8, 4096, 1024, true},  {0, 16, 4096, 1024, true}, {4, 8, 4096, 1024, true},
        {2, 8, 4096, 1024, true},  {6, 8, 1024, 512, false},  {4, 16, 1024, 512, false},
        {2, 16, 1024, 512, false}, {6, 16, 1024, 512, false}, {3, 1, 512, 512, true},
        // At most the console's largest texture: decoded whatever its file.
        {3, 1, 256, 256, false},   {0, 8, 96, 64, false},
    };
    std::ostringstream lines;
    std::vector<std::string> names;
    for (const Case& c : cases) {
        for (int interlace = 0; interlace <= 1; ++interlace) {
            // Only refused pictures get a broken twin, because a broken one among the others could
            // not be compared with libpng.
            for (int broken = 0; broken <= (c.refused ? 1 : 0); ++broken) {
                const std::string name = dir.file(picture_name(c.type, c.depth, c.width, interlace, broken));
                // The fields here are path, type, depth, interlace, width, height and broken, a
                // different order from the make-many list.
                lines << name << ' ' << c.type << ' ' << c.depth << ' ' << interlace << ' ' << c.width << ' '
                      << c.height << ' ' << broken << '\n';
            }
        }
    }
    const std::string list = lines.str();
    png_peers::write_file(dir.file("list"), Bytes(list.begin(), list.end()));
    int status = 0;
    const std::string made = png_peers::run_output(png_peers::quoted(python) + " " +
                                                       png_peers::quoted(png_peers::source_dir() + "/png_peer.py") +
                                                       " flat-many < " + png_peers::quoted(dir.file("list")),
                                                   &status);
    ASSERT_EQ(status, 0) << made;
    // Must run through the same cases, interlacings and broken values as the loop that wrote the
    // list, or it would look for files that were never made.
    for (const Case& c : cases) {
        for (int interlace = 0; interlace <= 1; ++interlace) {
            for (int broken = 0; broken <= (c.refused ? 1 : 0); ++broken) {
                const std::string name = picture_name(c.type, c.depth, c.width, interlace, broken);
                SCOPED_TRACE(name);
                const Bytes file = png_peers::read_file(dir.file(name));
                // Signature 8, IHDR 25, and the frames of IDAT and IEND 12 each make 57 bytes, so
                // a longer file has something besides empty chunks.
                ASSERT_GT(file.size(), 57u);
                if (!c.refused) {
                    expect_bytes_same_as_libpng(file);
                    char message[128] = "untouched";
                    // png_check must come to the same verdict as the decoder for the pictures it
                    // accepts too.
                    EXPECT_TRUE(png_check(file.data(), file.size(), message, sizeof message)) << message;
                    continue;
                }
                // The one IDAT chunk's length, as the file says it.
                size_t idat = 0;
                // The step uses the length read in the round just finished. The break skips it, so
                // idat keeps the length of the IDAT chunk when the loop ends.
                for (size_t p = 8; p + 8 <= file.size(); p += 12 + idat) {
                    idat = size_t(file[p]) << 24 | size_t(file[p + 1]) << 16 | size_t(file[p + 2]) << 8 | file[p + 3];
                    if (std::string(file.begin() + long(p) + 4, file.begin() + long(p) + 8) == "IDAT")
                        break;
                }
                // The message quotes the compressed size, so it has to be rebuilt from the file:
                // zlib's output length is not fixed by the test.
                const std::string why = std::to_string(c.width) + "x" + std::to_string(c.height) + " pixels from " +
                    std::to_string(idat) + " bytes of image data decode to over 1032 times as many bytes";
                const Decoded d = decode(file);
                EXPECT_FALSE(d.ok);
                EXPECT_EQ(d.message, why);
                char message[128] = "untouched";
                EXPECT_FALSE(png_check(file.data(), file.size(), message, sizeof message));
                // Both entry points must give the same reason word for word.
                EXPECT_EQ(std::string(message), why);
                int w = 0, h = 0;
                EXPECT_TRUE(png_dimensions(file.data(), file.size(), &w, &h)) << "the size is still known";
                EXPECT_EQ(w, c.width);
            }
        }
    }
}

TEST(PngRead, ImageMagickPicturesMatchLibpng)
{
    std::string magick = png_peers::imagemagick();
    ASSERT_FALSE(magick.empty()) << "ImageMagick not found: cannot make its test pictures";
    png_peers::TempDir dir;
    const std::string grey = "-size 23x11 gradient:black-white -colorspace Gray";
    const std::string colour = "-size 23x11 gradient:red-blue";
    // Alpha rises from left to right with the column, so the pictures hold many alpha values and
    // not only 0 and full.
    const std::string alpha = "-alpha set -channel A -fx 'i/w' +channel";
    // Left alone, ImageMagick picks the colour type and depth it finds fitting. These defines ask
    // for a fixed pair, and the loop below checks that the type was honoured.
    auto forced = [](int type, int depth) {
        return " -define png:color-type=" + std::to_string(type) + " -define png:bit-depth=" + std::to_string(depth);
    };
    // The arguments for one picture and what its file must then show: the colour type, and whether
    // a tRNS chunk is present.
    struct Make {
        std::string args;
        int type;
        bool trns;
    };
    std::vector<Make> makes;
    for (int d : {1, 2, 4, 8, 16})
        makes.push_back({grey + " -depth " + std::to_string(d) + forced(0, d), 0, false});
    // The formats that exist at 8 and 16 bits: grey and colour with and without a key colour,
    // which becomes tRNS, and both with an alpha channel.
    for (int d : {8, 16}) {
        std::string depth = " -depth " + std::to_string(d);
        makes.push_back({grey + depth + " -transparent black" + forced(0, d), 0, true});
        makes.push_back({colour + depth + forced(2, d), 2, false});
        makes.push_back({colour + depth + " -transparent red" + forced(2, d), 2, true});
        makes.push_back({grey + depth + " " + alpha + forced(4, d), 4, false});
        makes.push_back({colour + depth + " " + alpha + forced(6, d), 6, false});
    }
    // No bit depth is forced for palette pictures, so ImageMagick chooses it.
    for (int colours : {2, 4, 200}) {
        makes.push_back(
            {colour + " +dither -colors " + std::to_string(colours) + " -define png:color-type=3", 3, false});
    }
    // The first five columns become fully transparent and the rest opaque; a palette picture can
    // only record that in a tRNS chunk.
    makes.push_back(
        {colour + " +dither -colors 4 -alpha set -channel A -fx 'i<5?0:1' +channel -define png:format=png8", 3, true});
    std::set<std::pair<int, int>> seen;
    int n = 0;
    for (const Make& m : makes) {
        for (int interlace = 0; interlace <= 1; ++interlace) {
            std::string path = dir.file("im" + std::to_string(n++) + ".png");
            int status = 0;
            std::string out = png_peers::run_output(png_peers::quoted(magick) + " " + m.args +
                                                        (interlace ? " -interlace PNG " : " -interlace none ") +
                                                        png_peers::quoted(path),
                                                    &status);
            ASSERT_EQ(status, 0) << m.args << "\n" << out;
            // The header is checked before the pixels are compared. A picture of another type
            // would still match libpng, but the case would no longer test what it names.
            Header h = header_of(png_peers::read_file(path));
            EXPECT_EQ(h.type, m.type) << m.args;
            EXPECT_EQ(h.trns, m.trns) << m.args;
            EXPECT_EQ(h.interlace, interlace) << m.args;
            seen.insert({h.type, h.depth});
            expect_same_as_libpng(path, m.args);
        }
    }
    // Depths are gathered in seen and not checked per picture, since the tool may choose them. For
    // the palette type only depth 8 is demanded; its lower depths come from the Python pictures.
    for (auto want : std::vector<std::pair<int, int>> {
             {0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}}) {
        EXPECT_TRUE(seen.count(want)) << "ImageMagick made no picture of type " << want.first << " depth "
                                      << want.second;
    }
}

// --- Failures ---

TEST(PngRead, MessagesTable)
{
    const Bytes good = zlib_of(kSmallScanlines);
    const Bytes png = small_png();
    // A 2 x 2 RGBA picture needs exactly 18 inflated bytes. These two give 17 and 19, each in a
    // valid zlib stream, so only the length is wrong.
    Bytes one_less(kSmallScanlines.begin(), kSmallScanlines.end() - 1);
    Bytes one_more(kSmallScanlines);
    one_more.push_back(0);
    Bytes bad_filter(kSmallScanlines);
    // Index 9 is the second row's filter byte, and 5 is the first value past the defined filters 0
    // to 4.
    bad_filter[9] = 5;
    auto rgba = [](uint32_t w, uint32_t h, const Bytes& idat) {
        return PngBuilder().ihdr(w, h, 8, 6).idat(idat).iend().done();
    };
    // The image data are always those of the small RGBA picture. For these headers that doesn't
    // matter, because the refusal must come before the data are used.
    auto header_only = [&](uint32_t w, uint32_t h, int depth, int type, int interlace = 0) {
        return PngBuilder().ihdr(w, h, depth, type, interlace).idat(good).iend().done();
    };
    Bytes cm7 = good;
    // The low four bits of the first zlib byte name the method, here 7 where deflate is 8.
    cm7[0] = 0x77;
    // The two header bytes, read as one number, must be a multiple of 31. 0x77 * 256 = 30464
    // leaves 22, so the second byte is 9 and the method is the only thing wrong.
    cm7[1] = uint8_t(31 - (0x77 * 256) % 31);
    Bytes fcheck = good;
    // One flipped bit moves the number by 1 away from a multiple of 31, while method and window
    // stay valid.
    fcheck[1] ^= 1;
    Bytes fdict = good;
    // Bit 5 announces a preset dictionary, which PNG doesn't allow. The loop then mends the check
    // bits; after a first byte of 0x78 it has nothing to do, as 0x7820 = 992 * 31.
    fdict[1] = 0x20;
    while ((fdict[0] * 256 + fdict[1]) % 31)
        fdict[1]++;
    // Removes the 4 bytes of Adler-32 and 4 more, so the deflate data themselves end too early.
    Bytes cut_deflate(good.begin(), good.end() - 8);
    Bytes short_ihdr = PngBuilder().chunk("IHDR", Bytes(12, 1)).idat(good).iend().done();
    // 16384 x 16384 passes the limit on each side, but its 1 GiB of pixels can't come from a few
    // dozen bytes. The string must outlive the table, which keeps only a pointer to it.
    const std::string bomb_why = "16384x16384 pixels from " + std::to_string(good.size()) +
        " bytes of image data decode to over 1032 times as many bytes";

    const std::vector<std::tuple<const char*, Bytes, const char*>> cases = {
        {"7 bytes", Bytes(png.begin(), png.begin() + 7), "not a PNG file"},
        {"no signature", Bytes(64, 'x'), "not a PNG file"},
        {"empty", Bytes {}, "not a PNG file"},
        {"signature only", Bytes(png.begin(), png.begin() + 8), "unsupported or damaged PNG"},
        {"19 bytes", Bytes(png.begin(), png.begin() + 19), "unsupported or damaged PNG"},
        {"no IHDR", PngBuilder().idat(good).iend().done(), "unsupported or damaged PNG"},
        {"IHDR shorter than 13 bytes", short_ihdr, "unsupported or damaged PNG"},
        {"width 0", header_only(0, 2, 8, 6), "unsupported or damaged PNG"},
        {"height 0", header_only(2, 0, 8, 6), "unsupported or damaged PNG"},
        {"width 16385", header_only(16385, 1, 8, 6), "unsupported or damaged PNG"},
        {"height 16385", header_only(1, 16385, 8, 6), "unsupported or damaged PNG"},
        {"colour type 1", header_only(2, 2, 8, 1), "unsupported or damaged PNG"},
        {"colour type 5", header_only(2, 2, 8, 5), "unsupported or damaged PNG"},
        {"colour type 7", header_only(2, 2, 8, 7), "unsupported or damaged PNG"},
        {"palette at depth 16", header_only(2, 2, 16, 3), "unsupported or damaged PNG"},
        {"RGB at depth 4", header_only(2, 2, 4, 2), "unsupported or damaged PNG"},
        {"grey at depth 3", header_only(2, 2, 3, 0), "unsupported or damaged PNG"},
        {"grey and alpha at depth 1", header_only(2, 2, 1, 4), "unsupported or damaged PNG"},
        {"interlace method 2", header_only(2, 2, 8, 6, 2), "unsupported or damaged PNG"},
        {"no IDAT", PngBuilder().ihdr(2, 2, 8, 6).iend().done(), "unsupported or damaged PNG"},
        {"palette type without PLTE", header_only(2, 2, 8, 3), "unsupported or damaged PNG"},
        {"PLTE of two bytes", PngBuilder().ihdr(2, 2, 8, 3).chunk("PLTE", {1, 2}).idat(good).iend().done(),
         "unsupported or damaged PNG"},
        {"filter type 5", rgba(2, 2, zlib_of(bad_filter)), "damaged PNG filter data"},
        {"one byte less inflated", rgba(2, 2, zlib_of(one_less)), "damaged PNG image data"},
        {"one byte more inflated", rgba(2, 2, zlib_of(one_more)), "damaged PNG image data"},
        {"compression method 7", rgba(2, 2, cm7), "damaged PNG image data"},
        {"zlib check bits wrong", rgba(2, 2, fcheck), "damaged PNG image data"},
        {"preset dictionary", rgba(2, 2, fdict), "damaged PNG image data"},
        {"one byte of IDAT", rgba(2, 2, Bytes {0x78}), "damaged PNG image data"},
        {"empty IDAT", rgba(2, 2, Bytes {}), "damaged PNG image data"},
        {"deflate data cut short", rgba(2, 2, cut_deflate), "damaged PNG image data"},
        {"16384 x 16384 claimed by a few bytes", rgba(16384, 16384, good), bomb_why.c_str()},
    };
    for (const auto& [name, file, message] : cases) {
        SCOPED_TRACE(name);
        Decoded d = decode(file);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.message, message);
        EXPECT_EQ(d.width, -7) << "width written on failure";
        EXPECT_EQ(d.height, -7) << "height written on failure";
        // The header alone settles the first two kinds of failure; past them the size is
        // known without inflating, a bomb's included.
        const std::string why = message;
        // Missing IDAT or PLTE chunks share the header's message, so png_dimensions has to refuse
        // those files as well, although their IHDR gives a size.
        const bool sized = why != "not a PNG file" && why != "unsupported or damaged PNG";
        int w = -7, h = -7;
        EXPECT_EQ(png_dimensions(file.data(), file.size(), &w, &h), sized);
        if (!sized) {
            EXPECT_EQ(w, -7);
            EXPECT_EQ(h, -7);
        }
    }
    int w = 0, h = 0;
    const Bytes bomb = rgba(16384, 16384, good);
    ASSERT_TRUE(png_dimensions(bomb.data(), bomb.size(), &w, &h));
    EXPECT_EQ(w, 16384);
    EXPECT_EQ(h, 16384);
}

// A wrong CRC in a critical chunk or a wrong Adler-32 refuses the file, as libpng does; an
// ancillary chunk with a wrong CRC is dropped, as libpng drops it.
TEST(PngRead, ChecksumsAreCheckedAsLibpngChecksThem)
{
    const Bytes z = zlib_of(kSmallScanlines);
    // IHDR's 13 bytes are put together by hand because ihdr() always writes a right CRC.
    Bytes ihdr;
    put32(ihdr, 2);
    put32(ihdr, 2);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    Bytes bad_adler = z;
    // The checksum is the stream's last four bytes, so this damages it and leaves the deflate data
    // whole.
    bad_adler.back() ^= 0x01;
    Bytes no_adler(z.begin(), z.end() - 4);
    Bytes split_adler = z; // the checksum alone in the last IDAT, its last byte wrong
    split_adler.back() ^= 0x80;
    // Cut so that the first IDAT ends with the deflate data and the second holds nothing but the
    // checksum. A reader that stops once it has all pixels would miss the error.
    const Bytes adler_head(split_adler.begin(), split_adler.end() - 4);
    const Bytes adler_tail(split_adler.end() - 4, split_adler.end());

    // The IDAT CRC is checked for each chunk: in "second IDAT" the first three bytes come in a
    // good chunk and only the next one is damaged.
    const std::vector<std::tuple<const char*, Bytes, const char*>> refused = {
        {"IHDR", PngBuilder().chunk("IHDR", ihdr, false).idat(z).iend().done(),
         "damaged PNG: wrong CRC in the IHDR chunk"},
        {"IDAT", PngBuilder().chunk("IHDR", ihdr).chunk("IDAT", z, false).iend().done(),
         "damaged PNG: wrong CRC in the IDAT chunk"},
        {"second IDAT",
         PngBuilder()
             .chunk("IHDR", ihdr)
             .idat(Bytes(z.begin(), z.begin() + 3))
             .chunk("IDAT", Bytes(z.begin() + 3, z.end()), false)
             .iend()
             .done(),
         "damaged PNG: wrong CRC in the IDAT chunk"},
        {"PLTE", PngBuilder().ihdr(1, 1, 8, 3).chunk("PLTE", {1, 2, 3}, false).idat(zlib_of({0, 0})).iend().done(),
         "damaged PNG: wrong CRC in the PLTE chunk"},
        {"wrong Adler-32", PngBuilder().chunk("IHDR", ihdr).idat(bad_adler).iend().done(),
         "damaged PNG image data: wrong Adler-32 checksum"},
    };
    for (const auto& [name, file, message] : refused) {
        SCOPED_TRACE(name);
        Bytes reference;
        int w = 0, h = 0;
        EXPECT_FALSE(png_peers::libpng_decode(file, reference, w, h));
        // With the last argument set, libpng must take the same file. That proves the fault is in
        // the checksum alone and not somewhere else in the case.
        EXPECT_TRUE(png_peers::libpng_decode(file, reference, w, h, true)) << "only the checksum is wrong";
        Decoded d = decode(file);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.message, message);
    }
    // libpng sees this one only when its caller reads on to the end of the file.
    EXPECT_EQ(decode(PngBuilder().ihdr(2, 2, 8, 6).idat(adler_head).idat(adler_tail).iend().done()).message,
              "damaged PNG image data: wrong Adler-32 checksum")
        << "the checksum alone in the last IDAT";
    Bytes reference;
    int w = 0, h = 0;
    const Bytes cut = PngBuilder().chunk("IHDR", ihdr).idat(no_adler).iend().done();
    // Even without checksum tests libpng refuses this one: the checksum is absent, not wrong, and
    // our message has no Adler-32 in it either.
    EXPECT_FALSE(png_peers::libpng_decode(cut, reference, w, h, true));
    EXPECT_EQ(decode(cut).message, "damaged PNG image data") << "no Adler-32 after the deflate data";
    // A critical chunk's type need not be letters in a damaged file.
    Decoded odd = decode(PngBuilder().chunk("IHDR", ihdr).idat(z).chunk("\x01\xFF" "9Z", {7}, false).iend().done());
    // The first byte, 0x01, has bit 5 clear, which marks a chunk as critical. Bytes other than
    // letters are shown as question marks, the digit 9 included, and the chunk is checked although
    // it follows the image data.
    EXPECT_EQ(odd.message, "damaged PNG: wrong CRC in the ???Z chunk");

    // Filter byte 0, then the grey values 5 and 6. The damaged tRNS names 6 as its key, so
    // applying it would clear the second pixel.
    const Bytes grey_rows = {0, 0x05, 0x06};
    const std::vector<std::pair<const char*, Bytes>> dropped = {
        {"tRNS", PngBuilder().ihdr(2, 1, 8, 0).chunk("tRNS", {0x00, 0x06}, false).idat(zlib_of(grey_rows)).iend().done()},
        {"unknown ancillary", PngBuilder().ihdr(2, 1, 8, 0).chunk("teXt", {1, 2}, false).idat(zlib_of(grey_rows)).iend().done()},
    };
    for (const auto& [name, file] : dropped) {
        SCOPED_TRACE(name);
        Decoded d;
        expect_bytes_same_as_libpng(file, &d);
        // The helper may have returned early and left rgba empty, so this must hold before index
        // 7, the second pixel's alpha, is read.
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.rgba[7], 255) << "the damaged tRNS made grey 6 transparent";
    }
}

TEST(PngRead, MessageBufferIsCutLikeSnprintf)
{
    Bytes junk(3, 0);
    int w = 0, h = 0;
    // Filled without a terminator, so the string comparison also proves that the decoder wrote
    // one: four characters and a NUL fill the five bytes.
    char small[5] = {'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(png_decode(junk.data(), junk.size(), &w, &h, small, sizeof small), nullptr);
    EXPECT_STREQ(small, "not ");
    char untouched[4] = {'a', 'b', 'c', 0};
    // A size of 0 means that not even a terminator may be written.
    EXPECT_EQ(png_decode(junk.data(), junk.size(), &w, &h, untouched, 0), nullptr);
    EXPECT_STREQ(untouched, "abc");
    // A null buffer is allowed even with a size that claims room; the failure is then told by the
    // null result alone.
    EXPECT_EQ(png_decode(junk.data(), junk.size(), &w, &h, nullptr, 128), nullptr);
}

TEST(PngRead, LoadFile)
{
    png_peers::TempDir dir;
    int w = -7, h = -7;
    char message[128] = "";
    EXPECT_EQ(png_load_file(dir.file("missing.png").c_str(), &w, &h, message, sizeof message), nullptr);
    EXPECT_STREQ(message, "can't open the file");
    png_peers::write_file(dir.file("empty.png"), Bytes {});
    EXPECT_EQ(png_load_file(dir.file("empty.png").c_str(), &w, &h, message, sizeof message), nullptr);
    // An empty file counts as unreadable and not as a file that isn't a PNG.
    EXPECT_STREQ(message, "can't read the file");
    // An empty name gives the path of the folder itself, which exists but can't be read as a file.
    EXPECT_EQ(png_load_file(dir.file("").c_str(), &w, &h, message, sizeof message), nullptr);
    EXPECT_STREQ(message, "can't read the file") << "a folder";
    // A FIFO and a device: refused at once, neither waited on nor read without end.
    ASSERT_EQ(mkfifo(dir.file("fifo.png").c_str(), 0600), 0);
    {
        VORL_HANG_CASE("a FIFO");
        EXPECT_EQ(png_load_file(dir.file("fifo.png").c_str(), &w, &h, message, sizeof message), nullptr);
        EXPECT_STREQ(message, "can't read the file");
    }
    {
        VORL_HANG_CASE("a device");
        // /dev/zero delivers bytes without end, so reading until the end of the file would never
        // finish.
        EXPECT_EQ(png_load_file("/dev/zero", &w, &h, message, sizeof message), nullptr);
        EXPECT_STREQ(message, "can't read the file");
    }
    png_peers::write_file(dir.file("junk.png"), Bytes(40, 'j'));
    EXPECT_EQ(png_load_file(dir.file("junk.png").c_str(), &w, &h, message, sizeof message), nullptr);
    EXPECT_STREQ(message, "not a PNG file");
    // None of the failures above wrote a width: w still has the value it got at the start of the
    // test.
    EXPECT_EQ(w, -7);
    png_peers::write_file(dir.file("good.png"), small_png());
    uint8_t* pixels = png_load_file(dir.file("good.png").c_str(), &w, &h, message, sizeof message);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    // 2 x 2 pixels of four bytes make 16. The buffer belongs to the caller and is released with
    // free, as with png_decode.
    EXPECT_TRUE(Bytes(pixels, pixels + 16) == kSmallPixels);
    std::free(pixels);
}

// --- What it accepts on purpose where libpng or other readers refuse ---

TEST(PngRead, ToleratesDamageThatDoesNotTouchThePixels)
{
    const Bytes z = zlib_of(kSmallScanlines);
    Bytes wide_window = z; // window size nibble 15: not looked at
    wide_window[0] = 0xF8;
    // Keeps the header a multiple of 31: 0xF8 * 256 = 63488 = 2048 * 31 leaves 0, so the byte
    // becomes 31. Its dictionary bit is clear, and only the window size is out of range.
    wide_window[1] = uint8_t(31 - (0xF8 * 256) % 31);
    Bytes odd_methods;
    {
        Bytes ihdr;
        put32(ihdr, 2);
        put32(ihdr, 2);
        ihdr.insert(ihdr.end(), {8, 6, 9, 9, 0}); // compression and filter methods 9
        odd_methods = PngBuilder().chunk("IHDR", ihdr).idat(z).iend().done();
    }
    Bytes truncated_tail = PngBuilder().ihdr(2, 2, 8, 6).idat(z).done();
    // This chunk claims 0x00010000 = 65,536 bytes, but the file ends after two of them, without a
    // CRC. The image data before it are complete.
    truncated_tail.insert(truncated_tail.end(), {0x00, 0x01, 0x00, 0x00, 't', 'E', 'X', 't', 'a', 'b'});

    // What libpng makes of each: "ok", or "refuses" where we are lenient on purpose.
    const std::vector<std::tuple<const char*, Bytes, const char*>> cases = {
        {"zlib window size nibble 15", PngBuilder().ihdr(2, 2, 8, 6).idat(wide_window).iend().done(), "refuses"},
        {"unknown critical chunk", PngBuilder().ihdr(2, 2, 8, 6).chunk("ZZZZ", {1, 2, 3}).idat(z).iend().done(),
         "refuses"},
        {"compression and filter method bytes", odd_methods, "refuses"},
        {"last chunk runs past the end, no IEND", truncated_tail, "ok"},
        {"zlib stream split over three IDATs",
         PngBuilder()
             .ihdr(2, 2, 8, 6)
             .idat(Bytes(z.begin(), z.begin() + 1))
             .idat(Bytes(z.begin() + 1, z.begin() + 5))
             .idat(Bytes(z.begin() + 5, z.end()))
             .iend()
             .done(),
         "ok"},
        {"a later IHDR wins", PngBuilder().ihdr(9, 9, 16, 0, 1).ihdr(2, 2, 8, 6).idat(z).iend().done(), "refuses"},
        {"chunks after IEND are not read", PngBuilder().ihdr(2, 2, 8, 6).idat(z).iend().idat(Bytes(9, 0xEE)).done(),
         "ok"},
    };
    for (const auto& [name, file, libpng] : cases) {
        SCOPED_TRACE(name);
        Bytes reference;
        int w = 0, h = 0;
        // libpng's verdict is checked too, so the table's claims about where the two readers
        // differ can't go stale unnoticed.
        EXPECT_EQ(png_peers::libpng_decode(file, reference, w, h) ? "ok" : "refuses", std::string(libpng));
        Decoded d = decode(file);
        ASSERT_TRUE(d.ok) << d.message;
        EXPECT_EQ(d.width, 2);
        EXPECT_EQ(d.height, 2);
        EXPECT_TRUE(d.rgba == kSmallPixels);
    }
}

// --- Conversions with known pixels ---

struct Known {
    const char* name;
    Bytes file;
    // Only the width is kept, since every picture in the list is one row high.
    int width;
    Bytes pixels;
};

// Small pictures with their RGBA result written out by hand. They settle cases where libpng
// decides otherwise or where a comparison alone wouldn't show which rule applies.
std::vector<Known> known_pictures()
{
    std::vector<Known> k;
    {
        Bytes rows = {0, 0b00011011}; // 2-bit grey 0, 1, 2, 3
        // A sample is stretched to the full range: at 2 bits the factor is 255 / 3 = 85, so 0, 1,
        // 2, 3 become 0, 85, 170, 255.
        k.push_back({"2-bit grey scaling",
                     PngBuilder().ihdr(4, 1, 2, 0).idat(zlib_of(rows)).iend().done(),
                     4,
                     {0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 255, 255, 255, 255, 255}});
    }
    {
        // The top bit is the leftmost pixel. The six bits after the second pixel are padding and
        // must not show up in the result.
        Bytes one = PngBuilder().ihdr(2, 1, 1, 0).idat(zlib_of({0, 0b10000000})).iend().done();
        k.push_back({"1-bit grey scaling", one, 2, {255, 255, 255, 255, 0, 0, 0, 255}});
        // The factor at 4 bits is 255 / 15 = 17, and the high half comes first: 7 gives 119 and 15
        // gives 255.
        Bytes four = PngBuilder().ihdr(2, 1, 4, 0).idat(zlib_of({0, 0x7F})).iend().done();
        k.push_back({"4-bit grey scaling", four, 2, {119, 119, 119, 255, 255, 255, 255, 255}});
    }
    {
        // 16-bit grey 0x1234 and 0x1200 with the key 0x1234: all 16 bits must match.
        Bytes rows = {0, 0x12, 0x34, 0x12, 0x00};
        // Output keeps only the high byte, so both pixels come out as 0x12. Comparing the key
        // after that reduction would wrongly clear the second one.
        k.push_back({"16-bit grey key",
                     PngBuilder().ihdr(2, 1, 16, 0).chunk("tRNS", {0x12, 0x34}).idat(zlib_of(rows)).iend().done(),
                     2,
                     {0x12, 0x12, 0x12, 0, 0x12, 0x12, 0x12, 255}});
    }
    {
        Bytes rows = {0, 0, 1, 5}; // index 5 lies beyond a 2-entry palette
        // Index 5 takes entry 0 whole, its colour and its alpha 7. Entry 1 has no byte in the
        // shorter tRNS and is therefore opaque.
        k.push_back({"palette index beyond PLTE",
                     PngBuilder()
                         .ihdr(3, 1, 8, 3)
                         .chunk("PLTE", {10, 20, 30, 40, 50, 60})
                         .chunk("tRNS", {7})
                         .idat(zlib_of(rows))
                         .iend()
                         .done(),
                     3,
                     {10, 20, 30, 7, 40, 50, 60, 255, 10, 20, 30, 7}});
    }
    {
        // 800 bytes are 266 entries and 2 bytes over. Entry i has the colour (i, i, i) up to 255,
        // so index 255 shows that the last usable entry is read from the right place.
        Bytes plte(800, 0); // more than 256 entries: the first 256 are used
        for (size_t i = 0; i < plte.size(); ++i)
            plte[i] = uint8_t(i / 3);
        // tRNS is too long as well; its byte for entry 255 is 9, which becomes the pixel's alpha.
        Bytes trns(300, 9);
        Bytes rows = {0, 255};
        k.push_back(
            {"PLTE and tRNS longer than 256 entries",
             PngBuilder().ihdr(1, 1, 8, 3).chunk("PLTE", plte).chunk("tRNS", trns).idat(zlib_of(rows)).iend().done(),
             1,
             {255, 255, 255, 9}});
    }
    {
        // The key is compared with the whole sample: 0x0100 is no 8-bit value, so nothing
        // matches (libpng keeps only the key's low byte and would clear this pixel).
        Bytes rows = {0, 0};
        k.push_back({"8-bit grey key above 255",
                     PngBuilder().ihdr(1, 1, 8, 0).chunk("tRNS", {0x01, 0x00}).idat(zlib_of(rows)).iend().done(),
                     1,
                     {0, 0, 0, 255}});
    }
    {
        // Chunk order is not enforced: a tRNS behind the image data still applies.
        Bytes rows = {0, 5, 6};
        k.push_back({"tRNS after IDAT",
                     PngBuilder().ihdr(2, 1, 8, 0).idat(zlib_of(rows)).chunk("tRNS", {0x00, 0x06}).iend().done(),
                     2,
                     {5, 5, 5, 255, 6, 6, 6, 0}});
    }
    {
        // Only the first Adam7 pass has a pixel. Empty passes have no rows and so no filter bytes,
        // which leaves 1 + 4 bytes of data in all.
        Bytes rows = {0, 9, 8, 7, 6};
        k.push_back({"Adam7 picture of one pixel",
                     PngBuilder().ihdr(1, 1, 8, 6, 1).idat(zlib_of(rows)).iend().done(),
                     1,
                     {9, 8, 7, 6}});
    }
    return k;
}

TEST(PngRead, KnownConversions)
{
    for (const Known& k : known_pictures()) {
        SCOPED_TRACE(k.name);
        Decoded d = decode(k.file);
        ASSERT_TRUE(d.ok) << d.message;
        EXPECT_EQ(d.width, k.width);
        EXPECT_TRUE(d.rgba == k.pixels);
        int w = 0, h = 0;
        // The size read without decoding must agree with the decoded one, also for an interlaced
        // picture or one with unusual chunks.
        ASSERT_TRUE(png_dimensions(k.file.data(), k.file.size(), &w, &h));
        EXPECT_EQ(w, d.width);
        EXPECT_EQ(h, d.height);
    }
}

TEST(PngRead, WidthLimitIsInclusive)
{
    // Bits that don't repeat: the row's compressed data are as large as its pixels ask.
    Bytes rows(1 + 16384 / 8);
    uint32_t bits = 12345;
    for (uint8_t& b : rows) {
        bits = bits * 1103515245u + 12345u;
        // Taken from the generator's top bits, which repeat least.
        b = uint8_t(bits >> 24);
    }
    // Overwrites the random first byte, since it is the row's filter type and most values would be
    // refused.
    rows[0] = 0;
    // Sets the last eight pixels to 1, so the final one is known to be white and a row cut short
    // would show.
    rows.back() = 0xFF;
    Decoded d = decode(PngBuilder().ihdr(16384, 1, 1, 0).idat(zlib_of(rows)).iend().done());
    ASSERT_TRUE(d.ok) << d.message;
    EXPECT_EQ(d.width, 16384);
    // The red byte of pixel 16383, the last one: a 1-bit sample of 1 is stretched to 255.
    EXPECT_EQ(d.rgba[16383 * 4], 255);
}

} // namespace
