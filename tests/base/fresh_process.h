#pragma once

// A test whose subject keeps state for the life of its process (a setting read once at the
// first call, a drive shut down for good) runs its body in a child started afresh from the
// test program, so it sees the state a program starts with whatever ran before it in the
// same process, and leaves nothing behind for the tests after it.
//
//     TEST(UnlockAll, ReadOnceAtTheFirstCall)
//     {
//         in_fresh_process([] { ... EXPECT_... ; });
//     }
//
// The child reports its failures on standard error, where the parent shows them.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fresh_process {

// A death-test child prints nothing of its own: its failures are gathered and written to
// standard error, which the parent shows, and they make its exit status.
template <class Body> void run_in_child(Body&& body)
{
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter gather(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        body();
    }
    bool failed = false;
    for (int i = 0; i < results.size(); ++i) {
        const ::testing::TestPartResult& r = results.GetTestPartResult(i);
        if (r.failed()) {
            failed = true;
            std::fprintf(stderr, "%s:%d: Failure\n%s\n", r.file_name() ? r.file_name() : "?", r.line_number(),
                         r.message());
        }
    }
    std::fflush(nullptr);
    std::exit(failed ? 1 : 0);
}

} // namespace fresh_process

// "threadsafe" starts the child as a new run of the test program, limited to this test;
// the default style would fork a copy of this process, state and all.
template <class Body> void in_fresh_process(Body&& body)
{
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(fresh_process::run_in_child(body), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}
