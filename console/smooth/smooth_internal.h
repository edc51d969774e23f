// Frame records of smooth motion and the pure arithmetic over them. Nothing here touches
// OpenGL, so the recording and the vertex mover are tested without a display.
#pragma once

#include "console/gpu/parser.h"
#include "console/smooth/smooth.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

#define SMOOTH_MAX_GROUPS 8
#define SMOOTH_CANDIDATES 4
#define SMOOTH_PRECISE_VERTICES 8

// The transform that projected one vertex. h < 0 marks an empty record.
struct SmoothPrecise {
    float rotation[9]; // GTE units, 4096 = 1.0
    float translation[3];
    float h;
    float ofx, ofy; // screen offsets in pixels
    int16_t model[3];
    uint16_t pad;
};
static_assert(sizeof(SmoothPrecise) == 68);

// One parsed primitive of a group.
struct SmoothEntry {
    uint64_t id;
    int32_t first; // first vertex in the group's vertices
    int32_t count;
    int32_t precise; // first precise record (a block of 4 per vertex), -1 none
    uint8_t kind; // 1: stamped by a 2D sort
    uint8_t pad[3];
    float ox, oy; // display offset the parser added to the positions
};
static_assert(sizeof(SmoothEntry) == 32);

// kind -1: screen clear with its rectangle and colour; otherwise a group index.
struct SmoothEvent {
    int32_t kind;
    int32_t x, y, w, h;
    uint8_t r, g, b, pad;
};
static_assert(sizeof(SmoothEvent) == 24);

// One flush of the parser.
struct SmoothGroup {
    std::vector<Vertex> vertices;
    std::vector<Split> splits; // batches 1..n
    std::vector<SmoothEntry> entries;
    std::vector<SmoothPrecise> precise;
    int32_t index;
};

struct SmoothRecord {
    std::vector<SmoothEvent> events;
    SmoothGroup groups[SMOOTH_MAX_GROUPS];
    int group_count;
    uint32_t sequence;
    uint8_t recording, complete, overflow;
    std::vector<uint64_t> uploads; // x | y << 16 | w << 32 | h << 48
};

struct SmoothModel {
    SmoothPrecise records[4];
    uint32_t sxy[4];
    int32_t count;
    uint32_t flush;
};

struct SmoothCacheSlot {
    SmoothPrecise records[SMOOTH_CANDIDATES]; // newest first
    int32_t count;
};

// Where an identity sits in the older record; group -1 when it occurs more than once.
struct SmoothMatch {
    int32_t group, entry;
};
typedef std::unordered_map<uint64_t, SmoothMatch> SmoothMatchMap;

struct SmoothState {
    int enabled;
    uint8_t between;
    uint32_t frame_sequence;
    uint32_t flush_counter;
    SmoothRecord records[2];
    int current;
    std::vector<uint64_t> pending_uploads;
    std::vector<SmoothEntry> work_entries;
    std::vector<SmoothPrecise> work_precise;
    std::unordered_map<uintptr_t, SmoothModel> models;
    std::unordered_map<uint32_t, SmoothCacheSlot> cache[2];
    SmoothMatchMap match;
    uint32_t match_sequence;
    int match_valid;
    std::vector<Vertex> scratch;
    std::vector<Split> drawn; // a group's batches as the in-between image draws them
};

SmoothState* smooth_state(void);
// Back to the state of program start (switch off, everything empty); for tests.
void smooth_reset_all(void);
const SmoothServices* smooth_services(void);

static inline SmoothRecord* smooth_current(void) { return &smooth_state()->records[smooth_state()->current]; }
static inline SmoothRecord* smooth_older(void) { return &smooth_state()->records[smooth_state()->current ^ 1]; }
// Recorders return at once with the switch off or while an in-between image is drawn.
static inline int smooth_recording_allowed(void) { return smooth_state()->enabled && !smooth_state()->between; }

// The recorders with the parser's data handed in: vertices is the parser's array, which
// refinement may adjust in place.
void smooth_record_primitive(const void* packet, const void* primitive, Vertex* vertices, int first, int count,
                             float ox, float oy);
void smooth_record_flush(const Vertex* vertices, int vertex_count, const Split* splits, int split_count);

// Precise records.
SmoothPrecise smooth_make_precise(int vx, int vy, int vz, const int32_t rotation[9], const int32_t translation[3],
                                  int h, int32_t ofx, int32_t ofy);
struct SmoothPoint {
    float x, y, z;
};
SmoothPoint vorl_smooth_camera_point(const SmoothPrecise* record);
// Sets the vertices to the exact re-projection of their first candidates when every one
// lies within 2 pixels of where the parser put it.
void vorl_smooth_refine_vertices(Vertex* vertices, int count, const SmoothPrecise* blocks, float ox, float oy);
// Writes a screen position as integer pixels and 1/128 fractions.
void smooth_set_position(Vertex* v, float x, float y);

// The vertex mover. Builds the identity map of a record; moves the vertices of one new
// group (out holds a copy of its vertices) toward the older record at fraction t.
void smooth_build_match(const SmoothRecord* older, SmoothMatchMap* map);
void smooth_move_group(const SmoothRecord* older, const SmoothRecord* newer, const SmoothMatchMap* map,
                       const SmoothGroup* group, float t, Vertex* out);
// One entry; returns 1 by the precise path, 2 by the screen path, 0 when nothing moved.
int smooth_move_entry(const SmoothRecord* older, const SmoothRecord* newer, const SmoothMatchMap* map,
                      const SmoothGroup* group, const SmoothEntry* e, float t, Vertex* out);
// Screw motion of camera point p0 (transform a) to p1 (transform b) at t: 1 with *out,
// 0 when the relative motion is no rigid one or turns more than the cap.
int smooth_screw_point(const SmoothPrecise* a, const SmoothPrecise* b, SmoothPoint p0, float t, SmoothPoint* out);
