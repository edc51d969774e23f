// strings.json and the text lookup shared with nodes.json.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/port/mods/data/data_files_test_util.h"

namespace {

using data_test::DataFiles;
using data_test::Handled;

// Feeds small strings.json texts through the handler and checks what comes out: the report with
// its level, the text and label lists of the target, and the game's live string tables. Each case
// runs once without and once with the apply flag; the report and the target must be the same both
// times, while the live tables may change only when applying. host_table finds a live table by
// name, and level_of derives the expected level from the expected report. The last two tests cover
// how long applied texts stay valid and how the shared lookup treats keys that aren't strings.
char** host_table(const char* name)
{
    for (const GameVariableRecord* v = g_game_variables; v->name; ++v)
        if (std::string(v->name) == name)
            return static_cast<char**>(v->host);
    return nullptr;
}

// The level a report of these lines has: the two notes about fitting on screen are the
// only notes.
int level_of(const std::string& report)
{
    // Level 0 is an empty report, 1 one that holds nothing but the two notes, and 2 one with at
    // least one other line. The two-line report of the "caf\xC3\xA9" case is therefore level 1,
    // and "text 417 doesn't exist" is level 2.
    if (report.empty())
        return 0;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);)
        if (line.find("longer than") == std::string::npos && line.find("non-ASCII") == std::string::npos)
            return 2;
    return 1;
}

struct Case {
    const char* json; // the file
    const char* report;
    // With -1 only the report is checked, so the key "-1", which is accepted silently and changes
    // nothing, is listed that way too.
    int text; // entry expected to change (-1 none), in the text table unless labels
    bool labels;
    const char* now; // its text afterwards
};

TEST_F(DataFiles, StringsKeysAndTheirFindings)
{
    const char* hint = "line 1: no text reads \"old tree\" (did you mean \"Old Tree\", number 7?); strings.json "
                       "changes an existing one";
    const std::vector<Case> cases = {
        {R"({"text": {"12": "New"}})", "", 12, false, "New"},
        {R"({"text": {" 12": "New"}})", "", 12, false, "New"},
        {R"({"text": {"+12": "New"}})", "", 12, false, "New"},
        {R"({"text": {"12 ": "New"}})", "line 1: no text reads \"12 \"; strings.json changes an existing one", -1,
         false, ""},
        {R"({"text": {"12a": "New"}})", "line 1: no text reads \"12a\"; strings.json changes an existing one", -1,
         false, ""},
        {R"({"text": {"Text 12": "New"}})", "", 12, false, "New"},
        {R"({"text": {"Text_12": "New"}})", "", 12, false, "New"},
        {R"({"text": {"Big_Rock": "Stone"}})", "", 8, false, "Stone"},
        {R"({"text": {"old tree": "x"}})", hint, -1, false, ""},
        {R"({"text": {"old_tree": "x"}})",
         "line 1: no text reads \"old_tree\" (did you mean \"Old Tree\", number 7?); strings.json changes an existing "
         "one",
         -1, false, ""},
        {R"({"text": {"-1": "x"}})", "", -1, false, ""},
        {R"({"text": {"416": "Final"}})", "", 416, false, "Final"},
        {R"({"text": {"417": "x"}})", "line 1: text 417 doesn't exist (0 to 416)", -1, false, ""},
        {R"({"text": {"99999999999999999999": "x"}})",
         "line 1: no text reads \"99999999999999999999\"; strings.json changes an existing one", -1, false, ""},
        {R"({"labels": {"51": "x"}})", "line 1: label 51 doesn't exist (0 to 50)", -1, true, ""},
        {R"({"labels": {"-1": "x"}})", "line 1: label -1 doesn't exist (0 to 50)", -1, true, ""},
        {R"({"labels": {"Door": "Gate"}})", "", 2, true, "Gate"},
        {R"({"labels": {"Text 3": "Gate"}})", "line 1: no label reads \"Text 3\"; strings.json changes an existing one",
         -1, true, ""},
        // Length and character notes never stop the replacement.
        {R"({"labels": {"0": "exactly 15 char"}})", "", 0, true, "exactly 15 char"},
        {R"({"labels": {"0": "sixteen chars ok"}})", "line 1: longer than the 15 characters that fit on screen", 0,
         true, "sixteen chars ok"},
        {R"({"text": {"0": "seventeen chars.."}})", "", 0, false, "seventeen chars.."},
        {R"({"text": {"0": "eighteen chars...."}})", "line 1: longer than the 17 characters that fit on screen", 0,
         false, "eighteen chars...."},
        {"{\"text\": {\"0\": \"caf\xC3\xA9 au lait and more\"}}",
         "line 1: non-ASCII characters aren't drawn by the game's font\n"
         "line 1: longer than the 17 characters that fit on screen",
         0, false, "caf\xC3\xA9 au lait and more"},
        {R"({"text": {"0": 5}})", "line 1: the new text is a string", -1, false, ""},
        {R"({"text": ["a"]})", "line 1: \"text\" is an object: {\"number or old text\": \"new text\"}", -1, false, ""},
        {R"({"labels": 3})", "line 1: \"labels\" is an object: {\"number or old text\": \"new text\"}", -1, false, ""},
        {"{\n\"Text\": {}}", "line 2: strings.json has \"text\" and \"labels\"", -1, false, ""},
        // A later key finds the entry under the text an earlier key gave it.
        {R"({"text": {"5": "Renamed", "Renamed": "Twice"}})", "", 5, false, "Twice"},
    };
    for (const bool apply : {false, true}) {
        for (const Case& c : cases) {
            // An applied case writes into the live tables, so they are loaded again before each
            // case; otherwise the "New" put into entry 12 would still be there when a later case
            // compares with the starting text.
            data_test::program().load_live();
            Handled run(strings_file, c.json, apply);
            // Findings about keys and values go to the report, not to the error, even when the key
            // is refused.
            ASSERT_EQ(run.error, "") << c.json;
            EXPECT_EQ(run.report.text, c.report) << c.json << " apply " << apply;
            EXPECT_EQ(run.report.level, level_of(c.report)) << c.json;
            // The entry is used as an index below, and -1 would turn into a huge size_t.
            if (c.text < 0)
                continue;
            // The target holds the new text whether or not it is applied: entry 12 reads "New" in
            // both passes, which is how later keys and files can find it.
            const std::vector<std::string>& list = c.labels ? run.target.labels : run.target.texts;
            EXPECT_EQ(list.at(size_t(c.text)), c.now) << c.json;
            char** live = host_table(c.labels ? "g_node_label_strings" : "g_node_text_strings");
            // A live slot may be null, which counts as an empty text here because a std::string
            // can't be built from a null pointer.
            const std::string game_text = live[c.text] ? live[c.text] : "";
            const std::string before = c.labels ? data_test::label_of(c.text) : data_test::text_of(c.text);
            // Without apply the game must still show its starting text, even though the target
            // already has the new one.
            EXPECT_EQ(game_text, apply ? c.now : before) << c.json << " apply " << apply;
        }
    }
}

TEST_F(DataFiles, TextsGivenToTheGameOutliveTheFileAndLaterModsSeeThem)
{
    Handled first(strings_file, R"({"text": {"9": "First mod"}})", true);
    char** live = host_table("g_node_text_strings");
    // The pointer itself is kept, not a copy of the text, so that the last check reads the very
    // memory the first file handed to the game.
    const char* kept = live[9];
    ASSERT_STREQ(kept, "First mod");
    // A later file names the entry by the text the earlier one gave it, in a new target.
    Handled second(strings_file, R"({"text": {"First_mod": "Second mod"}})", true);
    // An empty report shows that the key was found: "First_mod" matched "First mod", with the
    // underscore standing for the space. Had the new target not seen the applied text, there would
    // be a "no text reads" line.
    EXPECT_EQ(second.report.text, "");
    EXPECT_STREQ(live[9], "Second mod");
    EXPECT_STREQ(kept, "First mod"); // the earlier copy is still valid memory
}

TEST_F(DataFiles, LookupOfNonTextKeys)
{
    const struct {
        const char* key;
        bool labels;
        // -1 is a valid answer meaning no entry, given for null or -1 as a text key. -2 means the
        // key was refused, and a line in the report says why. Labels have no such "none", so null
        // is refused there.
        int32_t entry;
        const char* report;
    } cases[] = {
        {"null", false, -1, ""},
        {"null", true, -2, "line 1: expected a number or a text"},
        {"-1", false, -1, ""},
        {"3", true, 3, ""},
        {"2.5", false, -2, "line 1: expected a number or a text"},
        {"-1e300", false, -2, "line 1: expected a number or a text"},
        {"true", false, -2, "line 1: expected a number or a text"},
        {"[1]", true, -2, "line 1: expected a number or a text"},
        {"500", false, -2, "line 1: text 500 doesn't exist (0 to 416)"},
    };
    for (const auto& c : cases) {
        Json key;
        std::string error;
        // Parsing the key gives it its real JSON type. The number -1e300 fits no int32_t and must
        // be refused as -2, not converted or taken for the "none" of -1.
        ASSERT_TRUE(json_parse(c.key, key, error));
        Target target;
        // Only the program is set by hand; none of these keys is a string, so no old text has to
        // be matched.
        target.program = &data_test::program().game();
        Report report;
        EXPECT_EQ(strings_find_entry(target, c.labels, key, report), c.entry) << c.key;
        // The expected texts are written without the line end, so the last character of a report
        // is cut off before comparing.
        EXPECT_EQ(report.text.empty() ? "" : report.text.substr(0, report.text.size() - 1), c.report) << c.key;
    }
}

} // namespace
