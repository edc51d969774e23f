// The game's frame through the graphics core: the screen set up once, ordering tables
// emptied at a frame's begin, and at its end the 2D table drawn over the 3D one, the wait
// of the site's vertical blanks, the previous frame presented, the buffers swapped and
// only then this frame drawn. The vertical blank runs on a fake clock that ticks while
// VSync waits, so every count is exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/clock.h"
#include "console/core/vsync.h"
#include "console/gpu/backend.h"
#include "console/gpu/gpu.h"
#include "console/gs/gs.h"
#include "console/gs/hooks.h"
#include "game/system/game_memory.h"
#include "game/gfx/gfx_core.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_variables.gen.h"

namespace {

// Read once by the first frame's end: three vertical blanks a frame.
const bool kSiteVblanks = setenv("VORL_SITE_VBLANKS", "3", 1) == 0;

// ---- A clock that moves only in VSync's waits ----

constexpr uint64_t kFrequency = 1000000;
uint64_t g_now;

uint64_t fake_now(void) { return g_now; }
uint64_t fake_frequency(void) { return kFrequency; }
void fake_sleep(uint32_t ms)
{
    g_now += (ms == 0 ? 1 : ms) * kFrequency / 1000;
    ZazE_Sys_IntrPass();
}
const ZazE_SysClock kFakeClock = {fake_now, fake_frequency, fake_sleep, nullptr};

uint32_t blanks() { return static_cast<uint32_t>(VSync(-1)); }

// ---- The scene bracket and the parser, as events ----

struct Event {
    enum Kind { Begin, End, Packet } kind;
    uint32_t blank; // the vertical-blank count when it happened
    const void* packet;
};
std::vector<Event> g_events;
bool g_open;
uint32_t g_ended;

int spy_begin(void)
{
    if (g_open)
        return 0;
    g_open = true;
    g_events.push_back({Event::Begin, blanks(), nullptr});
    return 1;
}

void spy_end(void)
{
    if (!g_open)
        return;
    g_open = false;
    ++g_ended;
    g_events.push_back({Event::End, blanks(), nullptr});
}

void spy_packet(const void* packet, const void*, int, int) { g_events.push_back({Event::Packet, blanks(), packet}); }
uint32_t spy_ended(void) { return g_ended; }

// The packets of a table in drawing order.
std::vector<const void*> walk(GsOT* ot)
{
    std::vector<const void*> out;
    for (const void* p = ot->tag; p && p != GPU_EndTag() && out.size() < 100000; p = getaddr(p))
        if (getlen(p) != 0)
            out.push_back(p);
    return out;
}

// Every command word of the packets.
std::vector<uint32_t> words_of(const std::vector<const void*>& packets)
{
    std::vector<uint32_t> out;
    for (const void* p : packets)
        for (unsigned i = 0; i < getlen(p); i++)
            out.push_back(getword(p, static_cast<int>(i)));
    return out;
}

GsSPRITE tile(int x, int y)
{
    GsSPRITE s {};
    s.x = static_cast<s16>(x);
    s.y = static_cast<s16>(y);
    s.w = s.h = 8;
    s.r = s.g = s.b = 128;
    return s;
}

class GfxFrame : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kSiteVblanks);
        GpuBackend backend = {};
        backend.BeginScene = spy_begin;
        backend.EndScene = spy_end;
        backend.RecordPacket = spy_packet;
        GPU_SetBackend(&backend);
        GsNeighbours neighbours = {spy_ended, nullptr, nullptr};
        GsSetNeighbours(&neighbours);
        g_now = 0;
        ZazE_Sys_SetClock(&kFakeClock);
        ZazE_Sys_IntrBegin();
        gfx_init();
        g_events.clear();
    }
    void TearDown() override
    {
        ZazE_Sys_SetClock(nullptr);
        GPU_SetBackend(nullptr);
        GsSetNeighbours(nullptr);
    }
};

TEST_F(GfxFrame, InitSetsUpTheTablesTheScreenAndTheCamera)
{
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(gfx_ot(i)->length, 14u);
        EXPECT_EQ(gfx_ot_2d(i)->length, 8u);
    }
    EXPECT_EQ(gfx_ot(0)->org, reinterpret_cast<GsOT_TAG*>(g_ot_tags0));
    EXPECT_EQ(gfx_ot(1)->org, reinterpret_cast<GsOT_TAG*>(g_ot_tags1));
    EXPECT_EQ(gfx_ot_2d(0)->org, &g_ot_2d_tags[0]);
    EXPECT_EQ(gfx_ot_2d(1)->org, &g_ot_2d_tags[256]);
    EXPECT_EQ(gfx_ot(3), gfx_ot(1));
    EXPECT_EQ(game_var<s32>(VAR_g_camera_view), 3);
    EXPECT_EQ(game_var<s32>(VAR_g_dobj_id_next), 0);
    // The byte after the model counter tells the site's effects the camera moved.
    game_var<u8>(VAR_g_dobj_id_next + 4) = 0;
    camera_set_view(2);
    EXPECT_EQ(game_var<u8>(VAR_g_dobj_id_next + 4), 0xFF);
    EXPECT_EQ(game_var<s32>(VAR_g_camera_view), 2);
    camera_set_view(3);
    EXPECT_EQ(GsGetProjection(), 350);
    EXPECT_EQ(GsGetLightMode(), 0);
    EXPECT_EQ(GsGetActiveBuff(), 0);
}

TEST_F(GfxFrame, InitClearsTheTwoScreenBuffers)
{
    std::vector<u16> colour(320, 0x7FFF);
    for (int y : {0, 239, 240, 511}) {
        RECT row = {0, s16(y), 320, 1};
        LoadImage(&row, colour.data());
    }
    RECT beside = {320, 0, 1, 1};
    LoadImage(&beside, colour.data());
    gfx_init();
    std::vector<u16> got(320);
    for (int y : {0, 239, 240, 511}) {
        RECT row = {0, s16(y), 320, 1};
        StoreImage(&row, got.data());
        EXPECT_EQ(got, std::vector<u16>(320, 0)) << "row " << y;
    }
    StoreImage(&beside, got.data());
    EXPECT_EQ(got[0], 0x7FFF) << "VRAM beside the buffers is kept";
}

// Each buffer has its packet area: a frame's packets stay intact while the next frame
// sorts, and the frame after that starts its buffer's area afresh.
TEST_F(GfxFrame, BeginEmptiesTheActiveBuffersTablesAndSelectsItsPacketArea)
{
    std::vector<std::vector<const void*>> sorted;
    std::vector<std::vector<uint32_t>> words;
    for (int frame = 0; frame < 4; frame++) {
        GsSPRITE stale = tile(0, 0);
        GsSortFastSprite(&stale, gfx_ot(GsGetActiveBuff()), 10);
        gfx_frame_begin();
        const int index = game_var<s32>(VAR_g_frame_buffer_index);
        EXPECT_EQ(index, frame % 2);
        EXPECT_TRUE(walk(gfx_ot(index)).empty()) << "frame " << frame;
        EXPECT_TRUE(walk(gfx_ot_2d(index)).empty()) << "frame " << frame;
        GsSPRITE s = tile(frame, 0);
        GsSortFastSprite(&s, gfx_ot(index), 10);
        if (frame > 0) {
            EXPECT_EQ(words_of(sorted.back()), words.back()) << "the previous frame's packets are intact";
        }
        sorted.push_back(walk(gfx_ot(index)));
        words.push_back(words_of(sorted.back()));
        gfx_frame_end();
    }
    EXPECT_NE(sorted[0], sorted[1]);
    EXPECT_EQ(sorted[2], sorted[0]) << "buffer 0's area, started afresh";
    EXPECT_EQ(sorted[3], sorted[1]);
}

// Frame k is sorted, then at its end: the 2D table goes behind every 3D entry; the wait of
// three blanks; the scene of frame k - 1 ends (presented); the buffers swap; frame k is
// drawn in a scene that frame k + 1's end presents.
TEST_F(GfxFrame, EndDrawsThisFrameAfterPresentingThePreviousOne)
{
    struct Sorted {
        std::vector<const void*> drawn; // the 3D table's walk after the frame's end
        size_t first_event; // index of the frame's first event
        uint32_t blank_at_end; // the count when gfx_frame_end was called
    };
    std::vector<Sorted> frames;
    for (int k = 0; k < 4; k++) {
        gfx_frame_begin();
        const int index = game_var<s32>(VAR_g_frame_buffer_index);
        GsSPRITE far3d = tile(10, 10), near3d = tile(20, 20), back2d = tile(30, 30), front2d = tile(40, 40);
        GsSortFastSprite(&far3d, gfx_ot(index), 9000);
        GsSortFastSprite(&front2d, gfx_ot_2d(index), 0);
        GsSortFastSprite(&near3d, gfx_ot(index), 5);
        GsSortFastSprite(&back2d, gfx_ot_2d(index), 200);
        const std::vector<const void*> in3d = walk(gfx_ot(index));
        const std::vector<const void*> in2d = walk(gfx_ot_2d(index));
        ASSERT_FALSE(in3d.empty());
        ASSERT_FALSE(in2d.empty());
        Sorted s;
        s.first_event = g_events.size();
        s.blank_at_end = blanks();
        gfx_frame_end();
        s.drawn = walk(gfx_ot(index));
        // The clear first, the 3D entries far to near, then the 2D table far to near.
        std::vector<const void*> want = in3d;
        want.insert(want.end(), in2d.begin(), in2d.end());
        ASSERT_EQ(s.drawn.size(), want.size() + 1) << "frame " << k;
        EXPECT_EQ(getword(s.drawn[0], 0) >> 24, 0x60u) << "the screen is cleared first";
        EXPECT_EQ(std::vector<const void*>(s.drawn.begin() + 1, s.drawn.end()), want);
        frames.push_back(s);
    }
    for (size_t k = 0; k < frames.size(); k++) {
        SCOPED_TRACE(testing::Message() << "frame " << k);
        const size_t from = frames[k].first_event;
        const size_t to = k + 1 < frames.size() ? frames[k + 1].first_event : g_events.size();
        std::vector<Event> ev(g_events.begin() + from, g_events.begin() + to);
        // At the end of the first frame no scene of ours is open: at most the swap presents
        // an empty one.
        size_t i = 0;
        if (k == 0) {
            while (i + 1 < ev.size() && ev[i].kind == Event::Begin && ev[i + 1].kind == Event::End)
                i += 2;
            ASSERT_EQ(ev.size(), i + 1 + frames[k].drawn.size());
        } else {
            ASSERT_GE(ev.size(), 1u);
            EXPECT_EQ(ev[0].kind, Event::End) << "the previous frame is presented first";
            i = 1;
        }
        EXPECT_EQ(ev[i].blank, frames[k].blank_at_end + 3) << "after the whole wait";
        if (i > 0) {
            EXPECT_EQ(ev[i - 1].blank, frames[k].blank_at_end + 3) << "presented after the whole wait";
        }
        ASSERT_EQ(ev.size(), i + 1 + frames[k].drawn.size());
        EXPECT_EQ(ev[i].kind, Event::Begin) << "then this frame is drawn";
        for (size_t p = 0; p < frames[k].drawn.size(); p++)
            EXPECT_EQ(ev[i + 1 + p].packet, frames[k].drawn[p]) << "packet " << p;
    }
    EXPECT_TRUE(g_open) << "the last frame waits for the next frame's end";
}

// A frame's end called again before the next begin (a mod's frame handler may call it)
// presents and draws once more, with the 2D table linked in only once: linked in twice,
// the table loops into itself and drawing it never ends. Run in a child that an alarm ends,
// so that a loop fails the test instead of hanging it.
TEST_F(GfxFrame, AnEndCalledTwiceLinksThe2DTableOnce)
{
    EXPECT_EXIT(
        {
            alarm(120);
            gfx_frame_begin();
            const int index = game_var<s32>(VAR_g_frame_buffer_index);
            GsSPRITE back2d = tile(30, 30);
            GsSortFastSprite(&back2d, gfx_ot_2d(index), 200);
            const void* sprite = walk(gfx_ot_2d(index)).back();
            gfx_frame_end();
            gfx_frame_end();
            const std::vector<const void*> drawn = walk(gfx_ot(index));
            const auto seen = std::count(drawn.begin(), drawn.end(), sprite);
            std::exit(drawn.size() < 100000 && seen == 1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
