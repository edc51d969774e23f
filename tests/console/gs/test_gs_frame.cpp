// Display buffers and the frame.
#include "gs_test_kit.h"

#include "console/gs/hooks.h"
#include "console/gte/gte.h"

#include <gtest/gtest.h>

namespace {

// The GTE keeps its screen offset as 16.16 fixed point, so the high half is the whole pixel count.
int16_t ofx() { return static_cast<int16_t>(GTE_ReadControl(GTE_OFX) >> 16); }
int16_t ofy() { return static_cast<int16_t>(GTE_ReadControl(GTE_OFY) >> 16); }

TEST(GsFrame, InitGraphSetsEnvironmentsAndTurnsTheDepthSwitchOff)
{
    SceneLog& log = gs_test_reset();
    // Called again because gs_test_reset clears the log after its own GsInitGraph; the single 0
    // expected below comes from this call.
    GsInitGraph(320, 240, 0, 1, 0);
    EXPECT_EQ(log.depth_switch, std::vector<int> {0});
    EXPECT_EQ(GsGetFrameCounter(), 1u);
    EXPECT_EQ(GsGetActiveBuff(), 0);
    const DRAWENV* d = GPU_ActiveDrawEnv();
    // Unary plus passes EXPECT_EQ a promoted temporary instead of a reference to the struct's
    // member.
    EXPECT_EQ(+d->dfe, 1);
    EXPECT_EQ(+d->dtd, 1);
    EXPECT_EQ(+d->clip.w, 320);
    EXPECT_EQ(+d->clip.h, 240);
    DISPENV shown;
    GetDispEnv(&shown);
    EXPECT_EQ(+shown.disp.x, 0);
    EXPECT_EQ(+shown.disp.y, 0);
    EXPECT_EQ(+shown.disp.w, 320);
    EXPECT_EQ(+shown.disp.h, 240);

    GsInitGraph(640, 480, 1, 0, 0);
    // The 480-line mode leaves dfe at 0, where the 240-line one above gave 1.
    EXPECT_EQ(+GPU_ActiveDrawEnv()->dfe, 0);
    EXPECT_EQ(+GsGetDispEnv()->isinter, 1);
}

TEST(GsFrame, TwoEmptySwapsPresentTwoFramesAndReturnToTheFirstBuffer)
{
    SceneLog& log = gs_test_reset();
    GsSwapDispBuff();
    EXPECT_EQ(GsGetActiveBuff(), 1);
    GsSwapDispBuff();
    EXPECT_EQ(GsGetActiveBuff(), 0);
    // A swap with nothing drawn still opens and ends a scene of its own, so each swap presents one
    // frame. The counter starts at 1 and reaches 3.
    EXPECT_EQ(log.begins, 2);
    EXPECT_EQ(log.ends, 2);
    EXPECT_EQ(GsGetFrameCounter(), 3u);
}

TEST(GsFrame, SwapAfterResetGraphPresentsNothingMore)
{
    SceneLog& log = gs_test_reset();
    TestOt t(4);
    GsSortClear(1, 2, 3, &t.ot);
    GsDrawOt(&t.ot);
    EXPECT_TRUE(log.open);
    ResetGraph(1);
    EXPECT_EQ(log.ends, 1);
    // ResetGraph has already ended the scene, which the library sees from the ended-scene counter
    // having moved since the last swap, so this swap must not open an empty one.
    GsSwapDispBuff();
    EXPECT_EQ(log.begins, 1);
    EXPECT_EQ(log.ends, 1);
    // A frame drawn after the swap but never ended by ResetGraph is ended by the next swap.
    GsDrawOt(&t.ot);
    GsSwapDispBuff();
    EXPECT_EQ(log.begins, 2);
    EXPECT_EQ(log.ends, 2);
}

TEST(GsFrame, WithoutSceneCounterASwapOnlyEndsAnOpenScene)
{
    SceneLog& log = gs_test_reset();
    // With no counter to consult, a swap can't tell whether a scene ended since the last one. It
    // must then leave begins alone and only close what is open.
    GsNeighbours none = {};
    GsSetNeighbours(&none);
    TestOt t(2);
    GsDrawOt(&t.ot);
    ResetGraph(1);
    GsSwapDispBuff();
    EXPECT_EQ(log.begins, 1);
    EXPECT_EQ(log.ends, 1);
    GsDrawOt(&t.ot);
    GsSwapDispBuff();
    EXPECT_EQ(log.ends, 2);
    GsSetNeighbours(nullptr);
}

TEST(GsFrame, FrameCounterSkipsZeroAndSwapCountWraps)
{
    gs_test_reset();
    // One more swap would bring both counters to zero. The frame counter passes over it, because a
    // zero flag marks a coordinate as changed; the swap count has no such meaning and simply
    // wraps.
    GsSetFrameCounter(0xFFFFFFFFu);
    GsSetSwapCount(0xFFFFFFFFu);
    GsSwapDispBuff();
    EXPECT_EQ(GsGetFrameCounter(), 1u);
    EXPECT_EQ(GsGetSwapCount(), 0u);
}

TEST(GsFrame, OffsetModeFourPutsTheOffsetIntoTheDrawingEnvironment)
{
    gs_test_reset(4);
    GsSetOrign(160, 120);
    GsSwapDispBuff();
    int16_t x, y;
    GsGetGteOffset(&x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(+GPU_ActiveDrawEnv()->ofs[0], 160);
    // The swap selects the second buffer, at y 240, so the origin's 120 becomes 360; the GTE
    // offset stays at zero, or the shift would be applied twice.
    EXPECT_EQ(+GPU_ActiveDrawEnv()->ofs[1], 360);
    EXPECT_EQ(ofx(), 0);
    EXPECT_EQ(ofy(), 0);
}

// The second entry points of the buffer and origin calls do what the first ones do.
TEST(GsFrame, TwinBufferAndOriginCallsActAsTheFirstOnes)
{
    const struct {
        const char* name;
        void (*def_disp_buff)(int16_t, int16_t, int16_t, int16_t);
        void (*set_orign)(int16_t, int16_t);
    } entries[] = {{"first", GsDefDispBuff, GsSetOrign}, {"twin", GsDefDispBuffTwin, GsSetOrignTwin}};
    for (const auto& e : entries) {
        gs_test_reset(0);
        // The second buffer lies at (16, 256), so the first swap gives 100 + 16 and 50 + 256, and
        // the second swap returns to the bare origin.
        e.def_disp_buff(0, 0, 16, 256);
        e.set_orign(100, 50);
        GsSwapDispBuff();
        int16_t x, y;
        GsGetGteOffset(&x, &y);
        EXPECT_EQ(x, 116) << e.name;
        EXPECT_EQ(y, 306) << e.name;
        GsSwapDispBuff();
        GsGetGteOffset(&x, &y);
        EXPECT_EQ(x, 100) << e.name;
        EXPECT_EQ(y, 50) << e.name;
    }
}

TEST(GsFrame, OffsetModeZeroPutsTheOffsetIntoTheGte)
{
    gs_test_reset(0);
    GsSetOrign(160, 120);
    GsSwapDispBuff();
    int16_t x, y;
    GsGetGteOffset(&x, &y);
    EXPECT_EQ(x, 160);
    EXPECT_EQ(y, 360);
    EXPECT_EQ(ofx(), 160);
    EXPECT_EQ(ofy(), 360);
    // The counterpart of mode 4: with the GTE carrying the offset, the drawing environment must
    // add nothing.
    EXPECT_EQ(+GPU_ActiveDrawEnv()->ofs[0], 0);
    EXPECT_EQ(+GPU_ActiveDrawEnv()->ofs[1], 0);
}

TEST(GsFrame, SwapMovesClipAndBothDisplayAreasToTheNextBuffer)
{
    gs_test_reset();
    GsSwapDispBuff();
    // After one swap the clip area and the display area read back below both start at the second
    // buffer's y.
    EXPECT_EQ(+GPU_ActiveDrawEnv()->clip.y, 240);
    DISPENV shown;
    GetDispEnv(&shown);
    EXPECT_EQ(+shown.disp.y, 240);
    // Putting the same area again changes nothing: both environments already hold it.
    PutDispEnv(&shown);
    GetDispEnv(&shown);
    EXPECT_EQ(+shown.disp.y, 240);
    EXPECT_EQ(GPU_DisplayMasked(), 0);
}

TEST(GsFrame, InitGraphKeepsTheSelectedPacketArea)
{
    gs_test_reset();
    GsSetWorkBase(0x2000);
    uint8_t* first = static_cast<uint8_t*>(GsAllocPacket(16));
    GsInitGraph(320, 240, 0, 0, 0);
    // The next packet directly follows the first, so initialising again neither rewinds the packet
    // pointer nor changes the work area.
    EXPECT_EQ(static_cast<uint8_t*>(GsAllocPacket(16)), first + 16);
}

TEST(GsFrame, InitGraph2ChangesSettingsOnly)
{
    gs_test_reset();
    GsSetOrign(10, 10);
    GsSetFrameCounter(7);
    // Copied by value, so that a later change to the active environment would show in the
    // comparison.
    DRAWENV before = *GPU_ActiveDrawEnv();
    GsInitGraph2(640, 480, 4, 1, 1);
    // Besides the settings, the frame counter does restart: the 7 set above becomes 1.
    EXPECT_EQ(GsGetFrameCounter(), 1u);
    EXPECT_EQ(+GsGetDrawEnv()->dfe, 0);
    EXPECT_EQ(+GsGetDispEnv()->isrgb24, 1);
    EXPECT_EQ(+GsGetDispEnv()->disp.w, 640);
    EXPECT_EQ(memcmp(&before, GPU_ActiveDrawEnv(), sizeof before), 0);
}

} // namespace
