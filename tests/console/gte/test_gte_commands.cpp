// The GTE's non-projection commands: clipping, averaging, matrix products, lighting and
// colour commands, with their saturations and FLAG bits.
#include "tests/console/gte/gte_test_util.h"

#include <gtest/gtest.h>

namespace {

// Checks command results register by register: a test loads operands, executes a command word,
// then compares the MACs, the IRs, the colour queue and FLAG. SetUp zeroes both register banks
// before each test, so a register that a test doesn't write starts at 0. Within a test the
// registers persist, and many commands overwrite IR and MAC, so later steps depend on earlier ones
// and inputs are reloaded where a command has consumed them.
class GteCommands : public ::testing::Test {
protected:
    void SetUp() override { gte_clear_all(); }

    static void expect_macs(int32_t m1, int32_t m2, int32_t m3)
    {
        EXPECT_EQ(gte_data(GTE_MAC1), m1);
        EXPECT_EQ(gte_data(GTE_MAC2), m2);
        EXPECT_EQ(gte_data(GTE_MAC3), m3);
    }
    static void expect_irs(int32_t i1, int32_t i2, int32_t i3)
    {
        EXPECT_EQ(gte_data(GTE_IR1), i1);
        EXPECT_EQ(gte_data(GTE_IR2), i2);
        EXPECT_EQ(gte_data(GTE_IR3), i3);
    }
    // Lighting set-up shared by the normal-colour commands: the light matrix takes the
    // normal's z as intensity of light 1, which is white.
    static void one_white_light()
    {
        const int32_t light[9] = {0, 0, 4096, 0, 0, 0, 0, 0, 0};
        const int32_t colour[9] = {4096, 0, 0, 4096, 0, 0, 4096, 0, 0};
        gte_put_matrix(GTE_L11L12, light);
        gte_put_matrix(GTE_LR1LR2, colour);
        gte_put_vertex(0, 0, 0, 4096);
        GTE_WriteData(gte_rgb(200, 100, 50, 0x30), GTE_RGBC);
    }
};

TEST_F(GteCommands, NclipIsTheSignedDoubleArea)
{
    // Stale FLAG bits are planted first, so the zero read after the command shows that execution
    // starts FLAG afresh.
    GTE_WriteControl(0x7FFFF000u, GTE_FLAG);
    GTE_WriteData(gte_pair(0, 0), GTE_SXY0);
    GTE_WriteData(gte_pair(10, 0), GTE_SXY1);
    GTE_WriteData(gte_pair(0, 10), GTE_SXY2);
    EXPECT_EQ(GTE_Execute(0x1400006), 1);
    EXPECT_EQ(gte_data(GTE_MAC0), 100);
    EXPECT_EQ(gte_flag(), 0u);
    // Exchanging the first and last corners reverses the winding, which flips the sign but not the
    // size.
    GTE_WriteData(gte_pair(0, 10), GTE_SXY0);
    GTE_WriteData(gte_pair(10, 0), GTE_SXY1);
    GTE_WriteData(gte_pair(0, 0), GTE_SXY2);
    GTE_Execute(0x1400006);
    EXPECT_EQ(gte_data(GTE_MAC0), -100);

    // Extreme corners wrap in 32 bits without any FLAG bit.
    GTE_WriteData(gte_pair(-0x8000, -0x8000), GTE_SXY0);
    GTE_WriteData(gte_pair(0x7FFF, -0x8000), GTE_SXY1);
    GTE_WriteData(gte_pair(-0x8000, 0x7FFF), GTE_SXY2);
    GTE_Execute(0x1400006);
    // The product is 0xFFFE0001, which fits 32 unsigned bits but reads as -131071 when signed.
    // Comparing unsigned avoids a signed conversion of the expected value.
    EXPECT_EQ(GTE_ReadData(GTE_MAC0), static_cast<uint32_t>(0xFFFFull * 0xFFFFull));
    EXPECT_EQ(gte_flag(), 0u);
}

TEST_F(GteCommands, AverageDepths)
{
    GTE_WriteControl(341, GTE_ZSF3);
    GTE_WriteControl(256, GTE_ZSF4);
    for (int r = GTE_SZ0; r <= GTE_SZ3; ++r)
        GTE_WriteData(1000, r);
    EXPECT_EQ(GTE_Execute(0x158002D), 1);
    // 341 * 3000 is 1023000, and dropping 12 fraction bits gives 249.76, cut to 249. The
    // four-depth form gives 256 * 4000 / 4096, exactly 250.
    EXPECT_EQ(gte_data(GTE_OTZ), 249);
    EXPECT_EQ(gte_data(GTE_MAC0), 341 * 3000);
    EXPECT_EQ(GTE_Execute(0x168002E), 1);
    EXPECT_EQ(gte_data(GTE_OTZ), 250);
    EXPECT_EQ(gte_flag(), 0u);

    // Saturation of OTZ (bit 18 with 31) and of MAC0 (bit 16).
    GTE_WriteControl(0x7FFF, GTE_ZSF4);
    for (int r = GTE_SZ0; r <= GTE_SZ3; ++r)
        GTE_WriteData(0xFFFF, r);
    GTE_Execute(0x168002E);
    // OTZ has to be clamped from the full sum. MAC0 keeps only the low 32 bits, 0xFFFA0004, which
    // is negative as a signed number and would have given 0 instead of 0xFFFF.
    EXPECT_EQ(gte_data(GTE_OTZ), 0xFFFF);
    EXPECT_EQ(GTE_ReadData(GTE_MAC0), static_cast<uint32_t>(0x7FFFull * 4 * 0xFFFF));
    EXPECT_EQ(gte_flag(), 0x80050000u);
    // A scale of -1 must be read as signed: the sum is -196605, so OTZ clamps at 0. MAC0 holds
    // that sum without overflow, which leaves only bit 18 and the summary bit 31.
    GTE_WriteControl(static_cast<uint32_t>(-1), GTE_ZSF3);
    GTE_Execute(0x158002D);
    EXPECT_EQ(gte_data(GTE_OTZ), 0);
    EXPECT_EQ(gte_flag(), 0x80040000u);
}

TEST_F(GteCommands, MvmvaSelectsMatrixVectorAndTranslation)
{
    // The diagonal is 1.0, 0.5 and -1.0, and the three matrices, vectors and translations all
    // differ, so a wrong selector changes the expected sums.
    const int32_t rt[9] = {4096, 0, 0, 0, 2048, 0, 0, 0, -4096};
    const int32_t light[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const int32_t colour[9] = {0, 0, 4096, 0, 4096, 0, 4096, 0, 0};
    gte_put_matrix(GTE_RT11RT12, rt);
    gte_put_matrix(GTE_L11L12, light);
    gte_put_matrix(GTE_LR1LR2, colour);
    gte_put_vector3(GTE_TRX, 10, 20, 30);
    gte_put_vector3(GTE_RBK, -1, -2, -3);
    gte_put_vertex(0, 100, 200, 300);
    gte_put_vertex(1, 1, 10, 100);
    gte_put_vertex(2, -7, 0, 7);

    GTE_Execute(gte_mvmva(1, 0, 0, 0, 0));
    // Vertex 0 becomes (100, 100, -300), and TR adds (10, 20, 30).
    expect_macs(110, 120, -270);
    expect_irs(110, 120, -270);
    // With sf 0 the sums stay unshifted, and cv 3 adds no translation: the first row is 1*1 + 2*10
    // + 3*100 = 321.
    GTE_Execute(gte_mvmva(0, 1, 1, 3, 0));
    expect_macs(321, 654, 987);
    // The colour matrix swaps x and z, turning (-7, 0, 7) into (7, 0, -7), and the background adds
    // (-1, -2, -3). With lm 1 the negative IRs clamp at 0 while the MACs keep their sign.
    GTE_Execute(gte_mvmva(1, 2, 2, 1, 1));
    expect_macs(6, -2, -10);
    expect_irs(6, 0, 0);
    EXPECT_EQ(gte_flag(), 0x80C00000u) << "IR2 clamped by lm raises bit 31, IR3 does not";
    // Vector selector 3 takes IR1 to IR3 as input, and the previous command overwrote them, so
    // they are loaded here.
    gte_put_ir(4096, -4096, 8192);
    GTE_Execute(gte_mvmva(1, 0, 3, 3, 0));
    expect_macs(4096, -2048, -8192);

    // Matrix 3: rows (-R*16, R*16, IR0), RT13 three times, RT22 three times.
    const int32_t rt2[9] = {0, 0, 100, 0, 200, 0, 0, 0, 0};
    gte_put_matrix(GTE_RT11RT12, rt2);
    // R is 10, so R*16 is 160; the 99s would show up if another colour byte were used. Row 1 is
    // then -160*1 + 160*2 + 50*3 = 310, and the rows of 100 and 200 multiply 1 + 2 + 3.
    GTE_WriteData(gte_rgb(10, 99, 99, 0), GTE_RGBC);
    GTE_WriteData(50, GTE_IR0);
    gte_put_vertex(0, 1, 2, 3);
    GTE_Execute(gte_mvmva(0, 3, 0, 3, 0));
    expect_macs(-160 + 320 + 150, 600, 1200);
}

TEST_F(GteCommands, MvmvaWithFarColourKeepsOnlyTheLastTwoColumns)
{
    const int32_t rt[9] = {4096, 4096, 0, 0, 4096, 0, 0, 0, 4096};
    gte_put_matrix(GTE_RT11RT12, rt);
    gte_put_vector3(GTE_RFC, 100, 200, 300);
    gte_put_vertex(0, 10, 20, 30);
    GTE_Execute(gte_mvmva(1, 0, 0, 2, 0));
    // A full first row would give 10 + 20 + 100 = 130. Only the middle product, 20, is left,
    // because the far colour and the first column are dropped together.
    expect_macs(20, 20, 30);
    expect_irs(20, 20, 30);
    EXPECT_EQ(gte_flag(), 0u);

    // The ignored column still reports its overflow: IR bit of row 1, and MAC bit when the
    // far colour overflows 44 bits.
    gte_put_vector3(GTE_RFC, 0x7FFFFFFF, 0, 0);
    gte_put_vertex(0, 0, 20, 30);
    GTE_Execute(gte_mvmva(1, 0, 0, 2, 0));
    expect_macs(20, 20, 30);
    // The dropped part is 0x7FFFFFFF after the shift, just inside 44 bits but far beyond IR1, so
    // bit 24 is set without a MAC bit.
    EXPECT_EQ(gte_flag(), 0x81000000u);
    // Adding 0x7FFF * 4096 to the far colour passes 2^43, which brings in bit 30. The kept columns
    // are all zero, so the overflow shows in FLAG and not in the MACs.
    gte_put_vertex(0, 0x7FFF, 0, 0);
    GTE_Execute(gte_mvmva(1, 0, 0, 2, 0));
    EXPECT_EQ(gte_flag(), 0xC1000000u);
    expect_macs(0, 0, 0);
}

TEST_F(GteCommands, MacOverflowBoundaries)
{
    // The diagonal is a raw 1 rather than 4096, so a vertex unit moves the 44-bit sum by exactly
    // one, while TR enters shifted left by 12.
    const int32_t rt[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    gte_put_matrix(GTE_RT11RT12, rt);
    gte_put_vector3(GTE_TRX, static_cast<int32_t>(0x80000000u), 0x7FFFFFFF, 0);
    gte_put_vertex(0, 0, 0, 0);
    GTE_Execute(0x480012); // sum exactly -2^43: no overflow bit
    EXPECT_EQ(GTE_ReadData(GTE_MAC1), 0x80000000u);
    EXPECT_EQ(gte_data(GTE_IR1), -0x8000);
    EXPECT_EQ(gte_flag(), 0x81800000u);

    gte_put_vector3(GTE_TRX, static_cast<int32_t>(0x80000000u), 0, 0);
    gte_put_vertex(0, -1, 0, 0);
    GTE_Execute(0x480012); // one lower: MAC1 wraps, negative bit
    EXPECT_EQ(GTE_ReadData(GTE_MAC1), 0x7FFFFFFFu);
    // IR1 saturates from the wrapped MAC1, so a sum that is too low ends at the positive limit.
    EXPECT_EQ(gte_data(GTE_IR1), 0x7FFF);
    EXPECT_EQ(gte_flag(), 0x89000000u);

    gte_put_vector3(GTE_TRX, 0, 0x7FFFFFFF, 0);
    // 0x7FFFFFFF * 4096 is 2^43 - 4096, so 4095 reaches the last value that fits and 4096 is the
    // first that sets the positive overflow bit 29.
    gte_put_vertex(0, 0, 4095, 0);
    GTE_Execute(0x480012); // 2^43 - 1: no overflow bit
    EXPECT_EQ(gte_flag(), 0x80800000u);
    gte_put_vertex(0, 0, 4096, 0);
    GTE_Execute(0x480012);
    EXPECT_EQ(gte_flag(), 0xA0800000u);
}

TEST_F(GteCommands, NccsAndNcdsLightAColour)
{
    struct Row {
        uint32_t command;
        int32_t ir0;
        int32_t far;
        uint32_t rgb2;
    };
    // Far colours have four fraction bits, so 4080 is 255 * 16. In the last row red is (3200 +
    // 4080) / 2 = 3640, and 3640 / 16 is cut to 227, or 0xE3.
    const Row rows[] = {
        {0x108041B, 0, 0, 0x303264C8u}, // NCCS
        {0xE80413, 0, 0, 0x303264C8u}, // NCDS without depth cue
        {0xE80413, 4096, 0, 0x30000000u}, // fully toward a black far colour
        {0xE80413, 4096, 4080, 0x30FFFFFFu}, // fully toward white
        {0xE80413, 2048, 4080, 0x3098B1E3u}, // half way to white
    };
    for (const Row& row : rows) {
        one_white_light();
        GTE_WriteData(static_cast<uint32_t>(row.ir0), GTE_IR0);
        gte_put_vector3(GTE_RFC, row.far, row.far, row.far);
        EXPECT_EQ(GTE_Execute(row.command), 1);
        EXPECT_EQ(GTE_ReadData(GTE_RGB2), row.rgb2) << std::hex << row.command << " " << row.ir0;
        EXPECT_EQ(gte_flag(), 0u);
    }
    one_white_light();
    GTE_Execute(0x108041B);
    // The IRs keep the colour with its four fraction bits: 200 * 16 = 3200, the value that is
    // divided by 16 for the queue.
    expect_irs(3200, 1600, 800);

    // A normal at 60 degrees to the light halves the colour.
    gte_put_vertex(0, 0, 0, 2048);
    GTE_Execute(0x108041B);
    EXPECT_EQ(GTE_ReadData(GTE_RGB2), gte_rgb(100, 50, 25, 0x30));
}

TEST_F(GteCommands, ThreeVertexCommandsFillTheColourQueue)
{
    const int32_t light[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
    const int32_t colour[9] = {2048, 0, 0, 0, 2048, 0, 0, 0, 2048};
    gte_put_matrix(GTE_L11L12, light);
    gte_put_matrix(GTE_LR1LR2, colour);
    // The background adds 160 / 16 = 10 to red for each vertex. Vertex 0 gets 2048 + 160 = 2208,
    // which is 138; the others keep red at 10 and light one channel to 128.
    gte_put_vector3(GTE_RBK, 160, 0, 0);
    gte_put_vertex(0, 4096, 0, 0);
    gte_put_vertex(1, 0, 4096, 0);
    gte_put_vertex(2, 0, 0, 4096);
    GTE_WriteData(gte_rgb(128, 128, 128, 0x3C), GTE_RGBC);

    EXPECT_EQ(GTE_Execute(0xD80420), 1); // NCT
    EXPECT_EQ(GTE_ReadData(GTE_RGB0), gte_rgb(138, 0, 0, 0x3C));
    EXPECT_EQ(GTE_ReadData(GTE_RGB1), gte_rgb(10, 128, 0, 0x3C));
    EXPECT_EQ(GTE_ReadData(GTE_RGB2), gte_rgb(10, 0, 128, 0x3C));

    GTE_Execute(0x1E); // NCS with sf 0 on vertex 0 alone: red saturates
    EXPECT_EQ(GTE_ReadData(GTE_RGB2), gte_rgb(255, 0, 0, 0x3C));
    // Unshifted light of 4096 * 4096 saturates IR1 (bit 24), and the red pushed from the large
    // MAC1 exceeds 255 (bit 21).
    EXPECT_EQ(gte_flag(), 0x81200000u);

    GTE_Execute(0x118043F); // NCCT: colour times RGBC 128 = half
    EXPECT_EQ(GTE_ReadData(GTE_RGB0), gte_rgb(69, 0, 0, 0x3C));
    EXPECT_EQ(GTE_ReadData(GTE_RGB1), gte_rgb(5, 64, 0, 0x3C));
    EXPECT_EQ(GTE_ReadData(GTE_RGB2), gte_rgb(5, 0, 64, 0x3C));

    // IR0 is still 0 from SetUp, so the step toward the far colour adds nothing.
    GTE_Execute(0xF80416); // NCDT with IR0 0 matches NCCT
    EXPECT_EQ(GTE_ReadData(GTE_RGB0), gte_rgb(69, 0, 0, 0x3C));
    EXPECT_EQ(GTE_ReadData(GTE_RGB2), gte_rgb(5, 0, 64, 0x3C));
}

TEST_F(GteCommands, ColourCommandsFromIr)
{
    // An identity matrix makes CC and CDP agree with DCPL, which takes IR directly without a
    // matrix.
    const int32_t colour[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
    gte_put_matrix(GTE_LR1LR2, colour);
    struct Row {
        uint32_t command;
        uint32_t rgb2;
    };
    const Row rows[] = {
        {0x138041C, gte_rgb(200, 100, 0, 0x11)}, // CC
        {0x1280414, gte_rgb(200, 100, 0, 0x11)}, // CDP, IR0 0
        {0x680029, gte_rgb(200, 100, 0, 0x11)}, // DCPL
    };
    for (const Row& row : rows) {
        // Each command leaves its result in IR, for example 3200 in IR1, so the inputs must be
        // loaded again for every row.
        gte_put_ir(4096, 2048, 0);
        GTE_WriteData(0, GTE_IR0);
        GTE_WriteData(gte_rgb(200, 200, 200, 0x11), GTE_RGBC);
        EXPECT_EQ(GTE_Execute(row.command), 1);
        EXPECT_EQ(GTE_ReadData(GTE_RGB2), row.rgb2) << std::hex << row.command;
        EXPECT_EQ(gte_flag(), 0u);
    }
}

TEST_F(GteCommands, DepthCueOfColours)
{
    GTE_WriteData(gte_rgb(100, 150, 200, 0x20), GTE_RGBC);
    GTE_WriteData(2048, GTE_IR0);
    EXPECT_EQ(GTE_Execute(0x780010), 1); // DPCS halves toward black
    EXPECT_EQ(GTE_ReadData(GTE_RGB2), gte_rgb(50, 75, 100, 0x20));
    // 100 * 16 is 1600, and halfway to a black far colour it is 800; the queue gets 800 / 16 = 50.
    expect_irs(800, 1200, 1600);

    GTE_WriteData(4096, GTE_IR0);
    gte_put_vector3(GTE_RFC, 4080, 4080, 4080);
    GTE_Execute(0x780010);
    EXPECT_EQ(GTE_ReadData(GTE_RGB2), gte_rgb(255, 255, 255, 0x20));

    // DPCT takes RGB0 three times while the queue moves on.
    gte_put_vector3(GTE_RFC, 0, 0, 0);
    GTE_WriteData(2048, GTE_IR0);
    GTE_WriteData(gte_rgb(100, 150, 200, 1), GTE_RGB0);
    GTE_WriteData(gte_rgb(10, 20, 30, 2), GTE_RGB1);
    GTE_WriteData(gte_rgb(50, 50, 50, 3), GTE_RGB2);
    // RGBC supplies only the code byte here: its colour is black, and 0x3A replaces the codes 1, 2
    // and 3 of the queue entries. Each push shifts the queue, so RGB0 presents the next source
    // colour.
    GTE_WriteData(gte_rgb(0, 0, 0, 0x3A), GTE_RGBC);
    EXPECT_EQ(GTE_Execute(0xF8002A), 1);
    EXPECT_EQ(GTE_ReadData(GTE_RGB0), gte_rgb(50, 75, 100, 0x3A));
    EXPECT_EQ(GTE_ReadData(GTE_RGB1), gte_rgb(5, 10, 15, 0x3A));
    EXPECT_EQ(GTE_ReadData(GTE_RGB2), gte_rgb(25, 25, 25, 0x3A));

    // The depth-cue IR clamp ignores lm: a far colour below the colour gives a negative IR
    // inside the step, and the push clamps it afterwards.
    GTE_WriteData(gte_rgb(255, 0, 0, 0), GTE_RGBC);
    GTE_WriteData(0, GTE_IR0);
    gte_put_vector3(GTE_RFC, -0x7FFFF, 0, 0);
    GTE_Execute(0x780410);
    EXPECT_EQ(gte_flag(), 0x81000000u);
    // IR0 is 0, so the clamped difference is multiplied away and red stays 255, while its
    // saturation remains in FLAG.
    EXPECT_EQ(GTE_ReadData(GTE_RGB2), gte_rgb(255, 0, 0, 0));
}

TEST_F(GteCommands, InterpolationColourSaturationDoesNotRaiseBit31)
{
    gte_put_ir(1000, 2000, -500);
    EXPECT_EQ(GTE_Execute(0x980011), 1); // INTPL, IR0 0
    // 1000 / 16 is cut to 62, and 2000 / 16 is 125. The negative third channel clamps to 0 and
    // sets bit 19.
    EXPECT_EQ(GTE_ReadData(GTE_RGB2), gte_rgb(62, 125, 0, 0));
    expect_irs(1000, 2000, -500);
    EXPECT_EQ(gte_flag(), 0x00080000u);

    gte_put_ir(1000, 2000, -500);
    GTE_Execute(0x980411); // lm 1: IR3 clamps at 0 with bit 22, still no bit 31
    expect_irs(1000, 2000, 0);
    // Bit 19 stays set beside bit 22 because the colour is taken from MAC3, still -500, and not
    // from the clamped IR3.
    EXPECT_EQ(gte_flag(), 0x00480000u);
}

TEST_F(GteCommands, SquareAndOuterProduct)
{
    gte_put_ir(3, -4, 0x7FFF);
    EXPECT_EQ(GTE_Execute(0x28), 1);
    expect_macs(9, 16, 0x3FFF0001);
    expect_irs(9, 16, 0x7FFF);
    EXPECT_EQ(gte_flag(), 0x00400000u);
    gte_put_ir(4096, -2048, 100);
    // With sf 1 the squares lose 12 bits: 2048 * 2048 / 4096 is 1024, and 100 * 100 / 4096 is cut
    // to 2.
    GTE_Execute(0x80428);
    expect_macs(4096, 1024, 2);
    EXPECT_EQ(gte_flag(), 0u);

    // Only the diagonal takes part; the 9s would disturb the sums if other elements were read.
    // MAC1 is 8192*3 + 4096*2 = 32768, one above the IR1 limit.
    const int32_t rt[9] = {4096, 9, 9, 9, 8192, 9, 9, 9, -4096};
    gte_put_matrix(GTE_RT11RT12, rt);
    gte_put_ir(1, 2, 3);
    EXPECT_EQ(GTE_Execute(0x0C), 1);
    expect_macs(32768, -16384, 0);
    expect_irs(0x7FFF, -16384, 0);
    EXPECT_EQ(gte_flag(), 0x81000000u);
    gte_put_ir(4096, 4096, 4096);
    GTE_Execute(0x8000C);
    expect_macs(12288, -8192, -4096);
}

TEST_F(GteCommands, GeneralPurposeInterpolation)
{
    GTE_WriteData(gte_rgb(0, 0, 0, 0x40), GTE_RGBC);
    GTE_WriteData(2048, GTE_IR0);
    gte_put_ir(4096, 1000, -4096);
    EXPECT_EQ(GTE_Execute(0x19003D), 1); // GPF
    expect_macs(2048, 500, -2048);
    expect_irs(2048, 500, -2048);
    EXPECT_EQ(GTE_ReadData(GTE_RGB2), gte_rgb(128, 31, 0, 0x40));
    EXPECT_EQ(gte_flag(), 0x00080000u);

    // GPL adds to the MACs, so known bases replace what GPF left there: 100 + 2048 = 2148, and
    // 2148 / 16 is cut to 134.
    GTE_WriteData(100, GTE_MAC1);
    GTE_WriteData(200, GTE_MAC2);
    GTE_WriteData(300, GTE_MAC3);
    gte_put_ir(4096, 1000, -4096);
    EXPECT_EQ(GTE_Execute(0x1A803E), 1); // GPL
    expect_macs(2148, 700, -1748);
    EXPECT_EQ(GTE_ReadData(GTE_RGB2), gte_rgb(134, 43, 0, 0x40));

    GTE_WriteData(100, GTE_MAC1);
    gte_put_ir(4096, 0, 0);
    GTE_Execute(0x3E); // sf 0: MAC kept unshifted
    // The base is added at the same scale as the product: with sf 0 neither is shifted, so 100
    // counts as 100.
    EXPECT_EQ(gte_data(GTE_MAC1), 100 + 2048 * 4096);
    EXPECT_EQ(gte_data(GTE_IR1), 0x7FFF);
}

} // namespace
