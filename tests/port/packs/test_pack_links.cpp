// What an archive can plant in a text or voice pack, against every reader of a pack (the
// subtitle index's lines, the subtitle and dub scans, pack.txt) and the subtitle kit's
// writes: nothing outside the pack is read or written, and nothing blocks.
#include "port/packs/dubs.h"
#include "port/packs/pack_media.h"
#include "port/packs/packs.h"
#include "port/packs/subtitle_kit.h"
#include "port/packs/subtitles.h"

#include "tests/port/packs/packs_test_util.h"
#include "tests/support/hang_guard.h"
#include "tests/support/planted.h"

#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>

using namespace launcher_test;

namespace {

// Plants links and FIFOs in a pack and checks that loading, scanning, opening and building neither
// follow them out of the pack nor wait on them. Most tests build the pack beside an outside folder
// in one temporary directory, put a harmless file among the planted ones where a reader should
// still find something, and run their checks through for_both_resolvers. As that repeats the body,
// what a body changes must be set up again inside it. Leaks show as an extra track or dub name, a
// label from outside, or a changed outside folder.
const std::string kCue = "1\n00:00:01,000 --> 00:00:02,000\nown line\n";

// A set, because the tests ask which tracks exist and not in what order. It would hide a
// duplicate, so the callers also check the count subtitles_load returns.
std::set<std::string> track_names()
{
    std::set<std::string> names;
    for (const SubtitleTrack& t : subtitle_tracks())
        names.insert(t.name);
    return names;
}

class PackLinks : public ::testing::Test {
protected:
    // Loaded tracks are shared by the whole process, so they are dropped before a test as well as
    // after it.
    void SetUp() override { subtitles_free(); }
    void TearDown() override
    {
        subtitles_free();
        dubs_load(nullptr);
    }
    // The outside secrets are cues too, so a track from one shows it was followed.
    void secrets_as_cues(const std::string& suffix)
    {
        for (const char* at : {"secret", "dir/secret"})
            write_file(outside + "/" + at + suffix, "1\n00:00:01,000 --> 00:00:02,000\nSECRET\n");
    }
    // Declared before the two paths, since members are initialised in order of declaration and
    // both paths are built from it.
    TempDir dir;
    const std::string pack = dir / "pack";
    const std::string outside = dir / "outside";
};

TEST_F(PackLinks, IndexLinesLeadingOutArePassedOverAndNamed)
{
    const std::vector<vorl_test::PlantedCase> cases = vorl_test::plant(pack + "/subtitles", outside, ".srt");
    secrets_as_cues(".srt");
    write_file(pack + "/subtitles/own.srt", kCue);
    std::string index = "own.srt\n";
    // The index names every planted entry after the good one, so the loader has to pass over each
    // without giving up the file that is fine.
    for (const vorl_test::PlantedCase& c : cases)
        index += c.name + "\n";
    write_file(pack + "/subtitles/index.txt", index);
    vorl_test::for_both_resolvers([&] {
        testing::internal::CaptureStdout();
        EXPECT_EQ(subtitles_load(pack.c_str()), 1);
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_EQ(track_names(), std::set<std::string> {"own"});
        for (const vorl_test::PlantedCase& c : cases) {
            const std::string line =
                "[vorl] subtitles: " + c.name + " in index.txt passed over: it leads outside the pack\n";
            // The line about leading outside is expected for links only. A FIFO lies inside the
            // pack, so it must yield no track but is not reported this way.
            EXPECT_EQ(said.find(line) != std::string::npos, !c.fifo) << c.what << "\n" << said;
        }
    });
}

TEST_F(PackLinks, ScansPassLinksOverAndNeverEnterLinkedFolders)
{
    for (const char* suffix : {".srt", ".ogg"}) {
        VORL_HANG_CASE(suffix);
        // Each suffix gets a pack folder of its own, so that files planted for one scan cannot
        // turn up in the other.
        const std::string folder = dir / (std::string("pack") + suffix);
        const std::vector<vorl_test::PlantedCase> cases = vorl_test::plant(folder, outside, suffix);
        secrets_as_cues(suffix);
        // The same cue text serves as own.ogg, so the dub scan is expected to list a file by its
        // name, whether or not it holds sound.
        write_file(folder + "/own" + suffix, kCue);
        // The whole machine, were the link entered.
        fs::create_directory_symlink("/", folder + "/root");
        vorl_test::for_both_resolvers([&] {
            testing::internal::CaptureStdout();
            std::set<std::string> names;
            if (std::string(suffix) == ".srt") {
                EXPECT_EQ(subtitles_load(folder.c_str()), 1);
                names = track_names();
            } else {
                dubs_load(folder.c_str());
                for (const DubFile& f : dubs_list())
                    names.insert(f.name);
            }
            const std::string said = testing::internal::GetCapturedStdout();
            // Exactly one name: a followed link would add the name of a link or of a file behind
            // it, and a scan that gave up at a planted entry would lose "own".
            EXPECT_EQ(names, std::set<std::string> {"own"});
            const std::string kind = std::string(suffix) == ".srt" ? "subtitles" : "dubs";
            for (const char* link : {"abs-file", "rel-file"})
                EXPECT_NE(said.find("[vorl] " + kind + ": " + link + suffix +
                                    " passed over: a link leading outside the pack\n"),
                          std::string::npos)
                    << said;
        });
    }
}

// A dub is opened beneath its pack too, so a link put in after the scan leads nowhere.
TEST_F(PackLinks, DubsLeadingOutAreNotOpened)
{
    const std::vector<vorl_test::PlantedCase> cases = vorl_test::plant(pack, outside, ".ogg");
    vorl_test::for_both_resolvers([&] {
        for (const vorl_test::PlantedCase& c : cases) {
            VORL_HANG_CASE(c.what);
            std::string problem;
            // Takes off the four characters of ".ogg", because a dub is asked for by key:
            // "abs-file.ogg" is opened as "abs-file".
            const std::string key = c.name.substr(0, c.name.size() - 4);
            EXPECT_EQ(dub_stream_open_in(pack.c_str(), key.c_str(), problem), nullptr);
            // The reason has to tell the two refusals apart, as the null result is the same for
            // both.
            EXPECT_EQ(problem, c.fifo ? "not a regular file" : "a link leading outside the pack");
        }
    });
}

TEST_F(PackLinks, PackTxtLeadingOutIsNoLabel)
{
    for (const char* target : {"abs", "rel"}) {
        VORL_HANG_CASE(target);
        // remove_all deletes a link itself and not its target, so clearing the pack of the
        // previous round leaves the outside file alone.
        fs::remove_all(pack);
        fs::create_directories(pack);
        write_file(outside + "/pack.txt", "name = SECRET\n");
        // A relative target is resolved from the folder that holds the link, so from the pack
        // "../outside" reaches the folder beside it.
        fs::create_symlink(std::string(target) == "abs" ? outside + "/pack.txt" : "../outside/pack.txt",
                           pack + "/pack.txt");
        vorl_test::for_both_resolvers([&] { EXPECT_EQ(pack_txt_label(pack + "/pack.txt", "fallback"), "fallback"); });
    }
}

// The kit's own files: a link or FIFO standing where its temporary files go, or a
// subtitles folder that is a link leading out, is never written through or waited on.
TEST_F(PackLinks, TheSubtitleKitWritesNothingThroughAPlantedName)
{
    struct Case {
        const char* what;
        const char* name; // beneath the pack folder
        enum { kFileAbs, kFileRel, kFolderAbs, kFolderRel, kFifo } plant;
    } cases[] = {
        {"index temporary: link to a file, absolute", "subtitles/index.txt.tmp", Case::kFileAbs},
        {"index temporary: link to a file, relative", "subtitles/index.txt.tmp", Case::kFileRel},
        {"index temporary: a FIFO", "subtitles/index.txt.tmp", Case::kFifo},
        {"subtitles: link to a folder, absolute", "subtitles", Case::kFolderAbs},
        {"subtitles: link to a folder, relative", "subtitles", Case::kFolderRel},
        {"pack.txt temporary: link to a file, absolute", "pack.txt.tmp", Case::kFileAbs},
        {"pack.txt temporary: a FIFO", "pack.txt.tmp", Case::kFifo},
    };
    vorl_test::for_both_resolvers([&] {
        for (const Case& c : cases) {
            VORL_HANG_CASE(c.what);
            // Both folders are made afresh for each case, so neither a planted name nor a file
            // written by an earlier case or round can affect this one.
            fs::remove_all(pack);
            fs::remove_all(outside);
            fs::create_directories(pack + "/subtitles");
            fs::create_directories(outside);
            write_file(outside + "/secret", "SECRET");
            const fs::path at = fs::path(pack) / c.name;
            // For the "subtitles" cases this removes the folder created just above, since a link
            // can only be made where nothing stands. For the temporary files there is nothing to
            // remove, which is no error.
            fs::remove_all(at);
            // The climb depends on where the link lies: "subtitles/index.txt.tmp" sits one folder
            // deeper than "pack.txt.tmp" and needs "../../outside". The name "subtitles" has no
            // slash, since that link lies in the pack folder itself.
            const std::string up = std::string(c.name).find('/') != std::string::npos ? "../../outside" : "../outside";
            switch (c.plant) {
            case Case::kFileAbs: fs::create_symlink(outside + "/secret", at); break;
            case Case::kFileRel: fs::create_symlink(up + "/secret", at); break;
            case Case::kFolderAbs: fs::create_directory_symlink(outside, at); break;
            case Case::kFolderRel: fs::create_directory_symlink(up, at); break;
            case Case::kFifo: ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); break;
            }
            std::string why;
            testing::internal::CaptureStderr();
            // An empty list of subtitles is enough: the kit still writes its index and pack.txt,
            // which are the writes under test.
            const int made = subtitle_pack_build(nullptr, 0, pack.c_str(), "Label", nullptr, why);
            const std::string said = testing::internal::GetCapturedStderr();
            // A kit without its index fails and gives the caller its reason; a file it
            // skips along the way it says itself.
            const bool index_case = std::string(c.name).rfind("subtitles", 0) == 0;
            // Without its index the build fails with -1. A pack.txt that could not be written only
            // costs the label, so the build returns 0, the number of subtitles given.
            EXPECT_EQ(made, index_case ? -1 : 0);
            if (index_case)
                EXPECT_EQ(why.rfind(pack + "/subtitles", 0), 0u) << why;
            else
                EXPECT_NE(said.find("[vorl] subtitle kit: "), std::string::npos) << said;
            // Two checks for two ways out: a write through a file link would change the secret,
            // and one through a folder link would add a file beside it.
            EXPECT_EQ(read_file(outside + "/secret"), "SECRET");
            std::set<std::string> left;
            for (const fs::directory_entry& e : fs::directory_iterator(outside))
                left.insert(e.path().filename().string());
            EXPECT_EQ(left, std::set<std::string> {"secret"});
        }
    });
}

} // namespace
