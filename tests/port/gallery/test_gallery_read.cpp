// The gallery's readers: archive entries through the program's tables, napk and TIM
// entries, XA channel 28 against ffmpeg's decoding and a Python reference, the name
// voice's clips and sound-bank samples.
#include "port/gallery/gallery.h"

#include "codec/napk.h"
#include "tests/port/gallery/gallery_test_kit.h"

#include "base/owned_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace gallery_test;

namespace {

using File = VorlFile;

File open_image(const std::string& path) { return File(std::fopen(path.c_str(), "rb")); }

TEST(GalleryEntries, OutOfRangeSlotsEmptyEntriesAndShortArchivesGiveNothing)
{
    GameProgram exe = program();
    Archive arc {kGalleryBinTable, {}};
    arc.add(exe, 2, GalleryBytes(100, 0xAB));
    arc.add(exe, 3, GalleryBytes(10, 0xCD));
    put_text_u32(exe, kGalleryBinTable + 8 * 3 + 4, 0); // an empty entry
    arc.add(exe, 4, GalleryBytes(50, 0xEF), 51); // one byte past the archive
    // A sector offset whose byte offset overflows 32 bits.
    put_text_u32(exe, kGalleryBinTable + 8 * 5, 0x00200000);
    put_text_u32(exe, kGalleryBinTable + 8 * 5 + 4, 16);
    // Programs whose text ends at entry 2's row's end, or one byte before it: in a file cut
    // there, and in a file that goes on with the row whole.
    const size_t row_end = text_at(exe, kGalleryBinTable + 8 * 2, 8) + 8;
    const auto text_to = [&](size_t end, size_t file_end) {
        return program_of(GalleryBytes(exe.file.begin(), exe.file.begin() + static_cast<ptrdiff_t>(file_end)),
                          kRetailLoad, end - kProgramHeader);
    };
    const GameProgram row_last = text_to(row_end, row_end);
    const GameProgram file_short = text_to(row_end - 1, row_end - 1);
    const GameProgram text_short = text_to(row_end - 1, exe.file.size());

    EXPECT_EQ(exe_entry_read(exe, kGalleryBinTable, arc.bytes, 2), GalleryBytes(100, 0xAB));
    EXPECT_EQ(exe_entry_read(row_last, kGalleryBinTable, arc.bytes, 2), GalleryBytes(100, 0xAB));
    const struct {
        const char* what;
        const GameProgram& exe;
        uint32_t entry;
    } cases[] = {
        {"table slot cut short by the program's end", file_short, 2},
        {"table slot past the text's end, in the file", text_short, 2},
        {"empty entry", exe, 3},
        {"entry reaching past the archive", exe, 4},
        {"sector offset past the archive in 64 bits", exe, 5},
        {"slot far past the program", exe, 0x10000000},
        {"slot whose address wraps past 4 GiB onto entry 2's", exe, 0x20000002},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(exe_entry_read(c.exe, kGalleryBinTable, arc.bytes, c.entry).empty()) << c.what;
}

// The table row of a console address lies where the program's header places the text:
// byte 2048 of the file is the load address.
TEST(GalleryEntries, TablesAreFoundByTheLoadAddressInTheHeader)
{
    const GalleryBytes archive(2048 * 3, 0x5A);
    for (const uint32_t load : {0x80010000u, 0x80010800u, 0x8000F000u, 0x80020000u}) {
        SCOPED_TRACE(load);
        GalleryBytes file(0xA0000, 0);
        const uint64_t row = uint64_t {kGalleryBinTable} - load + kProgramHeader + 8 * 4;
        put_u32(file, row, 2);
        put_u32(file, row + 4, 40);
        const GameProgram exe = program_of(file, load, file.size() - kProgramHeader);
        EXPECT_EQ(exe_entry_read(exe, kGalleryBinTable, archive, 4), GalleryBytes(40, 0x5A));
        EXPECT_TRUE(exe_entry_read(exe, kGalleryBinTable, archive, 3).empty());
    }
    // A row below the load address, whole or in part, is in no part of the program, while
    // the next row, from the load address on, is read.
    for (const uint32_t below : {8u, 4u}) {
        SCOPED_TRACE(below);
        GalleryBytes file(0xA0000, 0);
        put_u32(file, kProgramHeader, 40); // row 0's size when it straddles the load address
        put_u32(file, kProgramHeader + 8 - below, 1);
        put_u32(file, kProgramHeader + 12 - below, 40);
        const GameProgram exe = program_of(file, kGalleryBinTable + below, file.size() - kProgramHeader);
        EXPECT_TRUE(exe_entry_read(exe, kGalleryBinTable, archive, 0).empty());
        EXPECT_EQ(exe_entry_read(exe, kGalleryBinTable, archive, 1), GalleryBytes(40, 0x5A));
    }
}

// The synthetic disc's program moved to load elsewhere, its text shifted so that every
// console address keeps its bytes: each reader finds what it finds in the original.
TEST(GalleryEntries, AProgramLoadedElsewhereReadsAsTheOriginal)
{
    File disc1 = open_image(discs().image(1));
    File disc2 = open_image(discs().image(2));
    const GameProgram original = disc_program(disc1.get());
    ASSERT_EQ(original.load_address, kRetailLoad);
    const struct {
        uint32_t table;
        GalleryBytes archive;
    } archives[] = {
        {kGalleryBinTable, disc_file_read(disc1.get(), "BIN.BIN")},
        {kGalleryVopksTable, disc_file_read(disc1.get(), "VOPKS.BIN")},
        {kGallerySndTable, disc_file_read(disc1.get(), "SND.BIN")},
        {kGalleryVoiceTable, disc_file_read(disc1.get(), "VOICE.BIN")},
        {kGallerySiteATable, disc_file_read(disc1.get(), "SITEA.BIN")},
        {kGallerySiteBTable, disc_file_read(disc2.get(), "SITEB.BIN")},
    };
    MdecTables want_tables;
    mdec_tables_build(original, want_tables);
    ASSERT_NE(std::count(want_tables.words, want_tables.words + 111, 0), 111);

    const GalleryBytes header(kProgramHeader, 0);
    const auto text = original.file.begin() + kProgramHeader;
    const uint32_t kUp = 0x10000, kDown = 0x800;
    GalleryBytes up = header, down = header;
    up.insert(up.end(), text + kUp, original.file.end()); // the first 64 KiB hold no table
    down.resize(kProgramHeader + kDown, 0);
    down.insert(down.end(), text, original.file.end());
    for (const auto& [load, file] : {std::pair {kRetailLoad + kUp, up}, std::pair {kRetailLoad - kDown, down}}) {
        SCOPED_TRACE(load);
        const GameProgram moved = program_of(file, load, file.size() - kProgramHeader);
        for (const auto& a : archives) {
            int found = 0;
            for (uint32_t entry = 0; entry < 800; entry++) {
                const GalleryBytes want = exe_entry_read(original, a.table, a.archive, entry);
                ASSERT_EQ(exe_entry_read(moved, a.table, a.archive, entry), want) << a.table << " " << entry;
                found += !want.empty();
            }
            EXPECT_GT(found, 0) << a.table;
        }
        MdecTables tables;
        mdec_tables_build(moved, tables);
        EXPECT_TRUE(std::equal(tables.words, tables.words + 111, want_tables.words));
    }
}

TEST(GalleryEntries, NapkIsUnpackedDamageGivesNothingOtherBytesAreCopied)
{
    const GalleryBytes plain = {'T', 'E', 'X', 'T', '\n', 1, 2, 3, 1, 2, 3, 1, 2, 3};
    size_t n = 0;
    uint8_t* packed = napk_pack(plain.data(), plain.size(), &n);
    ASSERT_NE(packed, nullptr);
    GalleryBytes stream(packed, packed + n);
    std::free(packed);
    EXPECT_EQ(entry_unpack(stream), plain);
    GalleryBytes cut(stream.begin(), stream.end() - 3);
    EXPECT_TRUE(entry_unpack(cut).empty());
    EXPECT_EQ(entry_unpack(plain), plain);
}

TEST(GalleryPictures, TimEntriesBecomeOneRgbaFrame)
{
    File disc1 = open_image(discs().image(1));
    const GameProgram exe = disc_program(disc1.get());
    const GalleryBytes site = disc_file_read(disc1.get(), "SITEA.BIN");
    ASSERT_EQ(site.size(), discs().file(1, "SITEA.BIN").size);
    EXPECT_TRUE(disc_file_read(disc1.get(), "NOSUCH.BIN").empty());
    EXPECT_TRUE(disc_file_read(nullptr, "SITEA.BIN").empty());

    GalleryItem item;
    ASSERT_TRUE(tim_to_picture(entry_unpack(exe_entry_read(exe, kGallerySiteATable, site, 631)), item));
    EXPECT_EQ(item.width, 64);
    EXPECT_EQ(item.height, 32);
    ASSERT_EQ(item.frames.size(), 1u);
    ASSERT_EQ(item.frames[0].size(), 64u * 32 * 4);
    GalleryItem none;
    EXPECT_FALSE(tim_to_picture(GalleryBytes(64, 7), none));
    EXPECT_TRUE(none.frames.empty());
    EXPECT_EQ(none.width, 0);
}

// The channel's raw sectors of the disc's VORL13.XA, decoded by ffmpeg.
std::vector<int16_t> ffmpeg_channel_28(const std::string& image, const game_discs::File& xa)
{
    std::string raw;
    File f = open_image(image);
    std::string sector(2352, '\0');
    for (uint32_t k = 0; k < (xa.size + 2047) / 2048; k++) {
        std::fseek(f.get(), static_cast<long>((xa.lba + k) * 2352ull), SEEK_SET);
        if (std::fread(sector.data(), 1, sector.size(), f.get()) != sector.size())
            break;
        if (sector[17] == 28 && (sector[18] & 0x04))
            raw += sector;
    }
    TempDir dir;
    launcher_test::write_file(dir / "ch28.raw", raw);
    const host_test::RunResult r =
        launcher_test::run({"ffmpeg", "-nostdin", "-v", "error", "-f", "psxstr", "-i", dir / "ch28.raw", "-map",
                            "0:a:0", "-f", "s16le", "-y", dir / "out.raw"});
    EXPECT_EQ(r.code, 0) << "ffmpeg must be installed: " << r.err;
    return pcm_of(launcher_test::read_file(dir / "out.raw"));
}

TEST(GalleryXa, Channel28DecodesAsFfmpegDoes)
{
    File disc1 = open_image(discs().image(1));
    GalleryItem item;
    ASSERT_TRUE(xa_channel_read(disc1.get(), item));
    EXPECT_EQ(item.channels, 2);
    EXPECT_EQ(item.rate, 37800);
    const std::vector<int16_t> want = ffmpeg_channel_28(discs().image(1), discs().file(1, "XA/VORL13.XA"));
    ASSERT_GT(want.size(), 4000u);
    EXPECT_EQ(item.samples, want);
}

TEST(GalleryXa, LastSectorDecidesAndEveryCodingDecodesAsTheConsolesXaDecoderDoes)
{
    const std::string dir = edge_discs() + "/xa_coding";
    File disc1 = open_image(dir + "/disc1.bin");
    GalleryItem item;
    ASSERT_TRUE(xa_channel_read(disc1.get(), item));
    int rate = 0, channels = 0;
    ASSERT_EQ(std::sscanf(launcher_test::read_file(dir + "/expected.txt").c_str(), "%d %d", &rate, &channels), 2);
    EXPECT_EQ(item.rate, rate);
    EXPECT_EQ(item.channels, channels);
    EXPECT_EQ(item.samples, pcm_of(launcher_test::read_file(dir + "/expected.raw")));

    // No XA folder, or no VORL13.XA in it.
    File exe_only = open_image(edge_discs() + "/exe_90000/disc1.bin");
    GalleryItem none;
    EXPECT_FALSE(xa_channel_read(exe_only.get(), none));
    EXPECT_FALSE(xa_channel_read(nullptr, none));
    EXPECT_TRUE(none.samples.empty());
}

// The clips the synthetic discs hold (unused_content.py): entry e has its bytes / 2
// samples e * 1000 + 7 i.
std::vector<int16_t> clip(int entry, int bytes)
{
    std::vector<int16_t> out;
    for (int i = 0; i < bytes / 2; i++)
        out.push_back(static_cast<int16_t>(entry * 1000 + 7 * i));
    out.insert(out.end(), 5276, 0);
    return out;
}

TEST(GalleryVoice, NamedClipsInListOrderEachWithSilence)
{
    File disc1 = open_image(discs().image(1));
    const GameProgram exe = disc_program(disc1.get());
    const GalleryBytes bin = disc_file_read(disc1.get(), "BIN.BIN");
    const GalleryBytes voice = disc_file_read(disc1.get(), "VOICE.BIN");
    auto concat = [](std::vector<std::vector<int16_t>> parts) {
        std::vector<int16_t> out;
        for (const auto& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const struct {
        std::vector<std::string> names;
        std::vector<int16_t> want;
    } cases[] = {
        // Lines end in CR LF; U_END is the last line, without LF, so dropped.
        {{"A_END.WAV", "E_END.WAV", "I_END.WAV", "U_END.WAV"}, concat({clip(6, 40), clip(9, 24)})},
        // PI is listed twice; PO has no entry.
        {{"PI.WAV", "PO.WAV"}, concat({clip(7, 60), clip(11, 10)})},
    };
    for (const auto& c : cases) {
        GalleryItem item;
        EXPECT_TRUE(voice_clip_build(exe, bin, voice, c.names, item)) << c.names[0];
        EXPECT_EQ(item.rate, 7914);
        EXPECT_EQ(item.channels, 1);
        EXPECT_EQ(item.samples, c.want) << c.names[0];
    }
    GalleryItem none;
    EXPECT_FALSE(voice_clip_build(exe, bin, voice, {"NOSUCH.WAV", ""}, none) && none.samples.empty());
    EXPECT_FALSE(voice_clip_build(exe, bin, voice, {"U_END.WAV"}, none));
}

// A bank header with `programs` non-empty slots and the given sample sizes (in bytes).
GalleryBytes bank_header(int programs, const std::vector<int>& sizes)
{
    GalleryBytes h(2592 + 512 * programs, 0);
    std::memcpy(h.data(), "pBAV", 4);
    for (int p = 0; p < programs; p++)
        h[32 + 16 * (p * 3)] = 1; // slots 0, 3, 6: any slot counts
    for (size_t k = 0; k < sizes.size(); k++) {
        h[2080 + 512 * programs + 2 * (k + 1)] = static_cast<uint8_t>(sizes[k] / 8);
        h[2080 + 512 * programs + 2 * (k + 1) + 1] = static_cast<uint8_t>(sizes[k] / 8 >> 8);
    }
    return h;
}

GalleryBytes block(uint8_t param, uint8_t nibbles)
{
    GalleryBytes b(16, nibbles);
    b[0] = param;
    b[1] = 0x07; // end and loop flags: not looked at
    return b;
}

TEST(GalleryBank, SamplesDecodeWithOneHistoryClampedAndShiftsAsGiven)
{
    // Sample 1: one block of 4096s. Sample 2: 28672s, then filter 4 (28672 plus a
    // prediction that clamps), then filter 1 with shift 12 and zero nibbles, which shows the
    // clamped history. Sample 3: two blocks and 8 spare bytes (40 bytes, 56 samples).
    // Sample 4: 8 bytes, no whole block.
    auto cat = [](std::vector<GalleryBytes> parts) {
        GalleryBytes out;
        for (const auto& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const GalleryBytes data = cat({block(0x00, 0x11), block(0x00, 0x77), block(0x40, 0x77), block(0x1C, 0x00),
                                   block(0x00, 0x11), block(0x00, 0x11), GalleryBytes(8, 0), GalleryBytes(8, 0)});

    for (int programs : {1, 3}) {
        GameProgram exe = program();
        Archive snd {kGallerySndTable, {}};
        snd.add(exe, 0, bank_header(programs, {16, 48, 40, 8}));
        snd.add(exe, 1, data);
        GalleryItem item;
        ASSERT_TRUE(vab_sample_read(exe, snd.bytes, 2, item)) << programs;
        EXPECT_EQ(item.rate, 22050);
        EXPECT_EQ(item.channels, 1);
        ASSERT_EQ(item.samples.size(), 84u);
        EXPECT_EQ(item.samples[27], 28672);
        EXPECT_EQ(item.samples[28], 32767); // 28672 + 27776, clamped
        EXPECT_EQ(item.samples[55], 32767);
        EXPECT_EQ(item.samples[56], (32767 * 60 + 32) >> 6);
        GalleryItem one;
        ASSERT_TRUE(vab_sample_read(exe, snd.bytes, 1, one));
        EXPECT_EQ(one.samples, std::vector<int16_t>(28, 4096));
        GalleryItem three;
        ASSERT_TRUE(vab_sample_read(exe, snd.bytes, 3, three));
        EXPECT_EQ(three.samples.size(), 56u);
        GalleryItem none;
        EXPECT_FALSE(vab_sample_read(exe, snd.bytes, 4, none)) << "8 bytes hold no whole block";
        EXPECT_TRUE(none.samples.empty());
    }

    GameProgram exe = program();
    Archive snd {kGallerySndTable, {}};
    GalleryBytes bad = bank_header(1, {16});
    bad[0] = 'X';
    snd.add(exe, 0, bad);
    snd.add(exe, 1, block(0x00, 0x11));
    GalleryItem item;
    EXPECT_FALSE(vab_sample_read(exe, snd.bytes, 1, item)) << "wrong magic";
    GameProgram exe2 = program();
    Archive snd2 {kGallerySndTable, {}};
    snd2.add(exe2, 0, bank_header(1, {16}));
    snd2.add(exe2, 1, block(0x00, 0x11));
    EXPECT_FALSE(vab_sample_read(exe2, snd2.bytes, 0, item)) << "sample 0";
    EXPECT_FALSE(vab_sample_read(exe2, snd2.bytes, 256, item)) << "sample 256";
    EXPECT_FALSE(vab_sample_read(exe2, snd2.bytes, 2, item)) << "size entry 0";
    GalleryBytes small = bank_header(3, {16});
    small.resize(2592 + 512 * 3 - 1);
    Archive snd3 {kGallerySndTable, {}};
    GameProgram exe3 = program();
    snd3.add(exe3, 0, small);
    snd3.add(exe3, 1, block(0x00, 0x11));
    EXPECT_FALSE(vab_sample_read(exe3, snd3.bytes, 1, item)) << "header shorter than its size table";
    EXPECT_TRUE(item.samples.empty());
}

TEST(GalleryBank, TheGameDiscsBankSamplesAreTheirSquareWaves)
{
    File disc1 = open_image(discs().image(1));
    const GameProgram exe = disc_program(disc1.get());
    const GalleryBytes snd = disc_file_read(disc1.get(), "SND.BIN");
    for (int m : {3, 23}) {
        GalleryItem item;
        ASSERT_TRUE(vab_sample_read(exe, snd, m, item)) << m;
        ASSERT_EQ(item.samples.size(), 4u * 28) << m;
        // Filter 0, shift 2: +4096 and -4096 in turns of m samples.
        for (size_t i = 0; i < item.samples.size(); i++)
            ASSERT_EQ(item.samples[i], (i / m) % 2 == 0 ? 4096 : -4096) << m << " " << i;
    }
}

} // namespace
