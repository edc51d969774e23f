// The VORL_ variables: a value that does not parse or lies outside its range is named on
// standard error with the value used instead, and a setting's range is the same check
// whether the value comes from settings.ini or from its variable.
#include "base/env.h"
#include "port/host/diagnostics.h"
#include "port/host/env_check.h"
#include "port/host/settings.h"

#include "host_test_util.h"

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

constexpr int kNo = INT_MIN; // the strict reading refuses the text

struct NumberCase {
    const char* text; // null: unset
    int strict; // env_int_parse's value, or kNo
    int loose; // env_int's value, with 77 as its fallback (kNo: beyond int, not pinned)
};

const NumberCase kNumbers[] = {
    {"08", 8, 8},         {"010", 10, 10},       {"0x2", kNo, 0},     {" -3", -3, -3},
    {"12abc", kNo, 12},   {"", kNo, 0},          {nullptr, kNo, 77},  {"7 ", 7, 7},
    {"+5", 5, 5},         {"-", kNo, 0},         {"abc", kNo, 0},     {"2147483647", INT_MAX, INT_MAX},
    {"2147483648", kNo, kNo}, {"1e3", kNo, 1}, {"3.5", kNo, 3},
};

} // namespace

// The loose reading is what the game's own variables keep (documented in base/env.h); the
// strict one is what a VORL_ value must pass to be taken without a word.
TEST(EnvCheck, NumbersReadStrictlyAndLoosely)
{
    for (const NumberCase& c : kNumbers) {
        SCOPED_TRACE(c.text ? std::string("'") + c.text + "'" : std::string("unset"));
        int v = 12345;
        const bool read = env_int_parse(c.text, &v);
        EXPECT_EQ(read, c.strict != kNo);
        if (read) {
            EXPECT_EQ(v, c.strict);
        }
        const ScopedEnv env("VORL_TEST_NUMBER", c.text);
        if (c.loose != kNo) {
            EXPECT_EQ(env_int("VORL_TEST_NUMBER", 77), c.loose);
        }
    }
}

struct WithinCase {
    const char* text;
    int used;
    const char* said; // "" for no line
};

// VORL_DISC: 1 or 2, else disc 1 with a line.
TEST(EnvCheck, AValueOutsideOrUnreadableIsNamedWithTheValueUsed)
{
    const WithinCase cases[] = {
        {nullptr, 1, ""},
        {"1", 1, ""},
        {"2", 2, ""},
        {"3", 1, "vorl: VORL_DISC=3 is outside 1 to 2; starting with disc 1\n"},
        {"0", 1, "vorl: VORL_DISC=0 is outside 1 to 2; starting with disc 1\n"},
        {"two", 1, "vorl: VORL_DISC=two isn't a number; starting with disc 1\n"},
        {"2b", 1, "vorl: VORL_DISC=2b isn't a number; starting with disc 1\n"},
        {"", 1, "vorl: VORL_DISC= isn't a number; starting with disc 1\n"},
    };
    for (const WithinCase& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "unset");
        const ScopedEnv env("VORL_DISC", c.text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(env_int_within("VORL_DISC", 1, 1, 2, "starting with disc 1"), c.used);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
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
         "vorl: VORL_RENDER_SCALE=abc isn't a number; keeping 2\n"},
        {"VORL_SMOOTH", "yes", &Settings::smooth, 1, "vorl: VORL_SMOOTH=yes isn't a number; keeping 1\n"},
        {"VORL_SMOOTH", "0", &Settings::smooth, 0, ""},
        {"VORL_DUMP_TEXTURES", "on", &Settings::dump_textures, 0,
         "vorl: VORL_DUMP_TEXTURES=on isn't a number; keeping 0\n"},
    };
    TempDir tmp;
    const std::string path = tmp / "settings.ini";
    write_file(path, "render_scale = 2\nsmooth = 1\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        Settings s;
        ASSERT_TRUE(settings_load_file(&s, path.c_str()));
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
        testing::internal::CaptureStderr();
        ASSERT_TRUE(settings_load_file(&from_file, path.c_str()));
        write_file(path, "render_scale = 3\n");
        Settings from_env;
        ASSERT_TRUE(settings_load_file(&from_env, path.c_str()));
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
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "vorl: VORL_EXIT_FRAME=abc isn't a number; no exit frame\n");
}
