// The dev kit's host file calls over POSIX descriptors, which are small integers as the
// kit's handles were.
#include "console/core/core.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The most recently opened file, for PCopen's modes above 2. Main thread only.
int last_opened = -1;

int open_flags(int mode)
{
    switch (mode) {
    case 0: return O_RDONLY;
    case 1: return O_WRONLY | O_CREAT | O_TRUNC;
    default:
        // Read and write an existing file: the kit's read-write mode never creates.
        return O_RDWR;
    }
}

// One block moved whole: short transfers continue, interrupted calls are retried.
template <typename Transfer> int move_block(int length, Transfer transfer)
{
    if (length < 0)
        return 0;
    size_t done = 0;
    while (done < static_cast<size_t>(length)) {
        ssize_t n = transfer(done, static_cast<size_t>(length) - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        done += static_cast<size_t>(n);
    }
    return 1;
}

} // namespace

int PCopen(const char* path, int mode)
{
    if (mode < 0 || mode > 2)
        return last_opened;
    if (!path)
        return -1;
    if (path[0] == '\\')
        ++path;
    int handle = open(path, open_flags(mode) | O_CLOEXEC, 0644);
    if (handle >= 0)
        last_opened = handle;
    return handle;
}

int PCcreat(const char*, int) { return 0; }

int PClseek(int handle, int offset, int origin)
{
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (origin < 0 || origin > 2)
        return -1;
    off_t position = lseek(handle, offset, whence[origin]);
    return position < 0 || position > 0x7FFFFFFF ? -1 : static_cast<int>(position);
}

int PCread(int handle, void* buffer, int length)
{
    char* bytes = static_cast<char*>(buffer);
    return move_block(length, [&](size_t at, size_t count) { return read(handle, bytes + at, count); });
}

int PCwrite(int handle, const void* buffer, int length)
{
    const char* bytes = static_cast<const char*>(buffer);
    return move_block(length, [&](size_t at, size_t count) { return write(handle, bytes + at, count); });
}

int PCclose(int handle)
{
    if (handle < 0)
        return -1;
    // A closed descriptor number is soon reused by other files; never hand it out again.
    if (handle == last_opened)
        last_opened = -1;
    return close(handle) == 0 ? 0 : -1;
}
