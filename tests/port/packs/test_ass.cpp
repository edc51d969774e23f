// ASS and SSA scripts converted to cues; ASS scripts made by ffmpeg from SRT files.
#include "port/packs/pack_media.h"
#include "port/packs/subtitles.h"

#include "tests/port/packs/packs_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace launcher_test;

namespace {

// Checks the conversion of ASS and SSA scripts into subtitle cues, from single time fields up to
// whole scripts. A test builds a script as a string, passes it to ass_to_srt under a key, checks
// the returned cue count, then usually reads the loaded cues back through cues_of or
// subtitle_tracks. The loaded tracks outlive a call and are shared by the tests, so the fixture
// frees them before and after each one. The last test compares a script written by ffmpeg with the
// SRT text it came from.
class Ass : public ::testing::Test {
protected:
    void SetUp() override { subtitles_free(); }
    void TearDown() override { subtitles_free(); }
};

// The styles Format line has no Text column; the events one names ten, with Text last. dialogue()
// fills these columns by position, so the two must change together.
const std::string kAssHead = "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\n"
                             "Format: Name, Fontname, Fontsize, PrimaryColour, Bold\n"
                             "Style: Default,Arial,16,&Hffffff,0\n\n[Events]\n"
                             "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

// Nine commas come before the text, one for each column ahead of Text, with Name and Effect left
// empty. Commas inside the text therefore belong to it.
std::string dialogue(const char* start, const char* end, const std::string& text)
{
    return std::string("Dialogue: 0,") + start + "," + end + ",Default,,0,0,0,," + text + "\n";
}

// The cues of the one track loaded, as "start-end:text" lines.
std::string cues_of(const char* key)
{
    // Stays empty when no track has the key, so a missing track shows up as a mismatch.
    std::string out;
    for (const SubtitleTrack& t : subtitle_tracks()) {
        if (t.name != key)
            continue;
        for (const SubtitleCue& c : t.cues)
            out += std::to_string(c.start_ms) + "-" + std::to_string(c.end_ms) + ":" + c.text + "|";
    }
    return out;
}

TEST_F(Ass, TimesInMilliseconds)
{
    // The fraction needs a dot and is read as a decimal: ".5" is 500 ms, ".04" is 40 ms, and
    // digits after the third are dropped. A field that doesn't parse gives -1. The last case,
    // 600000 hours times 3600000 ms, doesn't fit in 32 bits.
    struct Case {
        const char* field;
        int64_t ms;
    } cases[] = {{"0:00:01.50", 1500},
                 {"0:00:01.5", 1500},
                 {"0:00:01.005", 1005},
                 {" 1:02:03.04", 3723040},
                 {"0:00:01.0059", 1005},
                 {"0:00:01", -1},
                 {"0:00:01,50", -1},
                 {"x", -1},
                 {"", -1},
                 {"600000:00:00.00", 2160000000000}};
    for (const Case& c : cases)
        EXPECT_EQ(ass_time_parse(c.field), c.ms) << c.field;
}

TEST_F(Ass, DialogueLinesBecomeCues)
{
    // Four of the eight lines give cues. The others end when they start, hold only override tags
    // and blanks, have too few commas, or are a Comment. Breaks at either end of a text go, a run
    // of them inside becomes one, and \h becomes a blank.
    const std::string script = kAssHead +
        dialogue("0:00:01.50", "0:00:04.00", "Hello, {\\i1}world{\\i0}\\NSecond line") +
        dialogue("0:00:05.00", "0:00:05.00", "end not after start") +
        dialogue("0:00:06.00", "0:00:07.00", "{\\pos(1,2)} {\\b1}  ") +
        dialogue("0:00:08.00", "0:00:09.00", "\\N\\Nfirst\\N\\n\\Nsecond\\hword\\N") +
        dialogue("0:00:10.00", "0:00:11.00", "back\\slash {unclosed \\x trailing\\") +
        "Dialogue: 0,0:00:12.00,0:00:13.00,too few commas\n" +
        "Comment: 0,0:00:14.00,0:00:15.00,Default,,0,0,0,,a comment\n" +
        dialogue("0:00:16.00", "0:00:17.00", "a, b, c\r");
    EXPECT_EQ(ass_to_srt("k", script.c_str()), 4);
    EXPECT_EQ(cues_of("k"),
              "1500-4000:Hello, world\nSecond line|"
              "8000-9000:first\nsecond word|"
              "10000-11000:back\\slash {unclosed \\x trailing\\|"
              "16000-17000:a, b, c|");
}

TEST_F(Ass, SsaScriptAndWindowsLineEnds)
{
    // The first column is Marked instead of Layer, and the later line is written first: the cues
    // must come out ordered by start time.
    const std::string ssa = "[Script Info]\r\nScriptType: v4.00\r\n\r\n[V4 Styles]\r\n"
                            "Format: Name, Fontname, Fontsize, PrimaryColour, TertiaryColour\r\n"
                            "Style: Default,Arial,20,16777215,0\r\n\r\n[Events]\r\n"
                            "Format: Marked, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\r\n"
                            "Dialogue: Marked=0,0:00:02.00,0:00:03.25,Default,,0000,0000,0000,,SSA line\r\n"
                            "Dialogue: Marked=0,0:00:01.00,0:00:01.50,Default,,0000,0000,0000,,earlier\r\n";
    EXPECT_EQ(ass_to_srt("s", ssa.c_str()), 2);
    EXPECT_EQ(cues_of("s"), "1000-1500:earlier|2000-3250:SSA line|");
}

// Columns Start, End, then filler columns, Text last at `text_column`, and one dialogue.
std::string wide_script(int text_column)
{
    // Columns count from zero. For 31, the loop adds 29 fillers (2 to 30), which puts 31 commas
    // before the text.
    std::string format = "[Events]\nFormat: Start, End";
    std::string line = "Dialogue: 0:00:01.00,0:00:02.00";
    for (int c = 2; c < text_column; ++c) {
        format += ", C";
        line += ",";
    }
    return format + ", Text\n" + line + ",text\n";
}

TEST_F(Ass, ScriptsWithoutUsableColumnsGiveNoTrack)
{
    EXPECT_EQ(ass_to_srt("k", wide_script(31).c_str()), 1) << "Text as column 31 is still read";
    // Without this, the track just loaded would still answer to "k" in the subtitles_has check
    // below.
    subtitles_free();
    const std::string body = dialogue("0:00:01.00", "0:00:02.00", "text");
    const std::string cases[] = {
        "[Events]\n" + body, // no Format line
        "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Text, Effect\n" + body,
        "[Events]\nFormat: Layer, Begin, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n" + body,
        "[Events]\nFormat: layer, start, end, style, name, marginl, marginr, marginv, effect, text\n" + body,
        // Columns named by an earlier Format line don't carry over to the events line.
        "[Events]\nFormat: Start, End, Name\nFormat: Layer, Name, Text\nDialogue: 0:00:01.00,0:00:02.00,text\n",
        // A Text column beyond 31 is refused even with enough commas.
        wide_script(33),
    };
    for (const std::string& script : cases) {
        EXPECT_EQ(ass_to_srt("k", script.c_str()), 0) << script;
        EXPECT_EQ(subtitles_has("k"), 0);
    }
    // After the events Format line, a later one changes nothing.
    const std::string twice = kAssHead + "Format: Start, End, Text\n" + body;
    // Had the later Format line counted, Start would be read from the Layer field, "0", which is
    // no time, and the line would give no cue.
    EXPECT_EQ(ass_to_srt("k", twice.c_str()), 1);
}

TEST_F(Ass, LongTextIsCut)
{
    const std::string script = kAssHead + dialogue("0:00:01.00", "0:00:02.00", std::string(3000, 'x'));
    ASSERT_EQ(ass_to_srt("k", script.c_str()), 1);
    EXPECT_EQ(subtitle_tracks()[0].cues[0].text, std::string(2046, 'x'));
}

// ffmpeg writes the ASS form of an SRT file (a styles Format line without Text, times in
// hundredths, italics as override tags, line breaks as \N); converted back it must give
// the SRT file's cues.
TEST_F(Ass, FfmpegScriptsGiveTheSrtCues)
{
    TempDir dir;
    // All times are whole hundredths of a second, so ASS can hold them without rounding.
    const std::string srt = "1\n00:00:01,500 --> 00:00:04,000\nHello, <i>world</i>\nSecond line\n\n"
                            "2\n00:00:04,250 --> 00:00:06,120\nCommas, in, text\n\n"
                            "3\n00:01:02,340 --> 00:01:05,000\nLong hour \xE2\x80\x94 dash\n\n"
                            "4\n01:00:00,000 --> 01:00:02,500\nOverlaps\n\n"
                            "5\n01:00:01,000 --> 01:00:03,000\nthe one before\n";
    write_file(dir / "in.srt", srt);
    const auto r = run({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", dir / "in.srt", dir / "out.ass"});
    ASSERT_EQ(r.code, 0) << "ffmpeg: " << r.err;
    const std::string ass = read_file(dir / "out.ass");
    ASSERT_NE(ass.find("Dialogue:"), std::string::npos) << ass;

    // Both tracks stay loaded together, so each needs its own key for cues_of to tell them apart.
    ASSERT_EQ(srt_parse("from-srt", srt.c_str()), 5);
    const char* body = ass.c_str();
    // Steps over a UTF-8 byte order mark, three bytes long, if the script starts with one.
    if (ass.starts_with("\xEF\xBB\xBF"))
        body += 3;
    ASSERT_EQ(ass_to_srt("from-ass", body), 5) << ass;
    std::string expected = cues_of("from-srt");
    // The SRT cues keep their italic tags while the ASS override tags are dropped, so the tags are
    // cut from the expected text before comparing.
    for (const char* tag : {"<i>", "</i>"}) {
        for (size_t at; (at = expected.find(tag)) != std::string::npos;)
            expected.erase(at, std::strlen(tag));
    }
    EXPECT_EQ(cues_of("from-ass"), expected) << ass;
}

} // namespace
