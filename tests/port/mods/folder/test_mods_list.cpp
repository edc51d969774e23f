// The mods folder, mod.ini, the walk over a mod's files and the load order.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "port/mods/common/text_case.h"
#include "port/mods/folder/mods_folder.h"
#include "tests/port/mods/mods_test_util.h"
#include "tests/support/hang_guard.h"
#include "tests/support/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using mods_test::DataDir;

std::string summary(const std::vector<Mod>& mods)
{
    std::string out;
    for (const Mod& m : mods)
        out += (out.empty() ? "" : " ") + m.folder + (m.enabled ? "+" : "-");
    return out;
}

TEST(ModsFolder, CreatedWhenAskedForAndEmpty)
{
    DataDir data;
    EXPECT_EQ(mods_dir(), data.path() + "/mods");
    EXPECT_TRUE(fs::is_directory(data.mods()));
    EXPECT_TRUE(mods_list(nullptr).empty());

    // Listing only reads: a data folder without mods stays without.
    fake_data_dir_set(data.path() + "/deeper/still/");
    EXPECT_TRUE(mods_list("+a").empty());
    EXPECT_FALSE(fs::exists(data.path() + "/deeper/still/mods"));
    EXPECT_EQ(mods_dir_path(), data.path() + "/deeper/still/mods");
    EXPECT_FALSE(fs::exists(data.path() + "/deeper/still/mods"));
}

TEST(ModsFolder, OnlyPlainFoldersAreMods)
{
    DataDir data;
    // A name with a control character would end the load order's line in settings.ini
    // and start a setting of its own: passed over, with a line.
    const std::string injected = "zz\nwidth = 100000\nheight = 100000";
    for (const std::string& folder : {std::string("_originals"), std::string(".git"), std::string("a|b"), injected,
                                      std::string("tab\there"), std::string("del\x7F")})
        fs::create_directories(data.mods() + "/" + folder);
    data.put("loose-file.txt");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(mods_list(("+_originals|+.git|+a|b|-" + injected).c_str()).empty());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the listing runs often; the notes say it once";
    // The listing comes back in the directory's order, which no file system promises: the
    // refused folders are compared as a set, and their notes must come in byte order.
    const std::vector<std::string> notes = mods_folder_notes("");
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes[0], "mods/loose-file.txt is passed over: only folders in the mods folder are mods");
    const std::vector<std::string> refused(notes.begin() + 1, notes.end());
    EXPECT_TRUE(std::is_sorted(refused.begin(), refused.end()));
    const std::set<std::string> expected = {
        "mod folder \"a|b\" is passed over: its name holds a '|', which separates mods in the load order",
        "mod folder \"del\\x7F\" is passed over: its name holds a control character",
        "mod folder \"tab\\x09here\" is passed over: its name holds a control character",
        "mod folder \"zz\\x0Awidth = 100000\\x0Aheight = 100000\" is passed over: its name holds a control "
        "character",
    };
    EXPECT_EQ(std::set<std::string>(refused.begin(), refused.end()), expected);

    // A link to a mod folder kept elsewhere is a mod; a link to a file is not.
    host_test::TempDir elsewhere;
    host_test::write_file(elsewhere / "mod.ini", "name=Linked\n");
    fs::create_directory_symlink(elsewhere.path(), data.mods() + "/linked");
    fs::create_symlink(data.mods() + "/loose-file.txt", data.mods() + "/file-link");
    const std::vector<Mod> mods = mods_list("");
    ASSERT_EQ(mods.size(), 1u);
    EXPECT_EQ(mods[0].folder, "linked");
    EXPECT_EQ(mods[0].name, "Linked");
}

// Bytes above 0x7F are letters of other scripts, not control characters.
TEST(ModsFolder, FolderNamesInUtf8AreMods)
{
    DataDir data;
    for (const char* folder : {"caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "\xFF"})
        fs::create_directories(data.mods() + "/" + folder);
    testing::internal::CaptureStdout();
    const std::vector<Mod> mods = mods_list("-caf\xC3\xA9");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(summary(mods), "caf\xC3\xA9- \xE6\x97\xA5\xE6\x9C\xAC+ \xFF+");
}

TEST(LoadOrder, NamedFirstThenTheRestInByteOrder)
{
    DataDir data;
    for (const char* folder : {"c", "a", "b", "B"})
        fs::create_directories(data.mods() + "/" + folder);
    const struct {
        const char* order;
        const char* expected;
    } cases[] = {
        {nullptr, "B+ a+ b+ c+"},       {"", "B+ a+ b+ c+"},
        {"+b|-a", "b+ a- B+ c+"},       {"x|+|-", "B+ a+ b+ c+"},
        {"-c|+gone|-B", "c- B- a+ b+"}, {"+ a|-a |+A", "B+ a+ b+ c+"}, // names are exact: no trimming, case counts
        {"-a|+a|-c|+c", "a- c- B+ b+"}, // a folder named twice counts at its first place
        {"||-b||", "b- B+ a+ c+"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order ? c.order : "(null)");
        EXPECT_EQ(summary(mods_list(c.order)), c.expected);
    }
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

// The listing keeps its rules (pieces taken exactly, unnamed mods on); the notes name
// every piece it passes over and every named folder that isn't there, and say when a mod
// the text seems to switch off stays on.
#define PIECE_FORM                                                                                               \
    "(a piece is '+' (on) or '-' (off) and a mod folder's name, with no blank before the sign; blanks in the name " \
    "are part of it)"

TEST(LoadOrder, NotesNameWhatTheListingPassesOver)
{
    DataDir data;
    for (const char* folder : {"hello", "broken", "Big"})
        fs::create_directories(data.mods() + "/" + folder);
    const struct {
        const char* order;
        const char* listed;
        const char* notes;
    } cases[] = {
        {"", "Big+ broken+ hello+", ""},
        {"+hello|-broken", "hello+ broken- Big+", ""},
        {"||-broken||", "broken- Big+ hello+", ""},
        {"+hello | -broken", "Big+ broken+ hello+",
         "load order: \"+hello \" names no mod folder, and is dropped; the folder is \"hello\": names must match "
         "exactly, so it is on\n"
         "load order: \" -broken\" is ignored " PIECE_FORM ", so \"broken\" is not switched off: it is on\n"},
        {"+hello|-brokne", "hello+ Big+ broken+", "load order: \"-brokne\" names no mod folder, and is dropped\n"},
        // A letter off a folder no piece names: the hint; two letters off, none.
        {"+hello|-brokn", "hello+ Big+ broken+",
         "load order: \"-brokn\" names no mod folder, and is dropped; did you mean \"broken\"? It is on\n"},
        {"+hello|-brokenn", "hello+ Big+ broken+",
         "load order: \"-brokenn\" names no mod folder, and is dropped; did you mean \"broken\"? It is on\n"},
        {"-broken|+hellp", "broken- Big+ hello+",
         "load order: \"+hellp\" names no mod folder, and is dropped; did you mean \"hello\"? It is on\n"},
        {"-broken|+hello|-brokn", "broken- hello+ Big+",
         "load order: \"-brokn\" names no mod folder, and is dropped\n"},
        {"-big|x|+|-", "Big+ broken+ hello+",
         "load order: \"-big\" names no mod folder, and is dropped; the folder is \"Big\": names must match "
         "exactly, so it is on\n"
         "load order: \"x\" is ignored " PIECE_FORM "\n"
         "load order: \"+\" is ignored " PIECE_FORM "\n"
         "load order: \"-\" is ignored " PIECE_FORM "\n"},
        {"-broken|+broken", "broken- Big+ hello+",
         "load order: \"+broken\" is ignored: \"broken\" is named earlier\n"},
        // The folder in another case is named validly as well: the piece changes nothing.
        {"-Big|+big", "Big- broken+ hello+", "load order: \"+big\" names no mod folder, and is dropped\n"},
        // Named validly elsewhere: the blank piece changes nothing, and the note says no more.
        {"-broken| -broken", "broken- Big+ hello+",
         "load order: \" -broken\" is ignored " PIECE_FORM "\n"},
        {"-\x1B]0;title\x07|-gone\r", "Big+ broken+ hello+",
         "load order: \"-\\x1B]0;title\\x07\" names no mod folder, and is dropped\n"
         "load order: \"-gone\\x0D\" names no mod folder, and is dropped\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order);
        EXPECT_EQ(summary(mods_list(c.order)), c.listed);
        EXPECT_EQ(joined(mods_folder_notes(c.order)), c.notes);
    }
    EXPECT_EQ(joined(mods_folder_notes(nullptr)), "");
    // Blanks inside a name are the name's, as the launcher's New mod makes them.
    fs::create_directories(data.mods() + "/My First Mod");
    EXPECT_EQ(summary(mods_list("-My First Mod")), "My First Mod- Big+ broken+ hello+");
    EXPECT_EQ(joined(mods_folder_notes("-My First Mod")), "");
}

// A folder beside the mods folder named a slip of its name holds mods never looked at.
TEST(LoadOrder, NotesNameFoldersNearTheModsFolder)
{
    DataDir data;
    fs::create_directories(data.mods() + "/real");
    for (const char* near : {"Mods", "mod", "MODS"})
        fs::create_directories(data.path() + "/" + near + "/x");
    for (const char* far : {"mods_data", "lang", "modules"})
        fs::create_directories(data.path() + "/" + far);
    host_test::write_file(data.path() + "/Mod", "a file is no folder");
    const std::string where = "\"" + data.mods() + "/\"";
    EXPECT_EQ(joined(mods_folder_notes("")),
              "the folder \"MODS\" beside the mods folder is not looked at: mods go in " + where + "\n" +
                  "the folder \"Mods\" beside the mods folder is not looked at: mods go in " + where + "\n" +
                  "the folder \"mod\" beside the mods folder is not looked at: mods go in " + where + "\n");
}

// What lies loose in the mods folder is no mod; one that looks like a mod in the wrong
// place is named with where it belongs.
TEST(LoadOrder, NotesNameLooseFiles)
{
    DataDir data;
    fs::create_directories(data.mods() + "/real");
    data.put("hello.zip");
    data.put("HD Pack.ZIP"); // extensions in any case
    data.put("main.lua");
    data.put("notes.txt");
    data.put("README.txt"); // on the quiet list
    data.put("_kept.zip"); // names beginning with '_' or '.' are never mods
    data.put("line\nbreak.7z");
    EXPECT_EQ(joined(mods_folder_notes("")),
              "mods/HD Pack.ZIP is passed over: unpack it, so that the mod's own folder lies in the mods folder\n"
              "mods/hello.zip is passed over: unpack it, so that the mod's own folder lies in the mods folder\n"
              "mods/line\\x0Abreak.7z is passed over: unpack it, so that the mod's own folder lies in the mods "
              "folder\n"
              "mods/main.lua is passed over: a script runs from a mod's folder, as mods/NAME/main.lua\n"
              "mods/notes.txt is passed over: only folders in the mods folder are mods\n");
    EXPECT_EQ(summary(mods_list("")), "real+");
}

TEST(LoadOrder, WrittenBackWithoutVanishedFolders)
{
    DataDir data;
    for (const char* folder : {"big-font", "test", "new"})
        fs::create_directories(data.mods() + "/" + folder);
    std::vector<Mod> mods = mods_list("-test|+big-font");
    EXPECT_EQ(mods_order_string(mods), "-test|+big-font|+new");

    fs::remove_all(data.mods() + "/test");
    mods = mods_list("-test|+big-font|+new");
    EXPECT_EQ(mods_order_string(mods), "+big-font|+new");

    EXPECT_EQ(mods_order_string({}), "");
    Mod a, b;
    a.folder = "a";
    b.folder = "b";
    b.enabled = 0;
    EXPECT_EQ(mods_order_string({a, b}), "+a|-b");
}

TEST(ModIni, KeysValuesAndLines)
{
    const struct {
        const char* text;
        const char* name;
        const char* author;
        const char* version;
        const char* description;
    } cases[] = {
        {"\xEF\xBB\xBFNAME = Big font \r\nauthor=Ann\r\nVersion\t=\t1.2\r\n", "Big font", "Ann", "1.2", ""},
        {"description=one\ndescription = two\nname=A\nname=B", "B", "", "", "one\ntwo"},
        {"; name=no\n# name=no\n  ;name=no\nno equals sign\n=value\nname\n", "", "", "", ""},
        {"name==x= \ncolour=red\n", "=x=", "", "", ""},
        {"name=a\r\rb\r\n", "a\r\rb", "", "", ""},
        {"\xEF\xBB\xBF", "", "", "", ""},
        {"\xEF\xBB", "", "", "", ""},
        {"x\xEF\xBB\xBFname=a\nname=\n", "", "", "", ""},
        {"description=\ndescription=b\n", "", "", "", "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Mod m;
        mod_ini_apply(c.text, m);
        EXPECT_EQ(m.name, c.name);
        EXPECT_EQ(m.author, c.author);
        EXPECT_EQ(m.version, c.version);
        EXPECT_EQ(m.description, c.description);
    }
}

// A version is a short label beside the name: 32 bytes kept, a longer one cut between
// whole characters with a mark that it was.
TEST(ModIni, LongVersionsAreCut)
{
    const std::string k32(32, '7');
    const std::string e = "\xC3\xA9"; // two bytes
    const struct {
        std::string version;
        std::string shown;
    } cases[] = {
        {k32, k32},
        {k32 + "8", std::string(29, '7') + "..."},
        {std::string(5000, 'v'), std::string(29, 'v') + "..."},
        {std::string(28, 'a') + e + "tail", std::string(28, 'a') + "..."},
        {std::string(27, 'a') + e + "tail", std::string(27, 'a') + e + "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version.size());
        Mod m;
        mod_ini_apply("version = " + c.version + "\n", m);
        EXPECT_EQ(m.version, c.shown);
    }
}

TEST(ModScan, ReadsModIniAndEveryFile)
{
    DataDir data;
    data.put("font/mod.ini",
             "\xEF\xBB\xBFNAME = Big font \r\ndescription=Bigger\r\n"
             "description=letters\r\n");
    data.put("font/main.lua");
    data.put("font/BIN.BIN/0003.png");
    data.put("font/textures/ui/deep/0123456789abcdef.png");
    data.put("font/notes.txt");
    data.put("bare/MOD.INI", "name=only the exact name is read\n");
    data.put("bare/README.md");

    const std::vector<Mod> mods = mods_list("+font");
    ASSERT_EQ(mods.size(), 2u);
    const Mod& font = mods[0];
    EXPECT_EQ(font.folder, "font");
    EXPECT_EQ(font.name, "Big font");
    EXPECT_EQ(font.description, "Bigger\nletters");
    EXPECT_EQ(font.has_main_lua, 1);
    ASSERT_EQ(font.files.size(), 1u);
    EXPECT_EQ(font.files[0].archive, "BIN.BIN");
    EXPECT_EQ(font.texture_count, 1);
    EXPECT_EQ(font.ignored, std::vector<std::string> {"notes.txt"});
    const Mod& bare = mods[1];
    EXPECT_EQ(bare.name, "bare");
    EXPECT_TRUE(bare.ignored.empty() && bare.files.empty());

    // A folder that vanished, and the path spelled with a trailing '/'.
    Mod gone = mod_scan(data.mods() + "/gone");
    EXPECT_EQ(gone.folder, "gone");
    EXPECT_EQ(gone.name, "gone");
    EXPECT_TRUE(gone.files.empty() && gone.ignored.empty());
    EXPECT_EQ(mod_scan(data.mods() + "/font/").folder, "font");
}

// A mod.ini that is a folder, a FIFO, a device or far too large leaves the mod with its
// folder name: no exception, no waiting, no endless read.
TEST(ModScan, OddModIniFilesAreSkipped)
{
    const vorl_test::HangGuard guard("a FIFO and a device as mod.ini");
    DataDir data;
    data.put("folder/mod.ini/inside.txt");
    data.put("fifo/main.lua");
    ASSERT_EQ(mkfifo((data.mods() + "/fifo/mod.ini").c_str(), 0600), 0);
    data.put("zero/main.lua");
    fs::create_symlink("/dev/zero", data.mods() + "/zero/mod.ini");
    data.put("huge/mod.ini", "name = huge\n" + std::string(2 << 20, ';'));
    const std::vector<Mod> mods = mods_list("");
    ASSERT_EQ(mods.size(), 4u);
    for (const Mod& m : mods) {
        SCOPED_TRACE(m.folder);
        EXPECT_EQ(m.name, m.folder);
    }
}

TEST(ModScan, WalkStaysInsideTheModFolder)
{
    DataDir data;
    host_test::TempDir outside;
    fs::create_directories(outside.path() / "BIN.BIN");
    host_test::write_file(outside / "BIN.BIN/0001.png", "x");
    host_test::write_file(outside / "loose.png", "x");

    data.put("m/program/g_logo.png");
    data.put("m/keep/a.txt");
    fs::create_directory_symlink(outside.path() / "BIN.BIN", data.mods() + "/m/BIN.BIN");
    fs::create_directory_symlink("keep", data.mods() + "/m/again");
    fs::create_directory_symlink(".", data.mods() + "/m/loop");
    fs::create_symlink(outside / "loose.png", data.mods() + "/m/program/g_title.png");
    fs::create_symlink(outside / "missing.png", data.mods() + "/m/program/g_broken.png");
    fs::create_symlink("missing.png", data.mods() + "/m/program/g_gone.png");

    fs::create_symlink("g_logo.png", data.mods() + "/m/program/g_ring.png");

    const Mod m = mod_scan(data.mods() + "/m");
    ASSERT_EQ(m.files.size(), 2u);
    EXPECT_EQ(m.files[0].path, "program/g_logo.png");
    EXPECT_EQ(m.files[1].path, "program/g_ring.png"); // a link to a file inside counts
    EXPECT_EQ(m.ignored, std::vector<std::string> {"keep/a.txt"});
    // Links that lead out, to a folder or a file (there or not), are passed over and named;
    // links inside and links to nothing inside are not.
    // (As a set: the walk meets them in the directory's order; they are kept sorted.)
    EXPECT_EQ(std::set<std::string>(m.links_out.begin(), m.links_out.end()),
              (std::set<std::string> {"BIN.BIN", "program/g_broken.png", "program/g_title.png"}));
    EXPECT_TRUE(std::is_sorted(m.links_out.begin(), m.links_out.end()));
}

// A mod's folder holds at most kModMaxEntries files and folders: a walk past that (a
// link to a system folder, an archive of a million empty files) stops there, none of the
// mod's files is used, and a note says where it stopped. The start and the check scan
// every mod, so no folder makes them walk on without end.
TEST(ModScan, AFolderPastTheEntryBoundIsNotWalkedOn)
{
    DataDir data;
    host_test::TempDir elsewhere;
    const std::string big = elsewhere / "big";
    fs::create_directories(big + "/f/g");
    host_test::write_file(big + "/main.lua", "");
    // main.lua, f and f/g, then the files: as many entries as a mod may hold.
    for (size_t i = 3; i < kModMaxEntries; i++)
        ::close(::open((big + "/f/g/" + std::to_string(i) + ".txt").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    fs::create_directories(data.mods());
    fs::create_directory_symlink(big, data.mods() + "/linked");
    const Mod whole = mod_scan(data.mods() + "/linked");
    EXPECT_EQ(whole.has_main_lua, 1);
    EXPECT_EQ(whole.ignored.size(), kModMaxEntries - 3);
    EXPECT_TRUE(whole.notes.empty());

    host_test::write_file(big + "/f/g/one-more.txt", "");
    const Mod cut = mod_scan(data.mods() + "/linked");
    EXPECT_EQ(cut.has_main_lua, 0);
    EXPECT_TRUE(cut.files.empty() && cut.ignored.empty() && cut.lua_files.empty() && cut.links_out.empty());
    ASSERT_EQ(cut.notes.size(), 1u);
    EXPECT_EQ(cut.notes[0].message, "the mod's folder holds more than " + std::to_string(kModMaxEntries) +
                                        " files and folders; the scan stopped here and none of its files is used");
    EXPECT_FALSE(cut.notes[0].path.empty());
}

TEST(ModScan, UnreadableSubFolderIsPassedOver)
{
    // Permissions don't stop root: the case runs as a user they do stop.
    const auto unreadable_folder = [](const fs::path& dir) {
        const fs::path mod = dir / "m";
        for (const char* file : {"a/secret.txt", "b/0.txt", "z.txt"}) {
            fs::create_directories((mod / file).parent_path());
            host_test::write_file((mod / file).string(), "x");
        }
        fs::permissions(mod / "a", fs::perms::none);
        const Mod m = mod_scan(mod.string());
        fs::permissions(mod / "a", fs::perms::owner_all);
        EXPECT_EQ(m.ignored, (std::vector<std::string> {"b/0.txt", "z.txt"}));
    };
    EXPECT_TRUE(vorl_test::run_unprivileged(unreadable_folder));
}

} // namespace
