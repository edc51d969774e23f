#pragma once

// Shared by the dub tests: Ogg Vorbis files made at test time by sox and oggenc (tones,
// and clicks at a known sample), oggdec's decoding as the peer, damaged copies, XA audio
// sectors built by hand, and the "dub: " lines of SDL's log.

#include "tests/port/packs/packs_test_util.h"

#include "console/xa/xa.h"
#include "port/packs/dub_process.h"

#include <SDL.h>

#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <unistd.h>
#include <cstdlib>
#include <string>
#include <vector>

namespace dub_test {

using namespace launcher_test;

// The decoder program of this build: a test program doesn't lie beside it as the game
// does. Chosen when the test program starts, before any test opens a dub.
inline std::string built_decoder() { return std::string(VORL_HOST_TEST_BUILD_DIR) + "/vorl-dub-decoder"; }
inline const bool kBuiltDecoderChosen = (dub_decoder_use(built_decoder()), true);

// While it lives, a wait that never ends fails the test program within `seconds`, naming
// what hung, instead of waiting for the test run's time-out. One at a time.
class HangGuard {
public:
    HangGuard(const char* what, unsigned seconds)
    {
        std::snprintf(message(), kMessageSize, "\nhang guard: %s did not end within %u s\n", what, seconds);
        std::signal(SIGALRM, &HangGuard::fire);
        alarm(seconds);
    }
    ~HangGuard()
    {
        alarm(0);
        std::signal(SIGALRM, SIG_DFL);
    }
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

private:
    static constexpr size_t kMessageSize = 256;
    static char* message()
    {
        static char text[kMessageSize];
        return text;
    }
    static void fire(int)
    {
        if (write(STDERR_FILENO, message(), std::strlen(message())) < 0) {
            // Nothing more to say.
        }
        _exit(1);
    }
};

// The stand-in decoder (dub_decoder_stub.cpp) while it lives, and the answers' deadline.
class UseStub {
public:
    explicit UseStub(int deadline_ms = 0)
    {
        dub_decoder_use(VORL_DUB_DECODER_STUB);
        dub_decoder_set_deadline_ms(deadline_ms);
    }
    ~UseStub()
    {
        dub_decoder_use(built_decoder());
        dub_decoder_set_deadline_ms(0);
    }
    UseStub(const UseStub&) = delete;
    UseStub& operator=(const UseStub&) = delete;
};

// Runs a peer tool; one that is missing or fails fails the test.
inline void tool(const std::vector<std::string>& argv)
{
    const host_test::RunResult r = run(argv);
    ASSERT_EQ(r.code, 0) << argv[0] << " failed (sox and vorbis-tools must be installed): " << r.err;
}

// Encodes a WAV file as Ogg Vorbis at quality 6, with a comment ("KEY=value") when given.
inline void encode(const std::string& wav, const std::string& ogg, const std::string& comment = "")
{
    std::vector<std::string> argv = {"oggenc", "-Q", "-q", "6", "-o", ogg};
    if (!comment.empty())
        argv.insert(argv.end(), {"-c", comment});
    argv.push_back(wav);
    tool(argv);
}

// A tone made by sox ("synth" arguments, e.g. {"sine", "440"}) at rate with channels.
inline void make_tone(const std::string& ogg, int rate, int channels, double seconds,
                      const std::vector<std::string>& synth = {"sine", "440"}, const std::string& comment = "")
{
    const std::string wav = ogg + ".wav";
    std::vector<std::string> argv = {"sox", "-n", "-r",    std::to_string(rate),   "-c", std::to_string(channels), "-b",
                                     "16",  wav,  "synth", std::to_string(seconds)};
    argv.insert(argv.end(), synth.begin(), synth.end());
    argv.insert(argv.end(), {"vol", "0.5"});
    ASSERT_NO_FATAL_FAILURE(tool(argv));
    ASSERT_NO_FATAL_FAILURE(encode(wav, ogg, comment));
    fs::remove(wav);
}

// Silence with one loud click at frame `at` on every channel; sox turns the raw samples
// into the WAV that oggenc reads.
inline void make_click(const std::string& ogg, int rate, int channels, int frames, int at)
{
    const std::string raw = ogg + ".raw", wav = ogg + ".wav";
    std::string pcm(2 * (size_t)channels * (size_t)frames, '\0');
    for (int c = 0; c < channels; c++) {
        const size_t i = 2 * ((size_t)at * (size_t)channels + (size_t)c);
        pcm[i] = (char)0x00;
        pcm[i + 1] = (char)0x60; // 24576
    }
    write_file(raw, pcm);
    ASSERT_NO_FATAL_FAILURE(tool({"sox", "-t", "raw", "-r", std::to_string(rate), "-e", "signed", "-b", "16", "-c",
                                  std::to_string(channels), raw, wav}));
    ASSERT_NO_FATAL_FAILURE(encode(wav, ogg));
    fs::remove(raw);
    fs::remove(wav);
}

// oggdec's 16-bit decoding of the file, interleaved.
inline std::vector<int16_t> oggdec_pcm(const std::string& ogg)
{
    const std::string raw = ogg + ".oggdec.raw";
    tool({"oggdec", "-Q", "-R", "-b", "16", "-e", "0", "-s", "1", "-o", raw, ogg});
    const std::string bytes = read_file(raw);
    fs::remove(raw);
    std::vector<int16_t> pcm(bytes.size() / 2);
    for (size_t i = 0; i < pcm.size(); i++)
        pcm[i] = (int16_t)((uint8_t)bytes[2 * i] | (uint8_t)bytes[2 * i + 1] << 8);
    return pcm;
}

// The frame whose sample on the given channel is loudest.
inline long loudest_frame(const std::vector<int16_t>& pcm, int channels, int channel = 0)
{
    long best = -1;
    int peak = -1;
    for (size_t i = (size_t)channel; i < pcm.size(); i += (size_t)channels) {
        const int v = std::abs((int)pcm[i]);
        if (v > peak) {
            peak = v;
            best = (long)(i / (size_t)channels);
        }
    }
    return best;
}

// Offsets of the Ogg pages in the file's bytes.
inline std::vector<size_t> page_offsets(const std::string& bytes)
{
    std::vector<size_t> at;
    for (size_t i = bytes.find("OggS"); i != std::string::npos; i = bytes.find("OggS", i + 1))
        at.push_back(i);
    return at;
}

// A raw XA audio sector (file 1): stereo 37800 Hz 4-bit, loud and different on the two
// sides; `seed` varies the sample bytes.
inline std::vector<uint8_t> xa_sector(int channel, uint8_t seed)
{
    std::vector<uint8_t> s(kRawSectorSize, 0);
    const uint8_t sub[4] = {1, (uint8_t)channel, 0x64, 0x01};
    for (int i = 0; i < 4; i++)
        s[16 + (size_t)i] = s[20 + (size_t)i] = sub[i];
    for (int g = 0; g < 18; g++) {
        uint8_t* group = &s[24 + 128 * (size_t)g];
        for (int u = 0; u < 8; u++)
            group[4 + u] = (uint8_t)(u % 2 ? 0x09 : 0x08);
        for (int i = 16; i < 128; i++)
            group[i] = (uint8_t)(0x53 + seed + i);
    }
    return s;
}

// The "dub: " lines SDL's log receives while an instance lives.
class DubLog {
public:
    DubLog()
    {
        SDL_LogGetOutputFunction(&old_fn_, &old_user_);
        SDL_LogSetOutputFunction(&DubLog::capture, this);
    }
    ~DubLog() { SDL_LogSetOutputFunction(old_fn_, old_user_); }
    DubLog(const DubLog&) = delete;
    DubLog& operator=(const DubLog&) = delete;
    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        out.swap(lines_);
        return out;
    }

private:
    static void capture(void* user, int category, SDL_LogPriority priority, const char* message)
    {
        if (category == SDL_LOG_CATEGORY_APPLICATION && priority == SDL_LOG_PRIORITY_INFO &&
            std::string(message).rfind("dub: ", 0) == 0)
            static_cast<DubLog*>(user)->lines_.push_back(message);
    }
    SDL_LogOutputFunction old_fn_ = nullptr;
    void* old_user_ = nullptr;
    std::vector<std::string> lines_;
};

} // namespace dub_test
