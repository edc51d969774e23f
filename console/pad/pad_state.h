// The pad ports and switches, shared by the pad library's files.
#pragma once

#include <SDL.h>

#include <array>
#include <cstdint>
#include <string_view>

#include "console/pad/pad.h"

struct PadPort {
    int device_index = -1;
    SDL_GameController* controller = nullptr;
    uint8_t* buffer = nullptr;
    uint8_t latch = 0;
    uint32_t tapped = 0; // SDL controller buttons pressed since the last read, by bit
};

inline constexpr int kPadPorts = 2;

struct PadState {
    PadPort ports[kPadPorts];
    const uint8_t* keyboard = nullptr; // SDL's keyboard-state array
    int keyboard_mask = 1;
    bool enabled = false;
    bool hold = false;
    bool system_started = false;
    // Keys pressed since the last read: a tap that begins and ends between two reads
    // leaves SDL's keyboard state as it found it.
    std::array<uint8_t, SDL_NUM_SCANCODES> keys_tapped {};
};

PadState& pad_state(void);

// The maps' defaults.
inline constexpr std::array<int, kPadMapButtons> kPadDefaultKeys = {
    SDL_SCANCODE_X,      SDL_SCANCODE_V,           SDL_SCANCODE_Z,      SDL_SCANCODE_C,     SDL_SCANCODE_LSHIFT,
    SDL_SCANCODE_LCTRL,  SDL_SCANCODE_LEFTBRACKET, SDL_SCANCODE_RSHIFT, SDL_SCANCODE_RCTRL, SDL_SCANCODE_RIGHTBRACKET,
    SDL_SCANCODE_RETURN, SDL_SCANCODE_SPACE,       SDL_SCANCODE_LEFT,   SDL_SCANCODE_RIGHT, SDL_SCANCODE_UP,
    SDL_SCANCODE_DOWN,
};

inline constexpr std::array<int, kPadMapEntries> kPadDefaultController = {
    SDL_CONTROLLER_BUTTON_X,
    SDL_CONTROLLER_BUTTON_B,
    SDL_CONTROLLER_BUTTON_Y,
    SDL_CONTROLLER_BUTTON_A,
    SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
    kPadAxis + SDL_CONTROLLER_AXIS_TRIGGERLEFT,
    SDL_CONTROLLER_BUTTON_LEFTSTICK,
    SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
    kPadAxis + SDL_CONTROLLER_AXIS_TRIGGERRIGHT,
    SDL_CONTROLLER_BUTTON_RIGHTSTICK,
    SDL_CONTROLLER_BUTTON_START,
    SDL_CONTROLLER_BUTTON_BACK,
    SDL_CONTROLLER_BUTTON_DPAD_LEFT,
    SDL_CONTROLLER_BUTTON_DPAD_RIGHT,
    SDL_CONTROLLER_BUTTON_DPAD_UP,
    SDL_CONTROLLER_BUTTON_DPAD_DOWN,
    kPadAxis + SDL_CONTROLLER_AXIS_LEFTX,
    kPadAxis + SDL_CONTROLLER_AXIS_LEFTY,
    kPadAxis + SDL_CONTROLLER_AXIS_RIGHTX,
    kPadAxis + SDL_CONTROLLER_AXIS_RIGHTY,
};

// Adds the controller mappings of the file `name` in the working folder, read only when it
// is a regular file (a link or FIFO in its place is passed over with a log line): the
// mappings SDL added, 0 when there is no such file, -1 when it was passed over.
int pad_add_mapping_file(const char* name);

// Whether one line of a controller database is a mapping in SDL's grammar: a GUID of 32
// hex digits, a printable name, and key:value fields of known keys (buttons and axes bound
// to b3, h0.4, a2, +a1, -a2, a3~ or to nothing; platform, hint, crc, sdk). Nothing else
// reaches SDL.
bool pad_mapping_line_ok(std::string_view line);

// The database's first lines SDL is handed at most; the community's has a few thousand.
inline constexpr int kPadMappingLinesMax = 8192;

struct PadMappingCount {
    int added = 0;   // new mappings SDL took
    int dropped = 0; // lines that failed the check or came past the bound
};

// Hands SDL the checked lines of a database's text, one by one, passing over blank lines,
// # comments and the mappings of other platforms.
PadMappingCount pad_add_mapping_text(std::string_view text);
