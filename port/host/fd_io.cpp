/*
 * Loops over read and write until the whole buffer is moved, as one call may transfer only part.
 */
#include "port/host/fd_io.h"

#include <cerrno>
#include <unistd.h>

ssize_t read_full(int fd, uint8_t* buf, size_t size)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buf + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        // End of file: the result is then less than size, not an error.
        if (n == 0)
            break;
        got += size_t(n);
    }
    return ssize_t(got);
}

bool write_full(int fd, const void* data, size_t size)
{
    const uint8_t* buf = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, buf, size);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, or the loop might never end.
        if (n <= 0)
            return false;
        buf += n;
        size -= size_t(n);
    }
    return true;
}
