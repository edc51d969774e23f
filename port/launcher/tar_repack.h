// A downloaded archive is never handed to the system's tar as it came: its members are
// read here, and a plain ustar archive is written of only what a pack may hold, counted
// as it will land on disk. Tar then unpacks that one, so it can do nothing that was not
// counted: no link, device or FIFO, no name outside its folder, no sparse file, no
// folder nested past a pack's depth, and no more entries or blocks than the bounds.
#pragma once

#include "port/packs/pack_keep.h"

#include <cstdint>
#include <string>

enum class RepackEnd {
    kWhole, // the archive was read to its end and what it keeps written
    kPastBounds, // what it keeps is more than a pack may hold (the report says so too)
    kUnreadable, // not a gzip-compressed tar archive whole and undamaged, or one that
                 // inflates to more than the bytes allowed
};

// Reads the gzip-compressed tar archive at `archive`, inflating at most max_bytes of it,
// and writes into `out` (a file open for writing) an uncompressed ustar archive of its
// regular files and the folders above them: each under a relative name without "..",
// at most kPackMaxDepth names deep, each name at most 255 bytes and the whole fitting a
// ustar header, no larger than `bounds.file`, and named once. Files are given mode 0644
// and folders 0755. Every member left out is named in the report, with why; the files
// written and their folders are charged to it, each once.
RepackEnd tar_repack(const std::string& archive, int out, uint64_t max_bytes, const PackBounds& bounds,
                     PackKeepReport& report);
