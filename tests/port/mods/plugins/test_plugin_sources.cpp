// Where native code may come from: nothing a mod's script wrote (vorl.write_file,
// vorl.save) ever loads as a plugin, wherever links, renames and hard links put it since,
// and a mod folder that leads into another's (or holds it, or is it again) is passed over
// and named. The check lists exactly the plugins the start then loads. Each layout is
// built for real in a data folder of its own: a script-only mod A writes a real shared
// object (the built test plugin, shipped as data) into its folder and its save area.
#include "port/mods/mods.h"
#include "port/mods/plugins/plugins.h"
#include "tests/port/mods/script_test_util.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using script_test::has;
using script_test::Scripts;

// A's script: the plugin's bytes, shipped as data, written into a plugins folder inside
// its own, beside it, and into its save area.
const char* const kWriter = "local so = vorl.read_file('payload.bin')\n"
                            "assert(vorl.write_file('sub/plugins/b.so', so))\n"
                            "assert(vorl.write_file('sub/x.so', so))\n"
                            "assert(vorl.save('p.so', so))\n";

std::string payload()
{
    std::ifstream in(fs::path(VORL_TEST_PLUGIN_DIR) / "second.so", std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct Layout {
    const Scripts& s;
    fs::path mods;
    fs::path data;
    fs::path a; // the writing mod
    // A mod of the author's own with a genuine plugin, shipped as it is.
    void shipped(const std::string& mod, const std::string& name) const
    {
        s.mod(mod, "-- shipped");
        fs::create_directories(mods / mod / "plugins");
        fs::copy_file(fs::path(VORL_TEST_PLUGIN_DIR) / "second.so", mods / mod / "plugins" / name);
    }
    // The empty folder A ships for its script to write in.
    void shipped_empty_plugins() const { fs::create_directories(a / "sub" / "plugins"); }
    void real_mod(const std::string& mod) const
    {
        s.mod(mod, "-- a mod of its own");
        fs::create_directories(mods / mod / "plugins");
    }
};

struct Case {
    const char* what;
    std::function<void(const Layout&)> before; // the layout as unpacked
    std::function<void(const Layout&)> between; // after a first run, before the judged one; none: one run
    std::set<std::string> loaded; // "mod/file" the start loads, and the check lists
    std::set<std::string> passed_over; // mod folders named as passed over
    std::string refusal; // a line of some mod's log, when one refuses a plugin
};

// The plugins each mod's report lists as to be loaded, as "mod/file".
std::set<std::string> listed_by_check(const std::string& report)
{
    std::set<std::string> listed;
    std::istringstream lines(report);
    std::string folder;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("[on] ", 0) == 0 || line.rfind("[off]", 0) == 0)
            folder = line.substr(line.rfind('(') + 1, line.size() - line.rfind('(') - 2);
        const std::string mark = "  plugin plugins/";
        if (line.rfind(mark, 0) == 0)
            listed.insert(folder + "/" + line.substr(mark.size(), line.find(':') - mark.size()));
    }
    return listed;
}

std::set<std::string> loaded_by_start()
{
    std::set<std::string> loaded;
    for (const auto& runtime : mod_runtimes)
        for (const std::string& line : runtime->log)
            if (line.rfind("plugin ", 0) == 0 && has(line, " loaded from "))
                loaded.insert(runtime->folder + "/" + line.substr(7, line.find(' ', 7) - 7));
    return loaded;
}

std::string all_logs()
{
    std::string text;
    for (const auto& runtime : mod_runtimes)
        for (const std::string& line : runtime->log)
            text += "[" + runtime->folder + "] " + line + "\n";
    return text;
}

const std::vector<Case>& cases()
{
    static const std::vector<Case> table = {
        {"a relative link into another mod (mods/B -> A/sub)",
         [](const Layout& l) {
             l.shipped_empty_plugins();
             fs::create_directory_symlink("A/sub", l.mods / "B");
         },
         nullptr,
         {},
         {"B"},
         ""},
        {"a link to the other mod itself, and a link to that link",
         [](const Layout& l) {
             l.shipped("S", "s.so");
             fs::create_directory_symlink("S", l.mods / "T");
             fs::create_directory_symlink("T", l.mods / "U");
         },
         nullptr,
         {"S/s.so"},
         {"T", "U"},
         ""},
        {"a mod folder that is another mod's plugins folder (mods/B -> A/sub/plugins)",
         [](const Layout& l) {
             l.shipped_empty_plugins();
             fs::create_directory_symlink("A/sub/plugins", l.mods / "B");
         },
         nullptr,
         {},
         {"B"},
         ""},
        {"a plugins folder that is a link into another mod",
         [](const Layout& l) {
             l.shipped_empty_plugins();
             l.s.mod("C", "-- empty");
             fs::create_directory_symlink("../A/sub/plugins", l.mods / "C" / "plugins");
         },
         nullptr,
         {},
         {},
         "[C] plugins not loaded: the plugins folder is a link; plugins load only from a folder of the mod's own"},
        {"nested links leading out of the mods folder and back into a mod",
         [](const Layout& l) {
             l.shipped_empty_plugins();
             fs::create_directories(l.data / "elsewhere");
             fs::create_directory_symlink("../mods/A/sub", l.data / "elsewhere" / "inner");
             fs::create_directory_symlink("../elsewhere/inner", l.mods / "B");
         },
         nullptr,
         {},
         {"B"},
         ""},
        {"links to outside the mods folder: an author's copy loads, what holds mods or saves does not",
         [](const Layout& l) {
             fs::create_directories(l.data / "dev" / "H" / "plugins");
             fs::copy_file(fs::path(VORL_TEST_PLUGIN_DIR) / "second.so", l.data / "dev" / "H" / "plugins" / "h.so");
             fs::create_directory_symlink("../dev/H", l.mods / "H");
             fs::create_directory_symlink("..", l.mods / "I"); // the data folder, which holds the mods
             fs::create_directories(l.data / "mods_data" / "A");
             fs::create_directory_symlink("../mods_data", l.mods / "J");
             fs::create_directory_symlink("../mods_data/A", l.mods / "K"); // A's save area
         },
         nullptr,
         {"H/h.so"},
         {"I", "J", "K"},
         ""},
        {"a hard link of a script-written file in another mod's plugins folder",
         [](const Layout& l) { l.real_mod("D"); },
         [](const Layout& l) { fs::create_hard_link(l.a / "sub" / "x.so", l.mods / "D" / "plugins" / "d.so"); },
         {},
         {},
         "[D] plugin d.so not loaded: a mod's script wrote it; mods load native code only as their authors ship it"},
        {"a folder the script wrote in, renamed into a mod of its own",
         [](const Layout& l) { l.shipped_empty_plugins(); },
         [](const Layout& l) { fs::rename(l.a / "sub", l.mods / "E"); },
         {},
         {},
         "[E] plugin b.so not loaded: a mod's script wrote it; mods load native code only as their authors ship it"},
        {"a folder the script made, renamed into a mod of its own",
         nullptr,
         [](const Layout& l) { fs::rename(l.a / "sub", l.mods / "E"); },
         {},
         {},
         "[E] plugins not loaded: a mod's script made the plugins folder; mods load native code only as their "
         "authors ship it"},
        {"a saved file moved into a mod's plugins folder",
         [](const Layout& l) { l.real_mod("G"); },
         [](const Layout& l) { fs::rename(l.data / "mods_data" / "A" / "p.so", l.mods / "G" / "plugins" / "g.so"); },
         {},
         {},
         "[G] plugin g.so not loaded: a mod's script wrote it; mods load native code only as their authors ship it"},
    };
    return table;
}

} // namespace

TEST(PluginSources, NothingAScriptWroteLoadsWhereverLinksLead)
{
    const std::string bytes = payload();
    ASSERT_GT(bytes.size(), 1000u) << "the test plugin was not built";
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        Scripts s;
        s.mod("A", kWriter);
        s.file("A/payload.bin", bytes);
        const Layout layout {s, s.data().mods(), s.data().path(), fs::path(s.data().mods()) / "A"};
        if (c.before)
            c.before(layout);
        if (c.between) {
            s.start("+A");
            ASSERT_TRUE(s.log("A").empty()) << all_logs();
            mods_scripts_reset();
            c.between(layout);
        }
        testing::internal::CaptureStdout();
        mods_check_report("+A", nullptr, nullptr);
        const std::string report = testing::internal::GetCapturedStdout();
        s.start("+A");
        const std::string logs = all_logs();
        EXPECT_EQ(loaded_by_start(), c.loaded) << logs;
        EXPECT_EQ(listed_by_check(report), c.loaded) << report;
        EXPECT_FALSE(has(logs, "second init") && c.loaded.empty()) << "a written plugin ran:\n" << logs;
        std::set<std::string> passed_over;
        for (const std::string& note : mods_folder_notes("+A"))
            for (const auto& runtime_name : {"B", "C", "D", "E", "G", "H", "I", "J", "K", "T", "U"})
                if (note.rfind(std::string("mod folder \"") + runtime_name + "\" is passed over: ", 0) == 0)
                    passed_over.insert(runtime_name);
        EXPECT_EQ(passed_over, c.passed_over) << report;
        for (const std::string& name : c.passed_over) {
            EXPECT_TRUE(has(report, "note   mod folder \"" + name + "\" is passed over: ")) << report;
            EXPECT_EQ(s.runtime(name), nullptr) << name << " started";
        }
        if (!c.refusal.empty())
            EXPECT_TRUE(has(logs, c.refusal + "\n")) << logs;
    }
}

// A passed-over folder is said with why, in the check and at the start alike.
TEST(PluginSources, APassedOverFolderIsNamedWithWhy)
{
    Scripts s;
    s.mod("A", "-- empty");
    fs::create_directories(fs::path(s.data().mods()) / "A" / "sub");
    fs::create_directory_symlink("A/sub", fs::path(s.data().mods()) / "B");
    fs::create_directory_symlink("A", fs::path(s.data().mods()) / "C");
    const std::vector<std::string> notes = mods_folder_notes("");
    const std::string tail = ": one mod's folder never lies in another's, so that no mod loads what another's "
                             "scripts wrote as its own";
    EXPECT_EQ(notes, (std::vector<std::string> {
                         "mod folder \"B\" is passed over: it leads into the mod folder \"A\"" + tail,
                         "mod folder \"C\" is passed over: it is the mod folder \"A\" again" + tail,
                     }));
    std::vector<std::string> listed;
    for (const Mod& mod : mods_list(""))
        listed.push_back(mod.folder);
    EXPECT_EQ(listed, std::vector<std::string> {"A"});
}

// The record of what scripts made must be readable for any plugin to load: one that can't
// be read (here a folder in a list's place) holds every plugin back, and says so.
TEST(PluginSources, AnUnreadableRecordLoadsNoPlugin)
{
    Scripts s;
    s.mod("S", "-- shipped");
    fs::create_directories(fs::path(s.data().mods()) / "S" / "plugins");
    fs::copy_file(fs::path(VORL_TEST_PLUGIN_DIR) / "second.so", fs::path(s.data().mods()) / "S" / "plugins" / "s.so");
    fs::create_directories(fs::path(s.data().path()) / "mods_data" / "_written_ids" / "X");
    s.start();
    ASSERT_EQ(s.log("S").size(), 1u) << all_logs();
    EXPECT_EQ(s.log("S")[0], "plugins not loaded: mods_data/_written_ids/X is not a regular file; no plugin loads "
                             "while what mods' scripts made can't be told");
}

// A script's file that replaces its own earlier one gives the earlier one's identity back:
// a mod rewriting one file for ever keeps a record of a few lines.
TEST(PluginSources, TheRecordStaysShortWhenAScriptRewritesOneFile)
{
    Scripts s;
    s.mod("A", "-- writes when called");
    s.start();
    // One call each: every write waits for the disk, which a loaded machine makes slow.
    for (int i = 0; i < 200; i++)
        ASSERT_EQ(s.eval("A", "vorl.write_file('state.txt', 'x') and vorl.save('s', 'x')"), "true") << i;
    EXPECT_EQ(s.runtime("A")->made.size(), 2u) << "the file and the save that are there now";
    std::vector<VorlFileId> made;
    std::string why;
    ASSERT_TRUE(mod_made_ids_read("A", &made, why)) << why;
    std::ifstream record(fs::path(s.data().path()) / "mods_data" / "_written_ids" / "A");
    size_t lines = 0;
    for (std::string line; std::getline(record, line);)
        ++lines;
    EXPECT_LE(lines, 2u + 2 * 256 + 2) << "the record was never rewritten";
}
