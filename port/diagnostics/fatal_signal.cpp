/*
 * Reports a fatal signal from inside its handler and ends the process there. fatal_signal_install
 * does the work that could allocate or lock, saves the image base in a static and registers the
 * handler last. on_fatal_signal then builds one line in a LineBuffer on its stack, writes it to
 * standard error, adds the symbols and exits without returning to the interrupted code.
 */
#include "port/diagnostics/fatal_signal.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr int kMaxFrames = 64;
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE};

// Taken once at install: dladdr may allocate and take locks, which a handler must not.
const void* s_image_base = nullptr;

// A small formatter for the handler: snprintf is not async-signal-safe.
struct LineBuffer {
    // Not null-terminated: used gives the length. Text past 192 bytes is dropped.
    char text[192];
    size_t used = 0;

    void put(const char* s)
    {
        while (*s && used < sizeof text)
            text[used++] = *s++;
    }
    void put_decimal(int value)
    {
        char digits[12];
        int n = 0;
        // Negated as unsigned, because -INT_MIN doesn't fit in an int.
        unsigned magnitude = value < 0 ? 0u - unsigned(value) : unsigned(value);
        // Runs at least once so that 0 prints as "0". Digits come out lowest first: -42 stores '2'
        // then '4', and the loop below writes them backwards after the sign.
        do {
            digits[n++] = char('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude && n < int(sizeof digits));
        if (value < 0)
            put("-");
        while (n > 0 && used < sizeof text)
            text[used++] = digits[--n];
    }
    // "%p" as glibc prints it: "(nil)" for null, else 0x and lower-case hex digits.
    void put_pointer(const void* p)
    {
        uintptr_t v = reinterpret_cast<uintptr_t>(p);
        if (v == 0) {
            put("(nil)");
            return;
        }
        // Two hex digits per byte, so the widest pointer fits.
        char digits[2 * sizeof v];
        int n = 0;
        while (v) {
            digits[n++] = "0123456789abcdef"[v & 15];
            v >>= 4;
        }
        put("0x");
        while (n > 0 && used < sizeof text)
            text[used++] = digits[--n];
    }
    void write_to(int fd) const
    {
        size_t done = 0;
        while (done < used) {
            // write may take only part of the line, so the rest is offered again. An error ends
            // the loop, and the handler still gets to its backtrace and exit.
            const ssize_t n = ::write(fd, text + done, used - done);
            if (n <= 0)
                return;
            done += size_t(n);
        }
    }
};

// The program counter comes from the saved context, since the current one is already inside the
// handler. On other processors it is null and prints as "(nil)".
const void* interrupted_pc(const void* context)
{
    if (!context)
        return nullptr;
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return reinterpret_cast<const void*>(uc->uc_mcontext.pc);
#elif defined(__i386__)
    return reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_EIP]);
#else
    (void)uc;
    return nullptr;
#endif
}

const void* program_image_base(void)
{
    Dl_info info {};
    // The address of a function of this program finds the module that holds it. Subtracting that
    // base from the printed pc gives an offset that doesn't depend on where the program was
    // loaded.
    if (dladdr(reinterpret_cast<const void*>(&on_fatal_signal), &info) && info.dli_fbase)
        return info.dli_fbase;
    return nullptr;
}

} // namespace

void on_fatal_signal(int sig, siginfo_t* info, void* context)
{
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);

    LineBuffer line;
    line.put("[vorl] signal ");
    line.put_decimal(sig);
    line.put(" at pc ");
    line.put_pointer(interrupted_pc(context));
    line.put(", fault address ");
    line.put_pointer(info ? info->si_addr : nullptr);
    line.put(", image base ");
    line.put_pointer(s_image_base);
    line.put("\n");
    line.write_to(STDERR_FILENO);

    // Writes straight to the descriptor; backtrace_symbols would call malloc, whose state may be
    // broken at this point.
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
    // Skips exit handlers and stdio flushing, which could hang or fault again. SIGSEGV, 11 on
    // Linux, ends with status 139.
    _exit(128 + sig);
}

void fatal_signal_install(void)
{
    s_image_base = program_image_base();
    // The first backtrace loads the unwinder, which allocates; do it here, not in the handler.
    void* warm[1];
    backtrace(warm, 1);

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = on_fatal_signal;
    // Without SA_SIGINFO the handler would not be given the info and context arguments it reads.
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (int sig : kSignals)
        sigaction(sig, &action, nullptr);
}
