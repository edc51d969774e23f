#include "port/settings/settings.h"
#include "tests/port/settings/settings_saved.h"

#include "tests/port/host/host_test_util.h"
#include "tests/support/hang_guard.h"
#include "tests/support/unprivileged.h"

#include <cstring>
#include <sys/stat.h>
#include <type_traits>

using namespace host_test;

namespace {

static_assert(std::is_trivially_copyable_v<Settings>);

std::string golden(const std::string& name) { return read_file(std::string(VORL_SETTINGS_TEST_DIR) + "/golden/" + name); }

Settings load_text(const TempDir& tmp, const std::string& text)
{
    write_file(tmp / "settings.ini", text);
    Settings s;
    settings_findings(&s, tmp / "settings.ini");
    return s;
}

Settings golden_record()
{
    Settings s;
    settings_defaults(&s);
    s.fullscreen = 1;
    s.width = 1920;
    s.height = 1080;
    s.render_scale = 3;
    s.vsync = 0;
    s.smooth = 0;
    s.volume = 55;
    s.cheat_open_nodes = 1;
    s.turbo = 4;
    s.cheat_genome = 1;
    std::strcpy(s.text_lang, "en");
    std::strcpy(s.voice_lang, "en-dub");
    s.setup_done = 1;
    std::strcpy(s.mods, "+hd pack|-lua test");
    s.dump_textures = 1;
    std::strcpy(s.keys[4], "Q");
    std::strcpy(s.keys[15], "Keypad Enter");
    return s;
}

TEST(Settings, DefaultsAndKeyNames)
{
    Settings s;
    std::memset(&s, 0x5A, sizeof s);
    settings_defaults(&s);
    EXPECT_EQ(s.width, 1280);
    EXPECT_EQ(s.height, 960);
    EXPECT_EQ(s.vsync, 1);
    EXPECT_EQ(s.smooth, 1);
    EXPECT_EQ(s.volume, 100);
    EXPECT_EQ(s.render_scale, 0);
    EXPECT_STREQ(s.text_lang, "ja");
    EXPECT_STREQ(s.voice_lang, "ja");
    EXPECT_STREQ(s.mods, "");
    EXPECT_EQ(s.text_lang[63], 0) << "bytes past the text are zero";
    const char* names[16] = {"Up",         "Down",      "Left", "Right",       "C",          "V", "X",      "Z",
                             "Left Shift", "Left Ctrl", "[",    "Right Shift", "Right Ctrl", "]", "Return", "Space"};
    for (int i = 0; i < 16; ++i) {
        EXPECT_STREQ(s.keys[i], names[i]);
        EXPECT_STREQ(pad_default_key_name(i), names[i]);
    }
    EXPECT_STREQ(pad_default_key_name(-1), "");
    EXPECT_STREQ(pad_default_key_name(16), "");
}

TEST(Settings, WrittenFormMatchesGoldenFileAndReadsBack)
{
    TempDir tmp;
    const Settings s = golden_record();
    ASSERT_TRUE(settings_saved(s, tmp / "settings.ini"));
    EXPECT_EQ(read_file(tmp / "settings.ini"), golden("settings.ini"));
    EXPECT_FALSE(fs::exists(tmp / "settings.ini.tmp"));

    Settings back;
    EXPECT_EQ(settings_findings(&back, tmp / "settings.ini"), std::vector<std::string>());
    EXPECT_EQ(std::memcmp(&back, &s, sizeof s), 0) << "every field, all 16 keys";
}

TEST(Settings, DefaultRecordWritesAnEmptyModsLine)
{
    TempDir tmp;
    Settings s;
    settings_defaults(&s);
    ASSERT_TRUE(settings_saved(s, tmp / "settings.ini"));
    const std::string text = read_file(tmp / "settings.ini");
    EXPECT_NE(text.find("\nmods = \ndump_textures = 0\n"), std::string::npos) << text;
}

TEST(Settings, MissingFileGivesDefaultsWithoutClamps)
{
    TempDir tmp;
    Settings s;
    std::memset(&s, 0x33, sizeof s);
    std::vector<std::string> findings;
    EXPECT_FALSE(settings_load_file(&s, (tmp / "none.ini").c_str(), findings));
    EXPECT_EQ(findings, std::vector<std::string>()) << "a missing file is no finding";
    Settings d;
    settings_defaults(&d);
    EXPECT_EQ(std::memcmp(&s, &d, sizeof s), 0);
}

// A settings.ini that is no regular file, or far too large to be one, is passed over
// like a missing one: defaults, without waiting on a FIFO or reading a device forever.
TEST(Settings, OddFilesGiveTheDefaults)
{
    TempDir tmp;
    fs::create_directory(tmp / "folder.ini");
    ASSERT_EQ(mkfifo((tmp / "fifo.ini").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", tmp / "zero.ini");
    write_file(tmp / "huge.ini", "width = 640\n" + std::string(2 << 20, '#'));
    Settings d;
    settings_defaults(&d);
    for (const char* name : {"folder.ini", "fifo.ini", "zero.ini", "huge.ini"}) {
        VORL_HANG_CASE(name);
        Settings s;
        std::memset(&s, 0x33, sizeof s);
        std::vector<std::string> findings;
        EXPECT_FALSE(settings_load_file(&s, (tmp / name).c_str(), findings));
        EXPECT_EQ(findings.size(), 1u);
        EXPECT_EQ(std::memcmp(&s, &d, sizeof s), 0);
    }
}

// A settings.ini that is there but could not be read holds the player's settings all the
// same (a mod switched off among them): the run goes on with the defaults, and no writing
// of the settings puts them over the file until it is gone.
TEST(Settings, AFileThatCouldNotBeReadIsNeverWrittenOver)
{
    TempDir tmp;
    const std::string comment = "; " + std::string((1 << 20) - 2, 'x') + "\n";
    struct Case {
        const char* what;
        std::string text; // the file, or empty for a folder in its place
        const char* problem;
    };
    const Case cases[] = {
        {"four settings and a long comment", "volume = 40\nmods = -oldmod\nturbo = 3\nvsync = 0\n" + comment,
         "is larger than 1048576 bytes; using the default settings for this run and leaving the file as it is: "
         "make it smaller"},
        {"a folder", "", "is not a regular file; using the default settings for this run and leaving the file as "
                         "it is: remove it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = tmp / "settings.ini";
        fs::remove_all(path);
        if (c.text.empty())
            fs::create_directory(path);
        else
            write_file(path, c.text);
        Settings s;
        std::vector<std::string> findings;
        EXPECT_FALSE(settings_load_file(&s, path.c_str(), findings));
        ASSERT_EQ(findings.size(), 1u);
        EXPECT_EQ(findings[0].rfind(path + " " + c.problem, 0), 0u) << findings[0];
        s.volume = 20; // a change in the menu
        std::string why;
        EXPECT_FALSE(settings_save_file(&s, path.c_str(), why));
        EXPECT_EQ(why.rfind(path + " is left as it is, the settings were not saved: it is ", 0), 0u) << why;
        if (c.text.empty())
            EXPECT_TRUE(fs::is_directory(path));
        else
            EXPECT_TRUE(read_file(path) == c.text) << "the file is as the player left it";
        // Removed, it is no longer the player's: the next writing makes a new one.
        fs::remove_all(path);
        EXPECT_TRUE(settings_saved(s, path));
        EXPECT_NE(read_file(path).find("volume = 20\n"), std::string::npos);
    }
}

// The writer says nothing itself: its caller says the reason, where its player looks.
TEST(Settings, UnwritableFolderFailsTheSaveWithTheReason)
{
    Settings s;
    settings_defaults(&s);
    std::string why;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(settings_save_file(&s, "/nonexistent-folder/settings.ini", why));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(why,
              "can't write /nonexistent-folder/settings.ini (No such file or directory); the settings were not saved");
}

TEST(Settings, ReadOnlyFileIsLeftAlone)
{
    // Root may write any file: the case runs as a user the permissions hold back.
    const auto read_only_file = [](const fs::path& dir) {
        const std::string path = (dir / "settings.ini").string();
        write_file(path, "volume = 5\n");
        fs::permissions(path, fs::perms::owner_read);
        Settings s;
        settings_defaults(&s);
        std::string why;
        EXPECT_FALSE(settings_save_file(&s, path.c_str(), why));
        EXPECT_EQ(why, path + " is read-only; the settings were not saved");
        EXPECT_EQ(read_file(path), "volume = 5\n");
    };
    EXPECT_TRUE(vorl_test::run_unprivileged(read_only_file));
}

// A settings.ini reached through links is written where the links lead, as the memory card
// is: the links stay links, the file they lead to gets the new settings and keeps its
// permission bits.
TEST(Settings, ASavePassesThroughLinksToTheirFile)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links; // (link, what it names), in the folder
        bool exists; // the file the links lead to is there before the save
    };
    const Case cases[] = {
        {"relative link into a synced folder", {{"settings.ini", "sync/settings.ini"}}, true},
        {"chain of two links", {{"settings.ini", "a.ini"}, {"a.ini", "sync/settings.ini"}}, true},
        {"absolute link", {{"settings.ini", "/"}}, true},
        {"link to a file not made yet", {{"settings.ini", "sync/settings.ini"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        fs::create_directory(tmp / "sync");
        const std::string real = tmp / "sync/settings.ini";
        if (c.exists) {
            write_file(real, "volume = 5\n");
            fs::permissions(real, fs::perms(0600));
        }
        for (const auto& [link, to] : c.links)
            fs::create_symlink(to == "/" ? real : to, tmp / link);
        Settings s;
        settings_defaults(&s);
        s.volume = 42;
        ASSERT_TRUE(settings_saved(s, tmp / "settings.ini"));
        for (const auto& [link, to] : c.links)
            EXPECT_TRUE(fs::is_symlink(tmp / link)) << link;
        EXPECT_NE(read_file(real).find("volume = 42\n"), std::string::npos) << read_file(real);
        if (c.exists)
            EXPECT_EQ(fs::status(real).permissions() & fs::perms::mask, fs::perms(0600));
        Settings back;
        settings_findings(&back, tmp / "settings.ini");
        EXPECT_EQ(back.volume, 42);
    }
}

struct ParseCase {
    const char* text;
    const char* what;
    bool (*check)(const Settings&);
};

const ParseCase kParseCases[] = {
    {"volume = -5\n", "negative volume", [](const Settings& s) { return s.volume == 100; }},
    {"volume = 150\n", "volume above 100", [](const Settings& s) { return s.volume == 100; }},
    {"volume = 0\n", "volume 0 kept", [](const Settings& s) { return s.volume == 0; }},
    {"render_scale = -1\n", "negative scale", [](const Settings& s) { return s.render_scale == 0; }},
    {"render_scale = 9\n", "scale 9", [](const Settings& s) { return s.render_scale == 0; }},
    {"render_scale = 8\n", "scale 8 kept", [](const Settings& s) { return s.render_scale == 8; }},
    {"turbo = 1\n", "turbo 1", [](const Settings& s) { return s.turbo == 0; }},
    {"turbo = 3\n", "turbo 3 kept", [](const Settings& s) { return s.turbo == 3; }},
    {"turbo = 9\n", "turbo 9", [](const Settings& s) { return s.turbo == 0; }},
    {"turbo = 2\n", "turbo 2, the low end, kept", [](const Settings& s) { return s.turbo == 2; }},
    {"turbo = 8\n", "turbo 8, the high end, kept", [](const Settings& s) { return s.turbo == 8; }},
    {"turbo = 0\n", "turbo off kept", [](const Settings& s) { return s.turbo == 0; }},
    {"volume = 100\n", "volume 100, the high end, kept", [](const Settings& s) { return s.volume == 100; }},
    {"volume = 101\n", "volume 101", [](const Settings& s) { return s.volume == 100; }},
    {"render_scale = 0\n", "scale Auto kept", [](const Settings& s) { return s.render_scale == 0; }},
    {"render_scale = 1\n", "scale 1 kept", [](const Settings& s) { return s.render_scale == 1; }},
    {"width = 320\nheight = 240\n", "smallest window kept",
     [](const Settings& s) { return s.width == 320 && s.height == 240; }},
    {"width = 319\nheight = 239\n", "a pixel under the smallest window",
     [](const Settings& s) { return s.width == 320 && s.height == 240; }},
    {"width = 16385\nheight = 16385\n", "a pixel over the largest window",
     [](const Settings& s) { return s.width == 16384 && s.height == 16384; }},
    {"width = 100\nheight = 10\n", "small window", [](const Settings& s) { return s.width == 320 && s.height == 240; }},
    {"mods =\n", "empty mods value", [](const Settings& s) { return s.mods[0] == 0; }},
    {"mods = +a\nmods =   \n", "blank value ignored, earlier kept",
     [](const Settings& s) { return std::strcmp(s.mods, "+a") == 0; }},
    {"Volume = 20\n", "keys are case-sensitive", [](const Settings& s) { return s.volume == 100; }},
    {"colour = red\nkey_jump = J\n", "unknown keys change nothing",
     [](const Settings& s) { return std::strcmp(s.keys[0], "Up") == 0; }},
    {"width=800\n", "no blanks around '='", [](const Settings& s) { return s.width == 800; }},
    {"   height   =   600  \r\n", "leading blanks, CRLF, trailing blanks kept out of ints",
     [](const Settings& s) { return s.height == 600; }},
    {"text_lang = en \n", "trailing blanks stay in texts",
     [](const Settings& s) { return std::strcmp(s.text_lang, "en ") == 0; }},
    {"; volume = 10\n", "comment", [](const Settings& s) { return s.volume == 100; }},
    // A language names a pack folder: never a path leading elsewhere.
    {"text_lang = ../../etc\n", "text pack named by a path",
     [](const Settings& s) { return !std::strcmp(s.text_lang, "ja"); }},
    {"voice_lang = a/b\n", "voice pack in a subfolder",
     [](const Settings& s) { return !std::strcmp(s.voice_lang, "ja"); }},
    {"voice_lang = a\\b\n", "backslash", [](const Settings& s) { return !std::strcmp(s.voice_lang, "ja"); }},
    {"text_lang = en\ntext_lang = ..\n", "dot-dot alone, the earlier kept",
     [](const Settings& s) { return !std::strcmp(s.text_lang, "en"); }},
    {"voice_lang = .\n", "dot alone", [](const Settings& s) { return !std::strcmp(s.voice_lang, "ja"); }},
    {"text_lang = pt..br\n", "dots inside a name",
     [](const Settings& s) { return !std::strcmp(s.text_lang, "pt..br"); }},
    {"volume = 10\nvolume = 20\n", "last duplicate wins", [](const Settings& s) { return s.volume == 20; }},
    {"width = 1024px\n", "trailing text after a number", [](const Settings& s) { return s.width == 1024; }},
    {"volume = loud\n", "unreadable number keeps the default", [](const Settings& s) { return s.volume == 100; }},
    {"volume = 10\nvolume = loud\n", "unreadable last line keeps the default",
     [](const Settings& s) { return s.volume == 100; }},
    {"width = 1024\nwidth = wide\nheight = 600\n", "only the unreadable key is reset",
     [](const Settings& s) { return s.width == 1280 && s.height == 600; }},
    {"key_cross = Keypad 5\nkey_select = Tab\n", "key lines",
     [](const Settings& s) { return !std::strcmp(s.keys[4], "Keypad 5") && !std::strcmp(s.keys[15], "Tab"); }},
    {"width = 99999999999\n", "huge number saturates to the largest window",
     [](const Settings& s) { return s.width == 16384; }},
    {"width = 100000\nheight = 100000\n", "absurd window",
     [](const Settings& s) { return s.width == 16384 && s.height == 16384; }},
    {"width = 16384\nheight = 16383\n", "largest window kept",
     [](const Settings& s) { return s.width == 16384 && s.height == 16383; }},
};

TEST(Settings, ParseTable)
{
    TempDir tmp;
    for (const ParseCase& c : kParseCases) {
        const Settings s = load_text(tmp, c.text);
        EXPECT_TRUE(c.check(s)) << c.what << ": " << c.text;
    }
}

// A value the program does not take as written is named with the value used instead, and
// the user's line stays in the file until the user picks another value; lines with keys
// this program does not know stay too.
TEST(Settings, UntakenValuesAreNamedAndTheirLinesKept)
{
    struct Case {
        const char* line;
        const char* warning; // after "vorl: <path>: "
        bool (*check)(const Settings&);
    } cases[] = {
        {"volume = loud", "volume = loud isn't a number: it takes 0 to 100; keeping the default 100",
         [](const Settings& s) { return s.volume == 100; }},
        {"render_scale = 42", "render_scale = 42 is outside 0 (Auto) to 8; using 0",
         [](const Settings& s) { return s.render_scale == 0; }},
        {"turbo = 1", "turbo = 1 is outside 0, or 2 to 8; using 0", [](const Settings& s) { return s.turbo == 0; }},
        {"width = 100", "width = 100 is outside 320 to 16384; using 320",
         [](const Settings& s) { return s.width == 320; }},
        {"vsync = maybe", "vsync = maybe isn't a number: it takes 0 (off) or 1 (on); keeping the default 1",
         [](const Settings& s) { return s.vsync == 1; }},
        {"smooth = maybe", "smooth = maybe isn't a number: it takes 0 (off) or 1 (on); keeping the default 1",
         [](const Settings& s) { return s.smooth == 1; }},
        {"render_scale = big", "render_scale = big isn't a number: it takes 0 (Auto) to 8; keeping the default 0",
         [](const Settings& s) { return s.render_scale == 0; }},
        // Two slips of the hand from a key of the file's own are named as such; more are not.
        {"render_scael = 2", "unknown setting 'render_scael' (did you mean render_scale?); the line is kept as it is",
         [](const Settings& s) { return s.render_scale == 0; }},
        {"vsnc = 0", "unknown setting 'vsnc' (did you mean vsync?); the line is kept as it is",
         [](const Settings& s) { return s.vsync == 1; }},
        {"Nonsense = 3", "unknown setting 'Nonsense'; the line is kept as it is",
         [](const Settings& s) { return s.volume == 100; }},
    };
    TempDir tmp;
    const std::string path = tmp / "settings.ini";
    for (const Case& c : cases) {
        write_file(path, std::string("  ") + c.line + "\r\n");
        Settings s;
        // Said by the caller, where its player looks: the reading itself prints nothing.
        testing::internal::CaptureStderr();
        const std::vector<std::string> findings = settings_findings(&s, path);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.line;
        EXPECT_EQ(findings, std::vector<std::string> {path + ": " + c.warning}) << c.line;
        EXPECT_TRUE(c.check(s)) << c.line;
        // Written back unchanged, and again after a second reading.
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(settings_saved(s, path));
            const std::string written = read_file(path);
            EXPECT_NE(written.find(std::string("\n") + c.line + "\n"), std::string::npos) << c.line << written;
            settings_findings(&s, path);
        }
    }
    // Once the user picks a value, it replaces the kept line.
    write_file(path, "volume = loud\n");
    Settings s;
    settings_findings(&s, path);
    s.volume = 40;
    ASSERT_TRUE(settings_saved(s, path));
    EXPECT_EQ(read_file(path).find("loud"), std::string::npos);
    EXPECT_NE(read_file(path).find("\nvolume = 40\n"), std::string::npos);
    // Values taken as written say nothing.
    write_file(path, "volume = 40\nwidth = 1024px\n; comment = 1\n");
    EXPECT_EQ(settings_findings(&s, path), std::vector<std::string>());
}

TEST(Settings, LongTextsAreCutToTheirFields)
{
    TempDir tmp;
    const std::string lang80(80, 'L'), key40(40, 'K'), mods_over(kSettingsModsBytes + 10, 'm');
    const std::string path = tmp / "settings.ini";
    write_file(path, "text_lang = " + lang80 + "\nkey_up = " + key40 + "\nmods = " + mods_over + "\nvolume = 7\n");
    Settings s;
    const std::vector<std::string> findings = settings_findings(&s, path);
    EXPECT_EQ(std::string(s.text_lang), lang80.substr(0, 63));
    EXPECT_EQ(std::string(s.keys[0]), key40.substr(0, 31));
    EXPECT_EQ(std::string(s.mods), mods_over.substr(0, kSettingsModsBytes - 1));
    ASSERT_FALSE(findings.empty());
    EXPECT_EQ(findings[0], path + ": the mods value is longer than 32767 bytes; its end is lost");
    EXPECT_EQ(s.volume, 7);
}

// The load order of many mods with long names comes back whole: a cut one would turn
// the mods cut off back on.
TEST(Settings, LongLoadOrderRoundTripsWhole)
{
    TempDir tmp;
    Settings s;
    settings_defaults(&s);
    std::string order;
    for (int i = 0; i < 100; ++i)
        order += (order.empty() ? "" : "|") + std::string(i % 2 ? "-" : "+") + std::string(250, char('a' + i % 26)) +
            std::to_string(i);
    ASSERT_LT(order.size(), sizeof s.mods);
    std::memcpy(s.mods, order.c_str(), order.size() + 1);
    ASSERT_TRUE(settings_saved(s, tmp / "settings.ini"));
    Settings back;
    EXPECT_EQ(settings_findings(&back, tmp / "settings.ini"), std::vector<std::string>());
    EXPECT_EQ(std::string(back.mods), order);
}

// A text with a line break would write a setting of its own: nothing is written.
TEST(Settings, TextsWithLineBreaksAreNeverWritten)
{
    TempDir tmp;
    const std::string path = tmp / "settings.ini";
    Settings good;
    settings_defaults(&good);
    ASSERT_TRUE(settings_saved(good, path));
    const std::string before = read_file(path);
    struct Case {
        const char* what;
        void (*spoil)(Settings&);
    } cases[] = {
        {"mods", [](Settings& s) { std::strcpy(s.mods, "+zz\nwidth = 100000"); }},
        {"voice_lang", [](Settings& s) { std::strcpy(s.voice_lang, "en\rvoice_lang = .."); }},
        {"key", [](Settings& s) { std::strcpy(s.keys[3], "A\nvolume = 0"); }},
    };
    for (const Case& c : cases) {
        Settings s = good;
        c.spoil(s);
        std::string why;
        EXPECT_FALSE(settings_save_file(&s, path.c_str(), why)) << c.what;
        EXPECT_EQ(why, "a setting's text holds a line break; " + path + " not written") << c.what;
        EXPECT_EQ(read_file(path), before) << c.what;
    }
}

// The window fits the display; a display smaller than the smallest window leaves that.
TEST(Settings, WindowFitsTheDisplay)
{
    struct Case {
        int width, height, display_width, display_height, want_width, want_height;
    } cases[] = {
        {16384, 16384, 1920, 1080, 1920, 1080},
        {1280, 960, 1920, 1080, 1280, 960},
        {1280, 960, 1024, 768, 1024, 768},
        {1280, 960, 0, 0, 1280, 960}, // no display known
        {1280, 960, 200, 100, 320, 240},
    };
    for (const Case& c : cases) {
        Settings s;
        settings_defaults(&s);
        s.width = c.width;
        s.height = c.height;
        settings_fit_display(&s, c.display_width, c.display_height);
        EXPECT_EQ(s.width, c.want_width) << c.display_width;
        EXPECT_EQ(s.height, c.want_height) << c.display_height;
    }
}

// Records are compared and copied whole, so a shorter later value leaves no trace of
// the earlier one.
TEST(Settings, ShorterDuplicateLeavesNoBytesBehind)
{
    TempDir tmp;
    const Settings s = load_text(tmp, "text_lang = abcdefgh\ntext_lang = x\n");
    Settings want;
    settings_defaults(&want);
    std::memset(want.text_lang, 0, sizeof want.text_lang);
    want.text_lang[0] = 'x';
    EXPECT_EQ(std::memcmp(&s, &want, sizeof s), 0);
}

// A line over the longest mods line (its value and 151 characters) is read in pieces,
// each taken as a line: a setting hidden in the second piece applies.
TEST(Settings, OverlongLineIsReadInPieces)
{
    TempDir tmp;
    const std::string filler = "; " + std::string(kSettingsModsBytes + 149, 'x');
    ASSERT_EQ(filler.size(), size_t(kSettingsModsBytes) + 151);
    const Settings s = load_text(tmp, filler + "volume = 42\nwidth = 640\n");
    EXPECT_EQ(s.volume, 42);
    EXPECT_EQ(s.width, 640);
}

} // namespace

namespace {

// Each line as users write it: what it sets, what the reading says about it (after
// "vorl: <path>: ", empty for nothing) and whether the next writing keeps the line as
// written. Reading the written file again gives the same record and the same words.
TEST(Settings, LineTable)
{
    struct Case {
        std::string text;
        std::string said;
        std::string kept; // a line the written file holds as the user wrote it
        bool (*check)(const Settings&);
    } cases[] = {
        {"height\t=\t600\n", "", "", [](const Settings& s) { return s.height == 600; }},
        {"\tvolume\t= 30 \t\r\n", "", "", [](const Settings& s) { return s.volume == 30; }},
        {"\xEF\xBB\xBFwidth = 800\n", "", "", [](const Settings& s) { return s.width == 800; }},
        {"\xEF\xBB\xBF; a comment first\nwidth = 800\n", "", "", [](const Settings& s) { return s.width == 800; }},
        {"[display]\nwidth = 800\n", "'[display]' sets nothing (no key = value); the line is kept as it is",
         "[display]", [](const Settings& s) { return s.width == 800; }},
        {"  novalue  \n", "'novalue' sets nothing (no key = value); the line is kept as it is", "novalue",
         [](const Settings& s) { return s.width == 1280; }},
        {"= 5\n", "'= 5' sets nothing (no key = value); the line is kept as it is", "= 5",
         [](const Settings& s) { return s.volume == 100; }},
        {"colour =\n", "unknown setting 'colour'; the line is kept as it is", "colour =",
         [](const Settings& s) { return s.volume == 100; }},
        {"width =\n", "", "", [](const Settings& s) { return s.width == 1280; }},
        // A pad key with nothing after its '=' is a known key passed over, at either end of
        // the buttons and between.
        {"key_cross =\n", "", "", [](const Settings& s) { return !std::strcmp(s.keys[4], "C"); }},
        {"key_up =\n", "", "", [](const Settings& s) { return !std::strcmp(s.keys[0], "Up"); }},
        {"key_select =\n", "", "", [](const Settings& s) { return !std::strcmp(s.keys[15], "Space"); }},
        {"text_lang = ../etc\n", "text_lang = ../etc is not a pack name (one without /, \\ or ..); using ja",
         "text_lang = ../etc", [](const Settings& s) { return !std::strcmp(s.text_lang, "ja"); }},
        {"text_lang = en\ntext_lang = ../etc\n",
         "text_lang = ../etc is not a pack name (one without /, \\ or ..); using en", "text_lang = ../etc",
         [](const Settings& s) { return !std::strcmp(s.text_lang, "en"); }},
        {"voice_lang = a/b\nvoice_lang = en\n", "", "", [](const Settings& s) { return !std::strcmp(s.voice_lang, "en"); }},
        // Each end of the volume's range, inside and out.
        {"volume = 0\n", "", "", [](const Settings& s) { return s.volume == 0; }},
        {"volume = 100\n", "", "", [](const Settings& s) { return s.volume == 100; }},
        {"volume = 101\n", "volume = 101 is outside 0 to 100; using 100", "volume = 101",
         [](const Settings& s) { return s.volume == 100; }},
        {"volume = -1\n", "volume = -1 is outside 0 to 100; using 100", "volume = -1",
         [](const Settings& s) { return s.volume == 100; }},
        // Fullscreen is on or off: any other number is named, not taken as on.
        {"fullscreen = 1\n", "", "", [](const Settings& s) { return s.fullscreen == 1; }},
        {"fullscreen = 0\n", "", "", [](const Settings& s) { return s.fullscreen == 0; }},
        {"fullscreen = 2\n", "fullscreen = 2 is outside 0 (a window) or 1; using 0", "fullscreen = 2",
         [](const Settings& s) { return s.fullscreen == 0; }},
        {"fullscreen = -1\n", "fullscreen = -1 is outside 0 (a window) or 1; using 0", "fullscreen = -1",
         [](const Settings& s) { return s.fullscreen == 0; }},
        // The turbo's range at each end.
        {"turbo = 2\n", "", "", [](const Settings& s) { return s.turbo == 2; }},
        {"turbo = 8\n", "", "", [](const Settings& s) { return s.turbo == 8; }},
        {"turbo = 9\n", "turbo = 9 is outside 0, or 2 to 8; using 0", "turbo = 9",
         [](const Settings& s) { return s.turbo == 0; }},
        {"turbo = 1\n", "turbo = 1 is outside 0, or 2 to 8; using 0", "turbo = 1",
         [](const Settings& s) { return s.turbo == 0; }},
    };
    TempDir tmp;
    const std::string path = tmp / "settings.ini";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::vector<std::string> said =
            c.said.empty() ? std::vector<std::string>() : std::vector<std::string> {path + ": " + c.said};
        write_file(path, c.text);
        for (int round = 0; round < 2; ++round) {
            Settings s;
            EXPECT_EQ(settings_findings(&s, path), said) << "round " << round;
            EXPECT_TRUE(c.check(s)) << "round " << round;
            ASSERT_TRUE(settings_saved(s, path));
            const std::string written = read_file(path);
            if (!c.kept.empty()) {
                EXPECT_NE(written.find("\n" + c.kept + "\n"), std::string::npos) << written;
            }
        }
    }
}

// Variables of the environment show in the record, as in effect for this run; the file
// keeps its own values until the user picks another.
TEST(Settings, EnvironmentOverridesShowButStayOutOfTheFile)
{
    struct Env {
        Env()
        {
            setenv("VORL_RENDER_SCALE", "4", 1);
            setenv("VORL_SMOOTH", "0", 1);
            unsetenv("VORL_DUMP_TEXTURES");
        }
        ~Env()
        {
            unsetenv("VORL_RENDER_SCALE");
            unsetenv("VORL_SMOOTH");
        }
    } env;
    TempDir tmp;
    const std::string path = tmp / "settings.ini";
    write_file(path, "render_scale = 2\nsmooth = 1\ndump_textures = 1\n");
    Settings s;
    settings_findings(&s, path);
    settings_take_environment_file(&s, path.c_str());
    EXPECT_EQ(s.render_scale, 4);
    EXPECT_EQ(s.smooth, 0);
    EXPECT_EQ(s.dump_textures, 1);
    ASSERT_TRUE(settings_saved(s, path));
    std::string written = read_file(path);
    EXPECT_NE(written.find("\nrender_scale = 2\n"), std::string::npos) << written;
    EXPECT_NE(written.find("\nsmooth = 1\n"), std::string::npos) << written;

    // Picked in a menu: the new value is written.
    s.render_scale = 3;
    ASSERT_TRUE(settings_saved(s, path));
    written = read_file(path);
    EXPECT_NE(written.find("\nrender_scale = 3\n"), std::string::npos) << written;

    // A line the reading did not take stays as written under the variable too.
    write_file(path, "render_scale = 42\n");
    settings_findings(&s, path);
    settings_take_environment_file(&s, path.c_str());
    EXPECT_EQ(s.render_scale, 4);
    ASSERT_TRUE(settings_saved(s, path));
    EXPECT_NE(read_file(path).find("\nrender_scale = 42\n"), std::string::npos) << read_file(path);
}

// A settings.ini that can't be written is named in the reason, with the system's own.
TEST(Settings, FailedWritesAreSaidWithThePath)
{
    TempDir tmp;
    fs::create_directory(tmp / "settings.ini");
    write_file(tmp / "plain", "x");
    const std::string cases[] = {tmp / "none/settings.ini", tmp / "settings.ini", tmp / "plain/settings.ini"};
    Settings s;
    settings_defaults(&s);
    for (const std::string& path : cases) {
        std::string said;
        EXPECT_FALSE(settings_save_file(&s, path.c_str(), said)) << path;
        EXPECT_EQ(said.rfind("can't write " + path + " (", 0), 0u) << said;
        EXPECT_NE(said.find("); the settings were not saved"), std::string::npos) << said;
    }
}

} // namespace
