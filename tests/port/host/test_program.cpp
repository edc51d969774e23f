#include "port/program/program.h"

#include "host_test_util.h"
#include "tests/support/unprivileged.h"

#include <algorithm>

using namespace host_test;

namespace {

// Runs the built program with a data folder of its own; the real per-user folder is
// never touched.
// The launcher on a data folder without discs leaves 112 bytes in a library unloaded
// before the leak check (the plain launcher does too): its runs here are not leak checks.
const std::pair<const std::string, std::string> kLauncherWithoutDiscs = {"ASAN_OPTIONS", "detect_leaks=0"};

RunResult vorl(const std::vector<std::string>& args, const std::string& data_folder,
               std::map<std::string, std::string> env = {})
{
    std::vector<std::string> argv = {vorl_program()};
    argv.insert(argv.end(), args.begin(), args.end());
    env.emplace("VORL_DATA_DIR", data_folder);
    env.emplace("SDL_VIDEODRIVER", "offscreen");
    env.emplace("SDL_AUDIODRIVER", "dummy");
    return run(argv, env);
}

TEST(ImportProgress, PrintsWhenTheTensChange)
{
    struct Step {
        float progress;
        int printed; // -1: nothing printed
    };
    // From 5 % straight to 37 %: one line, for 37 %.
    const std::vector<std::vector<Step>> runs = {
        {{0.f, -1}, {0.05f, -1}, {0.37f, 37}, {0.39f, -1}, {0.40f, 40}, {0.999f, 99}},
        {{0.099f, -1}}, // ends below 10 %: no line at all
        {{0.10f, 10}, {0.19f, -1}, {1.f, 100}},
    };
    for (const auto& steps : runs) {
        int last = -1;
        for (const Step& s : steps) {
            const int p = import_progress_to_print(s.progress, last);
            EXPECT_EQ(p, s.printed) << s.progress;
            if (p >= 0)
                last = p;
        }
    }
}

TEST(Program, ImportBothDiscsPrintsProgressMessagesAndDigests)
{
    TempDir src, data;
    std::string big(3000000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char((i * 2654435761u) >> 11);
    write_file(src / "big.dat", big);
    const std::string cue1 = make_disc(
        src.str(), {"--disc", "1", "--name", "Quorvane (Disc 1)", "--file", "MOVIE/BIG.STR=" + (src / "big.dat")});
    const std::string cue2 = make_disc(src.str(), {"--disc", "2"});

    const RunResult r = vorl({"--import", cue1, cue2}, data.dir());
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    const std::string tail1 = "Disc 1 imported (unverified dump: it may be modified or a different release)\n"
                              "  saved as " +
        data.dir() + "disc1.bin\n  sha1 " +
        sha1sum_of(bin_of(cue1)) + "\n  still missing: disc 2\n";
    const std::string tail2 = "Disc 2 imported (unverified dump: it may be modified or a different release)\n"
                              "  saved as " +
        data.dir() + "disc2.bin\n  sha1 " +
        sha1sum_of(bin_of(cue2)) + "\n  still missing: nothing (both discs are imported)\n";
    // Progress lines may or may not appear (the copy is fast); when they do they are
    // "  <path>: <n>%" with rising tens and come before the job's message.
    std::istringstream lines(r.out);
    std::string line, rest;
    int last_tens = 0;
    bool first_done = false;
    while (std::getline(lines, line)) {
        const std::string& path = first_done ? cue2 : cue1;
        if (line.rfind("  " + path + ": ", 0) == 0) {
            const int pct = std::stoi(line.substr(path.size() + 4));
            EXPECT_EQ(line, "  " + path + ": " + std::to_string(pct) + "%");
            EXPECT_GE(pct, 10);
            EXPECT_GT(pct / 10, last_tens);
            last_tens = pct / 10;
            continue;
        }
        rest += line + "\n";
        if (line.rfind("  sha1 ", 0) == 0) {
            first_done = true;
            last_tens = 0;
        }
    }
    EXPECT_EQ(rest, tail1 + tail2);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(read_file(data / "disc1.bin") == read_file(bin_of(cue1)));
    EXPECT_TRUE(read_file(data / "disc2.bin") == read_file(bin_of(cue2)));
}

// The first failure ends the run with exit code 1; the later paths are never imported,
// and the earlier disc1.bin stays as it was.
TEST(Program, ImportStopsAtTheFirstFailure)
{
    TempDir src, data;
    write_file(data / "disc1.bin", "earlier");
    const std::string good = make_disc(src.str(), {"--disc", "2"});
    const std::string other = make_disc(src.str(), {"--disc", "0"});
    const std::string cooked = make_disc(src.str(), {"--disc", "1", "--name", "cooked", "--sector-size", "2048"});
    fs::copy_file(bin_of(good), src / "disc.iso");
    fs::copy_file(bin_of(good), src / "disc.chd");
    const std::string raw = "Not a raw (2352-byte sector) image. Dump in Redump format (BIN/CUE).";
    struct Case {
        std::string bad;
        std::string message;
    } cases[] = {
        {other, "This isn't a Quorvane disc"},
        {src / "disc.iso",
         "An ISO image holds only 2048 bytes of each sector, without the movies' and voices' raw sectors. Dump the "
         "disc again in Redump format (BIN/CUE)."},
        {src / "disc.chd", "CHD images aren't supported yet; convert with: chdman extractcd -i disc.chd -o disc.cue"},
        {cooked, raw},
    };
    for (const Case& c : cases) {
        const RunResult r = vorl({"--import", c.bad, good}, data.dir());
        EXPECT_EQ(r.code, 1) << c.bad;
        // A copy that takes long enough shows its progress; nothing is said imported.
        EXPECT_EQ(r.out.find("imported"), std::string::npos) << c.bad << r.out;
        EXPECT_EQ(r.err, "vorl: " + c.bad + ": " + c.message + "\n") << c.bad;
        EXPECT_EQ(read_file(data / "disc1.bin"), "earlier");
        EXPECT_FALSE(fs::exists(data / "disc2.bin")) << "the second path was imported after " << c.bad;
        EXPECT_TRUE(import_temp_files(data.path()).empty());
    }
}

// A quit (SIGTERM, or Ctrl+C in a terminal) while an image is copied gives the import up: nothing is
// imported, its copy goes and the earlier image stays. What a kill left of an earlier
// import goes at the next one.
TEST(Program, ImportStopsAtAQuitAndLeavesNoCopy)
{
    TempDir src, data;
    const std::string cue = make_disc(src.str(), {"--disc", "1"});
    // Sparse, so it costs no disk, and long enough that the quit comes while it is copied.
    fs::resize_file(bin_of(cue), uintmax_t(440000) * 2352);
    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0)
        _exit(0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    // (A shell's background job ignores SIGINT, so SDL hears none there: SIGTERM it is.)
    for (const char* signal : {"TERM"}) {
        write_file(data / "disc1.bin", "earlier");
        write_file(data / (".vorl-write-" + std::to_string(gone) + "-0"), std::string(4096, 'x'));
        // The shell starts the import, waits for its first progress line, then asks it to quit.
        const std::string script = std::string("\"$0\" --import \"$1\" >\"$2/out\" 2>\"$2/err\" & p=$!; n=0; ") +
            "until grep -q '%' \"$2/out\" || [ $n -ge 6000 ]; do sleep 0.01; n=$((n+1)); done; kill -" + signal +
            " $p; wait $p; echo $? >\"$2/code\"";
        TempDir io;
        const RunResult r = run({"sh", "-c", script, vorl_program(), cue, io.str()},
                                {{"VORL_DATA_DIR", data.dir()},
                                 {"VORL_FIXTURES", "\x01unset"},
                                 {"VORL_BUILD_DIR", "\x01unset"}});
        EXPECT_EQ(r.code, 0) << signal << r.err;
        EXPECT_EQ(read_file(io / "code"), "1\n") << signal;
        EXPECT_EQ(read_file(io / "err"),
                  "vorl: " + cue + ": Stopped before the image was copied whole; nothing was imported\n")
            << signal;
        EXPECT_EQ(fs::file_size(data / "disc1.bin"), 7u) << signal;
        EXPECT_EQ(import_temp_files(data.path()), std::vector<std::string> {}) << signal;
    }
}

// The same disc twice imports it twice, and each time the missing disc is named.
TEST(Program, ImportSaysWhatIsStillMissingAfterEachDisc)
{
    TempDir src, data;
    const std::string cue2 = make_disc(src.str(), {"--disc", "2"});
    const RunResult r = vorl({"--import", cue2, cue2}, data.dir());
    EXPECT_EQ(r.code, 0) << r.err;
    size_t count = 0;
    for (size_t at = r.out.find("\n  still missing: disc 1\n"); at != std::string::npos;
         at = r.out.find("\n  still missing: disc 1\n", at + 1))
        ++count;
    EXPECT_EQ(count, 2u) << r.out;
}

// A missing file, a missing image named by a cue sheet and a missing data folder: each
// message names the file or folder it is about, on standard error.
TEST(Program, FileErrorsNameTheirFile)
{
    TempDir src, data;
    const std::string cue1 = make_disc(src.str(), {"--disc", "1"});
    write_file(src / "lost.cue", "FILE \"lost.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    const std::string nosuch = src / "nosuch.cue";
    RunResult r = vorl({"--import", cue1, nosuch}, data.dir());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "vorl: " + nosuch + ": Can't open the .cue file: no such file\n");
    r = vorl({"--import", src / "lost.cue"}, data.dir());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "vorl: " + (src / "lost.cue") + ": The .cue file names lost.bin, which isn't in its folder " +
                  src.dir() + "\n");
    r = vorl({"--import", src / "lost.bin"}, data.dir());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "vorl: " + (src / "lost.bin") + ": Can't open " + (src / "lost.bin") + ": no such file\n");

    const std::string gone = src / "no-such-folder";
    for (const std::vector<std::string>& args : {std::vector<std::string> {"--import", cue1},
                                                 {"--play"},
                                                 {"--check-mods"},
                                                 {"--selftest"},
                                                 {"--make-subtitle-pack", "kit"}}) {
        r = vorl(args, gone);
        EXPECT_EQ(r.code, 1) << args[0];
        EXPECT_EQ(r.err, "vorl: the data folder " + gone + "/ (VORL_DATA_DIR) does not exist; make it (mkdir -p " +
                      gone + "/) or set VORL_DATA_DIR to a folder that does\n")
            << args[0];
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_FALSE(fs::exists(gone)) << args[0];
    }
}

TEST(Program, NormalStartWithoutDiscs)
{
    TempDir data;
    // The window's size fits the display the test runs on, whichever it is.
    const std::string info = "data dir: " + data.dir() + "\ndisc 1: (missing)\ndisc 2: (missing)\ndisplay: windowed ";
    const std::string info_end = ", render scale Auto; text ja, voices ja\n";
    // The launcher opens instead, showing why; left (here after its screenshot), the run
    // that never played has failed.
    const std::string shot = data / "launcher.bmp";
    const RunResult r = vorl({"--play"}, data.dir(), {{"VORL_SETUP_SCREENSHOT", shot}, {"SDL_VIDEODRIVER", "x11"}, kLauncherWithoutDiscs});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.rfind(info, 0), 0u) << r.out;
    EXPECT_TRUE(r.out.ends_with(info_end)) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4) << r.out;
    EXPECT_EQ(r.err,
              "vorl: import disc 1 first (vorl --import disc1.cue disc2.cue)\nvorl: no disc1.bin in the data folder " +
                  data.dir() + "\n");
    EXPECT_TRUE(fs::exists(shot)) << "--play without disc 1 showed no window";
    fs::remove(shot);
    // The information line follows settings.ini.
    write_file(data / "settings.ini",
               "fullscreen = 1\nwidth = 800\nheight = 600\nrender_scale = 2\n"
               "text_lang = en\nvoice_lang = de\n");
    const RunResult again =
        vorl({"--play"}, data.dir(), {{"VORL_SETUP_SCREENSHOT", shot}, {"SDL_VIDEODRIVER", "x11"}, kLauncherWithoutDiscs});
    EXPECT_NE(again.out.find("display: fullscreen 800x600, render scale 2x; text en, voices de\n"), std::string::npos)
        << again.out;
}

// Disc 2 alone starts nothing: the game begins on disc 1, and the message says which to
// import rather than that discs are missing.
TEST(Program, NormalStartWithOnlyDisc2AsksForDisc1)
{
    TempDir src, data;
    fs::copy_file(bin_of(make_disc(src.str(), {"--disc", "2"})), data / "disc2.bin");
    const RunResult r = vorl({"--play"}, data.dir(), {{"VORL_SETUP_SCREENSHOT", data / "launcher.bmp"}, {"SDL_VIDEODRIVER", "x11"}, kLauncherWithoutDiscs});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("disc 1: (missing)\ndisc 2: " + (data / "disc2.bin") + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "vorl: import disc 1 first (vorl --import disc1.cue disc2.cue)\nvorl: no disc1.bin in the data "
                     "folder " + data.dir() + "\n");
}

TEST(Program, NoArgumentOpensTheLauncherWhoseMissingWindowIsAFailure)
{
    // Without a video driver that can make an OpenGL window the launcher says so and the
    // program fails, saving nothing.
    TempDir data;
    const RunResult r = vorl({}, data.dir(), {{"SDL_VIDEODRIVER", "dummy"}});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("setup window: ", 0), 0u) << r.err;
    EXPECT_FALSE(fs::exists(data / "settings.ini"));
}

// The README's command table, as its "Command line" section prints it.
std::vector<std::string> readme_command_table()
{
    std::istringstream readme(read_file(VORL_HOST_TEST_DIR "/../../../README.md"));
    std::vector<std::string> rows;
    std::string line;
    bool in_section = false;
    while (std::getline(readme, line)) {
        if (line.rfind("## ", 0) == 0)
            in_section = line == "## Command line";
        else if (in_section && line.rfind("    vorl", 0) == 0)
            rows.push_back(line);
    }
    return rows;
}

// The README's list of variables under "Log, screenshots and diagnostics", continuation
// lines included.
std::string readme_variables()
{
    std::istringstream readme(read_file(VORL_HOST_TEST_DIR "/../../../README.md"));
    std::string list, line;
    bool in_section = false;
    while (std::getline(readme, line)) {
        if (line.rfind("## ", 0) == 0)
            in_section = line == "## Log, screenshots and diagnostics";
        const bool entry = line.rfind("    VORL_", 0) == 0 || (!list.empty() && line.rfind("        ", 0) == 0);
        if (in_section && entry)
            list += line + "\n";
        else if (!list.empty())
            break; // the list's first block only: examples follow it
    }
    return list;
}

// Help, version and every wrong command line answer at once: no launcher, no window, no
// data folder read (the dummy video driver would make any window attempt fail with 1).
TEST(Program, CommandLineUsageHelpAndVersion)
{
    TempDir data;
    const std::map<std::string, std::string> env = {{"SDL_VIDEODRIVER", "dummy"}};
    const std::vector<std::string> table = readme_command_table();
    ASSERT_GE(table.size(), 9u);
    std::string usage = "usage:\n";
    for (const std::string& row : table)
        usage += row + "\n";

    // Help goes on with the data folder and the variables, as the README lists them.
    const std::string variables = readme_variables();
    ASSERT_NE(variables.find("    VORL_MENU_DEBUG=1"), std::string::npos) << variables;
    const std::string help_text = usage + "\n"
                                          "The data folder holds settings.ini, the imported discs, memory cards, "
                                          "mods and packs:\n"
                                          "    ~/.local/share/VorlNative/vorl-native/ (VORL_DATA_DIR names another "
                                          "for one run)\n"
                                          "\n"
                                          "Variables that steer one run:\n" +
        variables;
    for (const char* help : {"--help", "-h"}) {
        const RunResult r = vorl({help}, data.dir(), env);
        EXPECT_EQ(r.code, 0) << help;
        EXPECT_EQ(r.out, help_text) << help;
        EXPECT_EQ(r.err, "") << help;
    }
    const RunResult v = vorl({"--version"}, data.dir(), env);
    EXPECT_EQ(v.code, 0);
    EXPECT_EQ(v.out, "vorl " VORL_TEST_VERSION "\n");
    EXPECT_EQ(v.err, "");

    struct Wrong {
        std::vector<std::string> args;
        std::string reason;
    } wrong[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--Play"}, "unknown option '--Play': did you mean --play?"},
        {{"--hepl"}, "unknown option '--hepl': did you mean --help?"},
        {{"--self-tset"}, "unknown option '--self-tset': did you mean --selftest?"},
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"play"}, "unknown command 'play' (options start with --: did you mean --play?)"},
        {{"fly"}, "unknown command 'fly' (options start with --)"},
        {{"--import"}, "--import needs FILE..."},
        {{"--make-subtitle-pack"}, "--make-subtitle-pack needs NAME [LABEL]"},
        {{"--make-subtitle-pack", "a", "b", "c"}, "--make-subtitle-pack takes NAME [LABEL] ('c' is one too many)"},
        {{"--export-originals", "a", "b"}, "--export-originals takes [FOLDER] ('b' is one too many)"},
        {{"--play", "now"}, "--play takes no arguments ('now' given)"},
        {{"--selftest", "x"}, "--selftest takes no arguments ('x' given)"},
        {{"--help", "extra"}, "--help takes no arguments ('extra' given)"},
        {{"-h", "x"}, "-h takes no arguments ('x' given)"},
        {{"--version", "x", "y"}, "--version takes no arguments ('x' given)"},
    };
    for (const Wrong& w : wrong) {
        const RunResult r = vorl(w.args, data / "absent", env);
        EXPECT_EQ(r.code, 2) << w.reason;
        EXPECT_EQ(r.out, "") << w.reason;
        EXPECT_EQ(r.err, "vorl: " + w.reason + "\n" + usage) << w.reason;
    }
}

// Without a display SDL would fall back to its invisible drivers and the game would run
// unseen; only a driver asked for by name is used. The message says what is wrong: no display
// named, or the named one's server turning the connection away (no X server answers on
// display 4095 here). The exit frame ends a wrong program.
TEST(Program, NoDisplayIsAnErrorUnlessAnInvisibleDriverIsAsked)
{
    TempDir src, data;
    fs::copy_file(bin_of(make_disc(src.str(), {"--disc", "1"})), data / "disc1.bin");
    struct Case {
        const char* display;
        const char* line;
    };
    const Case cases[] = {
        {"\x01unset", "vorl: no display to open a window on; set DISPLAY or WAYLAND_DISPLAY "
                      "(SDL_VIDEODRIVER=offscreen runs without one, unseen)\n"},
        {":4095", "vorl: no window can open: the X server of display :4095 (DISPLAY) refused the connection\n"},
    };
    for (const Case& c : cases) {
        const std::map<std::string, std::string> env = {{"SDL_VIDEODRIVER", "\x01unset"},
                                                        {"DISPLAY", c.display},
                                                        {"WAYLAND_DISPLAY", "\x01unset"},
                                                        {"XDG_RUNTIME_DIR", "\x01unset"},
                                                        {"VORL_EXIT_FRAME", "3"}};
        for (const std::vector<std::string>& args : {std::vector<std::string> {}, {"--play"}}) {
            const std::string shown = std::string(args.empty() ? "(none)" : args[0]) + " DISPLAY=" + c.display;
            const RunResult r = vorl(args, data.dir(), env);
            EXPECT_EQ(r.code, 1) << shown;
            EXPECT_EQ(r.out, "") << shown;
            // With no display named at all ours is the only line (SDL's probing of the
            // servers, its "XDG_RUNTIME_DIR is invalid" among them, is never begun); for a
            // named one that doesn't answer, SDL may say something before.
            const std::string line = c.line;
            if (std::string(c.display) == "\x01unset") {
                EXPECT_EQ(r.err, line) << shown;
                continue;
            }
            EXPECT_GE(r.err.size(), line.size()) << shown;
            EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), line.size())), line) << shown;
        }
    }
}

TEST(Program, EmptyDataFolderIsTheWorkingDirectory)
{
    TempDir work;
    std::vector<std::string> argv = {vorl_program(), "--play"};
    const RunResult r = run(
        argv, {{"VORL_DATA_DIR", ""}, {"SDL_VIDEODRIVER", "x11"}, {"VORL_SETUP_SCREENSHOT", work / "shot.bmp"},
                kLauncherWithoutDiscs},
        work.str());
    EXPECT_EQ(r.code, 1);
    const std::string cwd = fs::canonical(work.path()).string() + "/";
    EXPECT_EQ(r.out.rfind("data dir: " + cwd + "\ndisc 1: (missing)\n", 0), 0u) << r.out;
    EXPECT_EQ(r.err.rfind("vorl: the data folder is the working directory " + cwd + " (VORL_DATA_DIR is set but empty)\n",
                          0),
              0u)
        << r.err;
}

// Without a usable HOME the working directory serves, and every message says which it is.
TEST(Program, WithoutHomeTheWorkingDirectoryIsNamed)
{
    TempDir work, src;
    const std::string cwd = fs::canonical(work.path()).string() + "/";
    const std::map<std::string, std::string> env = {
        {"VORL_DATA_DIR", "\x01unset"}, {"HOME", "\x01unset"}, {"XDG_DATA_HOME", "\x01unset"}};
    const std::string note = "vorl: the data folder is the working directory " + cwd +
        " (HOME is not set, so there is no per-user folder; set VORL_DATA_DIR to choose one)\n";
    RunResult r = run({vorl_program(), "--check-mods"}, env, work.str());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, note + "import your discs first (vorl --import disc1.cue disc2.cue)\n"
                           "vorl: no disc1.bin in the data folder " + cwd + "\n");
    const std::string cue = make_disc(src.str(), {"--disc", "1"});
    r = run({vorl_program(), "--import", cue}, env, work.str());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, note);
    EXPECT_NE(r.out.find("\n  saved as " + cwd + "disc1.bin\n"), std::string::npos) << r.out;

    // A HOME where no folder can be made (a file, whoever runs the program).
    write_file(src / "home", "");
    r = run({vorl_program(), "--check-mods"},
            {{"VORL_DATA_DIR", "\x01unset"}, {"HOME", src / "home"}, {"XDG_DATA_HOME", "\x01unset"}}, work.str());
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string head = "vorl: the data folder is the working directory " + cwd +
        " (no per-user folder can be made under HOME " + (src / "home") + ": ";
    EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("; set VORL_DATA_DIR to choose a folder)\n"), std::string::npos) << r.err;
}

TEST(Program, NormalStartWithDisc1LoadsTheGameProgramAndAppliesMods)
{
    TempDir src, data;
    fs::copy_file(bin_of(make_disc(src.str(), {"--disc", "1"})), data / "disc1.bin");
    // A mod whose one file this disc has no original for: applying it says so.
    fs::create_directories(data / "mods/m/BIN.BIN");
    host_test::write_file(data / "mods/m/BIN.BIN/0003.bin", "new");
    // Without a display the game window can't open: the start ends there, after the
    // game program and the mods, with the OpenGL message (no message box waits).
    const RunResult r =
        vorl({"--play"}, data.dir(), {{"SDL_VIDEODRIVER", "dummy"}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    const std::string start = "data dir: " + data.dir() + "\ndisc 1: " + (data / "disc1.bin") +
        "\ndisc 2: (missing)\n"
        "display: windowed 1024x768, render scale Auto; text ja, voices ja\n"; // the dummy driver's desktop
    EXPECT_EQ(r.out.substr(0, start.size()), start) << r.out;
    EXPECT_NE(r.out.find("[mods] m: BIN.BIN/0003.bin skipped: can't read the original from the disc\n"
                         "[mods] m: 0 file(s) used, 1 skipped\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err.find("import disc 1 first"), std::string::npos) << r.err;
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("vorl: Could not open the game window with OpenGL 3.2.\n\n"), std::string::npos) << r.err;
}

// A disc image cut short since its import is judged as the launcher's Play judges it:
// --play names it and opens the launcher, which shows why, and never starts the game.
TEST(Program, PlayOnADiscCutShortShowsTheLauncher)
{
    TempDir src, data;
    fs::copy_file(bin_of(make_disc(src.str(), {"--disc", "1"})), data / "disc1.bin");
    fs::resize_file(data / "disc1.bin", 1000000);
    const std::string shot = data / "launcher.bmp";
    const RunResult r = vorl({"--play"}, data.dir(), {{"VORL_SETUP_SCREENSHOT", shot}, {"SDL_VIDEODRIVER", "x11"}});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("vorl: the disc 1 image " + (data / "disc1.bin") + " is cut short at 1000000 bytes", 0), 0u)
        << r.err;
    EXPECT_TRUE(fs::exists(shot)) << "--play on a disc cut short showed no window";
    EXPECT_EQ(r.out.find("[mods]"), std::string::npos) << r.out;
}

TEST(Program, NormalStartStopsWhenTheGameProgramDoesNotLoad)
{
    TempDir src, data;
    fs::copy_file(bin_of(make_disc(src.str(), {"--disc", "1", "--exe", "none"})), data / "disc1.bin");
    const RunResult r = vorl({"--play"}, data.dir());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.find("[mods]"), std::string::npos) << r.out;
    EXPECT_EQ(r.err,
              "vorl: Game executable not found on the disc image (" + (data / "disc1.bin") +
                  ")\nvorl: the image is damaged or not the game's disc 1; import disc 1 again (vorl --import "
                  "disc1.cue)\n");
}

// Each mode that finds no disc says which data folder it looked in.
TEST(Program, ModesThatNeedDiscs)
{
    TempDir data;
    const std::string import_first = "import your discs first (vorl --import disc1.cue disc2.cue)\n";
    const std::string where = " in the data folder " + data.dir();
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--check-mods"}, import_first + "vorl: no disc1.bin" + where + "\n"},
        {{"--export-originals"}, import_first + "vorl: no disc1.bin" + where + "\n"},
        {{"--export-originals", "/tmp/x"}, import_first + "vorl: no disc1.bin" + where + "\n"},
        {{"--make-subtitle-pack", "kit"}, import_first + "vorl: no disc1.bin or disc2.bin" + where + "\n"},
        {{"--selftest"}, "selftest: import disc 1 first (no disc1.bin" + where + ")\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = vorl(c.args, data.dir());
        EXPECT_EQ(r.code, 1) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
    }
    // An image that is there but won't open is named: importing again would not help.
    fs::create_directory(data / "disc1.bin");
    for (const std::vector<std::string>& args :
         {std::vector<std::string> {"--check-mods"}, {"--make-subtitle-pack", "kit"}}) {
        const RunResult r = vorl(args, data.dir());
        EXPECT_EQ(r.code, 1) << args[0];
        EXPECT_EQ(r.err, "vorl: " + (data / "disc1.bin") + " can't be read (not a regular file)\n") << args[0];
    }
}

// Messages about a place name the place: the data folder given as a file, where an
// imported disc went, a folder the export can't write into.
TEST(Program, MessagesNameTheirPlace)
{
    TempDir src, data;
    write_file(src / "afile", "x");
    RunResult r = vorl({"--check-mods"}, src / "afile");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "vorl: the data folder " + (src / "afile") + " (VORL_DATA_DIR) is a file, not a folder\n");

    const std::string cue1 = make_disc(src.str(), {"--disc", "1"});
    r = vorl({"--import", cue1}, data.dir());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\n  saved as " + data.dir() + "disc1.bin\n  sha1 "), std::string::npos) << r.out;

    fs::create_directories(src / "readonly");
    write_file(src / "plain", "x");
    struct Case {
        std::string folder;
        std::string reason;
    } cases[] = {
        {"/proc/nope", "can't write into this folder (No such file or directory)"},
        {src / "plain", "can't write into this folder ("},
        {src / "plain/sub", "can't write into this folder (Not a directory)"},
    };
    for (const Case& c : cases) {
        r = vorl({"--export-originals", c.folder}, data.dir());
        EXPECT_EQ(r.code, 1) << c.folder;
        EXPECT_EQ(r.err.rfind(c.folder + ": " + c.reason, 0), 0u) << r.err;
    }
}

TEST(Program, ModesWithDiscsReachTheirSubsystems)
{
    TempDir src, data;
    fs::copy_file(bin_of(make_disc(src.str(), {"--disc", "2"})), data / "disc2.bin");
    // Only disc 2: the subtitle kit works from it alone.
    RunResult r = vorl({"--make-subtitle-pack", "kit"}, data.dir());
    EXPECT_NE(r.out.find(" subtitle templates in " + data.dir() + "lang/kit\n"), std::string::npos) << r.out;
    // A data folder that can't be written: the pack folder is named with the reason.
    fs::permissions(data.str(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(data / "disc2.bin", fs::perms::others_read, fs::perm_options::add);
    const auto read_only = [&](const fs::path& dir) {
        const std::string folder = dir.string() + "/";
        fs::copy_file(data / "disc2.bin", dir / "disc2.bin");
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
        const RunResult denied = vorl({"--make-subtitle-pack", "kit"}, folder);
        EXPECT_EQ(denied.code, 1);
        EXPECT_EQ(denied.err, "vorl: can't make the pack folder " + folder + "lang (Permission denied)\n");
        EXPECT_EQ(denied.out.find("subtitle templates"), std::string::npos) << denied.out;
        fs::permissions(dir, fs::perms::owner_all);
    };
    EXPECT_TRUE(vorl_test::run_unprivileged(read_only));

    fs::copy_file(bin_of(make_disc(src.str(), {"--disc", "1"})), data / "disc1.bin");
    // This small disc has no archive to export: the result is a failure, on standard error.
    r = vorl({"--export-originals", ""}, data.dir());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind(data.dir() + "mods/_originals: ", 0), 0u) << r.err;
    r = vorl({"--export-originals", src / "out"}, data.dir());
    EXPECT_EQ(r.err.rfind((src / "out") + ": ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    r = vorl({"--check-mods"}, data.dir());
    EXPECT_EQ(r.err, "");
}

// `cmake --install` puts the program in bin and the guides in share/doc/vorl; the installed
// program points at the installed guide, the one of the build folder at the source tree's.
TEST(Program, InstallPutsTheProgramOnItsPathAndTheGuideBesideIt)
{
    TempDir prefix, src, data, out;
    const RunResult installed = run({VORL_CMAKE_COMMAND, "--install", VORL_HOST_TEST_BUILD_DIR, "--prefix",
                                     prefix.str(), "--component", "Unspecified"});
    ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
    const std::string guide = prefix / "share/doc/vorl/MODDING.md";
    EXPECT_EQ(read_file(guide), read_file(VORL_HOST_TEST_DIR "/../../../port/MODDING.md"));
    for (const char* name : {"README.md", "variables.tsv", "functions.tsv", "host_fields.tsv"})
        EXPECT_TRUE(fs::exists(prefix / ("share/doc/vorl/" + std::string(name)))) << name;
    ASSERT_TRUE(fs::exists(prefix / "bin/vorl"));
    EXPECT_EQ(read_file(prefix / "include/vorl/vorl_plugin.h"),
              read_file(VORL_HOST_TEST_DIR "/../../../port/mods/plugins/vorl_plugin.h"));

    fs::copy_file(bin_of(make_disc(src.str(), {"--disc", "1"})), data / "disc1.bin");
    const std::map<std::string, std::string> env = {{"VORL_DATA_DIR", data.dir()}};
    run({prefix / "bin/vorl", "--export-originals", out / "installed"}, env);
    EXPECT_NE(read_file(out / "installed/README.txt").find("The mod author's guide: " + guide + "\n"),
              std::string::npos);
    run({vorl_program(), "--export-originals", out / "built"}, env);
    const std::string built = read_file(out / "built/README.txt");
    const size_t at = built.rfind("The mod author's guide: ");
    ASSERT_NE(at, std::string::npos) << built;
    const std::string named = built.substr(at + 24, built.size() - at - 25);
    EXPECT_EQ(fs::canonical(named), fs::canonical(VORL_HOST_TEST_DIR "/../../../port/MODDING.md")) << named;
}

TEST(Program, SelftestIsAMode)
{
    TempDir data;
    const RunResult r = vorl({"--selftest"}, data.dir());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("selftest: ", 0), 0u) << r.err;
    EXPECT_EQ(r.out.find("data dir:"), std::string::npos);
}

} // namespace

// A misspelt variable is named by every mode before it does anything, the run going on.
TEST(Program, AVariableNothingReadsIsNamedAtTheStart)
{
    TempDir data;
    const RunResult r = vorl({"--check-mods"}, data.dir(), {{"VORL_SMOTH", "0"}});
    EXPECT_EQ(r.err.rfind("vorl: VORL_SMOTH=0 is passed over: vorl reads no variable VORL_SMOTH (did you mean "
                          "VORL_SMOOTH?)\n",
                          0),
              0u)
        << r.err;
    const RunResult clean = vorl({"--check-mods"}, data.dir());
    EXPECT_EQ(clean.err.find("is passed over"), std::string::npos) << clean.err;
    EXPECT_EQ(r.code, clean.code);
}
