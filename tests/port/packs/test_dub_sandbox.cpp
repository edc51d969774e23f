// The decoder's confinement when it can't be entered: the step that failed comes back as
// the reason, for the decoder to say before it ends.
#include "port/packs/decoder/dub_sandbox.h"

#include "tests/support/unprivileged.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <string>

namespace {

// A hard limit on processor time below the decoder's own, which no unprivileged process
// may raise again.
TEST(DubSandbox, ALimitThatCannotBeSetIsTheReason)
{
    EXPECT_TRUE(vorl_test::run_unprivileged([](const std::filesystem::path&) {
        const rlimit lower {2, 2};
        ASSERT_EQ(setrlimit(RLIMIT_CPU, &lower), 0);
        ASSERT_GT(dub_sandbox_cpu_seconds(4096), 2u);
        std::string why;
        EXPECT_FALSE(dub_sandbox_enter(4096, why));
        EXPECT_EQ(why, "setrlimit(" + std::to_string(RLIMIT_CPU) + "): Operation not permitted");
    }));
}

} // namespace
