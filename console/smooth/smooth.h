// Smooth motion: while the game waits two or more vertical blanks, images between the
// frame on screen and the frame about to be presented. Every drawn frame is recorded as
// the parser built it; an in-between image redraws the newer frame with each object
// moved back toward where the older frame had it. Main thread only.
#pragma once

#include <cstdint>

struct Vertex;
struct Split;

// The switch (the setting "smooth"); turning it on also installs the recorders into the
// GTE, the graphics library and the GPU library.
void vorl_smooth_set_enabled(int on);
// Puts the recorders into the GTE's projection note, the graphics library's model hook
// and the GPU library's backend table (keeping every other entry). Safe to repeat.
void vorl_smooth_install(void);

// Scene bracket: a frame record opens when a scene begins and is complete when it ends.
void vorl_smooth_frame_begin(void);
void vorl_smooth_frame_end(void);

// Recorders.
void vorl_smooth_record_upload(uint16_t x, uint16_t y, uint16_t w, uint16_t h);
void vorl_smooth_record_clear(int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b);
// After each parsed primitive: its packet, the primitive inside it and the vertices it
// added to the parser's vertex array.
void vorl_smooth_record_packet(const void* packet, const void* primitive, int first, int count);
// After a flush has drawn its batches.
void vorl_smooth_record_batches(void);
// Empties the lists of the parser's walk in progress.
void vorl_smooth_record_reset(void);
// One sorted TMD polygon (3 or 4 vertices) and the transform that projected it.
void vorl_smooth_record_model(const void* packet, int count, const int16_t (*model)[3], const uint32_t* sxy,
                              const int32_t rotation[9], const int32_t translation[3], int h, int32_t ofx, int32_t ofy);
// One vertex projected by the GTE (RTPS, RTPT).
void vorl_smooth_note_projection(int sx, int sy, int vx, int vy, int vz, const int32_t rotation[9],
                                 const int32_t translation[3], int h, int32_t ofx, int32_t ofy);

// Presents an in-between image at fraction t (0 < t < 1) of the wait; 1 when it did.
int vorl_smooth_draw_between(float t);

// What drawing an in-between image needs from the renderer and the GPU library. The
// default table is the OpenGL renderer's; tests install their own. Null entries fall
// back to the default ones.
struct SmoothServices {
    void (*save_background)(void);
    int (*snapshot_vram)(int k);
    uint32_t (*vram_texture)(uint32_t texture, int k);
    void (*begin_frame)(void);
    void (*present_frame)(void);
    void (*set_screen_viewport)(void);
    void (*swap_window)(void);
    void (*update_vertex_buffer)(const Vertex* vertices, int n);
    void (*draw_split)(const Split* split);
    void (*clear_rect)(int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b);
    int (*batches_pending)(void); // the parser holds batches not yet flushed
    int (*drawing_on_screen)(void); // the renderer's last batch went to the screen target
    void (*draw_hook)(void); // the host's per-image hook (the overlay)
    // A group's batches in order, neighbours joined where they can be; a table that
    // gives draw_split without it has its batches drawn one by one.
    void (*draw_splits)(const Split* splits, int n);
};
// Null restores the default table. Only tests install another: they watch what the
// interpolation would draw without a window.
void vorl_smooth_set_services(const SmoothServices* services);
