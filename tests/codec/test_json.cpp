#include "codec/json.h"
#include "tests/base/fresh_process.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>
#include <string>

#include "tests/codec/json_tree.h"
#include "tests/codec/py_peer.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::string_literals;

struct Outcome {
    bool ok;
    std::string text; // the canonical tree on success, the error otherwise
};

Outcome parse(const std::string& in)
{
    Json v;
    std::string error = "untouched";
    bool ok = json_parse(in, v, error);
    if (ok) {
        EXPECT_EQ(error, "untouched") << "error string changed on success";
        return {true, json_canonical(v)};
    }
    return {false, error};
}

std::string nested(int depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); }

TEST(Json, AcceptedForms)
{
    struct Case {
        std::string in;
        std::string tree;
    };
    const Case cases[] = {
        {"{\"a\":1, \"a\":2}", "{s61;d1s61;d2}"},
        {"[0x10, -0x10, 0x7FFFFFFFFFFFFFFFFF]", "[d16d-16d9.2233720368547758e+18]"},
        {"[1e3, 007, 1., -.5, 0X1F, -0]", "[d1000d7d1d-0.5d31d-0]"},
        {"[-inf, 1e999, -1e999]", "[d-infdinfd-inf]"},
        {"[1] // a comment", "[d1]"},
        {"[1] // a comment\n", "[d1]"},
        {"// first\n{\"k\": // after the colon\n true}", "{s6b;t}"},
        {"\xEF\xBB\xBF{}", "{}"},
        {"  \"top\"  ", "s746f70;"},
        {"null", "n"},
        {"[true,false,null]", "[tfn]"},
        {"\"\\uD83D\\uDE00\"", "sf09f9880;"},
        {"\"\\uD83Dx\"", "seda0bd78;"},
        {"\"\\uDE00\\uD83D\"", "sedb880eda0bd;"},
        {"\"\\u0000\\u00e9\\u20AC\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "s00c3a9e282ac225c2f080c0a0d09;"},
        // raw bytes pass through unchecked: invalid UTF-8, a tab, a NUL, a carriage return
        {"\"\xFF\xFE\xC0\xAF\t\x01\r\"", "sfffec0af09010d;"},
        {"[\"a\0b\"]"s, "[s610062;]"},
        {nested(64), std::string(64, '[') + "d1" + std::string(64, ']')},
    };
    for (const Case& c : cases) {
        Outcome o = parse(c.in);
        EXPECT_TRUE(o.ok) << c.in << " -> " << o.text;
        if (o.ok) {
            EXPECT_EQ(o.text, c.tree) << c.in;
        }
    }
}

TEST(Json, ErrorMessages)
{
    struct Case {
        std::string in;
        std::string error;
    };
    const Case cases[] = {
        {"", "line 1: value missing"},
        {"\xEF\xBB\xBF", "line 1: value missing"},
        {"  \n\t\n ", "line 3: value missing"},
        {"// only a comment\n", "line 2: value missing"},
        {"[1,\n", "line 2: value missing"},
        {"[1,,2]", "line 1: unexpected ','"},
        {"{\"a\":1,,}", "line 1: expected a \"key\""},
        {"{1:2}", "line 1: expected a \"key\""},
        {"{\"k\" 1}", "line 1: expected ':' after \"k\""},
        {"{\"a\\\"b\" 1}", "line 1: expected ':' after \"a\"b\""},
        {"{\"a\":1 \"b\":2}", "line 1: expected ',' or '}'"},
        {"{\"a\":1", "line 1: expected ',' or '}'"},
        {"[1 2]", "line 1: expected ',' or ']'"},
        {"[trueish]", "line 1: expected ',' or ']'"},
        {"trueish", "line 1: extra text after the end"},
        {"[1]\n\nx", "line 3: extra text after the end"},
        {"{} /* block */", "line 1: extra text after the end"},
        {"-", "line 1: bad number"},
        {"[-x]", "line 1: bad number"},
        {"+1", "line 1: unexpected '+'"},
        {".5", "line 1: unexpected '.'"},
        {"nul", "line 1: unexpected 'n'"},
        {"NaN", "line 1: unexpected 'N'"},
        {"\f[]", "line 1: unexpected '\f'"},
        {"\xFF\xFE[\0]\0"s, "line 1: unexpected '\xFF'"},
        {"\"abc", "line 1: string not closed"},
        {"\"abc\\", "line 1: string not closed"},
        {"[\n\"a\nb\"]", "line 2: line break inside a string"},
        {"\"\\u12\"", "line 1: bad \\u escape"},
        {"\"\\u12G4\"", "line 1: bad \\u escape"},
        {"\"\\uD83D\\u0041\"", "line 1: bad surrogate pair"},
        {"\"\\uD83D\\u12\"", "line 1: bad surrogate pair"},
        {"\"\\q\"", "line 1: unknown escape \\q"},
        {"\"\\x41\"", "line 1: unknown escape \\x"},
        {"[0x]", "line 1: expected ',' or ']'"},
        // only line feeds count lines
        {"[1,\r2,\r3,\r+]", "line 1: unexpected '+'"},
        {"// one\n// two\n[1,\n x]", "line 4: unexpected 'x'"},
        {nested(65), "line 1: nested too deep"},
        {std::string(100000, '['), "line 1: nested too deep"},
    };
    for (const Case& c : cases) {
        Outcome o = parse(c.in);
        EXPECT_FALSE(o.ok) << c.in;
        EXPECT_EQ(o.text, c.error) << c.in;
    }
}

// Long strings are scanned sixteen bytes a step: a line break anywhere in a step, in the
// first one and after an escape, stops them as it stops a short one.
TEST(Json, LineBreakInsideALongString)
{
    for (const std::string lead : {"", "\\t"}) {
        for (size_t at : {0, 7, 15, 16, 31, 40}) {
            std::string body(48, 'a');
            body[at] = '\n';
            const std::string in = "[\"" + lead + body + "\"]";
            Outcome o = parse(in);
            EXPECT_FALSE(o.ok) << in;
            EXPECT_EQ(o.text, "line 1: line break inside a string") << in;
        }
    }
}

// The items of open arrays are collected on a stack sized from the text's length: the
// densest array, one digit and a comma an item, fills it.
TEST(Json, DenseArrayFillsItsItemStack)
{
    constexpr size_t kItems = 200000;
    std::string in = "[0";
    for (size_t i = 1; i < kItems; ++i)
        in += ",0";
    in += "]";
    for (const std::string& text : {in, "[" + in + "]"}) {
        Json v;
        std::string error;
        ASSERT_TRUE(json_parse(text, v, error)) << error;
        const Json& items = v.array.size() == 1 ? v.array[0] : v;
        ASSERT_EQ(items.type, Json::Array);
        ASSERT_EQ(items.array.size(), kItems);
        for (const Json& item : items.array)
            ASSERT_TRUE(item.type == Json::Number && item.number == 0.0);
    }
}

// Documents of some megabytes live in mapped regions that a freed value leaves for the
// next parse: values alive at once never share one, whatever order they are freed in.
TEST(Json, LargeDocumentsKeepTheirOwnMemory)
{
    auto document = [](int tag, size_t records) {
        std::string text = "[";
        for (size_t i = 0; i < records; ++i)
            text += (i ? ",{\"id\":" : "{\"id\":") + std::to_string(i * 7 + tag) + ",\"name\":\"n" +
                std::to_string(tag) + "\",\"v\":[" + std::to_string(tag) + ",2,3]}";
        return text + "]";
    };
    auto check = [](const Json& v, int tag, size_t records) {
        ASSERT_EQ(v.array.size(), records);
        for (size_t i = 0; i < records; i += 997) {
            const Json& r = v.array[i];
            ASSERT_EQ(r.find("id")->number, double(i * 7 + tag));
            ASSERT_EQ(r.find("name")->string.view(), "n" + std::to_string(tag));
            ASSERT_EQ(r.find("v")->array[0].number, double(tag));
        }
    };
    // About 3 to 7 MB each: their item stacks and the larger chunks are mapped.
    const size_t sizes[] = {120000, 90000, 150000, 60000};
    std::vector<std::pair<int, std::unique_ptr<Json>>> alive;
    for (int round = 0; round < 8; ++round) {
        const int tag = round % 4;
        auto v = std::make_unique<Json>();
        std::string error;
        ASSERT_TRUE(json_parse(document(tag, sizes[tag]), *v, error)) << error;
        alive.emplace_back(tag, std::move(v));
        if (round % 3 == 2)
            alive.erase(alive.begin()); // the oldest goes first, its regions kept
        else if (round % 3 == 1)
            alive.erase(alive.end() - 2); // the one before the newest
        for (const auto& [t, value] : alive)
            check(*value, t, sizes[t]);
    }
}

// Kilobytes the kernel may take back lazily (pages given up with MADV_FREE) in this process.
long lazily_freed_kb()
{
    std::ifstream rollup("/proc/self/smaps_rollup");
    std::string key;
    long kb = 0;
    while (rollup >> key) {
        if (key == "LazyFree:" && rollup >> kb)
            return kb;
        rollup.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return -1;
}

// The same large document read again and again reuses the regions the last one left, as
// they are: what a kept region has resident is counted while it is kept, not after it is
// taken again, so the count never reaches the limit past which kept regions are given to
// the kernel. Its own process: the regions kept are all this test's.
TEST(Json, RepeatedLargeParsesKeepTheirRegionsResident)
{
    in_fresh_process([] {
        std::string text = "[";
        for (int i = 0; i < 100000; ++i)
            text += (i ? ",{\"id\":" : "{\"id\":") + std::to_string(i) + ",\"v\":[1,2,3]}";
        text += "]";
        const long before = lazily_freed_kb();
        ASSERT_GE(before, 0) << "no LazyFree in /proc/self/smaps_rollup";
        // Some megabytes resident a round: twenty rounds pass the 64 MiB limit.
        for (int round = 0; round < 20; ++round) {
            Json v;
            std::string error;
            ASSERT_TRUE(json_parse(text, v, error)) << error;
            ASSERT_EQ(v.array.size(), 100000u);
        }
        EXPECT_LT(lazily_freed_kb() - before, 1024);
    });
}

TEST(Json, ValuesRememberTheirLine)
{
    Json v;
    std::string error;
    ASSERT_TRUE(json_parse("{\n  \"a\": [\n    1,\n\n    \"x\"],\n  \"b\":\n  null\n}", v, error));
    EXPECT_EQ(v.line, 1);
    ASSERT_EQ(v.members.size(), 2u);
    const Json* a = v.find("a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->line, 2);
    EXPECT_EQ(a->array.at(0).line, 3);
    EXPECT_EQ(a->array.at(1).line, 5);
    EXPECT_EQ(v.find("b")->line, 7);
    EXPECT_EQ(v.find("c"), nullptr);
}

// A document's values live in storage the top value owns: copies, values built by hand
// and a top value that is a string alone must stand on their own once it is gone.
TEST(Json, ValuesOutliveTheirDocument)
{
    const std::string text = "{\"a\": [1, \"two\", {\"b\": null}], \"a\": \"again\", \"long key of many words\": true}";
    Json kept_member;
    Json kept_whole;
    std::string whole_tree;
    {
        Json v;
        std::string error;
        ASSERT_TRUE(json_parse(text, v, error));
        whole_tree = json_canonical(v);
        kept_member = v.members[0].second;
        kept_whole = v;
        Json moved = std::move(v);
        EXPECT_EQ(json_canonical(moved), whole_tree);
    }
    EXPECT_EQ(json_canonical(kept_whole), whole_tree);
    EXPECT_EQ(json_canonical(kept_member), "[d1s74776f;{s62;n}]");
    EXPECT_EQ(kept_whole.members[1].first, "a") << "the repeated key";
    EXPECT_EQ(kept_whole.members[2].first, "long key of many words");

    Json top;
    std::string error;
    ASSERT_TRUE(json_parse("\"alone\"", top, error));
    EXPECT_EQ(top.string, "alone");
    EXPECT_STREQ(top.string.c_str(), "alone");

    Json by_hand;
    by_hand.type = Json::String;
    by_hand.string = std::string("made here");
    Json copy = by_hand;
    by_hand.string = "changed";
    EXPECT_EQ(copy.string, "made here");
    EXPECT_EQ(by_hand.string.size(), 7u);
    EXPECT_THROW(kept_member.array.at(3), std::out_of_range);
}

TEST(Json, ParseResetsTheValue)
{
    Json v;
    std::string error;
    ASSERT_TRUE(json_parse("{\"a\": [1, 2]}", v, error));
    ASSERT_TRUE(json_parse("\"s\"", v, error));
    EXPECT_EQ(v.type, Json::String);
    EXPECT_TRUE(v.members.empty());
    EXPECT_TRUE(v.array.empty());
}

// Callers test whether a number is whole before they take it as an integer; values that
// no 64-bit integer holds must never pass, or the conversion is undefined.
TEST(Json, WholeNumbersAreSafeToConvert)
{
    struct Case {
        std::string in;
        bool whole;
        int64_t value;
    };
    const Case cases[] = {
        {"0", true, 0},
        {"-0", true, 0},
        {"42", true, 42},
        {"-0x10", true, -16},
        {"1e3", true, 1000},
        {"1.5", false, 0},
        {"-9223372036854775808", true, std::numeric_limits<int64_t>::min()},
        {"9223372036854774784", true, 9223372036854774784}, // largest double below 2^63
        {"9223372036854775807", false, 0}, // rounds to 2^63
        {"0x7FFFFFFFFFFFFFFF", false, 0}, // same after strtoll
        {"-9223372036854777856", false, 0}, // next double below -2^63
        {"1e19", false, 0},
        {"1e999", false, 0},
        {"-1e999", false, 0},
        {"-inf", false, 0},
        {"-nan", false, 0},
        {"\"7\"", false, 0},
        {"true", false, 0},
    };
    for (const Case& c : cases) {
        Json v;
        std::string error;
        ASSERT_TRUE(json_parse(c.in, v, error)) << c.in;
        EXPECT_EQ(v.is_whole(), c.whole) << c.in;
        int64_t out = 123;
        EXPECT_EQ(v.to_int64(&out), c.whole) << c.in;
        EXPECT_EQ(out, c.whole ? c.value : 123) << c.in;
    }
}

// Numbers take shortcuts past strtod; every spelling must still give strtod's double.
TEST(Json, NumbersMatchStrtod)
{
    std::mt19937_64 rng(11);
    std::vector<std::string> spellings = {"0",
                                          "-0",
                                          "007",
                                          "1.",
                                          "-.5",
                                          "0.1",
                                          "1e22",
                                          "1e23",
                                          "9007199254740993",
                                          "4.9e-324",
                                          "2.5e-324",
                                          "1e-400",
                                          "1.7976931348623157e308",
                                          "1.8e308",
                                          "123456789012345678901234567890",
                                          "0.30000000000000004",
                                          "2.2250738585072011e-308"};
    for (int i = 0; i < 20000; ++i) {
        char buf[80];
        uint64_t m = rng() >> (rng() % 64);
        int digits = int(rng() % 25);
        switch (i % 4) {
        case 0: std::snprintf(buf, sizeof buf, "%llu", (unsigned long long)m); break;
        case 1:
            std::snprintf(buf, sizeof buf, "-%llu.%0*llu", (unsigned long long)(m % 100000), digits % 19 + 1,
                          (unsigned long long)(rng() % 1000000000000000000ull));
            break;
        case 2: std::snprintf(buf, sizeof buf, "%llue%d", (unsigned long long)m, int(rng() % 700) - 350); break;
        default:
            std::snprintf(buf, sizeof buf, "%.*g", digits + 1, double(m) * std::pow(10.0, int(rng() % 60) - 30));
            break;
        }
        spellings.push_back(buf);
    }
    std::string doc = "[";
    for (const std::string& sp : spellings)
        doc += (doc.size() > 1 ? "," : "") + sp;
    doc += "]";
    Json v;
    std::string error;
    ASSERT_TRUE(json_parse(doc, v, error)) << error;
    ASSERT_EQ(v.array.size(), spellings.size());
    for (size_t i = 0; i < spellings.size(); ++i) {
        double expect = std::strtod(spellings[i].c_str(), nullptr);
        EXPECT_EQ(std::memcmp(&expect, &v.array[i].number, sizeof expect), 0)
            << spellings[i] << ": " << v.array[i].number << " vs " << expect;
    }
}

// A locale whose decimal separator is a comma, compiled into `dir` with localedef, so the
// test doesn't depend on which locales the machine happens to have.
std::string comma_locale(const vorl_test::TempDir& dir)
{
    std::string command = "localedef -i de_DE -f UTF-8 '" + dir.file("de_DE.UTF-8") + "' 2>&1";
    if (std::system(command.c_str()) != 0)
        return "";
    setenv("LOCPATH", dir.str().c_str(), 1);
    return "de_DE.UTF-8";
}

TEST(Json, NumbersIgnoreTheProcessLocale)
{
    vorl_test::TempDir dir("locale");
    std::string name = comma_locale(dir);
    ASSERT_FALSE(name.empty()) << "localedef could not build de_DE.UTF-8 (package locales)";
    std::string old = std::setlocale(LC_NUMERIC, nullptr);
    bool set = std::setlocale(LC_NUMERIC, name.c_str()) != nullptr;
    unsetenv("LOCPATH");
    ASSERT_TRUE(set) << "the compiled locale could not be set";
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    Json v;
    std::string error;
    bool ok = json_parse("[1.25, 0.123456789012345678901, 1.5e300]", v, error);
    std::setlocale(LC_NUMERIC, old.c_str());
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(v.array[0].number, 1.25);
    EXPECT_EQ(v.array[1].number, 0.123456789012345678901);
    EXPECT_EQ(v.array[2].number, 1.5e300);
}

// A large random document in strict JSON: numbers in many spellings, escapes and UTF-8
// between runs short and long, nesting and duplicate keys, read by Python and by us.
std::string random_document(uint32_t seed)
{
    std::mt19937_64 rng(seed);
    auto number = [&] {
        char buf[64];
        switch (rng() % 6) {
        case 0:
            std::snprintf(buf, sizeof buf, "%lld", (long long)(rng() >> (rng() % 64)) * (rng() % 2 ? 1 : -1));
            break;
        case 1: {
            double d;
            uint64_t bits = rng();
            std::memcpy(&d, &bits, sizeof d);
            if (!std::isfinite(d))
                d = 0.5;
            std::snprintf(buf, sizeof buf, "%.17g", d);
            break;
        }
        case 2:
            std::snprintf(buf, sizeof buf, "%.*f", int(rng() % 10), double(int64_t(rng() % 2000000) - 1000000) / 997.0);
            break;
        case 3:
            std::snprintf(buf, sizeof buf, "%llue%s%d", (unsigned long long)(rng() % 100000), rng() % 2 ? "-" : "+",
                          int(rng() % 40));
            break;
        case 4: std::snprintf(buf, sizeof buf, "%.3E", double(rng() % 1000000) * 1e-7); break;
        default:
            std::snprintf(buf, sizeof buf, "0.%019llu", (unsigned long long)(rng() % 10000000000000000000ull));
            break;
        }
        return std::string(buf);
    };
    auto string = [&] {
        static const char* pieces[] = {"a",
                                       "Zz",
                                       " ",
                                       "\\n",
                                       "\\t",
                                       "\\\"",
                                       "\\\\",
                                       "\\/",
                                       "\\u00e9",
                                       "\\uD83D\\uDE00",
                                       "\\u0001",
                                       "\xC3\xA9",
                                       "\xE2\x82\xAC",
                                       "\xF0\x9F\x98\x80",
                                       "\\uFFFF"};
        std::string s = "\"";
        for (int i = int(rng() % 8); i > 0; --i) {
            // now and then a long run between escapes, longer than the room kept for them
            if (rng() % 12 == 0)
                s += std::string(rng() % 700, char('a' + rng() % 26));
            else
                s += pieces[rng() % (sizeof pieces / sizeof *pieces)];
        }
        return s + "\"";
    };
    std::function<std::string(int)> value = [&](int depth) -> std::string {
        unsigned kind = depth > 6 ? rng() % 4 : rng() % 6;
        switch (kind) {
        case 0: return number();
        case 1: return string();
        case 2: return rng() % 3 == 0 ? "null" : rng() % 2 ? "true" : "false";
        case 3: return number();
        case 4: {
            std::string s = "[";
            for (int i = int(rng() % 6); i > 0; --i)
                s += value(depth + 1) + (i > 1 ? ",\n" : "");
            return s + "]";
        }
        default: {
            std::string s = "{";
            for (int i = int(rng() % 6); i > 0; --i)
                s += (rng() % 4 ? string() : "\"dup\"") + " : " + value(depth + 1) + (i > 1 ? ", " : "");
            return s + "}";
        }
        }
    };
    std::string doc = "[";
    for (int i = 0; i < 400; ++i)
        doc += (i ? ",\n" : "") + value(0);
    return doc + "]";
}

TEST(Json, TreesEqualPythons)
{
    py_peer::TempFile in, out;
    for (uint32_t seed : {1u, 2u, 3u}) {
        std::string doc = random_document(seed);
        ASSERT_TRUE(py_peer::write_file(in.path, std::vector<uint8_t>(doc.begin(), doc.end())));
        ASSERT_EQ(py_peer::run("json_oracle.py", "tree " + in.path + " " + out.path), 0);
        std::vector<uint8_t> py = py_peer::read_file(out.path);
        std::string python_tree(py.begin(), py.end());
        ASSERT_NE(python_tree, "-") << "Python refused document " << seed;
        Outcome o = parse(doc);
        ASSERT_TRUE(o.ok) << o.text;
        EXPECT_EQ(o.text, python_tree) << "seed " << seed;
    }
}

// A comma after the last item: refused with the line of the closing bracket, as Python's
// json module refuses it too, in every position a hand-written file puts one. The cases
// around them (a comma between items, an empty container) stay accepted by both.
TEST(Json, ACommaAfterTheLastItemIsRefusedAsPythonRefusesIt)
{
    struct Case {
        std::string in;
        std::string error; // empty: accepted
    };
    const Case cases[] = {
        {"[1, 2,]", "line 1: a comma before ']': JSON allows none after the last item"},
        {"{\"a\": 1,}", "line 1: a comma before '}': JSON allows none after the last item"},
        {"[{\"node\":0,\"text\":\"x\"},]", "line 1: a comma before ']': JSON allows none after the last item"},
        {"{\"nodes\": [\n  {\"node\": 0},\n  {\"node\": 1},\n]}",
         "line 4: a comma before ']': JSON allows none after the last item"},
        {"{\"a\": [1],\n\n}", "line 3: a comma before '}': JSON allows none after the last item"},
        {"[[1,],2]", "line 1: a comma before ']': JSON allows none after the last item"},
        {"[1 , \t\n ]", "line 2: a comma before ']': JSON allows none after the last item"},
        {"[1, // the last\n]", "line 2: a comma before ']': JSON allows none after the last item"},
        {"[,]", "line 1: unexpected ','"},
        {"{,}", "line 1: expected a \"key\""},
        {"[1,,]", "line 1: unexpected ','"},
        {"[1, 2]", ""},
        {"{\"a\": 1, \"b\": [2, 3]}", ""},
        {"[[], {}]", ""},
    };
    py_peer::TempFile in, out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        const Outcome o = parse(c.in);
        EXPECT_EQ(o.ok, c.error.empty()) << o.text;
        if (!o.ok)
            EXPECT_EQ(o.text, c.error);
        // Python, comments aside (it knows none), judges the same text the same way.
        std::string plain = c.in;
        const size_t comment = plain.find("//");
        if (comment != std::string::npos)
            plain.erase(comment, plain.find('\n', comment) - comment);
        ASSERT_TRUE(py_peer::write_file(in.path, std::vector<uint8_t>(plain.begin(), plain.end())));
        ASSERT_EQ(py_peer::run("json_oracle.py", "tree " + in.path + " " + out.path), 0);
        const std::vector<uint8_t> py = py_peer::read_file(out.path);
        EXPECT_EQ(std::string(py.begin(), py.end()) != "-", o.ok) << "Python judges it otherwise";
    }
}

} // namespace
