// The decoder's answers taken as a stranger's: a stand-in decoder answers out of shape in
// each way the wire format allows (a count below zero or past a block, a rate past the
// highest, no channels), takes its time a byte at a time or in halves each in time but
// the whole late, maps memory executable, talks on its standard error; each ends the dub
// with its reason, and nothing it says reaches the game's memory beside the buffer, its
// audio thread's time or the player's terminal.
#include "port/packs/dubs.h"

#include "base/wait.h"

#include "tests/base/fresh_process.h"
#include "tests/port/packs/dub_test_kit.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace dub_test;

namespace {

struct StreamCloser {
    void operator()(DubStream* s) const { dub_stream_close(s); }
};
using Stream = std::unique_ptr<DubStream, StreamCloser>;

// Frames the stream gives until it ends or fails, read as the XA source asks.
long frames_given(DubStream* s)
{
    int16_t buf[2 * 1000];
    long total = 0;
    for (int n = 1000; n == 1000; total += n)
        n = dub_stream_read(s, buf, 1000);
    return total;
}

constexpr long kStubFrames = 8 * 1024; // the stand-in's tone before it misbehaves

TEST(DubAnswers, EachAnswerOutOfShapeEndsTheDubWithItsReason)
{
    UseStub stub;
    TempDir dir;
    const std::string hung = "the decoder hung (no answer within 4 s)";
    const std::string filtered = "the decoder died of signal 31 (Bad system call)";
    const struct {
        const char* word;
        std::string refused; // the reason the open gives; empty when it opens
        std::string failure; // the reason the stream ends; empty when it plays to its end
        long frames; // it gives
    } cases[] = {
        {"negative", "", "the decoder answered out of shape (a block of -1 frames)", kStubFrames},
        {"oversize", "", "the decoder answered out of shape (a block of 1025 frames)", kStubFrames},
        {"garbage", "", "the decoder answered out of shape (a block of 5000 frames)", kStubFrames},
        {"badheader", "the decoder answered out of shape (0 channels)", "", 0},
        {"fastrate", "the decoder answered out of shape (a rate of 384001 Hz)", "", 0},
        // The highest rate plays: 8192 frames at 384000 Hz are 940 at 44100 Hz.
        {"toprate", "", "", 940},
        {"hang", "", hung, kStubFrames},
        // Every byte in time for a read, not for the answer.
        {"trickle", "", hung, kStubFrames},
        {"syscall", "", filtered, kStubFrames},
        {"exec-mmap", "", filtered, kStubFrames},
        {"exec-mprotect", "", filtered, kStubFrames},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        const std::string path = dir / (std::string(c.word) + ".ogg");
        ASSERT_NO_FATAL_FAILURE(make_tone(path, 44100, 2, 1.0, {"sine", "440"}, std::string("VORLSTUB=") + c.word));
        const HangGuard guard(c.word, 120);
        std::string problem;
        const Stream s(dub_stream_open(path.c_str(), problem));
        EXPECT_EQ(problem, c.refused);
        if (!s)
            continue;
        EXPECT_NEAR(frames_given(s.get()), c.frames, 1);
        const std::string* failure = dub_stream_failure(s.get());
        EXPECT_EQ(failure ? *failure : std::string(), c.failure);
    }
}

// An answer (a header with its first block, a block's count with its frames) has one
// deadline however it comes in parts: a decoder whose every part comes in time by itself,
// the whole answer late, is given up after the first deadline. The stream then stays given
// up: what the decoder sends afterwards is never played, and no read waits for it.
TEST(DubAnswers, AnAnswerInLateHalvesIsGivenUpAtTheFirstDeadline)
{
    // Each half comes a second after the one before: in time by itself, the two not.
    UseStub stub(1400);
    TempDir dir;
    const std::string hung = "the decoder hung (no answer within 1 s)";
    const struct {
        const char* word;
        std::string refused;
        long frames;
    } cases[] = {
        {"slowstart", hung, 0},
        {"slowblock", "", kStubFrames},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        const std::string path = dir / (std::string(c.word) + ".ogg");
        ASSERT_NO_FATAL_FAILURE(make_tone(path, 44100, 2, 1.0, {"sine", "440"}, std::string("VORLSTUB=") + c.word));
        const HangGuard guard(c.word, 120);
        std::string problem;
        const Stream s(dub_stream_open(path.c_str(), problem));
        EXPECT_EQ(problem, c.refused);
        if (!s)
            continue;
        EXPECT_EQ(frames_given(s.get()), c.frames);
        const std::string* failure = dub_stream_failure(s.get());
        EXPECT_EQ(failure ? *failure : std::string(), hung);
        // Later reads take nothing of what the decoder still sends.
        EXPECT_EQ(frames_given(s.get()), 0);
        EXPECT_EQ(frames_given(s.get()), 0);
        failure = dub_stream_failure(s.get());
        EXPECT_EQ(failure ? *failure : std::string(), hung);
    }
}

// What a decoder writes on its standard error (a crafted file's report, say) is no line of
// the game's: it never reaches the terminal the game was started from.
TEST(DubAnswers, TheDecodersStandardErrorNeverReachesTheTerminal)
{
    UseStub stub;
    TempDir dir;
    const std::string path = dir / "talks.ogg";
    ASSERT_NO_FATAL_FAILURE(make_tone(path, 44100, 2, 1.0, {"sine", "440"}, "VORLSTUB=stderr"));
    testing::internal::CaptureStderr();
    std::string problem;
    Stream s(dub_stream_open(path.c_str(), problem));
    EXPECT_TRUE(s) << problem;
    s.reset();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("VORL-STUB-STDERR"), std::string::npos) << err;
}

// A read of a given-up stream ends at once, however long the deadline (a thread waiting
// for its decoder is let go: the dub player's test shows that).
TEST(DubAnswers, AGivenUpStreamStopsWaitingAtOnce)
{
    UseStub stub(600 * 1000);
    TempDir dir;
    const std::string path = dir / "hang.ogg";
    ASSERT_NO_FATAL_FAILURE(make_tone(path, 44100, 2, 1.0, {"sine", "440"}, "VORLSTUB=hang"));
    std::string why;
    const Stream s(dub_stream_open(path.c_str(), why));
    ASSERT_TRUE(s) << why;
    const HangGuard guard("a read of a given-up stream", 60);
    dub_stream_give_up(s.get());
    EXPECT_EQ(frames_given(s.get()), 0) << "the blocks waiting in the pipe are given up too";
    ASSERT_TRUE(dub_stream_failure(s.get()));
    EXPECT_EQ(*dub_stream_failure(s.get()), "the wait for the decoder was given up");
}

// A quit the player asks for (SIGTERM, the window's close) ends a wait for the decoder at
// once, on the main thread (a dub starting) as on the audio thread, whatever the deadline.
TEST(DubAnswers, AQuitEndsTheWaitForTheDecoder)
{
    TempDir dir;
    const std::string path = dir / "hang.ogg";
    ASSERT_NO_FATAL_FAILURE(make_tone(path, 44100, 2, 1.0, {"sine", "440"}, "VORLSTUB=hang"));
    in_fresh_process([&] {
        const UseStub stub(600 * 1000);
        std::string why;
        const Stream s(dub_stream_open(path.c_str(), why));
        ASSERT_TRUE(s) << why;
        const HangGuard guard("a wait for the decoder after a quit", 60);
        wait_quit_request();
        EXPECT_EQ(frames_given(s.get()), 0);
        ASSERT_TRUE(dub_stream_failure(s.get()));
        EXPECT_EQ(*dub_stream_failure(s.get()), "the wait for the decoder was given up");
        std::string problem;
        EXPECT_FALSE(Stream(dub_stream_open(path.c_str(), problem)));
        EXPECT_EQ(problem, "the wait for the decoder was given up");
    });
}

} // namespace
