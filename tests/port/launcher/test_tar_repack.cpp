// What the system's tar writes of a downloaded archive: a table of hostile archives, made
// at test time by Python's tarfile, by GNU tar itself and block by block, each unpacked
// through the repack with the system's tar. Only regular files and the folders above them
// land, under names inside the folder, and never more entries or blocks than were
// counted; an archive past the bounds or damaged lands nothing.
#include "port/launcher/sub_jobs.h"

#include "tests/port/host/host_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

using namespace host_test;

namespace {

enum class End { kWhole, kPast, kUnreadable };

struct Landed {
    std::vector<std::string> tree; // relative paths, folders ending in '/'
    uint64_t entries = 0, bytes = 0; // as the disk holds them
    std::vector<std::string> odd; // neither a regular file nor a folder
};

Landed landed(const std::string& folder)
{
    Landed l;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        const std::string name = fs::relative(it->path(), folder).string();
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            l.odd.push_back(name);
        l.tree.push_back(name + (S_ISDIR(st.st_mode) ? "/" : ""));
        l.entries += 1;
        l.bytes += uint64_t(st.st_blocks) * 512;
    }
    std::sort(l.tree.begin(), l.tree.end());
    return l;
}

class TarRepack : public testing::Test {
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
    static TempDir* cases;
};

TempDir* TarRepack::cases = nullptr;

std::vector<std::string> nested(int folders, const std::string& file)
{
    std::vector<std::string> tree = {"p/", "p/a.srt"};
    std::string path = "p";
    for (int i = 0; i < folders; i++)
        tree.push_back((path += "/d") + "/");
    tree.push_back(path + "/" + file);
    std::sort(tree.begin(), tree.end());
    return tree;
}

TEST_F(TarRepack, OnlyWhatWasCountedLands)
{
    const std::vector<std::string> just_a = {"p/", "p/a.srt"};
    const std::string long_folder = "p/" + std::string(90, 'm');
    const struct Case {
        const char* name;
        End end;
        std::vector<std::string> tree;
        std::vector<std::string> passed; // each found among the report's names
    } table[] = {
        // 2,000 folders each, 50 times over, in pax and GNU long names.
        {"deep_pax", End::kWhole, just_a, {"(folders nested too deep)"}},
        {"deep_gnu", End::kWhole, just_a, {"(folders nested too deep)"}},
        {"just_deep_enough", End::kWhole, nested(14, "f.srt"), {"(folders nested too deep)"}},
        {"many_members", End::kPast, {}, {}},
        {"links_and_kinds",
         End::kWhole,
         just_a,
         {"p/sym.srt (a link)", "p/hard.srt (a link)", "p/gone.srt (a link)", "p/fifo.srt (not a regular file)",
          "p/chr.srt (not a regular file)", "p/blk.srt (not a regular file)"}},
        {"outside",
         End::kWhole,
         {"p/", "p/a.srt", "p/b.srt"},
         {"/tmp/vorl-absolute-evil.srt (a name outside the pack)", "../evil.srt (a name outside the pack)",
          "p/../../evil2.srt (a name outside the pack)"}},
        // A name past a plain header's room (its folder's alone, too) is passed over.
        {"long_names",
         End::kWhole,
         {"p/", "p/a.srt", long_folder + "/", long_folder + "/" + std::string(90, 'o') + ".srt"},
         {"(a name too long)"}},
        {"closed_folder", End::kWhole, {"p/", "p/a.srt", "p/closed/", "p/closed/r.srt"}, {}},
        {"named_twice",
         End::kWhole,
         {"p/", "p/a.srt", "p/sub/", "p/sub/x.srt"},
         {"p/a.srt (named twice)", "p/a.srt/under.srt (named twice)", "p/sub (named twice)"}},
        {"large_member", End::kWhole, just_a, {"p/zeros.srt (larger than 1 MiB)"}},
        {"nul_in_name", End::kWhole, just_a, {"p/a.srt?evil (a name no file can have)"}},
        {"huge_size_truncated", End::kUnreadable, {}, {}},
        {"sparse_map_past_size",
         End::kWhole,
         {"p/", "p/a.srt", "p/b.srt"},
         {"p/s.srt (a sparse file)", "p/pipe.srt (not a regular file)"}},
        {"sparse_gnu", End::kWhole, just_a, {"(a sparse file)"}},
        {"sparse_pax", End::kWhole, just_a, {"(a sparse file)"}},
        {"bad_checksum", End::kUnreadable, {}, {}},
        {"global_path", End::kUnreadable, {}, {}},
        {"not_gzip", End::kUnreadable, {}, {}},
    };
    const PackBounds bounds {kPackMaxEntries, kPackMaxBytes, 1 << 20};
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        const std::string into = *cases / (std::string("into-") + c.name);
        fs::create_directories(into);
        PackKeepReport report;
        const bool whole = sub_archive_unpack(*cases / (std::string(c.name) + ".tar.gz"), into, kUnpackMaxBytes, bounds, report);
        EXPECT_EQ(whole, c.end == End::kWhole);
        EXPECT_EQ(report.over, c.end == End::kPast);
        const Landed l = landed(into);
        EXPECT_EQ(l.tree, c.tree);
        EXPECT_EQ(l.odd, std::vector<std::string> {});
        for (const std::string& p : c.passed)
            EXPECT_TRUE(std::any_of(report.passed.begin(), report.passed.end(),
                                    [&](const std::string& named) { return named.find(p) != std::string::npos; }))
                << p << " in " << report.summary();
        // Names of thousands of bytes are shortened in the message.
        EXPECT_LT(report.summary().size(), 600u);
        if (whole) {
            EXPECT_LE(l.entries, report.entries);
            EXPECT_LE(l.bytes, report.bytes);
            EXPECT_EQ(report.kept, int(std::count_if(c.tree.begin(), c.tree.end(),
                                                      [](const std::string& n) { return n.back() != '/'; })));
        }
        // Every folder it made is open to its owner.
        for (const std::string& n : l.tree)
            if (n.back() == '/')
                EXPECT_EQ(fs::status(into + "/" + n).permissions() & fs::perms::owner_all, fs::perms::owner_all) << n;
    }
    EXPECT_FALSE(fs::exists("/tmp/vorl-absolute-evil.srt"));
    EXPECT_FALSE(fs::exists(*cases / "evil.srt"));
    EXPECT_FALSE(fs::exists(*cases / "evil2.srt"));
}

// The bounds count the entries and blocks as they land: the kept files, each folder
// above them once, and the data in blocks of 4 KiB. Past either by one, nothing lands.
TEST_F(TarRepack, BoundsOnEntriesAndBlocks)
{
    const std::string archive = *cases / "counted.tar.gz";
    const std::string script = "import io, sys, tarfile\nt = tarfile.open(sys.argv[1], 'w:gz')\n"
                               "def add(name, data):\n"
                               "    i = tarfile.TarInfo(name); i.size = len(data); t.addfile(i, io.BytesIO(data))\n"
                               "add('p/a.srt', b'1\\n')\n"
                               "for n in range(300): add('p/d%d/x.srt' % n, b'')\n"
                               "add('p/b.srt', bytes(100 * 4096))\nt.close()\n";
    write_file(*cases / "counted.py", script);
    ASSERT_EQ(run({"python3", *cases / "counted.py", archive}).code, 0);
    // p, a.srt and b.srt, 300 folders and their 300 files: 603 entries; a block each and
    // the data's 1 + 100 blocks: 704 blocks.
    const struct {
        PackBounds bounds;
        bool whole;
    } table[] = {
        {{602, uint64_t(1) << 30, 1 << 20}, false},
        {{603, 703 * kPackBlock, 1 << 20}, false},
        {{603, 704 * kPackBlock, 1 << 20}, true},
    };
    for (const auto& c : table) {
        const std::string into = *cases / ("counted-" + std::to_string(c.bounds.entries) + "-" + std::to_string(c.bounds.bytes));
        SCOPED_TRACE(into);
        fs::create_directories(into);
        PackKeepReport report;
        EXPECT_EQ(sub_archive_unpack(archive, into, kUnpackMaxBytes, c.bounds, report), c.whole);
        EXPECT_EQ(report.over, !c.whole);
        EXPECT_EQ(landed(into).entries, c.whole ? 603u : 0u);
    }
}

// The inflated stream is bounded too: 8 MiB of zeros in a few kilobytes are refused past
// 1 MiB, before anything lands.
TEST_F(TarRepack, InflatingStopsAtItsBound)
{
    const std::string archive = *cases / "zeros.tar.gz";
    write_file(*cases / "zeros.py", "import io, sys, tarfile\nt = tarfile.open(sys.argv[1], 'w:gz')\n"
                                    "i = tarfile.TarInfo('p/zeros.srt'); i.size = 8 << 20\n"
                                    "t.addfile(i, io.BytesIO(bytes(8 << 20)))\nt.close()\n");
    ASSERT_EQ(run({"python3", *cases / "zeros.py", archive}).code, 0);
    ASSERT_LT(fs::file_size(archive), 64u << 10);
    const std::string small = *cases / "zeros-small", large = *cases / "zeros-large";
    fs::create_directories(small);
    fs::create_directories(large);
    PackKeepReport report;
    EXPECT_FALSE(sub_archive_unpack(archive, small, 1 << 20, pack_bounds, report));
    EXPECT_EQ(landed(small).entries, 0u);
    EXPECT_TRUE(sub_archive_unpack(archive, large, 16 << 20, pack_bounds, report));
    EXPECT_EQ(fs::file_size(large + "/p/zeros.srt"), uintmax_t(8) << 20);
}

} // namespace
