/*
 * Checks the loader that copies a game program from a disc image into the arena, and the reader
 * that judges the same program from memory. Each load test fills the arena with a poison byte,
 * builds an image with the Python fixtures, loads it through one helper and then inspects the
 * arena: a good load must leave text in place, zeros in the rest of console RAM and poison in the
 * heap half, a refused one poison throughout. The arena is one global buffer shared by the tests,
 * so it is poisoned again before each case that examines it whole. The last test writes identical
 * bytes as a disc image and as a plain file and compares the two verdicts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "game/registry/arena.h"
#include "port/loader/exe_loader.h"
#include "tests/port/host/host_test_util.h"
#include "tests/port/discs/iso_test_images.h"

namespace {

using host_test::TempDir;

constexpr uint32_t kTextOffset = 0x10000; // the fixture's load address, 0x80010000
// Neither zero nor a likely result of clearing, so a byte the loader skipped can be told from one
// it cleared.
constexpr uint8_t kPoison = 0xAA;

void poison_arena() { std::memset(g_arena, kPoison, kArenaSize); }

// Scans the whole arena, heap half included, so a refused load that cleared or copied even one
// byte is noticed.
bool arena_is_poisoned()
{
    for (uint32_t i = 0; i < kArenaSize; i++) {
        if (g_arena[i] != kPoison)
            return false;
    }
    return true;
}

// The range is half open, and an empty one passes. That matters for text at offset 0, which has
// nothing before it, and for text ending at kArenaRamSize, which has nothing after it.
bool all_bytes(uint32_t begin, uint32_t end, uint8_t value)
{
    for (uint32_t i = begin; i < end; i++) {
        if (g_arena[i] != value)
            return false;
    }
    return true;
}

// The executable's bytes as isoinfo extracts them from the plain form of the same image.
std::string exe_from_isoinfo(const std::string& iso, const char* name)
{
    // ISO 9660 file names carry a version suffix, hence the ";1".
    return iso_test::isoinfo_extract(iso, std::string("/") + name + ";1");
}

// The load's result as 0 or -1, and its reason: empty when it loaded.
std::string load(const std::string& image, int* result)
{
    std::string why;
    *result = game_exe_load(image.c_str(), why) ? 0 : -1;
    return why;
}

// The expected text comes from isoinfo, a separate reader, so a mistake in the loader's own sector
// handling can't hide in both sides of the comparison.
TEST(GameExeLoad, CopiesTheTextAndClearsTheRestOfConsoleRam)
{
    for (const char* exe : {"QRTX_421.07", "QRTX_421.08"}) {
        SCOPED_TRACE(exe);
        TempDir tmp;
        std::string cue = host_test::make_disc(tmp.str(), {"--exe", exe, "--iso"});
        std::string bin = host_test::bin_of(cue);
        // Swaps the four characters of ".bin" for ".iso", the plain form that --iso asks the
        // fixture for.
        std::string file = exe_from_isoinfo(bin.substr(0, bin.size() - 4) + ".iso", exe);
        // The header takes the first 2048 bytes and the text follows. A longer file guarantees
        // some text to compare, and keeps substr from throwing.
        ASSERT_GT(file.size(), 2048u);
        std::string text = file.substr(2048);

        poison_arena();
        int result = -2;
        EXPECT_EQ(load(bin, &result), "");
        ASSERT_EQ(result, 0);
        EXPECT_EQ(std::memcmp(g_arena + kTextOffset, text.data(), text.size()), 0);
        // A fixed expectation beside the isoinfo one: the text has to begin with these three
        // characters at the load address itself.
        EXPECT_EQ(std::memcmp(g_arena + kTextOffset, "d:\\", 3), 0);
        EXPECT_TRUE(all_bytes(0, kTextOffset, 0));
        EXPECT_TRUE(all_bytes(kTextOffset + uint32_t(text.size()), kArenaRamSize, 0));
        EXPECT_TRUE(all_bytes(kArenaRamSize, kArenaSize, kPoison)); // the heap half
    }
}

// Validation has to finish before the first write to the arena: clearing RAM first and refusing
// afterwards would return the right message but fail the poison check.
TEST(GameExeLoad, RefusedExecutablesLeaveTheArenaAlone)
{
    struct Case {
        const char* variant;
        const char* message;
    } cases[] = {
        {"bad_magic", "The game executable on the disc is not valid"},
        {"tiny", "The game executable on the disc is not valid"},
        {"short_extent", "Unexpected executable layout"},
        {"load_low", "Unexpected executable layout"},
        {"load_high", "Unexpected executable layout"},
        {"overflow", "Unexpected executable layout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        TempDir tmp;
        std::string bin = host_test::bin_of(host_test::make_disc(tmp.str(), {"--exe-variant", c.variant}));
        poison_arena();
        int result = -2;
        EXPECT_EQ(load(bin, &result), c.message);
        EXPECT_EQ(result, -1);
        EXPECT_TRUE(arena_is_poisoned());
    }
}

TEST(GameExeLoad, ImagesWithoutALoadableExecutable)
{
    TempDir tmp;
    host_test::make_disc(tmp.str(), {"--disc", "0"});
    host_test::make_disc(tmp.str(), {"--exe", "none", "--name", "noexe"});
    host_test::make_disc(tmp.str(), {"--name", "cut"});
    // The executable is the image's last file: without its last sector it can't be read.
    std::filesystem::resize_file(tmp / "cut.bin", std::filesystem::file_size(tmp / "cut.bin") - 2352);
    // 30000 bytes are under 13 raw sectors of 2352, so the image ends before sector 16, where an
    // ISO 9660 volume descriptor would be. The file opens, so the message is "not found" and not
    // "Can't open".
    host_test::write_file(tmp / "garbage.bin", std::string(30000, 'x'));
    struct Case {
        std::string image;
        std::string message;
    } cases[] = {
        {tmp / "disc0.bin", "Game executable not found on the disc image"},
        {tmp / "noexe.bin", "Game executable not found on the disc image"},
        {tmp / "garbage.bin", "Game executable not found on the disc image"},
        {tmp / "cut.bin", "Read error loading the game executable"},
        {tmp / "missing.bin", "Can't open " + (tmp / "missing.bin")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        poison_arena();
        int result = -2;
        EXPECT_EQ(load(c.image, &result), c.message);
        EXPECT_EQ(result, -1);
        EXPECT_TRUE(arena_is_poisoned());
    }
}

TEST(GameExeLoad, AnImageThatDoesNotOpenIsNamed)
{
    TempDir tmp;
    int result = -2;
    EXPECT_EQ(load(tmp / "missing.bin", &result), "Can't open " + (tmp / "missing.bin"));
    EXPECT_EQ(result, -1);
}

// Walks both sides of each limit. Loading at 0x801FD000, 0x3000 bytes end exactly at 0x80200000
// and fit, while 0x3001 are refused. A declared size of 0xFFFFF800 plus the 2048-byte header wraps
// to 0 in 32 bits, so it must be refused and not pass as small. Too long a text is cut, not
// refused: 0x96801 bytes become 0x96800.
TEST(GameExeLoad, TextSizeAndLoadAddressLimits)
{
    struct Case {
        const char* what;
        const char* exe; // Python expression for the executable's bytes
        int result;
        uint32_t copied_end; // arena offset where the copied text ends
    } cases[] = {
        {"text cut to 0x96800 bytes", "di.make_exe(text_size=0x96801)", 0, kTextOffset + 0x96800},
        {"text of exactly 0x96800 bytes", "di.make_exe(text_size=0x96800)", 0, kTextOffset + 0x96800},
        {"text ends at the end of console RAM", "di.make_exe(load_address=0x80200000 - 0x3000, text_size=0x3000)", 0,
         kArenaRamSize},
        {"text one byte past console RAM", "di.make_exe(load_address=0x80200000 - 0x3000, text_size=0x3001)", -1, 0},
        {"load address at the very start", "di.make_exe(load_address=0x80000000)", 0, 0x3000},
        {"load address below console RAM", "di.make_exe(load_address=0x7FFFFFFF)", -1, 0},
        {"size near 4 GiB", "di.make_exe(declared_size=0xFFFFF800)", -1, 0},
        {"empty text", "di.make_exe(text=b'')", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        // The row's Python expression is pasted in after "exe = ". The same bytes go into the
        // image and into a file of their own, which the checks below read back.
        iso_test::run_fixture_python(tmp.str(), std::string(R"(
exe = )") + c.exe + R"(
img = di.game_disc(1, exe_data=exe)
img.build()
img.write_raw("d.bin")
open("exe", "wb").write(exe)
)");
        std::string exe = host_test::read_file(tmp / "exe");
        poison_arena();
        int result = -2;
        std::string message = load(tmp / "d.bin", &result);
        ASSERT_EQ(result, c.result) << message;
        // Refused rows give 0 as copied_end, which is never used because the loop moves on here.
        if (c.result != 0) {
            EXPECT_EQ(message, "Unexpected executable layout");
            EXPECT_TRUE(arena_is_poisoned());
            continue;
        }
        // The load address is little-endian at 0x18. Leaving out its top byte, 0x80, turns the
        // address into an arena offset: 0x80010000 gives 0x10000. The uint8_t casts keep bytes
        // above 0x7F from being sign-extended.
        uint32_t load_offset =
            uint32_t(uint8_t(exe[0x18])) | uint32_t(uint8_t(exe[0x19])) << 8 | uint32_t(uint8_t(exe[0x1A])) << 16;
        // Turns the end offset into a length: 0xA6800 - 0x10000 = 0x96800. The empty text has 0 as
        // its end, so nothing is subtracted, which would wrap; its length stays 0 and all of
        // console RAM must be zero.
        uint32_t copied = c.copied_end - (c.copied_end ? load_offset : 0);
        EXPECT_EQ(std::memcmp(g_arena + load_offset, exe.data() + 2048, copied), 0);
        EXPECT_TRUE(all_bytes(0, load_offset, 0));
        EXPECT_TRUE(all_bytes(load_offset + copied, kArenaRamSize, 0));
        EXPECT_TRUE(all_bytes(kArenaRamSize, kArenaSize, kPoison));
    }
}

TEST(GameExeLoad, LoadingAgainResetsTheProgramsVariables)
{
    TempDir tmp;
    std::string bin = host_test::bin_of(host_test::make_disc(tmp.str(), {}));
    int result = -2;
    load(bin, &result);
    ASSERT_EQ(result, 0);
    uint8_t text_byte = g_arena[kTextOffset + 100];
    // Flipping every bit guarantees a value different from the loaded one, whatever that was, so
    // only a fresh copy can restore it.
    g_arena[kTextOffset + 100] ^= 0xFF;
    // Past any text loaded at 0x10000, which ends by 0xA6800 at the latest, yet still in console
    // RAM: the second load must clear it.
    g_arena[0x150000] = 0x77;
    g_arena[0x250000] = 0x66; // the heap half is not the loader's
    load(bin, &result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(g_arena[kTextOffset + 100], text_byte);
    EXPECT_EQ(g_arena[0x150000], 0);
    EXPECT_EQ(g_arena[0x250000], 0x66);
}

// A program file already in memory is judged as the disc's copy of the same bytes is:
// the same verdict, the same record, and an emptied record when refused.
TEST(GameProgramFromBytes, JudgesEveryFileAsTheDiscReaderDoes)
{
    TempDir tmp;
    // Adds edge cases to the fixture's variants, such as a header of 2047 bytes and a text one
    // byte shorter than declared. The names file tells the loop below which pairs of .bin and .exe
    // to open.
    iso_test::run_fixture_python(tmp.str(), R"(
exes = {k: di.make_exe_variant(k) for k in di.EXE_VARIANTS}
exes["file_longer_than_its_text"] = di.make_exe(declared_size=0x1000)
exes["header_only"] = di.make_exe(text=b"")
exes["header_cut_by_a_byte"] = di.make_exe(text=b"")[:2047]
exes["text_short_by_a_byte"] = di.make_exe(declared_size=0x3001)
exes["load_where_the_text_ends_ram"] = di.make_exe(load_address=0x80200000 - 0x3000)
exes["load_elsewhere"] = di.make_exe(load_address=0x80020000)
for name, exe in exes.items():
    img = di.game_disc(1, exe_data=exe)
    img.build()
    img.write_raw(name + ".bin")
    open(name + ".exe", "wb").write(exe)
open("names", "w").write("\n".join(exes))
)");
    std::map<GameProgramRead, int> seen;
    std::istringstream names(host_test::read_file(tmp / "names"));
    for (std::string name; std::getline(names, name);) {
        SCOPED_TRACE(name);
        std::FILE* image = std::fopen((tmp / (name + ".bin")).c_str(), "rb");
        ASSERT_NE(image, nullptr);
        GameProgram from_disc;
        std::string disc_why;
        const GameProgramRead want = game_program_read(image, GameProgramNames::kDisc1, &from_disc, disc_why);
        std::fclose(image);
        const std::string file = host_test::read_file(tmp / (name + ".exe"));
        GameProgram from_bytes;
        // Stale contents put in beforehand: a refusal that merely returned early would leave them,
        // and the comparisons with the disc reader's fresh record would fail.
        from_bytes.file.assign(10, 0xEE);
        from_bytes.load_address = from_bytes.text_size = 7;
        std::string bytes_why;
        EXPECT_EQ(game_program_from_bytes(reinterpret_cast<const uint8_t*>(file.data()), file.size(), &from_bytes,
                                          bytes_why),
                  want);
        EXPECT_EQ(bytes_why, disc_why);
        // The reason is empty exactly when the program was read, so callers may rely on either
        // one.
        EXPECT_EQ(disc_why.empty(), want == GameProgramRead::kRead);
        EXPECT_EQ(from_bytes.file, from_disc.file);
        EXPECT_EQ(from_bytes.load_address, from_disc.load_address);
        EXPECT_EQ(from_bytes.text_size, from_disc.text_size);
        EXPECT_EQ(from_bytes.file.empty(), want != GameProgramRead::kRead);
        seen[want]++;
    }
    // Fixed totals keep the comparison from passing emptily, for instance if both readers refused
    // everything. Adding a variant to the fixture means changing them.
    EXPECT_EQ(seen[GameProgramRead::kRead], 5);
    EXPECT_EQ(seen[GameProgramRead::kNotValid], 3);
    EXPECT_EQ(seen[GameProgramRead::kBadLayout], 5);
    GameProgram none;
    std::string why;
    // With a length of 0 the pointer must not be read, and the answer is the ordinary "not valid"
    // verdict.
    EXPECT_EQ(game_program_from_bytes(nullptr, 0, &none, why), GameProgramRead::kNotValid);
    EXPECT_EQ(why, "The game executable on the disc is not valid");
}

} // namespace
