// SRT parsing, loading a text pack and the per-frame lookup.
#include "port/packs/pack_media.h"
#include "port/packs/subtitles.h"

#include "base/wait.h"

#include "tests/base/fresh_process.h"
#include "tests/port/packs/packs_test_util.h"
#include "tests/support/hang_guard.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace launcher_test;

namespace {

class Srt : public ::testing::Test {
protected:
    void SetUp() override { subtitles_free(); }
    void TearDown() override { subtitles_free(); }
};

std::string text_at(const char* key, int64_t ms)
{
    const char* t = subtitle_text_at(key, ms);
    return t ? t : "(null)";
}

const SubtitleTrack& only_track()
{
    EXPECT_EQ(subtitle_tracks().size(), 1u);
    return subtitle_tracks().front();
}

TEST_F(Srt, CueIsShownFromItsStartUntilBeforeItsEnd)
{
    ASSERT_EQ(srt_parse("k", "1\n00:00:01,000 --> 00:00:02,500\nHello\n"), 1);
    EXPECT_EQ(subtitles_has("k"), 1);
    EXPECT_EQ(subtitles_has("K"), 0);
    struct Case {
        int64_t ms;
        const char* text;
    } cases[] = {{999, "(null)"}, {1000, "Hello"}, {2499, "Hello"}, {2500, "(null)"}, {-5, "(null)"}};
    for (const Case& c : cases)
        EXPECT_EQ(text_at("k", c.ms), c.text) << c.ms;
    EXPECT_EQ(text_at("other", 1500), "(null)");
}

TEST_F(Srt, TimingLinesAsScanfReadsThem)
{
    struct Case {
        const char* srt;
        int64_t start, end; // -1: no cue
    } cases[] = {
        {"00:00:01.5 --> 00:00:02,000\nx\n", 1005, 2000},
        {"1:2:3,4 --> 1:2:3,9\nx\n", 3723004, 3723009},
        {"  00:00:01,000-->00:00:02,000\nx\n", 1000, 2000},
        {"00:00:01,000 -> 00:00:02,000\nx\n", -1, -1},
        {"00:00:01;000 --> 00:00:02,000\nx\n", -1, -1},
        {"00:00:02,000 --> 00:00:02,000\nx\n", -1, -1},
        {"00:00:03,000 --> 00:00:02,000\nx\n", -1, -1},
        {"-1:00:00,000 --> 00:00:02,000\nx\n", -1, -1},
        {"-0:00:01,000 --> 00:00:02,000\nx\n", 1000, 2000},
        {"00:00:01,000 --> soon\nx\n", -1, -1},
        {"00:00:01,000 --> 00:00:02,000", -1, -1}, // no line after the timing line
        // Beyond 32 bits: 600000 hours is 2.16e12 ms.
        {"600000:00:00,000 --> 600001:00:00,000\nlate\n", 2160000000000, 2160003600000},
        {"99999999999:00:00,000 --> 99999999999:00:01,000\nclamped\n", 7730941129200000, 7730941129201000},
    };
    for (const Case& c : cases) {
        subtitles_free();
        const int n = srt_parse("k", c.srt);
        if (c.start < 0) {
            EXPECT_EQ(n, 0) << c.srt;
            EXPECT_EQ(subtitles_has("k"), 0) << c.srt;
            continue;
        }
        ASSERT_EQ(n, 1) << c.srt;
        EXPECT_EQ(only_track().cues[0].start_ms, c.start) << c.srt;
        EXPECT_EQ(only_track().cues[0].end_ms, c.end) << c.srt;
        EXPECT_EQ(text_at("k", c.start), only_track().cues[0].text) << c.srt;
        EXPECT_EQ(text_at("k", c.end - 1), only_track().cues[0].text) << c.srt;
    }
}

TEST_F(Srt, CueTextsAreCleanedAndFolded)
{
    const char srt[] = "\xEF\xBB\xBF"
                       "1\r\n00:00:01,000 --> 00:00:02,000\r\nTwo\r\nlines\r\n\r\n"
                       "2\n00:00:03,000 --> 00:00:04,000\n\xE2\x80\x94 \xE2\x80\x9Cquoted\xE2\x80\x9D "
                       "\xE2\x80\x98s\xE2\x80\x99\xE2\x80\xA6 \xE2\x80\x90\n \t \n"
                       "3\n00:00:05,000 --> 00:00:06,000\n\n"
                       "4\n00:00:07,000 --> 00:00:08,000\ntail without line end";
    ASSERT_EQ(srt_parse("VORL13.XA.ch28 \xE2\x80\x93 x", srt), 4);
    const SubtitleTrack& t = only_track();
    EXPECT_EQ(t.name, "VORL13.XA.ch28 - x");
    EXPECT_EQ(t.cues[0].text, "Two\nlines");
    EXPECT_EQ(t.cues[1].text, "- \"quoted\" 's'... \xE2\x80\x90");
    EXPECT_EQ(t.cues[2].text, "");
    EXPECT_EQ(t.cues[3].text, "tail without line end");
    EXPECT_EQ(text_fold_ascii("a\xE2\x80", 3), "a\xE2\x80") << "a sequence cut by the length stays";
    EXPECT_EQ(text_fold_ascii("\xE2\x80\x94", 2), "\xE2\x80");
}

TEST_F(Srt, FilesWithoutCuesGiveNoTrack)
{
    for (const char* srt : {"", "\xEF\xBB\xBF", "just text\n", "1\n2\n3\n"})
        EXPECT_EQ(srt_parse("k", srt), 0) << srt;
    // A template cue as the kit writes it is dropped; the same words in a long block are not
    // looked at.
    EXPECT_EQ(
        srt_parse("k",
                  "1\n00:00:00,000 --> 00:00:12,000\n(voice VORL13.XA channel 28, 12.0 s: replace with timed lines)\n"),
        0);
    const std::string long_template =
        "1\n00:00:00,000 --> 00:00:12,000\n" + std::string(400, 'a') + " replace with timed lines)\n";
    EXPECT_EQ(srt_parse("k", long_template.c_str()), 0) << "a template block of a few hundred bytes";
    const std::string long_block =
        "1\n00:00:00,000 --> 00:00:12,000\n" + std::string(520, 'a') + " replace with timed lines)\n";
    EXPECT_EQ(srt_parse("k", long_block.c_str()), 1);
    EXPECT_TRUE(subtitle_tracks().back().cues[0].text.ends_with("timed lines)"));
}

TEST_F(Srt, OverlappingCuesJoinInStartThenFileOrder)
{
    ASSERT_EQ(srt_parse("k",
                        "00:00:02,000 --> 00:00:05,000\nsecond start\n\n"
                        "00:00:01,000 --> 00:00:05,000\nfirst start\n\n"
                        "00:00:02,000 --> 00:00:03,000\nsame start, later in file\n\n"
                        "00:00:04,500 --> 00:00:06,000\nlast\n"),
              4);
    EXPECT_EQ(text_at("k", 1500), "first start");
    EXPECT_EQ(text_at("k", 2500), "first start\nsecond start\nsame start, later in file");
    EXPECT_EQ(text_at("k", 4600), "first start\nsecond start\nlast");
    EXPECT_EQ(text_at("k", 5500), "last");
    EXPECT_EQ(text_at("k", 6000), "(null)");
}

TEST_F(Srt, OnlyTheLastThirtyTwoStartedCuesAreLookedAt)
{
    std::string srt;
    for (int i = 0; i < 40; ++i)
        srt += "00:00:" + std::to_string(10 + i) + ",000 --> 00:10:00,000\nc" + std::to_string(i) + "\n\n";
    ASSERT_EQ(srt_parse("k", srt.c_str()), 40);
    std::string expected;
    for (int i = 8; i < 40; ++i)
        expected += (i > 8 ? "\n" : "") + std::string("c") + std::to_string(i);
    EXPECT_EQ(text_at("k", 60000), expected);
}

TEST_F(Srt, JoinedTextIsCutAt2047Characters)
{
    const std::string a(1500, 'a'), b(1500, 'b');
    const std::string srt = "00:00:01,000 --> 00:00:05,000\n" + a + "\n\n00:00:01,000 --> 00:00:05,000\n" + b + "\n";
    ASSERT_EQ(srt_parse("k", srt.c_str()), 2);
    const std::string t = text_at("k", 2000);
    EXPECT_EQ(t.size(), 2047u);
    EXPECT_EQ(t, a + "\n" + b.substr(0, 2047 - 1501));
}

class SrtPack : public Srt {
protected:
    void SetUp() override
    {
        Srt::SetUp();
        pack = dir.str();
    }
    void put(const std::string& rel, const std::string& content)
    {
        fs::create_directories(fs::path(pack + "/" + rel).parent_path());
        write_file(pack + "/" + rel, content);
    }
    static std::string cue(const char* text) { return std::string("1\n00:00:01,000 --> 00:00:02,000\n") + text + "\n"; }
    TempDir dir;
    std::string pack;
};

TEST_F(SrtPack, ScanFindsFilesFourLevelsDownAndTheFirstOfAKeyWins)
{
    put("a.SRT", cue("upper"));
    put("subtitles/1/2/3/deep.srt", cue("depth 4"));
    put("subtitles/1/2/3/4/deeper.srt", cue("depth 5"));
    put("x/dup.srt", cue("x"));
    put("y/dup.srt", cue("y"));
    put("script.ass",
        "[Events]\nFormat: Layer, Start, End, Style, Text\nDialogue: 0,0:00:01.00,0:00:02.00,D,from ass\n");
    put(".hidden/h.srt", cue("hidden"));
    put("VORL13.XA.ch28.srt",
        "1\n00:00:00,000 --> 00:00:12,000\n(voice VORL13.XA channel 28, 12.0 s: replace with timed lines)\n");
    put("notes.txt", cue("not a subtitle file"));
    EXPECT_EQ(subtitles_load(pack.c_str()), 4);
    EXPECT_EQ(text_at("a", 1500), "upper");
    EXPECT_EQ(text_at("deep", 1500), "depth 4");
    EXPECT_EQ(subtitles_has("deeper"), 0);
    EXPECT_EQ(subtitles_has("h"), 0);
    EXPECT_EQ(subtitles_has("VORL13.XA.ch28"), 0) << "an untouched template";
    EXPECT_EQ(text_at("script", 1500), "from ass");
    const std::string dup = text_at("dup", 1500);
    EXPECT_TRUE(dup == "x" || dup == "y");
    int dups = 0;
    for (const SubtitleTrack& t : subtitle_tracks())
        dups += t.name == "dup";
    EXPECT_EQ(dups, 1);

    // Loading again replaces every track.
    fs::remove(pack + "/a.SRT");
    EXPECT_EQ(subtitles_load(pack.c_str()), 3);
    EXPECT_EQ(subtitles_has("a"), 0);
}

TEST_F(SrtPack, IndexListsTheFilesToLoad)
{
    put("subtitles/index.txt", "# comment\r\nVORL13.XA.ch28.srt\r\n\nmissing.srt\nx.ass\n.srt\nfirst.srt\nfirst.srt\n");
    put("subtitles/VORL13.XA.ch28.srt", cue("listed"));
    put("subtitles/x.ass", cue("x.ass read as SRT"));
    put("subtitles/.srt", cue("short name"));
    put("subtitles/first.srt", cue("twice"));
    put("subtitles/unlisted.srt", cue("never read"));
    EXPECT_EQ(subtitles_load(pack.c_str()), 4);
    EXPECT_EQ(text_at("VORL13.XA.ch28", 1000), "listed");
    EXPECT_EQ(text_at("x.ass", 1000), "x.ass read as SRT");
    EXPECT_EQ(text_at(".srt", 1000), "short name") << "a 4-character line keeps its name";
    EXPECT_EQ(subtitles_has("unlisted"), 0);
    EXPECT_EQ(subtitle_tracks().size(), 4u) << "first.srt, named twice, is one track";
}

// An index may name one large file over and over, by one name or by several (a link to it
// inside the pack, another spelling of its path): it is read and parsed once, one track.
TEST_F(SrtPack, AFileNamedOverAndOverIsOneTrack)
{
    std::string big;
    for (int i = 0; i < 20000; i++)
        big += "1\n00:00:01,000 --> 00:00:02,000\nline " + std::to_string(i) + "\n\n";
    put("subtitles/big.srt", big);
    fs::create_symlink("big.srt", pack + "/subtitles/alias.srt");
    fs::create_hard_link(pack + "/subtitles/big.srt", pack + "/subtitles/hard.srt");
    std::string index;
    for (int i = 0; i < 40; i++)
        index += "big.srt\n";
    index += "./big.srt\nalias.srt\nhard.srt\nsub/../big.srt\n";
    put("subtitles/sub/keep", "");
    put("subtitles/index.txt", index);
    EXPECT_EQ(subtitles_load(pack.c_str()), 1);
    ASSERT_EQ(subtitle_tracks().size(), 1u);
    EXPECT_EQ(subtitle_tracks().front().cues.size(), 20000u);
    // Without the index, the scan finds the three names of the file: one track too.
    fs::remove(pack + "/subtitles/index.txt");
    EXPECT_EQ(subtitles_load(pack.c_str()), 1);
    EXPECT_EQ(subtitle_tracks().size(), 1u);
}

// What one pack may ask of the load is bounded, by its index or by its folder's files:
// the bytes read and parsed, and the cues kept. The files past the bound are passed over
// with one line; those before it load.
TEST_F(SrtPack, APacksWorkIsBounded)
{
    const std::string over = "[vorl] subtitles: the pack asks for more than 64 MiB of subtitle files or 200000 "
                             "cues; the rest is passed over\n";
    // Files of 15 MiB with a cue each: four fit in 64 MiB, the fifth does not.
    const std::string padding(size_t(15) << 20, '\n');
    for (int i = 0; i < 5; i++)
        put("bytes/subtitles/b" + std::to_string(i) + ".srt", cue("b") + padding);
    // Files of 100,000 cues: two fit in 200,000, the third does not.
    std::string many;
    for (int i = 0; i < 100000; i++)
        many += "1\n0:0:1,0 --> 0:0:2,0\nc\n\n";
    for (int i = 0; i < 3; i++)
        put("cues/subtitles/c" + std::to_string(i) + ".srt", many);
    const struct {
        const char* folder;
        const char* index;
        int loaded;
    } cases[] = {
        {"bytes", "b0.srt\nb1.srt\nb2.srt\nb3.srt\nb4.srt\n", 4},
        {"cues", "c0.srt\nc1.srt\nc2.srt\n", 2},
    };
    for (const auto& c : cases) {
        for (const bool indexed : {true, false}) {
            SCOPED_TRACE(std::string(c.folder) + (indexed ? ", by the index" : ", by the scan"));
            const std::string folder = pack + "/" + c.folder;
            fs::remove(folder + "/subtitles/index.txt");
            if (indexed)
                put(std::string(c.folder) + "/subtitles/index.txt", c.index);
            testing::internal::CaptureStdout();
            EXPECT_EQ(subtitles_load(folder.c_str()), c.loaded);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), over);
            EXPECT_EQ(subtitle_tracks().size(), size_t(c.loaded));
        }
    }
}

// A file past the cap of one subtitle file, though within the pack's bytes, is named by
// the index and by the scan: a pack's file that never shows is said.
TEST_F(SrtPack, AFileLargerThanOneMayBeIsNamed)
{
    put("subtitles/real.srt", cue("real"));
    put("subtitles/big.srt", cue("big") + std::string(kSubtitleFileMaxSize, '\n'));
    for (const bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "by the index" : "by the scan");
        if (indexed)
            put("subtitles/index.txt", "real.srt\nbig.srt\n");
        testing::internal::CaptureStdout();
        EXPECT_EQ(subtitles_load(pack.c_str()), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "[vorl] subtitles: subtitles/big.srt passed over: it is larger than 16777216 bytes\n");
    }
}

// A quit asked for while a pack loads ends the load: no file after it is read.
TEST_F(SrtPack, AQuitEndsTheLoad)
{
    put("subtitles/a.srt", cue("a"));
    put("subtitles/b.srt", cue("b"));
    in_fresh_process([&] {
        wait_quit_request();
        EXPECT_EQ(subtitles_load(pack.c_str()), 0);
        EXPECT_TRUE(subtitle_tracks().empty());
    });
}

// A pipe, or a sparse file of 100 GiB, as a subtitle file or as the index is passed over
// like a missing file: nothing waits on the pipe or tries to hold the huge file.
TEST_F(SrtPack, PipesHugeAndMissingFilesAreNotRead)
{
    put("subtitles/real.srt", cue("real"));
    put("subtitles/huge.srt", "");
    fs::resize_file(pack + "/subtitles/huge.srt", uintmax_t(100) << 30);
    const vorl_test::HangGuard guard("a FIFO as a subtitle file, then as the index");
    ASSERT_EQ(mkfifo((pack + "/subtitles/pipe.srt").c_str(), 0644), 0);
    EXPECT_EQ(subtitles_load(pack.c_str()), 1);
    EXPECT_FALSE(text_file_read((pack + "/subtitles/pipe.srt").c_str()));
    EXPECT_FALSE(text_file_read((pack + "/subtitles/huge.srt").c_str()));
    EXPECT_FALSE(text_file_read((pack + "/none.srt").c_str()));
    EXPECT_EQ(*text_file_read((pack + "/subtitles/real.srt").c_str()), cue("real"));
    EXPECT_EQ(subtitles_load((pack + "/missing").c_str()), 0);

    // The same as the index: the folder is scanned as if there were none.
    ASSERT_EQ(mkfifo((pack + "/subtitles/index.txt").c_str(), 0644), 0);
    EXPECT_EQ(subtitles_load(pack.c_str()), 1);
    EXPECT_EQ(text_at("real", 1000), "real");
    fs::remove(pack + "/subtitles/index.txt");
    put("subtitles/index.txt", "real.srt\n");
    fs::resize_file(pack + "/subtitles/index.txt", uintmax_t(100) << 30);
    EXPECT_EQ(subtitles_load(pack.c_str()), 1);
    EXPECT_EQ(text_at("real", 1000), "real");
}

} // namespace
