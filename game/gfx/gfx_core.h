// game/gfx: the graphics core and the widgets drawn with it: font, polygon sprites, message
// boxes, menu grid, spinner, the loading animation with the background pictures it shows
// while they load, and the screen asking for the other disc.
// The game's graphics core: the ordering tables of the two display buffers, and the
// model, coordinate, vertex-morph and curve routines with which the game's screens build
// and move their 3D models. The registered part of the core (gfx_init, gfx_frame_begin
// and gfx_frame_end, the camera, lights, fog, colour-table fades and tim_upload) is
// reached through game_functions.gen.h.
#pragma once

#include <cstdint>

#include "console/geom/types.h"
#include "console/gs/gs.h"
#include "game/registry/game_types.h"

// The 3D ordering table of display buffer `index` (g_ot[index]) and its 2D table
// (g_ot_2d[index]), which the frame's end draws over everything of the 3D one. Only the
// lowest bit of the index counts.
GsOT* gfx_ot(int index);
GsOT* gfx_ot_2d(int index);
// Links the 2D table of buffer `index` in at entry 0 of its 3D table, once between two
// frame beginnings: a table linked in twice loops into itself, and drawing it never ends.
void gfx_link_2d(int index);

// A point on the 320 x 240 screen.
struct ScreenPoint {
    s16 x, y;
};

// A bare coordinate with the rotation its matrix is built from.
struct TurnedCoord {
    GsCOORDINATE2 coord;
    SVECTOR rotation;
};

// ---- Models (GameModel and ModelPair are in game_types.h) ----

// Maps the TMD (at its ID word) and points the model at its object table and count.
void model_map_tmd(u32* tmd, GameModel* model);
// Gives the model the next id, links its object to the TMD's last object, and hangs its
// coordinate from parent when parent is not null.
void model_link_objects(GameModel* model, GsCOORDINATE2* parent);
// A root coordinate and no rotation.
void model_init_coord(GameModel* model);
// The coordinate's matrix from the rotation, its translation kept; marked changed.
void model_update_matrix(GameModel* model);
void coord_update_matrix(TurnedCoord* coord);
void model_pair_update_matrices(ModelPair* pair);
void coord_init_parent(GsCOORDINATE2* coord, GsCOORDINATE2* parent);
void model_pair_init_coords(ModelPair* pair, GsCOORDINATE2* parent);
// Sorts the model's object into the table, lit through its own world matrix.
void model_sort(GameModel* model, GsOT ot);
// Where the coordinate's origin lands on the screen.
void model_project_origin(GameModel* model, ScreenPoint* out);
void coord_project_origin(GsCOORDINATE2* coord, ScreenPoint* out);
void model_pair_project_origins(ModelPair* pair, ScreenPoint* a, ScreenPoint* b);

// Vertex and normal `index` of a TMD object mapped in console memory (7-word object
// record). An index outside console memory reads zeros and writes nothing.
void tmd_get_vertex(int index, SVECTOR* vertex, const u32* object);
void tmd_set_vertex(int index, const SVECTOR* vertex, const u32* object);
void tmd_get_normal(int index, SVECTOR* normal, const u32* object);
void tmd_set_normal(int index, const SVECTOR* normal, const u32* object);

// The VRAM rectangles of a picture's pixels and colour table (w and h 0 when it has none),
// read only within the memory the picture lies in. 0 when not even the pixels' rectangle
// can be read.
int tim_rects(const u32* tim, RECT* image, RECT* clut);

// ---- Sprites ----

// A sprite's fields as the screens set them: zeroed, then the place, size, texture page,
// texel corner, colour table, attribute and rotation centre given, colour 128 (as drawn)
// and scale 1.
void sprite_init(GsSPRITE* s, s16 x, s16 y, u16 w, u16 h, u16 tpage, u8 u, u8 v, s16 cx, s16 cy, u32 attribute,
                 s16 mx = 0, s16 my = 0);

// ---- The text window ----

// The box on the 320 x 240 screen that the text window's pieces took in the console's
// frame `frame` (ZazE_CompletedFrames() while they were sorted), for the overlay to keep
// subtitles off it; false when the window drew nothing in that frame or later.
bool text_window_drawn_since(uint32_t frame, int* x0, int* y0, int* x1, int* y1);

// ---- Vertex morphs and curves ----

// At most this many vertices morph at once (the entries of g_interp_deltas).
inline constexpr int kMorphVertices = 256;
// Steps `count` vertices from current toward target over `frames` calls of morph_step.
void morph_start(const SVECTOR* target, const SVECTOR* current, int frames, int count);
void morph_step(SVECTOR* vertices);

struct CurvePoint {
    double x, y, z;
};
// out[k] = in[k] times the binomial coefficient C(n - 1, k).
void bezier_weight_points(int n, const CurvePoint* in, CurvePoint* out);
// The point at t of the curve of n (1 to 12) weighted points.
void bezier_eval(int n, const CurvePoint* points, CurvePoint* out, double t);

// 1 when the point lies more than `margin` outside the screen (x = -margin counts as out).
int screen_point_outside(const ScreenPoint* point, int margin);
