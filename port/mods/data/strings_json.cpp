// strings.json: the node texts and labels replaced by number or by their current text,
// and the lookup that nodes.json shares for its lines and keywords.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "game/registry/variable_registry.h"
#include "port/mods/data/data_files_target.h"

namespace {

// These lengths only trigger a note in replace; a longer text is still used.
constexpr size_t kTextFits = 17;
constexpr size_t kLabelFits = 15;

struct Table {
    const char* name; // in messages
    // The highest valid entry number, not the count.
    int32_t largest;
    const char* variable; // the pointer table the game reads
};

constexpr Table kTexts = {"text", kTextCount - 1, "g_node_text_strings"};
constexpr Table kLabels = {"label", kLabelCount - 1, "g_node_label_strings"};

// Treats an underscore as a space, so "old_door" finds "old door", and optionally ignores ASCII
// case. Both sides are folded, so an underscore in the game's own text matches too.
char fold(char c, bool lower)
{
    if (c == '_')
        return ' ';
    if (lower && c >= 'A' && c <= 'Z')
        return static_cast<char>(c - 'A' + 'a');
    return c;
}

bool same_text(const std::string& a, const std::string& b, bool lower)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (fold(a[i], lower) != fold(b[i], lower))
            return false;
    return true;
}

// Returns the first match, so of two entries with the same text only the lower number can be
// reached by text.
int32_t find_text(const std::vector<std::string>& entries, const std::string& key, bool lower)
{
    for (size_t i = 0; i < entries.size(); i++)
        if (same_text(entries[i], key, lower))
            return static_cast<int32_t>(i);
    return -1;
}

// Returns an entry number, -1 for no text, or -2 after reporting a problem. Only the text table
// accepts -1; for a label it is out of range.
int32_t find_number(const Table& table, bool labels, const Json& key, Report& report)
{
    int64_t n = 0;
    if (!key.to_int64(&n)) {
        report_problem(report, key.line, "expected a number or a text");
        return -2;
    }
    if (!labels && n == -1)
        return -1;
    if (n >= 0 && n <= table.largest)
        return static_cast<int32_t>(n);
    report_problem(report, key.line,
                   std::string(table.name) + " " + std::to_string(n) + " doesn't exist (0 to " +
                       std::to_string(table.largest) + ")");
    return -2;
}

// A member key as the lookup takes it: a number when it reads whole as a decimal integer.
Json key_value(const std::string& key, int32_t line)
{
    Json value;
    value.line = line;
    char* end = nullptr;
    errno = 0;
    const long long n = key.empty() ? 0 : std::strtoll(key.c_str(), &end, 10);
    if (!key.empty() && errno == 0 && end == key.c_str() + key.size()) {
        value.type = Json::Number;
        value.number = static_cast<double>(n);
    } else {
        value.type = Json::String;
        value.string = key;
    }
    return value;
}

// Every text handed to the game stays valid for the whole run, also once a later mod
// points the game elsewhere.
const char* keep_for_game(const std::string& text)
{
    // Neither the list nor its texts are ever freed. Each text has its own allocation, so growing
    // the vector moves only the owners and the pointers handed out stay valid.
    static auto* kept = new std::vector<std::unique_ptr<char[]>>();
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.data(), text.size());
    copy[text.size()] = '\0';
    kept->push_back(std::move(copy));
    return kept->back().get();
}

void give_to_game(const Table& table, int32_t entry, const std::string& text)
{
    // The registry ends at a record with a null name. The variable's host copy is an array of
    // string pointers, so only the pointer at entry changes and the old text is left untouched.
    for (const GameVariableRecord* v = g_game_variables; v->name; ++v)
        if (std::strcmp(v->name, table.variable) == 0 && v->host != nullptr)
            static_cast<const char**>(v->host)[entry] = keep_for_game(text);
}

// Changes one entry in the target's list and, when applying, in the game. Later lookups in that
// list see the new text, so a second change to the same entry must use it or the number.
void replace(Target& target, bool labels, const std::string& key, const Json& value, Report& report)
{
    const int32_t entry = strings_find_entry(target, labels, key_value(key, value.line), report);
    // -2 has already been reported and -1 stands for no text, so neither names an entry to
    // replace.
    if (entry < 0)
        return;
    if (value.type != Json::String) {
        report_problem(report, value.line, "the new text is a string");
        return;
    }
    const std::string& text = value.string;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) {
            report_note(report, value.line, "non-ASCII characters aren't drawn by the game's font");
            break;
        }
    if (text.size() > (labels ? kLabelFits : kTextFits))
        report_note(report, value.line,
                    labels ? "longer than the 15 characters that fit on screen"
                           : "longer than the 17 characters that fit on screen");
    target_load_texts(target); // a number key finds its entry without the lists
    (labels ? target.labels : target.texts)[static_cast<size_t>(entry)] = text;
    if (target.apply)
        give_to_game(labels ? kLabels : kTexts, entry, text);
}

} // namespace

// The shared lookup for both files, with the same three results as find_number. Null means no text
// and is allowed only for the text table. Numbers are answered without loading the lists.
int32_t strings_find_entry(Target& target, bool labels, const Json& key, Report& report)
{
    const Table& table = labels ? kLabels : kTexts;
    if (key.type == Json::Number)
        return find_number(table, labels, key, report);
    if (key.type == Json::Null && !labels)
        return -1;
    if (key.type != Json::String) {
        report_problem(report, key.line, "expected a number or a text");
        return -2;
    }
    target_load_texts(target);
    const std::vector<std::string>& entries = labels ? target.labels : target.texts;
    // Case must match here. The second pass, which ignores case, only builds a hint and never
    // picks the entry, so a near miss remains a problem.
    const int32_t exact = find_text(entries, key.string, false);
    if (exact >= 0)
        return exact;
    std::string hint;
    if (const int32_t near = find_text(entries, key.string, true); near >= 0)
        hint = " (did you mean \"" + entries[static_cast<size_t>(near)] + "\", number " + std::to_string(near) + "?)";
    report_problem(report, key.line,
                   std::string("no ") + table.name + " reads \"" + key.string + "\"" + hint +
                       "; strings.json changes an existing one");
    return -2;
}

// An unknown or malformed section is reported and skipped, and the other one is still applied.
// Within a section, replacements run one after another on the same lists.
void strings_file(Target& target, const Json& root, Report& report)
{
    for (const auto& [name, value] : root.members) {
        const bool labels = name == "labels";
        if (name != "text" && !labels) {
            report_problem(report, value.line, "strings.json has \"text\" and \"labels\"");
            continue;
        }
        if (value.type != Json::Object) {
            report_problem(report, value.line, "\"" + name + "\" is an object: {\"number or old text\": \"new text\"}");
            continue;
        }
        for (const auto& [key, text] : value.members)
            replace(target, labels, key, text, report);
    }
}
