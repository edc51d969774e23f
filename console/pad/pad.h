// The console's direct pad interface over SDL game controllers and the keyboard: two pad
// buffers in game memory, rewritten once a frame by the event pump.
//
// A pad buffer: byte 0 status (0 valid), byte 1 id (0x41 digital, 0x73 analog, 0xFF no
// pad), bytes 2-3 the 16 buttons little-endian with 0 = pressed, bytes 4-7 right stick X
// and Y, left stick X and Y (0x80 centre, 0x7F each without a controller).
#pragma once

#include <cstdint>

typedef struct _SDL_GameController SDL_GameController;
union SDL_Event;

// Button bits of a pad buffer.
enum : uint16_t {
    kPadSelect = 1 << 0,
    kPadL3 = 1 << 1,
    kPadR3 = 1 << 2,
    kPadStart = 1 << 3,
    kPadUp = 1 << 4,
    kPadRight = 1 << 5,
    kPadDown = 1 << 6,
    kPadLeft = 1 << 7,
    kPadL2 = 1 << 8,
    kPadR2 = 1 << 9,
    kPadL1 = 1 << 10,
    kPadR1 = 1 << 11,
    kPadTriangle = 1 << 12,
    kPadCircle = 1 << 13,
    kPadCross = 1 << 14,
    kPadSquare = 1 << 15,
};

inline constexpr uint8_t kPadIdDigital = 0x41;
inline constexpr uint8_t kPadIdAnalog = 0x73;
inline constexpr uint8_t kPadIdNone = 0xFF;

// Map entries: the 16 buttons in the order Square, Circle, Triangle, Cross, L1, L2, L3,
// R1, R2, R3, Start, Select, Left, Right, Up, Down; the controller map then has left
// stick X and Y, right stick X and Y. A controller entry is an SDL button number, or
// kPadAxis plus an SDL axis number, plus kPadAxisNegative to read the axis's lower half.
inline constexpr int kPadMapButtons = 16;
inline constexpr int kPadMapEntries = 20;
inline constexpr int kPadAxis = 0x4000;
inline constexpr int kPadAxisNegative = 0x8000;
// The button bit of each map entry.
extern const uint16_t kPadMapBits[kPadMapButtons];

// The console SDK's calls.
void PadInitDirect(uint8_t* port1, uint8_t* port2);
void PadStartCom(void);
void PadStopCom(void);
// Port 0x00 or 0x10: 6 when a pad is there, else 0.
int PadGetState(int port);
void PadSetAct(int port, const uint8_t* actuators, int count);

// Fill the keyboard and controller maps with their defaults.
void ZazE_Pad_SetDefaultMaps(void);
// Once: the SDL controller and haptic subsystems and "gamecontrollerdb.txt"; 1 or 0.
int ZazE_Pad_InitSystem(void);
void ZazE_Pad_InitPort(int port, uint8_t* buffer);
// Reads the keyboard and the controllers into the pad buffers (once a frame).
void ZazE_Pad_Update(void);
// A key down or controller button down that reached the game: the next read counts it as
// pressed even when it was let go before (a tap shorter than a frame); other events and
// key repeats are passed over.
void ZazE_Pad_NotePress(const SDL_Event* event);
void ZazE_Pad_ReadController(SDL_GameController* controller, uint8_t* buffer);
// The button bits of the mapped keys that are down (0 = down), or 0xFFFFFFFF without a
// keyboard state.
uint32_t ZazE_Pad_ReadKeyboard(void);
int ZazE_Pad_ReadMapping(SDL_GameController* controller, int entry);
void ZazE_Pad_ReadPort(SDL_GameController* controller, uint8_t* buffer);
int ZazE_Pad_IsConnected(int low_bits, int port);
void ZazE_Pad_Rumble(int low_bits, int port, const uint8_t* bytes, int count);
// A controller was plugged in (SDL device index) or removed (SDL instance id).
void ZazE_Pad_ControllerAdded(int device_index);
void ZazE_Pad_ControllerRemoved(int instance_id);
void ZazE_Pad_ListDevices(void);
void ZazE_Pad_OpenController(int device_index, int port);
void ZazE_Pad_CloseController(int port);

// The ports the keyboard feeds: 1, 2 or 3 (both); 1 at start.
int ZazE_Pad_GetKeyboardPort(void);
void ZazE_Pad_SetKeyboardPort(int port);
// The keyboard pad map: 16 SDL scancodes in map order.
int* ZazE_Pad_KeyboardMap(void);
// The controller pad map: 20 entries in map order.
int* ZazE_Pad_ControllerMap(void);
// While set, the pads report no buttons.
void ZazE_Pad_SetHoldBack(int on);
// Nonzero while any button of an attached controller is down.
int ZazE_Pad_ControllerButtonHeld(void);
