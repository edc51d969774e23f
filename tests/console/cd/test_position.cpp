/*
 * Checks CdIntToPos and CdPosToInt against each other, first on hand-worked positions and then
 * across a whole disc. For example, 4350 + 150 = 4500 sectors, which is 60 seconds, so 01:00:00.
 */
#include <gtest/gtest.h>

#include "console/cd/cd.h"
#include "tests/console/cd/cd_test_util.h"

namespace {

struct PositionCase {
    int lba;
    uint8_t minute, second, sector;
};

// The lead-in's 150 sectors come first; 75 sectors a second, BCD bytes.
TEST(CdPosition, SectorNumbersAndBcdPositions)
{
    const PositionCase cases[] = {
        {0, 0x00, 0x02, 0x00},    {1, 0x00, 0x02, 0x01},  {74, 0x00, 0x02, 0x74},     {75, 0x00, 0x03, 0x00},
        {4350, 0x01, 0x00, 0x00}, {22, 0x00, 0x02, 0x22}, {329849, 0x73, 0x19, 0x74}, {-150, 0x00, 0x00, 0x00},
    };
    for (const PositionCase& c : cases) {
        CdlLOC loc = {0, 0, 0, 7};
        EXPECT_EQ(CdIntToPos(c.lba, &loc), &loc);
        EXPECT_EQ(loc.minute, c.minute) << c.lba;
        EXPECT_EQ(loc.second, c.second) << c.lba;
        EXPECT_EQ(loc.sector, c.sector) << c.lba;
        EXPECT_EQ(loc.track, 7) << "the track stays";
        EXPECT_EQ(CdPosToInt(&loc), c.lba);
    }
}

TEST(CdPosition, RoundTripOverTheDisc)
{
    // Seven shares no factor with 75, so the stride still meets each sector number; the last
    // value, 359849, is 79:59:74.
    for (int lba = 0; lba < 80 * 60 * 75 - 150; lba += 7) {
        CdlLOC loc;
        ASSERT_EQ(CdPosToInt(CdIntToPos(lba, &loc)), lba);
    }
}

} // namespace
