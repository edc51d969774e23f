#include "base/log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <string_view>
#include <unistd.h>

#include "base/data_file.h"
#include "base/log_gate.h"
#include "base/text_shown.h"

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
LogGate log_gate = nullptr;

void put_locked(FILE* terminal, std::string_view shown, bool players)
{
    std::fwrite(shown.data(), 1, shown.size(), terminal);
    if (log_file)
        std::fwrite(shown.data(), 1, shown.size(), log_file);
    else if (players && said_early.size() + shown.size() <= kSaidEarlyMax)
        said_early.append(shown);
}

// The one sink: the message as shown (base/text_shown.h), once the gate lets it pass, to
// the terminal and to the file, or, for the player's lines, held for the file's top while
// none is open. Returns the bytes written.
size_t sink_locked(FILE* terminal, std::string_view message, bool players)
{
    const std::string shown = text_shown_lines(message);
    if (log_gate != nullptr) {
        std::string notice;
        const bool passes = log_gate(shown, notice);
        if (!notice.empty())
            put_locked(stdout, notice, true);
        if (!passes)
            return 0;
    }
    put_locked(terminal, shown, players);
    return shown.size();
}

// Formats the rest of a line after the `start` bytes already in line_buffer, then writes
// the whole line.
int write_line_locked(FILE* terminal, size_t start, const char* format, va_list args, bool players = false)
{
    int length = std::vsnprintf(line_buffer + start, kLineSize - start, format, args);
    if (length < 0)
        return 0;
    length += static_cast<int>(start);
    size_t count = static_cast<size_t>(length) < kLineSize ? static_cast<size_t>(length) : kLineSize - 1;
    return static_cast<int>(sink_locked(terminal, std::string_view(line_buffer, count), players));
}

FILE* terminal_of(LogLevel level) { return level >= LogLevel::kWarning ? stderr : stdout; }

} // namespace

int ZazE_Log_VPrintf(void*, const char* format, va_list args)
{
    std::lock_guard<std::mutex> hold(log_lock);
    return write_line_locked(stdout, 0, format, args);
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
    write_line_locked(stdout, start, format, args);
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

void vorl_log_set_gate(LogGate gate)
{
    std::lock_guard<std::mutex> hold(log_lock);
    log_gate = gate;
}

void vorl_log_v(LogLevel level, const char* format, va_list args)
{
    std::lock_guard<std::mutex> hold(log_lock);
    write_line_locked(terminal_of(level), 0, format, args, true);
}

void vorl_log(LogLevel level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vorl_log_v(level, format, args);
    va_end(args);
}

void vorl_say(std::FILE* stream, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::lock_guard<std::mutex> hold(log_lock);
    write_line_locked(stream, 0, format, args, true);
    va_end(args);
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
