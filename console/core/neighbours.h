// Functions of neighbouring modules that the core calls. Until a module lands, its
// functions have temporary bodies in standin_<module>.cpp here.
#pragma once

// Renderer: window and OpenGL context (1 on success, 0 after logging); VRAM, textures
// and shaders (1 or 0); teardown at exit.
int GR_InitialiseRender(const char* title, int width, int height, int fullscreen);
int GR_InitialisePSX(void);
void GR_Shutdown(void);

// Pads: fill the keyboard and controller maps with their defaults, then start the
// controller subsystem (1 or 0).
void ZazE_Pad_SetDefaultMaps(void);
int ZazE_Pad_InitSystem(void);

// Frame interpolation: present an in-between image at fraction t of a VSync wait;
// 1 when an image was presented.
int vorl_smooth_draw_between(float t);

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

// Frame interpolation: the record of one presented frame begins and ends with the scene;
// the switch is the setting "smooth".
void vorl_smooth_frame_begin(void);
void vorl_smooth_frame_end(void);
void vorl_smooth_set_enabled(int on);

// The event pump's scene bracket into the GPU library's backend table.
void ZazE_InstallSceneBracket(void);
