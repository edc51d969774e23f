// Read and write rules of the GTE registers.
#include "tests/console/gte/gte_test_util.h"

#include <gtest/gtest.h>

namespace {

// Each test writes registers through GTE_WriteData or GTE_WriteControl and compares what the read
// calls return with literal values. The register state lives outside the fixture and carries over
// from call to call, so SetUp clears it before each test. Within a test the order of writes
// matters, since later expectations rely on what earlier lines left behind.
class GteRegisterRules : public ::testing::Test {
protected:
    void SetUp() override { gte_clear_all(); }
};

TEST_F(GteRegisterRules, NarrowDataRegistersReadSignOrZeroExtended)
{
    struct Row {
        int reg;
        uint32_t written;
        uint32_t read;
    };
    // Upper-half junk shows that narrow registers drop it: 0x1234F000 in VZ0 keeps F000, whose bit
    // 15 is set, and reads 0xFFFFF000. OTZ and the SZ registers fill with zeros instead, so
    // 0xFFFF8000 in OTZ reads 0x00008000.
    const Row rows[] = {
        {GTE_VXY0, 0x8001FFFFu, 0x8001FFFFu}, {GTE_VZ0, 0x1234F000u, 0xFFFFF000u},
        {GTE_VZ1, 0xABCD7FFFu, 0x00007FFFu},  {GTE_VZ2, 0x00008000u, 0xFFFF8000u},
        {GTE_RGBC, 0xDEADBEEFu, 0xDEADBEEFu}, {GTE_OTZ, 0xFFFF8000u, 0x00008000u},
        {GTE_IR0, 0x0000FFFFu, 0xFFFFFFFFu},  {GTE_IR1, 0x12348000u, 0xFFFF8000u},
        {GTE_IR3, 0xFFFF0010u, 0x00000010u},  {GTE_SZ0, 0xFFFFFFFFu, 0x0000FFFFu},
        {GTE_SZ3, 0x80001234u, 0x00001234u},  {GTE_RES1, 0x87654321u, 0x87654321u},
        {GTE_MAC0, 0x80000000u, 0x80000000u}, {GTE_MAC3, 0xFFFFFFFEu, 0xFFFFFFFEu},
    };
    for (const Row& row : rows) {
        GTE_WriteData(row.written, row.reg);
        EXPECT_EQ(GTE_ReadData(row.reg), row.read) << "register " << row.reg;
        EXPECT_EQ(GTE_ReadData2(row.reg), row.read) << "register " << row.reg;
    }
}

TEST_F(GteRegisterRules, IrgbSetsIrAndPackedReadsClampEachChannel)
{
    // All three five-bit fields hold 31, and each lands in its IR register shifted left by 7: 31 *
    // 128 = 0xF80.
    GTE_WriteData(0x7FFF, GTE_IRGB);
    EXPECT_EQ(gte_data(GTE_IR1), 0xF80);
    EXPECT_EQ(gte_data(GTE_IR2), 0xF80);
    EXPECT_EQ(gte_data(GTE_IR3), 0xF80);
    EXPECT_EQ(GTE_ReadData(GTE_IRGB), 0x7FFFu);
    EXPECT_EQ(GTE_ReadData(GTE_ORGB), 0x7FFFu);

    // FLAG starts at zero so the last check can show that clamping on a packed read raises no
    // flag.
    GTE_WriteControl(0, GTE_FLAG);
    gte_put_ir(-5, 0x7FFF, 3 << 7);
    // Each IR is divided by 128 and held to 0..31: -5 gives 0, 0x7FFF gives 255 and so 31, and 3
    // << 7 gives 3.
    EXPECT_EQ(GTE_ReadData(GTE_ORGB), 0u | 31u << 5 | 3u << 10);
    EXPECT_EQ(gte_flag(), 0u);
}

TEST_F(GteRegisterRules, SxypPushesTheScreenQueue)
{
    GTE_WriteData(0x00010002, GTE_SXYP);
    GTE_WriteData(0x00030004, GTE_SXYP);
    GTE_WriteData(0x00050006, GTE_SXYP);
    EXPECT_EQ(GTE_ReadData(GTE_SXY0), 0x00010002u);
    EXPECT_EQ(GTE_ReadData(GTE_SXY1), 0x00030004u);
    EXPECT_EQ(GTE_ReadData(GTE_SXY2), 0x00050006u);
    // SXYP reads back the newest entry, the same as SXY2.
    EXPECT_EQ(GTE_ReadData(GTE_SXYP), 0x00050006u);
}

TEST_F(GteRegisterRules, LeadingZeroCount)
{
    const uint32_t values[] = {0, 1, 0x80000000u, 0xFFFFFFFFu, 0x00010000u, 0x7FFFFFFFu};
    const uint32_t counts[] = {32, 31, 0, 0, 15, 1};
    for (int i = 0; i < 6; ++i) {
        GTE_WriteData(values[i], GTE_LZCS);
        EXPECT_EQ(GTE_ReadData(GTE_LZCS), values[i]);
        EXPECT_EQ(GTE_ReadData(GTE_LZCR), counts[i]) << values[i];
    }
    // The loop's last value, 0x7FFFFFFF, left a count of 1, so a stored 7 would show.
    GTE_WriteData(7, GTE_LZCR);
    EXPECT_EQ(GTE_ReadData(GTE_LZCR), 1u) << "writes to LZCR are ignored";
}

TEST_F(GteRegisterRules, ControlWritesSignExtendTheSixteenBitRegisters)
{
    for (int reg = 0; reg < 31; ++reg) {
        GTE_WriteControl(0x1234ABCDu, reg);
        bool narrow = reg == GTE_RT33 || reg == GTE_L33 || reg == GTE_LB3 || reg == GTE_H || reg == GTE_DQA ||
            reg == GTE_ZSF3 || reg == GTE_ZSF4;
        EXPECT_EQ(GTE_ReadControl(reg), narrow ? 0xFFFFABCDu : 0x1234ABCDu) << "register " << reg;
        EXPECT_EQ(GTE_ReadControl2(reg), GTE_ReadControl(reg));
    }
    // With bit 15 clear the extension is zeros, and bit 16 of the written value is lost.
    GTE_WriteControl(0x00017FFF, GTE_H);
    EXPECT_EQ(GTE_ReadControl(GTE_H), 0x7FFFu);
}

TEST_F(GteRegisterRules, FlagWriteMasks)
{
    struct Row {
        uint32_t written;
        uint32_t stored;
    };
    // The low 12 bits are dropped and bit 31 is derived, not stored: 0x80000000 alone leaves 0,
    // while bit 13 sets it. Bits 12, 19 and 22 alone don't.
    const Row rows[] = {
        {0x00002000u, 0x80002000u}, {0x00400000u, 0x00400000u}, {0x00000FFFu, 0},
        {0xFFFFFFFFu, 0xFFFFF000u}, {0x80000000u, 0},           {0x00080000u, 0x00080000u},
        {0x00001000u, 0x00001000u}, {0x01000000u, 0x81000000u}, {0x00020000u, 0x80020000u},
    };
    for (const Row& row : rows) {
        GTE_WriteControl(row.written, GTE_FLAG);
        EXPECT_EQ(GTE_ReadControl(GTE_FLAG), row.stored) << std::hex << row.written;
    }
}

TEST_F(GteRegisterRules, IndicesWrapAtThirtyTwo)
{
    GTE_WriteData(0x1234, 32 + GTE_RES1);
    EXPECT_EQ(GTE_ReadData(GTE_RES1), 0x1234u);
    GTE_WriteControl(0x5678, 64 + GTE_TRX);
    EXPECT_EQ(GTE_ReadControl(GTE_TRX + 32), 0x5678u);
}

TEST_F(GteRegisterRules, UnknownOpcodeClearsFlagOnly)
{
    // FLAG is loaded with bits so that the first opcode's clearing is visible.
    GTE_WriteControl(0x7FFFF000u, GTE_FLAG);
    GTE_WriteData(0x11112222u, GTE_MAC1);
    gte_put_ir(10, 20, 30);
    for (uint32_t opcode : {0x02u, 0x0Fu, 0x15u, 0x2Fu, 0x3Cu}) {
        EXPECT_EQ(GTE_Execute(0x00080000u | opcode), 0) << opcode;
        EXPECT_EQ(gte_flag(), 0u);
    }
    EXPECT_EQ(GTE_ReadData(GTE_MAC1), 0x11112222u);
    EXPECT_EQ(gte_data(GTE_IR3), 30);
}

} // namespace
