// The dub player heard through the XA source: the pack scan, switching with the media
// key, missing and damaged dubs leaving the game's XA audio, the voice pack switched off,
// a dub shorter than its media, the log lines, and dubs following the disc position
// through the media index as the frame hook asks it.
#include "port/host/host_hooks.h"
#include "port/packs/dubs.h"
#include "port/packs/pack_keep.h"
#include "port/packs/pack_media.h"
#include "port/packs/media_index.h"

#include "tests/port/packs/dub_test_kit.h"
#include "tests/support/hang_guard.h"
#include "tests/support/planted.h"

#include <gtest/gtest.h>

#include <cstring>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>

using namespace dub_test;

namespace {

constexpr int kFrames = 100000; // what one play pulls, a little over 2.2 s
// A case that starts decoder children (each confined, under a sanitizer, on a busy
// machine) has more room before it counts as hung than one that opens files.
constexpr unsigned kDecoderCaseSeconds = 2 * vorl_test::kCaseHangSeconds;
const uint8_t kUnity[4] = {128, 0, 0, 128};

// The fake CD layer the media index asks.
struct FakeCd {
    int stream = -1;
    int channel = -1;
    int position = 0;
};
FakeCd g_cd;
const MediaCdQueries kFakeQueries = {
    [] { return g_cd.stream; },
    [] { return g_cd.channel; },
    [] { return g_cd.position; },
};

// Fresh XA audio of the same sectors every time, pulled the way the mixer pulls it: with
// a dub current, what comes out is the dub.
std::vector<int16_t> play(int frames = kFrames)
{
    vorl_xa_reset();
    for (uint8_t seed = 0; vorl_xa_queued_seconds() * XA_OUTPUT_RATE < frames; seed++) {
        const std::vector<uint8_t> s = xa_sector(28, seed);
        vorl_xa_queue_sector(s.data());
    }
    std::vector<int16_t> out(2 * (size_t)frames);
    for (int at = 0; at < frames; at += 1024)
        vorl_xa_pull(out.data() + 2 * at, std::min(1024, frames - at));
    return out;
}

std::vector<int16_t> head(const std::vector<int16_t>& pcm, int frames)
{
    return std::vector<int16_t>(pcm.begin(), pcm.begin() + 2 * std::min<ptrdiff_t>(frames, pcm.size() / 2));
}

// What a file gives from time_ms on, read straight from its stream.
std::vector<int16_t> decoded(const std::string& path, int64_t time_ms, int frames = kFrames)
{
    std::string why;
    DubStream* s = dub_stream_open(path.c_str(), why);
    EXPECT_TRUE(s) << path << ": " << why;
    std::vector<int16_t> out(2 * (size_t)frames, 0);
    if (s) {
        if (time_ms > 0)
            dub_stream_seek(s, time_ms);
        for (int at = 0; at < frames; at += 1024)
            dub_stream_read(s, out.data() + 2 * at, std::min(1024, frames - at));
    }
    dub_stream_close(s);
    return out;
}

class DubPlayer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        vorl_xa_set_override(nullptr, nullptr);
        set_up_xa();
        xa_reference = new std::vector<int16_t>(play());
        pack = new TempDir;
        // Clicks at 3.0 s (22050 Hz mono) and 1.0 s (44100 Hz stereo), a tone and a
        // tenth of a second.
        make_click(*pack / "VORL13.XA.ch28.ogg", 22050, 1, 88200, 66150);
        make_click(*pack / "ENDROLL1.STR.ogg", 44100, 2, 88200, 44100);
        make_tone(*pack / "TONE.ogg", 44100, 2, 3.0, {"sine", "440", "sine", "550"});
        make_tone(*pack / "SHORT.ogg", 44100, 2, 0.1);
    }
    static void TearDownTestSuite()
    {
        dubs_load(nullptr);
        delete pack;
        delete xa_reference;
    }
    static void set_up_xa()
    {
        vorl_xa_set_start_delay(0);
        vorl_xa_set_volume(1.0f);
        vorl_xa_set_mute(0);
        vorl_xa_set_attenuation(kUnity);
    }
    void SetUp() override
    {
        set_up_xa();
        dubs_load(nullptr);
        log.take();
    }
    void TearDown() override
    {
        dubs_load(nullptr);
        media_index_set_cd_queries(nullptr);
        media_index_reset();
    }
    static std::string path(const char* key) { return *pack / (std::string(key) + ".ogg"); }
    static bool hears_xa(int frames = kFrames) { return play(frames) == head(*xa_reference, frames); }

    static TempDir* pack;
    static std::vector<int16_t>* xa_reference;
    DubLog log;
};
TempDir* DubPlayer::pack = nullptr;
std::vector<int16_t>* DubPlayer::xa_reference = nullptr;

TEST_F(DubPlayer, ScansOggFilesFourLevelsDeep)
{
    TempDir dir;
    const std::string long_name(70, 'L');
    const char* files[] = {"A.ogg",
                           "b.OGG",
                           "C.Ogg",
                           ".ogg",
                           ".hidden.ogg",
                           "x.ogg",
                           "notes.txt",
                           "ogg",
                           "a.ogg.bak",
                           "one/two/three/four/deep4.ogg",
                           "e1/e2/e3/e4/e5/deep5.ogg",
                           "folder.ogg/inner.ogg",
                           "p/SAME.ogg",
                           "q/SAME.ogg",
                           ".git/HIDDEN.ogg"};
    for (const char* f : files) {
        fs::create_directories(fs::path(dir / f).parent_path());
        write_file(dir / f, "not looked into by the scan");
    }
    write_file(dir / (long_name + ".ogg"), "");
    const vorl_test::HangGuard guard("the scan beside a FIFO");
    ASSERT_EQ(mkfifo((dir / "pipe.ogg").c_str(), 0600), 0); // no dub: not listed
    dubs_load(dir.str().c_str());
    std::vector<std::string> names;
    for (const DubFile& f : dubs_list())
        names.push_back(f.name);
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected = {"A",     "C", std::string(63, 'L'), "SAME", "SAME", "b", "deep4",
                                               "inner", "x"};
    EXPECT_EQ(names, expected);
    for (const DubFile& f : dubs_list())
        EXPECT_TRUE(fs::exists(f.path)) << f.path;
    EXPECT_TRUE(dubs_has("deep4"));
    EXPECT_TRUE(dubs_has("SAME"));
    EXPECT_FALSE(dubs_has("deep5"));
    EXPECT_FALSE(dubs_has("a"));
    EXPECT_FALSE(dubs_has(""));
    EXPECT_FALSE(dubs_has(nullptr));
    EXPECT_FALSE(dubs_has("A.ogg"));
    dubs_load(nullptr);
    EXPECT_TRUE(dubs_list().empty());
    EXPECT_FALSE(dubs_has("A"));
}

// A dub pack put into the folder by hand costs what an installed one may: the scan lists
// at most the pack's bound of files and folders and says it passed over the rest, and a
// key is found without a walk of the list.
TEST_F(DubPlayer, TheScanStopsAtThePacksBound)
{
    TempDir dir;
    for (int i = 0; i < 30; i++)
        write_file(dir / ("D" + std::to_string(i) + ".ogg"), "");
    const PackBounds saved = pack_bounds;
    pack_bounds.entries = 10;
    testing::internal::CaptureStdout();
    dubs_load(dir.str().c_str());
    const std::string said = testing::internal::GetCapturedStdout();
    pack_bounds = saved;
    EXPECT_EQ(dubs_list().size(), 10u);
    EXPECT_NE(said.find("[vorl] dubs: the pack holds more than 10 files and folders; the rest are passed over\n"),
              std::string::npos) << said;
    for (const DubFile& f : dubs_list())
        EXPECT_TRUE(dubs_has(f.name)) << f.name;
    dubs_load(nullptr);
    EXPECT_FALSE(dubs_has("D0"));
}

TEST_F(DubPlayer, SwitchesWithTheMediaKey)
{
    dubs_load(pack->str().c_str());
    EXPECT_TRUE(hears_xa()) << "nothing plays before a key";
    dub_update("TONE", 0);
    EXPECT_EQ(log.take(), std::vector<std::string> {"dub: playing TONE.ogg from 0 ms"});
    EXPECT_EQ(play(), decoded(path("TONE"), 0));
    // The same key goes on where it was: no second open, the dub is not restarted.
    dub_update("TONE", 2267);
    EXPECT_TRUE(log.take().empty());
    const std::vector<int16_t> whole = decoded(path("TONE"), 0, kFrames + 22050);
    EXPECT_EQ(play(22050), std::vector<int16_t>(whole.begin() + 2 * kFrames, whole.end()));
    // Nothing plays: the dub ends and the game's audio is back.
    dub_update(nullptr, 0);
    EXPECT_EQ(log.take(), std::vector<std::string> {"dub: TONE ended after 2.8 s of dub audio"});
    EXPECT_TRUE(hears_xa());
    // Another key opens its dub at the media's time.
    dub_update("TONE", 1000);
    EXPECT_EQ(log.take(), std::vector<std::string> {"dub: playing TONE.ogg from 1000 ms"});
    EXPECT_EQ(play(), decoded(path("TONE"), 1000));
    dub_update("ENDROLL1.STR", 0);
    EXPECT_EQ(log.take(),
              (std::vector<std::string> {"dub: TONE ended after 2.0 s of dub audio",
                                         "dub: playing ENDROLL1.STR.ogg from 0 ms"}));
    dub_report_at_exit();
    EXPECT_EQ(log.take(),
              std::vector<std::string> {"dub: ENDROLL1.STR still playing at exit, 0.0 s of dub audio supplied"});
}

// A key without a dub, a file gone since the scan, and damaged files all leave the game's
// XA audio; the damaged and missing ones say why, once per change of media.
TEST_F(DubPlayer, MissingOrDamagedDubsLeaveTheXaAudio)
{
    TempDir dir;
    const std::string good = read_file(path("TONE"));
    const std::vector<size_t> pages = page_offsets(good);
    std::string flipped = good;
    const size_t middle = pages[pages.size() / 2];
    const size_t in_body = middle + 27 + (uint8_t)good[middle + 26] + 3;
    flipped[in_body] = (char)(flipped[in_body] ^ 0x01);
    write_file(dir / "GOOD.ogg", good);
    write_file(dir / "CUT.ogg", good.substr(0, good.size() * 2 / 3));
    write_file(dir / "FLIP.ogg", flipped);
    write_file(dir / "GONE.ogg", good);
    write_file(dir / "PIPE.ogg", good);
    dubs_load(dir.str().c_str());
    fs::remove(dir / "GONE.ogg");
    // Swapped for a FIFO after the scan: refused at once when its media plays, never
    // waited on by the game.
    fs::remove(dir / "PIPE.ogg");
    ASSERT_EQ(mkfifo((dir / "PIPE.ogg").c_str(), 0600), 0);
    const struct {
        const char* key;
        const char* logged; // start of the line, or null for none
    } cases[] = {
        {"ABSENT", nullptr},
        {"GONE", "dub: GONE.ogg not played, the game's audio stays: cannot be opened"},
        {"PIPE", "dub: PIPE.ogg not played, the game's audio stays: not a regular file"},
        {"CUT", "dub: CUT.ogg not played, the game's audio stays: cut off inside a page at byte "},
        {"FLIP", "dub: FLIP.ogg not played, the game's audio stays: damaged page (wrong checksum) at byte "},
    };
    for (const auto& c : cases) {
        VORL_HANG_CASE(c.key, kDecoderCaseSeconds);
        dub_update("GOOD", 0);
        EXPECT_FALSE(hears_xa(4096)) << "the good dub plays";
        log.take();
        dub_update(c.key, 1000);
        const std::vector<std::string> lines = log.take();
        ASSERT_EQ(lines.size(), 2u - (c.logged ? 0 : 1));
        EXPECT_EQ(lines[0].rfind("dub: GOOD ended after ", 0), 0u);
        if (c.logged) {
            EXPECT_EQ(lines[1].rfind(c.logged, 0), 0u) << lines[1];
        }
        EXPECT_TRUE(hears_xa());
        dub_update(c.key, 1500);
        EXPECT_TRUE(log.take().empty()) << "not tried again while the media goes on";
    }
}

// The decoder is a process the game can lose: whether it dies, hangs, talks nonsense or
// reaches beyond its confinement, the dub stops with a line naming its file, the game's
// XA audio plays from the next frame on, and the media is not tried again while it goes
// on. The stand-in decoder misbehaves as each file's comment tells it, after a header and
// 8192 frames of a quiet tone, or at once for the header.
TEST_F(DubPlayer, ADecoderThatFailsLeavesTheGameItsAudio)
{
    dub_decoder_use(VORL_DUB_DECODER_STUB);
    struct Restore {
        ~Restore() { dub_decoder_use(built_decoder()); }
    } restore;
    TempDir dir;
    const struct {
        const char* key;
        const char* line; // the "dub: " line, less the cause
        std::vector<std::string> causes; // any one of them ends the line
    } cases[] = {
        // A sanitizer's build reports the fault and exits with its own code.
        {"crash", "dub: crash.ogg stopped after 0.2 s, the game's audio plays: ",
         {"the decoder died of signal 11 (Segmentation fault)", "the decoder stopped with exit code 1"}},
        {"hang", "dub: hang.ogg stopped after 0.2 s, the game's audio plays: ",
         {"the decoder hung (no answer within 4 s)"}},
        {"garbage", "dub: garbage.ogg stopped after 0.2 s, the game's audio plays: ",
         {"the decoder answered out of shape (a block of 5000 frames)"}},
        {"syscall", "dub: syscall.ogg stopped after 0.2 s, the game's audio plays: ",
         {"the decoder died of signal 31 (Bad system call)"}},
        {"badheader", "dub: badheader.ogg not played, the game's audio stays: ",
         {"the decoder answered out of shape (0 channels)"}},
    };
    for (const auto& c : cases)
        ASSERT_NO_FATAL_FAILURE(make_tone(dir / (std::string(c.key) + ".ogg"), 44100, 2, 1.0, {"sine", "440"},
                                          std::string("VORLSTUB=") + c.key));
    ASSERT_NO_FATAL_FAILURE(make_tone(dir / "sound.ogg", 44100, 2, 1.0));
    dubs_load(dir.str().c_str());
    for (const auto& c : cases) {
        VORL_HANG_CASE(c.key, kDecoderCaseSeconds);
        dub_update("sound", 0);
        EXPECT_FALSE(hears_xa(4096)) << "a sound file plays through the stand-in";
        log.take();
        dub_update(c.key, 0);
        play(); // to the failure, and silence after it
        dub_update(c.key, 100); // the next frame
        const std::vector<std::string> lines = log.take();
        ASSERT_FALSE(lines.empty());
        const std::string& line = lines.back();
        EXPECT_EQ(line.rfind(c.line, 0), 0u) << line;
        const std::string cause = line.substr(std::min(line.size(), std::strlen(c.line)));
        EXPECT_NE(std::find(c.causes.begin(), c.causes.end(), cause), c.causes.end()) << line;
        EXPECT_TRUE(hears_xa());
        dub_update(c.key, 200);
        EXPECT_TRUE(log.take().empty()) << "not tried again while the media goes on";
        EXPECT_TRUE(hears_xa());
    }
}

// A dub the scan found as a file and that was then swapped for a link leading out of the
// pack (to a tone that would play) is refused when its media comes: the file is opened
// beneath the pack's folder then, not by the path the scan saw.
TEST_F(DubPlayer, ADubSwappedForALinkAfterTheScanIsRefused)
{
    TempDir dir;
    const std::string pack = dir / "pack", outside = dir / "outside";
    fs::create_directories(pack);
    fs::create_directories(outside);
    ASSERT_NO_FATAL_FAILURE(make_tone(outside + "/TONE.ogg", 44100, 2, 1.0));
    const struct {
        const char* key;
        std::string target;
    } cases[] = {{"ABS", outside + "/TONE.ogg"}, {"REL", "../outside/TONE.ogg"}};
    for (const auto& c : cases)
        fs::copy_file(outside + "/TONE.ogg", pack + "/" + c.key + ".ogg");
    dubs_load(pack.c_str());
    ASSERT_EQ(dubs_list().size(), 2u);
    for (const auto& c : cases) {
        fs::remove(pack + "/" + c.key + ".ogg");
        fs::create_symlink(c.target, pack + "/" + c.key + ".ogg");
    }
    vorl_test::for_both_resolvers([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.key);
            log.take();
            dub_update(c.key, 0);
            EXPECT_EQ(log.take(), std::vector<std::string> {std::string("dub: ") + c.key +
                                                            ".ogg not played, the game's audio stays: a link "
                                                            "leading outside the pack"});
            EXPECT_TRUE(hears_xa(4096));
            dub_update(nullptr, 0);
        }
    });
}

// Tones with a few bytes changed and their pages' checksums made right, as a stranger's
// pack brings them (the dub fuzz target's seeds, some of which break stb_vorbis): each
// plays, or is refused, or its decoder fails and the dub stops with its line; the game
// goes on with its own audio after every one of them.
TEST_F(DubPlayer, CraftedFilesPlayOrStopWithoutHarm)
{
    TempDir seeds, dir;
    ASSERT_NO_FATAL_FAILURE(tool({"python3", std::string(VORL_PACKS_TEST_DIR) + "/make_dub_seeds.py", seeds.str()}));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(seeds.str()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_GE(names.size(), 30u);
    for (const std::string& name : names)
        write_file(dir / (name + ".ogg"), read_file(seeds / name).substr(1));
    dubs_load(dir.str().c_str());
    int stopped = 0;
    for (const std::string& name : names) {
        VORL_HANG_CASE(name, kDecoderCaseSeconds);
        dub_update(name.c_str(), 0);
        play(8192);
        dub_update(name.c_str(), 200);
        for (const std::string& line : log.take()) {
            EXPECT_NE(line.find(" " + name + ".ogg "), std::string::npos) << line;
            if (line.find("the game's audio") != std::string::npos) {
                stopped++;
                EXPECT_TRUE(hears_xa(8192)) << line;
            }
        }
        dub_update(nullptr, 0);
        log.take();
        EXPECT_TRUE(hears_xa(4096));
    }
    RecordProperty("stopped", stopped);
}

TEST_F(DubPlayer, TheVoicePackSwitchedOffBringsBackTheGameVoices)
{
    for (const char* off : {(const char*)nullptr, ""}) {
        dubs_load(pack->str().c_str());
        dub_update("TONE", 0);
        EXPECT_FALSE(hears_xa());
        log.take();
        dubs_load(off);
        EXPECT_EQ(log.take(), std::vector<std::string> {"dub: TONE ended after 2.3 s of dub audio"});
        EXPECT_TRUE(hears_xa());
        dub_update("TONE", 700);
        EXPECT_TRUE(hears_xa()) << "no pack, no dub";
        // The pack back on while the media goes on: the dub comes back at the media's time.
        dubs_load(pack->str().c_str());
        dub_update("TONE", 700);
        EXPECT_EQ(play(), decoded(path("TONE"), 700));
        dubs_load(nullptr);
    }
}

TEST_F(DubPlayer, AnotherPackKeepsTheDubThatPlays)
{
    TempDir other;
    dubs_load(pack->str().c_str());
    dub_update("TONE", 0);
    const std::vector<int16_t> whole = decoded(path("TONE"), 0, 2 * kFrames);
    EXPECT_EQ(play(), head(whole, kFrames));
    dubs_load(other.str().c_str());
    EXPECT_FALSE(dubs_has("TONE"));
    EXPECT_EQ(play(), std::vector<int16_t>(whole.begin() + 2 * kFrames, whole.end()));
    // At the next change of media the new list holds.
    dub_update(nullptr, 0);
    dub_update("TONE", 0);
    EXPECT_TRUE(hears_xa());
}

TEST_F(DubPlayer, ADubShorterThanItsMediaLeavesSilence)
{
    dubs_load(pack->str().c_str());
    dub_update("SHORT", 0);
    const std::vector<int16_t> got = play();
    EXPECT_EQ(head(got, 4410), head(decoded(path("SHORT"), 0), 4410));
    EXPECT_TRUE(std::all_of(got.begin() + 2 * 4410, got.end(), [](int16_t v) { return v == 0; }))
        << "silence until the media changes";
    EXPECT_EQ(vorl_xa_frames_played(), kFrames) << "the XA audio is used up all the same";
    dub_update(nullptr, 0);
    EXPECT_EQ(log.take().back(), "dub: SHORT ended after 0.1 s of dub audio");
}

// The frame hook's way: the media index names what the disc plays and how far in, the
// track key finds the dub, and the dub starts at that point of its file, so a click
// placed in the dub lands where the disc position puts it.
TEST_F(DubPlayer, DubsFollowTheDiscPosition)
{
    const std::string discs = media_discs();
    std::map<std::string, int> lba;
    {
        std::istringstream layout(read_file(discs + "/layout.txt"));
        int disc, sectors, start;
        std::string file;
        while (layout >> disc >> file >> start >> sectors)
            lba[std::to_string(disc) + " " + file] = start;
    }
    media_index_build((discs + "/disc1.bin").c_str(), nullptr);
    media_index_set_cd_queries(&kFakeQueries);
    dubs_load(pack->str().c_str());
    const long xa_click = loudest_frame(oggdec_pcm(path("VORL13.XA.ch28")), 1);
    const long movie_click = loudest_frame(oggdec_pcm(path("ENDROLL1.STR")), 2);
    ASSERT_NEAR(xa_click, 66150, 1);
    ASSERT_NEAR(movie_click, 44100, 1);
    const int xa = lba.at("1 XA/VORL13.XA"), movie = lba.at("1 MOVIE/ENDROLL1.STR");

    const struct {
        FakeCd cd;
        const char* line; // the step's last log line, null for no new dub
        long click; // output frame of the click, -1 for the game's XA audio
    } steps[] = {
        // One second (150 sectors) into channel 28: the click 3 s into the dub is heard 2 s
        // on, two output frames for each 22050 Hz frame after the one it starts from.
        {{-1, 28, xa + 150}, "dub: playing VORL13.XA.ch28.ogg from 1000 ms", 2 * (xa_click - 22050 + 1)},
        {{movie + 75, -1, 0}, "dub: playing ENDROLL1.STR.ogg from 500 ms", movie_click - 22050},
        {{-1, 5, xa + 10}, nullptr, -1}, // channel 5 has no dub: the game's audio
        {{movie, -1, 0}, "dub: playing ENDROLL1.STR.ogg from 0 ms", movie_click},
        {{-1, -1, 0}, nullptr, -1}, // nothing plays
        {{-1, 28, xa + 225}, "dub: playing VORL13.XA.ch28.ogg from 1500 ms", 2 * (xa_click - 33075 + 1)},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::to_string(step.cd.stream) + " " + std::to_string(step.cd.channel) + " " +
                     std::to_string(step.cd.position));
        g_cd = step.cd;
        char name[48] = "";
        int64_t ms = 0;
        const bool playing = media_now_playing(0, name, sizeof name, &ms) != 0;
        dub_update(playing ? xa_track_key(name, dubs_has) : nullptr, ms);
        const std::vector<std::string> lines = log.take();
        if (step.line) {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), step.line);
        } else {
            for (const std::string& l : lines)
                EXPECT_EQ(l.find("playing"), std::string::npos) << l;
        }
        if (step.click < 0) {
            EXPECT_TRUE(hears_xa());
        } else {
            const std::vector<int16_t> got = play();
            EXPECT_EQ(loudest_frame(got, 2, 0), step.click);
            EXPECT_EQ(loudest_frame(got, 2, 1), step.click);
        }
    }
    // The same media going on keeps its dub: no new line.
    g_cd = {-1, 28, xa + 250};
    char name[48];
    int64_t ms;
    ASSERT_TRUE(media_now_playing(0, name, sizeof name, &ms));
    dub_update(xa_track_key(name, dubs_has), ms);
    EXPECT_TRUE(log.take().empty());
}

} // namespace
