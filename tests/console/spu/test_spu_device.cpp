// The audio device: VORL_SPU_NOAUDIO, a silent run with one line when SDL has no device,
// and a whole-device run through SDL's disk driver: one voice of a 440 Hz sample, its
// pitch measured by sox.
#include "tests/console/spu/spu_test_kit.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace spu_test;

namespace {

// Encodes PCM into SPU-ADPCM blocks, choosing per block the filter and shift that decode
// closest to the input (the decoder's rules, tracked through its history).
std::vector<uint8_t> encode(const std::vector<int>& pcm, int first_flags, int last_flags)
{
    static const int k[4][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}};
    std::vector<uint8_t> out;
    int h1 = 0, h2 = 0;
    const size_t blocks = pcm.size() / 28;
    for (size_t b = 0; b < blocks; b++) {
        long best_err = -1;
        std::vector<uint8_t> best;
        int best_h1 = 0, best_h2 = 0;
        for (int f = 0; f < 4; f++) {
            for (int shift = 0; shift <= 12; shift++) {
                std::vector<uint8_t> blk(16, 0);
                blk[0] = (uint8_t)(f << 4 | shift);
                int a = h1, c = h2;
                long err = 0;
                for (int i = 0; i < 28; i++) {
                    const int pred = (k[f][0] * a + k[f][1] * c + 32) >> 6;
                    const int x = pcm[b * 28 + i];
                    const int n = std::clamp((int)std::lround((double)(x - pred) * (1 << shift) / 4096.0), -8, 7);
                    const int s = std::clamp(n * 4096 / (1 << shift) + pred, -32768, 32767);
                    err += (long)(s - x) * (s - x);
                    blk[2 + i / 2] |= (uint8_t)((n & 15) << (4 * (i & 1)));
                    c = a;
                    a = s;
                }
                if (best_err < 0 || err < best_err) {
                    best_err = err;
                    best = blk;
                    best_h1 = a;
                    best_h2 = c;
                }
            }
        }
        best[1] = (uint8_t)(b == 0 ? first_flags : b + 1 == blocks ? last_flags : 0);
        out.insert(out.end(), best.begin(), best.end());
        h1 = best_h1;
        h2 = best_h2;
    }
    return out;
}

std::string temp_dir()
{
    char dir[] = "/tmp/vorl_spu_deviceXXXXXX";
    return mkdtemp(dir) ? dir : "";
}

long file_size(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

// The byte offset of the first stereo frame that is not silent in a file that grows, or
// -1 while there is none. Each call reads on from where the last one stopped, so a long
// silence ahead of the sound is read once.
struct FirstSound {
    long at = -1;
    long silent = 0; // bytes of whole silent frames read so far

    long find(const std::string& path)
    {
        if (at >= 0)
            return at;
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f)
            return -1;
        if (std::fseek(f, silent, SEEK_SET) == 0) {
            int16_t frame[2];
            while (std::fread(frame, sizeof frame, 1, f) == 1) {
                if (frame[0] != 0 || frame[1] != 0) {
                    at = silent;
                    break;
                }
                silent += sizeof frame;
            }
        }
        std::fclose(f);
        return at;
    }
};

bool copy_bytes(const std::string& from, long offset, long count, const std::string& to)
{
    std::vector<char> bytes((size_t)count);
    FILE* in = std::fopen(from.c_str(), "rb");
    const bool read =
        in && std::fseek(in, offset, SEEK_SET) == 0 && std::fread(bytes.data(), 1, bytes.size(), in) == bytes.size();
    if (in)
        std::fclose(in);
    FILE* out = read ? std::fopen(to.c_str(), "wb") : nullptr;
    const bool written = out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return out && std::fclose(out) == 0 && written;
}

std::string run(const std::string& cmd)
{
    std::string text;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return text;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p))
        text += buf;
    if (pclose(p) != 0)
        text += "\n(exit status nonzero)";
    return text;
}

class SpuDevice : public ::testing::Test {
protected:
    void TearDown() override
    {
        SpuQuit();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        unsetenv("VORL_SPU_NOAUDIO");
    }
};

} // namespace

TEST_F(SpuDevice, NoAudioSwitchReadAtEveryInit)
{
    struct Case {
        const char* value; // null: unset
        bool opens;
    } cases[] = {{"1", false},  {"yes", false}, {"0abc", false}, {"01", false},   {"0", true},
                 {"00", true},  {" 0", true},   {"", true},      {nullptr, true}};
    for (const Case& c : cases) {
        if (c.value)
            setenv("VORL_SPU_NOAUDIO", c.value, 1);
        else
            unsetenv("VORL_SPU_NOAUDIO");
        SpuInit();
        EXPECT_EQ(vorl_snd_device_open() != 0, c.opens) << (c.value ? c.value : "(unset)");
        SpuQuit();
        EXPECT_EQ(vorl_snd_device_open(), 0);
    }
    vorl_snd_set_enabled(0);
    SpuInit();
    EXPECT_EQ(vorl_snd_device_open(), 0);
    vorl_snd_set_enabled(1);
}

TEST_F(SpuDevice, WithoutADeviceTheGameRunsSilentWithOneLine)
{
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
    unsetenv("VORL_SPU_NOAUDIO");
    testing::internal::CaptureStderr();
    SpuInit();
    SpuStart();
    SpuInit();
    const std::string err = testing::internal::GetCapturedStderr();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    EXPECT_EQ(vorl_snd_device_open(), 0);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.rfind("vorl_snd: ", 0), 0u) << err;
    // The SPU works on: voices key on and the mixer can still be pulled.
    SpuSetKey(SPU_ON, 1);
    EXPECT_EQ(SpuGetKeyStatus(1), 3);
    mix(64);
}

// alsa-lib's own lines about a device it can't open never reach standard error: the one
// line that says the game is silent names the first of them. In a child of its own, as
// that line is said once a process.
TEST_F(SpuDevice, AlsaSaysNothingOnStandardErrorOfItsOwn)
{
    const std::string dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    const std::string config = dir + "/asound.conf", err = dir + "/err";
    FILE* f = std::fopen(config.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // A card no machine has, by name: alsa-lib says so in a line of its own.
    std::fputs("pcm.!default { type hw card \"no_such_card\" }\nctl.!default { type hw card \"no_such_card\" }\n", f);
    std::fclose(f);
    const pid_t child = fork();
    if (child == 0) {
        FILE* out = std::freopen(err.c_str(), "w", stderr);
        setenv("SDL_AUDIODRIVER", "alsa", 1);
        setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
        unsetenv("VORL_SPU_NOAUDIO");
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        SpuInit();
        std::fflush(out);
        _exit(vorl_snd_device_open() ? 3 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "a device opened on a card that isn't there";
    const std::string said = run("cat " + err);
    EXPECT_EQ(said.find("ALSA lib"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(said.rfind("vorl_snd: no audio device: ", 0), 0u) << said;
    EXPECT_NE(said.find(" (ALSA: "), std::string::npos) << said;
    run("rm -rf " + dir);
}

TEST_F(SpuDevice, DiskDriverPlaysA440HzVoice)
{
    // One period of a sine in 112 samples, played at pitch 4577: 44100 * 4577 / 4096 / 112
    // = 439.98 Hz. The loop starts at its first block.
    const int period = 112;
    std::vector<int> pcm;
    for (int pass = 0; pass < 2; pass++)
        for (int i = 0; i < period; i++)
            pcm.push_back((int)std::lround(20000.0 * std::sin(2 * M_PI * i / period)));
    std::vector<uint8_t> data = encode(pcm, SPU_BLOCK_LOOP_START, SPU_BLOCK_LOOP_END | SPU_BLOCK_REPEAT);
    data.erase(data.begin(), data.begin() + (long)(data.size() / 2)); // the settled second pass
    data[1] = SPU_BLOCK_LOOP_START;

    const std::string dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    const std::string raw = dir + "/out.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);

    // Set up silently, then open the device with the voice already sounding.
    setenv("VORL_SPU_NOAUDIO", "1", 1);
    SpuInit();
    const int32_t at = SpuMalloc((int32_t)data.size());
    ASSERT_GT(at, 0);
    SpuSetTransferStartAddr((uint32_t)at);
    ASSERT_EQ(SpuWrite(data.data(), (uint32_t)data.size()), data.size());
    SpuVoiceAttr a {};
    a.voice = 1u << 5;
    a.mask = SPU_VOICE_VOLL | SPU_VOICE_VOLR | SPU_VOICE_PITCH | SPU_VOICE_WDSA | SPU_VOICE_ADSR_ADSR1 |
        SPU_VOICE_ADSR_ADSR2;
    a.volume = {0x3FFF, 0x1000};
    a.pitch = 4577;
    a.addr = (uint32_t)at;
    a.adsr1 = 0x000F;
    a.adsr2 = 0x0000;
    SpuSetKeyOnWithAttr(&a);
    setenv("VORL_SPU_NOAUDIO", "0", 1);
    SpuStart();
    ASSERT_NE(vorl_snd_device_open(), 0) << SDL_GetError();

    // The device starts paused and the disk driver writes silence until it is unpaused,
    // as fast as it can: under load that can be a second or more. The voice is measured
    // over the second that follows its first sample, which a loaded machine may take
    // minutes to write; the outer limit only stops a test whose output never comes.
    const long one_second = 4L * 44100;
    long start = -1;
    FirstSound first;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (std::chrono::steady_clock::now() < deadline) {
        start = first.find(raw);
        if (start >= 0 && file_size(raw) >= start + one_second)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    SpuQuit();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_GE(start, 0) << "the output stayed silent";
    ASSERT_GE(file_size(raw), start + one_second);

    // One second of the left channel, as sox sees it.
    const std::string second = dir + "/second.raw";
    ASSERT_TRUE(copy_bytes(raw, start, one_second, second));
    const std::string report = run("sox -t raw -r 44100 -e signed -b 16 -c 2 " + second + " -n remix 1 stat 2>&1");
    const size_t pos = report.find("Rough   frequency:");
    ASSERT_NE(pos, std::string::npos) << "sox must be installed (deps):\n" << report;
    const int hz = std::atoi(report.c_str() + pos + std::strlen("Rough   frequency:"));
    EXPECT_NEAR(hz, 440, 3) << report;
    std::remove(raw.c_str());
    std::remove(second.c_str());
    rmdir(dir.c_str());
}
