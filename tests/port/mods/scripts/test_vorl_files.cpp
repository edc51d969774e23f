// A script's files: vorl.read_file and vorl.write_file inside its mod folder only (an
// absolute path, ".." or a link that leads out is refused), whole-file writes, and the
// per-mod save area of vorl.save and vorl.load; the files a script wrote are named as its own.
#include <sys/resource.h>
#include <csignal>
#include <lua.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "port/mods/folder/mods_folder.h"
#include "port/mods/mods.h"
#include "tests/port/mods/script_test_util.h"
#include "tests/support/hang_guard.h"
#include "tests/support/planted.h"

using script_test::has;
using script_test::Scripts;

namespace {

namespace fs = std::filesystem;

std::string eval(const Scripts& s, const std::string& chunk) { return s.eval("M", chunk); }

std::string content_of(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct ModFiles {
    Scripts s;
    fs::path mod;
    fs::path outside; // a folder beside the mods folder, with a file in it
    ModFiles()
    {
        s.mod("M", "-- empty");
        s.file("M/data/in.txt", "inside");
        mod = fs::path(s.data().mods()) / "M";
        outside = fs::path(s.data().path()) / "outside";
        fs::create_directories(outside);
        std::ofstream(outside / "secret.txt") << "secret";
        fs::create_directory_symlink(outside, mod / "out"); // a folder link leading out
        fs::create_symlink(outside / "secret.txt", mod / "secret_link.txt"); // a file link leading out
        fs::create_symlink("data", mod / "data_link"); // a link that stays inside
        fs::create_symlink(outside / "missing.txt", mod / "broken_link.txt");
        s.start();
    }
    std::string operator()(const std::string& chunk) const { return eval(s, chunk); }
};

} // namespace

TEST(VorlFiles, ReadAndWriteInsideTheModFolder)
{
    ModFiles run;
    EXPECT_EQ(run("vorl.read_file('data/in.txt')"), "inside");
    EXPECT_EQ(run("vorl.read_file('./data/in.txt')"), "inside");
    EXPECT_EQ(run("vorl.read_file('data_link/in.txt')"), "inside"); // a link that stays inside
    EXPECT_EQ(run("select('#', vorl.read_file('missing.txt'))"), "0"); // nothing, not nil
    EXPECT_EQ(run("select('#', vorl.read_file('data'))"), "0"); // a folder is no file

    // Missing folders are made; bytes go in exactly, zero bytes included.
    EXPECT_EQ(run("vorl.write_file('sub/deeper/x.bin', 'a\\0b')"), "true");
    EXPECT_EQ(content_of(run.mod / "sub/deeper/x.bin"), std::string("a\0b", 3));
    EXPECT_EQ(run("vorl.read_file('sub/deeper/x.bin') == 'a\\0b'"), "true");
    // A write replaces the file whole and leaves no temporary file beside it.
    EXPECT_EQ(run("vorl.write_file('sub/deeper/x.bin', 'new')"), "true");
    EXPECT_EQ(content_of(run.mod / "sub/deeper/x.bin"), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(run.mod / "sub/deeper"), fs::directory_iterator()), 1);
    EXPECT_EQ(run("vorl.write_file('empty.txt', '')"), "true");
    EXPECT_TRUE(fs::exists(run.mod / "empty.txt"));
    // A folder in the way: false, and the folder is left as it was.
    EXPECT_EQ(run("vorl.write_file('data', 'x')"), "false");
    EXPECT_EQ(content_of(run.mod / "data/in.txt"), "inside");
}

// What a script wrote is its mod's own file: the scan and the check name it so, while a
// file left in the mod folder by hand stays ignored. The list of them lies in the data
// folder, not in the mod.
TEST(VorlFiles, FilesTheScriptWroteAreNamedAsItsOwn)
{
    ModFiles run;
    EXPECT_EQ(run("vorl.write_file('./notes//state.txt', 'one')"), "true");
    EXPECT_EQ(run("vorl.write_file('notes/state.txt', 'two')"), "true");
    EXPECT_EQ(run("vorl.write_file('last.txt', 'x')"), "true");
    std::ofstream(run.mod / "left.txt") << "by hand";
    std::ofstream(run.mod / "notes/by_hand.txt") << "by hand";

    const Mod mod = mod_scan(run.mod.string());
    EXPECT_EQ(mod.written, (std::vector<std::string> {"last.txt", "notes/state.txt"}));
    for (const char* path : {"last.txt", "notes/state.txt"})
        EXPECT_EQ(std::count(mod.ignored.begin(), mod.ignored.end(), path), 0) << path;
    for (const char* path : {"left.txt", "notes/by_hand.txt"})
        EXPECT_EQ(std::count(mod.ignored.begin(), mod.ignored.end(), path), 1) << path;
    EXPECT_EQ(content_of(fs::path(run.s.data().path()) / "mods_data/_written/M"), "notes\nnotes/state.txt\nlast.txt\n")
        << "each path once, the folders made for them first";

    testing::internal::CaptureStdout();
    mods_check_report("+M", nullptr, nullptr);
    const std::string report = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(has(report, "\n  written last.txt (by the mod's script)\n")) << report;
    EXPECT_TRUE(has(report, "\n  written notes/state.txt (by the mod's script)\n")) << report;
    EXPECT_TRUE(has(report, "\n  ignored left.txt (")) << report;
    EXPECT_FALSE(has(report, "ignored notes/state.txt")) << report;

    // Moved or linked under another name, it is still what the script wrote.
    fs::rename(run.mod / "last.txt", run.mod / "moved.txt");
    fs::create_hard_link(run.mod / "notes/state.txt", run.mod / "linked.txt");
    EXPECT_EQ(mod_scan(run.mod.string()).written, (std::vector<std::string> {"linked.txt", "moved.txt", "notes/state.txt"}));
}

TEST(VorlFiles, PathsThatLeadOutAreRefused)
{
    ModFiles run;
    const std::string absolute = (run.outside / "secret.txt").string();
    struct Case {
        std::string path;
        const char* why;
    } cases[] = {
        {absolute, "stay inside"},
        {"/etc/passwd", "stay inside"},
        {"../M/data/in.txt", "stay inside"},
        {"data/../../outside/secret.txt", "stay inside"},
        {"data/..", "stay inside"},
        {"", "stay inside"},
        {"out/secret.txt", "leads outside"},
        {"secret_link.txt", "leads outside"},
        {"broken_link.txt", "leads outside"},
        {"out/new/deeper.txt", "leads outside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string read = run("vorl.read_file('" + c.path + "')");
        EXPECT_EQ(read.rfind("error: ", 0), 0u) << read;
        EXPECT_TRUE(has(read, c.why)) << read;
        const std::string write = run("vorl.write_file('" + c.path + "', 'overwritten')");
        EXPECT_EQ(write.rfind("error: ", 0), 0u) << write;
    }
    EXPECT_EQ(content_of(run.outside / "secret.txt"), "secret");
    EXPECT_FALSE(fs::exists(run.outside / "new"));
    EXPECT_FALSE(fs::exists(run.outside / "missing.txt"));
    EXPECT_TRUE(fs::is_symlink(run.mod / "secret_link.txt"));
    // A path with a zero byte in it would name another file: refused too.
    EXPECT_TRUE(has(run("vorl.write_file('data/in.txt\\0x', 'y')"), "stay inside"));
}

// Each write into a nested folder walks from that folder up to the mod folder, a
// descriptor a level, to tell whether it lies in the plugins folder: a mod writing in a loop leaves no descriptor open behind it.
TEST(VorlFiles, NestedWritesLeaveNoDescriptorOpen)
{
    ModFiles run;
    fs::create_directories(run.mod / "plugins"); // the walk up looks for it
    auto open_descriptors = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    ASSERT_EQ(run("vorl.write_file('a/b/c/d/e/f/g/h.txt', 'x')"), "true"); // the record and folders made once
    const auto before = open_descriptors();
    EXPECT_EQ(run("(function() for i = 1, 100 do assert(vorl.write_file('a/b/c/d/e/f/g/h.txt', tostring(i))) end "
                  "return true end)()"),
              "true");
    EXPECT_EQ(open_descriptors(), before) << "descriptors left open by 100 nested writes";
}

TEST(VorlFiles, SaveAreaRoundTrip)
{
    ModFiles run;
    const fs::path area = fs::path(run.s.data().path()) / "mods_data" / "M";
    EXPECT_EQ(run("select('#', vorl.load('progress'))"), "0");
    EXPECT_FALSE(fs::exists(area)) << "made on the first save only";

    EXPECT_EQ(run("vorl.save('progress', 'level 3\\0\\255')"), "true");
    EXPECT_EQ(content_of(area / "progress"), std::string("level 3\0\xff", 9));
    EXPECT_EQ(run("vorl.load('progress') == 'level 3\\0\\255'"), "true");
    EXPECT_EQ(run("vorl.save('progress', 'level 4')"), "true");
    EXPECT_EQ(run("vorl.load('progress')"), "level 4");

    // Characters that would name another folder or a device become '_'.
    EXPECT_EQ(run("vorl.save('a/b:c', '1')"), "true");
    EXPECT_EQ(content_of(area / "a_b_c"), "1");
    EXPECT_EQ(run("vorl.save('..\\\\x*?\"<>|', '2')"), "true");
    EXPECT_EQ(content_of(area / ".._x______"), "2");
    EXPECT_EQ(run("vorl.load('a:b/c'), vorl.load('a_b_c')"), "1,1");
    // Names that can't be a file of their own are errors, not a false that reads like a
    // full disk: a zero byte would end a name early (making "a\0b" and "a\0c" one file),
    // an empty name, "." and ".." name a folder, and past 255 bytes no file system makes one.
    const std::pair<std::string, const char*> refused[] = {
        {"vorl.save('a\\0b', '3')", "save name a refused: it holds a zero byte"},
        {"vorl.save('a\\0c', '4')", "save name a refused: it holds a zero byte"},
        {"vorl.load('a\\0b')", "save name a refused: it holds a zero byte"},
        {"vorl.save('', 'x')", "save name refused: it is empty"},
        {"vorl.load('')", "save name refused: it is empty"},
        {"vorl.save('..', 'x')", "save name .. refused: it names a folder"},
        {"vorl.load('.')", "save name . refused: it names a folder"},
        {"vorl.save(string.rep('n', 256), '5')", "save name refused: 256 bytes, more than 255"},
    };
    for (const auto& [call, error] : refused) {
        const std::string said = run(call);
        EXPECT_TRUE(has(said, error)) << call << ": " << said;
    }
    EXPECT_FALSE(fs::exists(area / "a"));
    EXPECT_EQ(run("vorl.save(string.rep('n', 255), '6')"), "true");
    EXPECT_EQ(content_of(area / std::string(255, 'n')), "6");
}

// Native code is loaded from the plugins folder: a script never writes there, whatever
// spelling or link names it, and nothing it writes ends up there.
TEST(VorlFiles, PluginsFolderIsNeverWritten)
{
    ModFiles run;
    fs::create_directories(run.mod / "plugins");
    fs::create_directory_symlink("plugins", run.mod / "plink"); // stays inside, but leads there
    const char* paths[] = {
        "plugins/zz.so",     "PLUGINS/zz.so", "Plugins/zz.so",      "./plugins/zz.so", ".//plugins/./zz.so",
        "plugins/sub/zz.so", "plink/zz.so",   "x/../plugins/zz.so", "plugins",         "PLUGINS",
    };
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        const std::string write = run(std::string("vorl.write_file('") + path + "', 'ELF')");
        EXPECT_EQ(write.rfind("error: ", 0), 0u) << write;
    }
    EXPECT_TRUE(fs::is_empty(run.mod / "plugins"));
    for (const char* name : {"PLUGINS", "Plugins", "x"})
        EXPECT_FALSE(fs::exists(run.mod / name)) << name;
    // Reading there is harmless and still works; a folder named like it lower down is no plugins folder.
    std::ofstream(run.mod / "plugins/notes.txt") << "n";
    EXPECT_EQ(run("vorl.read_file('PLINK/../plugins/notes.txt')").rfind("error: ", 0), 0u);
    EXPECT_EQ(run("vorl.read_file('plink/notes.txt')"), "n");
    EXPECT_EQ(run("vorl.write_file('data/plugins/a.txt', 'ok')"), "true");
}

// Another process flips a link inside the mod folder between a folder inside and one
// outside while the script reads and writes through it: no call ever reaches outside.
TEST(VorlFiles, LinkSwappedDuringCallsNeverLeadsOut)
{
    // Thousands of synced writes take their time on a slow machine: no clock ends them here.
    struct Unhurried {
        Unhurried()
        {
            script_limits.seconds = script_limits.frame_seconds = 3600;
            script_limits.wall_seconds = script_limits.frame_wall_seconds = 3600;
        }
        ~Unhurried() { script_limits = ScriptLimits {}; }
    } unhurried;
    ModFiles run;
    fs::create_directories(run.mod / "inner");
    std::ofstream(run.mod / "inner/f.txt") << "inside";
    std::ofstream(run.outside / "f.txt") << "secret";
    const fs::path flip = run.mod / "flip";
    fs::create_directory_symlink("inner", flip);
    std::atomic<bool> stop {false};
    std::thread flipper([&] {
        const fs::path temp = run.mod / "flip.new";
        for (unsigned i = 0; !stop.load(); i++) {
            std::error_code ec;
            fs::remove(temp, ec);
            fs::create_directory_symlink(i % 2 ? run.outside : fs::path("inner"), temp, ec);
            fs::rename(temp, flip, ec); // atomic: the link is always there, inside or out
        }
    });
    const std::string result = run(R"((function()
        local leaked = 0
        for i = 1, 4000 do
            local ok, text = pcall(vorl.read_file, 'flip/f.txt')
            if ok and text == 'secret' then leaked = leaked + 1 end
            pcall(vorl.write_file, 'flip/f.txt', 'written')
            pcall(vorl.write_file, 'flip/new.txt', 'written')
        end
        return leaked end)())");
    stop = true;
    flipper.join();
    EXPECT_EQ(result, "0");
    EXPECT_EQ(content_of(run.outside / "f.txt"), "secret");
    EXPECT_FALSE(fs::exists(run.outside / "new.txt"));
}

// A folder beside the mod's whose name starts with the mod's (M2 beside M) lies outside
// it: a link to it is refused like any other link that leads out.
TEST(VorlFiles, ASiblingFolderWithTheSamePrefixIsOutside)
{
    ModFiles run;
    const fs::path sibling = run.mod.parent_path() / "M2";
    fs::create_directories(sibling);
    std::ofstream(sibling / "f.txt") << "sibling";
    fs::create_directory_symlink("../M2", run.mod / "twin");
    fs::create_symlink("../M2/f.txt", run.mod / "twin.txt");
    for (const char* path : {"twin/f.txt", "twin.txt", "twin/new.txt"}) {
        SCOPED_TRACE(path);
        const std::string read = run(std::string("vorl.read_file('") + path + "')");
        EXPECT_TRUE(has(read, "leads outside")) << read;
        const std::string write = run(std::string("vorl.write_file('") + path + "', 'x')");
        EXPECT_TRUE(has(write, "leads outside")) << write;
    }
    EXPECT_EQ(content_of(sibling / "f.txt"), "sibling");
    EXPECT_FALSE(fs::exists(sibling / "new.txt"));
}

// Only a regular file is read, and only one that fits in the script's memory: a FIFO
// gives nothing at once (no writer is waited for), a sparse file claiming 64 GiB is an
// error before anything is allocated.
TEST(VorlFiles, ReadFileTakesRegularFilesThatFit)
{
    const vorl_test::HangGuard guard("a FIFO and a sparse file read by a script");
    ModFiles run;
    ASSERT_EQ(mkfifo((run.mod / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(run("select('#', vorl.read_file('pipe'))"), "0");
    {
        std::ofstream(run.mod / "sparse.bin") << "";
    }
    fs::resize_file(run.mod / "sparse.bin", uintmax_t(64) << 30);
    const std::string big = run("vorl.read_file('sparse.bin')");
    EXPECT_TRUE(has(big, "sparse.bin: larger than " + std::to_string(script_limits.memory_bytes) + " bytes")) << big;
}

namespace {

constexpr int kBlock = 4096;

// Lowers what a mod may keep on the disk to that many blocks for one test.
struct Quota {
    explicit Quota(int blocks) { script_limits.disk_bytes = uint64_t(blocks) * kBlock; }
    ~Quota() { script_limits = ScriptLimits {}; }
};

std::string refused(int blocks)
{
    return "refused: the mod's files would take more than " + std::to_string(blocks * kBlock) + " bytes";
}

// Ends the mod's run and starts a new one, as the next start of the game would.
void restart(ModFiles& run)
{
    mods_scripts_reset();
    run.s.start();
}

size_t lines_of(const fs::path& path)
{
    const std::string text = content_of(path);
    return size_t(std::count(text.begin(), text.end(), '\n'));
}

} // namespace

// What a mod keeps on the disk is bounded by the blocks it takes: its save area as found,
// plus what its scripts write into it and into the mod folder. Replacing a file counts
// only its new size; a write past the bound is an error and leaves nothing behind.
TEST(VorlFiles, AModsFilesHaveAQuota)
{
    Quota quota(4);
    ModFiles run;
    const fs::path area = fs::path(run.s.data().path()) / "mods_data" / "M";
    fs::create_directories(area / "old");
    std::ofstream(area / "old/earlier.bin") << std::string(300, 'e'); // the folder and the file: 2 blocks
    EXPECT_EQ(run("vorl.save('a', string.rep('a', 400))"), "true"); // 3
    EXPECT_EQ(run("vorl.write_file('w.bin', string.rep('w', 300))"), "true"); // 4
    EXPECT_TRUE(has(run("vorl.save('b', 'b')"), refused(4)));
    EXPECT_TRUE(has(run("vorl.write_file('sub/b.bin', 'b')"), refused(4)));
    EXPECT_FALSE(fs::exists(area / "b"));
    EXPECT_FALSE(fs::exists(run.mod / "sub"));
    EXPECT_EQ(run("(function() for i = 1, 100 do assert(vorl.save('a', string.rep('a', 4096))) end return true end)()"),
              "true"); // still 4
    EXPECT_TRUE(has(run("vorl.save('a', string.rep('a', 4097))"), refused(4)));
    EXPECT_EQ(fs::file_size(area / "a"), 4096u);
    fs::remove_all(area / "old"); // what the player removes outside the game isn't known until the next run
    EXPECT_TRUE(has(run("vorl.save('b', '')"), refused(4)));
    restart(run);
    EXPECT_EQ(run("vorl.write_file('w.bin', string.rep('w', 4096 * 2))"), "true"); // 1 + 2
    EXPECT_EQ(run("vorl.save('b', '')"), "true"); // 4
    EXPECT_TRUE(has(run("vorl.write_file('w.bin', string.rep('w', 4096 * 2 + 1))"), refused(4)));
    EXPECT_EQ(fs::file_size(run.mod / "w.bin"), 8192u);
}

// What a mod's scripts wrote into its folder in earlier runs still counts: writing the
// same amount run after run is refused once the earlier runs' files fill the quota.
TEST(VorlFiles, TheQuotaCountsEarlierRunsWrites)
{
    Quota quota(8);
    ModFiles run;
    const char* write_three = "vorl.write_file('run' .. vorl.read_file('n') .. '/big.bin', string.rep('x', 4096 * 2))";
    int accepted = 0;
    for (int n = 0; n < 4; n++) {
        std::ofstream(run.mod / "n") << n;
        if (run(write_three) == "true") // a folder and two blocks
            accepted++;
        else
            EXPECT_TRUE(has(run(write_three), refused(8)));
        restart(run);
    }
    EXPECT_EQ(accepted, 2);
    EXPECT_FALSE(fs::exists(run.mod / "run2")) << "no folder for a refused file";
    // Files removed by hand give their room back at the next run and leave the list.
    fs::remove_all(run.mod / "run0");
    restart(run);
    std::ofstream(run.mod / "n") << 5;
    EXPECT_EQ(run(write_three), "true");
    const std::set<std::string> listed = mod_written_files("M");
    EXPECT_EQ(listed, (std::set<std::string> {"run1", "run1/big.bin", "run5", "run5/big.bin"}));
}

// What a script wrote through a link inside the mod counts where it really lies: replacing
// the link afterwards (a write replaces a link, not what it leads to) hides nothing from
// the next run's count.
TEST(VorlFiles, WritesThroughALinkStillCountOnceItIsReplaced)
{
    Quota quota(8);
    ModFiles run;
    fs::create_directory(run.mod / "real");
    fs::create_directory_symlink("real", run.mod / "alias");
    EXPECT_EQ(run("vorl.write_file('alias/big.bin', string.rep('x', 4096 * 6))"), "true"); // 6
    EXPECT_EQ(run("vorl.write_file('alias/new/small.bin', '')"), "true"); // 8
    EXPECT_EQ(run("vorl.write_file('alias/new/small.bin', 'x')"), "true") << "the same file, counted once";
    restart(run);
    EXPECT_TRUE(has(run("vorl.write_file('alias', '')"), refused(8)));
    EXPECT_EQ(run("vorl.write_file('alias/new/small.bin', '')"), "true");
    EXPECT_EQ(run("vorl.write_file('alias/big.bin', '')"), "true"); // 3
    EXPECT_EQ(run("vorl.write_file('alias', '')"), "true"); // 4: the link is a file now
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(run.mod / "alias")));
    restart(run);
    EXPECT_EQ(run("vorl.write_file('more.bin', string.rep('x', 4096 * 4))"), "true"); // 8
    EXPECT_TRUE(has(run("vorl.write_file('most.bin', '')"), refused(8)));
    EXPECT_EQ(mod_written_files("M"),
              (std::set<std::string> {"alias", "more.bin", "real/big.bin", "real/new", "real/new/small.bin"}));
}

// The list of a mod's files holds as many paths, as long, as its quota lets scripts make:
// files with the longest paths a script can write still count in later runs, however long
// their list is.
TEST(VorlFiles, TheLongestListStillCounts)
{
    constexpr int kFiles = 4400; // 4,400 paths of 3,800 bytes: a list of 17 MB
    constexpr int kFolders = 15;
    Quota quota(kFolders + kFiles + 100);
    ModFiles run;
    std::string list;
    std::string folder;
    for (int i = 0; i < kFolders; i++) {
        folder += (i ? "/" : "") + std::string(250, 'd') + std::to_string(i);
        list += folder + "\n";
    }
    fs::create_directories(run.mod / folder);
    for (int n = 0; n < kFiles; n++) {
        const std::string path = folder + "/" + std::string(40, 'f') + std::to_string(n);
        std::ofstream(run.mod / path) << "";
        list += path + "\n";
    }
    const fs::path lists = fs::path(run.s.data().path()) / "mods_data/_written";
    fs::create_directories(lists);
    std::ofstream(lists / "M", std::ios::binary) << list;
    restart(run);
    EXPECT_TRUE(has(run("vorl.write_file('more.bin', string.rep('x', 4096 * 101))"), refused(kFolders + kFiles + 100)));
    EXPECT_EQ(run("vorl.write_file('more.bin', string.rep('x', 4096 * 100))"), "true");
    EXPECT_EQ(mod_written_files("M", script_limits.disk_bytes).size(), size_t(kFolders + kFiles + 1));
}

// The list is rewritten beside itself and renamed over it only once written whole: a
// rewrite that can't be flushed (here the temporary name leads to a full device) leaves
// the list as it was, so the earlier runs' files still count against the quota.
TEST(VorlFiles, AListRewriteThatFailsKeepsTheList)
{
    ModFiles run;
    EXPECT_EQ(run("vorl.write_file('kept.txt', 'x')"), "true");
    const fs::path lists = fs::path(run.s.data().path()) / "mods_data";
    const fs::path list = lists / "_written/M";
    const std::string before = content_of(list);
    ASSERT_EQ(before, "kept.txt\n");
    // A file size limit stands in for a full disk.
    struct rlimit limit {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    const struct rlimit unlimited = limit;
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = 4;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    mod_written_files_replace("M", {"kept.txt", "other.txt"});
    setrlimit(RLIMIT_FSIZE, &unlimited);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(list))) << "the failed rewrite took the list's place";
    EXPECT_EQ(content_of(list), before);
    EXPECT_EQ(mod_written_files("M"), std::set<std::string> {"kept.txt"});
}

// Overwriting a file the mod shipped charges the new file and gives no room back: the
// shipped file was never counted.
TEST(VorlFiles, AShippedFileGivesNoRoomWhenOverwritten)
{
    Quota quota(3);
    ModFiles run;
    std::ofstream(run.mod / "shipped.bin") << std::string(10 * kBlock, 's');
    restart(run);
    EXPECT_EQ(run("vorl.save('a', string.rep('a', 4096 * 2))"), "true"); // 2
    EXPECT_EQ(run("vorl.write_file('shipped.bin', 's')"), "true"); // 3
    EXPECT_TRUE(has(run("vorl.save('b', 'b')"), refused(3)));
    EXPECT_EQ(run("vorl.save('a', '')"), "true"); // 2
    EXPECT_EQ(run("vorl.write_file('shipped.bin', string.rep('s', 4096 * 2))"), "true"); // now counted: 3
    EXPECT_EQ(run("vorl.write_file('shipped.bin', '')"), "true"); // 2
    EXPECT_EQ(run("vorl.save('b', 'b')"), "true"); // 3
    EXPECT_TRUE(has(run("vorl.save('c', 'c')"), refused(3)));
}

// An empty file still takes a block, so a mod can't make files without end, and the list
// of its files stays as short as the quota lets it be.
TEST(VorlFiles, EmptyFilesTakeABlockEach)
{
    Quota quota(50);
    ModFiles run;
    const fs::path list = fs::path(run.s.data().path()) / "mods_data/_written/M";
    EXPECT_EQ(run("(function() for n = 1, 1000 do if not pcall(vorl.save, 's' .. n, '') then return n end end end)()"),
              "51");
    EXPECT_EQ(run("vorl.save('s1', string.rep('s', 4096))"), "true"); // a replaced file is charged anew
    restart(run);
    std::ofstream(run.mod / "n") << 5;
    EXPECT_TRUE(has(run("vorl.write_file('w', '')"), refused(50)));
    fs::remove_all(fs::path(run.s.data().path()) / "mods_data/M");
    restart(run);
    EXPECT_EQ(
        run("(function() for n = 1, 1000 do if not pcall(vorl.write_file, 'w' .. n, '') then return n end end end)()"),
        "51");
    EXPECT_EQ(lines_of(list), 50u);
    restart(run);
    EXPECT_EQ(
        run("(function() for n = 1, 100 do assert(vorl.write_file('w' .. n % 50 + 1, '')) end return true end)()"),
        "true");
    EXPECT_EQ(lines_of(list), 50u) << "each path once";
}

// What an archive can plant, against every file a script opens: in its mod folder
// (vorl.read_file, vorl.write_file) and in its save area (vorl.load, vorl.save), and a
// save area that is itself a link leading out, absolute or relative.
TEST(VorlFiles, PlantedLinksNeverLeadOutOfTheModOrItsSaveArea)
{
    Scripts s;
    for (const char* mod : {"M", "A", "R", "O"})
        s.mod(mod, "-- empty");
    const fs::path data = s.data().path();
    const fs::path outside = data / "outside";
    const std::vector<vorl_test::PlantedCase> mod_cases = vorl_test::plant(data / "mods/M", outside, ".txt");
    const std::vector<vorl_test::PlantedCase> save_cases = vorl_test::plant(data / "mods_data/M", outside, ".txt");
    fs::create_directory_symlink(outside, data / "mods_data/A");
    fs::create_directory_symlink("../outside", data / "mods_data/R");
    fs::create_directory_symlink("M", data / "mods_data/O"); // into another mod's area
    s.start();
    vorl_test::for_both_resolvers([&] {
        for (const vorl_test::PlantedCase& c : mod_cases) {
            VORL_HANG_CASE("mod folder: " + c.what);
            const std::string read = s.eval("M", "vorl.read_file('" + c.name + "')");
            EXPECT_EQ(read.rfind(c.fifo ? "" : "error: ", 0), 0u) << read;
            EXPECT_FALSE(has(read, vorl_test::kPlantedSecret)) << read;
            if (!c.fifo) {
                EXPECT_EQ(s.eval("M", "vorl.write_file('" + c.name + "', 'written')").rfind("error: ", 0), 0u);
            }
        }
        for (const vorl_test::PlantedCase& c : save_cases) {
            if (c.folder_link)
                continue; // a save name never holds a folder: '/' becomes '_'
            VORL_HANG_CASE("save area: " + c.what);
            const fs::path fifo = data / "mods_data/M/fifo.txt";
            fs::remove(fifo);
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            const std::string load = s.eval("M", "vorl.load('" + c.name + "')");
            EXPECT_FALSE(has(load, vorl_test::kPlantedSecret)) << load;
            const std::string save = s.eval("M", "vorl.save('" + c.name + "', 'written')");
            if (c.name.find('/') == std::string::npos && !c.fifo) {
                EXPECT_TRUE(has(load, "refused: it is a link leading outside the save area")) << load;
                EXPECT_TRUE(has(save, "refused: it is a link leading outside the save area")) << save;
            }
        }
        for (const char* mod : {"A", "R", "O"}) {
            VORL_HANG_CASE(std::string("save area linked out: ") + mod);
            const std::string why = std::string("the save area mods_data/") + mod + " is a link";
            EXPECT_TRUE(has(s.eval(mod, "vorl.load('secret.txt')"), why));
            EXPECT_TRUE(has(s.eval(mod, "vorl.save('planted.desktop', 'x')"), why));
        }
    });
    EXPECT_EQ(content_of(outside / "secret.txt"), vorl_test::kPlantedSecret);
    EXPECT_EQ(content_of(outside / "dir/secret.txt"), vorl_test::kPlantedSecret);
    std::set<std::string> left;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(outside))
        left.insert(fs::relative(e.path(), outside).string());
    EXPECT_EQ(left, (std::set<std::string> {"dir", "dir/secret.txt", "secret.txt"}));
}

// The list of what a mod's scripts wrote lives in mods_data/_written, written by the
// program with the script's paths in it: a link or FIFO planted at the mod's list, or a
// _written folder that is a link leading out, is never written through.
TEST(VorlFiles, ThePlantedListOfWrittenFilesIsNeverWrittenThrough)
{
    struct Case {
        const char* what;
        const char* at; // in mods_data
        std::string target; // of a link; empty for a FIFO
        bool folder;
    } cases[] = {
        {"the list a link to a file, absolute", "_written/M", "", false},
        {"the list a link to a file, relative", "_written/M", "../../outside/secret", false},
        {"the list a FIFO", "_written/M", "", false},
        {"_written a link to a folder, absolute", "_written", "", true},
        {"_written a link to a folder, relative", "_written", "../outside", true},
    };
    for (Case& c : cases) {
        VORL_HANG_CASE(c.what);
        Scripts s;
        s.mod("M", "-- empty");
        const fs::path data = s.data().path();
        const fs::path outside = data / "outside";
        fs::create_directories(outside);
        std::ofstream(outside / "secret") << vorl_test::kPlantedSecret;
        const fs::path at = data / "mods_data" / c.at;
        fs::create_directories(at.parent_path());
        const bool fifo = std::string(c.what).find("FIFO") != std::string::npos;
        const std::string target =
            !c.target.empty() ? c.target : (c.folder ? outside.string() : (outside / "secret").string());
        if (fifo)
            ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
        else if (c.folder)
            fs::create_directory_symlink(target, at);
        else
            fs::create_symlink(target, at);
        s.start();
        vorl_test::for_both_resolvers([&] {
            EXPECT_EQ(s.eval("M", "vorl.write_file('notes.txt', 'x')"), "true");
            EXPECT_EQ(s.eval("M", "vorl.write_file('deeper/notes.txt', 'x')"), "true");
        });
        EXPECT_EQ(content_of(outside / "secret"), vorl_test::kPlantedSecret);
        std::set<std::string> left;
        for (const fs::directory_entry& e : fs::directory_iterator(outside))
            left.insert(e.path().filename().string());
        EXPECT_EQ(left, std::set<std::string> {"secret"});
    }
}

// Reading makes nothing: a script's load, a read of its folder and the check of what its
// scripts wrote leave the data folder as they found it, whether mods_data is missing or
// holds no save area or list of the mod.
TEST(VorlFiles, ReadsMakeNoFolders)
{
    const struct {
        const char* what;
        std::function<void(Scripts&)> read;
    } reads[] = {
        {"vorl.load", [](Scripts& s) { EXPECT_EQ(s.eval("M", "select('#', vorl.load('state'))"), "0"); }},
        {"vorl.read_file", [](Scripts& s) { EXPECT_EQ(s.eval("M", "select('#', vorl.read_file('a.txt'))"), "0"); }},
        {"the list of written files", [](Scripts&) { EXPECT_TRUE(mod_written_files("M").empty()); }},
        {"the check", [](Scripts& s) {
             testing::internal::CaptureStdout();
             mods_check_report("+M", nullptr, nullptr);
             testing::internal::GetCapturedStdout();
             Mod mod = mod_scan((fs::path(s.data().mods()) / "M").string());
             mod_mark_written(mod, -1);
         }},
    };
    for (const bool mods_data : {false, true}) {
        for (const auto& c : reads) {
            SCOPED_TRACE(std::string(c.what) + (mods_data ? ", mods_data there" : ", no mods_data"));
            Scripts s;
            s.mod("M", "-- empty");
            const fs::path data = s.data().path();
            if (mods_data)
                fs::create_directories(data / "mods_data/N");
            s.start();
            vorl_test::for_both_resolvers([&] { c.read(s); });
            std::set<std::string> made;
            if (fs::exists(data / "mods_data"))
                for (const fs::directory_entry& e : fs::recursive_directory_iterator(data / "mods_data"))
                    made.insert(fs::relative(e.path(), data / "mods_data").string());
            EXPECT_EQ(fs::exists(data / "mods_data"), mods_data);
            EXPECT_EQ(made, mods_data ? std::set<std::string> {"N"} : std::set<std::string> {});
        }
    }
}

// The list is rewritten through a temporary beside it; a link planted at the temporary's
// name is not written through, even one leading to another mod's list inside mods_data.
TEST(VorlFiles, ALinkAtTheListsTemporaryIsNeverWrittenThrough)
{
    Scripts s;
    s.mod("M", "-- empty");
    const fs::path lists = fs::path(s.data().path()) / "mods_data";
    fs::create_directories(lists / "_written");
    std::ofstream(lists / "_written/N") << "theirs.txt\n";
    std::ofstream(lists / "_written/M") << "mine.txt\n";
    fs::create_symlink("_written/N", lists / "_replacing-M");
    s.start();
    vorl_test::for_both_resolvers([&] {
        mod_written_files_replace("M", {"new.txt"});
        EXPECT_EQ(content_of(lists / "_written/N"), "theirs.txt\n");
        EXPECT_EQ(mod_written_files("N"), std::set<std::string> {"theirs.txt"});
        EXPECT_TRUE(fs::is_symlink(lists / "_replacing-M"));
    });
}
