// A dub through the decoder process against stb_vorbis in the game's own process (the way
// dubs were played before), on one file made by sox and oggenc: the delay from the media's
// start to the dub's first frames (open, page check, decoder start, seek, first block),
// and the processor time per second of audio to decode the whole file, the decoder
// process's time counted with the game's.
#include "port/packs/dub_process.h"
#include "port/packs/dubs.h"

#include "bench/bench_temp.h"
#include "bench/bench_timing.h"

#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>

#include <sys/resource.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr double kSeconds = 120.0;
constexpr int kStartRounds = 25;
constexpr int kDecodeRounds = 5;

double wall_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Processor time of this process and of its reaped children.
double process_cpu_seconds()
{
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage u {};
        getrusage(who, &u);
        total += (double)u.ru_utime.tv_sec + (double)u.ru_utime.tv_usec * 1e-6 + (double)u.ru_stime.tv_sec +
            (double)u.ru_stime.tv_usec * 1e-6;
    }
    return total;
}

// The way the game played a dub before: the page check, then stb_vorbis on the file.
struct InProcess {
    std::FILE* file = nullptr;
    stb_vorbis* v = nullptr;
    explicit InProcess(const std::string& path, int64_t start_ms)
    {
        file = std::fopen(path.c_str(), "rb");
        std::string why;
        if (!file || !dub_ogg_pages_intact(file, why))
            std::abort();
        int error = 0;
        v = stb_vorbis_open_file(file, 1, &error, nullptr);
        if (!v)
            std::abort();
        if (start_ms > 0)
            stb_vorbis_seek(v, (unsigned)(stb_vorbis_get_info(v).sample_rate * (double)start_ms / 1000.0));
    }
    ~InProcess() { stb_vorbis_close(v); }
    // Frames of one block, turned into 16-bit samples as the mixer gets them.
    int block(int16_t* out)
    {
        float samples[2048];
        const int n = stb_vorbis_get_samples_float_interleaved(v, 2, samples, 2048);
        for (int i = 0; i < 2 * n; i++)
            out[i] = dub_sample_to_s16(samples[i]);
        return n;
    }
};

struct Child {
    std::string why; // before s: the open writes it
    DubStream* s;
    Child(const std::string& path, int64_t start_ms) : s(dub_stream_open_at(path.c_str(), start_ms, why))
    {
        if (!s)
            std::abort();
    }
    ~Child() { dub_stream_close(s); }
    int block(int16_t* out) { return dub_stream_read(s, out, 1024); }
};

template <typename Dub> double start_delay(const std::string& path, int64_t start_ms)
{
    std::vector<double> took;
    int16_t out[2048];
    for (int r = 0; r < kStartRounds; r++) {
        const double t0 = wall_seconds();
        Dub dub(path, start_ms);
        if (dub.block(out) <= 0)
            std::abort();
        took.push_back(wall_seconds() - t0);
    }
    return bench_median(took);
}

template <typename Dub> double cpu_per_audio_second(const std::string& path)
{
    double best = 1e30;
    int16_t out[2048];
    for (int r = 0; r < kDecodeRounds; r++) {
        const double t0 = process_cpu_seconds();
        long frames = 0;
        {
            Dub dub(path, 0);
            for (int n; (n = dub.block(out)) > 0;)
                frames += n;
        }
        const double cpu = process_cpu_seconds() - t0;
        best = std::min(best, cpu / ((double)frames / 44100.0));
    }
    return best;
}

} // namespace

int main()
{
    const std::string dir = bench_temp_dir("dubs");
    if (dir.empty())
        return 1;
    const std::string wav = dir + "/voice.wav", ogg = dir + "/voice.ogg";
    const std::string make = "sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth " + std::to_string(kSeconds) +
        " pinknoise sine 300-900 vol 0.5 && oggenc -Q -q 6 -o '" + ogg + "' '" + wav + "'";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "dub bench: sox and oggenc (sox, vorbis-tools) are needed\n");
        return 1;
    }
    dub_decoder_use(VORL_DUB_DECODER);
    std::printf("a %.0f s stereo 44100 Hz dub (%.1f MB, oggenc -q 6); decoder process vs stb_vorbis in process\n",
                kSeconds, (double)std::filesystem::file_size(ogg) / 1e6);
    for (int64_t ms : {int64_t(0), int64_t(60000)}) {
        const double child = start_delay<Child>(ogg, ms), own = start_delay<InProcess>(ogg, ms);
        std::printf("  start at %5ld ms, to the first block (median of %d, wall): %7.3f ms vs %7.3f ms"
                    "  = +%.3f ms, ratio %.2f\n",
                    (long)ms, kStartRounds, child * 1e3, own * 1e3, (child - own) * 1e3, child / own);
    }
    const double child = cpu_per_audio_second<Child>(ogg), own = cpu_per_audio_second<InProcess>(ogg);
    std::printf("  processor time per second of audio (best of %d, game and decoder): %.3f ms vs %.3f ms,"
                " ratio %.2f\n",
                kDecodeRounds, child * 1e3, own * 1e3, child / own);
    std::filesystem::remove_all(dir);
    return 0;
}
