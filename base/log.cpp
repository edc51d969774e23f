#include "base/log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

#include "base/data_file.h"

namespace {

constexpr size_t kLineSize = 4096;
constexpr size_t kFileNameSize = 128;

// The vertical-blank and CD threads log too; one lock keeps a line's buffer and both of
// its writes together so lines never interleave. std::mutex is constant-initialised,
// so the lock exists before anything can log.
std::mutex log_lock;
char line_buffer[kLineSize];
FILE* log_file = nullptr;
std::string log_path; // of the open file
// The player's lines said before the log opened, for its top.
std::string said_early;
constexpr size_t kSaidEarlyMax = size_t(1) << 20;

// Formats the rest of a line after the `start` bytes already in line_buffer, then writes
// the whole line.
int write_line_locked(size_t start, const char* format, va_list args)
{
    int length = std::vsnprintf(line_buffer + start, kLineSize - start, format, args);
    if (length < 0)
        return 0;
    length += static_cast<int>(start);
    size_t count = static_cast<size_t>(length) < kLineSize ? static_cast<size_t>(length) : kLineSize - 1;
    size_t out = std::fwrite(line_buffer, 1, count, stdout);
    if (log_file)
        out = std::fwrite(line_buffer, 1, count, log_file);
    return static_cast<int>(out);
}

} // namespace

int ZazE_Log_VPrintf(void*, const char* format, va_list args)
{
    std::lock_guard<std::mutex> hold(log_lock);
    return write_line_locked(0, format, args);
}

void ZazE_Log_At(const char* function, const char* format, ...)
{
    std::lock_guard<std::mutex> hold(log_lock);
    int prefix = std::snprintf(line_buffer, kLineSize, "[Zaz-E] [%s] - ", function);
    if (prefix < 0)
        return;
    size_t start = static_cast<size_t>(prefix) < kLineSize ? static_cast<size_t>(prefix) : kLineSize - 1;
    va_list args;
    va_start(args, format);
    write_line_locked(start, format, args);
    va_end(args);
}

#define ZAZE_LOG_FORWARD(name)                                                                                         \
    void name(const char* format, ...)                                                                                 \
    {                                                                                                                  \
        va_list args;                                                                                                  \
        va_start(args, format);                                                                                        \
        ZazE_Log_VPrintf(nullptr, format, args);                                                                       \
        va_end(args);                                                                                                  \
    }

ZAZE_LOG_FORWARD(ZazE_Log)
ZAZE_LOG_FORWARD(ZazE_Log_Info)
ZAZE_LOG_FORWARD(ZazE_Log_Warning)
ZAZE_LOG_FORWARD(ZazE_Log_Error)
ZAZE_LOG_FORWARD(ZazE_Log_Debug)

namespace {

std::string log_name()
{
    char title[kFileNameSize - 4]; // leaves room for ".log"
    ZazE_GetTitle(title, sizeof title);
    return std::string(title) + ".log";
}

// Why the log could not be made, in the player's words.
const char* open_problem(int error)
{
    switch (error) {
    case ELOOP: return "a link stands in its place";
    case EISDIR: return "a folder stands in its place";
    case EINVAL:
    case ENXIO: return "not a regular file";
    default: return std::strerror(error);
    }
}

} // namespace

std::string vorl_log_path()
{
    {
        std::lock_guard<std::mutex> hold(log_lock);
        if (log_file)
            return log_path;
    }
    char cwd[4096];
    const std::string name = log_name();
    return ::getcwd(cwd, sizeof cwd) ? std::string(cwd) + (cwd[1] ? "/" : "") + name : name;
}

void ZazE_Log_Initialise(void)
{
    const std::string path = vorl_log_path();
    const int fd = vorl_open_regular_nofollow(log_name().c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    const int error = errno;
    FILE* file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (fd >= 0 && !file)
        ::close(fd);
    {
        std::lock_guard<std::mutex> hold(log_lock);
        if (log_file)
            std::fclose(log_file);
        log_file = file;
        log_path = path;
        if (file) {
            std::fwrite(said_early.data(), 1, said_early.size(), file);
            said_early.clear();
        }
    }
    if (file)
        return;
    vorl_say(stderr, "vorl: Can't create the log file %s (%s); the game runs without its log file.\n",
             path.c_str(), open_problem(fd < 0 ? error : errno));
    // No file will take the lines held for it this run.
    std::lock_guard<std::mutex> hold(log_lock);
    said_early.clear();
}

void vorl_say(std::FILE* stream, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char line[kLineSize];
    const int length = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (length < 0)
        return;
    const size_t count = size_t(length) < kLineSize ? size_t(length) : kLineSize - 1;
    std::lock_guard<std::mutex> hold(log_lock);
    std::fwrite(line, 1, count, stream);
    if (log_file)
        std::fwrite(line, 1, count, log_file);
    else if (said_early.size() + count <= kSaidEarlyMax)
        said_early.append(line, count);
}

void ZazE_Log_Finalise(void)
{
    // The closing line and the close share one hold of the lock, so no other thread's
    // line can land after "LOG CLOSED" in the file.
    static const char closed[] = "---- LOG CLOSED ----\n";
    std::lock_guard<std::mutex> hold(log_lock);
    std::fwrite(closed, 1, sizeof closed - 1, stdout);
    if (log_file) {
        std::fwrite(closed, 1, sizeof closed - 1, log_file);
        std::fclose(log_file);
        log_file = nullptr;
    }
}

void ZazE_Log_Flush(void)
{
    std::lock_guard<std::mutex> hold(log_lock);
    if (log_file)
        std::fflush(log_file);
}
