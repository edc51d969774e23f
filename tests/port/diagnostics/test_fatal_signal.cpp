// A fatal signal ends the run at once with 128 + its number, after one line that says
// where it happened and the backtrace, on whichever thread it was raised.
#include "port/diagnostics/fatal_signal.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace {

// The sanitizers would report the null write themselves before the hardware fault.
__attribute__((no_sanitize("address", "undefined"))) void write_through_null(void)
{
    volatile uintptr_t address = 0;
    *reinterpret_cast<volatile int*>(address) = 1;
}

void crash_on_another_thread(void)
{
    std::thread faulting(write_through_null);
    faulting.join();
}

class FatalSignal : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

constexpr char kSegvLine[] =
    "\\[vorl\\] signal 11 at pc 0x[0-9a-f]+, fault address (0x0|\\(nil\\)), image base 0x[0-9a-f]+\n";

TEST_F(FatalSignal, NullWriteEndsWith139AndSaysWhere)
{
    EXPECT_EXIT(
        {
            fatal_signal_install();
            write_through_null();
        },
        testing::ExitedWithCode(139), kSegvLine);
}

TEST_F(FatalSignal, AFaultOnAnotherThreadIsReportedTheSameWay)
{
    EXPECT_EXIT(
        {
            fatal_signal_install();
            crash_on_another_thread();
        },
        testing::ExitedWithCode(139), kSegvLine);
}

TEST_F(FatalSignal, AbortEndsWith134WithoutExitHandlers)
{
    // An exit handler that ran would change the code: the handler must end with _exit.
    EXPECT_EXIT(
        {
            fatal_signal_install();
            std::atexit([] { std::_Exit(7); });
            std::abort();
        },
        testing::ExitedWithCode(134), "\\[vorl\\] signal 6 at pc 0x[0-9a-f]+, fault address");
}

TEST_F(FatalSignal, TheBacktraceFollowsTheLine)
{
    // backtrace_symbols_fd writes one line per frame, each naming the program's file.
    EXPECT_EXIT(
        {
            fatal_signal_install();
            std::raise(SIGFPE);
        },
        testing::ExitedWithCode(136), "signal 8 at pc [^\n]*\n([^\n]*\\[0x[0-9a-f]+\\]\n)+");
}

} // namespace
