// Object identity stamped on packets for frame interpolation.
#include "gs_test_kit.h"

#include "console/gs/identity.h"
#include "tests/support/hang_guard.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks the 64-bit identities that let packets of one frame be matched with those of the next. A
// record's identity mixes its address with the number of earlier sortings in the same frame, and
// the swap count tells frames apart. An identity set as current is stamped on the packets
// allocated after it, counting up by one from packet to packet. Made-up addresses can stand for
// records because the expected values depend on the address and the count alone.
const void* fake(uint64_t address) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(address)); }

TEST(GsIdentity, FinaliserAndRecordIdentitiesMatchTheirReferenceValues)
{
    gs_test_reset();
    EXPECT_EQ(vorl_fmix64(1), 0xb456bcfc34c2cb2cull);
    GsSetSwapCount(41);
    EXPECT_EQ(vorl_smooth_object_id(fake(0x7f0000001000)), 0x4b05565aef2d32ffull);
    // The second sorting in a frame is occurrence 1 and gets another value. Under swap count 42
    // the count starts again, so the first value returns.
    EXPECT_EQ(vorl_smooth_object_id(fake(0x7f0000001000)), 0x9fd68fda5ae64a21ull);
    GsSetSwapCount(42);
    EXPECT_EQ(vorl_smooth_object_id(fake(0x7f0000001000)), 0x4b05565aef2d32ffull);
}

TEST(GsIdentity, ASpriteSortedTwiceGetsTheSameTwoIdentitiesNextFrame)
{
    gs_test_reset();
    GsSPRITE s = {};
    s.w = s.h = 8;
    std::vector<uint64_t> frames[2];
    for (auto& ids : frames) {
        // Selecting the work base again empties the packet area, so the second frame reuses the
        // first one's packet addresses. The identities are therefore collected before the next
        // round.
        GsSetWorkBase(0x1000);
        TestOt t(1);
        GsSortFastSprite(&s, &t.ot, 0);
        GsSortFastSprite(&s, &t.ot, 0);
        for (const Drawn& d : t.drawn())
            if (d.code() == 0x64)
                ids.push_back(vorl_smooth_packet_id(d.packet));
        GsSwapDispBuff();
    }
    ASSERT_EQ(frames[0].size(), 2u);
    EXPECT_NE(frames[0][0], frames[0][1]);
    EXPECT_EQ(frames[0], frames[1]);
}

TEST(GsIdentity, APacketWhoseEntryWasTakenHasNoIdentity)
{
    gs_test_reset();
    vorl_smooth_set_object(77);
    uint8_t* first = static_cast<uint8_t*>(GsAllocPacket(16));
    // 16 + (0x80000 - 16) bytes put the next packet exactly 0x80000 after the first, where it
    // takes over the first one's entry.
    GsAllocPacket(0x80000 - 16);
    uint8_t* second = static_cast<uint8_t*>(GsAllocPacket(16));
    ASSERT_EQ(second, first + 0x80000);
    EXPECT_EQ(vorl_smooth_packet_id(first), 0u);
    EXPECT_EQ(vorl_smooth_packet_kind(first), 0);
    // The two allocations before it used offsets 0 and 1, so the third packet gets the base value
    // + 2.
    EXPECT_EQ(vorl_smooth_packet_id(second), (vorl_fmix64(77) | 1) + 2);
    EXPECT_EQ(vorl_smooth_packet_kind(second), 1);
}

// The title's background sorts 16 curves of 128 lines a frame, each once: every one of
// them is known by its first sorting, and a record among the first 1024 sorted again
// counts on.
TEST(GsIdentity, TheTitlesLinesAreEachKnownByTheirFirstSorting)
{
    gs_test_reset();
    GsSetSwapCount(3);
    // 2048 records are twice what a frame counts. The later half get the value of occurrence 0,
    // which is right for a record sorted once.
    for (uint64_t i = 0; i < 2048; i++) {
        const uint64_t address = 0x100000 + 20 * i;
        ASSERT_EQ(vorl_smooth_object_id(fake(address)), vorl_fmix64(address * 31) | 1) << i;
    }
    for (uint64_t i = 0; i < 1024; i++) {
        const uint64_t address = 0x100000 + 20 * i;
        ASSERT_EQ(vorl_smooth_object_id(fake(address)), vorl_fmix64(address * 31 + 1) | 1) << i;
    }
}

TEST(GsIdentity, PastTheRecordsAFrameKeepsApartARecordIsKnownByItsAddress)
{
    gs_test_reset();
    GsSetSwapCount(9);
    for (uint64_t i = 0; i < 1024; i++)
        vorl_smooth_object_id(fake(0x10000 + 16 * i));
    const uint64_t extra = 0x900000;
    // The 1024 counted places are used up, so both sortings of this record give occurrence 0.
    EXPECT_EQ(vorl_smooth_object_id(fake(extra)), vorl_fmix64(extra * 31) | 1);
    EXPECT_EQ(vorl_smooth_object_id(fake(extra)), vorl_fmix64(extra * 31) | 1);
    EXPECT_EQ(vorl_smooth_object_id(fake(0x10000)), vorl_fmix64(0x10000ull * 31 + 1) | 1) << "a kept record still counts";
    GsSetSwapCount(10);
    EXPECT_EQ(vorl_smooth_object_id(fake(extra)), vorl_fmix64(extra * 31) | 1);
    EXPECT_EQ(vorl_smooth_object_id(fake(extra)), vorl_fmix64(extra * 31 + 1) | 1);
}

// A swap count set back finds its frame's slots of before still claimed; the table filled
// that way still answers (a walk that never ended would hang here).
TEST(GsIdentity, ASwapCountSetBackStillAnswersWithEverySlotTaken)
{
    VORL_HANG_CASE("sorts with every slot of the frame taken");
    gs_test_reset();
    for (uint32_t round = 0; round < 3; round++) {
        GsSetSwapCount(5);
        for (uint64_t i = 0; i < 1024; i++)
            vorl_smooth_object_id(fake(0x200000 + 16 * (1024 * round + i)));
        // Visiting another swap count makes the next return to 5 a real change of frame.
        GsSetSwapCount(6 + round);
        vorl_smooth_object_id(fake(0x1000));
    }
    GsSetSwapCount(5);
    const uint64_t extra = 0xA00000;
    EXPECT_EQ(vorl_smooth_object_id(fake(extra)), vorl_fmix64(extra * 31) | 1);
}

TEST(GsIdentity, PrimitiveIdentityZeroStampsZeroAndOneIdentityCountsUp)
{
    gs_test_reset();
    vorl_smooth_set_primitive(0, 5);
    void* a = GsAllocPacket(16);
    EXPECT_EQ(vorl_smooth_packet_id(a), 0u);
    vorl_smooth_set_primitive(1000, 5);
    void* b = GsAllocPacket(16);
    void* c = GsAllocPacket(16);
    // 1000 + 5 is mixed as 1005, and | 1 keeps the result apart from 0, which means no identity.
    uint64_t id = vorl_fmix64(1005) | 1;
    EXPECT_EQ(vorl_smooth_packet_id(b), id);
    EXPECT_EQ(vorl_smooth_packet_id(c), id + 1);
    EXPECT_EQ(vorl_smooth_packet_kind(b), 0);
    vorl_smooth_set_object(0);
    EXPECT_EQ(vorl_smooth_packet_id(GsAllocPacket(16)), 0u);
}

TEST(GsIdentity, TheFirstFrameAlreadyCountsEachRecordApart)
{
    gs_test_reset();
    GsSetSwapCount(0);
    uint64_t a = vorl_smooth_object_id(fake(0xA0000));
    uint64_t b = vorl_smooth_object_id(fake(0xB0000));
    EXPECT_EQ(a, vorl_fmix64(0xA0000ull * 31) | 1);
    EXPECT_EQ(b, vorl_fmix64(0xB0000ull * 31) | 1);
}

} // namespace
