/*
 * Reads and writes whole files through the base library, turning a read's status into a bool and a
 * phrase for the mod author.
 */
#include "port/mods/common/file_io.h"

#include "base/fd_io.h"

bool file_write_all(const std::string& path, const void* data, size_t size)
{
    return write_file_durably(path, data, size);
}

std::string mod_file_problem(VorlDataFileStatus status, size_t cap)
{
    switch (status) {
    case kDataFileRead: return {};
    case kDataFileMissing:
    case kDataFileUnreadable: return "can't read the file";
    case kDataFileOutside: return kModFileOutsideMessage;
    default: return vorl_data_file_problem(status, cap);
    }
}

bool file_read_all(const ModFilePath& file, size_t cap, std::vector<uint8_t>& out, std::string& why)
{
    const VorlDataFileStatus status =
        vorl_read_data_file_in(file.folder.c_str(), file.full().c_str(), cap, &out);
    // `why` is written only on failure, so a caller's earlier text survives a successful read.
    if (status == kDataFileRead)
        return true;
    why = mod_file_problem(status, cap);
    return false;
}
