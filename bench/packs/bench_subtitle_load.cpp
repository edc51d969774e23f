// Loading a text pack of many one-cue SRT files: the time per file of a pack eight times
// larger against that of a small pack, in the same run. A load whose cost per file grows
// with the files before it (a search of the tracks loaded so far) shows a ratio near 8;
// the goal is a ratio below 2.
#include "port/packs/pack_media.h"

#include "bench/bench_temp.h"
#include "bench/bench_timing.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int kSmall = 2000;
constexpr int kLarge = 8 * kSmall;

// A pack folder of `files` SRT files of one cue each, in folders of 500.
std::string make_pack(const std::string& root, int files)
{
    const std::string pack = root + "/pack" + std::to_string(files);
    for (int i = 0; i < files; i++) {
        const std::string folder = pack + "/subtitles/" + std::to_string(i / 500);
        if (i % 500 == 0)
            std::filesystem::create_directories(folder);
        std::ofstream(folder + "/T" + std::to_string(i) + ".srt") << "1\n00:00:01,000 --> 00:00:02,000\nline\n\n";
    }
    return pack;
}

double seconds_per_file(const std::string& pack, int files)
{
    int loaded = 0;
    const double best = best_seconds(3, 1, [&] { loaded = subtitles_load(pack.c_str()); });
    if (loaded != files)
        std::fprintf(stderr, "subtitle load bench: %d of %d tracks loaded\n", loaded, files);
    return best / files;
}

} // namespace

int main()
{
    const std::string root = bench_temp_dir("subtitles");
    if (root.empty())
        return 1;
    const std::string small = make_pack(root, kSmall), large = make_pack(root, kLarge);
    const double per_small = seconds_per_file(small, kSmall), per_large = seconds_per_file(large, kLarge);
    subtitles_free();
    std::printf("subtitle pack load: %d files %.1f us/file  %d files %.1f us/file  ratio %.2f (goal: below 2)\n",
                kSmall, per_small * 1e6, kLarge, per_large * 1e6, per_large / per_small);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
