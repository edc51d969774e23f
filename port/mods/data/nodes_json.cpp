// nodes.json: changes to the game's node records by node name or number, and the node
// changes written back after every save load (a save restores the upper half of each
// record's flag word and its parent, which would undo the mod).
#include <cstring>

#include "base/byte_order.h"
#include "port/mods/data/data_files_target.h"
#include "port/mods/scripts/hooks.h"
#include "port/mods/mods.h"
#include "game/registry/game_tables.h"

namespace {

// Flag bits put back from the mod after a load: the upper half except bits 24 and 26. The two
// masks are exact complements, so each bit has one source.
constexpr uint32_t kSavedByMod = 0xFAFF0000u;
// Flag bits left as the save has them: the lower half and bits 24 and 26.
constexpr uint32_t kKeptFromSave = 0x0500FFFFu;
constexpr int64_t kMediaLast = kMediaCount - 1;
constexpr int64_t kPictureLast = kSiteAEntries - 1;

// The implementation that save_apply_image_override calls before its own work; null until the hook
// is installed.
void* g_save_apply_previous = nullptr;

struct KindName {
    const char* name;
    int32_t kind;
};

// Several names may share a number, as "dc" and "movie" are both 4. Names are in lower case
// because node_kind_parse lowers its input before comparing.
constexpr KindName kKinds[] = {{"vda", 0},   {"env", 0},  {"tda", 2},  {"cou", 3},    {"dc", 4},
                               {"movie", 4}, {"dia", 5},  {"eda", 6},  {"ekm", 6},    {"ere", 6},
                               {"tak", 6},   {"sskn", 7}, {"gate", 8}, {"dozavir", 9}};

// One node change being worked on: the record and the working copies written at the end.
struct Change {
    Target& target;
    Report& report;
    int32_t node;
    // Points into the target's node table. Name, parent, media, lines, keywords and slideshow are
    // written through it at once.
    uint8_t* record;
    // Flags and position are changed here and reach the record only when change_node finishes.
    uint32_t flags;
    uint16_t position;
    // The four position members are only collected while members are read, since their limits and
    // packing depend on each other. Null means the member was absent.
    const Json* site = nullptr;
    const Json* level = nullptr;
    const Json* row = nullptr;
    const Json* column = nullptr;
};

bool boolean_of(const Json& value, bool* out)
{
    if (value.type != Json::Boolean)
        return false;
    *out = value.boolean != 0;
    return true;
}

// Replaces one field and leaves the other bits alone. The mask is unshifted: shift 28, mask 0xF
// and value 5 clear the top four bits and set 0x50000000.
void set_bits(uint32_t& word, int shift, uint32_t mask, uint32_t value)
{
    word = (word & ~(mask << shift)) | (value & mask) << shift;
}

// A number field of the flag word: bits shift.. of width mask.
void flag_number(Change& c, const Json& value, int shift, int64_t high, const char* problem)
{
    int64_t v = 0;
    if (!data_whole(value, 0, high, &v)) {
        report_problem(c.report, value.line, problem);
        return;
    }
    // The fields set here are four bits wide, so high must not exceed 15.
    set_bits(c.flags, shift, 0xF, static_cast<uint32_t>(v));
}

// Sets or clears all the given bits together; "visible" passes two of them, 24 and 25.
void flag_boolean(Change& c, const Json& value, uint32_t bits, const char* problem)
{
    bool on = false;
    if (!boolean_of(value, &on)) {
        report_problem(c.report, value.line, problem);
        return;
    }
    c.flags = on ? c.flags | bits : c.flags & ~bits;
}

void set_name(Change& c, const Json& value)
{
    if (value.type != Json::String || value.string.empty() || value.string.size() > 7) {
        report_problem(c.report, value.line, "\"name\" must be 1 to 7 characters");
        return;
    }
    // The field is cleared first so that a shorter name leaves no tail of the old one behind.
    std::memset(c.record + kNodeNameAt, 0, kNodeNameBytes);
    std::memcpy(c.record + kNodeNameAt, value.string.data(), value.string.size());
}

void set_kind(Change& c, const Json& value)
{
    const int32_t kind = node_kind_parse(value);
    if (kind < 0) {
        report_problem(c.report, value.line, "\"kind\" is 0 to 11 or vda, tda, cou, dc, dia, eda, sskn, gate, dozavir");
        return;
    }
    set_bits(c.flags, 20, 0xF, static_cast<uint32_t>(kind));
}

void set_hidden(Change& c, const Json& value)
{
    bool hidden = false;
    if (!boolean_of(value, &hidden)) {
        report_problem(c.report, value.line, "\"hidden_from_map\" is true or false");
        return;
    }
    // Clears bits 3 to 14, the level and row, and keeps the site bit and column. False changes
    // nothing. Level, row, column or site in the same element are applied later by set_position
    // and give the node a place again.
    if (hidden)
        c.position &= static_cast<uint16_t>(~0x7FF8u);
}

void set_parent(Change& c, const Json& value)
{
    // Null is a valid value meaning no parent and is stored as 0xFFFF; a failed lookup is also
    // negative, so the type tells the two apart.
    const int32_t parent = value.type == Json::Null ? -1 : target_find_node(c.target, value);
    if (parent < 0 && value.type != Json::Null) {
        report_problem(c.report, value.line, "\"parent\" is a node name, number or null");
        return;
    }
    base_write_le16(c.record + kNodeParentAt, static_cast<uint16_t>(parent));
}

void set_media(Change& c, const Json& value)
{
    int64_t media = -1;
    if (value.type == Json::String) {
        const int32_t node = target_find_node(c.target, value);
        if (node >= 0) {
            const uint8_t* named = target_memory(c.target, kNodeTableAddress + uint32_t(node) * kNodeSize, kNodeSize);
            // A node name stands for that node's current media number. It is read as signed, so a
            // stored 0xFFFF becomes -1 and is refused below like an unknown name.
            media = static_cast<int16_t>(base_read_le16(named + kNodeMediaAt));
        }
    } else if (!data_whole(value, 0, kMediaLast, &media)) {
        media = -1;
    }
    if (media < 0 || media > kMediaLast) {
        report_problem(c.report, value.line, "\"media\" is a media number (0 to 735) or a node name");
        return;
    }
    base_write_le16(c.record + kNodeMediaAt, static_cast<uint16_t>(media));
    // Checked after the write because it is only a hint: the media is kept even when its number
    // differs from the node's own.
    if (media != c.node)
        report_note(c.report, value.line,
                    "the game marks node " + std::to_string(media) +
                        " seen when this plays (it indexes nodes by media)");
}

// "lines" and "keywords": entries of the label or text table.
void set_entries(Change& c, const std::string& key, const Json& value, int at, int count, bool labels)
{
    // The count must match exactly, since each value goes to the slot of its own position.
    if (value.type != Json::Array || value.array.size() != size_t(count)) {
        report_problem(c.report, value.line, "\"" + key + "\" needs " + std::to_string(count) + " values");
        return;
    }
    for (int i = 0; i < count; i++) {
        const int32_t entry = strings_find_entry(c.target, labels, value.array[size_t(i)], c.report);
        // -2 means the lookup has already reported a problem, so this slot keeps its old value
        // while the others are still written. -1 is a real answer, no text, and is stored as
        // 0xFFFF.
        if (entry != -2)
            base_write_le16(c.record + at + 2 * i, static_cast<uint16_t>(entry));
    }
}

// Needs exactly three values. A bad picture leaves its own slot unchanged and the others are still
// taken; -1 is stored as 0xFFFF.
void set_slideshow(Change& c, const Json& value)
{
    if (value.type != Json::Array || value.array.size() != 3) {
        report_problem(c.report, value.line, "\"slideshow\" needs 3 values");
        return;
    }
    for (int i = 0; i < 3; i++) {
        const Json& picture = value.array[size_t(i)];
        int64_t n = 0;
        if (!data_whole(picture, -1, kPictureLast, &n)) {
            report_problem(c.report, picture.line, "a slideshow picture is an entry of SITEA.BIN/SITEB.BIN, or -1");
            continue;
        }
        base_write_le16(c.record + kNodeSlideshowAt + 2 * i, static_cast<uint16_t>(n));
    }
}

// Sends one member to its setter. Each setter reports its own problem and leaves its field alone,
// so one bad member doesn't undo the others.
void handle_member(Change& c, const std::string& key, const Json& value)
{
    if (key == "name")
        set_name(c, value);
    else if (key == "kind")
        set_kind(c, value);
    else if (key == "visible")
        flag_boolean(c, value, 3u << 24, "\"visible\" is true or false");
    else if (key == "ending")
        flag_boolean(c, value, 1u << 27, "\"ending\" is true or false");
    else if (key == "depth")
        flag_number(c, value, 28, 15, "\"depth\" is 0 to 15");
    else if (key == "unlock_level")
        flag_number(c, value, 16, 15, "\"unlock_level\" is 0 to 15 (the game's levels are 0 to 5)");
    else if (key == "hidden_from_map")
        set_hidden(c, value);
    else if (key == "parent")
        set_parent(c, value);
    else if (key == "media")
        set_media(c, value);
    else if (key == "lines")
        set_entries(c, key, value, kNodeLinesAt, kNodeLineCount, true);
    else if (key == "keywords")
        set_entries(c, key, value, kNodeKeywordsAt, kNodeKeywordCount, false);
    else if (key == "slideshow")
        set_slideshow(c, value);
    else if (key == "site")
        c.site = &value;
    else if (key == "level")
        c.level = &value;
    else if (key == "row")
        c.row = &value;
    else if (key == "column")
        c.column = &value;
    else
        report_problem(c.report, value.line, "unknown node field \"" + key + "\"");
}

// "site", "level", "row" and "column" together: all valid, or the position stays.
void set_position(Change& c)
{
    if (!c.site && !c.level && !c.row && !c.column)
        return;
    // Position layout: bit 15 is the site, bits 3 to 14 hold level * 3 + row + 1, and bits 0 to 2
    // the column. The + 1 leaves 0 free for a node with no place on the map. Unpacking first lets
    // a mod give only some of the four members.
    int64_t site = c.position >> 15;
    const int64_t v = (c.position >> 3) & 0xFFF;
    int64_t level = v ? (v - 1) / 3 : 0;
    int64_t row = v ? (v - 1) % 3 : 0;
    int64_t column = c.position & 7;
    bool ok = true;
    if (c.site) {
        const std::string& s = c.site->string;
        if (c.site->type == Json::String && s.size() == 1 &&
            (s[0] == 'A' || s[0] == 'a' || s[0] == 'B' || s[0] == 'b')) {
            site = s[0] == 'B' || s[0] == 'b';
        } else {
            report_problem(c.report, c.site->line, "\"site\" is \"A\" or \"B\"");
            ok = false;
            site = c.position >> 15;
        }
    }
    // The level limit depends on the site, so the site has to be settled before this check.
    if (c.level && !data_whole(*c.level, 0, site ? 12 : 21, &level)) {
        report_problem(c.report, c.level->line,
                       site ? "\"level\" is 0 to 12 on site B" : "\"level\" is 0 to 21 on site A");
        ok = false;
    }
    if (c.row && !data_whole(*c.row, 0, 2, &row)) {
        report_problem(c.report, c.row->line, "\"row\" is 0 to 2 (the three rows of a level)");
        ok = false;
    }
    if (c.column && !data_whole(*c.column, 0, 7, &column)) {
        report_problem(c.report, c.column->line, "\"column\" is 0 to 7");
        ok = false;
    }
    // For example, site B, level 4, row 2, column 5 packs as 0x8000 + 15 * 8 + 5 = 0x807D;
    // unpacking gives 15, then 14 / 3 = 4 and 14 % 3 = 2.
    if (ok)
        c.position = static_cast<uint16_t>(site * 0x8000 + (level * 3 + row + 1) * 8 + column);
}

// Finds the record, lets the members change it, then packs the position and writes both working
// copies back. Members not named in the element keep their values.
void change_node(Target& target, const Json& element, Report& report)
{
    if (element.type != Json::Object) {
        report_problem(report, element.line, "each node change is an object {\"node\": ..., ...}");
        return;
    }
    const Json* which = element.find("node");
    if (which == nullptr) {
        report_problem(report, element.line, "\"node\" (name or number) is missing");
        return;
    }
    const int32_t node = target_find_node(target, *which);
    if (node < 0) {
        report_problem(report, which->line,
                       which->type == Json::String ? "no node named \"" + which->string + "\""
                                                   : "no node number " + data_number_text(*which) + " (0 to " + std::to_string(kNodeCount - 1) + ")");
        return;
    }
    uint8_t* record = target_memory(target, kNodeTableAddress + uint32_t(node) * kNodeSize, kNodeSize);
    Change c {target, report, node, record, base_read_le32(record + kNodeFlagsAt), base_read_le16(record + kNodePositionAt)};
    for (const auto& [key, value] : element.members)
        if (&value != which && key != "node")
            handle_member(c, key, value);
    // Must follow the loop, when all position members are known whatever their order in the file.
    set_position(c);
    base_write_le32(record + kNodeFlagsAt, c.flags);
    base_write_le16(record + kNodePositionAt, c.position);
    // Taken from the finished record, so it includes earlier changes to the same node and replaces
    // their entry. Flags and parent are stored even if this element changed neither. A run that
    // doesn't apply leaves the map alone.
    if (target.apply)
        node_changes()[node] = NodeChange {c.flags & kSavedByMod, base_read_le16(record + kNodeParentAt)};
}

} // namespace

// Accepts a number from 0 to 11 or a name in any ASCII case, so "Movie" gives 4. Returns -1 for
// everything else and leaves the report to the caller.
int32_t node_kind_parse(const Json& value)
{
    int64_t kind = 0;
    if (value.type == Json::Number)
        return data_whole(value, 0, 11, &kind) ? static_cast<int32_t>(kind) : -1;
    if (value.type != Json::String)
        return -1;
    std::string lower = value.string;
    for (char& ch : lower)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    for (const KindName& k : kKinds)
        if (lower == k.name)
            return k.kind;
    return -1;
}

void nodes_file(Target& target, const Json& root, Report& report)
{
    const Json* nodes = root.find("nodes");
    if (nodes == nullptr || nodes->type != Json::Array) {
        report_problem(report, root.line, "expected {\"nodes\": [ ... ]}");
        return;
    }
    for (const Json& element : nodes->array)
        change_node(target, element, report);
}

// One map for the whole program, filled by change_node and read after each load. It is created on
// first use and never destroyed, so it stays usable during shutdown.
std::map<int32_t, NodeChange>& node_changes()
{
    static auto* changes = new std::map<int32_t, NodeChange>();
    return *changes;
}

void node_changes_keep_across_loads()
{
    hooks_init();
    const int index = game_function_index("save_apply_image");
    // Makes repeated calls harmless: hooking again over the override could make it its own
    // previous implementation, and it would then call itself without end.
    if (index < 0 || hook_current_impl(index) == reinterpret_cast<void*>(&save_apply_image_override))
        return;
    hook_override_function("save_apply_image", reinterpret_cast<void*>(&save_apply_image_override),
                           &g_save_apply_previous);
}

int32_t save_apply_image_override(uint8_t* save_image)
{
    using Apply = int32_t (*)(uint8_t*);
    const auto previous = reinterpret_cast<Apply>(g_save_apply_previous);
    // The earlier implementation runs first because it writes the saved values into the records;
    // the other way round, they would overwrite the mod's.
    const int32_t result = previous != nullptr ? previous(save_image) : 0;
    Target live;
    live.apply = 1;
    for (const auto& [node, change] : node_changes()) {
        uint8_t* record = target_memory(live, kNodeTableAddress + uint32_t(node) * kNodeSize, kNodeSize);
        // With saved flags 0x15230042 and mod bits 0x4A310000, the save keeps 0x05000042 and the
        // record becomes 0x4F310042.
        base_write_le32(record + kNodeFlagsAt, (base_read_le32(record + kNodeFlagsAt) & kKeptFromSave) | change.bits);
        base_write_le16(record + kNodeParentAt, change.parent);
    }
    // The caller sees the earlier implementation's result unchanged; the mod's values are written
    // whatever it is.
    return result;
}
