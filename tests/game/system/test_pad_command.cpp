// Pad commands from the port 1 buffer, frame by frame: button priority, sticks, the
// direction pad, and the filter that passes only the first frame of an input.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "console/pad/pad.h"
#include "game/system/pad_command.h"
#include "game/system/game_memory.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_variables.gen.h"

namespace {

// Writes raw pad frames into the port 1 buffer and checks which command pad_read_command leaves in
// pad_command(). run() resets the pad state once, then stores and reads each frame in turn, so the
// filter for held inputs sees the frames as one sequence. Other tests check the state after
// pad_init, the numeric value of each command name, and the grouping of commands into up, down,
// left and right. Frame and analog() describe the input with 1 for pressed, and run() turns that
// into the buffer's form.
u8* pad() { return game_ptr<u8>(VAR_g_pad_buf); }

// One frame of pad data: the pressed buttons (1 = pressed), the id and the sticks.
struct Frame {
    u16 pressed;
    // The default id is that of a digital pad, whose stick bytes are ignored: all four at 0x00
    // still give command 0.
    u8 id = 0x41;
    // In buffer order: right X, right Y, left X, left Y, with 0x80 as the centre.
    u8 sticks[4] = {0x80, 0x80, 0x80, 0x80};
    // 0 marks a frame with data; with 0xFF the buttons are ignored, even a pressed cross.
    u8 status = 0;
};

Frame analog(u8 rx, u8 ry, u8 lx, u8 ly, u16 pressed = 0)
{
    Frame f {pressed, 0x73};
    const u8 s[4] = {rx, ry, lx, ly};
    memcpy(f.sticks, s, 4);
    return f;
}

std::vector<s16> run(const std::vector<Frame>& frames)
{
    // Clears the previous command as well, so the first frame of each run counts as new.
    pad_init();
    std::vector<s16> got;
    for (const Frame& f : frames) {
        u8* p = pad();
        p[0] = f.status;
        p[1] = f.id;
        // The buffer holds 0 for a pressed button, so the mask is inverted: pressed 0x0001 becomes
        // 0xFFFE, stored as FE FF. The cast drops the upper bits that ~ sets after promotion to
        // int.
        const u16 bits = u16(~f.pressed);
        p[2] = u8(bits);
        p[3] = u8(bits >> 8);
        memcpy(p + 4, f.sticks, 4);
        pad_read_command();
        got.push_back(pad_command());
    }
    return got;
}

TEST(PadCommand, HeldInputsPassOnceAndPriorityDecides)
{
    struct Case {
        const char* what;
        // Pairs of buttons pressed together show which one wins. Select with square gives 19, the
        // number named kCmdTriangle, and L2 (14) beats R1 (13), so priority doesn't follow the
        // command numbers.
        std::vector<Frame> frames;
        // One entry per frame. The filter compares the chosen command, not the buttons: cross,
        // then circle added, held, then circle released gives 18, 17, 0, 18, so cross passes again
        // although it was down all along.
        std::vector<s16> commands;
    } cases[] = {
        {"held cross", {{kPadCross}, {kPadCross}, {kPadCross}, {0}, {kPadCross}}, {18, 0, 0, 0, 18}},
        {"circle wins over cross",
         {{kPadCross}, {kPadCross | kPadCircle}, {kPadCross | kPadCircle}, {kPadCross}},
         {18, 17, 0, 18}},
        {"button order",
         {{kPadStart | kPadTriangle},
          {0},
          {kPadSelect | kPadSquare},
          {0},
          {kPadSquare | kPadL1},
          {0},
          {kPadL1 | kPadL2},
          {0},
          {kPadL2 | kPadR1},
          {0},
          {kPadR1 | kPadR2},
          {0},
          {kPadR2 | kPadUp}},
         {20, 0, 19, 0, 21, 0, 12, 0, 14, 0, 13, 0, 9}},
        {"direction pad",
         {{kPadUp | kPadLeft},
          {kPadUp | kPadRight},
          {kPadUp},
          {kPadDown | kPadLeft},
          {kPadDown | kPadRight},
          {kPadDown},
          {kPadLeft | kPadRight},
          {kPadRight},
          {kPadUp | kPadDown}},
         {2, 3, 1, 7, 8, 6, 4, 5, 1}},
        {"no pad data", {{kPadCross, 0x41, {}, 0xFF}, {kPadCross, 0x53}, {kPadCross, 0x23}}, {0, 0, 0}},
        {"sticks of a digital pad", {{0, 0x41, {0x00, 0x00, 0x00, 0x00}}}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c.frames), c.commands);
    }
}

TEST(PadCommand, AnalogSticksBeforeTheDirectionPad)
{
    struct Case {
        // Stick values from 0x50 to 0xB0 count as centred, both ends included: right X at 0x4F
        // gives 12 and at 0x50 gives 0, 0xB0 gives 0 and 0xB1 gives 13. The order is buttons,
        // right X, right Y, left stick, direction pad.
        Frame frame;
        s16 command;
    } cases[] = {
        {analog(0x4F, 0x80, 0x80, 0x80), 12},
        {analog(0x50, 0x80, 0x80, 0x80), 0},
        {analog(0xB0, 0x80, 0x80, 0x80), 0},
        {analog(0xB1, 0x80, 0x80, 0x80), 13},
        {analog(0x80, 0x10, 0x80, 0x80), 10},
        {analog(0x80, 0xF0, 0x80, 0x80), 11},
        {analog(0x10, 0xF0, 0x10, 0x10), 12}, // right X before right Y and the left stick
        {analog(0x80, 0x80, 0x10, 0x10), 2},
        {analog(0x80, 0x80, 0x80, 0x10), 1},
        {analog(0x80, 0x80, 0xF0, 0x10), 3},
        {analog(0x80, 0x80, 0x10, 0xF0), 7},
        {analog(0x80, 0x80, 0x80, 0xF0), 6},
        {analog(0x80, 0x80, 0xF0, 0xF0), 8},
        {analog(0x80, 0x80, 0x10, 0x80), 4},
        {analog(0x80, 0x80, 0xF0, 0x80), 5},
        {analog(0x80, 0x80, 0x60, 0xA0, kPadDown), 6}, // inside the dead zone the pad decides
        {analog(0x80, 0x80, 0xF0, 0x80, kPadLeft), 5}, // the stick wins over the pad
        {analog(0x00, 0x80, 0x80, 0x80, kPadCircle), 17}, // buttons win over the sticks
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.frame.sticks[0]) << " " << int(c.frame.sticks[1]) << " "
                                        << int(c.frame.sticks[2]) << " " << int(c.frame.sticks[3]));
        // Each case is a run of its own, so a command equal to the one before isn't filtered out.
        EXPECT_EQ(run({c.frame}), std::vector<s16> {c.command});
    }
}

TEST(PadCommand, InitSetsUpBothBuffersForThePads)
{
    u8* p = pad();
    // 44 bytes cover port 1's buffer and the first 8 bytes of port 2's, which starts at 36. Zeros
    // here and the 5s below differ from what is checked, so old values can't pass for the work of
    // pad_init.
    memset(p, 0, 44);
    pad_command() = 5;
    game_var<s16>(VAR_g_pad_prev_command) = 5;
    pad_init();
    EXPECT_EQ(pad_command(), 0);
    EXPECT_EQ(game_var<s16>(VAR_g_pad_prev_command), 0);
    EXPECT_EQ(p[1], 0x41);
    EXPECT_EQ(p[36 + 1], 0xFF) << "port 2's buffer lies 36 bytes on";
    // Buttons are stored inverted, so 0xFF means that none in this byte is pressed.
    EXPECT_EQ(p[2], 0xFF);
    EXPECT_EQ(p[4], 0x80);
}

// The names are the game's numbers: the screens and saved scripts compare with these.
TEST(PadCommand, NamesCarryTheGamesValues)
{
    const struct {
        PadCommand name;
        int value;
    } table[] = {
        {kCmdNone, 0},          {kCmdUp, 1},          {kCmdUpLeft, 2},   {kCmdUpRight, 3},
        {kCmdLeft, 4},          {kCmdRight, 5},       {kCmdDown, 6},     {kCmdDownLeft, 7},
        {kCmdDownRight, 8},     {kCmdR2, 9},          {kCmdRightStickUp, 10}, {kCmdRightStickDown, 11},
        {kCmdL1, 12},           {kCmdR1, 13},         {kCmdL2, 14},      {kCmdLevelUp, 15},
        {kCmdLevelDown, 16},    {kCmdCircle, 17},     {kCmdCross, 18},   {kCmdTriangle, 19},
        {kCmdStart, 20},        {kCmdSquare, 21},
    };
    for (const auto& row : table)
        EXPECT_EQ(static_cast<int>(row.name), row.value);
}

} // namespace

// The menus (the title's, the special scene's choice, the prompt) take each diagonal as its
// vertical half: every command, one by one, against the four groups the screens ask for.
TEST(PadCommand, DiagonalsCountAsTheirVerticalAndSidewaysHalves)
{
    struct Groups {
        bool up, down, left, right;
    };
    for (int c = 0; c <= kCmdSquare; ++c) {
        SCOPED_TRACE(c);
        // Commands without a case keep all four false. That includes the right stick's up and down
        // (10 and 11), which must not move a menu.
        Groups want {false, false, false, false};
        switch (c) {
        case kCmdUp: want = {true, false, false, false}; break;
        case kCmdUpLeft: want = {true, false, true, false}; break;
        case kCmdUpRight: want = {true, false, false, true}; break;
        case kCmdRight: want = {false, false, false, true}; break;
        case kCmdDown: want = {false, true, false, false}; break;
        case kCmdDownLeft: want = {false, true, true, false}; break;
        case kCmdDownRight: want = {false, true, false, true}; break;
        case kCmdLeft: want = {false, false, true, false}; break;
        default: break;
        }
        EXPECT_EQ(pad_cmd_up(c), want.up);
        EXPECT_EQ(pad_cmd_down(c), want.down);
        EXPECT_EQ(pad_cmd_left(c), want.left);
        EXPECT_EQ(pad_cmd_right(c), want.right);
    }
}
