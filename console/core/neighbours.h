// Functions of neighbouring modules that the core calls: the renderer's and smooth
// motion's through their own headers, the rest here. Until a module lands, its
// functions have temporary bodies in standin_<module>.cpp here.
#pragma once

#include "console/gpu/renderer.h"
#include "console/smooth/smooth.h"

// Pads: fill the keyboard and controller maps with their defaults, then start the
// controller subsystem (1 or 0).
void ZazE_Pad_SetDefaultMaps(void);
int ZazE_Pad_InitSystem(void);

// Pads, as the event pump and the host's frame hook use them.
// Reads the keyboard and the controllers into the pads' state.
void ZazE_Pad_Update(void);
// A controller was plugged in (SDL device index) or removed (SDL instance id).
void ZazE_Pad_ControllerAdded(int device_index);
void ZazE_Pad_ControllerRemoved(int instance_id);
// Port the keyboard feeds: 1, 2 or 3 (both); 1 at start.
int ZazE_Pad_GetKeyboardPort(void);
void ZazE_Pad_SetKeyboardPort(int port);
// The keyboard pad map: 16 SDL scancodes in the console's button order (Square, Circle,
// Triangle, Cross, L1, L2, L3, R1, R2, R3, Start, Select, Left, Right, Up, Down).
int* ZazE_Pad_KeyboardMap(void);
// While set, the pads report no input.
void ZazE_Pad_SetHoldBack(int on);
// Nonzero while any of the 21 buttons of an attached controller is down.
int ZazE_Pad_ControllerButtonHeld(void);
