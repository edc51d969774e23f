// The gallery loader on its own thread: the state is published after the groups and the
// error, and the program may end while a loader still runs.
#include "port/gallery/gallery.h"

#include "tests/port/gallery/gallery_test_kit.h"
#include "tests/support/wait_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

using namespace gallery_test;

namespace {

int wait_done(const Gallery& g)
{
    vorl_test::wait_for([&] { return g.state.load() != kJobRunning; }, std::chrono::seconds(60));
    return g.state.load();
}

TEST(GalleryLoader, PublishesTheGroupsOrTheErrorWithItsState)
{
    Gallery g;
    gallery_start(g, discs().image(1), discs().image(2));
    ASSERT_EQ(wait_done(g), kJobDone);
    ASSERT_EQ(g.groups.size(), 4u);
    EXPECT_EQ(g.groups[3].items.size(), 3u);
    EXPECT_EQ(g.groups[3].items[2].rate, 37800);

    // Tried again on a disc without a usable program: the groups stay, the error is set.
    g.state.exchange(kJobIdle);
    gallery_start(g, edge_discs() + "/exe_8ffff/disc1.bin", "");
    ASSERT_EQ(wait_done(g), kJobFailed);
    EXPECT_EQ(g.error, "Couldn't read disc 1 (import it first).");
    EXPECT_EQ(g.groups.size(), 4u);
}

std::atomic<bool> g_loader_busy {false};

void slow_item(const GalleryItem&)
{
    g_loader_busy = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Until the loader has written its last item and said it is done.
void linger() { wait_done(gallery_instance()); }

// The program ends while the loader is between items; exit handlers run on (the first
// registered runs last) until the loader has finished writing the gallery. Its
// groups already have storage, which a gallery destroyed at exit would give back while
// the loader still fills it.
void quit_while_loading(const std::string& disc1)
{
    std::atexit(linger);
    Gallery& g = gallery_instance();
    g.groups.resize(4);
    gallery_set_item_hook(slow_item);
    gallery_start(g, disc1, "");
    while (!g_loader_busy)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::exit(0);
}

TEST(GalleryLoader, QuittingWhileItLoadsNeverCrashes)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string disc1 = edge_discs() + "/exe_90000/disc1.bin";
    EXPECT_EXIT(quit_while_loading(disc1), ::testing::ExitedWithCode(0), "");
}

} // namespace
