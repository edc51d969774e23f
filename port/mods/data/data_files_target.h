#pragma once

// What the data-file handlers share: the report of one file and the target its changes go
// to (live game memory, or a scratch image of console memory built from the game program).

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "codec/json.h"
#include "game/registry/game_variables.gen.h"
#include "port/mods/common/console_address.h"
#include "port/mods/common/mod.h"
#include "game/registry/node_record.h"
#include "port/loader/exe_loader.h"

struct Report {
    std::string text; // "line N: message\n" per finding
    ModStatus level = kModOk; // kModNote: notes only; kModError: at least one problem
};

struct Target {
    uint8_t apply = 0;
    const GameProgram* program = nullptr; // check mode only
    std::vector<uint8_t> image; // check mode: console memory, built on first use
    std::vector<std::string> texts; // the node texts, loaded once
    std::vector<std::string> labels; // the node labels, loaded once
};

inline constexpr uint32_t kNodeTableAddress = VAR_g_node_table;
inline constexpr int kTextCount = VAR_g_node_text_strings_COUNT;
inline constexpr int kLabelCount = VAR_g_node_label_strings_COUNT;

void report_problem(Report& report, int32_t line, std::string_view message);
void report_note(Report& report, int32_t line, std::string_view message);

// The bytes of console range [address, address + length) in the target's memory, or null
// when the range is not inside the 4 MiB of console RAM.
uint8_t* target_memory(Target& target, uint32_t address, uint64_t length);
// Node 0..715 named by a whole number or by a name of at most 7 bytes, else -1.
int32_t target_find_node(Target& target, const Json& value);
void target_load_texts(Target& target);

// The value as an integer when it is a whole number from low to high; the JSON reader's
// checked conversion, so infinities, NaN and huge numbers never pass.
bool data_whole(const Json& value, int64_t low, int64_t high, int64_t* out);
// The value's number for a message: in decimal when whole, else as the file wrote it roughly.
std::string data_number_text(const Json& value);


// The handlers, one per file name.
void nodes_file(Target& target, const Json& root, Report& report);
void strings_file(Target& target, const Json& root, Report& report);
void media_file(Target& target, const Json& root, Report& report);
void vorl_file(Target& target, const Json& root, Report& report);
void memory_file(Target& target, const Json& root, Report& report);

// The entry of the label table (labels true) or text table named by key: its number, -1
// for none, or -2 after a problem was reported.
int32_t strings_find_entry(Target& target, bool labels, const Json& key, Report& report);
// Kind 0..11 from a whole number or a kind's name (any case), else -1.
int32_t node_kind_parse(const Json& value);

// The mods' node changes kept across save loads (apply mode only): per node, the flag
// bits that a save would otherwise overwrite and the parent.
struct NodeChange {
    uint32_t bits = 0;
    uint16_t parent = 0;
};
std::map<int32_t, NodeChange>& node_changes();
// Installs the override of save_apply_image that writes node_changes back after every
// save load (once; later calls find it installed).
void node_changes_keep_across_loads();
// Native override of the registered function save_apply_image that re-applies the mods'
// node changes after a save is loaded; returns the implementation's result.
int32_t save_apply_image_override(uint8_t* save_image);
// The leaves of a value, arrays descended into: [[1, 2], [3]] and [1, 2, 3] alike.
void vorl_file_flatten(const Json& value, std::vector<const Json*>& leaves);
