// The pad buffers as SDL's virtual game controllers and the keyboard drive them: the
// mapping of every button and stick, the analog switch, hot-plug, the keyboard map and
// rumble.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "console/pad/pad.h"
#include "console/pad/pad_state.h"
#include "base/text_shown.h"
#include "tests/support/hang_guard.h"

namespace {

struct Rumble {
    int low = -1, high = -1, calls = 0;
};

int on_rumble(void* user, Uint16 low, Uint16 high)
{
    auto* r = static_cast<Rumble*>(user);
    r->low = low;
    r->high = high;
    ++r->calls;
    return 0;
}

// A virtual game controller: attached, opened for setting its inputs, triggers at rest.
struct VirtualPad {
    int device = -1;
    SDL_Joystick* joystick = nullptr;
    Rumble rumble;

    explicit VirtualPad(const char* name)
    {
        SDL_VirtualJoystickDesc desc;
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = name;
        desc.userdata = &rumble;
        desc.Rumble = on_rumble;
        device = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(device, 0) << SDL_GetError();
        joystick = SDL_JoystickOpen(device);
        EXPECT_NE(joystick, nullptr) << SDL_GetError();
        axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
        axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
    }
    ~VirtualPad() { unplug(); }
    void unplug()
    {
        if (!joystick)
            return;
        const SDL_JoystickID id = SDL_JoystickInstanceID(joystick);
        SDL_JoystickClose(joystick);
        joystick = nullptr;
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            if (SDL_JoystickGetDeviceInstanceID(i) == id)
                SDL_JoystickDetachVirtual(i);
        }
    }
    void button(int b, bool down) { SDL_JoystickSetVirtualButton(joystick, b, down ? 1 : 0); }
    void axis(int a, int value) { SDL_JoystickSetVirtualAxis(joystick, a, Sint16(value)); }
};

// What the console layer's event pump does with hot-plug events and presses.
void pump_events()
{
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        ZazE_Pad_NotePress(&e);
        if (e.type == SDL_CONTROLLERDEVICEADDED)
            ZazE_Pad_ControllerAdded(e.cdevice.which);
        else if (e.type == SDL_CONTROLLERDEVICEREMOVED)
            ZazE_Pad_ControllerRemoved(e.cdevice.which);
    }
}

uint8_t* keyboard() { return const_cast<uint8_t*>(SDL_GetKeyboardState(nullptr)); }

// The pad system starts once per process, as in the program; each test starts from the
// default maps and ports with no controller attached, and leaves none behind.
class Pads : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
        ASSERT_EQ(ZazE_Pad_InitSystem(), 1);
    }
    void SetUp() override
    {
        ZazE_Pad_SetDefaultMaps();
        ZazE_Pad_SetKeyboardPort(1);
        ZazE_Pad_SetHoldBack(0);
        memset(buffers, 0, sizeof buffers);
        PadInitDirect(buffers[0], buffers[1]);
        PadStartCom();
        pump_events();
    }
    void TearDown() override
    {
        memset(keyboard(), 0, SDL_NUM_SCANCODES);
        // The test's controllers are detached by now: their removal frees the ports.
        pump_events();
        EXPECT_EQ(SDL_NumJoysticks(), 0);
    }
    // One frame; the buttons of a port (1 = pressed, unlike the buffer).
    void frame() { ZazE_Pad_Update(); }
    uint16_t pressed(int port) const { return uint16_t(~(buffers[port][2] | buffers[port][3] << 8)); }

    uint8_t buffers[2][8];
};

TEST_F(Pads, PortsBeforeAnyController)
{
    EXPECT_EQ(buffers[0][1], kPadIdDigital);
    EXPECT_EQ(buffers[1][1], kPadIdNone);
    for (int i = 4; i < 8; ++i)
        EXPECT_EQ(buffers[0][i], 0x80);
    EXPECT_EQ(PadGetState(0x00), 6);
    EXPECT_EQ(PadGetState(0x10), 0);
    buffers[0][0] = 0xFF;
    frame();
    EXPECT_EQ(pressed(0), 0);
    EXPECT_EQ(buffers[0][0], 0xFF) << "status stays until a key merges in";
    for (int i = 4; i < 8; ++i)
        EXPECT_EQ(buffers[0][i], 0x7F);
}

TEST_F(Pads, EveryMappedInputSetsItsButtonAndTheSticksTheirBytes)
{
    VirtualPad pad("first");
    pump_events();
    struct Case {
        int input; // a controller button, or kPadAxis + a trigger axis
        uint16_t bit;
    } cases[] = {
        {SDL_CONTROLLER_BUTTON_X, kPadSquare},
        {SDL_CONTROLLER_BUTTON_B, kPadCircle},
        {SDL_CONTROLLER_BUTTON_Y, kPadTriangle},
        {SDL_CONTROLLER_BUTTON_A, kPadCross},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, kPadL1},
        {kPadAxis + SDL_CONTROLLER_AXIS_TRIGGERLEFT, kPadL2},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, kPadL3},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kPadR1},
        {kPadAxis + SDL_CONTROLLER_AXIS_TRIGGERRIGHT, kPadR2},
        {SDL_CONTROLLER_BUTTON_RIGHTSTICK, kPadR3},
        {SDL_CONTROLLER_BUTTON_START, kPadStart},
        {SDL_CONTROLLER_BUTTON_BACK, kPadSelect},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, kPadLeft},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kPadRight},
        {SDL_CONTROLLER_BUTTON_DPAD_UP, kPadUp},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, kPadDown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        if (c.input & kPadAxis)
            pad.axis(c.input - kPadAxis, 32767);
        else
            pad.button(c.input, true);
        frame();
        EXPECT_EQ(pressed(0), c.bit);
        if (c.input & kPadAxis)
            pad.axis(c.input - kPadAxis, -32768);
        else
            pad.button(c.input, false);
        frame();
        EXPECT_EQ(pressed(0), 0);
    }
    // Stick bytes: value / 256 (towards zero) + 128; right stick first in the buffer.
    pad.axis(SDL_CONTROLLER_AXIS_RIGHTX, 12345);
    pad.axis(SDL_CONTROLLER_AXIS_RIGHTY, -12345);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTY, 32767);
    frame();
    EXPECT_EQ(buffers[0][4], 176);
    EXPECT_EQ(buffers[0][5], 80);
    EXPECT_EQ(buffers[0][6], 0);
    EXPECT_EQ(buffers[0][7], 255);
    EXPECT_EQ(pressed(0), 0) << "sticks press no buttons";
}

TEST_F(Pads, AHalfAxisCountsOnlyBeyondItsThreshold)
{
    VirtualPad pad("first");
    pump_events();
    ZazE_Pad_ControllerMap()[14] = kPadAxis + kPadAxisNegative + SDL_CONTROLLER_AXIS_LEFTY; // Up
    struct Case {
        int value;
        bool up;
    } cases[] = {{0, false}, {-16384, false}, {-16385, true}, {-32768, true}, {16385, false}, {-400, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        pad.axis(SDL_CONTROLLER_AXIS_LEFTY, c.value);
        frame();
        EXPECT_EQ(pressed(0) == kPadUp, c.up) << pressed(0);
    }
}

TEST_F(Pads, SelectAndStartSwitchAnalogModeOncePerPress)
{
    VirtualPad pad("first");
    pump_events();
    std::vector<uint8_t> ids;
    for (int press = 0; press < 2; ++press) {
        pad.button(SDL_CONTROLLER_BUTTON_BACK, true);
        pad.button(SDL_CONTROLLER_BUTTON_START, true);
        pad.button(SDL_CONTROLLER_BUTTON_A, true);
        for (int held = 0; held < 3; ++held) {
            frame();
            ids.push_back(buffers[0][1]);
            EXPECT_EQ(pressed(0), 0) << "nothing while both are held";
        }
        pad.button(SDL_CONTROLLER_BUTTON_BACK, false);
        frame();
        EXPECT_EQ(pressed(0), kPadStart | kPadCross);
        pad.button(SDL_CONTROLLER_BUTTON_START, false);
        pad.button(SDL_CONTROLLER_BUTTON_A, false);
        frame();
    }
    EXPECT_EQ(ids, (std::vector<uint8_t> {0x73, 0x73, 0x73, 0x41, 0x41, 0x41}));
}

TEST_F(Pads, HotPlugFillsPortOneThenTwoAndIgnoresAThird)
{
    EXPECT_EQ(PadGetState(0x10), 0);
    VirtualPad one("one");
    pump_events();
    EXPECT_EQ(PadGetState(0x10), 0);
    ::testing::internal::CaptureStdout();
    VirtualPad two("two");
    pump_events();
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[Zaz-E] Controller 'two' on port 2\n"), std::string::npos) << log;
    EXPECT_EQ(PadGetState(0x10), 6);
    VirtualPad three("three");
    pump_events();

    two.button(SDL_CONTROLLER_BUTTON_B, true);
    three.button(SDL_CONTROLLER_BUTTON_Y, true);
    frame();
    EXPECT_EQ(pressed(0), 0);
    EXPECT_EQ(pressed(1), kPadCircle) << "the third controller feeds nothing";
    EXPECT_EQ(ZazE_Pad_ControllerButtonHeld(), 1);

    ::testing::internal::CaptureStdout();
    one.unplug();
    pump_events();
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("[Zaz-E] Controller removed from port 1\n"),
              std::string::npos);
    EXPECT_EQ(PadGetState(0x00), 6) << "port 1 always answers";
    frame();
    EXPECT_EQ(buffers[0][4], 0x7F);
    VirtualPad four("four");
    pump_events();
    four.button(SDL_CONTROLLER_BUTTON_X, true);
    frame();
    EXPECT_EQ(pressed(0), kPadSquare) << "the freed port 1 takes the next controller";
    two.unplug();
    pump_events();
    EXPECT_EQ(PadGetState(0x10), 0);
}

TEST_F(Pads, KeyboardMergesIntoTheKeyboardPorts)
{
    const int defaults[16] = {27, 25, 29, 6, 225, 224, 47, 229, 228, 48, 40, 44, 80, 79, 82, 81};
    EXPECT_EQ(std::vector<int>(ZazE_Pad_KeyboardMap(), ZazE_Pad_KeyboardMap() + 16),
              std::vector<int>(defaults, defaults + 16));
    struct Case {
        int scancode;
        uint16_t bit;
    } keys[] = {{SDL_SCANCODE_X, kPadSquare},     {SDL_SCANCODE_C, kPadCross}, {SDL_SCANCODE_RETURN, kPadStart},
                {SDL_SCANCODE_SPACE, kPadSelect}, {SDL_SCANCODE_UP, kPadUp},   {SDL_SCANCODE_RCTRL, kPadR2}};
    buffers[0][0] = 0xFF;
    for (const Case& k : keys) {
        SCOPED_TRACE(k.scancode);
        keyboard()[k.scancode] = 1;
        frame();
        EXPECT_EQ(pressed(0), k.bit);
        EXPECT_EQ(buffers[0][0], 0);
        EXPECT_EQ(buffers[0][1], kPadIdDigital);
        EXPECT_EQ(buffers[0][4], 0x7F);
        EXPECT_EQ(pressed(1), 0) << "port 2 is not fed by default";
        keyboard()[k.scancode] = 0;
    }

    // A rebound key, and port 2 fed as well: it turns digital without a controller.
    ZazE_Pad_KeyboardMap()[3] = SDL_SCANCODE_K;
    ZazE_Pad_SetKeyboardPort(3);
    keyboard()[SDL_SCANCODE_C] = 1;
    frame();
    EXPECT_EQ(pressed(0), 0);
    keyboard()[SDL_SCANCODE_K] = 1;
    frame();
    EXPECT_EQ(pressed(0), kPadCross);
    EXPECT_EQ(pressed(1), kPadCross);
    EXPECT_EQ(buffers[1][1], kPadIdDigital);
    EXPECT_EQ(PadGetState(0x10), 0);

    // While the overlay holds the input nothing reaches the game.
    ZazE_Pad_SetHoldBack(1);
    frame();
    EXPECT_EQ(pressed(0), 0);
    ZazE_Pad_SetHoldBack(0);
    frame();
    EXPECT_EQ(pressed(0), kPadCross);
    PadStopCom();
    keyboard()[SDL_SCANCODE_K] = 0;
    frame();
    EXPECT_EQ(pressed(0), kPadCross) << "a stopped pad keeps its last state";
}

// A press and its release as events, SDL's state left as it was: a tap that began and
// ended between two of the game's reads.
void tap(Uint32 down, Uint32 up, const SDL_Event& fields)
{
    SDL_Event e = fields;
    e.type = down;
    SDL_PushEvent(&e);
    e.type = up;
    SDL_PushEvent(&e);
    pump_events();
}

SDL_Event key_event(SDL_Scancode code)
{
    SDL_Event e {};
    e.key.keysym.scancode = code;
    return e;
}

// A tap shorter than a frame counts once, at the next read, from the keyboard and from a
// controller; one made while the pads are held back (the menu open) does not.
TEST_F(Pads, ATapBetweenTwoReadsCountsOnce)
{
    tap(SDL_KEYDOWN, SDL_KEYUP, key_event(SDL_SCANCODE_Z));
    EXPECT_EQ(keyboard()[SDL_SCANCODE_Z], 0);
    frame();
    EXPECT_EQ(pressed(0), kPadTriangle) << "a keyboard tap was lost";
    frame();
    EXPECT_EQ(pressed(0), 0) << "a tap counts once";

    VirtualPad pad("tapped");
    pump_events();
    SDL_Event button {};
    button.cbutton.which = SDL_JoystickInstanceID(pad.joystick);
    button.cbutton.button = SDL_CONTROLLER_BUTTON_Y;
    tap(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLERBUTTONUP, button);
    frame();
    EXPECT_EQ(pressed(0), kPadTriangle) << "a controller tap was lost";
    frame();
    EXPECT_EQ(pressed(0), 0);

    ZazE_Pad_SetHoldBack(1);
    tap(SDL_KEYDOWN, SDL_KEYUP, key_event(SDL_SCANCODE_Z));
    tap(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLERBUTTONUP, button);
    frame();
    ZazE_Pad_SetHoldBack(0);
    frame();
    EXPECT_EQ(pressed(0), 0) << "a tap while held back reached the game";

    // A key's repeats are no new press.
    SDL_Event repeat = key_event(SDL_SCANCODE_Z);
    repeat.type = SDL_KEYDOWN;
    repeat.key.repeat = 1;
    SDL_PushEvent(&repeat);
    pump_events();
    frame();
    EXPECT_EQ(pressed(0), 0);
}

TEST_F(Pads, AKeyTurnsAnAnalogControllerDigital)
{
    VirtualPad pad("first");
    pump_events();
    pad.button(SDL_CONTROLLER_BUTTON_BACK, true);
    pad.button(SDL_CONTROLLER_BUTTON_START, true);
    frame();
    pad.button(SDL_CONTROLLER_BUTTON_BACK, false);
    pad.button(SDL_CONTROLLER_BUTTON_START, false);
    frame();
    ASSERT_EQ(buffers[0][1], kPadIdAnalog);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    pad.button(SDL_CONTROLLER_BUTTON_B, true);
    keyboard()[SDL_SCANCODE_Z] = 1;
    frame();
    EXPECT_EQ(buffers[0][1], kPadIdDigital);
    EXPECT_EQ(pressed(0), kPadCircle | kPadTriangle);
    EXPECT_EQ(buffers[0][6], 255) << "the controller's sticks stay";
}

TEST_F(Pads, RumbleScalesTheActuatorBytes)
{
    VirtualPad pad("first");
    pump_events();
    struct Case {
        std::vector<uint8_t> bytes;
        int low, high;
    } cases[] = {
        {{1, 16}, 4096, 4096},
        {{255, 100}, 25500, 65025},
        {{17, 0}, 0, 4335},
        {{2, 200}, 0, 4096},
    };
    int calls = 0;
    for (size_t i = 0; i < 4; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        // The last case sends one byte only: the large motor is off.
        PadSetAct(0x00, c.bytes.data(), i == 3 ? 1 : 2);
        EXPECT_EQ(pad.rumble.calls, ++calls);
        EXPECT_EQ(pad.rumble.low, c.low);
        EXPECT_EQ(pad.rumble.high, c.high);
    }
    PadSetAct(0x00, cases[0].bytes.data(), 0);
    EXPECT_EQ(pad.rumble.calls, calls) << "count 0 does nothing";
    PadSetAct(0x10, cases[0].bytes.data(), 2);
    EXPECT_EQ(pad.rumble.calls, calls) << "no controller on port 2";
}

} // namespace

// The controller database is read by name from the working folder, where anything may
// stand: a link (to a file or folder, absolute or relative) or a FIFO is passed over
// without waiting, and a regular file's mappings reach SDL as bytes.
TEST_F(Pads, TheControllerDatabaseIsReadOnlyWhenItIsARegularFile)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("vorl-pad-db-" + std::to_string(getpid()));
    fs::create_directories(dir / "outside/dir");
    const std::string mapping = "03000000ffff00001111000000000000,Planted Pad,a:b0,b:b1,x:b2,y:b3,platform:Linux,\n";
    std::ofstream(dir / "outside/db.txt") << mapping;
    const std::string name = (dir / "gamecontrollerdb.txt").string();
    struct Case {
        const char* what;
        std::string target; // of a link; "fifo" or "file" otherwise
        int result;
    } cases[] = {
        {"link to a file, absolute", (dir / "outside/db.txt").string(), -1},
        {"link to a file, relative", "outside/db.txt", -1},
        {"link to a folder, absolute", (dir / "outside/dir").string(), -1},
        {"link to a folder, relative", "outside/dir", -1},
        {"a FIFO", "fifo", -1},
        {"nothing", "none", 0},
        {"a regular file", "file", 1},
    };
    for (const Case& c : cases) {
        VORL_HANG_CASE(c.what);
        fs::remove(name);
        if (c.target == "fifo")
            ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
        else if (c.target == "file")
            std::ofstream(name) << mapping;
        else if (c.target != "none")
            fs::create_symlink(c.target, name);
        const int added = pad_add_mapping_file(name.c_str());
        if (c.result > 0) {
            EXPECT_GE(added, 0) << "0 when an earlier run of the test added it";
            char* known =
                SDL_GameControllerMappingForGUID(SDL_JoystickGetGUIDFromString("03000000ffff00001111000000000000"));
            EXPECT_NE(known, nullptr);
            EXPECT_NE(std::string(known ? known : "").find("Planted Pad"), std::string::npos);
            SDL_free(known);
        } else {
            EXPECT_EQ(added, c.result);
        }
    }
    fs::remove_all(dir);
}

// Each line of the database passes the check only in SDL's grammar; whatever else a
// shared file holds is dropped before SDL parses it.
namespace {

// A mapping of valid shape, its start followed by bindings ("a:b0," and "a:b10,"), of
// exactly `length` bytes: only the line's own bound can refuse it.
std::string of_length(std::string line, size_t length)
{
    while (line.size() + 5 < length && (length - line.size()) % 5 != 0)
        line += "a:b10,";
    while (line.size() < length)
        line += "a:b0,";
    return line;
}

} // namespace

TEST(PadMappingLine, OnlyLinesInTheMappingGrammarPass)
{
    const std::string guid = "03000000de2800000112000011010000";
    const std::string long_name(129, 'n');
    struct Case {
        std::string line;
        bool ok;
    } cases[] = {
        {guid + ",Steam Controller,a:b0,b:b1,x:b2,y:b3,back:b6,start:b7,guide:b8,platform:Linux,", true},
        {guid + ",Pad,dpup:h0.1,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,leftx:a0,lefty:a1", true},
        {guid + ",Pad,lefttrigger:+a2,righttrigger:-a5,leftx:a0~,+leftx:b4,-lefty:b5,misc1:b15,", true},
        {guid + ",Pad,a:b0,hint:!SDL_GAMECONTROLLER_USE_BUTTON_LABELS:=1,crc:1f2e,sdk>=:21,", true},
        {guid + ",Manette \xc3\xa9tendue,touchpad:b12,paddle4:b19,", true},
        {guid + ",Pad,", false},                                      // no field
        {guid + ",Pad", false},                                       // no field, no comma
        {guid.substr(1) + ",Pad,a:b0,", false},                       // 31 digits
        {"03000000de2800000112000011010g00,Pad,a:b0,", false},        // not hex
        {"default,Pad,a:b0,", false},                                 // SDL's wildcards too
        {guid + ",,a:b0,", false},                                    // no name
        {guid + "," + long_name + ",a:b0,", false},                   // name too long
        {guid + ",Pad\x1b]0;x\x07,a:b0,", false},                     // escape sequence
        {guid + ",Pad\xe2\x80\xae,a:b0,", false},                     // U+202E
        {guid + ",Pad\xc3,a:b0,", false},                             // cut UTF-8
        {guid + ",Pad,a:b0,,b:b1", false},                            // empty field
        {guid + ",Pad,turbo:b0,", false},                             // unknown key
        {guid + ",Pad,a:c0,", false},                                 // unknown element
        {guid + ",Pad,a:b1234,", false},                              // index too long
        {guid + ",Pad,a:b,", false},                                  // no index
        {guid + ",Pad,a:,dpup:h0.7,", true},                          // unbound; two directions
        {guid + ",Pad,dpup:h0.1234,", false},                         // mask too long
        {guid + ",Pad,dpup:h.1,", false},                             // no hat index
        {guid + ",Pad,a:+a1~~,", false},                              // two inversions
        {guid + ",Pad,+a:b0,", false},                                // half of a button
        {guid + ",Pad,a:b0,platform:Lin\tux,", false},                // control byte
        {guid + ",Pad,a:b0,platform:,", false},                       // empty platform
        {guid + ",Pad,a:b0,crc:12345,", false},                       // crc of 5 digits
        {guid + ",Pad,a:b0,hint:SDL_X:=$(rm),", false},               // odd hint value
        {guid + ",Pad,a", false},                                     // field without colon
        {of_length(guid + ",Pad,", 1024), true},                    // at the line bound
        {of_length(guid + ",Pad,", 1025), false},                   // one byte past it
        {guid + ",Pad,a:b0\0,b:b1," + std::string(1, '\0'), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pad_mapping_line_ok(c.line), c.ok) << text_shown(c.line);
}

// SDL's own mappings, written in the grammar the check follows, all pass it: the check is
// no narrower than the mappings players are handed.
TEST_F(Pads, EveryMappingSDLShipsPassesTheCheck)
{
    const int count = SDL_GameControllerNumMappings();
    ASSERT_GT(count, 100) << "SDL's built-in mappings";
    int passed = 0;
    for (int i = 0; i < count; ++i) {
        char* mapping = SDL_GameControllerMappingForIndex(i);
        ASSERT_NE(mapping, nullptr) << i;
        const std::string line = mapping;
        SDL_free(mapping);
        if (line.rfind("xinput,", 0) == 0 || line.rfind("default,", 0) == 0)
            continue; // SDL's wildcards, no controller's
        EXPECT_TRUE(pad_mapping_line_ok(line)) << line;
        ++passed;
    }
    EXPECT_GT(passed, 100);
}

namespace {

bool sdl_knows(const char* guid)
{
    char* known = SDL_GameControllerMappingForGUID(SDL_JoystickGetGUIDFromString(guid));
    SDL_free(known);
    return known != nullptr;
}

} // namespace

// The database's checked lines reach SDL one by one; comments, blank lines and other
// platforms' mappings are passed over unreported, failed lines and those past the bound
// are counted and never reach SDL.
TEST_F(Pads, OnlyCheckedMappingsOfThisPlatformReachSDL)
{
    const std::string platform = SDL_GetPlatform();
    const std::string text = "# a comment\r\n\n"
                             "03000000ffff00002222000000000000,Good Pad,a:b0,b:b1,platform:" + platform + ",\r\n"
                             "03000000ffff00003333000000000000,Other Platform Pad,a:b0,platform:Nowhere,\n"
                             "03000000ffff00004444000000000000,Bad Pad,a:b0,grab:b1,\n"
                             "03000000ffff00005555000000000000,Bad\x1b[2J Pad,a:b0,\n"
                             "03000000ffff00006666000000000000,Last Pad,a:b0";
    const PadMappingCount count = pad_add_mapping_text(text);
    EXPECT_EQ(count.added, 2);
    EXPECT_EQ(count.dropped, 2);
    EXPECT_TRUE(sdl_knows("03000000ffff00002222000000000000"));
    EXPECT_TRUE(sdl_knows("03000000ffff00006666000000000000")) << "a last line without a line feed";
    for (const char* guid : {"03000000ffff00003333000000000000", "03000000ffff00004444000000000000",
                             "03000000ffff00005555000000000000"})
        EXPECT_FALSE(sdl_knows(guid)) << guid;

    std::string bounded;
    for (int i = 0; i < kPadMappingLinesMax; ++i)
        bounded += "03000000ffff00007777000000000000,Same Pad,a:b0,\n";
    bounded += "# comments do not count\n03000000ffff00008888000000000000,One Too Many,a:b0,\n";
    const PadMappingCount past = pad_add_mapping_text(bounded);
    EXPECT_EQ(past.added, 1);
    EXPECT_EQ(past.dropped, 1);
    EXPECT_TRUE(sdl_knows("03000000ffff00007777000000000000"));
    EXPECT_FALSE(sdl_knows("03000000ffff00008888000000000000"));
}
