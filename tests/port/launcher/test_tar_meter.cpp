// The tar meter reads a tar stream as GNU tar does: plain archives of each format count as
// many entries as GNU tar lists, whatever sizes the stream arrives in; a size given by a pax
// header or in base-256 is the one followed; and a header tar might read otherwise (data on
// an entry that has none, an unknown kind, a bad number or checksum) stops the stream.
#include "port/launcher/tar_meter.h"

#include "tests/port/host/host_test_util.h"

#include <gtest/gtest.h>

using namespace host_test;

namespace {

struct Fed {
    bool whole;
    TarMeter::Stop stopped;
    uint64_t entries, bytes;
};

Fed feed(const std::string& stream, size_t piece, const PackBounds& bounds = {})
{
    TarMeter meter(bounds);
    bool ok = true;
    for (size_t at = 0; at < stream.size() && ok; at += piece)
        ok = meter.feed(stream.data() + at, std::min(piece, stream.size() - at));
    return {ok, meter.stopped(), meter.entries(), meter.bytes()};
}

class TarMeterCases : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        cases = new TempDir;
        const RunResult r = run({"python3", std::string(VORL_LAUNCHER_TEST_DIR) + "/make_tar_cases.py", cases->str()});
        ASSERT_EQ(r.code, 0) << r.err;
    }
    static void TearDownTestSuite()
    {
        delete cases;
        cases = nullptr;
    }
    static std::string stream(const std::string& name) { return read_file(*cases / name); }
    static TempDir* cases;
};

TempDir* TarMeterCases::cases = nullptr;

TEST_F(TarMeterCases, PlainArchivesCountWhatTarLists)
{
    for (const char* name : {"ustar.tar", "gnu.tar", "pax.tar", "sparse.tar"}) {
        const RunResult listed = run({"tar", "-tf", *cases / name});
        ASSERT_EQ(listed.code, 0) << name << listed.err;
        const uint64_t members = uint64_t(std::count(listed.out.begin(), listed.out.end(), '\n'));
        for (size_t piece : {size_t(1) << 20, size_t(7), size_t(512)}) {
            const Fed fed = feed(stream(name), piece);
            EXPECT_TRUE(fed.whole) << name << " in pieces of " << piece;
            EXPECT_EQ(fed.entries, members) << name << " in pieces of " << piece;
        }
    }
    // The sparse member costs its data runs, not its length of 11 MiB.
    const Fed sparse = feed(stream("sparse.tar"), 4096);
    EXPECT_EQ(sparse.bytes, pack_entry_cost(10 * 4096));
}

TEST_F(TarMeterCases, SizesAreTheOnesTarFollows)
{
    // 300 MiB by its pax header: past the bounds at the header, before any data.
    const Fed pax = feed(stream("pax_size.tar"), 512);
    EXPECT_FALSE(pax.whole);
    EXPECT_EQ(pax.stopped, TarMeter::Stop::kPastBounds);
    EXPECT_EQ(pax.bytes, pack_entry_cost(uint64_t(300) << 20));
    // 1 MiB in base-256, then a file of one byte after its data.
    const Fed base256 = feed(stream("base256.tar"), 1000);
    EXPECT_TRUE(base256.whole);
    EXPECT_EQ(base256.entries, 2u);
    EXPECT_EQ(base256.bytes, pack_entry_cost(1 << 20) + pack_entry_cost(1));
}

TEST_F(TarMeterCases, HeadersTarMightReadOtherwiseStopTheStream)
{
    for (const char* name :
         {"folder_with_data.tar", "hard_link_with_data.tar", "long_name_of_a_mib.tar", "unknown_kind.tar",
          "size_not_octal.tar", "bad_checksum.tar"}) {
        const Fed fed = feed(stream(name), 512);
        EXPECT_FALSE(fed.whole) << name;
        EXPECT_EQ(fed.stopped, TarMeter::Stop::kUnreadable) << name;
        EXPECT_EQ(fed.entries, 0u) << name;
    }
}

TEST_F(TarMeterCases, BoundsOnEntriesAndBlocks)
{
    const std::string pax = stream("pax.tar");
    const Fed whole = feed(pax, 4096);
    ASSERT_TRUE(whole.whole);
    struct Case {
        PackBounds bounds;
        bool whole;
    } cases[] = {
        {{whole.entries, whole.bytes, 1 << 20}, true},
        {{whole.entries - 1, whole.bytes, 1 << 20}, false},
        {{whole.entries, whole.bytes - 1, 1 << 20}, false},
    };
    for (const Case& c : cases) {
        const Fed fed = feed(pax, 4096, c.bounds);
        EXPECT_EQ(fed.whole, c.whole) << c.bounds.entries << " " << c.bounds.bytes;
        EXPECT_EQ(fed.stopped, c.whole ? TarMeter::Stop::kNone : TarMeter::Stop::kPastBounds);
    }
}

} // namespace
