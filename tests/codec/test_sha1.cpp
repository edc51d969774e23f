/*
 * Checks the SHA-1 functions against known digests, Python's hashlib, the openssl and sha1sum
 * commands, and one engine against the other. digest_of runs the whole init, update, final and hex
 * sequence, and the digest tests go through it. The chosen engine is not part of a Sha1 context
 * but a setting that outlives it, so the fixture selects one before each test and returns to Auto
 * afterwards. The remaining tests cover how an engine is picked from CPU features and how a digest
 * is printed.
 */
#include "codec/sha1.h"

#include "tests/port/host/host_test_util.h"

#include <fstream>
#include <random>

using namespace host_test;

// GoogleTest finds a printer by argument lookup, in the enum's own namespace, which an
// anonymous namespace is not.
static void PrintTo(Sha1Engine e, std::ostream* os)
{
    *os << (e == Sha1Engine::ShaNi ? "ShaNi" : e == Sha1Engine::Portable ? "Portable" : "Auto");
}

namespace {

// cuts holds ascending offsets no larger than data.size(), and each piece runs from the previous
// cut to the next. Cuts {3, 10} on 12 bytes give pieces of 3, 7 and 2 bytes. A cut below the
// previous one would make cut - at wrap around.
std::string digest_of(const std::string& data, const std::vector<size_t>& cuts = {})
{
    Sha1 ctx;
    sha1_init(&ctx);
    size_t at = 0;
    for (size_t cut : cuts) {
        sha1_update(&ctx, data.data() + at, cut - at);
        at = cut;
    }
    // Hashes what follows the last cut. Without cuts this is the whole input, and for empty data
    // it is an update of length zero.
    sha1_update(&ctx, data.data() + at, data.size() - at);
    uint8_t d[20];
    sha1_final(&ctx, d);
    char hex[41];
    sha1_hex(d, hex);
    return hex;
}

class Sha1Engines : public ::testing::TestWithParam<Sha1Engine> {
protected:
    // A skip or a fatal failure here keeps the test body from running. Comparing the returned
    // engine with the requested one stops a fallback from passing as a test of the other engine.
    void SetUp() override
    {
        if (GetParam() == Sha1Engine::ShaNi && !sha1_shani_available())
            GTEST_SKIP() << "this CPU has no SHA instructions";
        ASSERT_EQ(sha1_select_engine(GetParam()), GetParam());
    }
    // GoogleTest calls this even when SetUp skipped or failed, so the next test always starts from
    // Auto.
    void TearDown() override { sha1_select_engine(Sha1Engine::Auto); }
};

TEST_P(Sha1Engines, StandardVectors)
{
    EXPECT_EQ(digest_of(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(digest_of("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(digest_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    // One million bytes are exactly 15625 blocks of 64, so the padding fills a block of its own.
    EXPECT_EQ(digest_of(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// Random data of every length up to a few blocks (each padding case and block boundary)
// and some long ones, fed whole and in random pieces, against Python's hashlib.
TEST_P(Sha1Engines, MatchesHashlibOnRandomSplits)
{
    TempDir tmp;
    std::mt19937 rng(1234);
    std::vector<std::string> inputs;
    // With 55 bytes the 0x80 marker and the 8-byte length still fit the 64-byte block; with 56
    // they spill into a second one.
    for (size_t len = 0; len <= 200; ++len)
        inputs.push_back(std::string(len, '\0'));
    // 602113 is 9408 * 64 + 1, a long run of whole blocks with a single byte left over.
    for (size_t len : {1000, 4096, 602113})
        inputs.push_back(std::string(len, '\0'));
    for (auto& s : inputs)
        for (auto& c : s)
            c = char(rng());
    // The script prints one digest per line in argument order, which is what pairs the output with
    // inputs below.
    std::string script = "import hashlib,sys\nfor p in sys.argv[1:]:\n"
                         "    print(hashlib.sha1(open(p,'rb').read()).hexdigest())\n";
    write_file(tmp / "h.py", script);
    std::vector<std::string> argv = {"python3", tmp / "h.py"};
    for (size_t i = 0; i < inputs.size(); ++i) {
        write_file(tmp / std::to_string(i), inputs[i]);
        argv.push_back(tmp / std::to_string(i));
    }
    RunResult r = run(argv);
    ASSERT_EQ(r.code, 0) << r.err;
    // If Python prints too few lines, want stays empty and the comparison fails.
    std::istringstream expected(r.out);
    for (const auto& data : inputs) {
        std::string want;
        expected >> want;
        std::vector<size_t> cuts;
        // Takes at most six cuts. Each step is at least 1, so no piece before the last cut is
        // empty; for 200 bytes the steps run from 1 to 67. Inputs of 0 or 1 byte get no cuts.
        for (size_t at = 0; data.size() > 1 && cuts.size() < 6;) {
            at += 1 + rng() % (data.size() / 3 + 1);
            if (at >= data.size())
                break;
            cuts.push_back(at);
        }
        EXPECT_EQ(digest_of(data), want) << data.size() << " bytes whole";
        EXPECT_EQ(digest_of(data, cuts), want) << data.size() << " bytes in pieces";
    }
}

// A long input, hashed in uneven pieces, against the openssl and sha1sum commands.
TEST_P(Sha1Engines, MatchesOpensslAndSha1sumOnALongInput)
{
    TempDir tmp;
    std::mt19937 rng(77);
    // The extra 37 bytes leave a partial block at the end.
    std::string data(9 * 1024 * 1024 + 37, '\0');
    for (auto& c : data)
        c = char(rng() % 3 == 0 ? rng() : 'q');
    write_file(tmp / "long", data);
    std::vector<size_t> cuts;
    // The step is added inside the condition, so an offset at or past the end is never stored.
    // Steps of at most 1000003 give at least nine cuts here.
    for (size_t at = 0; (at += 1 + rng() % 1000003) < data.size();)
        cuts.push_back(at);
    const std::string ours = digest_of(data, cuts);
    // With -r openssl puts the digest first, as sha1sum does, so the first 40 characters can be
    // compared in both cases.
    RunResult openssl = run({"openssl", "sha1", "-r", tmp / "long"});
    ASSERT_EQ(openssl.code, 0) << openssl.err;
    EXPECT_EQ(openssl.out.substr(0, 40), ours);
    RunResult sha1sum = run({"sha1sum", tmp / "long"});
    ASSERT_EQ(sha1sum.code, 0) << sha1sum.err;
    EXPECT_EQ(sha1sum.out.substr(0, 40), ours);
}

// The two engines against each other on the same random pieces.
TEST(Sha1, EnginesAgree)
{
    if (!sha1_shani_available())
        GTEST_SKIP() << "this CPU has no SHA instructions";
    std::mt19937 rng(5);
    for (int round = 0; round < 200; ++round) {
        std::string data(rng() % 5000, '\0');
        for (auto& c : data)
            c = char(rng());
        std::vector<size_t> cuts;
        for (size_t at = 0; data.size() > 0 && (at += 1 + rng() % 300) < data.size();)
            cuts.push_back(at);
        sha1_select_engine(Sha1Engine::Portable);
        const std::string portable = digest_of(data, cuts);
        sha1_select_engine(Sha1Engine::ShaNi);
        const std::string shani = digest_of(data, cuts);
        // Auto comes back before the assertion, because a failed ASSERT leaves the function at
        // once and would otherwise leave ShaNi selected for later tests.
        sha1_select_engine(Sha1Engine::Auto);
        ASSERT_EQ(portable, shani) << data.size() << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, Sha1Engines, ::testing::Values(Sha1Engine::Portable, Sha1Engine::ShaNi),
                         [](const auto& info) {
                             return std::string(info.param == Sha1Engine::ShaNi ? "ShaNi" : "Portable");
                         });

TEST(Sha1, AutoUsesTheSha1InstructionsWhenPresent)
{
    EXPECT_EQ(sha1_select_engine(Sha1Engine::Auto), sha1_shani_available() ? Sha1Engine::ShaNi : Sha1Engine::Portable);
}

// The engine is chosen from CPUID's registers alone: SHA instructions in leaf 7, SSSE3
// and SSE4.1 in leaf 1, and only leaves the CPU has.
TEST(Sha1, ShaInstructionsChosenFromCpuIdRegisters)
{
    constexpr uint32_t kSsse3 = 1u << 9, kSse41 = 1u << 19, kSha = 1u << 29;
    struct Row {
        const char* cpu;
        Sha1CpuId id;
        bool sha;
    };
    // Each id lists the highest leaf, then the leaf 1 and leaf 7 registers. The two neighbour rows
    // set bits 28 and 30 around SHA's 29, and bits 8, 10, 18 and 20 around 9 and 19, so a mask
    // that is off by one fails.
    const Row rows[] = {
        {"every feature", {7, kSsse3 | kSse41, kSha}, true},
        {"every feature, later leaves and other bits", {0x20, 0xFFFFFFFF, 0xFFFFFFFF}, true},
        {"no SHA instructions", {7, kSsse3 | kSse41, ~kSha}, false},
        {"no SSSE3", {7, kSse41, kSha}, false},
        {"no SSE4.1", {7, kSsse3, kSha}, false},
        {"no leaf 7: its registers are another leaf's", {6, kSsse3 | kSse41, kSha}, false},
        {"no leaf 1", {0, kSsse3 | kSse41, kSha}, false},
        {"nothing", {0, 0, 0}, false},
        {"the bits beside SHA's", {7, kSsse3 | kSse41, kSha >> 1 | kSha << 1}, false},
        {"the bits beside SSSE3's and SSE4.1's", {7, (kSsse3 | kSse41) >> 1 | (kSsse3 | kSse41) << 1, kSha}, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(sha1_shani_supported(r.id), r.sha) << r.cpu;
}

// This CPU's own answer agrees with the flags the kernel reads from the same registers.
TEST(Sha1, ThisCpuAsTheKernelSeesIt)
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    // rfind with position 0 is a prefix test. If the file can't be opened, line stays empty and
    // the assertion below fails.
    while (std::getline(cpuinfo, line) && line.rfind("flags", 0) != 0) {
    }
    ASSERT_EQ(line.rfind("flags", 0), 0u) << "no flags line in /proc/cpuinfo";
    // The added space lets the last flag match too, since has looks for a space on both sides so
    // that a name inside a longer one does not count.
    line += ' ';
    const auto has = [&](const char* flag) { return line.find(' ' + std::string(flag) + ' ') != std::string::npos; };
    EXPECT_EQ(sha1_shani_available(), has("sha_ni") && has("ssse3") && has("sse4_1")) << line;
}

TEST(Sha1, HexIsLowercaseTwoDigitsPerByte)
{
    // The bytes run from 10 up to 257, which wraps to 1, so the first and last bytes both need a
    // leading zero.
    uint8_t d[20];
    for (int i = 0; i < 20; ++i)
        d[i] = uint8_t(i * 13 + 0x0A);
    char hex[41];
    sha1_hex(d, hex);
    EXPECT_EQ(std::string(hex), "0a1724313e4b5865727f8c99a6b3c0cddae7f401");
}

} // namespace
