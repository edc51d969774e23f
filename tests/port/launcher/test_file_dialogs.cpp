// The file dialogs, shown by a fake zenity or kdialog first on PATH that records its
// arguments and answers as told.
#include "port/launcher/file_dialogs.h"

#include "port/launcher/tool_run.h"
#include "tests/port/packs/packs_test_util.h"

#include <gtest/gtest.h>

using namespace launcher_test;

namespace {

class FileDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_path = getenv("PATH") ? getenv("PATH") : "";
        const char* desktop = getenv("XDG_CURRENT_DESKTOP");
        saved_desktop = desktop ? desktop : "";
        had_desktop = desktop != nullptr;
        unsetenv("XDG_CURRENT_DESKTOP");
        fs::create_directories(bin.str());
        setenv("PATH", bin.str().c_str(), 1);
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
        const std::string answer_file = bin / (std::string(name) + ".answer");
        write_file(answer_file, answer);
        write_file(bin / name,
                   "#!/bin/bash\nprintf '%s\\0' \"$0\" \"$@\" > " + quoted(bin / "log") + "\n/bin/cat " +
                       quoted(answer_file) + "\nexit " + std::to_string(status) + "\n");
        fs::permissions(bin / name, fs::perms::owner_all);
    }
    static std::string quoted(const std::string& s) { return "'" + s + "'"; }

    std::vector<std::string> logged_args()
    {
        const std::string text = read_file(bin / "log");
        std::vector<std::string> args;
        size_t start = 0;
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
    const std::string a = "/discs/it's \"one\" | disc.cue", b = "/discs/$(two) `x`.bin";
    fake("zenity", a + "\n" + b + "\n", 0);
    EXPECT_TRUE(dialogs_available());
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
    for (int status : {1, 5}) {
        fake("zenity", "/should/not/appear.cue\n", status);
        std::vector<std::string> paths;
        EXPECT_EQ(dialog_open_files(kTitle, kPatterns, kFilter, &paths), DialogResult::Cancelled) << status;
        EXPECT_TRUE(paths.empty()) << status;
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
    fake("kdialog", "/a.cue\n/b.bin\n", 0);
    EXPECT_TRUE(dialogs_available());
    std::vector<std::string> paths;
    EXPECT_EQ(dialog_open_files(kTitle, kPatterns, kFilter, &paths), DialogResult::Ok);
    EXPECT_EQ(paths, (std::vector<std::string> {"/a.cue", "/b.bin"}));
    EXPECT_EQ(logged_args(),
              (std::vector<std::string> {"--title", kTitle, "--getopenfilename", "/home/player",
                                         "*.cue *.bin|Disc image (.cue, .bin)", "--multiple", "--separate-output"}));
    std::string folder;
    EXPECT_EQ(dialog_select_folder("Pick", &folder), DialogResult::Ok);
    EXPECT_EQ(logged_args(), (std::vector<std::string> {"--title", "Pick", "--getexistingdirectory", "/home/player"}));

    // With both installed, zenity unless the desktop is KDE.
    fake("zenity", "/z.cue\n", 0);
    paths.clear();
    dialog_open_files(kTitle, kPatterns, kFilter, &paths);
    EXPECT_EQ(paths, (std::vector<std::string> {"/z.cue"}));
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
    const std::vector<std::string> args = {"/bin/sh", "-c", "printf '%s|' \"$@\"; exit 7", "sh", "a b", "'q'",
                                           "$HOME",   ""};
    EXPECT_EQ(tool_run(args, &out), 7);
    EXPECT_EQ(out, "a b|'q'|$HOME||");
    // Standard input is empty; a program that can't start gives -1.
    out.clear();
    EXPECT_EQ(tool_run({"/bin/cat"}, &out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(tool_run({"/nonexistent/program"}), -1);
    EXPECT_EQ(tool_find("sh").empty(), false);
}

// The pipe hands on at most max_bytes: exactly that many go through whole, one more is
// refused (and the reader gets no complete stream), whatever the size of the reads.
TEST(ToolPipe, AtMostMaxBytesGoThrough)
{
    TempDir dir;
    const std::string out = dir / "out";
    const struct {
        uint64_t size;
        uint64_t max_bytes;
        bool whole;
    } cases[] = {
        {0, 0, true}, {1, 0, false}, {1, 1, true}, {5000, 4999, false}, {5000, 5000, true}, {5000, 5001, true},
        // More than one read of the relay's buffer.
        {200000, 199999, false}, {200000, 200000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, at most " + std::to_string(c.max_bytes));
        std::error_code ignored;
        fs::remove(out, ignored);
        const std::vector<std::string> from = {"/bin/sh", "-c", "head -c " + std::to_string(c.size) + " /dev/zero"};
        const std::vector<std::string> to = {"/bin/sh", "-c", "cat > '" + out + "'"};
        const int status = tool_pipe(from, to, c.max_bytes);
        if (c.whole) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(fs::file_size(out), c.size);
        } else {
            EXPECT_EQ(status, -1);
        }
    }
}

// gzip's and tar's words never reach the terminal, whether the unpacking goes well or not:
// the launcher says what happened in its own window.
TEST(ToolPipe, NeitherProgramWritesToTheTerminal)
{
    const std::vector<std::string> from = {"/bin/sh", "-c", "echo from-error >&2; echo data"};
    const struct {
        const char* what;
        std::string to;
        int status;
    } cases[] = {
        {"both succeed", "cat; echo to-error >&2", 0},
        {"the reader fails", "cat; echo to-error >&2; exit 2", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int status = tool_pipe(from, {"/bin/sh", "-c", c.to}, 100);
        const std::string said = testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(said, "");
        EXPECT_EQ(out, "");
    }
}

} // namespace
