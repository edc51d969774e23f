#pragma once

// File writes of the pack code that must never leave a half-written file or folder
// behind: a crash or a full disk leaves either the old content or the whole new one.

#include <string>

// Writes data to path through "path.tmp": written, flushed to disk, renamed over path,
// and the folder flushed. False (the temporary removed, path untouched) on any failure.
bool pack_file_replace(const std::string& path, const std::string& data);

// Flushes every regular file and folder of a tree to disk (links are not followed), so
// that a rename that publishes the tree can't reach the disk before its content.
// Errors are ignored: the caller's renames report what matters.
void pack_tree_sync(const std::string& folder);

// Flushes a folder's entries (after a rename inside it).
void pack_dir_sync(const std::string& folder);
