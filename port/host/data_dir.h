#pragma once

#include <cstddef>
#include <string>

// The data folder holding settings.ini, the imported disc images, memory cards, mods and
// packs. It ends in '/' except when VORL_DATA_DIR is set but empty: then it is the empty
// text and every file is found in the working directory. Computed on the first call (on
// the main thread, before any worker starts) and the same text for the rest of the run.
const char* data_dir();

// Whether the data folder can serve; where it can't, why is a sentence naming it:
// VORL_DATA_DIR names no existing folder (a missing one, or a file), or the folder may not
// be read, written or entered. The per-user folder is made by SDL itself.
bool data_dir_usable(std::string& why);
// The same for a given folder ("" is the working directory, always usable);
// from_environment adds the variable's name and the missing-folder checks.
bool data_dir_usable_at(const std::string& folder, bool from_environment, std::string& why);

// The data folder as messages name it: the working directory's full path, with '/', where
// the folder is empty or "./".
std::string data_dir_shown();
// A sentence saying that the data folder is the working directory and why (VORL_DATA_DIR
// empty, or no per-user folder because of HOME); empty when it isn't.
std::string data_dir_note();

// The rule behind data_dir: the VORL_DATA_DIR value (null when unset), else SDL's per-user
// folder (null when SDL has none), else "./".
std::string data_dir_choose(const char* env_value, const char* pref_path);

// Writes "<folder>disc<n>.bin" into buf; 1 when that file opens for reading. A path that
// does not fit buf leaves buf empty and gives 0: a cut path could name another file.
int disc_image_path(const char* folder, int disc, char* buf, size_t size);

// snprintf into a path buffer, refusing to cut: false (and an empty buffer) when the
// result does not fit.
bool path_format(char* buf, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
