// JSON parsing speed against RapidJSON and nlohmann-json on the same inputs in one run.
// Prints, per input, the best time of each and the peers' time over ours (above 1: we
// are faster).
#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "port/mods/codec/json.h"

namespace {

// Shaped like the mods' data files: an object of records with small integers, names,
// flags and short arrays.
std::string records(int count) {
    std::mt19937 rng(1);
    std::string s = "{\n  \"nodes\": [\n";
    for (int i = 0; i < count; ++i) {
        char buf[512];
        std::snprintf(buf, sizeof buf,
                      "    {\"id\": %d, \"name\": \"node_%05d\", \"site\": %u, \"flags\": %u, "
                      "\"visible\": %s, \"links\": [%u, %u, %u], \"text\": \"Line one\\nline "
                      "\\\"two\\\" \\u00e9t\\u00e9\", \"pos\": {\"x\": %d, \"y\": %d}}%s\n",
                      i, i, unsigned(rng() % 40), unsigned(rng() % 65536), rng() % 2 ? "true" : "false",
                      unsigned(rng() % 5000), unsigned(rng() % 5000), unsigned(rng() % 5000),
                      int(rng() % 640) - 320, int(rng() % 480) - 240, i + 1 < count ? "," : "");
        s += buf;
    }
    return s + "  ]\n}\n";
}

std::string numbers(int count) {
    std::mt19937_64 rng(2);
    std::string s = "[";
    for (int i = 0; i < count; ++i) {
        char buf[64];
        if (i % 3 == 0)
            std::snprintf(buf, sizeof buf, "%.6f", double(rng() % 100000000) / 1000.0 - 5e4);
        else if (i % 3 == 1)
            std::snprintf(buf, sizeof buf, "%lld", (long long)(rng() % 2000000) - 1000000);
        else
            std::snprintf(buf, sizeof buf, "%.17g", double(rng() % 1000000007) * 1.25e-3);
        s += buf;
        s += i + 1 < count ? "," : "]";
    }
    return s;
}

std::string strings(int count) {
    std::mt19937 rng(3);
    static const char* words[] = {"the", "archive", "entry", "\\\"quoted\\\"", "caf\xC3\xA9",
                                  "\\u00fc", "tab\\t", "line\\n", "\\ud83d\\ude00", "longer words here"};
    std::string s = "[";
    for (int i = 0; i < count; ++i) {
        s += '"';
        for (int w = 0; w < 8 + int(rng() % 8); ++w) {
            s += words[rng() % 10];
            s += ' ';
        }
        s += '"';
        s += i + 1 < count ? ",\n" : "]";
    }
    return s;
}

double best_seconds(const std::function<void()>& run, int repeats) {
    double best = 1e30;
    for (int i = 0; i < repeats; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        run();
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

void bench(const char* name, const std::string& text) {
    const int repeats = 15;
    size_t sink = 0;
    double ours = best_seconds([&] {
        Json v;
        std::string error;
        if (!json_parse(text, v, error))
            std::fprintf(stderr, "ours: %s\n", error.c_str());
        sink += v.array.size() + v.members.size();
    }, repeats);
    double rapid = best_seconds([&] {
        rapidjson::Document d;
        d.Parse(text.data(), text.size());
        if (d.HasParseError())
            std::fprintf(stderr, "rapidjson failed\n");
        sink += d.IsArray() ? d.Size() : 1;
    }, repeats);
    double rapid_full = best_seconds([&] {
        rapidjson::Document d;
        d.Parse<rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
        sink += d.IsArray() ? d.Size() : 1;
    }, repeats);
    double nlohmann_time = best_seconds([&] {
        auto j = nlohmann::json::parse(text);
        sink += j.size();
    }, repeats);
    double mb = double(text.size()) / 1e6;
    std::printf("%-9s %6.2f MB  vorl %7.1f MB/s  rapidjson %7.1f MB/s (x%.2f)  "
                "rapidjson full precision %7.1f MB/s (x%.2f)  nlohmann %7.1f MB/s (x%.2f)\n",
                name, mb, mb / ours, mb / rapid, rapid / ours, mb / rapid_full, rapid_full / ours,
                mb / nlohmann_time, nlohmann_time / ours);
    if (sink == 42)
        std::printf("\n");
}

}  // namespace

int main() {
    std::printf("JSON parsing, best of 15; (xN) = peer time / vorl time, above 1 means vorl is faster\n");
    bench("records", records(20000));
    bench("numbers", numbers(200000));
    bench("strings", strings(20000));
    return 0;
}
