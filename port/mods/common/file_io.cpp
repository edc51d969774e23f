#include "port/mods/common/file_io.h"

#include <cstdlib>

#include "base/data_file.h"
#include "base/fd_io.h"

bool file_write_all(const std::string& path, const void* data, size_t size)
{
    return write_file_durably(path, data, size);
}

bool file_read_all(const std::string& path, size_t cap, std::vector<uint8_t>& out, std::string& message)
{
    const VorlDataFileStatus status = vorl_read_data_file(path.c_str(), cap, &out);
    if (status == kDataFileRead)
        return true;
    message = status == kDataFileMissing || status == kDataFileUnreadable ? "can't read the file"
                                                                           : vorl_data_file_problem(status, cap);
    return false;
}

std::string file_real_path(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return {};
    std::string result(resolved);
    std::free(resolved);
    return result;
}
