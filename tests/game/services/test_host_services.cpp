// Host services for the game code: the TIM cursor over pictures in memory, the pacing of
// site frames, the critical section and the frame counter.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "console/sys/cd_callback_lock.h"
#include "game/registry/arena.h"
#include "game/registry/game_variables.gen.h"
#include "game/services/host_services.h"
#include "tests/game/picture_bytes.h"

namespace {

using namespace picture_bytes;

// A TIM: 16 colours when clut_length > 0 (the length word as given, which may not be a
// whole number of words), then an image of w x h VRAM units.
Bytes tim(uint32_t flags, uint32_t clut_length, int w, int h, uint8_t first = 0x10)
{
    Bytes t;
    put32(t, first);
    put32(t, flags);
    if (clut_length) {
        put32(t, clut_length);
        put_rect(t, 0, 480, 16, 1);
        for (int i = 0; i < 16; i++)
            put16(t, static_cast<uint16_t>(0x8000 | i));
        t.resize(8 + (clut_length & ~3u), 0xEE);
    }
    uint32_t image_length = 12 + 2 * w * h;
    put32(t, image_length);
    put_rect(t, 320, 0, w, h);
    for (int i = 0; i < w * h; i++)
        put16(t, static_cast<uint16_t>(i + 1));
    return t;
}

// By value: the record is packed, so its pointer members may not be bound by reference.
const uint8_t* ptr(const void* p) { return static_cast<const uint8_t*>(p); }
bool null(const void* p) { return p == nullptr; }

TEST(ReadTim, DescribesPicturesWithAndWithoutColourTable)
{
    struct Case {
        const char* name;
        uint32_t flags;
        uint32_t clut_length;
        size_t image_block; // offset of the image block in the picture
    };
    const Case cases[] = {
        {"4-bit with colours", 0x08, 44, 52},
        {"length not whole words", 0x08, 46, 52},
        {"8-bit with colours", 0x09, 44, 52},
        {"16-bit without colours", 0x02, 0, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes t = tim(c.flags, c.clut_length, 4, 2);
        TIM_IMAGE rec;
        std::memset(&rec, 0xAB, sizeof rec);
        EXPECT_EQ(OpenTIM(t.data()), 0);
        ASSERT_EQ(ReadTIM(&rec), &rec);
        EXPECT_EQ(rec.mode, c.flags);
        if (c.flags & 8) {
            EXPECT_EQ(ptr(rec.crect), t.data() + 12);
            EXPECT_EQ(ptr(rec.caddr), t.data() + 20);
            EXPECT_EQ(rec.crect->y, 480);
        } else {
            EXPECT_TRUE(null(rec.crect));
            EXPECT_TRUE(null(rec.caddr));
        }
        EXPECT_EQ(ptr(rec.prect), t.data() + c.image_block + 4);
        EXPECT_EQ(ptr(rec.paddr), t.data() + c.image_block + 12);
        EXPECT_EQ(rec.prect->x, 320);
        EXPECT_EQ(rec.prect->w, 4);
        uint16_t first_pixel;
        std::memcpy(&first_pixel, rec.paddr, 2);
        EXPECT_EQ(first_pixel, 1);
    }
}

TEST(ReadTim, ReadsPackedPicturesInSequence)
{
    Bytes a = tim(0x08, 44, 4, 2);
    Bytes b = tim(0x02, 0, 2, 3);
    Bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    OpenTIM(both.data());
    TIM_IMAGE first, second;
    ASSERT_NE(ReadTIM(&first), nullptr);
    ASSERT_NE(ReadTIM(&second), nullptr);
    EXPECT_EQ(ptr(first.prect), both.data() + 52 + 4);
    EXPECT_EQ(second.mode, 2u);
    EXPECT_TRUE(null(second.crect));
    EXPECT_EQ(ptr(second.prect), both.data() + a.size() + 12);
    EXPECT_EQ(second.prect->h, 3);
}

TEST(ReadTim, RefusesWrongFirstByteAndKeepsTheCursor)
{
    Bytes t = tim(0x02, 0, 2, 2, 0x11);
    OpenTIM(t.data());
    TIM_IMAGE rec;
    EXPECT_EQ(ReadTIM(&rec), nullptr);
    t[0] = 0x10; // the cursor still points here
    ASSERT_EQ(ReadTIM(&rec), &rec);
    EXPECT_EQ(ptr(rec.prect), t.data() + 12);

    OpenTIM(nullptr);
    EXPECT_EQ(ReadTIM(&rec), nullptr);
}

TEST(SiteVblanks, RuleTable)
{
    struct Case {
        int variable;
        int64_t size;
        int blanks;
    };
    const Case cases[] = {
        {0, 100000, 0}, {3, 0, 3},      {3, 100000, 3},  {-1, 0, 5},         {-1, -20, 5},   {-1, 8682, 4},
        {-1, 8683, 4},  {-1, 13010, 5}, {-1, 100000, 8}, {-1, INT32_MAX, 8}, {-7, 13010, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(site_vblanks_for(c.variable, c.size), c.blanks) << c.variable << " " << c.size;
}

// The variable is read once per process, so each case runs in a child of its own.
int site_vblanks_in_child(const char* variable, int32_t last_frame_size)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (variable)
            setenv("VORL_SITE_VBLANKS", variable, 1);
        else
            unsetenv("VORL_SITE_VBLANKS");
        std::memcpy(g_arena + (VAR_g_anim_last_frame_size - kArenaConsoleBase), &last_frame_size, 4);
        int first = site_vblanks();
        // The cached value holds even when the variable changes.
        setenv("VORL_SITE_VBLANKS", "7", 1);
        _exit(site_vblanks() == first ? first : 100);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SiteVblanks, ReadsTheVariableOnceAndTheLastFrameSize)
{
    EXPECT_EQ(site_vblanks_in_child("0", 100000), 0);
    EXPECT_EQ(site_vblanks_in_child("3", 0), 3);
    EXPECT_EQ(site_vblanks_in_child(nullptr, 13010), 5);
    EXPECT_EQ(site_vblanks_in_child(nullptr, 100000), 8);
    EXPECT_EQ(site_vblanks_in_child("fast", 8682), 4);
}

TEST(CriticalSection, HoldsTheCdCallbackMutexRecursively)
{
    EXPECT_EQ(vorl_cd_callbacks_held(), 0);
    EXPECT_EQ(EnterCriticalSection(), 1);
    EXPECT_NE(vorl_cd_callbacks_held(), 0);
    EXPECT_EQ(EnterCriticalSection(), 1); // a callback that queues a request re-enters
    ExitCriticalSection();
    EXPECT_NE(vorl_cd_callbacks_held(), 0);
    ExitCriticalSection();
    EXPECT_EQ(vorl_cd_callbacks_held(), 0);
}

TEST(HostServices, FrameCounterAndScratchpad)
{
    uint32_t before = frame_count();
    EXPECT_EQ(frame_count_advance(), before + 1);
    EXPECT_EQ(frame_count(), before + 1);
    void* pad = scratchpad_address();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pad) % 16, 0u);
    EXPECT_EQ(scratchpad_address(), pad);
    std::memset(pad, 0x5A, kScratchpadSize);
    game_start_stub(2);
}

} // namespace
