// Times the SHA-1 and the disc import on one generated 700 MB raw image against the
// tools a player would otherwise use: `openssl sha1`, `sha1sum`, and `cp` followed by
// `sync` and `sha1sum`, and the SHA-1 also against openssl's EVP interface in this process, reading
// the file the same way (the fair peer: the tools pay for a process start). Every digest
// is compared with ours. Prints each throughput and the ratio (ours / theirs; above 1 is
// faster). The file lives in a temporary folder (TMPDIR) that is removed at the end.

#include "port/host/disc_import.h"
#include "port/host/sha1.h"

#include <openssl/evp.h>

#include <chrono>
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
constexpr int kRuns = 3;

double seconds_of(const std::function<bool()>& work)
{
    double best = 1e30;
    for (int i = 0; i < kRuns; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!work()) {
            std::fprintf(stderr, "bench: a run failed\n");
            std::exit(1);
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::min(best, s);
    }
    return best;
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

bool hash_file_evp(const std::string& path, char hex[41])
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::vector<uint8_t> buf(kImportBlockSize);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) == 1;
    size_t n;
    while (ok && (n = std::fread(buf.data(), 1, buf.size(), f)) > 0)
        ok = EVP_DigestUpdate(ctx, buf.data(), n) == 1;
    std::fclose(f);
    uint8_t d[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ok = ok && EVP_DigestFinal_ex(ctx, d, &length) == 1 && length == 20;
    EVP_MD_CTX_free(ctx);
    if (ok)
        sha1_hex(d, hex);
    return ok;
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

void report(const char* what, double ours, double theirs, const char* peer)
{
    const double mb = double(kImageSize) / 1e6;
    std::printf("%-28s vorl %7.0f MB/s   %-24s %7.0f MB/s   ratio %.2f\n", what, mb / ours, peer, mb / theirs,
                theirs / ours);
}

} // namespace

int main()
{
    const char* tmp_root = std::getenv("TMPDIR");
    std::string templ = std::string(tmp_root && *tmp_root ? tmp_root : "/tmp") + "/vorl-bench-XXXXXX";
    if (!mkdtemp(templ.data())) {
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
    std::printf("one %.0f MB file in %s, best of %d runs\n", double(kImageSize) / 1e6, dir.c_str(), kRuns);

    char digest[41] = {};
    char portable_digest[41] = {};
    char evp_digest[41] = {};
    const std::string tool_output = (dir / "tool.txt").string();
    sha1_select_engine(Sha1Engine::Portable);
    const double portable = seconds_of([&] { return hash_file(image, portable_digest); });
    const Sha1Engine engine = sha1_select_engine(Sha1Engine::Auto);
    const double ours = seconds_of([&] { return hash_file(image, digest); });
    const double evp = seconds_of([&] { return hash_file_evp(image, evp_digest); });
    const double openssl = seconds_of([&] { return spawn({"openssl", "sha1", image}, tool_output); });
    const bool openssl_agrees = output_names(tool_output, digest);
    const double sha1sum = seconds_of([&] { return spawn({"sha1sum", image}, tool_output); });
    const bool sha1sum_agrees = output_names(tool_output, digest);
    const char* ours_name = engine == Sha1Engine::ShaNi ? "sha1 (SHA instructions)" : "sha1 (portable)";
    report(ours_name, ours, evp, "openssl EVP (in process)");
    report("", ours, openssl, "openssl sha1");
    report("", ours, sha1sum, "sha1sum");
    report("sha1 (portable code)", portable, evp, "openssl EVP (in process)");
    const bool all_agree =
        std::string(portable_digest) == digest && std::string(evp_digest) == digest && openssl_agrees && sha1sum_agrees;
    std::printf("digests: %s%s\n", digest, all_agree ? ", the same from every peer" : "  (A PEER DIFFERS!)");

    // The import: our copy-while-hashing, which syncs the copy to the disc before it
    // counts as done, against the same durable copy by the tools: cp, `sync` of that one
    // file (not of the whole machine), then sha1sum of the copy. The image has no marker,
    // so the digest is configured to let the import finish.
    disc_import_set_expected_digests(digest, "");
    ImportJob job;
    const double import = seconds_of([&] {
        disc_import_start(&job, image.c_str(), data.c_str());
        while (job.state.load(std::memory_order_acquire) == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const bool ok = job.state.load() == 2;
        fs::remove(data + "disc1.bin");
        return ok;
    });
    const double cp_sha1sum = seconds_of([&] {
        const bool ok = spawn({"cp", image, copy}) && spawn({"sync", copy}) && spawn({"sha1sum", copy});
        fs::remove(copy);
        return ok;
    });
    report("import (goal: ratio > 1)", import, cp_sha1sum, "cp + sync + sha1sum");
    fs::remove_all(dir);
    return 0;
}
