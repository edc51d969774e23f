/*
 * Closes held descriptors, close() forgetting its number first so the destructor can't repeat it.
 */
#include "base/owned_file.h"

#include <unistd.h>

void VorlFd::reset(int fd)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

bool VorlFd::close()
{
    const int fd = release();
    return fd < 0 || ::close(fd) == 0;
}
