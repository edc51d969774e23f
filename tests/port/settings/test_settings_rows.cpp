// Walks the table of settings: whatever row is added, it reads, writes, clamps and takes
// its variable the same way as every other.
#include "port/settings/settings.h"
#include "tests/port/settings/settings_saved.h"
#include "port/settings/settings_rows.h"

#include "tests/port/host/host_test_util.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>

using namespace host_test;

namespace {

// The values a row must carry through the file unchanged.
std::vector<int> kept_values(const SettingRow& row)
{
    if (row.ranged)
        return {row.low, row.high, row.default_int};
    return {0, 1, row.default_int};
}

// The values just outside a row's range that its check must not take as they are.
std::vector<int> outside_values(const SettingRow& row)
{
    std::vector<int> out;
    for (const int v : {row.low - 1, row.high + 1}) {
        if (v != row.fallback)
            out.push_back(v);
    }
    return out;
}

TEST(SettingRows, KeysAreUniqueAndReachTheirRow)
{
    std::set<std::string> keys;
    for (const SettingRow& row : settings_rows()) {
        EXPECT_TRUE(keys.insert(row.key).second) << row.key;
        EXPECT_EQ(settings_row(row.key), &row) << row.key;
        if (row.type == kSettingInt) {
            EXPECT_EQ(settings_row_of(row.field), &row) << row.key;
        }
        if (row.ranged) {
            EXPECT_LE(row.low, row.high) << row.key;
            EXPECT_EQ(settings_row_fit(row, row.default_int), row.default_int) << row.key;
        }
    }
    EXPECT_EQ(settings_row("key_up"), nullptr);
    EXPECT_EQ(settings_row("no_such_setting"), nullptr);
}

TEST(SettingRows, DefaultsComeFromTheRows)
{
    Settings s;
    settings_defaults(&s);
    for (const SettingRow& row : settings_rows()) {
        if (row.type == kSettingInt) {
            EXPECT_EQ(s.*row.field, row.default_int) << row.key;
        } else {
            EXPECT_STREQ(settings_row_text(row, &s), row.default_text) << row.key;
        }
    }
}

TEST(SettingRows, EveryValueInRangeRoundTrips)
{
    TempDir tmp;
    const std::string path = tmp / "settings.ini";
    for (const SettingRow& row : settings_rows()) {
        if (row.type != kSettingInt)
            continue;
        for (const int v : kept_values(row)) {
            Settings s;
            settings_defaults(&s);
            s.*row.field = v;
            ASSERT_TRUE(settings_saved(s, path));
            EXPECT_NE(read_file(path).find("\n" + std::string(row.key) + " = " + std::to_string(v) + "\n"),
                      std::string::npos)
                << row.key << " " << v;
            Settings back;
            EXPECT_EQ(settings_findings(&back, path), std::vector<std::string>()) << row.key << " " << v;
            EXPECT_EQ(back.*row.field, v) << row.key;
            EXPECT_EQ(std::memcmp(&back, &s, sizeof s), 0) << row.key << " " << v;
        }
    }
}

TEST(SettingRows, TextsRoundTripAndLeaveTheRestAlone)
{
    TempDir tmp;
    const std::string path = tmp / "settings.ini";
    for (const SettingRow& row : settings_rows()) {
        if (row.type != kSettingText)
            continue;
        Settings s;
        settings_defaults(&s);
        std::strcpy(settings_row_text(row, &s), "fr");
        ASSERT_TRUE(settings_saved(s, path));
        Settings back;
        EXPECT_EQ(settings_findings(&back, path), std::vector<std::string>()) << row.key;
        EXPECT_EQ(std::memcmp(&back, &s, sizeof s), 0) << row.key;
    }
}

// The file and the variable refuse the same values with the same range and replacement.
TEST(SettingRows, JustOutsideTheRangeIsRefusedWithOneWording)
{
    TempDir tmp;
    const std::string path = tmp / "settings.ini";
    int checked = 0;
    for (const SettingRow& row : settings_rows()) {
        if (!row.ranged)
            continue;
        for (const int v : outside_values(row)) {
            const int used = settings_row_fit(row, v);
            EXPECT_NE(used, v) << row.key;
            EXPECT_TRUE(used == row.fallback || used == row.low || used == row.high) << row.key;
            const std::string wording = " is outside " + std::string(row.shown) + "; using " + std::to_string(used);

            write_file(path, std::string(row.key) + " = " + std::to_string(v) + "\n");
            Settings s;
            const std::vector<std::string> found = settings_findings(&s, path);
            EXPECT_EQ(s.*row.field, used) << row.key << " " << v;
            EXPECT_EQ(found, std::vector<std::string> {path + ": " + row.key + " = " + std::to_string(v) + wording});
            ++checked;

            if (row.env == nullptr)
                continue;
            write_file(path, "");
            settings_findings(&s, path);
            setenv(row.env, std::to_string(v).c_str(), 1);
            testing::internal::CaptureStderr();
            settings_take_environment_file(&s, path.c_str());
            const std::string env_said = testing::internal::GetCapturedStderr();
            unsetenv(row.env);
            EXPECT_EQ(s.*row.field, used) << row.env << " " << v;
            EXPECT_EQ(env_said, "vorl: " + std::string(row.env) + "=" + std::to_string(v) + wording + "\n");
        }
    }
    EXPECT_GT(checked, 0);
}

// A variable in range shows in the record and stays out of the file.
TEST(SettingRows, EveryVariableIsTakenForTheRunOnly)
{
    TempDir tmp;
    const std::string path = tmp / "settings.ini";
    for (const SettingRow& row : settings_rows()) {
        if (row.env == nullptr)
            continue;
        const int v = row.ranged ? row.high : row.default_int == 0 ? 1 : 0;
        write_file(path, "");
        Settings s;
        settings_findings(&s, path);
        const int before = s.*row.field;
        setenv(row.env, std::to_string(v).c_str(), 1);
        testing::internal::CaptureStderr();
        settings_take_environment_file(&s, path.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << row.env;
        unsetenv(row.env);
        EXPECT_EQ(s.*row.field, v) << row.env;
        ASSERT_TRUE(settings_saved(s, path));
        EXPECT_NE(read_file(path).find("\n" + std::string(row.key) + " = " + std::to_string(before) + "\n"),
                  std::string::npos)
            << row.env << "\n"
            << read_file(path);
    }
}

// A row's widget has what its kind draws with, on a field of the kind it writes, and in
// the F1 menu a tab the menu has; in each menu no two widgets share a place, so the order
// a menu draws them in is the table's word.
TEST(SettingRows, EveryWidgetHasWhatItsKindNeeds)
{
    for (SettingWidget SettingRow::*menu : {&SettingRow::setup, &SettingRow::menu}) {
        std::set<int> places;
        for (const SettingRow* row : settings_rows_shown(menu)) {
            const SettingWidget& w = row->*menu;
            SCOPED_TRACE(row->key);
            EXPECT_TRUE(places.insert(w.place).second) << "place " << w.place << " is taken";
            EXPECT_EQ(row->type, w.kind == kWidgetPackCombo ? kSettingText : kSettingInt);
            EXPECT_TRUE(w.kind == kWidgetRadio ? w.choices && w.choices[0] : w.label != nullptr);
            if (w.kind == kWidgetSlider) {
                EXPECT_TRUE(row->ranged && w.format);
            }
            if (w.kind == kWidgetPackCombo) {
                EXPECT_TRUE(w.packs && (std::string(w.packs) == "lang" || std::string(w.packs) == "dub"));
            }
            if (menu == &SettingRow::menu) {
                ASSERT_NE(w.tab, nullptr) << "the F1 menu's tab";
                EXPECT_TRUE(std::any_of(std::begin(kMenuTabs), std::end(kMenuTabs),
                                        [&](const char* tab) { return std::strcmp(tab, w.tab) == 0; }))
                    << w.tab << " is no tab of the F1 menu";
            }
        }
    }
}

// A widget's answer is taken as the file would take it: a value the range refuses never
// stands in the record (the turbo slider's 1 is off).
TEST(SettingRows, AnAnswerIsTakenThroughTheRangeCheck)
{
    const SettingRow& turbo = *settings_row("turbo");
    Settings s;
    settings_defaults(&s);
    EXPECT_TRUE(settings_row_answer(turbo, &s, 5));
    EXPECT_EQ(s.turbo, 5);
    EXPECT_TRUE(settings_row_answer(turbo, &s, 1));
    EXPECT_EQ(s.turbo, 0);
    EXPECT_FALSE(settings_row_answer(turbo, &s, 1)) << "unchanged";
    EXPECT_FALSE(settings_row_answer(*settings_row("vsync"), &s, s.vsync));
}

} // namespace
