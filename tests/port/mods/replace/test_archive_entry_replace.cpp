// Archive-entry replacements on the synthetic game discs: every kind of file a mod brings
// (PNG and TIM pictures, WAVs as sox writes them, texts, raw and packed bytes) turned into
// the entry's bytes on the disc, or refused with its sentence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "codec/napk.h"
#include "codec/tim.h"
#include "port/mods/replace/replacements.h"
#include "tests/port/mods/replace_test_util.h"
#include "tests/support/peak_memory.h"

namespace {

using host_test::TempDir;
using replace_test::Bytes;
using replace_test::bytes_of;
using replace_test::must_run;
using replace_test::stored_entry;

const game_discs::Discs& discs() { return game_discs::Discs::shared(); }

Bytes unpack(const Bytes& packed)
{
    size_t n = 0;
    uint8_t* p = napk_unpack(packed.data(), packed.size(), &n);
    EXPECT_NE(p, nullptr);
    Bytes out(p, p + n);
    std::free(p);
    return out;
}

Bytes pack(const Bytes& raw)
{
    size_t n = 0;
    uint8_t* p = napk_pack(raw.data(), raw.size(), &n);
    Bytes out(p, p + n);
    std::free(p);
    return out;
}

// The entry's picture as a PNG, written by ImageMagick from the TIM on its own.
void png_of_entry(const std::string& png, int disc, const char* archive, int entry)
{
    Bytes tim = stored_entry(discs(), disc, archive, entry);
    if (napk_is_packed(tim.data(), tim.size()))
        tim = unpack(tim);
    host_test::write_file(png + ".tim", replace_test::string_of(tim));
    must_run({"convert", "tim:" + png + ".tim", "-define", "png:color-type=6", png});
}

struct Result {
    int status;
    std::string message;
    Bytes out;
};

Result convert(const std::string& archive, int entry, const std::string& path, bool with_disc2 = true)
{
    DiscImages images;
    std::string why;
    EXPECT_TRUE(disc_images_open(images, discs().image(1).c_str(), with_disc2 ? discs().image(2).c_str() : nullptr, why));
    Result r {};
    const std::string ext = path.substr(path.rfind('.') + 1);
    r.out = {9, 9, 9}; // stale bytes a refusal or a note must not leave behind
    const size_t slash = path.rfind('/');
    const ModFilePath source {path.substr(0, slash), path.substr(slash + 1)};
    r.status = mod_convert_archive_entry(images, *archive_find(archive), entry, source, ext, r.out, r.message);
    return r;
}

TEST(ArchiveEntryReplace, PicturesTextsAndBytes)
{
    TempDir tmp;
    const Bytes text_original = stored_entry(discs(), 1, "SITEA.BIN", 10);
    const Bytes packed_raw = stored_entry(discs(), 1, "SITEA.BIN", 632);
    const Bytes packed_picture = unpack(packed_raw);
    const Bytes data_entry = stored_entry(discs(), 1, "SITEA.BIN", 20);

    png_of_entry(tmp / "same.png", 1, "SITEA.BIN", 631);
    png_of_entry(tmp / "same_packed.png", 1, "SITEA.BIN", 632);
    must_run({"convert", "-size", "32x16", "xc:#ff0000", tmp / "flat.png"});
    must_run({"convert", "-size", "32x16", "xc:", "+noise", "Random", tmp / "noisy.png"});
    must_run({"convert", "-size", "10x10", "xc:blue", tmp / "small.png"});
    // One side right, the other wrong: each side is checked on its own.
    must_run({"convert", "-size", "64x10", "xc:blue", tmp / "short.png"});
    must_run({"convert", "-size", "10x32", "xc:blue", tmp / "narrow.png"});
    host_test::write_file(tmp / "lf.txt", "FIRST LINE\nSECOND LINE\n");
    host_test::write_file(tmp / "accent.txt",
                          "\xEF\xBB\xBF"
                          "CAF\xC3\x89\r\nOK");
    host_test::write_file(tmp / "empty.txt", "");
    host_test::write_file(tmp / "short.txt", "A\nB\n");
    host_test::write_file(tmp / "same.bin", replace_test::string_of(packed_picture));
    host_test::write_file(tmp / "packed.bin", replace_test::string_of(pack(data_entry)));
    host_test::write_file(tmp / "big.bin", std::string(5001, 'x'));
    host_test::write_file(tmp / "fits.bin", std::string(4999, 'y'));

    const std::string too_big_png_end = "; fewer details or colors pack smaller";
    struct Case {
        const char* what;
        const char* archive;
        int entry;
        std::string file;
        int status;
        std::string message; // exact, or the start when `starts` is set
        bool starts;
        std::function<void(const Bytes&)> check;
    };
    const Case cases[] = {
        {"png, unpacked entry, put back unchanged", "SITEA.BIN", 631, tmp / "same.png", 0, "same as the original",
         false, [&](const Bytes& out) { EXPECT_EQ(out, stored_entry(discs(), 1, "SITEA.BIN", 631)); }},
        {"png, packed entry, put back unchanged", "SITEA.BIN", 632, tmp / "same_packed.png", 0, "same as the original",
         false, [&](const Bytes& out) { EXPECT_EQ(unpack(out), packed_picture); }},
        {"png, packed entry, one colour: packed and fits", "SITEA.BIN", 632, tmp / "flat.png", 0, "", false,
         [&](const Bytes& out) {
             ASSERT_TRUE(napk_is_packed(out.data(), out.size()));
             EXPECT_LE(out.size(), packed_raw.size());
             const Bytes tim = unpack(out);
             TimInfo info {};
             ASSERT_EQ(tim_parse(tim.data(), tim.size(), &info), 1);
             uint8_t* rgba = tim_to_rgba(tim.data(), tim.size(), &info, 0);
             EXPECT_EQ(rgba[0], 0xF8); // red as 5 bits a channel
             EXPECT_EQ(std::memcmp(rgba, rgba + 4 * 100, 4), 0);
             std::free(rgba);
             // Header, size and VRAM place are the original's.
             EXPECT_TRUE(std::equal(tim.begin(), tim.begin() + 20, packed_picture.begin()));
         }},
        {"png, packed entry, too big once packed", "SITEA.BIN", 632, tmp / "noisy.png", 2, "too big: ", true,
         [&](const Bytes&) {}},
        {"png of the wrong size", "SITEA.BIN", 631, tmp / "small.png", 2,
         "must be 64x32 pixels like the original (this one is 10x10)", false, nullptr},
        {"png of the right width only", "SITEA.BIN", 631, tmp / "short.png", 2,
         "must be 64x32 pixels like the original (this one is 64x10)", false, nullptr},
        {"png of the right height only", "SITEA.BIN", 631, tmp / "narrow.png", 2,
         "must be 64x32 pixels like the original (this one is 10x32)", false, nullptr},
        {"png for a text entry", "SITEA.BIN", 10, tmp / "same.png", 2, "this entry isn't a picture (use .bin or .txt)",
         false, nullptr},
        {"png for a data entry", "SITEA.BIN", 20, tmp / "same.png", 2, "this entry isn't a picture (use .bin)", false,
         nullptr},
        {"txt with LF for a CR LF original", "SITEA.BIN", 10, tmp / "lf.txt", 0, "", false,
         [&](const Bytes& out) { EXPECT_EQ(out, bytes_of("FIRST LINE\r\nSECOND LINE\r\n")); }},
        {"txt with accents and a BOM", "SITEA.BIN", 10, tmp / "accent.txt", 1,
         "has non-ASCII characters; the game shows only plain ASCII here", false,
         [&](const Bytes& out) { EXPECT_EQ(out, bytes_of("CAF\xC3\x89\r\nOK")); }},
        {"empty txt", "SITEA.BIN", 10, tmp / "empty.txt", 1, "empty file; nothing to apply", false,
         [&](const Bytes& out) { EXPECT_TRUE(out.empty()); }},
        {"bin equal to a packed entry's unpacked bytes", "SITEA.BIN", 632, tmp / "same.bin", 0, "same as the original",
         false, [&](const Bytes& out) { EXPECT_EQ(unpack(out), packed_picture); }},
        {"packed bin for an unpacked entry", "SITEA.BIN", 20, tmp / "packed.bin", 2,
         "packed, but the original entry isn't", false, nullptr},
        {"bin one byte too big", "SITEA.BIN", 20, tmp / "big.bin", 2,
         "too big: 5001 bytes on the disc, the original takes 5000 (0% over)", false, nullptr},
        {"bin that fits", "SITEA.BIN", 20, tmp / "fits.bin", 0, "", false,
         [&](const Bytes& out) { EXPECT_EQ(out, Bytes(4999, 'y')); }},
        {"disc 2 entry with disc 2 imported", "SITEB.BIN", 7, tmp / "short.txt", 0, "", false,
         [&](const Bytes& out) { EXPECT_EQ(out, bytes_of("A\r\nB\r\n")); }},
        {"entry the disc doesn't have", "SITEA.BIN", 11, tmp / "lf.txt", 2, "can't read the original from the disc",
         false, nullptr},
        {"missing file", "SITEA.BIN", 20, tmp / "none.bin", 2, "can't read the file", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = convert(c.archive, c.entry, c.file);
        EXPECT_EQ(r.status, c.status);
        if (c.starts) {
            EXPECT_EQ(r.message.rfind(c.message, 0), 0u) << r.message;
        } else {
            EXPECT_EQ(r.message, c.message);
        }
        if (c.status == 2) {
            EXPECT_TRUE(r.out.empty());
        }
        if (c.check)
            c.check(r.out);
    }
    // A few bytes claiming a picture of a gigabyte are refused by their header, never
    // inflated (the chunks' CRCs are right, so only the size refuses it).
    Bytes bomb = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0x40, 0,
                  0, 0, 0x40, 0, 8, 6, 0, 0, 0, 0xA9, 0xC8, 0x10, 0x84, 0, 0, 0, 2, 'I', 'D', 'A', 'T', 0x78, 0x9C, 0x62, 0xA4, 0x91, 0x2B};
    host_test::write_file(tmp / "bomb.png", replace_test::string_of(bomb));
    const Result refused = convert("SITEA.BIN", 631, tmp / "bomb.png");
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.message.rfind("must be ", 0), 0u) << refused.message;
    EXPECT_NE(refused.message.find("(this one is 16384x16384)"), std::string::npos) << refused.message;

    const Result noisy = convert("SITEA.BIN", 632, tmp / "noisy.png");
    ASSERT_GT(noisy.message.size(), too_big_png_end.size());
    EXPECT_EQ(noisy.message.substr(noisy.message.size() - too_big_png_end.size()), too_big_png_end);
    EXPECT_NE(noisy.message.find(" bytes on the disc, the original takes 343 ("), std::string::npos) << noisy.message;
}

TEST(ArchiveEntryReplace, Disc2EntryWithoutDisc2IsANoteWithNothingToApply)
{
    TempDir tmp;
    host_test::write_file(tmp / "t.txt", "X");
    const Result r = convert("SITEB.BIN", 7, tmp / "t.txt", false);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, "import disc 2 to use this");
    EXPECT_TRUE(r.out.empty());
}

// A RIFF header with a 16-byte fmt chunk and the head of a data chunk of `data_size`.
std::string wav_header(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint32_t data_size)
{
    std::string h = "RIFF";
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            h += char(v >> (8 * i));
    };
    auto u16 = [&](uint16_t v) {
        h += char(v & 0xFF);
        h += char(v >> 8);
    };
    u32(36 + data_size);
    h += "WAVEfmt ";
    u32(16);
    u16(tag);
    u16(channels);
    u32(rate);
    u32(rate * channels * ((bits + 7) / 8));
    u16(uint16_t(channels * ((bits + 7) / 8)));
    u16(bits);
    h += "data";
    u32(data_size);
    return h;
}

// 16-bit samples of a converted voice clip.
std::vector<int> samples(const Bytes& out)
{
    std::vector<int> s(out.size() / 2);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = int16_t(uint16_t(out[2 * i] | out[2 * i + 1] << 8));
    return s;
}

TEST(ArchiveEntryReplace, WavFilesAsSoxWritesThem)
{
    TempDir tmp;
    // Half a second of a 440 Hz tone at 44100 Hz is 3957 samples at 7914 Hz: the clip's
    // own 7914 bytes. sox's own resampling of the same tone is the reference.
    const std::vector<std::string> tone = {"synth", "0.5", "sine", "440", "vol", "0.5"};
    auto sox = [&](const std::string& name, std::vector<std::string> format) {
        std::vector<std::string> argv = {"sox", "-n"};
        argv.insert(argv.end(), format.begin(), format.end());
        argv.push_back(tmp / name);
        argv.insert(argv.end(), tone.begin(), tone.end());
        must_run(argv);
    };
    sox("ref.raw", {"-r", "7914", "-c", "1", "-e", "signed-integer", "-b", "16", "-t", "raw"});
    const Bytes ref_bytes = bytes_of(host_test::read_file(tmp / "ref.raw"));
    const std::vector<int> ref = samples(ref_bytes);
    ASSERT_EQ(ref.size(), 3957u);

    struct Case {
        const char* name;
        std::vector<std::string> format;
        int tolerance; // in 16-bit steps, for the format's own precision
    };
    const Case accepted[] = {
        {"u8.wav", {"-r", "44100", "-c", "2", "-e", "unsigned-integer", "-b", "8"}, 400},
        {"s16.wav", {"-r", "44100", "-c", "2", "-e", "signed-integer", "-b", "16"}, 150},
        {"s24_extensible.wav", {"-r", "44100", "-c", "2", "-e", "signed-integer", "-b", "24"}, 150},
        {"s32_extensible.wav", {"-r", "44100", "-c", "1", "-e", "signed-integer", "-b", "32"}, 150},
        {"f32.wav", {"-r", "22050", "-c", "2", "-e", "floating-point", "-b", "32"}, 150},
        {"s16_four_channels.wav", {"-r", "44100", "-c", "4", "-e", "signed-integer", "-b", "16"}, 150},
        {"s24_plain_pcm.wav", {"-r", "44100", "-c", "2", "-e", "signed-integer", "-b", "24", "-t", "wavpcm"}, 150},
    };
    for (const Case& c : accepted) {
        SCOPED_TRACE(c.name);
        sox(c.name, c.format);
        const Result r = convert("VOICE.BIN", 5, tmp / c.name);
        ASSERT_EQ(r.status, 0) << r.message;
        const std::vector<int> got = samples(r.out);
        ASSERT_EQ(got.size(), ref.size());
        int worst = 0;
        for (size_t i = 8; i + 8 < got.size(); ++i)
            worst = std::max(worst, std::abs(got[i] - ref[i]));
        EXPECT_LE(worst, c.tolerance);
    }
    // The format tag of the extensible files really is WAVE_FORMAT_EXTENSIBLE.
    const std::string ext = host_test::read_file(tmp / "s24_extensible.wav");
    EXPECT_EQ(uint8_t(ext[20]) | uint8_t(ext[21]) << 8, 0xFFFE);

    sox("f64.wav", {"-r", "44100", "-c", "1", "-e", "floating-point", "-b", "64"});
    const std::string use = " (use PCM of 8, 16, 24 or 32 bits, or 32-bit float)";
    EXPECT_EQ(convert("VOICE.BIN", 5, tmp / "f64.wav").message, "unsupported WAV format: float of 64 bits" + use);
    // A 12-bit PCM header (sox writes none), and a compressed one (A-law).
    host_test::write_file(tmp / "s12.wav", wav_header(1, 1, 44100, 12, 100) + std::string(100, 'x'));
    EXPECT_EQ(convert("VOICE.BIN", 5, tmp / "s12.wav").message, "unsupported WAV format: PCM of 12 bits" + use);
    host_test::write_file(tmp / "alaw.wav", wav_header(6, 1, 8000, 8, 100) + std::string(100, 'x'));
    EXPECT_EQ(convert("VOICE.BIN", 5, tmp / "alaw.wav").message, "unsupported WAV format: compressed of 8 bits" + use);
    // Rates from 1000 Hz up.
    host_test::write_file(tmp / "999.wav", wav_header(1, 1, 999, 16, 500) + std::string(500, 'x'));
    EXPECT_EQ(convert("VOICE.BIN", 5, tmp / "999.wav").message, "unsupported WAV format: 999 Hz (use 1000 Hz or more)");
    // A damaged file says so, whatever its format: no format chunk, no data chunk.
    const std::string good = wav_header(1, 1, 8000, 16, 100) + std::string(100, 'x');
    host_test::write_file(tmp / "no_fmt.wav", good.substr(0, 12) + "junk" + good.substr(16));
    EXPECT_EQ(convert("VOICE.BIN", 5, tmp / "no_fmt.wav").message, "damaged WAV file: no format chunk");
    host_test::write_file(tmp / "no_data.wav", good.substr(0, 36));
    EXPECT_EQ(convert("VOICE.BIN", 5, tmp / "no_data.wav").message, "damaged WAV file: no data chunk");
    // A format of no channels has no frames: it would divide by zero.
    host_test::write_file(tmp / "no_channels.wav", wav_header(1, 0, 8000, 16, 100) + std::string(100, 'x'));
    EXPECT_EQ(convert("VOICE.BIN", 5, tmp / "no_channels.wav").message, "damaged WAV file: no channels");
    EXPECT_EQ(mod_wav_converted_size(bytes_of(host_test::read_file(tmp / "no_channels.wav"))), 0u);
    host_test::write_file(tmp / "1000.wav", wav_header(1, 1, 1000, 16, 500) + std::string(500, 'x'));
    EXPECT_EQ(convert("VOICE.BIN", 5, tmp / "1000.wav").status, 0);
    // A whole second does not fit the half-second clip.
    must_run({"sox", tmp / "s16.wav", tmp / "s16.wav", tmp / "twice.wav"});
    const Result twice = convert("VOICE.BIN", 5, tmp / "twice.wav");
    EXPECT_EQ(twice.status, 2);
    EXPECT_EQ(twice.message, "too big: 15828 bytes on the disc, the original takes 7914 (100% over)");
    EXPECT_EQ(convert("SITEA.BIN", 20, tmp / "s16.wav").message, "WAV files replace VOICE.BIN entries only");

    // Headers that aren't WAVs, and a sound shorter than one frame.
    host_test::write_file(tmp / "text.wav", "hello, this isn't RIFF");
    EXPECT_EQ(convert("VOICE.BIN", 5, tmp / "text.wav").message, "not a WAV file");
    host_test::write_file(tmp / "short.wav", wav_header(1, 1, 44100, 16, 1) + "x");
    const Result short_wav = convert("VOICE.BIN", 5, tmp / "short.wav");
    EXPECT_EQ(short_wav.status, 1);
    EXPECT_EQ(short_wav.message, "no sound in the file; nothing to apply");
    EXPECT_TRUE(short_wav.out.empty());
}

// A WAV's header tells how long the clip becomes: 16 MiB of 8-bit mono at 1000 Hz would
// resample to 253 MiB for a 7914-byte clip, and is refused before any of that is made.
TEST(ArchiveEntryReplace, WavJudgedFromItsHeaderBeforeResampling)
{
    TempDir tmp;
    const uint32_t data = 16u << 20;
    host_test::write_file(tmp / "long.wav", wav_header(1, 1, 1000, 8, data) + std::string(data, '\x80'));
    const Result r = convert("VOICE.BIN", 5, tmp / "long.wav");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.message, "too big: 265549774 bytes on the disc, the original takes 7914 (3355343% over)");
    EXPECT_TRUE(r.out.empty());
    // Reading the file is all the memory it takes: well below what resampling would hold.
    const int64_t growth = vorl_test::peak_memory_growth([&] { convert("VOICE.BIN", 5, tmp / "long.wav"); });
    EXPECT_LT(growth, int64_t(96) << 20);
    // The header's claim counts what the file holds, not what its data chunk says.
    host_test::write_file(tmp / "claims.wav", wav_header(1, 1, 1000, 8, 0xFFFFFF00u) + std::string(1000, '\x80'));
    EXPECT_EQ(mod_wav_converted_size(bytes_of(host_test::read_file(tmp / "claims.wav"))), 15828u);
    EXPECT_EQ(convert("VOICE.BIN", 5, tmp / "claims.wav").message,
              "too big: 15828 bytes on the disc, the original takes 7914 (100% over)");
}

} // namespace

// A replacement text takes the line break its original uses, whatever the modder typed.
TEST(ModConvertText, LineBreaksFollowTheOriginal)
{
    const struct {
        const char *original, *want;
    } cases[] = {
        {"A\r\nB\rC", "x\r\ny\r\nz"}, // CR LF anywhere wins
        {"A\rB", "x\ry\rz"},          // a lone CR
        {"A\nB", "x\ny\nz"},
        {"AB", "x\ny\nz"}, // no break: LF
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.original);
        const std::string o = c.original, t = "x\r\ny\rz";
        std::vector<uint8_t> out;
        std::string message;
        EXPECT_EQ(mod_convert_text(std::vector<uint8_t>(t.begin(), t.end()), std::vector<uint8_t>(o.begin(), o.end()),
                                   out, message),
                  0);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.want);
    }
}
