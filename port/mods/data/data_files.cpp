// The mods' JSON data files: one file read, parsed and handed to the handler its name
// picks, with a report of what it found. The handlers never know whether they check or
// apply: the target decides where their reads and writes go, so a file that checks
// cleanly applies the same way.
#include <map>
#include "base/byte_order.h"
#include "port/mods/data/data_files.h"
#include "base/log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "game/registry/arena.h"
#include "game/registry/game_variables.gen.h"
#include "game/registry/variable_registry.h"
#include "port/mods/data/data_files_target.h"
#include "port/mods/common/file_io.h"
#include "port/mods/mods.h"
#include "port/mods/folder/mods_folder.h"
#include "port/mods/common/text_case.h"
#include "port/mods/scripts/script_runtime.h"

namespace {

constexpr uint32_t kTextTableAddress = VAR_g_node_text_strings;
constexpr uint32_t kLabelTableAddress = VAR_g_node_label_strings;
// Longest text, in bytes, taken from the scratch image; an entry pointing at bytes with no
// terminator nearby is cut here.
constexpr size_t kCheckTextMax = 256;

using Handler = void (*)(Target&, const Json&, Report&);

struct HandlerName {
    const char* name;
    Handler handler;
};

// The names are in lower case because run_data_file lowers a file's name before comparing it with
// them exactly.
constexpr HandlerName kHandlers[] = {
    {"nodes.json", nodes_file}, {"strings.json", strings_file}, {"media.json", media_file},
    {"vorl.json", vorl_file},   {"memory.json", memory_file},
};

void report_line(Report& report, int32_t line, std::string_view message)
{
    report.text += "line " + std::to_string(line) + ": ";
    report.text += message;
    report.text += '\n';
}

// Cuts at the last separator of either kind and lowers ASCII letters only: "data/Nodes.JSON" gives
// "nodes.json".
std::string lower_file_name(const std::string& path)
{
    const size_t cut = path.find_last_of("/\\");
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return name;
}

// The host copy of a pointer table of the game (texts or labels), by its variable.
char** host_string_table(const char* name)
{
    // The variable table ends at a record whose name is null.
    for (const GameVariableRecord* v = g_game_variables; v->name; ++v)
        if (std::strcmp(v->name, name) == 0)
            return static_cast<char**>(v->host);
    return nullptr;
}

// `out` gets exactly `count` elements whatever happens, so an index means the same entry as in the
// game's table; a null pointer or an unknown variable leaves empty strings.
void load_live(std::vector<std::string>& out, const char* name, int count)
{
    char** table = host_string_table(name);
    out.assign(static_cast<size_t>(count), std::string());
    for (int i = 0; table && i < count; i++)
        if (table[i] != nullptr)
            out[static_cast<size_t>(i)] = table[i];
}

// The check-mode counterpart of load_live: the table in the image holds 4-byte little-endian
// console addresses, not host pointers, so each one is resolved through target_memory.
void load_image(Target& target, std::vector<std::string>& out, uint32_t table, int count)
{
    out.assign(static_cast<size_t>(count), std::string());
    const uint8_t* pointers = target_memory(target, table, uint64_t(count) * 4);
    for (int i = 0; pointers && i < count; i++) {
        const uint32_t at = base_read_le32(pointers + 4 * i);
        const uint8_t* text = target_memory(target, at, 1);
        // An address outside console memory leaves its entry empty and the rest still load.
        if (text == nullptr)
            continue;
        // Stops the scan at the end of console memory as well: a text starting 10 bytes before the
        // end is read for at most 10 bytes.
        const size_t room = std::min<size_t>(kCheckTextMax, kArenaSize - (at - kArenaConsoleBase));
        const size_t length = strnlen(reinterpret_cast<const char*>(text), room);
        out[static_cast<size_t>(i)].assign(reinterpret_cast<const char*>(text), length);
    }
}

void print_result(const Mod& mod, const std::string& entry, ModStatus result, const std::string& message)
{
    // Every line of the report stands indented under its file's line.
    std::string indented;
    for (const char c : text_shown_lines(message))
        indented += c == '\n' ? std::string("\n  ") : std::string(1, c);
    // Only kModError counts as having problems; a file with notes is reported as applied, with the
    // notes under it.
    vorl_say(stdout, "[mods] %s: %s %s%s%s\n", text_shown(mod.name).c_str(), text_shown(entry).c_str(),
             result == kModError ? "has problems" : "applied", message.empty() ? "" : ":\n  ", indented.c_str());
    // The F1 menu's Mods tab points at the mod's log for these.
    if (!message.empty())
        mod_log_early(mod.folder,
                      text_shown(entry) + (result == kModError ? " has problems:\n" : " applied:\n") +
                          text_shown_lines(message));
}

} // namespace

void report_problem(Report& report, int32_t line, std::string_view message)
{
    report_line(report, line, message);
    report.level = kModError;
}

void report_note(Report& report, int32_t line, std::string_view message)
{
    report_line(report, line, message);
    // Takes the higher level, so a note that follows a problem leaves the file at kModError.
    report.level = std::max(report.level, kModNote);
}

uint8_t* target_memory(Target& target, uint32_t address, uint64_t length)
{
    // The range is checked before the subtraction below, which would wrap for an address under the
    // base.
    if (!arena_holds(address, length))
        return nullptr;
    const uint32_t offset = address - kArenaConsoleBase;
    if (target.apply)
        return g_arena + offset;
    // The image is built once and never resized afterwards, so pointers into it hold as long as
    // this target does. Bytes the program doesn't cover are 0, and with no program all of it
    // starts as 0.
    if (target.image.empty()) {
        target.image.assign(kArenaSize, 0);
        if (target.program != nullptr)
            game_program_place(*target.program, target.image.data());
    }
    return target.image.data() + offset;
}

int32_t target_find_node(Target& target, const Json& value)
{
    int64_t number = 0;
    if (value.type == Json::Number)
        return data_whole(value, 0, kNodeCount - 1, &number) ? static_cast<int32_t>(number) : -1;
    // Names of 8 bytes or more match no node, even when their first bytes do.
    if (value.type != Json::String || value.string.size() >= 8)
        return -1;
    const uint8_t* table = target_memory(target, kNodeTableAddress, uint64_t(kNodeCount) * kNodeSize);
    // When several nodes carry the same name, the lowest number wins. Names are read from the
    // target's memory, so one written there by an earlier file is found.
    for (int n = 0; n < kNodeCount; n++)
        if (strncmp(reinterpret_cast<const char*>(node_record_in(table, n) + kNodeNameAt), value.string.c_str(),
                    kNodeNameBytes) == 0)
            return n;
    return -1;
}

void target_load_texts(Target& target)
{
    // The texts alone show whether loading was done, since the labels are filled in the same call;
    // later calls keep what the target holds.
    if (!target.texts.empty())
        return;
    if (target.apply) {
        load_live(target.texts, "g_node_text_strings", kTextCount);
        load_live(target.labels, "g_node_label_strings", kLabelCount);
    } else {
        load_image(target, target.texts, kTextTableAddress, kTextCount);
        load_image(target, target.labels, kLabelTableAddress, kLabelCount);
    }
}

// Both ends of the range are allowed, and `out` is left untouched on failure, so callers can keep
// a default in it.
bool data_whole(const Json& value, int64_t low, int64_t high, int64_t* out)
{
    int64_t v = 0;
    if (value.type != Json::Number || !value.to_int64(&v) || v < low || v > high)
        return false;
    *out = v;
    return true;
}

std::string data_number_text(const Json& value)
{
    int64_t v = 0;
    // A value that isn't a number leaves `v` at 0 and gives "0".
    if (value.type != Json::Number || value.to_int64(&v))
        return std::to_string(v);
    char text[40];
    // Six significant digits: 1.5 stays "1.5", while 1234567.5 becomes "1.23457e+06".
    std::snprintf(text, sizeof text, "%g", value.number);
    return text;
}

namespace {

// One file run on the target, which keeps what the file changed for the files after it.
ModStatus run_data_file(Target& target, const ModFilePath& path, std::string& message)
{
    std::vector<uint8_t> bytes;
    if (!file_read_all(path, kModDataFileMaxSize, bytes, message))
        return kModError;
    Json root;
    std::string error;
    if (!json_parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), root, error)) {
        message = error;
        return kModError;
    }
    if (root.type != Json::Object) {
        message = "the file must be a JSON object { ... }";
        return kModError;
    }
    const std::string name = lower_file_name(path.relative);
    const auto* found =
        std::find_if(std::begin(kHandlers), std::end(kHandlers), [&](const HandlerName& h) { return name == h.name; });
    if (found == std::end(kHandlers)) {
        message = "unknown data file (nodes, strings, media, vorl or memory .json)";
        return kModError;
    }
    Report report;
    found->handler(target, root, report);
    // Every finding ends in a line feed; without this the printed report would end in an empty
    // indented line.
    while (!report.text.empty() && report.text.back() == '\n')
        report.text.pop_back();
    message = std::move(report.text);
    return report.level;
}

} // namespace

DataFileOrder::DataFileOrder(int apply, const GameProgram* program) : target_(std::make_unique<Target>())
{
    target_->apply = apply ? 1 : 0;
    // Applying works on live memory, so a program passed along with it is ignored.
    target_->program = apply ? nullptr : program;
}

// Defined here because the header only declares Target, and unique_ptr needs the complete type to
// delete it.
DataFileOrder::~DataFileOrder() = default;

ModStatus DataFileOrder::next(const ModFilePath& path, bool keep, std::string& why)
{
    // Live memory can't be put back, so `keep` has no effect when applying.
    if (keep || target_->apply)
        return run_data_file(*target_, path, why);
    // The copy takes the image, texts and labels along, so the file sees what the earlier ones
    // changed while its own changes die with the copy. An image first built inside the copy is
    // lost too and is built again for the next file.
    Target scratch = *target_;
    return run_data_file(scratch, path, why);
}

// An order of a single file: when checking, nothing from other files is visible to it.
ModStatus data_file_check(const ModFilePath& path, int apply, const GameProgram* program, std::string& why)
{
    DataFileOrder order(apply, program);
    return order.next(path, true, why);
}

ModStatus data_file_check(const ModFilePath& path, const GameProgram& program, std::string& why)
{
    return data_file_check(path, 0, &program, why);
}

namespace {

// Data files applied with problems at this start, by mod folder (the F1 menu flags them).
std::map<std::string, int>& problems_by_folder()
{
    // Never destroyed, so the map can still be asked while other statics are torn down at exit.
    static auto& problems = *new std::map<std::string, int>;
    return problems;
}

} // namespace

// Counts files, not findings: two bad files with five problems each give 2. Looking up with find
// keeps a query from adding an entry.
int data_files_with_problems(const std::string& folder)
{
    const auto found = problems_by_folder().find(folder);
    return found == problems_by_folder().end() ? 0 : found->second;
}

void mod_data_files_apply(const std::vector<Mod>& mods, const std::string& mods_folder)
{
    problems_by_folder().clear();
    // One order serves all the mods, so a later mod's file works on what the earlier ones wrote; a
    // file with problems doesn't stop those after it.
    DataFileOrder order(1, nullptr);
    for (const Mod& mod : mods) {
        if (!mod.enabled)
            continue;
        for (const std::string& entry : mod.data_files) {
            std::string message;
            const ModStatus result = order.next({mods_folder + "/" + mod.folder, entry}, true, message);
            print_result(mod, entry, result, message);
            if (result == kModError)
                ++problems_by_folder()[mod.folder];
        }
    }
    std::fflush(stdout);
    // Done once after the last file, and skipped when no file recorded a node change.
    if (!node_changes().empty())
        node_changes_keep_across_loads();
}

void data_files_apply(const char* mods) { mod_data_files_apply(mods_list(mods), mods_dir()); }
