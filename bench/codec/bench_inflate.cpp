// Inflate against zlib's raw inflate on the same compressed inputs, printed as the speed
// ratio (above 1: ours is faster) with the goal beside it.
#include <zlib.h>

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "codec/inflate.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes raw_deflate(const Bytes& data, int level)
{
    z_stream z {};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, uLong(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct Input {
    std::string name;
    Bytes data;
};

std::vector<Input> inputs()
{
    std::mt19937 rng(7);
    std::vector<Input> in;
    Bytes text;
    const char* words[] = {"mods ", "replace ", "the ", "pictures ", "of ", "a ", "game ", "with ", "their ", "own\n"};
    while (text.size() < (4u << 20)) {
        const char* w = words[rng() % 10];
        text.insert(text.end(), w, w + std::strlen(w));
    }
    in.push_back({"text 4 MiB", text});
    Bytes scanlines; // filtered RGBA rows of a smooth picture with noise
    for (int y = 0; y < 1024; ++y) {
        scanlines.push_back(uint8_t(y % 5));
        for (int x = 0; x < 4096; ++x)
            scanlines.push_back(uint8_t((rng() % 7 == 0) ? rng() : x % 3));
    }
    in.push_back({"picture rows 4 MiB", scanlines});
    Bytes random(1u << 20);
    for (auto& b : random)
        b = uint8_t(rng());
    in.push_back({"random 1 MiB", random});
    return in;
}

// Processor time of one run, over `repeats` runs in a row.
template <typename F> double cpu_seconds_per_run(int repeats, F&& work)
{
    const double start = bench_thread_cpu_seconds();
    for (int i = 0; i < repeats; ++i) {
        work();
    }
    return (bench_thread_cpu_seconds() - start) / repeats;
}

} // namespace

int main()
{
    std::printf("%-22s %5s %12s %12s %8s %8s\n", "input", "level", "ours MB/s", "zlib MB/s", "ratio", "goal");
    for (const Input& input : inputs()) {
        for (int level : {1, 6, 9}) {
            Bytes stream = raw_deflate(input.data, level);
            // Both sides write the same buffer: a copy-bound input would otherwise time how
            // each side's pages happen to share the caches as much as the code.
            Bytes out(input.data.size());
            bool ok = true, zlib_ok = true;
            z_stream z {};
            inflateInit2(&z, -15);
            const auto run_ours = [&] {
                InflateState s;
                s.input = stream.data();
                s.input_size = stream.size();
                s.output = out.data();
                s.output_capacity = out.size();
                ok = ok && inflate_stream(&s) == 0 && s.output_pos == out.size();
            };
            const auto checked = [&](auto&& run, bool& fine) {
                std::fill(out.begin(), out.end(), uint8_t(0));
                run();
                fine = fine && out == input.data;
            };
            checked(run_ours, ok);
            const auto run_zlib = [&] {
                inflateReset(&z);
                z.next_in = stream.data();
                z.avail_in = uInt(stream.size());
                z.next_out = out.data();
                z.avail_out = uInt(out.size());
                zlib_ok = zlib_ok && inflate(&z, Z_FINISH) == Z_STREAM_END;
            };
            // Round by round, side by side: a stored-block input is a copy on both sides, and
            // a ratio near 1 would otherwise say more of when each side ran than of the code.
            // The two timings of a round run back to back, taking turns at going first, so
            // neither always finds the caches as the other left them. Each timing is this
            // thread's processor time, which preemption by the rest of a busy machine doesn't
            // add to, and covers at least 16 MiB of output: a stored block inflates at memory
            // speed, and a few passes over 1 MiB take less time than the clock's noise. Each
            // side is its fastest round, the one the machine's load disturbed least (a ratio
            // of single rounds swings with whatever else shares the caches then). Neither
            // side checks a sum: zlib's raw form has no trailer.
            checked(run_zlib, zlib_ok);
            const int repeats = int(std::max<size_t>(3, (size_t(16) << 20) / input.data.size()));
            double ours = 1e30, zlib = 1e30;
            for (int round = 0; round < 15; ++round) {
                if (round % 2 == 0) {
                    ours = std::min(ours, cpu_seconds_per_run(repeats, run_ours));
                }
                zlib = std::min(zlib, cpu_seconds_per_run(repeats, run_zlib));
                if (round % 2 == 1) {
                    ours = std::min(ours, cpu_seconds_per_run(repeats, run_ours));
                }
            }
            inflateEnd(&z);
            double mb = double(input.data.size()) / 1e6;
            std::printf("%-22s %5d %12.1f %12.1f %8.2f %8s%s\n", input.name.c_str(), level, mb / ours, mb / zlib,
                        zlib / ours, ">= 1.0",
                        !ok            ? "  (our output differs!)"
                            : !zlib_ok ? "  (zlib's output differs!)"
                                       : "");
        }
    }
    return 0;
}
