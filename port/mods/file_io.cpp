#include "port/mods/file_io.h"

#include "base/fd_io.h"

bool file_write_all(const std::string& path, const void* data, size_t size)
{
    return write_file_durably(path, data, size);
}
