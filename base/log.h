// The program's one log, which every layer writes through: each message goes to the
// terminal and, once the log is open, to "<title>.log" in the working directory. Safe to
// call from any thread. At its one sink every message passes text_shown_lines
// (base/text_shown.h), so no text it carries (a mod's line, a pack's file name, a path)
// reaches the terminal or the file with a raw control in it, whoever wrote the line.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

#define ZAZE_PRINTF_FORMAT(fmt, first) __attribute__((format(printf, fmt, first)))

// The title names the log file; ZazE_Initialise sets it, tests may set it alone.
void ZazE_SetTitle(const char* title);
// Copies the title into buffer (always terminated when size > 0).
void ZazE_GetTitle(char* buffer, size_t size);

// Opens "<title>.log" for writing, truncating it; when that fails the error, naming the
// whole path and the reason, goes to standard output and lines keep reaching standard
// output only. The file is opened without following a link in its place and kept only
// when it is a regular file, so a link or FIFO planted in the working folder is never
// written through or waited on.
void ZazE_Log_Initialise(void);
// Writes "---- LOG CLOSED ----\n" and closes the log file.
void ZazE_Log_Finalise(void);
// Flushes the log file when it is open.
void ZazE_Log_Flush(void);

// How much a message matters. An error or a warning goes to standard error, every other
// message to standard output; all of them go to the log file.
enum class LogLevel { kDebug, kInfo, kWarning, kError };
void vorl_log(LogLevel level, const char* format, ...) ZAZE_PRINTF_FORMAT(2, 3);
void vorl_log_v(LogLevel level, const char* format, va_list args) ZAZE_PRINTF_FORMAT(2, 0);

// Lines with no level of their own (the console layer's "[Zaz-E] " lines among them): each
// a line of the one log on standard output; the message carries its own prefix and
// newline. Lines longer than 4095 bytes are cut, whichever function writes them.
void ZazE_Log(const char* format, ...) ZAZE_PRINTF_FORMAT(1, 2);
void ZazE_Log_Info(const char* format, ...) ZAZE_PRINTF_FORMAT(1, 2);
void ZazE_Log_Warning(const char* format, ...) ZAZE_PRINTF_FORMAT(1, 2);
void ZazE_Log_Error(const char* format, ...) ZAZE_PRINTF_FORMAT(1, 2);
void ZazE_Log_Debug(const char* format, ...) ZAZE_PRINTF_FORMAT(1, 2);

// One line reported by a function: "[Zaz-E] [<function>] - " and the message. function
// is the caller's __func__, or the name of the call a helper reports for.
void ZazE_Log_At(const char* function, const char* format, ...) ZAZE_PRINTF_FORMAT(2, 3);

// The formatted print behind every log function. Returns the number of bytes written
// to the log file, or to standard output when no log file is open.
int ZazE_Log_VPrintf(void* unused, const char* format, va_list args) ZAZE_PRINTF_FORMAT(2, 0);

// Where the log file lies: the whole path of "<title>.log" in the working directory (the
// one open, once it is).
std::string vorl_log_path();

// One line the program prints for the player (the message carries its newline): to
// `stream` (stdout or stderr) and to the log file. Lines said before the log opens (by
// any of these functions) are kept, up to 1 MiB, and written at the top of the file when
// it opens, so that the log holds what the start said about the mods and packs.
void vorl_say(std::FILE* stream, const char* format, ...) ZAZE_PRINTF_FORMAT(2, 3);
