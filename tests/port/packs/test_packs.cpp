// Pack listing, pack.txt labels, subtitle file names, installing and cleaning up.
#include "port/packs/packs.h"

#include "port/host/data_dir.h"
#include "tests/port/packs/packs_test_util.h"
#include "tests/support/hang_guard.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <string>
#include <vector>
#include <unistd.h>

using namespace launcher_test;

namespace {

// Runs pack listing, labels, subtitle counting, installing and cleanup against real folders
// beneath the test's data folder. SetUp empties the lang and dub folders, and a test then lays out
// the state it needs, calls the function and looks at what is left on disk. Installing and cleanup
// belong together: an install works from a prepared hidden folder such as .import, and cleanup
// deals with the hidden folders that a launcher which ended midway leaves behind.
class Packs : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = data_folder();
        // The code under test finds its folders through data_dir(), which ends in a slash. Were it
        // to point elsewhere, this would end SetUp, and gtest would then skip the test body.
        ASSERT_EQ(std::string(data_dir()), root + "/");
        fs::remove_all(root + "/lang");
        fs::remove_all(root + "/dub");
        lang = root + "/lang";
    }
    void mkdirs(const std::string& path) { fs::create_directories(path); }
    std::string root, lang;
};

// Keeps order and duplicates, since both are part of what the listing tests check.
std::vector<std::string> ids_of(const std::vector<PackInfo>& packs)
{
    std::vector<std::string> ids;
    for (const PackInfo& p : packs)
        ids.push_back(p.id);
    return ids;
}

TEST_F(Packs, WithoutFolderOnlyTheBuiltInEntry)
{
    // The lang folder does not exist here. The scan still returns the built-in entry, with the
    // label passed in and the fixed id "ja".
    const auto packs = packs_scan("lang", "Japanese (original)");
    ASSERT_EQ(packs.size(), 1u);
    EXPECT_EQ(packs[0].id, "ja");
    EXPECT_EQ(packs[0].label, "Japanese (original)");
    EXPECT_EQ(lang_dir(), lang);
}

TEST_F(Packs, ListsVisibleFoldersInByteOrderAndFollowsLinks)
{
    for (const char* name : {"b", "A", "ja", ".hidden", "real"})
        mkdirs(lang + "/" + name);
    write_file(lang + "/c.txt", "not a pack");
    ASSERT_EQ(symlink((lang + "/real").c_str(), (lang + "/link").c_str()), 0);
    ASSERT_EQ(symlink((lang + "/nowhere").c_str(), (lang + "/dangling").c_str()), 0);
    // The built-in entry comes first, and the folder "ja" adds no second one. The rest follow by
    // byte value, so "A" comes before "b". The hidden folder, the plain file and the dangling link
    // are absent, while a link to a folder is listed under its own name.
    EXPECT_EQ(ids_of(packs_scan("lang", "x")), (std::vector<std::string> {"ja", "A", "b", "link", "real"}));

    mkdirs(root + "/dub/de");
    EXPECT_EQ(ids_of(packs_scan("dub", "x")), (std::vector<std::string> {"ja", "de"}));
}

TEST_F(Packs, LabelIsTheLastNamedLineOfPackTxt)
{
    // Blanks around the key and after the equals sign are dropped, as is the carriage return, but
    // blanks that end the value stay: "Second  ". An empty name does not replace an earlier one,
    // and the last line needs no line end. With no name at all the folder's name is the label.
    struct Case {
        const char* content;
        const char* label;
    } cases[] = {
        {"name = First\n  name=Second  \r\n", "Second  "},
        {"name = First\nname =\n; comment\nauthor = me\n", "First"},
        {"; only a comment\n", "en"},
        {"name = Unix end", "Unix end"},
    };
    for (const Case& c : cases) {
        fs::remove_all(lang);
        mkdirs(lang + "/en");
        write_file(lang + "/en/pack.txt", c.content);
        const auto packs = packs_scan("lang", "x");
        ASSERT_EQ(packs.size(), 2u);
        EXPECT_EQ(packs[1].label, c.label) << c.content;
    }
    fs::remove_all(lang + "/en/pack.txt");
    EXPECT_EQ(packs_scan("lang", "x")[1].label, "en") << "no pack.txt";
    // A FIFO is never waited on; a huge sparse file is never read through.
    const vorl_test::HangGuard guard("a FIFO as pack.txt, then a huge one");
    ASSERT_EQ(mkfifo((lang + "/en/pack.txt").c_str(), 0600), 0);
    EXPECT_EQ(packs_scan("lang", "x")[1].label, "en") << "a FIFO";
    // The FIFO has to go first: opening it for writing would wait for a reader that never comes.
    fs::remove(lang + "/en/pack.txt");
    write_file(lang + "/en/pack.txt", "name = Huge\n");
    // The size is set without writing data, and the cast keeps the shift from overflowing an int.
    // The name still stands in the first line, so falling back to "en" shows that an oversized
    // file is refused whole, not read up to some limit.
    fs::resize_file(lang + "/en/pack.txt", uintmax_t(100) << 30);
    EXPECT_EQ(packs_scan("lang", "x")[1].label, "en") << "100 GiB";

    // The installer's own form reads back.
    pack_txt_write(lang + "/en", "English (fans)", "Downloaded from somewhere");
    EXPECT_EQ(read_file(lang + "/en/pack.txt"), "name = English (fans)\n; Downloaded from somewhere\n");
    EXPECT_EQ(packs_scan("lang", "x")[1].label, "English (fans)");
    // The text goes through a temporary file, which must not stay behind after a successful write.
    EXPECT_FALSE(fs::exists(lang + "/en/pack.txt.tmp"));
}

TEST_F(Packs, SubtitleFileNames)
{
    // Case does not matter, only the last extension counts, and the file name needs something
    // before it. A trailing slash leaves no file name.
    struct Case {
        const char* path;
        bool subtitle;
    } cases[] = {{"x.SRT", true},      {"x.Ass", true},   {"dir/x.ssa", true},
                 {"x.srt.txt", false}, {"x.sub", false},  {".srt", false},
                 {"dir/.ass", false},  {"x.srt/", false}, {"VORL13.XA.ch28.srt", true}};
    for (const Case& c : cases)
        EXPECT_EQ(is_subtitle_file(c.path), c.subtitle) << c.path;
}

TEST_F(Packs, CountsSubtitleFilesOfATree)
{
    const std::string t = root + "/tree";
    fs::remove_all(t);
    mkdirs(t + "/sub/deeper");
    write_file(t + "/a.srt", "");
    write_file(t + "/b.txt", "");
    write_file(t + "/sub/c.ASS", "");
    write_file(t + "/sub/deeper/d.ssa", "");
    mkdirs(t + "/folder.srt");
    ASSERT_EQ(symlink("a.srt", (t + "/link.srt").c_str()), 0);
    ASSERT_EQ(symlink("sub", (t + "/sublink").c_str()), 0);
    ASSERT_EQ(symlink((t + "/a.srt").c_str(), (t + "/absolute.srt").c_str()), 0);
    // Links to files inside count, links to folders are not entered, folders don't count;
    // an absolute link never lies beneath the folder.
    EXPECT_EQ(count_subtitle_files(t), 4);
    EXPECT_EQ(count_subtitle_files(t + "/missing"), 0);
    fs::remove_all(t);
}

TEST_F(Packs, CountingStopsAfterTwentyThousandEntries)
{
    const std::string t = root + "/many";
    fs::remove_all(t);
    mkdirs(t);
    for (int i = 0; i < 20005; ++i)
        write_file(t + "/" + std::to_string(i) + ".srt", "");
    // Five files more than the bound, so the result shows where counting stopped. Reaching the
    // bound gives the count so far and not an error.
    EXPECT_EQ(count_subtitle_files(t), 20000);
    fs::remove_all(t);
}

TEST_F(Packs, InstallReplacesItsOwnUntouchedPackWhole)
{
    const std::string own = pack_txt_text("English", "Downloaded from here");
    mkdirs(lang + "/en/sub");
    write_file(lang + "/en/sub/old.srt", "old");
    write_file(lang + "/en/pack.txt", own);
    mkdirs(lang + "/.import/sub");
    write_file(lang + "/.import/sub/new.srt", "new");
    std::string error;
    // The pack.txt on disk matches the text passed in, which marks the installed pack as the
    // installer's own. So the id stays "en", and the old folder is replaced rather than merged:
    // old.srt is gone afterwards.
    ASSERT_EQ(pack_install_over(lang + "/.import", "en", own, error), "en") << error;
    EXPECT_EQ(read_file(lang + "/en/sub/new.srt"), "new");
    EXPECT_FALSE(fs::exists(lang + "/en/sub/old.srt"));
    EXPECT_FALSE(fs::exists(lang + "/.import"));
    EXPECT_EQ(fs::directory_iterator(lang)->path().filename().string(), "en");

    // A new id needs nothing moved aside.
    mkdirs(lang + "/.download/x");
    // The prepared folder may lie deeper than lang itself; it becomes the pack under the new id.
    ASSERT_EQ(pack_install_over(lang + "/.download/x", "fr", own, error), "fr") << error;
    EXPECT_TRUE(fs::is_directory(lang + "/fr"));
}

TEST_F(Packs, FailedInstallKeepsTheOldPack)
{
    const std::string own = pack_txt_text("English", "Downloaded from here");
    mkdirs(lang + "/en");
    write_file(lang + "/en/old.srt", "old");
    write_file(lang + "/en/pack.txt", own);
    std::string error;
    // The prepared folder is gone, so the swap fails.
    EXPECT_EQ(pack_install_over(lang + "/.import", "en", own, error), "");
    EXPECT_EQ(error, "No such file or directory");
    EXPECT_EQ(read_file(lang + "/en/old.srt"), "old");

    // Permission bits do not hold root back, so the refusal below can only be provoked as an
    // ordinary user.
    if (geteuid() != 0) {
        // The swap is refused: nothing changes.
        mkdirs(lang + "/.import");
        // Without write permission on lang no entry in it can be renamed. The mode is put back
        // right after the call, or later tests could not clear the folder.
        chmod(lang.c_str(), 0555);
        error.clear();
        EXPECT_EQ(pack_install_over(lang + "/.import", "en", own, error), "");
        chmod(lang.c_str(), 0755);
        EXPECT_EQ(error, "Permission denied");
        EXPECT_EQ(read_file(lang + "/en/old.srt"), "old");
    }
}

TEST_F(Packs, CleanupRemovesLeftoversAndRestoresAPackCutOffMidInstall)
{
    // A process that ended, and one that runs on (another launcher working as this runs).
    const pid_t ended = fork();
    ASSERT_GE(ended, 0);
    if (ended == 0)
        _exit(0);
    // Waiting reaps the child. Until then its process id would still exist, and its folders could
    // pass for those of a running launcher.
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
    int hold[2];
    ASSERT_EQ(pipe(hold), 0);
    const pid_t running = fork();
    ASSERT_GE(running, 0);
    if (running == 0) {
        char c;
        // The child must close its copy of the write end, or its read would never see the end of
        // the pipe. It then blocks until the parent closes hold[1], so it is alive for as long as
        // cleanup runs.
        close(hold[1]);
        _exit(int(read(hold[0], &c, 1)));
    }
    close(hold[0]);
    const std::string gone = std::to_string(ended), on = std::to_string(running), own = std::to_string(getpid());
    const std::vector<std::string> removed = {".download", ".import", ".download-" + gone, ".import-" + gone};
    // Near misses stay: names with no pack id before ".old", folders of the running child and of
    // this process, and suffixes that are missing, not a plain number or attached to another word.
    const std::vector<std::string> kept = {"..old", ".old", ".ab", ".download-" + on, ".import-" + on,
                                           ".download-" + own, ".download-", ".download-x" + gone, ".importer-" + gone};
    // The folder x inside makes each leftover non-empty, so removing it has to work on whole
    // trees.
    for (const std::string& name : removed)
        mkdirs(lang + "/" + name + "/x");
    for (const std::string& name : kept)
        mkdirs(lang + "/" + name);
    // Two states an install can leave: en has both the new pack and the one moved aside, while fr
    // has only the one moved aside.
    for (const char* name : {"en", ".en.old", ".fr.old"})
        mkdirs(lang + "/" + name);
    write_file(lang + "/en/new.srt", "new");
    write_file(lang + "/.fr.old/old.srt", "old");
    packs_cleanup();
    // Closing the last write end ends the child's read, so it exits and the wait that follows
    // returns.
    close(hold[1]);
    waitpid(running, nullptr, 0);
    for (const std::string& name : removed)
        EXPECT_FALSE(fs::exists(lang + "/" + name)) << name;
    // en was installed whole: its predecessor goes.
    EXPECT_FALSE(fs::exists(lang + "/.en.old"));
    EXPECT_EQ(read_file(lang + "/en/new.srt"), "new");
    // fr was moved aside and the program ended before its successor arrived: it comes back.
    EXPECT_FALSE(fs::exists(lang + "/.fr.old"));
    EXPECT_EQ(read_file(lang + "/fr/old.srt"), "old");
    for (const std::string& name : kept)
        EXPECT_TRUE(fs::is_directory(lang + "/" + name)) << name;
    packs_cleanup(); // nothing left to do, no lang folder trouble
    fs::remove_all(lang);
    packs_cleanup();
}

} // namespace
