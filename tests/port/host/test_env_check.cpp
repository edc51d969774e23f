// The VORL_ variables: a value that does not parse or lies outside its range is named on
// standard error with the value used instead, and a setting's range is the same check
// whether the value comes from settings.ini or from its variable.
#include "base/env.h"
#include "port/diagnostics/diagnostics.h"
#include "port/host/env_check.h"
#include "port/settings/settings.h"

#include "host_test_util.h"
#include "tests/support/each_source.h"

#include <map>
#include <regex>

#include <climits>
#include <cstdlib>
#include <string>

using namespace host_test;

namespace {

// Sets one variable for a case's life.
struct ScopedEnv {
    const char* name;
    ScopedEnv(const char* n, const char* value) : name(n)
    {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() { unsetenv(name); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
};

constexpr int kNo = INT_MIN; // the reading refuses the text

struct NumberCase {
    const char* text; // null: unset
    int read; // env_int_parse's value, or kNo
};

const NumberCase kNumbers[] = {
    {"08", 8},   {"010", 10}, {"0x2", kNo}, {" -3", -3}, {"12abc", kNo}, {"", kNo},
    {nullptr, kNo}, {"7 ", 7}, {"+5", 5}, {"-", kNo}, {"abc", kNo}, {"2147483647", INT_MAX},
    {"2147483648", kNo}, {"1e3", kNo}, {"3.5", kNo},
};

} // namespace

// A VORL_ number is a whole decimal one, read the same by the parse and by the variable's
// reader: a text the parse refuses leaves the caller's value with a sentence naming it.
TEST(EnvCheck, NumbersReadWholeAndDecimal)
{
    for (const NumberCase& c : kNumbers) {
        SCOPED_TRACE(c.text ? std::string("'") + c.text + "'" : std::string("unset"));
        int v = 12345;
        const bool read = env_int_parse(c.text, &v);
        EXPECT_EQ(read, c.read != kNo);
        if (read) {
            EXPECT_EQ(v, c.read);
        }
        const ScopedEnv env("VORL_TEST_NUMBER", c.text);
        int value = 77;
        std::string why;
        EXPECT_EQ(env_int_within("VORL_TEST_NUMBER", INT_MIN, INT_MAX, "keeping 77", &value, why),
                  c.read != kNo || c.text == nullptr);
        EXPECT_EQ(value, c.read != kNo ? c.read : 77);
        EXPECT_EQ(why, c.read != kNo || c.text == nullptr
                           ? std::string()
                           : "VORL_TEST_NUMBER=" + std::string(c.text) + " isn't a number: it takes " +
                               std::to_string(INT_MIN) + " or more; keeping 77");
    }
}

struct WithinCase {
    const char* text;
    int used;
    const char* why; // "" when the value is taken
};

// VORL_DISC: 1 or 2, else disc 1 with a sentence for the caller to say; the reader itself
// says nothing.
TEST(EnvCheck, AValueOutsideOrUnreadableIsNamedWithTheValueUsed)
{
    const WithinCase cases[] = {
        {nullptr, 1, ""},
        {"1", 1, ""},
        {"2", 2, ""},
        {"3", 1, "VORL_DISC=3 is outside 1 to 2; starting with disc 1"},
        {"0", 1, "VORL_DISC=0 is outside 1 to 2; starting with disc 1"},
        {"two", 1, "VORL_DISC=two isn't a number: it takes 1 to 2; starting with disc 1"},
        {"2b", 1, "VORL_DISC=2b isn't a number: it takes 1 to 2; starting with disc 1"},
        {"", 1, "VORL_DISC= isn't a number: it takes 1 to 2; starting with disc 1"},
    };
    for (const WithinCase& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "unset");
        const ScopedEnv env("VORL_DISC", c.text);
        int disc = 1;
        std::string why;
        testing::internal::CaptureStderr();
        EXPECT_EQ(env_int_within("VORL_DISC", 1, 2, "starting with disc 1", &disc, why), *c.why == '\0');
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(disc, c.used);
        EXPECT_EQ(why, c.why);
    }
}

// The settings' variables: the range check of settings.ini's lines, and an unreadable
// value leaves the file's value in place.
TEST(EnvCheck, SettingsVariablesPassTheSettingsRangeCheck)
{
    struct Case {
        const char* name;
        const char* value;
        int Settings::*field;
        int used;
        const char* said;
    };
    const Case cases[] = {
        {"VORL_RENDER_SCALE", "42", &Settings::render_scale, 0,
         "vorl: VORL_RENDER_SCALE=42 is outside 0 (Auto) to 8; using 0\n"},
        {"VORL_RENDER_SCALE", "-1", &Settings::render_scale, 0,
         "vorl: VORL_RENDER_SCALE=-1 is outside 0 (Auto) to 8; using 0\n"},
        {"VORL_RENDER_SCALE", "9", &Settings::render_scale, 0,
         "vorl: VORL_RENDER_SCALE=9 is outside 0 (Auto) to 8; using 0\n"},
        {"VORL_RENDER_SCALE", "8", &Settings::render_scale, 8, ""},
        {"VORL_RENDER_SCALE", "0", &Settings::render_scale, 0, ""},
        {"VORL_RENDER_SCALE", "abc", &Settings::render_scale, 2,
         "vorl: VORL_RENDER_SCALE=abc isn't a number: it takes 0 (Auto) to 8; keeping 2\n"},
        {"VORL_SMOOTH", "yes", &Settings::smooth, 1, "vorl: VORL_SMOOTH=yes isn't a number: it takes 0 or 1; keeping 1\n"},
        {"VORL_SMOOTH", "0", &Settings::smooth, 0, ""},
        {"VORL_DUMP_TEXTURES", "on", &Settings::dump_textures, 0,
         "vorl: VORL_DUMP_TEXTURES=on isn't a number: it takes 0 or 1; keeping 0\n"},
    };
    TempDir tmp;
    const std::string path = tmp / "settings.ini";
    write_file(path, "render_scale = 2\nsmooth = 1\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        Settings s;
        std::vector<std::string> findings;
        ASSERT_TRUE(settings_load_file(&s, path.c_str(), findings));
        const ScopedEnv env(c.name, c.value);
        testing::internal::CaptureStderr();
        settings_take_environment_file(&s, path.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
        EXPECT_EQ(s.*c.field, c.used);
    }
}

// One check: each value ends the same whether settings.ini or the variable gives it.
TEST(EnvCheck, TheFileAndTheVariableGiveTheSameScale)
{
    TempDir tmp;
    const std::string path = tmp / "settings.ini";
    for (int scale = -2; scale <= 43; ++scale) {
        SCOPED_TRACE(scale);
        write_file(path, "render_scale = " + std::to_string(scale) + "\n");
        Settings from_file;
        std::vector<std::string> findings;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(settings_load_file(&from_file, path.c_str(), findings));
        write_file(path, "render_scale = 3\n");
        Settings from_env;
        ASSERT_TRUE(settings_load_file(&from_env, path.c_str(), findings));
        const ScopedEnv env("VORL_RENDER_SCALE", std::to_string(scale).c_str());
        settings_take_environment_file(&from_env, path.c_str());
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(from_env.render_scale, from_file.render_scale);
    }
}

// The diagnostics' lists and numbers: an entry that does not parse is skipped with a line.
TEST(EnvCheck, DiagnosticsValuesThatDoNotParseAreNamed)
{
    testing::internal::CaptureStderr();
    const std::vector<int> frames = parse_screenshot_frames("x,y");
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(said, "vorl: VORL_SCREENSHOT_FRAMES: 'x' is not a frame number; skipped\n"
                    "vorl: VORL_SCREENSHOT_FRAMES: 'y' is not a frame number; skipped\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse_screenshot_frames("10,2x,30,-4"), (std::vector<int> {10, 30}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vorl: VORL_SCREENSHOT_FRAMES: '2x' is not a frame number; skipped\n"
              "vorl: VORL_SCREENSHOT_FRAMES: '-4' is not a frame number; skipped\n");

    const ScopedEnv env("VORL_EXIT_FRAME", "abc");
    testing::internal::CaptureStderr();
    diagnostics_read_environment();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "vorl: VORL_EXIT_FRAME=abc isn't a number: it takes 0 or more; no exit frame\n");
}

// A VORL_ variable the program doesn't read is named, as settings.ini names an unknown key,
// with the name it is likely a slip for; other variables and the known ones say nothing.
TEST(EnvCheck, AVariableNothingReadsIsNamedWithTheClosestKnownName)
{
    const struct {
        const char* entry;
        const char* said;
    } cases[] = {
        {"VORL_RENDR_SCALE=2",
         "vorl: VORL_RENDR_SCALE=2 is passed over: vorl reads no variable VORL_RENDR_SCALE (did you mean "
         "VORL_RENDER_SCALE?)\n"},
        {"VORL_SMOTH=0", "vorl: VORL_SMOTH=0 is passed over: vorl reads no variable VORL_SMOTH (did you mean "
                         "VORL_SMOOTH?)\n"},
        {"VORL_SMOOHT=0", "vorl: VORL_SMOOHT=0 is passed over: vorl reads no variable VORL_SMOOHT (did you mean "
                          "VORL_SMOOTH?)\n"},
        // Two slips of the hand are still one word; three are another.
        {"VORL_RENDR_SCAL=2", "vorl: VORL_RENDR_SCAL=2 is passed over: vorl reads no variable VORL_RENDR_SCAL (did you "
                              "mean VORL_RENDER_SCALE?)\n"},
        {"VORL_RNDR_SCAL=2", "vorl: VORL_RNDR_SCAL=2 is passed over: vorl reads no variable VORL_RNDR_SCAL (vorl "
                             "--help lists those it reads)\n"},
        {"VORL_SCREENSHOTS=/tmp/a", "vorl: VORL_SCREENSHOTS=/tmp/a is passed over: vorl reads no variable "
                                    "VORL_SCREENSHOTS (did you mean VORL_SCREENSHOT?)\n"},
        {"VORL_FULLSCREEN=1", "vorl: VORL_FULLSCREEN=1 is passed over: vorl reads no variable VORL_FULLSCREEN (vorl "
                              "--help lists those it reads)\n"},
        {"VORL_", "vorl: VORL_ is passed over: vorl reads no variable VORL_ (vorl --help lists those it reads)\n"},
        {"VORL_SMOOTH=0", ""},
        {"VORL_DATA_DIR=", ""},
        {"VORL_MENU_DEBUG=1", ""},
        {"VORLX_SMOOTH=0", ""},
        {"HOME=/home/p", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        std::string entry = c.entry;
        char* environment[] = {entry.data(), nullptr};
        EXPECT_EQ(env_unknown_lines(environment), c.said);
    }
    // Each of the list's names is known, and --help lists each once.
    const std::string help = env_variables_help();
    for (const char* name : {"VORL_DATA_DIR", "VORL_RENDER_SCALE", "VORL_LOG_READS", "VORL_MENU_DEBUG"}) {
        EXPECT_TRUE(env_variable_known(name)) << name;
        EXPECT_NE(help.find(std::string("    ") + name + "="), std::string::npos) << name;
    }
    EXPECT_FALSE(env_variable_known("VORL_BUILD_DIR"));
}

// A switch is off unset, empty or at 0, and on at anything else, wherever it is read.
TEST(EnvCheck, ASwitchIsOffAtZero)
{
    const struct {
        const char* text; // null: unset
        bool on;
    } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {" 0", false}, {"00", false}, {"0 ", false},
                 {"-0", false},    {"1", true},  {"yes", true}, {"2", true},  {"01", true}, {"0x", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        const ScopedEnv env("VORL_FRAME_LOG", c.text);
        EXPECT_EQ(env_on("VORL_FRAME_LOG"), c.on);
        diagnostics_read_environment();
        EXPECT_EQ(diagnostics().frame_log, c.on) << "the frame log reads its switch otherwise";
    }
}

// Every switch --help lists (NAME=1) is read through env_on and no other way, so none of
// them turns on at 0: the sources are searched for each name.
TEST(EnvCheck, EverySwitchIsReadAsASwitch)
{
    // Read as a setting's number (0 off, as in settings.ini), not as a switch.
    const std::string kSetting = "VORL_DUMP_TEXTURES";
    std::vector<std::string> switches;
    const std::string help = env_variables_help();
    const std::regex listed(R"(\n +(VORL_[A-Z_]+)=1 )");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), listed); it != std::sregex_iterator(); ++it)
        if ((*it)[1] != kSetting)
            switches.push_back((*it)[1]);
    ASSERT_GE(switches.size(), 10u) << help;
    std::map<std::string, int> as_switch, otherwise;
    const int files = vorl_test::each_source([&](const std::string& rel, const std::string& code) {
        if (rel == "port/host/env_check.cpp") // the --help text
            return;
        for (const std::string& name : switches)
            for (size_t at = code.find("\"" + name + "\""); at != std::string::npos;
                 at = code.find("\"" + name + "\"", at + 1))
                (at >= 7 && code.compare(at - 7, 7, "env_on(") == 0 ? as_switch : otherwise)[name]++;
    });
    ASSERT_GT(files, 300);
    for (const std::string& name : switches) {
        EXPECT_GE(as_switch[name], 1) << name << " is never read as a switch";
        EXPECT_EQ(otherwise[name], 0) << name << " is read another way too";
    }
}
