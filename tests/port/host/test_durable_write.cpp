// Files replaced through a temporary file must survive a power loss: the temporary file's
// data are synced before the rename and the folder after it. The test binary stands in
// for fsync and rename (its definitions take precedence over the C library's) to record
// the order of the steps, then forwards each call.
#include "port/discs/disc_import.h"
#include "base/beneath.h"
#include "base/fd_io.h"
#include "port/settings/settings.h"
#include "tests/port/settings/settings_saved.h"
#include "port/packs/pack_files.h"

#include "host_test_util.h"
#include "tests/support/hang_guard.h"
#include "tests/support/wait_for.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <functional>

#include <chrono>
#include <mutex>
#include <thread>

using namespace host_test;

namespace {

std::mutex g_log_mutex;
std::vector<std::string> g_log;

void record(const std::string& line)
{
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log.push_back(line);
}

std::vector<std::string> take_log()
{
    std::lock_guard<std::mutex> lock(g_log_mutex);
    return std::exchange(g_log, {});
}

// "file NAME" or "folder PATH" for a synced descriptor.
std::string describe(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::error_code ec;
    const fs::path target = fs::read_symlink(link, ec);
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
        return "folder " + target.string();
    return "file " + target.filename().string();
}

} // namespace

extern "C" int fsync(int fd)
{
    record("sync " + describe(fd));
    using Fn = int (*)(int);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}

extern "C" int rename(const char* from, const char* to)
{
    record("rename " + fs::path(from).filename().string() + " " + fs::path(to).filename().string());
    using Fn = int (*)(const char*, const char*);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "rename"));
    return real(from, to);
}

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to)
{
    record("rename " + fs::path(from).filename().string() + " " + fs::path(to).filename().string());
    using Fn = int (*)(int, const char*, int, const char*);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "renameat"));
    return real(from_dir, from, to_dir, to);
}

namespace {

// The temporary file is synced, renamed onto the target, then the target's folder is.
void expect_durable_order(const std::vector<std::string>& log, const std::string& target, const std::string& folder)
{
    ASSERT_EQ(log.size(), 3u) << ::testing::PrintToString(log);
    ASSERT_EQ(log[0].rfind("sync file ", 0), 0u) << log[0];
    const std::string temp = log[0].substr(10);
    EXPECT_NE(temp, target);
    EXPECT_EQ(log[1], "rename " + temp + " " + target);
    EXPECT_EQ(log[2], "sync folder " + fs::canonical(folder).string());
}

TEST(DurableWrite, WholeFileSyncsDataThenRenamesThenSyncsTheFolder)
{
    TempDir tmp;
    take_log();
    ASSERT_TRUE(write_file_durably(tmp / "card.mcd", "abc", 3));
    expect_durable_order(take_log(), "card.mcd", tmp.str());
    EXPECT_EQ(read_file(tmp / "card.mcd"), "abc");
}

TEST(DurableWrite, SettingsAreSyncedAroundTheRename)
{
    TempDir tmp;
    Settings s {};
    take_log();
    ASSERT_TRUE(settings_saved(s, tmp / "settings.ini"));
    expect_durable_order(take_log(), "settings.ini", tmp.str());
}

TEST(DurableWrite, ImportedImageIsSyncedAroundTheRename)
{
    TempDir src, data;
    const std::string cue = make_disc(src.str(), {"--disc", "1"});
    ImportJob job;
    take_log();
    disc_import_start(&job, cue.c_str(), data.dir().c_str());
    vorl_test::wait_for([&] { return job.state.load(std::memory_order_acquire) != kJobRunning; },
                        std::chrono::seconds(60));
    ASSERT_EQ(job.state.load(), kJobDone) << job.message;
    expect_durable_order(take_log(), "disc1.bin", data.str());
}

// A file in the working directory syncs the working directory.
TEST(DurableWrite, BareNameSyncsTheWorkingDirectory)
{
    TempDir tmp;
    const fs::path before = fs::current_path();
    fs::current_path(tmp.path());
    take_log();
    const bool ok = write_file_durably("plain.txt", "x", 1);
    const auto log = take_log();
    fs::current_path(before);
    ASSERT_TRUE(ok);
    expect_durable_order(log, "plain.txt", tmp.str());
}

// Every writer that replaces a file whole, by the folder and the name it writes.
struct Writer {
    const char* name;
    std::function<bool(const fs::path& folder, const std::string& name, const std::string& data)> write;
    bool follows_links; // writes the file at the end of a link at the name, keeping the link
};

const Writer kWriters[] = {
    {"write_file_durably",
     [](const fs::path& f, const std::string& n, const std::string& d) {
         return write_file_durably((f / n).string(), d.data(), d.size());
     },
     false},
    {"write_file_in_place_durably",
     [](const fs::path& f, const std::string& n, const std::string& d) {
         return write_file_in_place_durably((f / n).string(), d.data(), d.size());
     },
     true},
    {"pack_file_replace",
     [](const fs::path& f, const std::string& n, const std::string& d) {
         return pack_file_replace((f / n).string(), d);
     },
     false},
    // The scripts' files and the lists of what they wrote go through the folder's descriptor.
    {"vorl_write_at",
     [](const fs::path& f, const std::string& n, const std::string& d) {
         const VorlFd dir(vorl_open_folder(f.string()));
         return dir.get() >= 0 && vorl_write_at(dir.get(), n, d.data(), d.size());
     },
     false},
};

void PrintTo(const Writer& writer, std::ostream* out) { *out << writer.name; }

class EveryWriter : public ::testing::TestWithParam<Writer> {};

std::vector<std::string> entries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The name of the temporary file the next write of this process makes, told by the sync
// of a write made to find out.
std::string next_temp_name()
{
    TempDir scratch;
    take_log();
    EXPECT_TRUE(write_file_durably(scratch / "probe", "p", 1));
    const auto log = take_log();
    EXPECT_FALSE(log.empty());
    const std::string used = log.empty() ? "" : log[0].substr(std::string("sync file ").size());
    const size_t dash = used.find_last_of('-');
    return used.substr(0, dash + 1) + std::to_string(std::stoul(used.substr(dash + 1)) + 1);
}

TEST_P(EveryWriter, LeavesTheWholeFileAndNoTemporary)
{
    TempDir tmp;
    write_file(tmp / "file", "old content");
    const std::string data(100000, 'n');
    ASSERT_TRUE(GetParam().write(tmp.path(), "file", data)) << std::strerror(errno);
    EXPECT_EQ(read_file(tmp / "file"), data);
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string> {"file"});
}

TEST_P(EveryWriter, NeverWritesThroughALinkAtTheTemporarysName)
{
    TempDir tmp, outside;
    write_file(outside / "victim", "victim");
    // The name the next temporary file of this process takes, and the packs' fixed one.
    fs::create_symlink(outside / "victim", tmp / next_temp_name());
    fs::create_symlink(outside / "victim", tmp / "file.tmp");
    GetParam().write(tmp.path(), "file", "new");
    EXPECT_EQ(read_file(outside / "victim"), "victim");
}

// Whatever already stands at the name the next temporary file takes (a file of the
// player's, a hard link to one elsewhere, a FIFO nobody reads) is passed over untouched:
// never truncated, written or waited on. The write takes the next name and succeeds.
TEST_P(EveryWriter, PassesOverAnythingAtTheTemporarysName)
{
    const struct {
        const char* what;
        std::function<void(const fs::path& at, const fs::path& outside)> plant;
    } cases[] = {
        {"a file", [](const fs::path& at, const fs::path&) { write_file(at, "planted"); }},
        {"a hard link", [](const fs::path& at, const fs::path& outside) { fs::create_hard_link(outside, at); }},
        {"a FIFO", [](const fs::path& at, const fs::path&) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        VORL_HANG_CASE(c.what);
        TempDir tmp, elsewhere;
        const fs::path victim = elsewhere / "victim";
        write_file(victim, "victim");
        const fs::path at = tmp / next_temp_name();
        ASSERT_NO_FATAL_FAILURE(c.plant(at, victim));
        const fs::file_type planted = fs::symlink_status(at).type();
        ASSERT_TRUE(GetParam().write(tmp.path(), "file", "new")) << std::strerror(errno);
        EXPECT_EQ(read_file(tmp / "file"), "new");
        EXPECT_EQ(fs::symlink_status(at).type(), planted);
        if (planted == fs::file_type::regular) {
            EXPECT_EQ(read_file(at), fs::equivalent(at, victim) ? "victim" : "planted");
        }
        EXPECT_EQ(read_file(victim), "victim");
    }
}

TEST_P(EveryWriter, ReplacesALinkAtTheNameUnlessItFollowsLinks)
{
    TempDir tmp, outside;
    write_file(outside / "victim", "victim");
    fs::create_symlink(outside / "victim", tmp / "file");
    ASSERT_TRUE(GetParam().write(tmp.path(), "file", "new")) << std::strerror(errno);
    EXPECT_EQ(read_file(tmp / "file"), "new");
    EXPECT_EQ(fs::is_symlink(tmp / "file"), GetParam().follows_links);
    EXPECT_EQ(read_file(outside / "victim"), GetParam().follows_links ? "new" : "victim");
}

// A file size limit stands in for a full disk: the write stops part way through.
TEST_P(EveryWriter, AFailedWriteLeavesTheOldFileWholeAndSaysWhy)
{
    TempDir tmp;
    write_file(tmp / "file", "old content");
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    errno = 0;
    const bool ok = GetParam().write(tmp.path(), "file", std::string(100000, 'n'));
    const int error = errno;
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, EFBIG) << std::strerror(error);
    EXPECT_EQ(read_file(tmp / "file"), "old content");
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string> {"file"});
}

TEST_P(EveryWriter, SyncsTheDataThenRenamesThenSyncsTheFolder)
{
    TempDir tmp;
    take_log();
    ASSERT_TRUE(GetParam().write(tmp.path(), "file", "abc"));
    const auto log = take_log();
    expect_durable_order(log, "file", tmp.str());
}

INSTANTIATE_TEST_SUITE_P(DurableWrite, EveryWriter, ::testing::ValuesIn(kWriters),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
