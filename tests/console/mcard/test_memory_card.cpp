// Memory cards over image files, checked against an independent Python reader of the
// console's card layout: format, create, write, overwrite, delete, damaged cards, and
// writes that fail half-way.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "console/mcard/card_image.h"
#include "console/mcard/mcard.h"
#include "tests/console/mcard/card_test_util.h"
#include "tests/support/hang_guard.h"
#include "tests/support/unprivileged.h"

using namespace cardtest;

namespace {

constexpr int kCard = 131072;

std::string reader_report(const std::string& card, const TempDir& out)
{
    return card_report(card, out.path().string(), VORL_CARD_READER);
}

int accept_result(int slot)
{
    MemCardInit(0);
    MemCardAccept(slot);
    int command = 0, result = 0;
    EXPECT_EQ(MemCardSync(0, &command, &result), 1);
    EXPECT_EQ(command, kMcCmdAccept);
    return result;
}

std::string pattern(size_t size, int seed)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = char((i * 7 + seed * 13 + i / 8192) & 0xFF);
    return s;
}

// Writes `data` into the named file through open, write and close; the write's result.
int write_file_data(const char* name, const std::string& data, int offset = 0, int slot = 0)
{
    EXPECT_EQ(MemCardOpen(slot, name, 2), kMcDone);
    MemCardWriteData(data.data(), offset, int(data.size()));
    int command = 0, result = -1;
    MemCardSync(0, &command, &result);
    EXPECT_EQ(command, kMcCmdWriteData);
    MemCardClose();
    return result;
}

std::string read_data(const char* name, int offset, int length, int* result)
{
    std::string out(size_t(length), '\x5A');
    *result = MemCardOpen(0, name, 1);
    if (*result != kMcDone)
        return out;
    MemCardReadData(out.data(), offset, length);
    int command = 0;
    MemCardSync(0, &command, result);
    MemCardClose();
    return out;
}

// A formatted image with directory frames set by hand, every frame sealed.
struct HandCard {
    std::vector<uint8_t> image = std::vector<uint8_t>(kCard);
    HandCard() { mc_format(image.data()); }
    void frame(int block, uint8_t state, uint32_t size, uint16_t next, const char* name = "")
    {
        uint8_t* f = mc_frame(image.data(), block);
        memset(f, 0, kMcFrameSize);
        f[0] = state;
        memcpy(f + 4, &size, 4);
        memcpy(f + 8, &next, 2);
        memcpy(f + 10, name, strnlen(name, 20));
        mc_frame_seal(f);
    }
    void fill_block(int block, char c) { memset(image.data() + block * kMcBlockSize, c, kMcBlockSize); }
    std::string bytes() const { return std::string(image.begin(), image.end()); }
};

class MemoryCard : public ::testing::Test {
protected:
    void SetUp() override
    {
        card = dir / "memcard1.mcd";
        vorl_mcrd_set_path(0, card.c_str());
        vorl_mcrd_set_path(1, nullptr);
        MemCardCallback(nullptr);
        MemCardInit(0);
    }
    void use_image(const std::string& bytes)
    {
        write_file(card, bytes);
        vorl_mcrd_set_path(0, card.c_str());
    }
    std::string report() { return reader_report(card, out); }

    TempDir dir, out;
    std::string card;
};

TEST_F(MemoryCard, FormatOfAMissingFileWritesABlankCardTheReaderAccepts)
{
    EXPECT_EQ(accept_result(0), kMcUnformatted);
    EXPECT_EQ(MemCardOpen(0, "X", 1), kMcUnformatted);
    EXPECT_FALSE(fs::exists(card));
    EXPECT_EQ(MemCardFormat(0), kMcDone);
    ASSERT_EQ(fs::file_size(card), size_t(kCard));
    EXPECT_EQ(report(), "size 131072\nformatted 1\ncheck bytes ok\nwrite test 1\nbroken list 20\nfree 15\n");
    EXPECT_EQ(accept_result(0), kMcDone);
    // The card is read again from its file after a new path.
    vorl_mcrd_set_path(0, card.c_str());
    EXPECT_EQ(accept_result(0), kMcDone);
}

TEST_F(MemoryCard, SaveOverwriteDeleteAndFormatAsTheReaderSeesThem)
{
    ASSERT_EQ(MemCardFormat(0), kMcDone);
    const char* save = "BISLPS-01234QUORVANE"; // exactly 20 characters: no terminator on the card
    ASSERT_EQ(MemCardCreateFile(0, save, 1), kMcDone);
    const std::string first = pattern(3584, 1);
    ASSERT_EQ(write_file_data(save, first), kMcDone);
    EXPECT_EQ(report(),
              "size 131072\nformatted 1\ncheck bytes ok\nwrite test 1\nbroken list 20\nfree 14\n"
              "file BISLPS-01234QUORVANE size 8192 blocks 1 chain ok\n");
    std::string seen = read_file(out / "BISLPS-01234QUORVANE.bin");
    EXPECT_EQ(seen.substr(0, 3584), first);
    EXPECT_EQ(seen.substr(3584), std::string(8192 - 3584, '\0'));

    // The same name again changes nothing.
    const std::string before = read_file(card);
    EXPECT_EQ(MemCardCreateFile(0, save, 1), kMcFileExists);
    EXPECT_EQ(read_file(card), before);

    // Overwrite, and a second file over two blocks.
    const std::string second = pattern(3584, 2);
    ASSERT_EQ(write_file_data(save, second), kMcDone);
    ASSERT_EQ(MemCardCreateFile(0, "TWO", 2), kMcDone);
    const std::string two = pattern(16384, 3);
    MemCardWriteFile(0, "TWO", two.data(), 0, int(two.size()));
    int command = 0, result = -1;
    MemCardSync(0, &command, &result);
    EXPECT_EQ(command, kMcCmdWriteFile);
    EXPECT_EQ(result, kMcDone);
    EXPECT_NE(report().find("file TWO size 16384 blocks 2,3 chain ok\n"), std::string::npos) << report();
    EXPECT_EQ(read_file(out / "BISLPS-01234QUORVANE.bin").substr(0, 3584), second);
    EXPECT_EQ(read_file(out / "TWO.bin"), two);
    std::string back(16384, '\0');
    MemCardReadFile(0, "TWO", back.data(), 0, 16384);
    MemCardSync(0, &command, &result);
    EXPECT_EQ(command, kMcCmdReadFile);
    EXPECT_EQ(result, kMcDone);
    EXPECT_EQ(back, two);

    // Full card, or no blocks asked for.
    EXPECT_EQ(MemCardCreateFile(0, "BIG", 13), kMcCardFull);
    EXPECT_EQ(MemCardCreateFile(0, "NONE", 0), kMcCardFull);

    // Deleting keeps the low state bits and frees the blocks for the next file.
    EXPECT_EQ(MemCardDeleteFile(0, "TWO"), kMcDone);
    EXPECT_EQ(MemCardDeleteFile(0, "TWO"), kMcNoFile);
    const std::string raw = read_file(card);
    EXPECT_EQ(uint8_t(raw[2 * 128]), 0xA1);
    EXPECT_EQ(uint8_t(raw[3 * 128]), 0xA3);
    EXPECT_EQ(MemCardCreateFile(0, "BIG", 14), kMcDone);
    EXPECT_NE(report().find("file BIG size 114688 blocks 2,3,4,5,6,7,8,9,10,11,12,13,14,15 chain ok"),
              std::string::npos)
        << report();

    McDirEntry records[4];
    int count = -1;
    EXPECT_EQ(MemCardGetDirentry(0, "*", records, &count, 0, 4), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(std::string(records[0].name, 20), save);
    EXPECT_EQ(records[0].size, 8192u);
    EXPECT_STREQ(records[1].name, "BIG");
    MemCardGetDirentry(0, "*", records, &count, 1, 4);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(records[0].name, "BIG");

    // Format forgets everything; unformat leaves a card of zeros.
    EXPECT_EQ(MemCardFormat(0), kMcDone);
    EXPECT_EQ(report(), "size 131072\nformatted 1\ncheck bytes ok\nwrite test 1\nbroken list 20\nfree 15\n");
    EXPECT_EQ(MemCardUnformat(0), kMcDone);
    EXPECT_EQ(read_file(card), std::string(kCard, '\0'));
    EXPECT_EQ(accept_result(0), kMcUnformatted);
}

TEST_F(MemoryCard, TransfersFollowTheChainAndStopAtItsEnd)
{
    HandCard hand;
    hand.frame(3, kMcStateFirst, 16384, 6, "SPLIT"); // second block is block 7
    hand.frame(7, kMcStateLast, 0, kMcNoLink);
    hand.frame(5, kMcStateFirst, 16384, 15, "BROKEN"); // link 15 leaves the card
    hand.fill_block(3, 'a');
    hand.fill_block(7, 'b');
    hand.fill_block(5, 'c');
    use_image(hand.bytes());
    EXPECT_NE(report().find("file SPLIT size 16384 blocks 3,7 chain ok"), std::string::npos) << report();

    int result = -1;
    EXPECT_EQ(read_data("SPLIT", 8000, 400, &result), std::string(192, 'a') + std::string(208, 'b'));
    EXPECT_EQ(result, kMcDone);
    read_data("SPLIT", 16000, 385, &result);
    EXPECT_EQ(result, kMcFailure) << "past the file's size";
    read_data("SPLIT", -1, 10, &result);
    EXPECT_EQ(result, kMcFailure);

    // A read through a broken chain copies the valid block only; a write changes nothing.
    const std::string got = read_data("BROKEN", 8000, 400, &result);
    EXPECT_EQ(result, kMcFailure);
    EXPECT_EQ(got, std::string(192, 'c') + std::string(208, '\x5A'));
    const std::string before = read_file(card);
    EXPECT_EQ(write_file_data("BROKEN", std::string(400, 'z'), 8000), kMcFailure);
    EXPECT_EQ(read_file(card), before);
    EXPECT_EQ(read_data("BROKEN", 8000, 192, &result), std::string(192, 'c'));

    // Without an open file nothing moves.
    char buf[4];
    EXPECT_EQ(vorl_mcrd_transfer(buf, 0, 4, 0), kMcFailure);
}

TEST_F(MemoryCard, DamagedCardsAreReadWithoutHarm)
{
    struct Case {
        const char* what;
        std::string image;
        const char* name;
        int accept, files, read_length, read, remove;
    };
    std::vector<Case> cases;
    {
        HandCard c; // blocks that link in a circle
        c.frame(1, kMcStateFirst, 3 * 8192, 1, "LOOP");
        c.frame(2, kMcStateMiddle, 0, 0);
        cases.push_back({"circular chain", c.bytes(), "LOOP", kMcDone, 1, 3 * 8192, kMcDone, kMcDone});
    }
    {
        HandCard c; // a size far beyond the card on a one-block file
        c.frame(1, kMcStateFirst, 0xFFFFFFFFu, kMcNoLink, "HUGE");
        cases.push_back({"huge size", c.bytes(), "HUGE", kMcDone, 1, 3 * 8192, kMcFailure, kMcDone});
    }
    {
        HandCard c; // a size field shorter than the chain: the size bounds a transfer
        c.frame(1, kMcStateFirst, 8192, 1, "LONG");
        c.frame(2, kMcStateLast, 0, kMcNoLink);
        cases.push_back({"size shorter than its chain", c.bytes(), "LONG", kMcDone, 1, 2 * 8192, kMcFailure, kMcDone});
    }
    {
        HandCard c; // a middle block whose link leaves the card
        c.frame(1, kMcStateFirst, 3 * 8192, 1, "CUT");
        c.frame(2, kMcStateMiddle, 0, 0x1234);
        cases.push_back({"link off the card", c.bytes(), "CUT", kMcDone, 1, 3 * 8192, kMcFailure, kMcDone});
    }
    {
        HandCard c;
        c.image[0] = 'X';
        cases.push_back({"no header", c.bytes(), "ANY", kMcUnformatted, 0, 8192, kMcUnformatted, kMcUnformatted});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        use_image(c.image);
        EXPECT_EQ(accept_result(0), c.accept);
        McDirEntry records[15];
        int count = -1;
        MemCardGetDirentry(0, nullptr, records, &count, 0, 15);
        EXPECT_EQ(count, c.files);
        int result = -1;
        read_data(c.name, 0, c.read_length, &result);
        EXPECT_EQ(result, c.read);
        EXPECT_EQ(MemCardDeleteFile(0, c.name), c.remove);
    }
}

TEST_F(MemoryCard, SyncCallbackAndTheEmptySecondSlot)
{
    std::vector<std::pair<int, int>> calls;
    static std::vector<std::pair<int, int>>* seen;
    seen = &calls;
    MemCardCallback([](int command, int result) { seen->emplace_back(command, result); });
    int command = 0, result = 0;
    EXPECT_EQ(MemCardSync(0, &command, &result), -1);
    EXPECT_EQ(MemCardExist(0), 1);
    EXPECT_EQ(MemCardSync(0, &command, &result), 1);
    EXPECT_EQ(command, kMcCmdExist);
    EXPECT_EQ(result, kMcDone);
    EXPECT_EQ(MemCardSync(0, &command, &result), 1) << "stays until the next init";
    for (int slot : {1, 2, -1}) {
        SCOPED_TRACE(slot);
        MemCardExist(slot);
        MemCardSync(0, &command, &result);
        EXPECT_EQ(result, kMcNoCard);
        MemCardAccept(slot);
        MemCardSync(0, &command, &result);
        EXPECT_EQ(result, kMcNoCard);
        EXPECT_EQ(MemCardOpen(slot, "A", 1), kMcNoCard);
        EXPECT_EQ(MemCardCreateFile(slot, "A", 1), kMcNoCard);
        EXPECT_EQ(MemCardDeleteFile(slot, "A"), kMcNoCard);
        EXPECT_EQ(MemCardFormat(slot), kMcNoCard);
        EXPECT_EQ(MemCardUnformat(slot), kMcNoCard);
        MemCardReadFile(slot, "A", &command, 0, 4);
        MemCardSync(0, &command, &result);
        EXPECT_EQ(result, kMcNoCard);
    }
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), std::make_pair(int(kMcCmdExist), int(kMcDone)));
    EXPECT_EQ(calls.back(), std::make_pair(int(kMcCmdReadFile), int(kMcNoCard)));
    MemCardInit(0);
    EXPECT_EQ(MemCardSync(0, &command, &result), -1);
    MemCardCallback(nullptr);

    // No path, an empty path, and a path too long to keep: no card.
    vorl_mcrd_set_path(0, "");
    EXPECT_EQ(accept_result(0), kMcNoCard);
    const std::string long_path = dir / std::string(1100, 'x');
    vorl_mcrd_set_path(0, long_path.c_str());
    EXPECT_EQ(accept_result(0), kMcNoCard);
    EXPECT_STREQ(vorl_mcrd_path(0), "");
}

TEST_F(MemoryCard, AFailedWriteKeepsTheImageInMemoryAndSaysSo)
{
    const std::string nowhere = dir / "missing-folder/card.mcd";
    vorl_mcrd_set_path(0, nowhere.c_str());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(MemCardFormat(0), kMcFailure);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vorl_mcrd: cannot write " + nowhere + "\n");
    EXPECT_EQ(accept_result(0), kMcDone) << "the formatted image stays in memory";
}

// What the refused file's slot does: no card for any call, nothing written, and one
// warning naming the file, why it is no card and what to do; the file keeps every byte.
void expect_refused(const std::string& card, const std::string& why, const std::string& advice)
{
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(accept_result(0), kMcNoCard);
    EXPECT_EQ(MemCardFormat(0), kMcNoCard);
    EXPECT_EQ(MemCardCreateFile(0, "SAVE", 1), kMcNoCard);
    EXPECT_EQ(MemCardUnformat(0), kMcNoCard);
    EXPECT_EQ(MemCardOpen(0, "SAVE", 2), kMcNoCard);
    EXPECT_STREQ(vorl_mcrd_path(0), "");
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said,
              "vorl_mcrd: " + card + " " + why +
                  ": it is no card, so the game sees no card in slot 1 and the file is left as it is; " + advice + "\n");
}

const char* const kMoveIt = "move it away or name another card file with VORL_MEMCARD";

// Only a missing file or one of exactly a card's size is a card. Anything else in the
// card's place is something the player keeps there (a card in another format with a
// header, a single save exported, an empty file, a folder, a FIFO): the slot reads as no
// card at once (a FIFO is not waited on), says which file, and nothing the game does
// writes over it, whether it was there at the first read or put in the card's place later.
TEST_F(MemoryCard, AFileThatIsNoCardIsNeverWrittenOver)
{
    HandCard formatted;
    struct Case {
        const char* what;
        long long size; // -1: a FIFO, -2: a folder
    };
    const Case cases[] = {
        {"a byte short", kCard - 1},
        {"a byte over", kCard + 1},
        {"a card with a 128-byte header", kCard + 128},
        {"1023 bytes over", kCard + 1023},
        {"1 KiB over", kCard + 1024},
        {"64 KiB over", kCard + 65536},
        {"empty", 0},
        {"a single save exported", 8320},
        {"a FIFO", -1},
        {"a folder", -2},
    };
    for (const Case& c : cases) {
        for (const bool later : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (later ? ", put in place after the first read" : ""));
            VORL_HANG_CASE(c.what);
            fs::remove_all(card);
            use_image(formatted.bytes());
            if (later)
                EXPECT_EQ(accept_result(0), kMcDone);
            fs::remove(card);
            std::string bytes;
            std::string why;
            if (c.size == -1) {
                ASSERT_EQ(mkfifo(card.c_str(), 0600), 0);
                why = "is not a regular file";
            } else if (c.size == -2) {
                fs::create_directory(card);
                why = "is a folder";
            } else {
                bytes = (formatted.bytes() + pattern(size_t(65536 + 1024), 9)).substr(0, size_t(c.size));
                write_file(card, bytes);
                why = "is " + std::to_string(c.size) + " bytes, " + (c.size > kCard ? "larger" : "smaller") +
                    " than a memory card (131072 bytes)";
            }
            expect_refused(card, why, kMoveIt);
            if (c.size >= 0)
                EXPECT_TRUE(read_file(card) == bytes) << "not a byte of the file changed";
            EXPECT_EQ(fs::is_fifo(card), c.size == -1);
            EXPECT_EQ(fs::is_directory(card), c.size == -2);
        }
    }
    // A card of exactly the card's size stays a card, and a missing one is made.
    fs::remove_all(card);
    use_image(formatted.bytes());
    EXPECT_EQ(MemCardCreateFile(0, "SAVE", 1), kMcDone);
    EXPECT_EQ(fs::file_size(card), size_t(kCard));
    fs::remove(card);
    vorl_mcrd_set_path(0, card.c_str());
    EXPECT_EQ(MemCardFormat(0), kMcDone);
    EXPECT_EQ(fs::file_size(card), size_t(kCard));
}

// A card file this user may not read (write permission only) is not taken for a blank
// card that the game's question would then format over.
TEST_F(MemoryCard, ACardThisUserCantReadIsNeverWrittenOver)
{
    HandCard formatted;
    const std::string bytes = formatted.bytes();
    EXPECT_TRUE(vorl_test::run_unprivileged([&](const fs::path& home) {
        const std::string path = (home / "memcard1.mcd").string();
        write_file(path, bytes);
        ASSERT_EQ(chmod(path.c_str(), 0200), 0);
        struct stat before {};
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        vorl_mcrd_set_path(0, path.c_str());
        expect_refused(path, "can't be read (Permission denied)",
                       "let this user read and write it, move it away or name another card file with VORL_MEMCARD");
        struct stat after {};
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        ASSERT_EQ(chmod(path.c_str(), 0600), 0);
        EXPECT_TRUE(read_file(path) == bytes) << "the card changed";
    }));
}

// Two slots on one card file stand for two instances of the program on one card: each
// save lands on the card as the other left it, and a file the other made is never
// allocated over.
TEST_F(MemoryCard, TwoInstancesOnOneCardKeepEachOthersSaves)
{
    ASSERT_EQ(MemCardFormat(0), kMcDone);
    vorl_mcrd_set_path(1, card.c_str());
    EXPECT_EQ(accept_result(0), kMcDone);
    EXPECT_EQ(accept_result(1), kMcDone); // both have read the blank card
    const std::string a = pattern(3584, 11), b = pattern(5000, 12), a2 = pattern(3584, 13);
    ASSERT_EQ(MemCardCreateFile(0, "SAVEA", 1), kMcDone);
    ASSERT_EQ(write_file_data("SAVEA", a, 0, 0), kMcDone);
    ASSERT_EQ(MemCardCreateFile(1, "SAVEB", 1), kMcDone);
    ASSERT_EQ(write_file_data("SAVEB", b, 0, 1), kMcDone);
    ASSERT_EQ(write_file_data("SAVEA", a2, 0, 0), kMcDone);
    EXPECT_EQ(MemCardCreateFile(1, "SAVEA", 1), kMcFileExists);
    const std::string seen = report();
    EXPECT_NE(seen.find("file SAVEA size 8192 blocks 1 chain ok\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("file SAVEB size 8192 blocks 2 chain ok\n"), std::string::npos) << seen;
    EXPECT_EQ(read_file(out / "SAVEA.bin").substr(0, a2.size()), a2);
    EXPECT_EQ(read_file(out / "SAVEB.bin").substr(0, b.size()), b);
    // The one deletes what the other made; the other's listing follows.
    EXPECT_EQ(MemCardDeleteFile(0, "SAVEB"), kMcDone);
    McDirEntry records[4];
    int count = -1;
    MemCardGetDirentry(1, "*", records, &count, 0, 4);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(records[0].name, "SAVEA");
    vorl_mcrd_set_path(1, nullptr);
}

// Processes saving on one card at the same moment: every file each made is on the card
// with its data.
TEST_F(MemoryCard, ProcessesSavingAtOnceKeepEveryFile)
{
    ASSERT_EQ(MemCardFormat(0), kMcDone);
    constexpr int kProcesses = 4, kSaves = 3;
    std::vector<pid_t> children;
    std::fflush(nullptr);
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int failed = 0;
            for (int i = 0; i < kSaves; ++i) {
                const std::string name = "P" + std::to_string(p) + "S" + std::to_string(i);
                const std::string data = pattern(2000, p * 10 + i);
                failed += MemCardCreateFile(0, name.c_str(), 1) != kMcDone;
                MemCardOpen(0, name.c_str(), 2);
                MemCardWriteData(data.data(), 0, int(data.size()));
                int command = 0, result = -1;
                MemCardSync(0, &command, &result);
                MemCardClose();
                failed += result != kMcDone;
            }
            _exit(failed);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed: " << status;
    }
    const std::string seen = report();
    EXPECT_NE(seen.find("free 3\n"), std::string::npos) << seen;
    for (int p = 0; p < kProcesses; ++p) {
        for (int i = 0; i < kSaves; ++i) {
            const std::string name = "P" + std::to_string(p) + "S" + std::to_string(i);
            SCOPED_TRACE(name);
            EXPECT_NE(seen.find("file " + name + " size 8192"), std::string::npos) << seen;
            EXPECT_EQ(read_file(out / (name + ".bin")).substr(0, 2000), pattern(2000, p * 10 + i));
        }
    }
}

// Temporary files of writes killed before their rename go when the card is next named;
// another running process's, a link, a folder and the player's own files stay.
TEST_F(MemoryCard, LeftoversOfKilledSavesGoAtTheNextStart)
{
    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0)
        _exit(0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string dead = ".vorl-write-" + std::to_string(gone) + "-";
    const std::vector<std::string> removed = {dead + "0", dead + "17"};
    const std::vector<std::string> kept = {
        ".vorl-write-1-0", // a process still running
        ".vorl-write-" + std::to_string(getpid()) + "-3", // this one
        dead + "x", dead, dead + "1-2", ".vorl-write--0", "vorl-write-" + std::to_string(gone) + "-0",
        dead + "4.mcd", "notes.txt"};
    for (const std::string& name : removed)
        write_file(dir / name, std::string(name.size() % 2 ? kCard : 0, 'x'));
    for (const std::string& name : kept)
        write_file(dir / name, "the player's");
    fs::create_symlink("notes.txt", dir / (dead + "5"));
    fs::create_directory(dir / (dead + "6"));
    vorl_mcrd_set_path(0, card.c_str());
    for (const std::string& name : removed)
        EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const std::string& name : kept)
        EXPECT_EQ(read_file(dir / name), "the player's") << name;
    EXPECT_TRUE(fs::is_symlink(dir / (dead + "5")));
    EXPECT_TRUE(fs::is_directory(dir / (dead + "6")));
}

// A card reached through links is written where the links lead, the links stay, and the
// card keeps its permission bits; a card no one may write stays as it was and the game
// hears the card's failure.
TEST_F(MemoryCard, WritesGoToTheFileThePathNames)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links; // (link, what it names), in dir
        const char* real; // the card file the writes must reach
        int mode; // its permission bits before the write; -1 when it isn't there yet
        bool writable;
    };
    const Case cases[] = {
        {"relative link into a synced folder", {{"memcard1.mcd", "sync/card.mcd"}}, "sync/card.mcd", 0644, true},
        {"chain of two links", {{"memcard1.mcd", "a.mcd"}, {"a.mcd", "sync/card.mcd"}}, "sync/card.mcd", 0644, true},
        {"absolute link", {{"memcard1.mcd", "/"}}, "sync/card.mcd", 0644, true},
        {"link to a card not made yet", {{"memcard1.mcd", "sync/card.mcd"}}, "sync/card.mcd", -1, true},
        {"private card", {}, "memcard1.mcd", 0600, true},
        {"read-only card", {}, "memcard1.mcd", 0444, false},
        {"read-only card behind a link", {{"memcard1.mcd", "sync/card.mcd"}}, "sync/card.mcd", 0400, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir home;
        fs::create_directory(home / "sync");
        const std::string real = home / c.real;
        if (c.mode >= 0) {
            write_file(real, std::string(kCard, '\x11'));
            fs::permissions(real, fs::perms(c.mode));
        }
        for (const auto& [link, to] : c.links)
            fs::create_symlink(to == "/" ? real : to, home / link);
        const std::string path = home / "memcard1.mcd";
        vorl_mcrd_set_path(0, path.c_str());

        ::testing::internal::CaptureStderr();
        const int result = MemCardFormat(0);
        const std::string err = ::testing::internal::GetCapturedStderr();
        for (const auto& [link, to] : c.links)
            EXPECT_TRUE(fs::is_symlink(home / link)) << link;
        if (c.writable) {
            EXPECT_EQ(result, kMcDone);
            EXPECT_EQ(err, "");
            std::vector<uint8_t> formatted(kCard);
            mc_format(formatted.data());
            EXPECT_TRUE(read_file(path) == std::string(formatted.begin(), formatted.end())) << "not the formatted card";
        } else {
            EXPECT_EQ(result, kMcFailure);
            EXPECT_EQ(err, "vorl_mcrd: cannot write " + path + "\n");
            EXPECT_TRUE(read_file(real) == std::string(kCard, '\x11')) << "the card changed";
        }
        if (c.mode >= 0) {
            EXPECT_EQ(int(fs::status(real).permissions() & fs::perms::mask), c.mode);
        }
        size_t entries = 0;
        for (const auto& e : fs::directory_iterator(home / "sync")) {
            (void)e;
            ++entries;
        }
        EXPECT_EQ(entries, fs::exists(real) && std::string(c.real).rfind("sync/", 0) == 0 ? 1u : 0u)
            << "no temporary file is left";
    }
    vorl_mcrd_set_path(0, card.c_str());
}

// The largest file this process may write, as a full disk would stop it: writes past it
// fail (EFBIG, its signal ignored) and the limit goes back when the scope ends.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit r = old_;
        r.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &r), 0);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_ {};
    void (*old_handler_)(int) = nullptr;
};

// Standard error into a pipe, which no file-size limit reaches.
class StderrPipe {
public:
    StderrPipe()
    {
        fflush(stderr);
        EXPECT_EQ(pipe(fds_), 0);
        saved_ = dup(2);
        dup2(fds_[1], 2);
    }
    std::string take()
    {
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        close(fds_[1]);
        std::string text;
        char buf[1024];
        ssize_t n;
        while ((n = read(fds_[0], buf, sizeof buf)) > 0)
            text.append(buf, size_t(n));
        close(fds_[0]);
        return text;
    }

private:
    int fds_[2] = {-1, -1};
    int saved_ = -1;
};

// The disk fills up at several points of the card's rewrite: the card on disk keeps its
// earlier save byte for byte, and no temporary file is left beside it.
TEST_F(MemoryCard, AWriteCutShortKeepsTheEarlierSaves)
{
    ASSERT_EQ(MemCardFormat(0), kMcDone);
    ASSERT_EQ(MemCardCreateFile(0, "SAVE", 1), kMcDone);
    const std::string old_save = pattern(3584, 4);
    ASSERT_EQ(write_file_data("SAVE", old_save), kMcDone);
    const std::string before = read_file(card);
    for (rlim_t limit : {rlim_t(0), rlim_t(1), rlim_t(8192), rlim_t(65536), rlim_t(kCard - 1)}) {
        SCOPED_TRACE(limit);
        std::string err;
        {
            StderrPipe pipe;
            FileSizeLimit full(limit);
            EXPECT_EQ(write_file_data("SAVE", pattern(3584, 5)), kMcFailure);
            EXPECT_EQ(MemCardCreateFile(0, "OTHER", 1), kMcFailure);
            EXPECT_EQ(MemCardFormat(0), kMcFailure);
            err = pipe.take();
        }
        EXPECT_NE(err.find("vorl_mcrd: cannot write " + card), std::string::npos) << err;
        EXPECT_EQ(read_file(card), before);
        size_t entries = 0;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            (void)e;
            ++entries;
        }
        EXPECT_EQ(entries, 1u) << "only the card itself";
        vorl_mcrd_set_path(0, card.c_str()); // forget what stayed in memory
    }
    EXPECT_NE(report().find("file SAVE size 8192 blocks 1 chain ok"), std::string::npos);
    EXPECT_EQ(read_file(out / "SAVE.bin").substr(0, 3584), old_save);
    EXPECT_EQ(write_file_data("SAVE", pattern(3584, 6)), kMcDone);
}

} // namespace
