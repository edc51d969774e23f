// JSON parsing speed against RapidJSON and nlohmann-json on the same inputs. Prints, per
// input, the best time of each and the peers' time over ours (above 1: we are faster),
// with the goal beside the ratio: at least 0.8 of RapidJSON with full-precision numbers
// (the form that reads numbers as exactly as we do) and 3 times nlohmann-json.
#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "codec/json.h"

namespace {

// Shaped like the mods' data files: an object of records with small integers, names,
// flags and short arrays.
std::string records(int count)
{
    std::mt19937 rng(1);
    std::string s = "{\n  \"nodes\": [\n";
    for (int i = 0; i < count; ++i) {
        char buf[512];
        std::snprintf(buf, sizeof buf,
                      "    {\"id\": %d, \"name\": \"node_%05d\", \"site\": %u, \"flags\": %u, "
                      "\"visible\": %s, \"links\": [%u, %u, %u], \"text\": \"Line one\\nline "
                      "\\\"two\\\" \\u00e9t\\u00e9\", \"pos\": {\"x\": %d, \"y\": %d}}%s\n",
                      i, i, unsigned(rng() % 40), unsigned(rng() % 65536), rng() % 2 ? "true" : "false",
                      unsigned(rng() % 5000), unsigned(rng() % 5000), unsigned(rng() % 5000), int(rng() % 640) - 320,
                      int(rng() % 480) - 240, i + 1 < count ? "," : "");
        s += buf;
    }
    return s + "  ]\n}\n";
}

std::string numbers(int count)
{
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

std::string strings(int count)
{
    std::mt19937 rng(3);
    static const char* words[] = {"the",     "archive", "entry",   "\\\"quoted\\\"", "caf\xC3\xA9",
                                  "\\u00fc", "tab\\t",  "line\\n", "\\ud83d\\ude00", "longer words here"};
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

double best_seconds(const std::function<void()>& run, int repeats)
{
    double best = 1e30;
    for (int i = 0; i < repeats; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        run();
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

std::string input_named(const std::string& name)
{
    if (name == "records")
        return records(20000);
    if (name == "numbers")
        return numbers(200000);
    return strings(20000);
}

// One parser's first parse of one input, in a process of its own, as the game reads its
// data files: once, at start. Parses repeated in one process would time the allocator's
// choice of keeping or handing back the previous result's memory, and what ran before
// would decide the next one's time. Prints the seconds.
int time_one(const std::string& input, const std::string& parser)
{
    const std::string text = input_named(input);
    const int repeats = 1;
    size_t sink = 0;
    std::function<void()> run;
    if (parser == "vorl") {
        run = [&] {
            Json v;
            std::string error;
            if (!json_parse(text, v, error))
                std::fprintf(stderr, "ours: %s\n", error.c_str());
            sink += v.array.size() + v.members.size();
        };
    } else if (parser == "rapidjson") {
        run = [&] {
            rapidjson::Document d;
            d.Parse(text.data(), text.size());
            if (d.HasParseError())
                std::fprintf(stderr, "rapidjson failed\n");
            sink += d.IsArray() ? d.Size() : 1;
        };
    } else if (parser == "rapidjson-full") {
        run = [&] {
            rapidjson::Document d;
            d.Parse<rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
            sink += d.IsArray() ? d.Size() : 1;
        };
    } else {
        run = [&] {
            auto j = nlohmann::json::parse(text);
            sink += j.size();
        };
    }
    std::printf("%.9f %zu\n", best_seconds(run, repeats), sink);
    return 0;
}

// Runs this program again for one parser and input; the child's best time, or -1.
double child_seconds(const char* self, const std::string& input, const std::string& parser)
{
    const std::string command = std::string("'") + self + "' --one " + input + " " + parser;
    std::FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return -1;
    double seconds = -1;
    if (std::fscanf(p, "%lf", &seconds) != 1)
        seconds = -1;
    return pclose(p) == 0 ? seconds : -1;
}

void bench(const char* self, const std::string& name)
{
    const std::string parsers[] = {"vorl", "rapidjson", "rapidjson-full", "nlohmann"};
    double best[4] = {1e30, 1e30, 1e30, 1e30};
    // Rounds of the parsers taking turns, each run in a fresh process; the best of each.
    for (int round = 0; round < 7; ++round) {
        for (int i = 0; i < 4; ++i) {
            double s = child_seconds(self, name, parsers[i]);
            if (s < 0) {
                std::printf("%-9s %s failed\n", name.c_str(), parsers[i].c_str());
                return;
            }
            best[i] = std::min(best[i], s);
        }
    }
    const double mb = double(input_named(name).size()) / 1e6;
    std::printf("%-9s %5.2f MB  vorl %6.1f MB/s  rapidjson %6.1f (x%.2f)  full precision %6.1f (x%.2f, goal >= 0.8)  "
                "nlohmann %6.1f (x%.2f, goal >= 3)\n",
                name.c_str(), mb, mb / best[0], mb / best[1], best[1] / best[0], mb / best[2], best[2] / best[0],
                mb / best[3], best[3] / best[0]);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--one")
        return time_one(argv[2], argv[3]);
    std::printf("JSON parsing, one parse in a fresh process per parser and input, best of 7 rounds taking turns;\n"
                "(xN) = peer time / vorl time, above 1 means vorl is faster\n");
    for (const char* name : {"records", "numbers", "strings"})
        bench(argv[0], name);
    return 0;
}
