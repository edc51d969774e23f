// What a text pack may hold, judged in one place for every way a pack arrives (a
// download, a folder the player picks): regular files only, each opened beneath the
// folder without following a link, within a size for one file and a cost for the whole.
// A link, a FIFO, a device or a file too large is passed over and named in a message;
// a tree that costs more than a pack may is refused whole.
#pragma once

#include "port/packs/packs.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Folders nested deeper than this are not part of a pack.
inline constexpr int kPackMaxDepth = 16;
// Disk space is counted in blocks of this size, and every entry (a folder, an empty file)
// costs one: a folder of empty folders is not free.
inline constexpr uint64_t kPackBlock = 4096;
// The most a pack may cost: entries of every kind, and bytes counted in blocks.
inline constexpr uint64_t kPackMaxEntries = 20000;
inline constexpr uint64_t kPackMaxBytes = uint64_t(256) << 20;

struct PackBounds {
    uint64_t entries = kPackMaxEntries;
    uint64_t bytes = kPackMaxBytes;
    uint64_t file = kPackFileMaxSize; // the largest one file may be
};

// The bounds the pack jobs apply (tests lower them).
extern PackBounds pack_bounds;

// What a keeper did: the files it kept, what it passed over and why, and whether the
// tree was past the bounds (then nothing of it is to be used).
struct PackKeepReport {
    int kept = 0;
    std::vector<std::string> passed; // "name (why)", the name made printable
    bool over = false;
    uint64_t entries = 0, bytes = 0;

    // " Passed over: a (a link), b (larger than 64 MiB)." with at most a few names, or
    // nothing when nothing was passed over.
    std::string summary() const;
};

// Counts what a pack costs against its bounds, into a report.
class PackBudget {
public:
    PackBudget(const PackBounds& bounds, PackKeepReport& report) : bounds_(bounds), report_(report) {}
    // Charges one entry of `size` bytes; false (and the report marked over) once the
    // pack is past its bounds.
    bool charge(uint64_t size);
    // Names a path passed over and why.
    void pass(const std::string& path, const std::string& why);
    bool over() const { return report_.over; }

private:
    const PackBounds& bounds_;
    PackKeepReport& report_;
};

// Why a file is passed over for its size: "larger than 64 MiB".
std::string pack_too_large_text(const PackBounds& bounds);

// The cost of one entry of `size` bytes as the bounds count it.
uint64_t pack_entry_cost(uint64_t size);

// Copies from the folder `from` into the folder `to` (made when missing) every regular
// file `wanted` accepts by its path relative to `from`, keeping the folders between.
// Links are never followed, neither to files nor into folders. False, with the report's
// `over` set and `to` emptied, when the wanted files are past the bounds.
bool pack_keep_copy(const std::string& from, const std::string& to,
                    const std::function<bool(const std::string&)>& wanted, const PackBounds& bounds,
                    PackKeepReport& report);

// A name as a message may show it: control characters and every byte outside ASCII are
// shown as '?', so a name can't move the cursor or fake a line of its own, and a name
// longer than a line shows its first and last 40 bytes around "...".
std::string pack_printable_name(const std::string& name);

// The bounds as a message says them: "20000 files and folders, 256 MiB on disk" (KiB
// below a MiB).
std::string pack_bounds_text(const PackBounds& bounds);
