#pragma once

// File writes of the pack code that must never leave a half-written file or folder
// behind: a crash or a full disk leaves either the old content or the whole new one.

#include <string>

// Writes data to path through "path.tmp": written, flushed to disk, renamed over path,
// and the folder flushed. False (the temporary removed, path untouched) on any failure.
bool pack_file_replace(const std::string& path, const std::string& data);
// The same for `name` in the folder open as `dir`.
bool pack_file_replace_at(int dir, const std::string& name, const std::string& data);

// The temporary "<name>.tmp" in the folder open as `dir`, made or emptied and open for
// writing. A link, FIFO or anything but a regular file standing in its place is never
// written through or waited on: -1 with errno ELOOP, EINVAL or EISDIR (or another error).
int pack_temp_open(int dir, const std::string& name);
// Flushes `fd`'s data, closes it and renames "<name>.tmp" over `name` in `dir`, then
// flushes the folder; false (the temporary removed) on any failure.
bool pack_temp_publish(int dir, const std::string& name, int fd);
// Writes `data` into the temporary open as `fd`, then publishes it as pack_temp_publish
// does; false (the temporary removed) on any failure.
bool pack_temp_write_publish(int dir, const std::string& name, int fd, const std::string& data);
// Gives up a temporary: closes `fd` (when not -1) and removes "<name>.tmp" from `dir`.
void pack_temp_discard(int dir, const std::string& name, int fd);
// Why pack_temp_open refused, as a phrase after "not written: ".
std::string pack_temp_problem(int error);

// Flushes every regular file and folder of a tree to disk (links are not followed), so
// that a rename that publishes the tree can't reach the disk before its content.
// Errors are ignored: the caller's renames report what matters.
void pack_tree_sync(const std::string& folder);

// Flushes a folder's entries (after a rename inside it).
void pack_dir_sync(const std::string& folder);
