// Times the start's apply step for a mod of 200 replaced archive entries (2000-byte .bin
// files) against reading the same entries' sectors straight from the image, and a read of
// those sectors through the sector hook against the plain read. Prints microseconds and the
// ratio ours / peer. The discs and the mod live in a temporary folder removed at the end.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_temp.h"
#include "console/cd/vorl_cd.h"
#include "port/mods/mods.h"
#include "port/mods/apply/mods_apply.h"

namespace fs = std::filesystem;

namespace {

constexpr int kEntries = 200;
constexpr int kRuns = 5;
volatile int g_sink;

double best_us(const std::function<void()>& work)
{
    double best = 1e30;
    for (int r = 0; r < kRuns; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best * 1e6;
}

void report(const char* what, double ours, double peer)
{
    std::printf("%-44s %10.1f us  peer %10.1f us  ratio %.1f\n", what, ours, peer, ours / peer);
}

// First sector of SITEA.BIN on disc 1, from the generator's manifest.
int site_lba(const fs::path& dir)
{
    std::ifstream f(dir / "files.tsv");
    std::string disc, path, lba;
    std::string rest;
    while (f >> disc) {
        f >> path >> lba;
        std::getline(f, rest);
        if (disc == "1" && path == "SITEA.BIN")
            return std::stoi(lba);
    }
    return -1;
}

} // namespace

int main()
{
    const std::string templ = bench_temp_dir("apply");
    if (templ.empty())
        return 1;
    const fs::path dir(templ);
    const std::string make = std::string("python3 '") + VORL_BENCH_MODS_DIR + "/make_bench_discs.py' '" +
        VORL_BENCH_FIXTURES + "' '" + dir.string() + "' > /dev/null";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "bench: the discs could not be made\n");
        return 1;
    }
    const fs::path entries = dir / "mods" / "set" / "SITEA.BIN";
    fs::create_directories(entries);
    for (int n = 0; n < kEntries; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "%04d.bin", n);
        std::ofstream(entries / name, std::ios::binary) << std::string(2000, char('a' + n % 26));
    }
    setenv("VORL_DATA_DIR", (dir.string() + "/").c_str(), 1);
    const std::string disc1 = (dir / "disc1.bin").string();
    const int first = site_lba(dir);
    ZazE_CD_SetImagePath(disc1.c_str(), 0, 2352);

    // The apply step prints its summary line; keep the report readable.
    std::fflush(stdout);
    const int saved = dup(1);
    if (!freopen("/dev/null", "w", stdout))
        return 1;
    int applied = 0;
    const double apply = best_us([&] { applied = mods_apply("+set", disc1.c_str(), nullptr); });
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::vector<uint8_t> sector(2352);
    const double read = best_us([&] {
        for (int n = 0; n < kEntries; ++n)
            g_sink = vorl_cd_read_raw_sector(first + n, sector.data());
    });
    const double hooked = best_us([&] {
        for (int n = 0; n < kEntries; ++n)
            g_sink = vorl_cd_read_sector(first + n, sector.data());
    });
    std::printf("%d entries replaced\n", applied);
    report("apply 200 replaced entries / read them", apply, read);
    report("200 patched sectors through the hook / read", hooked, read);

    mods_apply_reset();
    vorl_cd_shutdown();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return applied == kEntries ? 0 : 1;
}
