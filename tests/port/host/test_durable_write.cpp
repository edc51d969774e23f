// Files replaced through a temporary file must survive a power loss: the temporary file's
// data are synced before the rename and the folder after it. The test binary stands in
// for fsync and rename (its definitions take precedence over the C library's) to record
// the order of the steps, then forwards each call.
#include "port/host/disc_import.h"
#include "base/fd_io.h"
#include "port/host/settings.h"

#include "host_test_util.h"
#include "tests/support/wait_for.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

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
    ASSERT_TRUE(settings_save_file(&s, (tmp / "settings.ini").c_str()));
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

} // namespace
