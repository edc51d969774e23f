// The console's graphics library as the game code calls it: a double-buffered screen,
// packet areas and ordering tables, 2D sorting (sprites, lines, prepared polygons, a
// clearing tile), hierarchical coordinates with per-frame caching, the view, flat lights,
// ambient colour and fog, and TMD models sorted as lit or textured polygons.
// Records keep the console's field order; pointers are 64-bit host pointers.
#pragma once

#include "console/geom/types.h"
#include "console/gpu/gpu.h"

#include <cstddef>
#include <cstdint>

// One ordering-table entry is a packet header in host form.
typedef HostTag GsOT_TAG;

struct GsOT {
    uint32_t length; // log2 of the number of entries
    GsOT_TAG* org; // the entries
    uint32_t offset; // depth of entry 0
    uint32_t point; // depth at which GsSortOt places this table in another
    GsOT_TAG* tag; // the entry drawn first
};

struct GsSPRITE {
    uint32_t attribute;
    int16_t x, y;
    uint16_t w, h;
    uint16_t tpage;
    uint8_t u, v;
    int16_t cx, cy;
    uint8_t r, g, b, pad;
    int16_t mx, my;
    int16_t scalex, scaley;
    int32_t rotate; // 4096 per degree
};

struct GsLINE {
    uint32_t attribute;
    int16_t x0, y0, x1, y1;
    uint8_t r, g, b;
};

struct GsGLINE {
    uint32_t attribute;
    int16_t x0, y0, x1, y1;
    uint8_t r0, g0, b0, r1, g1, b1;
};

struct GsIMAGE {
    uint32_t pmode;
    int16_t px, py, pw, ph;
    uint32_t* pixel;
    int16_t cx, cy, cw, ch;
    uint32_t* clut;
};

struct GsCOORDINATE2 {
    uint32_t flag; // 0: coord changed; the frame counter: work is this frame's
    MATRIX coord; // relative to super
    MATRIX work; // cached local-to-world matrix
    void* param;
    GsCOORDINATE2* super;
    GsCOORDINATE2* sub;
};

struct GsRVIEW2 {
    int32_t vpx, vpy, vpz; // view point
    int32_t vrx, vry, vrz; // reference point
    int32_t rz; // twist, 4096 per degree
    GsCOORDINATE2* super;
};

struct GsF_LIGHT {
    int32_t vx, vy, vz;
    uint8_t r, g, b;
};

struct GsFOGPARAM {
    int16_t dqa;
    int16_t pad;
    int32_t dqb;
    uint8_t rfc, gfc, bfc;
};

struct GsDOBJ2 {
    uint32_t attribute;
    GsCOORDINATE2* coord2;
    uint32_t* tmd; // the TMD object record (7 words)
    uint32_t id;
};

static_assert(sizeof(GsSPRITE) == 36 && offsetof(GsSPRITE, rotate) == 32);
static_assert(offsetof(GsSPRITE, cx) == 16 && offsetof(GsSPRITE, mx) == 24);
static_assert(offsetof(GsLINE, r) == 12 && offsetof(GsGLINE, b1) == 17);
static_assert(offsetof(GsOT, org) == 8 && offsetof(GsOT, point) == 20 && offsetof(GsOT, tag) == 24);
static_assert(offsetof(GsIMAGE, pixel) == 16 && offsetof(GsIMAGE, clut) == 32);
static_assert(offsetof(GsCOORDINATE2, coord) == 4 && offsetof(GsCOORDINATE2, work) == 36);
static_assert(offsetof(GsCOORDINATE2, super) == 80 && sizeof(GsCOORDINATE2) == 96);
static_assert(offsetof(GsRVIEW2, rz) == 24 && offsetof(GsRVIEW2, super) == 32);
static_assert(offsetof(GsDOBJ2, tmd) == 16 && offsetof(GsDOBJ2, id) == 24);

// ---- Display buffers and frame ----
void GsInitGraph(uint16_t x_res, uint16_t y_res, uint16_t flags, uint16_t dither, uint16_t vram_mode);
void GsInitGraph2(uint16_t x_res, uint16_t y_res, uint16_t flags, uint16_t dither, uint16_t vram_mode);
void GsDefDispBuff(int16_t x0, int16_t y0, int16_t x1, int16_t y1);
void GsDefDispBuffTwin(int16_t x0, int16_t y0, int16_t x1, int16_t y1);
int GsGetActiveBuff(void);
void GsSetOrign(int16_t x, int16_t y);
void GsSetOrignTwin(int16_t x, int16_t y);
void GsSwapDispBuff(void);
void GsApplyDrawOffset(void);
void GsApplyDrawClip(void);
void GsSyncDisplayArea(void);
// Registers the console-RAM arena: host base, size in bytes, console base address.
void GsSetArenaBase(void* base, uint64_t size, uint32_t console_base);

// State for the game code, the interpolation, diagnostics and tests. The counters' getters
// and setters are for tests alone: they start a case at a wrap or at a chosen count, which
// a run of frames would take hours to reach.
uint32_t GsGetFrameCounter(void); // never 0 after GsInitGraph
uint32_t GsGetSwapCount(void); // wraps
void GsSetFrameCounter(uint32_t value);
void GsSetSwapCount(uint32_t value);
DRAWENV* GsGetDrawEnv(void); // the library's drawing environment
DISPENV* GsGetDispEnv(void); // the library's display environment
void GsGetGteOffset(int16_t* x, int16_t* y); // what the 2D sorts add to positions

// ---- Packet areas and ordering tables ----
void GsSetWorkBase(uint64_t address);
void* GsGetPacketPointer(void);
// Null when the current area cannot hold size more bytes (the caller draws less).
void* GsAllocPacket(size_t size);
GsOT_TAG* GsOtEntry(GsOT* ot, int depth);
void GsLinkPacket(GsOT_TAG* entry, void* packet, int words);
void GsClearOt(uint16_t offset, uint16_t point, GsOT* ot);
GsOT* GsSortOt(GsOT* source, GsOT* destination);
void GsDrawOt(GsOT* ot);
void GsSortClear(uint8_t r, uint8_t g, uint8_t b, GsOT* ot);

// ---- 2D sorting ----
void GsSortFastSprite(GsSPRITE* sprite, GsOT* ot, uint16_t priority);
void GsSortSprite(GsSPRITE* sprite, GsOT* ot, uint16_t priority);
void GsSortSpritePacket(GsSPRITE* sprite, GsOT* ot, uint16_t priority, int x, int y);
void GsSortLine(GsLINE* line, GsOT* ot, uint16_t priority);
void GsSortGLine(GsGLINE* line, GsOT* ot, uint16_t priority);
void GsSortPolyPrim(void* packet, GsOT* ot, uint16_t priority);
void GsGetTimInfo(uint32_t* tim, GsIMAGE* image);

// ---- Coordinates, view, lights and fog ----
void GsInitMatrices(int x_res, int y_res);
void GsInit3D(void);
void GsSetProjection(int h);
int GsGetProjection(void);
void GsSetNearClip(int value);
void GsSetFarClip(int value);
void GsInitCoordinate2(GsCOORDINATE2* super, GsCOORDINATE2* coord);
void GsGetLw(GsCOORDINATE2* coord, MATRIX* out);
void GsGetLws(GsCOORDINATE2* coord, MATRIX* lw, MATRIX* ls);
void GsGetLsOnly(GsCOORDINATE2* coord, MATRIX* ls);
void GsSetLsMatrix(MATRIX* m);
void GsSetLightMatrix(MATRIX* m);
int GsSetRefView2(GsRVIEW2* view);
int GsSetFlatLight(int k, GsF_LIGHT* light);
void GsSetAmbient(int r, int g, int b);
void GsSetLightMode(int mode);
void GsSetFogParam(GsFOGPARAM* fog);

// Library matrices and scalars, for the game code's diagnostics and tests. Only tests read
// them: the library's own state is how they see a setter take effect.
const MATRIX* GsGetWorldScreen(void);
const MATRIX* GsGetAspectIdentity(void);
const MATRIX* GsGetLightDirection(void);
const MATRIX* GsGetLightColour(void);
int GsGetLightMode(void);

// Matrix arithmetic on 16-bit elements with saturated rotation products.
void GsMatrixIdentity(MATRIX* m);
void GsMatrixMul(const MATRIX* a, const MATRIX* b, MATRIX* out);
void GsMatrixTransform(const MATRIX* a, const VECTOR* v, VECTOR* out);
void GsMatrixCompose(const MATRIX* a, MATRIX* b); // b := a o b
void GsMatrixComposeInPlace(MATRIX* a, const MATRIX* b); // a := a o b

// ---- TMD models ----
void GsMapModelingData(uint32_t* flags);
void GsLinkObject4(uint32_t* objects, GsDOBJ2* object, int n);
void GsSortObject4(GsDOBJ2* object, GsOT* ot, int shift, void* work);
