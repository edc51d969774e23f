/*
 * Reads and writes whole files and resolves paths through the C library and POSIX. Each function
 * stands alone, shares no state and tells of failure only through its result.
 */
#include "port/mods/file_io.h"

#include <cstdio>
#include <cstdlib>

#include "base/fd_io.h"

bool file_write_all(const std::string& path, const void* data, size_t size)
{
    return write_file_durably(path, data, size);
}

bool file_read_all(const std::string& path, std::vector<uint8_t>& out)
{
    out.clear();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    const long length = ok ? std::ftell(f) : -1;
    // ftell gives -1 when it fails, which must not reach resize as a huge size.
    ok = ok && length >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        out.resize(size_t(length));
        ok = std::fread(out.data(), 1, out.size(), f) == out.size();
    }
    std::fclose(f);
    if (!ok)
        out.clear();
    return ok;
}

std::string file_real_path(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return {};
    std::string result(resolved);
    // Given a null buffer, realpath allocates the result with malloc, so it must be freed here.
    std::free(resolved);
    return result;
}
