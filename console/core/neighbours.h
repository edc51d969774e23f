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
