#pragma once

// The mods' JSON data files (data/nodes.json, strings.json, media.json, vorl.json and
// memory.json): one file judged and, at start, applied to game memory.

#include <cstdint>
#include <string>
#include <vector>

#include "port/mods/common/file_io.h"
#include "port/mods/common/mod.h"
#include "port/mods/mods.h"
#include "port/host/exe_loader.h"

// Reads, parses and runs the mod's data file `path`. With apply 1 its changes go into live
// game memory (main thread, at start only); with apply 0 into a scratch copy of console
// memory built from `program` (the game executable of disc 1, laid out at its load address), which
// may be null when the file needs no memory. Returns kModOk good, kModNote notes only,
// kModError problems or refused; `message` gets the report lines ("line N: ...", joined by
// line feeds) or the one sentence that refused the file.
ModStatus data_file_check(const ModFilePath& path, int apply, const GameProgram* program,
                          std::string& message);
// Check mode, as the mods check and the launcher's Mods tab call it; safe on a worker thread.
ModStatus data_file_check(const ModFilePath& path, const GameProgram& program, std::string& message);

// Applies the data files of every enabled mod of the list, in order, printing one
// "[mods] " line per file; afterwards keeps the mods' node changes across save loads.
void mod_data_files_apply(const std::vector<Mod>& mods, const std::string& mods_folder);
