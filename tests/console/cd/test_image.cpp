/*
 * Checks how the CD drive takes its disc image and serves sectors from it. An image comes from a
 * path, a block of memory, a cue sheet named IMAGE.CUE in the working directory, or a swap; the
 * tests then read the setting back through image_info() and fetch sectors to compare with known
 * bytes. The later tests cover the read queue behind CdRead and CdReadFile, and the hook that can
 * stand in for the image. The image, the queue and the hook are state of the whole process, so a
 * test has to set what it depends on before it reads anything.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "console/cd/cd.h"
#include "console/cd/vorl_cd.h"
#include "tests/base/fresh_process.h"
#include "tests/console/cd/cd_test_util.h"
#include "tests/support/hang_guard.h"

namespace {

using host_test::TempDir;

// A snapshot of the image setting. The path is held as a std::string, so a later change of the
// setting can't alter what a test has already read.
struct Info {
    int ok;
    std::string path; // "(null)" for none
    const void* memory;
    uint32_t size;
    int sector_size;
};

// Keeps three outcomes apart in one string: "(none)" when the query returns 0, "(null)" when it
// succeeds with a null path, as for a memory image, and otherwise the path itself. The fields
// start at zero, so a failed query leaves no stray values.
Info image_info()
{
    const char* path = nullptr;
    Info i = {};
    i.ok = ZazE_CD_GetImageInfo(&path, &i.memory, &i.size, &i.sector_size);
    i.path = !i.ok ? "(none)" : path ? path : "(null)";
    return i;
}

// Runs the body with the working directory in a new temporary folder.
class InTempDir : public ::testing::Test {
protected:
    // The cue sheet is looked up by a relative name, so the working directory decides which sheet
    // ParseCueSheet finds. The old directory has to be saved before the change.
    void SetUp() override
    {
        ASSERT_TRUE(getcwd(old_, sizeof old_));
        ASSERT_EQ(chdir(tmp_.str().c_str()), 0);
    }
    // Runs before tmp_ is destroyed, so the process has left the temporary folder by then.
    void TearDown() override { ASSERT_EQ(chdir(old_), 0); }
    TempDir tmp_;
    char old_[4096];
};

// The setting starts empty in a process of its own.
TEST(CdImage, InfoBeforeAnyImageAndForEachKind)
{
    in_fresh_process([] {
        EXPECT_EQ(image_info().ok, 0);
        // The file does not have to exist for the setting to be taken. A sector size of 0 is
        // reported back as 2352.
        ZazE_CD_SetImagePath("/discs/one.bin", 0, 0);
        Info file = image_info();
        EXPECT_EQ(file.ok, 1);
        EXPECT_EQ(file.path, "/discs/one.bin");
        EXPECT_EQ(file.memory, nullptr);
        EXPECT_EQ(file.sector_size, 2352);

        // Static, because the drive reports this very address back: the bytes must stay in place
        // for as long as the image is set.
        static const uint8_t block[2352 * 3] = {};
        ZazE_CD_SetImageMemory(block, sizeof block, 0, 0);
        Info memory = image_info();
        EXPECT_EQ(memory.ok, 1);
        EXPECT_EQ(memory.path, "(null)");
        EXPECT_EQ(memory.memory, block);
        EXPECT_EQ(memory.size, sizeof block);
        EXPECT_EQ(ZazE_CD_IsImageOpen(), 1);

        ZazE_CD_SetImagePath("/discs/two.bin", 0, 2048);
        Info again = image_info();
        EXPECT_EQ(again.path, "/discs/two.bin") << "a path replaces the memory image";
        EXPECT_EQ(again.memory, nullptr);
        EXPECT_EQ(again.sector_size, 2048);
        ZazE_CD_SetImagePath("/discs/two.bin", 0, 2352);
    });
}

TEST(CdImage, LongPathsAreCutNotOverrun)
{
    // A path set directly is cut: 5000 characters go in and the first 2047 come back. A name that
    // is too long in a cue sheet is refused instead.
    std::string path(5000, 'p');
    ZazE_CD_SetImagePath(path.c_str(), 0, 0);
    EXPECT_EQ(image_info().path, path.substr(0, 2047));
}

using CdCueSheet = InTempDir;

TEST_F(CdCueSheet, AGoodSheetNamesTheImageItsModeAndSectorSize)
{
    // The cases differ in layout as well as in mode: a quoted name with line feeds, a bare name
    // with CRLF endings and no INDEX line, and a sheet on one line with a doubled space and no
    // final newline.
    struct Good {
        const char* text;
        const char* name;
        int sector_size;
    } cases[] = {
        {"FILE \"disc1.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n", "disc1.bin", 2352},
        {"FILE disc1.bin BINARY\r\n  TRACK 01 MODE1/2048\r\n", "disc1.bin", 2048},
        {"FILE  \"x.img\" BINARY TRACK 01 MODE2/2352", "x.img", 2352},
    };
    for (const Good& c : cases) {
        // The image must exist as well as the sheet, because the case ends by asking whether the
        // image is open.
        host_test::write_file(c.name, std::string(2352 * 4, '\0'));
        host_test::write_file("IMAGE.CUE", c.text);
        // Replaces the name left by the case before, so the name read back can only come from this
        // sheet.
        ZazE_CD_SetImagePath("", 0, 0);
        EXPECT_EQ(ParseCueSheet(), 1) << c.text;
        Info i = image_info();
        EXPECT_EQ(i.path, c.name);
        EXPECT_EQ(i.sector_size, c.sector_size);
        EXPECT_EQ(ZazE_CD_IsImageOpen(), 1);
    }
}

TEST_F(CdCueSheet, ShortAndOddSheetsFailWithoutReadingPastThem)
{
    // std::string rather than char pointers, since the last case has a zero byte inside. Its
    // length is given by hand: 15 characters up to the closing quote, the zero, then 27 more make
    // 43. Without the count the text would end at the zero.
    const std::string cases[] = {
        "FILE",
        "FILE ",
        "FILE \"",
        "FILE \"\" BINARY\n  TRACK 01 MODE2/2352\n",
        "FILE \"disc.bin\"",
        "FILE \"disc.bin\" BIN",
        "FILE \"disc.bin\" BINARY\n  TRA",
        "FILE \"disc.bin\" BINARY\n  TRACK",
        "FILE \"disc.bin\" BINARY\n  TRACK 0",
        "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE",
        "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/",
        "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2336\n",
        "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/abcd\n",
        "FILE \"" + std::string(3000, 'n') + ".bin\" BINARY\n  TRACK 01 MODE2/2352\n",
        std::string("FILE \"disc.bin\"\0 BINARY TRACK 01 MODE2/2352", 43),
    };
    for (const std::string& text : cases) {
        host_test::write_file("IMAGE.CUE", text);
        ZazE_CD_SetImagePath("", 0, 0);
        EXPECT_EQ(ParseCueSheet(), 0) << text.substr(0, 60);
        EXPECT_EQ(image_info().path, "") << "the setting is untouched";
    }
}

// The drive keeps the name in a buffer of 2048 bytes with its terminating zero: a name of
// 2047 bytes is the longest taken, one of 2048 is refused whole rather than cut or run past.
TEST_F(CdCueSheet, ANameFillingTheDrivesBufferIsRefused)
{
    constexpr size_t kLongestName = 2047;
    std::string folders;
    // The length is spread over folders because a single file name can't be that long on common
    // file systems. Ten levels of 201 bytes make 2010, which leaves 37 for the file name. mkdir
    // creates one level at a time, so each pass extends the path and creates it.
    for (int i = 0; i < 10; i++) {
        folders += std::string(200, 'd') + "/";
        ASSERT_EQ(mkdir(folders.c_str(), 0700), 0);
    }
    const std::string longest = folders + std::string(kLongestName - folders.size(), 'f');
    const struct {
        std::string name;
        bool taken;
    } cases[] = {{longest, true}, {longest + "f", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.size());
        // The file is created for the refused name too, so the refusal can't come from a missing
        // image.
        host_test::write_file(c.name, std::string(2352 * 4, '\0'));
        host_test::write_file("IMAGE.CUE", "FILE \"" + c.name + "\" BINARY\n  TRACK 01 MODE2/2352\n");
        ZazE_CD_SetImagePath("", 0, 0);
        EXPECT_EQ(ParseCueSheet(), c.taken ? 1 : 0);
        EXPECT_EQ(image_info().path, c.taken ? c.name : "");
        if (c.taken) {
            EXPECT_EQ(ZazE_CD_IsImageOpen(), 1);
        }
    }
}

TEST_F(CdCueSheet, MissingSheetFailsCdInitAndOtherTextOpensNothing)
{
    ZazE_CD_SetImagePath("", 0, 0);
    EXPECT_EQ(ParseCueSheet(), 0);
    EXPECT_EQ(CdInit(), 0);
    host_test::write_file("IMAGE.CUE", "REM no file line\n");
    // A sheet without a FILE line still parses with 1, so a result of 1 alone doesn't mean that an
    // image was named.
    EXPECT_EQ(ParseCueSheet(), 1);
    EXPECT_EQ(image_info().path, "");
}

// A sheet that is a FIFO, a folder or a device reads as a missing one, at once.
TEST_F(CdCueSheet, OddSheetFilesAreMissingOnes)
{
    ZazE_CD_SetImagePath("", 0, 0);
    {
        // Opening a FIFO for reading normally blocks until a writer appears, and none ever does
        // here.
        VORL_HANG_CASE("a FIFO");
        ASSERT_EQ(mkfifo("IMAGE.CUE", 0600), 0);
        EXPECT_EQ(ParseCueSheet(), 0);
        // The name must be free again, or the next block's mkdir would fail.
        unlink("IMAGE.CUE");
    }
    {
        VORL_HANG_CASE("a folder");
        ASSERT_EQ(mkdir("IMAGE.CUE", 0700), 0);
        EXPECT_EQ(ParseCueSheet(), 0);
        rmdir("IMAGE.CUE");
    }
    {
        // The device never reaches an end of file, so reading it to the end would never finish.
        // The name is a link, so the kind of its target is what counts.
        VORL_HANG_CASE("a link to /dev/zero");
        ASSERT_EQ(symlink("/dev/zero", "IMAGE.CUE"), 0);
        EXPECT_EQ(ParseCueSheet(), 0);
        unlink("IMAGE.CUE");
    }
}

// A path that can't be opened is not an error for CdInit, unlike having no sheet at all. The
// failure shows later, in the open and ready queries and in each sector read.
TEST(CdImage, AMissingImageFileStillInitialises)
{
    ZazE_CD_SetImagePath("/nonexistent/disc.bin", 0, 0);
    EXPECT_EQ(CdInit(), 1);
    EXPECT_EQ(ZazE_CD_IsImageOpen(), 0);
    EXPECT_EQ(ZazE_CD_IsReady(), 0);
    uint8_t sector[2352];
    EXPECT_EQ(vorl_cd_read_raw_sector(16, sector), 0);
}

TEST(CdImage, RawSectorsOfBothSectorSizes)
{
    TempDir tmp;
    // The same disc is built with 2352-byte and with 2048-byte sectors, so the raw file can serve
    // as the reference for the headers that the drive makes up for the plain one.
    std::string raw_bin = host_test::bin_of(host_test::make_disc(tmp.str(), {"--name", "raw", "--iso"}));
    std::string plain =
        host_test::bin_of(host_test::make_disc(tmp.str(), {"--name", "plain", "--sector-size", "2048"}));
    std::string raw = host_test::read_file(raw_bin);
    std::string iso = host_test::read_file(tmp / "raw.iso");
    int total = int(raw.size() / 2352);

    ZazE_CD_SetImagePath(raw_bin.c_str(), 0, 2352);
    uint8_t sector[2352];
    // The last valid sector is total - 1; total itself and -1 must be refused.
    for (int lba : {0, 16, 22, total - 1}) {
        ASSERT_EQ(vorl_cd_read_raw_sector(lba, sector), 1) << lba;
        EXPECT_EQ(std::memcmp(sector, raw.data() + size_t(lba) * 2352, 2352), 0) << lba;
    }
    EXPECT_EQ(vorl_cd_read_raw_sector(total, sector), 0);
    EXPECT_EQ(vorl_cd_read_raw_sector(-1, sector), 0);

    // A 2048-byte image gets the sync pattern, the header of lba + 150, mode 2 and a zero
    // sub-header in front of its data.
    ZazE_CD_SetImagePath(plain.c_str(), 0, 2048);
    for (int lba : {16, 22, total - 1}) {
        // Filled with a non-zero byte so that the zeros checked below must have been written by
        // the read, not left from before.
        std::memset(sector, 0x77, sizeof sector);
        ASSERT_EQ(vorl_cd_read_raw_sector(lba, sector), 1) << lba;
        EXPECT_EQ(std::memcmp(sector, raw.data() + size_t(lba) * 2352, 12), 0) << "sync";
        // For lba 16 the header counts 166 frames, at 75 a second: minute 00, second 02, frame 16.
        EXPECT_EQ(std::memcmp(sector + 12, raw.data() + size_t(lba) * 2352 + 12, 3), 0) << "BCD header";
        EXPECT_EQ(sector[15], 2);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(sector + 16), 8), std::string(8, '\0'));
        EXPECT_EQ(std::memcmp(sector + 24, iso.data() + size_t(lba) * 2048, 2048), 0);
        // 12 sync bytes, 4 of header, 8 of sub-header and 2048 of data end at 2072. The remaining
        // 280, where a Mode 2 Form 1 sector has its error codes, stay zero.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(sector + 2072), 280), std::string(280, '\0'));
    }
    ZazE_CD_SetImageMemory(iso.data(), iso.size(), 0, 2048);
    ASSERT_EQ(vorl_cd_read_raw_sector(22, sector), 1);
    EXPECT_EQ(std::memcmp(sector + 24, iso.data() + 22 * 2048, 2048), 0);
    EXPECT_EQ(vorl_cd_read_raw_sector(int(iso.size() / 2048), sector), 0);
}

TEST(CdImage, SwappingDiscsChangesWhatTheDriveAndTheSearchSee)
{
    TempDir tmp;
    std::string one = host_test::bin_of(host_test::make_disc(tmp.str(), {"--disc", "1"}));
    std::string two = host_test::bin_of(host_test::make_disc(tmp.str(), {"--disc", "2"}));
    ZazE_CD_SetImagePath(one.c_str(), 0, 2352);
    ASSERT_EQ(CdInit(), 1);
    CdlFILE f;
    ASSERT_NE(CdSearchFile(&f, "\\VORL_1.INF;1"), nullptr);
    // CdPosToInt gives the lba that the raw read takes, with no offset to add. The file's text
    // starts at byte 24, after sync, header and sub-header.
    int marker = CdPosToInt(&f.pos);
    uint8_t sector[2352];
    ASSERT_EQ(vorl_cd_read_raw_sector(marker, sector), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sector + 24), 15), "Quorvane disc 1");

    ASSERT_EQ(ZazE_CD_SwapImage(two.c_str()), 1);
    EXPECT_EQ(image_info().path, two);
    // The first disc's file must be gone: a search that still used the old directory would find
    // it.
    EXPECT_EQ(CdSearchFile(&f, "\\VORL_1.INF;1"), nullptr);
    ASSERT_NE(CdSearchFile(&f, "\\VORL_2.INF;1"), nullptr);
    ASSERT_EQ(vorl_cd_read_raw_sector(CdPosToInt(&f.pos), sector), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sector + 24), 15), "Quorvane disc 2");
    EXPECT_EQ(ZazE_CD_SwapImage("/nonexistent.bin"), 0);
}

// The host swaps discs on the main thread while the drive and a mods hook read on theirs.
TEST(CdImage, SwapWhileOtherThreadsReadThePath)
{
    TempDir tmp;
    std::string one = host_test::bin_of(host_test::make_disc(tmp.str(), {"--disc", "1"}));
    std::string two = host_test::bin_of(host_test::make_disc(tmp.str(), {"--disc", "2"}));
    ZazE_CD_SetImagePath(one.c_str(), 0, 2352);
    std::atomic<bool> done {false};
    std::atomic<int> bad {0};
    std::thread reader([&] {
        uint8_t sector[2352];
        while (!done.load()) {
            // Sector 16 exists on both discs, so a read must succeed whichever is in, even in the
            // middle of a swap.
            if (!vorl_cd_read_raw_sector(16, sector))
                bad++;
            Info i = image_info();
            // Either full path is right at any moment. Anything else would be a mix of the two or
            // a path caught half written.
            if (i.path != one && i.path != two)
                bad++;
        }
    });
    for (int i = 0; i < 200; i++)
        ZazE_CD_SwapImage(i % 2 ? one.c_str() : two.c_str());
    done.store(true);
    reader.join();
    EXPECT_EQ(bad.load(), 0);
}

} // namespace

namespace {

TEST(CdLegacyRead, ReadFileQueuesTheFileAndReadSyncCopiesIt)
{
    cd_test::DriveDisc disc;
    ZazE_CD_SetImagePath(disc.bin.c_str(), 0, 2352);
    ASSERT_EQ(CdInit(), 1);
    const cd_test::FileInfo& f = disc.files.at("DATA/READ.DAT");
    // 512 words are the 2048 data bytes of one sector. The buffer is sized in whole sectors, while
    // CdReadFile returns the size in bytes.
    std::vector<uint32_t> buffer((f.sectors + 1) * 512, 0xDEADBEEF);
    EXPECT_EQ(CdReadFile("\\DATA\\READ.DAT;1", buffer.data(), 0), int(f.size));
    int left = CdReadSync(1);
    EXPECT_EQ(left, f.sectors) << "one sector a call in mode 1";
    // Mode 0 runs the queue to its end and returns 0; the same call on an empty queue returns -1,
    // so finished and never started can be told apart.
    EXPECT_EQ(CdReadSync(0), 0);
    EXPECT_EQ(CdReadSync(0), -1) << "nothing queued";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), f.size), disc.user_data("DATA/READ.DAT"));
    EXPECT_EQ(CdReadFile("\\DATA\\NOPE.DAT;1", buffer.data(), 0), -1);

    // CdRead follows the position of the last Setloc.
    std::vector<uint32_t> one(512, 0);
    CdControl(CdlSetloc, cd_test::loc(f.lba + 3).data(), nullptr);
    ASSERT_EQ(CdRead(1, one.data(), 0), 1);
    EXPECT_EQ(CdReadSync(0), 0);
    EXPECT_EQ(one[0], 3u) << "READ.DAT's sectors begin with their number";
}

TEST(CdLegacyRead, TheQueueHoldsOneHundredTwentyEightReads)
{
    static const std::string image(2352 * 4, '\0');
    ZazE_CD_SetImageMemory(image.data(), image.size(), 0, 2352);
    ASSERT_EQ(CdInit(), 1);
    uint32_t sink[512];
    // A read of zero sectors still takes an entry. Nothing calls CdReadSync in between, so 128 of
    // them fill the queue and the next CdRead is refused with 0.
    for (int i = 0; i < 128; i++)
        ASSERT_EQ(CdRead(0, sink, 0), 1) << i;
    EXPECT_EQ(CdRead(1, sink, 0), 0);
    ASSERT_EQ(CdInit(), 1);
    EXPECT_EQ(CdReadSync(0), -1) << "CdInit frees every entry";
}

} // namespace

namespace {

int hook_calls = 0;

// Fills the sector with the user value, so any byte shows whether the hook or the image supplied
// it. It returns 0 from lba 100 on, which the reader takes as no such sector.
int marking_hook(int32_t lba, uint8_t* sector, uint64_t user)
{
    hook_calls++;
    std::memset(sector, int(user), 2352);
    return lba < 100;
}

TEST(CdReadHook, ReadsGoThroughTheHookButRawReadsNever)
{
    static const std::string image(2352 * 4, '\x11');
    ZazE_CD_SetImageMemory(image.data(), image.size(), 0, 2352);
    vorl_cd_set_read_hook(marking_hook, 0x42);
    uint8_t sector[2352];
    // Lba 50 lies far past the four-sector image and is still served: with a hook set, the hook
    // decides which sectors exist.
    EXPECT_NE(vorl_cd_read_sector(200 - 150, sector), 0);
    EXPECT_EQ(sector[100], 0x42);
    EXPECT_EQ(vorl_cd_read_sector(150, sector), 0) << "the hook has no such sector";
    EXPECT_EQ(vorl_cd_read_raw_sector(2, sector), 1);
    EXPECT_EQ(sector[100], 0x11);
    // The refused read counts as a call, the raw read doesn't.
    EXPECT_EQ(hook_calls, 2);
    // The hook would otherwise stay set for later tests. From here the image decides again: lba 3
    // is its last sector.
    vorl_cd_set_read_hook(nullptr, 0);
    EXPECT_EQ(vorl_cd_read_sector(3, sector), 1);
    EXPECT_EQ(vorl_cd_read_sector(4, sector), 0) << "past the image";
    EXPECT_EQ(hook_calls, 2);
}

} // namespace
