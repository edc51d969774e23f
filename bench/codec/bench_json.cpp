// JSON parsing speed against RapidJSON and nlohmann-json on the same inputs, warm and in
// one process, over sizes from 10 KB to 10 MB. Prints, per input and size, each parser's
// speed, the peers' time over ours (above 1: we are faster) with the goal beside it, and
// the peak memory of a process that makes the text and parses it once.
#include <unistd.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "bench/bench_timing.h"
#include "codec/json.h"

namespace {

// Shaped like the mods' data files: an object of records with small integers, names,
// flags and short arrays.
std::string records(size_t bytes)
{
    std::mt19937 rng(1);
    std::string s = "{\n  \"nodes\": [\n";
    for (int i = 0; s.size() < bytes; ++i) {
        char buf[512];
        std::snprintf(buf, sizeof buf,
                      "    {\"id\": %d, \"name\": \"node_%05d\", \"site\": %u, \"flags\": %u, "
                      "\"visible\": %s, \"links\": [%u, %u, %u], \"text\": \"Line one\\nline "
                      "\\\"two\\\" \\u00e9t\\u00e9\", \"pos\": {\"x\": %d, \"y\": %d}},\n",
                      i, i, unsigned(rng() % 40), unsigned(rng() % 65536), rng() % 2 ? "true" : "false",
                      unsigned(rng() % 5000), unsigned(rng() % 5000), unsigned(rng() % 5000), int(rng() % 640) - 320,
                      int(rng() % 480) - 240);
        s += buf;
    }
    s.resize(s.size() - 2);
    return s + "\n  ]\n}\n";
}

std::string numbers(size_t bytes)
{
    std::mt19937_64 rng(2);
    std::string s = "[";
    for (int i = 0; s.size() < bytes; ++i) {
        char buf[64];
        if (i % 3 == 0)
            std::snprintf(buf, sizeof buf, "%.6f,", double(rng() % 100000000) / 1000.0 - 5e4);
        else if (i % 3 == 1)
            std::snprintf(buf, sizeof buf, "%lld,", (long long)(rng() % 2000000) - 1000000);
        else
            std::snprintf(buf, sizeof buf, "%.17g,", double(rng() % 1000000007) * 1.25e-3);
        s += buf;
    }
    s.back() = ']';
    return s;
}

std::string strings(size_t bytes)
{
    std::mt19937 rng(3);
    static const char* words[] = {"the",     "archive", "entry",   "\\\"quoted\\\"", "caf\xC3\xA9",
                                  "\\u00fc", "tab\\t",  "line\\n", "\\ud83d\\ude00", "longer words here"};
    std::string s = "[";
    while (s.size() < bytes) {
        s += '"';
        for (int w = 0; w < 8 + int(rng() % 8); ++w) {
            s += words[rng() % 10];
            s += ' ';
        }
        s += "\",\n";
    }
    s.resize(s.size() - 2);
    return s + "]";
}

std::string input_named(const std::string& name, size_t bytes)
{
    if (name == "records")
        return records(bytes);
    if (name == "numbers")
        return numbers(bytes);
    return strings(bytes);
}

// The peak resident memory, in KB, of a fresh process that makes the text and parses it
// once: this program run again with --peak, which reports its own high-water mark.
long peak_kb(const std::string& name, size_t bytes, int parser)
{
    const std::string command = "/proc/" + std::to_string(getpid()) + "/exe --peak " + name + " " +
        std::to_string(bytes) + " " + std::to_string(parser);
    std::FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return -1;
    long kb = -1;
    if (std::fscanf(p, "%ld", &kb) != 1)
        kb = -1;
    return pclose(p) == 0 ? kb : -1;
}

long own_peak_kb()
{
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr)
        return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "VmHWM: %ld", &kb) == 1)
            break;
    std::fclose(f);
    return kb;
}

size_t sink = 0;

void parse_vorl(const std::string& text)
{
    Json v;
    std::string error;
    if (!json_parse(text, v, error))
        std::fprintf(stderr, "ours: %s\n", error.c_str());
    sink += v.array.size() + v.members.size();
}

void parse_rapidjson(const std::string& text)
{
    rapidjson::Document d;
    d.Parse(text.data(), text.size());
    if (d.HasParseError())
        std::fprintf(stderr, "rapidjson failed\n");
    sink += d.IsArray() ? d.Size() : 1;
}

void parse_nlohmann(const std::string& text)
{
    auto j = nlohmann::json::parse(text);
    sink += j.size();
}

void bench(const std::string& name, size_t bytes)
{
    using Parser = void (*)(const std::string&);
    const Parser parsers[] = {parse_vorl, parse_rapidjson, parse_nlohmann};
    long peak[3];
    for (int i = 0; i < 3; ++i)
        peak[i] = peak_kb(name, bytes, i);
    const std::string text = input_named(name, bytes);
    // Enough repeats per round that a round lasts some milliseconds; rounds take turns, so
    // that a busy spell of the machine falls on all three; the best round of each counts.
    const int repeats = int(std::max<size_t>(1, (2u << 20) / text.size()));
    double best[3] = {1e30, 1e30, 1e30};
    for (int round = 0; round < 7; ++round)
        for (int i = 0; i < 3; ++i)
            best[i] = std::min(best[i], best_seconds(1, repeats, [&] { parsers[i](text); }));
    const double mb = double(text.size()) / 1e6;
    char size[32];
    std::snprintf(size, sizeof size, "%.0f KB", double(text.size()) / 1e3);
    std::printf("%-8s %9s  vorl %6.1f MB/s %5.0f MB peak | rapidjson %6.1f MB/s %5.0f MB (x%.2f, goal >= 0.5) | "
                "nlohmann %6.1f MB/s %5.0f MB (x%.2f, goal >= 3)\n",
                name.c_str(), size, mb / best[0], double(peak[0]) / 1e3, mb / best[1], double(peak[1]) / 1e3,
                best[1] / best[0], mb / best[2], double(peak[2]) / 1e3, best[2] / best[0]);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::string(argv[1]) == "--peak") {
        const std::string text = input_named(argv[2], std::stoul(argv[3]));
        switch (std::atoi(argv[4])) {
        case 0: parse_vorl(text); break;
        case 1: parse_rapidjson(text); break;
        default: parse_nlohmann(text); break;
        }
        std::printf("%ld\n", own_peak_kb());
        return 0;
    }
    std::printf("JSON parsing, warm in one process, best of 7 rounds taking turns;\n"
                "(xN) = peer time / vorl time, above 1 means vorl is faster; cost should grow linearly with size\n");
    for (const char* name : {"records", "numbers", "strings"})
        for (size_t bytes : {size_t(10'000), size_t(100'000), size_t(1'000'000), size_t(10'000'000)})
            bench(name, bytes);
    return sink == 42 ? 1 : 0;
}
