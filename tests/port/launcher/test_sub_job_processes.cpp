// The pack download as processes: a SIGTERM to the program during the job ends every
// process the job started, and a failed job leaves nothing for a player who is not root,
// whatever modes the archive (or what tar made of it) set. Each case runs in this test
// program run again, alone, with the case's folder in the environment.
#include "base/fd_io.h"
#include "port/launcher/sub_jobs.h"

#include "port/packs/packs.h"
#include "tests/port/packs/packs_test_util.h"
#include "tests/support/wait_for.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <grp.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>

extern char** environ;

using namespace host_test;
using launcher_test::real_tool;

namespace {

constexpr uid_t kNobody = 65534;

// This program again, running only `filter`, with `env` added to its environment.
pid_t start_self(const std::string& filter, const std::map<std::string, std::string>& env)
{
    std::vector<std::string> vars;
    for (char** e = environ; *e; e++)
        vars.emplace_back(*e);
    for (const auto& [key, value] : env)
        vars.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (std::string& v : vars)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string(), only = "--gtest_filter=" + filter;
    char* argv[] = {self.data(), only.data(), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    return pid;
}

// The child's wait status, or -1 (and the child killed) when it did not end in time.
int wait_child(pid_t pid)
{
    int status = 0;
    if (vorl_test::wait_for([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(120)))
        return status;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// Ended: no such process, or one that is only waiting to be reaped.
bool ended(pid_t pid)
{
    if (kill(pid, 0) != 0)
        return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t paren = line.rfind(')');
    return paren != std::string::npos && line.size() > paren + 2 && line[paren + 2] == 'Z';
}

pid_t pid_in(const std::string& file) { return pid_t(std::atoi(read_file(file).c_str())); }

void make_tool(const std::string& path, const std::string& script)
{
    write_file(path, "#!/bin/sh\n" + script);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

std::string small_archive(const std::string& folder)
{
    fs::create_directories(folder + "/src/p");
    write_file(folder + "/src/p/a.srt", "1\n");
    const std::string archive = folder + "/subs.tar.gz";
    EXPECT_EQ(run({"tar", "-czf", archive, "-C", folder + "/src", "p"}).code, 0);
    return archive;
}

[[noreturn]] void start_job_and_wait(const std::string& work)
{
    setenv("PATH", (work + "/bin").c_str(), 1);
    static const std::string url = "file://" + work + "/subs.tar.gz";
    static const SubSource source {"Download", "term", "Term", url.c_str(), "credit"};
    sub_download_start(sub_job(), source);
    // A job that ends by itself says why (the SIGTERM was to come while it ran).
    while (sub_job()->state.load() == kJobRunning)
        usleep(10000);
    std::ofstream(work + "/ended") << sub_job()->message;
    for (;;)
        pause();
}

// A tar that never ends, and a program it started that never ends either: the SIGTERM
// ends both before it ends the program.
TEST(SubJobProcesses, TermEndsEveryToolTheJobStarted)
{
    if (const char* work = std::getenv("VORL_TEST_TERM_JOB"))
        start_job_and_wait(work);
    TempDir work;
    small_archive(work.str());
    fs::create_directories(work / "bin");
    fs::create_symlink(real_tool("curl"), work / "bin/curl");
    fs::create_symlink(real_tool("gzip"), work / "bin/gzip");
    make_tool(work / "bin/tar", "echo $$ > '" + work / "tar.pid" + "'\n/bin/sleep 600 &\necho $! > '" +
                                    work / "sleep.tmp" + "'\n/bin/mv '" + work / "sleep.tmp" + "' '" + work / "sleep.pid" +
                                    "'\nwait\n");
    fs::create_directories(work / "data");
    const pid_t child = start_self("SubJobProcesses.TermEndsEveryToolTheJobStarted",
                                   {{"VORL_TEST_TERM_JOB", work.str()}, {"VORL_DATA_DIR", work / "data/"}});
    ASSERT_GT(child, 0);
    const bool started = vorl_test::wait_for([&] { return fs::exists(work / "sleep.pid"); }, std::chrono::seconds(60));
    kill(child, SIGTERM);
    const int status = wait_child(child);
    ASSERT_TRUE(started) << "the fake tar never ran: " << read_file(work / "ended");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    for (const char* name : {"tar.pid", "sleep.pid"}) {
        const pid_t pid = pid_in(work / name);
        ASSERT_GT(pid, 0) << name;
        EXPECT_TRUE(vorl_test::wait_for([&] { return ended(pid); }, std::chrono::seconds(30)))
            << name << " " << pid << " outlived the program";
        if (!ended(pid))
            kill(pid, SIGKILL);
    }
}

// The cases a player who is not root runs: each a download into a lang folder of its own.
struct NobodyCase {
    const char* name;
    const char* bin; // the tools' folder under the work folder
    const char* archive;
};
const NobodyCase kNobodyCases[] = {
    // A folder closed to everyone holding a file, then a member tar can't make.
    {"hostile", "bin-real", "closed.tar.gz"},
    // A tar that makes a closed folder with files in it, then fails.
    {"tar_fails", "bin-fake", "subs.tar.gz"},
    // A working folder left by someone else (root): it can't go, and the message says so.
    {"not_ours", "bin-real", "subs.tar.gz"},
};

[[noreturn]] void run_as_nobody(const std::string& work)
{
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
        _exit(3);
    if (geteuid() == 0)
        _exit(3);
    // A process that changed its user is not dumpable; the sanitizer's checks need it.
    prctl(PR_SET_DUMPABLE, 1);
    std::ofstream report(work + "/data/report");
    for (const NobodyCase& c : kNobodyCases) {
        setenv("PATH", (work + "/" + c.bin).c_str(), 1);
        const std::string url = "file://" + work + "/" + c.archive;
        const std::string lang = work + "/data/lang-" + c.name;
        const SubSource source {"Download", "nobody", "Nobody", url.c_str(), "credit"};
        SubJob job;
        job.state = kJobRunning;
        sub_download_run(&job, source, lang);
        report << c.name << "|" << int(job.state.load()) << "|" << job.message << "|"
               << fs::exists(lang + "/" + vorl_own_work_name(kDownloadWork)) << "|" << getpid() << "\n";
    }
    report.close();
    _exit(0);
}

TEST(SubJobProcesses, AFailedDownloadLeavesNothingForAPlayerWhoIsNotRoot)
{
    if (const char* work = std::getenv("VORL_TEST_AS_NOBODY"))
        run_as_nobody(work);
    ASSERT_EQ(geteuid(), 0u) << "this case needs root, to run the job as a user who is not";
    TempDir work;
    fs::permissions(work.str(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec |
                                    fs::perms::group_read | fs::perms::group_exec);
    small_archive(work.str());
    write_file(work / "closed.py",
               "import io, sys, tarfile\nt = tarfile.open(sys.argv[1], 'w:gz')\n"
               "def add(name, data=b'', kind=tarfile.REGTYPE, mode=0o644, link=''):\n"
               "    i = tarfile.TarInfo(name); i.type = kind; i.size = len(data); i.mode = mode; i.linkname = link\n"
               "    t.addfile(i, io.BytesIO(data) if kind == tarfile.REGTYPE else None)\n"
               "add('p/a.srt', b'1\\n')\nadd('p/closed', kind=tarfile.DIRTYPE, mode=0)\n"
               "add('p/closed/big.srt', bytes(1 << 20))\n"
               "add('p/h.srt', kind=tarfile.LNKTYPE, link='p/missing')\nt.close()\n");
    ASSERT_EQ(run({"python3", work / "closed.py", work / "closed.tar.gz"}).code, 0);
    for (const char* bin : {"bin-real", "bin-fake"}) {
        fs::create_directories(work / bin);
        fs::create_symlink(real_tool("curl"), work / (std::string(bin) + "/curl"));
        fs::create_symlink(real_tool("gzip"), work / (std::string(bin) + "/gzip"));
    }
    fs::create_symlink(real_tool("tar"), work / "bin-real/tar");
    // The folder after -C: what it makes there can't be entered once it is closed.
    make_tool(work / "bin-fake/tar", "/bin/cat > /dev/null\n/bin/mkdir -p \"$4/p/closed/deep\" && echo x > \"$4/p/closed/deep/f.srt\""
                                     " && /bin/chmod 000 \"$4/p/closed/deep\" \"$4/p/closed\" && exit 2\nexit 1\n");
    const std::string data = work / "data";
    // A lang folder the player may not write in: the job can't make its working folder.
    fs::create_directories(data + "/lang-not_ours");
    for (const auto& e : fs::recursive_directory_iterator(data))
        if (e.path().string().find("/lang-not_ours") == std::string::npos)
            ASSERT_EQ(lchown(e.path().c_str(), kNobody, kNobody), 0) << e.path();
    ASSERT_EQ(chown(data.c_str(), kNobody, kNobody), 0);
    fs::create_directories(data + "/lang");
    ASSERT_EQ(chown((data + "/lang").c_str(), kNobody, kNobody), 0);
    fs::create_directories(data + "/lang-hostile");
    fs::create_directories(data + "/lang-tar_fails");
    for (const char* lang : {"/lang-hostile", "/lang-tar_fails"})
        ASSERT_EQ(chown((data + lang).c_str(), kNobody, kNobody), 0);

    const pid_t child = start_self("SubJobProcesses.AFailedDownloadLeavesNothingForAPlayerWhoIsNotRoot",
                                   {{"VORL_TEST_AS_NOBODY", work.str()}, {"VORL_DATA_DIR", data + "/"}});
    ASSERT_GT(child, 0);
    const int status = wait_child(child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the job could not run as user 65534: " << status;
    std::map<std::string, std::vector<std::string>> said;
    std::istringstream lines(read_file(work / "data/report"));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string f; std::getline(parts, f, '|');)
            fields.push_back(f);
        said[fields.at(0)] = fields;
    }
    ASSERT_EQ(said.size(), 3u) << read_file(work / "data/report");
    // The closed folder's file is a pack's like any other; the hard link is passed over.
    EXPECT_EQ(said["hostile"][1], "2") << said["hostile"][2];
    EXPECT_EQ(said["hostile"][3], "0");
    EXPECT_EQ(said["tar_fails"][1], "3");
    EXPECT_EQ(said["tar_fails"][2], "Couldn't unpack the download.");
    EXPECT_EQ(said["tar_fails"][3], "0");
    EXPECT_EQ(said["not_ours"][1], "3");
    EXPECT_EQ(said["not_ours"][2],
              "Can't create " + data + "/lang-not_ours/.download-" + said["not_ours"][4] + ": Permission denied");
    EXPECT_EQ(said["not_ours"][3], "0");
    EXPECT_FALSE(fs::exists(data + "/lang-hostile/.download-" + said["hostile"][4]));
    EXPECT_FALSE(fs::exists(data + "/lang-tar_fails/.download-" + said["tar_fails"][4]));
}

} // namespace
