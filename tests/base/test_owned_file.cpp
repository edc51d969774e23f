// Descriptors and streams that close themselves: each is closed exactly once, when its owner
// goes, closes early, or takes another; a released one stays open for its new owner.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "base/owned_file.h"

namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

int open_null()
{
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << "/dev/null can't be opened";
    return fd;
}

TEST(VorlFd, ClosesOnceWhateverEndsItsOwnership)
{
    const struct {
        const char* what;
        bool (*end)(VorlFd& owner); // true: the descriptor is to be closed afterwards
    } cases[] = {
        {"the owner goes", [](VorlFd&) { return true; }},
        {"closed early",
         [](VorlFd& o) {
             EXPECT_TRUE(o.close());
             EXPECT_FALSE(o.ok());
             EXPECT_TRUE(o.close()); // nothing open: nothing more to close
             return true;
         }},
        {"reset to another",
         [](VorlFd& o) {
             o.reset(open_null());
             return true;
         }},
        {"moved into another that goes",
         [](VorlFd& o) {
             const VorlFd other(std::move(o));
             EXPECT_FALSE(o.ok());
             return true;
         }},
        {"moved onto another owner",
         [](VorlFd& o) {
             VorlFd other(open_null());
             o = std::move(other);
             EXPECT_FALSE(other.ok());
             return true;
         }},
        {"released", [](VorlFd&) { return false; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = open_null();
        bool closed = true;
        {
            VorlFd owner(fd);
            ASSERT_TRUE(owner.ok());
            ASSERT_EQ(owner.get(), fd);
            closed = c.end(owner);
            if (!closed) {
                EXPECT_EQ(owner.release(), fd);
            }
        }
        EXPECT_EQ(is_open(fd), !closed);
        if (!closed)
            ::close(fd);
    }
}

// An owner that takes another's descriptor over and over, as a folder walk moving down one
// level at a time does, leaves none of the ones it held open behind it.
TEST(VorlFd, TakingAnotherClosesTheOneHeld)
{
    std::vector<int> held;
    {
        VorlFd owner(open_null());
        for (int i = 0; i < 64; i++) {
            held.push_back(owner.get());
            VorlFd next(open_null());
            owner = std::move(next);
            EXPECT_FALSE(next.ok());
            EXPECT_TRUE(is_open(owner.get()));
        }
        held.push_back(owner.get());
    }
    int open = 0;
    for (int fd : held)
        open += is_open(fd);
    EXPECT_EQ(open, 0) << "descriptors left open by move-assignments";
}

TEST(VorlFile, ClosesItsStreamWhenItGoes)
{
    const int fd = open_null();
    {
        const VorlFile f(::fdopen(fd, "rb"));
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(is_open(fd));
    }
    EXPECT_FALSE(is_open(fd));
    const VorlFile none(nullptr); // a failed open: nothing to close
}

} // namespace
