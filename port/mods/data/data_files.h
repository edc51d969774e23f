#pragma once

// The mods' JSON data files (data/nodes.json, strings.json, media.json, vorl.json and
// memory.json): one file judged and, at start, applied to game memory.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "port/mods/common/file_io.h"
#include "port/mods/common/mod.h"
#include "port/mods/mods.h"
#include "port/loader/exe_loader.h"

// Reads, parses and runs the mod's data file `path`. With apply 1 its changes go into live
// game memory (main thread, at start only); with apply 0 into a scratch copy of console
// memory built from `program` (the game executable of disc 1, laid out at its load address), which
// may be null when the file needs no memory. Returns kModOk good, kModNote notes only,
// kModError problems or refused; `why` gets the report lines ("line N: ...", joined by
// line feeds) or the one sentence that refused the file.
ModStatus data_file_check(const ModFilePath& path, int apply, const GameProgram* program,
                          std::string& why);
// Check mode on a fresh copy of the program alone; safe on a worker thread.
ModStatus data_file_check(const ModFilePath& path, const GameProgram& program, std::string& why);

struct Target;

// The data files of a load order judged one after another, each on the memory the files
// before it changed: live game memory when applying (main thread, at start only), one
// scratch copy of console memory built from `program` when checking (safe on a worker
// thread). The start, the mods check and the launcher's Mods tab all judge through this,
// so a name an earlier mod gave a node is found by a later one in all three alike.
class DataFileOrder {
public:
    DataFileOrder(int apply, const GameProgram* program);
    ~DataFileOrder();
    DataFileOrder(const DataFileOrder&) = delete;
    DataFileOrder& operator=(const DataFileOrder&) = delete;
    // Judges the next file of the order. With `keep` false (a switched-off mod, checking
    // only) it is judged on the memory as it stands and its changes are dropped.
    ModStatus next(const ModFilePath& path, bool keep, std::string& why);

private:
    std::unique_ptr<Target> target_;
};

// Applies the data files of every enabled mod of the list, in order, printing one
// "[mods] " line per file; afterwards keeps the mods' node changes across save loads.
void mod_data_files_apply(const std::vector<Mod>& mods, const std::string& mods_folder);
