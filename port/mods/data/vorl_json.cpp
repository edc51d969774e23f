// vorl.json: the heroine's animation tables, which animation and sound the game plays
// in each situation.
#include <functional>

#include "base/byte_order.h"
#include "port/mods/data/data_files_target.h"
#include "game/registry/game_variables.gen.h"

namespace {

// A table is `count` entries of `width` bytes laid back to back from `address`, so idle spans 38 *
// 2 = 76 bytes.
struct AnimTable {
    const char* key;
    uint32_t address;
    int count;
    int width; // bytes of an entry
};

constexpr AnimTable kTables[] = {
    {"idle", VAR_g_vorl_idle_anim_files, 38, 2},
    {"move", VAR_g_vorl_anim_sets3, 6, 4},
    {"move_sfx", VAR_g_vorl_anim_sets3_sfx, 3, 4},
    {"select", VAR_g_vorl_anim_sets4, 20, 4},
    {"select_sfx", VAR_g_vorl_anim_sets4_sfx, 4, 4},
    {"audio_node", VAR_g_vorl_anim_set6, 6, 4},
    {"audio_node_sfx", VAR_g_vorl_anim_set6_sfx, 6, 4},
    {"level", VAR_g_vorl_level_anim_files, 2, 4},
    {"save", VAR_g_vorl_save_anim_file, 1, 4},
    {"site_enter", VAR_g_vorl_site_enter_anim_file, 1, 4},
};

// The range message in write_table spells this limit out as text, so the two have to change
// together.
constexpr int64_t kAnimationLast = 58;

// The match is exact, case included. A null result is how vorl_file learns that a key names no
// table.
const AnimTable* table_named(const std::string& key)
{
    for (const AnimTable& t : kTables)
        if (key == t.key)
            return &t;
    return nullptr;
}

// The loop runs over `leaves` and not over the table's count, so the caller must pass exactly
// `table.count` of them or the writes leave the table. A bad value is reported and its entry keeps
// its bytes, while the remaining values are still written.
void write_table(Target& target, const AnimTable& table, const std::vector<const Json*>& leaves, Report& report)
{
    // The key's spelling alone decides how the values are read, so a renamed or new sound table
    // must keep "sfx" in its key.
    const bool sounds = std::string(table.key).find("sfx") != std::string::npos;
    uint8_t* at = target_memory(target, table.address, uint64_t(table.count) * table.width);
    for (size_t i = 0; i < leaves.size(); i++) {
        uint8_t* entry = at + i * size_t(table.width);
        int64_t v = 0;
        if (sounds) {
            // Sound numbers are signed 16-bit: -1 is stored as FF FF. Only the first two bytes of
            // the four-byte entry change.
            if (data_whole(*leaves[i], -32768, 32767, &v))
                base_write_le16(entry, static_cast<uint16_t>(v));
            else
                report_problem(report, leaves[i]->line, "a sound number");
        } else if (!data_whole(*leaves[i], 0, kAnimationLast, &v)) {
            report_problem(report, leaves[i]->line, "an animation is a VOPKS.BIN entry, 0 to 58");
        } else if (table.width == 2) {
            base_write_le16(entry, static_cast<uint16_t>(v));
        } else {
            base_write_le32(entry, static_cast<uint32_t>(v));
        }
    }
}

} // namespace

// Nesting only groups values: [[1, 2], [3]] gives 1, 2, 3 in that order, and an empty array adds
// nothing. The pointers lead into `value`, which must outlive `leaves`.
void vorl_file_flatten(const Json& value, std::vector<const Json*>& leaves)
{
    if (value.type != Json::Array) {
        leaves.push_back(&value);
        return;
    }
    for (const Json& element : value.array)
        vorl_file_flatten(element, leaves);
}

void vorl_file(Target& target, const Json& root, Report& report)
{
    for (const auto& [key, value] : root.members) {
        const AnimTable* table = table_named(key);
        if (table == nullptr) {
            report_problem(report, value.line,
                           "unknown table \"" + key +
                               "\" (idle, move, move_sfx, select, select_sfx, audio_node, audio_node_sfx, level, "
                               "save, site_enter)");
            continue;
        }
        std::vector<const Json*> leaves;
        vorl_file_flatten(value, leaves);
        // Checked before anything is written, so a table of the wrong length is left untouched and
        // the other tables still apply.
        if (leaves.size() != size_t(table->count)) {
            report_problem(report, value.line, "\"" + key + "\" has " + std::to_string(table->count) + " values");
            continue;
        }
        write_table(target, *table, leaves, report);
    }
}
