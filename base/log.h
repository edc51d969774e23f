// Log of the console layer: every line goes to standard output and, once the log is
// open, to "<title>.log" in the working directory. Safe to call from any thread.
#pragma once

#include <cstdarg>
#include <cstddef>

#define ZAZE_PRINTF_FORMAT(fmt, first) __attribute__((format(printf, fmt, first)))

// The title names the log file; ZazE_Initialise sets it, tests may set it alone.
void ZazE_SetTitle(const char* title);
// Copies the title into buffer (always terminated when size > 0).
void ZazE_GetTitle(char* buffer, size_t size);

// Opens "<title>.log" for writing, truncating it; when that fails the error goes to
// standard output and lines keep reaching standard output only.
void ZazE_Log_Initialise(void);
// Writes "---- LOG CLOSED ----\n" and closes the log file.
void ZazE_Log_Finalise(void);
// Flushes the log file when it is open.
void ZazE_Log_Flush(void);

// One log line each; the message carries its own prefix and newline. Lines longer than
// 4095 bytes are cut.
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
