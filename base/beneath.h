// Files that must stay beneath a folder: a mod's files, its save area, a pack, the subtitle
// kit's output. They come from strangers (an archive unpacked as it was made), so any name
// in them may be a link leading anywhere. The kernel resolves the whole path beneath the
// folder's descriptor at the moment of the open (openat2 with RESOLVE_BENEATH), so no link
// and no ".." can lead out, and no window is left between a look and the use. Where the
// kernel has no openat2 or a container forbids it, the path is walked one name at a time
// with descriptors opened O_PATH | O_NOFOLLOW, following a relative link only inside the
// folder: the same rule, never a check of a path string.
#pragma once

#include "base/owned_file.h"

#include <functional>
#include <deque>
#include <string>
#include <sys/types.h>

// Opens `relative` beneath the folder open as `dir` with open(2) flags (O_CLOEXEC added;
// `mode` for O_CREAT). A link inside the folder is followed as the kernel would; a path
// that is absolute, climbs above the folder with "..", or goes through a link that does
// (or through a link that is absolute, or a /proc magic link) fails with EXDEV (ELOOP for
// a magic link). -1 with errno set on failure.
int vorl_open_beneath(int dir, const std::string& relative, int flags, mode_t mode = 0);

// The folder `relative` beneath `dir`, open for reading and as a base for further opens;
// with `make`, missing folders on the way are made (each inside the one opened before it).
// An empty `relative` opens `dir` itself again. -1 with errno set on failure.
int vorl_open_folder_beneath(int dir, const std::string& relative, bool make);

// Opens a folder given by path, its own links followed (a folder the user made a link
// stays usable): the base for the opens beneath it. -1 with errno set.
int vorl_open_folder(const std::string& path);

// The names of a relative path between its slashes, without the empty ones and ".".
std::deque<std::string> vorl_path_names(const std::string& path);

// For tests: walk name by name as on a kernel without openat2.
void vorl_beneath_force_walk(bool walk);

// One entry met by vorl_walk_beneath.
struct VorlBeneathEntry {
    std::string path; // relative to the walked folder, '/' between names
    enum Kind {
        kFile, // a regular file (or a link to one inside the folder)
        kFolder, // a real folder, entered
        kLinkedFolder, // a link to a folder inside: never entered, so no walk loops
        kLinkOut, // a link that leads outside the folder
        kBroken, // a link that leads nowhere
        kOther, // a FIFO, device or socket
    } kind;
    bool link; // the entry itself is a symbolic link
};

// Every entry below the folder open as `dir`, folders first entered down to `depth`
// levels (1: the folder's own entries only), in the order the folder lists them. Folders
// are opened beneath `dir` without following a link, and read through those descriptors.
// Folders that can't be read are passed over. For a kFolder, `visit` returns whether to
// enter it; for the other kinds its answer is ignored.
void vorl_walk_beneath(int dir, int depth, const std::function<bool(const VorlBeneathEntry&)>& visit);
