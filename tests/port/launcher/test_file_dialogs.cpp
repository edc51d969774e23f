// The file dialogs, shown by a fake zenity or kdialog first on PATH that records its
// arguments and answers as told.
#include "port/launcher/file_dialogs.h"

#include "port/launcher/tool_run.h"
#include "tests/port/packs/packs_test_util.h"
#include "tests/support/wait_for.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>

using namespace launcher_test;

namespace {

// Runs each test with a PATH that holds nothing but its own temporary folder, so dialog programs
// installed on the machine are not found and the fakes placed there are.
class FileDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Copied into a string at once, since a later setenv can invalidate the pointer getenv
        // returned.
        saved_path = getenv("PATH") ? getenv("PATH") : "";
        const char* desktop = getenv("XDG_CURRENT_DESKTOP");
        saved_desktop = desktop ? desktop : "";
        // Tells an unset variable from an empty one, so that TearDown does not set one that was
        // not there.
        had_desktop = desktop != nullptr;
        unsetenv("XDG_CURRENT_DESKTOP");
        fs::create_directories(bin.str());
        setenv("PATH", bin.str().c_str(), 1);
        // The kdialog tests expect this folder as the start folder in the arguments.
        setenv("HOME", "/home/player", 1);
    }
    void TearDown() override
    {
        setenv("PATH", saved_path.c_str(), 1);
        if (had_desktop)
            setenv("XDG_CURRENT_DESKTOP", saved_desktop.c_str(), 1);
    }

    // A dialog program that writes its arguments (NUL-separated) to a log, prints
    // `answer` and exits with `status`.
    void fake(const char* name, const std::string& answer, int status)
    {
        // The answer goes through a file, so quotes, dollar signs and backticks in it are never
        // read by the script's shell.
        const std::string answer_file = bin / (std::string(name) + ".answer");
        write_file(answer_file, answer);
        // The script names /bin/cat in full because PATH holds only the fakes; printf is built
        // into bash. The redirection truncates the log, so it holds the latest call alone.
        write_file(bin / name,
                   "#!/bin/bash\nprintf '%s\\0' \"$0\" \"$@\" > " + quoted(bin / "log") + "\n/bin/cat " +
                       quoted(answer_file) + "\nexit " + std::to_string(status) + "\n");
        // A program without the execute permission does not count as installed, which a later test
        // relies on.
        fs::permissions(bin / name, fs::perms::owner_all);
    }
    // Enough for paths that hold no single quote themselves.
    static std::string quoted(const std::string& s) { return "'" + s + "'"; }

    std::vector<std::string> logged_args()
    {
        const std::string text = read_file(bin / "log");
        std::vector<std::string> args;
        size_t start = 0;
        // Each argument ends at its NUL, so empty ones and those with a newline, such as zenity's
        // separator, come back whole.
        for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
            args.push_back(text.substr(start, end - start));
        if (!args.empty())
            args.erase(args.begin()); // the program's own path
        return args;
    }

    TempDir bin;
    std::string saved_path, saved_desktop;
    bool had_desktop = false;
};

const std::string kTitle = "Choose a Quorvane disc";
const std::vector<std::string> kPatterns = {"*.cue", "*.bin"};
const std::string kFilter = "Disc image (.cue, .bin)";

TEST_F(FileDialogs, ZenityChoosesSeveralFilesVerbatim)
{
    // Quotes, a pipe, a command substitution and backticks: a shell reading these names anywhere
    // on the way would change them.
    const std::string a = "/discs/it's \"one\" | disc.cue", b = "/discs/$(two) `x`.bin";
    fake("zenity", a + "\n" + b + "\n", 0);
    EXPECT_TRUE(dialogs_available());
    // Chosen files are added after what the list already holds.
    std::vector<std::string> paths = {"earlier"};
    EXPECT_EQ(dialog_open_files(kTitle, kPatterns, kFilter, &paths), DialogResult::Ok);
    EXPECT_EQ(paths, (std::vector<std::string> {"earlier", a, b}));
    EXPECT_EQ(logged_args(),
              (std::vector<std::string> {"--file-selection", "--multiple", "--separator=\n", "--title=" + kTitle,
                                         "--file-filter=Disc image (.cue, .bin) | *.cue *.bin"}));

    fake("zenity", "/my subs/\n", 0);
    std::string folder;
    EXPECT_EQ(dialog_select_folder("Folder with .ass or .srt subtitle files", &folder), DialogResult::Ok);
    EXPECT_EQ(folder, "/my subs/");
    EXPECT_EQ(logged_args(),
              (std::vector<std::string> {"--file-selection", "--directory",
                                         "--title=Folder with .ass or .srt subtitle files"}));
}

TEST_F(FileDialogs, CancelAndFailureChooseNothing)
{
    // The fake prints a path each time, so the exit status alone has to turn the answer down.
    for (int status : {1, 5}) {
        fake("zenity", "/should/not/appear.cue\n", status);
        std::vector<std::string> paths;
        EXPECT_EQ(dialog_open_files(kTitle, kPatterns, kFilter, &paths), DialogResult::Cancelled) << status;
        EXPECT_TRUE(paths.empty()) << status;
        // A cancelled choice must leave the caller's folder as it was.
        std::string folder = "kept";
        EXPECT_EQ(dialog_select_folder("t", &folder), DialogResult::Cancelled) << status;
        EXPECT_EQ(folder, "kept");
    }
    // An answer of nothing is no choice either.
    fake("zenity", "", 0);
    std::vector<std::string> paths;
    EXPECT_EQ(dialog_open_files(kTitle, kPatterns, kFilter, &paths), DialogResult::Cancelled);
}

TEST_F(FileDialogs, KdialogOnKdeOrWhenAlone)
{
    // SetUp unset the desktop variable, so kdialog is chosen here because it is the only one
    // present.
    fake("kdialog", "/a.cue\n/b.bin\n", 0);
    EXPECT_TRUE(dialogs_available());
    std::vector<std::string> paths;
    EXPECT_EQ(dialog_open_files(kTitle, kPatterns, kFilter, &paths), DialogResult::Ok);
    EXPECT_EQ(paths, (std::vector<std::string> {"/a.cue", "/b.bin"}));
    // Kdialog takes the patterns before the label, with a bar between, the reverse of zenity's
    // filter.
    EXPECT_EQ(logged_args(),
              (std::vector<std::string> {"--title", kTitle, "--getopenfilename", "/home/player",
                                         "*.cue *.bin|Disc image (.cue, .bin)", "--multiple", "--separate-output"}));
    std::string folder;
    EXPECT_EQ(dialog_select_folder("Pick", &folder), DialogResult::Ok);
    EXPECT_EQ(logged_args(), (std::vector<std::string> {"--title", "Pick", "--getexistingdirectory", "/home/player"}));

    // With both installed, zenity unless the desktop is KDE.
    fake("zenity", "/z.cue\n", 0);
    // Cleared before each call because files are added to the list.
    paths.clear();
    dialog_open_files(kTitle, kPatterns, kFilter, &paths);
    EXPECT_EQ(paths, (std::vector<std::string> {"/z.cue"}));
    // Takes effect at the next call, so the desktop is not remembered from the earlier ones.
    setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
    paths.clear();
    dialog_open_files(kTitle, kPatterns, kFilter, &paths);
    EXPECT_EQ(paths, (std::vector<std::string> {"/a.cue", "/b.bin"}));
}

TEST_F(FileDialogs, WithoutADialogProgramNothingRuns)
{
    // Not executable, a folder of that name, and an empty PATH entry (the working folder)
    // don't count.
    write_file(bin / "zenity", "#!/bin/sh\nexit 0\n");
    fs::create_directories(bin / "kdialog");
    EXPECT_FALSE(dialogs_available());
    std::vector<std::string> paths;
    EXPECT_EQ(dialog_open_files(kTitle, kPatterns, kFilter, &paths), DialogResult::Unavailable);
    std::string folder;
    EXPECT_EQ(dialog_select_folder("t", &folder), DialogResult::Unavailable);
    setenv("PATH", (":" + bin.str()).c_str(), 1);
    EXPECT_EQ(tool_find("zenity"), "");
}

TEST(ToolRun, ArgumentsReachTheProgramUnchangedAndStatusComesBack)
{
    std::string out;
    // With sh -c, the word after the script becomes $0 and the rest "$@". Each argument is printed
    // with a bar after it, so the empty last one shows as the second bar at the end.
    const std::vector<std::string> args = {"/bin/sh", "-c", "printf '%s|' \"$@\"; exit 7", "sh", "a b", "'q'",
                                           "$HOME",   ""};
    EXPECT_EQ(tool_run(args, &out), 7);
    EXPECT_EQ(out, "a b|'q'|$HOME||");
    // Standard input is empty; a program that can't start gives -1.
    out.clear();
    // Cat ends at once on empty input; on an inherited terminal it would wait for typing.
    EXPECT_EQ(tool_run({"/bin/cat"}, &out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(tool_run({"/nonexistent/program"}), -1);
    EXPECT_EQ(tool_find("sh").empty(), false);
}

// A tool's own children end with it: what it left running in the background is gone
// once tool_run returns. Its standard input is the descriptor handed in.
TEST(ToolRun, WhatAToolLeftRunningEndsWithIt)
{
    TempDir dir;
    const std::string pid_file = dir / "pid";
    std::string out;
    // The shell exits at once while the sleep goes on. Its 600 seconds are long enough that it
    // can't end by itself during the wait below.
    EXPECT_EQ(tool_run({"/bin/sh", "-c", "/bin/sleep 600 & echo $! > '" + pid_file + "'"}, &out), 0);
    const pid_t left = pid_t(std::atoi(read_file(pid_file).c_str()));
    // An empty pid file reads as 0, and kill with pid 0 would signal this test's own process
    // group.
    ASSERT_GT(left, 0);
    // Ended, and reaped by whoever took it over, or only waiting to be.
    const bool gone = vorl_test::wait_for([&] {
        // Signal 0 sends nothing and only asks whether the process exists.
        if (kill(left, 0) != 0)
            return true;
        const std::string stat = read_file("/proc/" + std::to_string(left) + "/stat");
        // The state letter follows the program name, which stands in parentheses and may hold some
        // itself, hence the search from the end. In "123 (sleep) Z" the last one is at 10 and the
        // state at 12, where Z marks a process that has ended but is not yet reaped.
        const size_t paren = stat.rfind(')');
        return paren != std::string::npos && stat.size() > paren + 2 && stat[paren + 2] == 'Z';
    });
    EXPECT_TRUE(gone) << "sleep " << left << " outlived its tool";
    // Only after a failure, so that no sleep is left behind.
    if (!gone)
        kill(left, SIGKILL);

    write_file(dir / "in", "given");
    // Close-on-exec keeps the child from also inheriting the file under this number; it should see
    // it as standard input alone.
    const int in = open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC);
    out.clear();
    EXPECT_EQ(tool_run({"/bin/cat"}, &out, false, in), 0);
    // The descriptor still belongs to the caller after tool_run, so it is closed here.
    close(in);
    EXPECT_EQ(out, "given");
}

} // namespace
