// A scene with every primitive kind the parser draws, for the picture test and the
// renderer benchmark.
#pragma once

// Loads the scene's texture pages and colour tables into VRAM.
void gl_scene_prepare(void);
// Sorts the scene into one packet list and draws it (DrawOTag); frame moves it a little.
void gl_scene_draw(int frame);
// Primitives in the scene.
int gl_scene_primitives(void);
