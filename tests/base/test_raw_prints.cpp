// Every line a person reads goes through the log's one sink (base/log.h), where it is
// escaped and reaches the log file. A print that writes to the terminal itself skips
// both, so the sources are searched for such calls: each one found fails, named by file
// and line, unless the short list below keeps it with its reason. The same search finds
// log and print calls that would show a host address (a "%p", a pointer cast to void* or
// uintptr_t among their arguments): a line names console addresses only.
#include "tests/support/each_source.h"
#include "tests/support/fixtures_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Found {
    int line;
    std::string call;
};

// The text with comments, string and character literals blanked (line feeds kept), so
// that a print named in a comment or a message is not taken for a call.
std::string code_only(const std::string& text)
{
    std::string out = text;
    enum { kCode, kLine, kBlock, kString, kChar, kRaw } state = kCode;
    std::string raw_end;
    for (size_t i = 0; i < out.size(); ++i) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        auto blank = [&](size_t at) {
            if (out[at] != '\n')
                out[at] = ' ';
        };
        switch (state) {
        case kCode:
            if (c == '/' && next == '/') {
                state = kLine;
                blank(i);
            } else if (c == '/' && next == '*') {
                state = kBlock;
                blank(i);
                blank(++i);
            } else if (c == 'R' && next == '"' && (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1])))) {
                const size_t open = text.find('(', i + 2);
                if (open == std::string::npos)
                    return out;
                raw_end = ")" + text.substr(i + 2, open - i - 2) + "\"";
                for (size_t k = i + 1; k <= open; ++k)
                    blank(k);
                i = open;
                state = kRaw;
            } else if (c == '"') {
                state = kString;
            } else if (c == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(text[i - 1])))) {
                state = kChar; // not a digit separator (1'000)
            }
            break;
        case kLine:
            if (c == '\n')
                state = kCode;
            else
                blank(i);
            break;
        case kBlock:
            blank(i);
            if (c == '*' && next == '/') {
                blank(++i);
                state = kCode;
            }
            break;
        case kString:
        case kChar:
            if (c == '\\') {
                blank(i);
                if (i + 1 < out.size())
                    blank(++i);
            } else if (c == (state == kString ? '"' : '\'')) {
                state = kCode;
            } else {
                blank(i);
            }
            break;
        case kRaw:
            if (text.compare(i, raw_end.size(), raw_end) == 0) {
                i += raw_end.size() - 1;
                state = kCode;
            } else {
                blank(i);
            }
            break;
        }
    }
    return out;
}

// The arguments of the call whose '(' is at open, up to its matching ')'.
std::string arguments(const std::string& code, size_t open)
{
    int depth = 0;
    for (size_t i = open; i < code.size(); ++i) {
        depth += code[i] == '(' ? 1 : code[i] == ')' ? -1 : 0;
        if (depth == 0)
            return code.substr(open + 1, i - open - 1);
    }
    return code.substr(open + 1);
}

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Whether the text holds the name as a whole word.
bool has_word(const std::string& text, const std::string& name)
{
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1))
        if ((at == 0 || !word_char(text[at - 1])) &&
            (at + name.size() == text.size() || !word_char(text[at + name.size()])))
            return true;
    return false;
}

// Whether a stream's or descriptor's arguments name the terminal.
bool names_terminal(const std::string& args)
{
    const size_t first = args.find_first_not_of(" \t\n");
    if (first != std::string::npos && (args[first] == '1' || args[first] == '2') &&
        args.find_first_not_of(" \t\n", first + 1) == args.find(',', first))
        return true;
    for (const char* name : {"stdout", "stderr", "STDOUT_FILENO", "STDERR_FILENO"})
        if (has_word(args, name))
            return true;
    return false;
}

// Calls fn(line, word, open) for each whole word of the code, open being where the '(' of
// its call stands, or npos when it is not called.
template <typename Fn> void each_word(const std::string& code, Fn fn)
{
    int line = 1;
    for (size_t i = 0; i < code.size();) {
        if (code[i] == '\n')
            ++line;
        if (!word_char(code[i]) || (i > 0 && word_char(code[i - 1]))) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < code.size() && word_char(code[end]))
            ++end;
        const size_t open = code.find_first_not_of(" \t\n", end);
        fn(line, code.substr(i, end - i), open != std::string::npos && code[open] == '(' ? open : std::string::npos);
        i = end;
    }
}

// The calls that write to the terminal themselves, in one file's text.
std::vector<Found> raw_prints(const std::string& text)
{
    // Always the terminal: the printf family on standard output, SDL's own log functions.
    static const std::set<std::string> always = {
        "printf",       "vprintf",         "puts",           "putchar",        "perror",
        "SDL_Log",      "SDL_LogVerbose",  "SDL_LogDebug",   "SDL_LogInfo",    "SDL_LogWarn",
        "SDL_LogError", "SDL_LogCritical", "SDL_LogMessage", "SDL_LogMessageV"};
    // The terminal when the stream or descriptor is the terminal's. fprintf and fputs count at
    // any stream: a file is written as bytes, not printed.
    static const std::set<std::string> streamed = {"fprintf", "vfprintf", "fputs",    "fputc", "putc",
                                                   "fwrite",  "dprintf",  "vdprintf", "write"};
    static const std::set<std::string> iostreams = {"cout", "cerr", "clog"};
    const std::string code = code_only(text);
    std::vector<Found> found;
    each_word(code, [&](int line, const std::string& word, size_t open) {
        const bool called = open != std::string::npos;
        if (iostreams.count(word) || (called && always.count(word)))
            found.push_back({line, word});
        else if (called && streamed.count(word) &&
                 (word == "fprintf" || word == "vfprintf" || word == "fputs" || names_terminal(arguments(code, open))))
            found.push_back({line, word});
    });
    return found;
}

std::vector<std::string> calls_of(const std::string& text)
{
    std::vector<std::string> calls;
    for (const Found& f : raw_prints(text))
        calls.push_back(f.call);
    return calls;
}

// The search itself, on snippets: what it must find and what it must leave.
TEST(RawPrints, TheSearchFindsPrintsAndNothingElse)
{
    struct Case {
        const char* what;
        const char* text;
        std::vector<std::string> calls;
    } cases[] = {
        {"printf", "std::printf(\"%d\\n\", 1);", {"printf"}},
        {"puts without std::", "puts(\"x\");", {"puts"}},
        {"fprintf to a stream", "fprintf(out, \"%s\", x);", {"fprintf"}},
        {"fputs", "std::fputs(lead, stderr);", {"fputs"}},
        {"vfprintf", "vfprintf(stderr, format, args);", {"vfprintf"}},
        {"fwrite to stdout over two lines", "std::fwrite(data, 1,\n    size, stdout);", {"fwrite"}},
        {"write to descriptor 2", "::write(2, line, sizeof line - 1);", {"write"}},
        {"write to STDERR_FILENO", "write(STDERR_FILENO, p, n);", {"write"}},
        {"an iostream", "std::cerr << x;\nstd::cout << y;", {"cerr", "cout"}},
        {"SDL's log", "SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, \"x\");\nSDL_Log(\"y\");", {"SDL_LogInfo", "SDL_Log"}},
        {"snprintf and vsnprintf format only", "std::snprintf(b, n, \"%d\", 1); vsnprintf(b, n, f, a);", {}},
        {"fwrite to a file", "std::fwrite(data, 1, size, file);", {}},
        {"write to a descriptor", "::write(fd, p, n); write(12, p, n);", {}},
        {"SDL's log set up", "SDL_LogSetOutputFunction(f, nullptr); SDL_LogSetPriority(0, p);", {}},
        {"a print named in a comment", "// printf(\"x\") once\n/* puts(\"y\"); */ int a;", {}},
        {"a print named in a string", "say(\"call printf(x) or puts(y)\"); char c = '\"'; puts_it();", {}},
        {"a raw string", "auto s = R\"x(printf(\"a\"))x\"; int printf_count;", {}},
        {"the sink's own names", "vorl_log(LogLevel::kInfo, \"x\"); vorl_say(stdout, \"y\"); ZazE_Log(\"z\");", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(calls_of(c.text), c.calls) << c.what;
    const auto found = raw_prints("int a;\n/* one\n two */\nputs(\"x\");\n");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].line, 4) << "lines are counted through comments";
}

bool starts_with(const std::string& text, const char* start) { return text.rfind(start, 0) == 0; }

// The log's functions and every function of the printf family (snprintf, debug_printf...).
bool formats_a_line(const std::string& word)
{
    std::string lower = word;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return (lower.size() >= 6 && lower.compare(lower.size() - 6, 6, "printf") == 0) || starts_with(word, "ZazE_Log") ||
           starts_with(word, "SDL_Log") || starts_with(word, "vorl_log") || word == "vorl_say";
}

// Whether a format text holds a %p conversion ("%%p" is a percent sign and a p).
bool has_pointer_conversion(const std::string& format)
{
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        if (i + 1 < format.size() && format[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t k = format.find_first_not_of("-+ #0123456789.*hlLqjzt", i + 1);
        if (k != std::string::npos && format[k] == 'p')
            return true;
    }
    return false;
}

// The calls that format a line with a host address in it, in one file's text.
std::vector<Found> host_addresses(const std::string& text)
{
    const std::string code = code_only(text);
    std::vector<Found> found;
    each_word(code, [&](int line, const std::string& word, size_t open) {
        if (open == std::string::npos || !formats_a_line(word))
            return;
        const std::string args = arguments(code, open);
        std::string literals; // the literals' own text, the code between them a break
        for (size_t k = open + 1; k < open + 1 + args.size(); ++k)
            literals += code[k] != text[k] ? text[k] : '\x01';
        std::string tight; // the code without blanks
        std::copy_if(args.begin(), args.end(), std::back_inserter(tight),
                     [](char c) { return !std::isspace(static_cast<unsigned char>(c)); });
        if (has_pointer_conversion(literals) || has_word(args, "uintptr_t") ||
            tight.find("void*>(") != std::string::npos || tight.find("(void*)") != std::string::npos)
            found.push_back({line, word});
    });
    return found;
}

// The search itself, on snippets: what it must find and what it must leave.
TEST(RawPrints, TheSearchFindsHostAddressesInLinesAndNothingElse)
{
    struct Case {
        const char* what;
        const char* text;
        size_t found;
    } cases[] = {
        {"%p in vorl_say", "vorl_say(stdout, \"[vorl] picture at %p\\n\", static_cast<void*>(tim));", 1},
        {"%p with flags in debug_printf", "debug_printf(\"free: %-12p\\n\", payload);", 1},
        {"%p in snprintf over two lines", "std::snprintf(b, n,\n  \"at %p\", p);", 1},
        {"a pointer as a number", "vorl_log(LogLevel::kInfo, \"at %lx\", reinterpret_cast<uintptr_t>(p));", 1},
        {"a void* cast", "ZazE_Log(\"at %s\", static_cast<const void *>(p));", 1},
        {"%%p is no conversion", "vorl_say(stdout, \"100%%p\");", 0},
        {"a console address", "vorl_say(stdout, \"at 0x%08X\", address);", 0},
        {"modulo in the arguments", "std::snprintf(b, n, \"%d\", i % pitch);", 0},
        {"%p outside a log call", "const char* f = \"%p\"; format(f);", 0},
        {"%p in a comment", "// vorl_say(stdout, \"%p\", p);\nint a;", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host_addresses(c.text).size(), c.found) << c.what;
}

// A kept print: the file, the call, how many times it stands there and why it writes to
// the terminal itself.
struct Kept {
    const char* file;
    const char* call;
    int count;
    const char* why;
};

const Kept kKept[] = {
    {"base/log.cpp", "fwrite", 1, "the one sink itself (the closing line)"},
    {"base/wait.cpp", "write", 1,
     "the watchdog ending a game stuck after a quit takes no lock a stuck thread may hold"},
    {"port/program/program.cpp", "fputs", 1, "the --help text, the product of the command"},
    {"port/program/program.cpp", "puts", 1, "the --version text, the product of the command"},
    {"port/diagnostics/ot_dump.cpp", "printf", 2, "the ordering-table dump for a developer's tools, numbers only"},
    {"port/diagnostics/ot_dump.cpp", "fputs", 1, "the ordering-table dump for a developer's tools, numbers only"},
    {"port/packs/subtitle_kit.cpp", "fprintf", 1, "the pack's index file, not the terminal"},
    {"port/packs/subtitle_kit.cpp", "fputs", 1, "the pack's index file, not the terminal"},
    {"port/packs/dub_player.cpp", "SDL_LogInfo", 5,
     "the dub player's lines go to SDL's log, which the program routes into the sink"},
    {"port/overlay/settings_menu.cpp", "SDL_LogInfo", 1,
     "the menu's focus trace goes to SDL's log, which the program routes into the sink"},
};

TEST(RawPrints, EveryMessageGoesThroughTheLog)
{
    std::map<std::pair<std::string, std::string>, std::vector<int>> found; // (file, call) -> lines
    std::string addresses;
    const int files = vorl_test::each_source([&](const std::string& rel, const std::string& text) {
        for (const Found& f : raw_prints(text))
            found[{rel, f.call}].push_back(f.line);
        for (const Found& f : host_addresses(text))
            addresses += "  " + rel + ":" + std::to_string(f.line) + ": " + f.call + "\n";
    });
    // A wrong root would find nothing and pass.
    ASSERT_GT(files, 300) << "the sources under " << vorl_test::fixtures_dir() << "/../..";
    ASSERT_TRUE(found.count({"base/log.cpp", "fwrite"})) << "the search sees the sink's own write";

    for (const Kept& k : kKept) {
        const auto it = found.find({k.file, k.call});
        const int count = it == found.end() ? 0 : int(it->second.size());
        EXPECT_EQ(count, k.count) << k.file << ": " << k.call << " is kept " << k.count << " times (" << k.why
                                  << "); a new one goes through the log, a gone one "
                                  << "leaves the list";
        if (it != found.end() && count == k.count)
            found.erase(it);
    }
    std::string raw;
    for (const auto& [where, lines] : found)
        for (const int line : lines)
            raw += "  " + where.first + ":" + std::to_string(line) + ": " + where.second + "\n";
    EXPECT_TRUE(raw.empty()) << "prints that skip the log (use vorl_log or vorl_say of base/log.h):\n" << raw;
    EXPECT_TRUE(addresses.empty()) << "lines that show a host address (name a console address, see "
                                   << "game/registry/arena_place.h):\n"
                                   << addresses;
}

// Every way the program ends goes through the quit's one way out (base/wait.h), which
// starts the watchdog before the exit handlers run: an end that skips it would let a stuck
// handler hold the program for ever. The calls that end a process are searched for as the
// prints are; each found fails unless kept below with its reason.
struct KeptExit {
    const char* file;
    const char* call;
    const char* why;
};

const KeptExit kKeptExits[] = {
    {"base/wait.cpp", "exit", "the one way out itself"},
    {"base/wait.cpp", "_exit", "the watchdog cutting a quit that did not end"},
    {"port/diagnostics/fatal_signal.cpp", "_exit", "a crash's end, from its signal handler"},
    {"port/overlay/fontchild/font_raster.cpp", "_exit", "the font rasteriser, a program of its own"},
    {"port/packs/decoder/dub_decode.cpp", "_exit", "the dub decoder, a program of its own"},
};

// The calls that end the process, in one file's text.
std::vector<Found> process_ends(const std::string& text)
{
    static const std::set<std::string> ends = {"exit", "_exit", "_Exit", "quick_exit"};
    const std::string code = code_only(text);
    std::vector<Found> found;
    int line = 1;
    for (size_t i = 0; i < code.size(); ++i) {
        if (code[i] == '\n')
            ++line;
        if (!word_char(code[i]) || (i > 0 && word_char(code[i - 1])))
            continue;
        size_t end = i;
        while (end < code.size() && word_char(code[end]))
            ++end;
        const size_t open = code.find_first_not_of(" \t\n", end);
        if (ends.count(code.substr(i, end - i)) && open != std::string::npos && code[open] == '(')
            found.push_back({line, code.substr(i, end - i)});
        i = end - 1;
    }
    return found;
}

TEST(RawPrints, EveryWayOutAsksTheQuit)
{
    EXPECT_EQ(process_ends("std::exit(0); ::_exit(1); std::atexit(f); exit_frame(2); // exit(3)\n").size(), 2u);
    std::string unkept;
    const int files = vorl_test::each_source([&](const std::string& rel, const std::string& text) {
        for (const Found& f : process_ends(text)) {
            const bool kept = std::any_of(std::begin(kKeptExits), std::end(kKeptExits), [&](const KeptExit& k) {
                return rel == k.file && f.call == k.call;
            });
            if (!kept)
                unkept += "  " + rel + ":" + std::to_string(f.line) + ": " + f.call + "\n";
        }
    });
    ASSERT_GT(files, 300) << "the sources under " << vorl_test::fixtures_dir() << "/../..";
    EXPECT_TRUE(unkept.empty()) << "ends that skip the quit (use wait_quit_exit of base/wait.h):\n" << unkept;
}

} // namespace
