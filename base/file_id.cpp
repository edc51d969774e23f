/*
 * Identifies a file by asking statx about its open descriptor, so no path is looked up again. The
 * folder chain climbs by descriptor, comparing these identities, until a folder equals its own
 * parent.
 */
#include "base/file_id.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>

#include "base/owned_file.h"

bool vorl_file_id(int fd, VorlFileId* out)
{
    struct statx st {};
    if (fd < 0 || ::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) != 0 || !(st.stx_mask & STATX_INO))
        return false;
    out->device = (uint64_t(st.stx_dev_major) << 32) | st.stx_dev_minor;
    out->inode = st.stx_ino;
    out->born_ns = (st.stx_mask & STATX_BTIME) ? int64_t(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec : 0;
    return true;
}

bool vorl_same_file(const VorlFileId& a, const VorlFileId& b)
{
    // An unknown birth matches any, so on one inode births 5 and 0 match, 0 and 7 match, yet 5 and
    // 7 don't.
    return a.device == b.device && a.inode == b.inode &&
        (a.born_ns == 0 || b.born_ns == 0 || a.born_ns == b.born_ns);
}

std::vector<VorlFileId> vorl_folder_chain(int folder)
{
    std::vector<VorlFileId> chain;
    VorlFd at(::openat(folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    VorlFileId id;
    // Bounded: a path is at most PATH_MAX bytes, so no real chain is longer.
    while (chain.size() < 4096 && vorl_file_id(at.get(), &id)) {
        if (!chain.empty() && vorl_same_file(chain.back(), id))
            break; // the root is its own parent
        chain.push_back(id);
        // The parent is opened before the assignment closes the descriptor it is looked up from; a
        // failed open ends the loop with the chain so far.
        at = VorlFd(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    return chain;
}

std::string vorl_file_id_text(const VorlFileId& id)
{
    char text[80];
    std::snprintf(text, sizeof text, "%" PRIu64 ":%" PRIu64 ":%" PRId64, id.device, id.inode, id.born_ns);
    return text;
}

bool vorl_file_id_parse(const std::string& text, VorlFileId* out)
{
    VorlFileId id;
    int used = 0;
    // %n isn't counted in the 3. "1:2:3x" gives used 5 against a size of 6 and is refused.
    if (std::sscanf(text.c_str(), "%" SCNu64 ":%" SCNu64 ":%" SCNd64 "%n", &id.device, &id.inode, &id.born_ns, &used) !=
            3 ||
        size_t(used) != text.size() || text[0] == '-' || text[0] == ' ')
        return false;
    *out = id;
    return true;
}
