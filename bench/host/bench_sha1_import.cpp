// Times the SHA-1 and the disc import against their peers, each pair run in turn (A B A
// B ...) so that a machine whose speed drifts slows both alike, and quotes the medians
// and the median of the pairs' ratios (theirs / ours; above 1 is faster):
// - hashing alone: one buffer in memory, ours against openssl's EVP interface in this
//   process (reading a file would measure the page cache, not the hash);
// - the file as the tools a player would use hash it: `openssl sha1`, `sha1sum`;
// - the import of one generated 700 MB raw image against `cp` + `sync` + `openssl sha1`
//   of the same image (the goal's peer: the faster hash of the two tools), and against
//   `cp` + `sync` + `sha1sum`.
// Every digest is compared with ours. The files live in a temporary folder (TMPDIR) that
// is removed at the end.

#include "bench/bench_temp.h"
#include "bench/bench_timing.h"
#include "port/discs/disc_import.h"
#include "codec/sha1.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <fcntl.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr long long kImageSize = 312076LL * 2352; // about 700 MB of raw sectors
constexpr size_t kMemorySize = size_t(256) << 20;
constexpr int kRuns = 5;

double seconds_of(const std::function<bool()>& work)
{
    const auto t0 = std::chrono::steady_clock::now();
    if (!work()) {
        std::fprintf(stderr, "bench: a run failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Pair {
    double ours;
    double theirs;
    double ratio; // theirs / ours, median of the pairs
};

// Ours and theirs in turn, after one unmeasured run of each.
Pair interleaved(const std::function<bool()>& ours, const std::function<bool()>& theirs)
{
    seconds_of(ours);
    seconds_of(theirs);
    std::vector<double> a, b, ratios;
    for (int i = 0; i < kRuns; ++i) {
        a.push_back(seconds_of(ours));
        b.push_back(seconds_of(theirs));
        ratios.push_back(b.back() / a.back());
    }
    return {bench_median(a), bench_median(b), bench_median(ratios)};
}

// Runs a tool with its standard output in `output`.
bool spawn(const std::vector<std::string>& argv, const std::string& output = "/dev/null")
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    const int err = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool generate(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::vector<uint64_t> block(1 << 20);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (long long written = 0; written < kImageSize;) {
        for (auto& w : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        const size_t n = size_t(std::min<long long>(kImageSize - written, static_cast<long long>(block.size() * 8)));
        if (std::fwrite(block.data(), 1, n, f) != n)
            break;
        written += n;
    }
    return std::fclose(f) == 0;
}

void hash_memory(const std::vector<uint8_t>& data, char hex[41])
{
    Sha1 ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, data.data(), data.size());
    uint8_t d[20];
    sha1_final(&ctx, d);
    sha1_hex(d, hex);
}

bool hash_memory_evp(const std::vector<uint8_t>& data, char hex[41])
{
    uint8_t d[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), d, &length, EVP_sha1(), nullptr) != 1 || length != 20)
        return false;
    sha1_hex(d, hex);
    return true;
}

bool hash_file(const std::string& path, char hex[41])
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::vector<uint8_t> buf(kImportBlockSize);
    Sha1 ctx;
    sha1_init(&ctx);
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0)
        sha1_update(&ctx, buf.data(), n);
    std::fclose(f);
    uint8_t d[20];
    sha1_final(&ctx, d);
    sha1_hex(d, hex);
    return true;
}

// Whether a tool's output, kept in `path`, names the digest.
bool output_names(const std::string& path, const char* digest)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::string text(4096, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), f));
    std::fclose(f);
    return text.find(digest) != std::string::npos;
}

void report(const char* what, const Pair& p, const char* peer, double bytes)
{
    const double mb = bytes / 1e6;
    std::printf("%-30s vorl %7.0f MB/s   %-24s %7.0f MB/s   ratio %.2f\n", what, mb / p.ours, peer, mb / p.theirs,
                p.ratio);
}

// The image's bytes as generate() writes them, a block's worth repeated.
std::vector<uint8_t> memory_block(void)
{
    std::vector<uint8_t> data(kMemorySize);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(data.data() + i, &x, 8);
    }
    return data;
}

} // namespace

int main()
{
    const std::string templ = bench_temp_dir("sha1");
    if (templ.empty()) {
        std::perror("bench: mkdtemp");
        return 1;
    }
    const fs::path dir = templ;
    const std::string image = (dir / "image.bin").string();
    const std::string data = (dir / "data/").string();
    const std::string copy = (dir / "copy.bin").string();
    fs::create_directories(data);
    if (!generate(image)) {
        std::fprintf(stderr, "bench: can't write %s\n", image.c_str());
        fs::remove_all(dir);
        return 1;
    }
    std::printf("one %.0f MB file in %s and %zu MB in memory; medians of %d runs, each pair in turn\n",
                double(kImageSize) / 1e6, dir.c_str(), kMemorySize >> 20, kRuns);

    const std::vector<uint8_t> block = memory_block();
    char in_memory[41] = {}, portable_in_memory[41] = {}, evp_in_memory[41] = {};
    const Sha1Engine engine = sha1_select_engine(Sha1Engine::Auto);
    const char* ours_name = engine == Sha1Engine::ShaNi ? "sha1 in memory (SHA instr.)" : "sha1 in memory (portable)";
    const Pair memory = interleaved([&] { return hash_memory(block, in_memory), true; },
                                    [&] { return hash_memory_evp(block, evp_in_memory); });
    report(ours_name, memory, "openssl EVP (in process)", double(kMemorySize));
    sha1_select_engine(Sha1Engine::Portable);
    const Pair portable = interleaved([&] { return hash_memory(block, portable_in_memory), true; },
                                      [&] { return hash_memory_evp(block, evp_in_memory); });
    report("sha1 in memory (portable code)", portable, "openssl EVP (in process)", double(kMemorySize));
    sha1_select_engine(Sha1Engine::Auto);

    char digest[41] = {};
    const std::string tool_output = (dir / "tool.txt").string();
    const Pair openssl = interleaved([&] { return hash_file(image, digest); },
                                     [&] { return spawn({"openssl", "sha1", image}, tool_output); });
    const bool openssl_agrees = output_names(tool_output, digest);
    report("sha1 of the file", openssl, "openssl sha1", double(kImageSize));
    const Pair sha1sum = interleaved([&] { return hash_file(image, digest); },
                                     [&] { return spawn({"sha1sum", image}, tool_output); });
    const bool sha1sum_agrees = output_names(tool_output, digest);
    report("", sha1sum, "sha1sum", double(kImageSize));
    const bool all_agree = std::string(in_memory) == evp_in_memory && std::string(portable_in_memory) == evp_in_memory &&
        openssl_agrees && sha1sum_agrees;
    std::printf("digests: %s%s\n", digest, all_agree ? ", the same from every peer" : "  (A PEER DIFFERS!)");

    // The import: our copy-while-hashing, which syncs the copy to the disc before it
    // counts as done, against the same durable copy by the tools: cp, `sync` of that one
    // file (not of the whole machine), then sha1sum of the copy. The image has no marker,
    // so the digest is configured to let the import finish.
    disc_import_set_expected_digests(digest, "");
    ImportJob job;
    const auto import_ours = [&] {
        disc_import_start(&job, image.c_str(), data.c_str());
        while (job.state.load(std::memory_order_acquire) == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const bool ok = job.state.load() == 2;
        fs::remove(data + "disc1.bin");
        return ok;
    };
    const auto import_tools = [&](std::vector<std::string> hasher) {
        hasher.push_back(copy);
        const bool ok = spawn({"cp", image, copy}) && spawn({"sync", copy}) && spawn(hasher, tool_output) &&
            output_names(tool_output, digest);
        fs::remove(copy);
        return ok;
    };
    const Pair import_openssl = interleaved(import_ours, [&] { return import_tools({"openssl", "sha1"}); });
    report("import (goal: ratio > 1)", import_openssl, "cp + sync + openssl sha1", double(kImageSize));
    const Pair import_sha1sum = interleaved(import_ours, [&] { return import_tools({"sha1sum"}); });
    report("import", import_sha1sum, "cp + sync + sha1sum", double(kImageSize));
    fs::remove_all(dir);
    return 0;
}
