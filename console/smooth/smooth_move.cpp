// The vertex mover: every primitive of the newer frame that the older frame drew under
// the same identity is moved back toward its older place, by the exact transforms where
// both frames have them, else on screen within a short distance.
#include "console/smooth/smooth_internal.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Places the vertices of a group between two recorded frames, with t 0 at the older place and t 1
// at the newer. An identity map built from the older record leads a new entry to its old
// counterpart; blending by transforms is tried first, plain screen blending second. Both paths
// check the whole entry before they write, so a primitive moves as a unit or stays put. The caller
// fills out with the newer vertices beforehand, because an entry that is refused keeps what is
// there. The map has to be built from the same older record that is passed to the mover.
#define SMOOTH_PRECISE_REACH 400
// Both reaches are limits per axis, and the limit itself passes: a step of 96 pixels is still
// blended on screen, one of 97 is not.
#define SMOOTH_SCREEN_REACH 96
#define SMOOTH_CONSISTENT_PIXELS 2.0f

void smooth_build_match(const SmoothRecord* older, SmoothMatchMap* map)
{
    map->clear();
    for (int g = 0; g < older->group_count; g++) {
        const std::vector<SmoothEntry>& entries = older->groups[g].entries;
        for (size_t k = 0; k < entries.size(); k++) {
            // emplace leaves an existing key alone and returns its place, so a second sighting of
            // an id overwrites it with -1, and a third finds the mark and sets it again. Erasing
            // the key instead would make a third sighting look unique.
            auto placed = map->emplace(entries[k].id, SmoothMatch {g, static_cast<int32_t>(k)});
            if (!placed.second)
                placed.first->second = SmoothMatch {-1, -1};
        }
    }
}

// The sign of first is tested before the cast to size_t, which would turn a negative index into a
// huge one.
static int vertices_inside(const SmoothGroup* g, const SmoothEntry* e)
{
    return e->first >= 0 && e->count >= 1 && static_cast<size_t>(e->first) + e->count <= g->vertices.size();
}

// The bound on count also protects the fixed arrays in move_precise. An entry of 3 vertices with
// precise 12 needs records 12 to 23, so the group must hold at least 24.
static int precise_inside(const SmoothGroup* g, const SmoothEntry* e)
{
    return e->precise >= 0 && e->count <= SMOOTH_PRECISE_VERTICES &&
        static_cast<size_t>(e->precise) + static_cast<size_t>(e->count) * SMOOTH_CANDIDATES <= g->precise.size();
}

// Null stands for an empty slot, and callers skip it. For an entry with precise 12, vertex 2 and
// candidate 1 give record 12 + 8 + 1 = 21.
static const SmoothPrecise* candidate(const SmoothGroup* g, const SmoothEntry* e, int vertex, int c)
{
    const SmoothPrecise* r = &g->precise[e->precise + vertex * SMOOTH_CANDIDATES + c];
    return r->h < 0 ? nullptr : r;
}

// A distance for ranking pairs, not a physical measure. Rotation elements count 4096 to the unit,
// so a change of one full unit in one element weighs 1024, as much as a shift of 1024.
static float transform_cost(const SmoothPrecise* a, const SmoothPrecise* b)
{
    float cost = std::fabs(a->translation[0] - b->translation[0]) + std::fabs(a->translation[1] - b->translation[1]) +
        std::fabs(a->translation[2] - b->translation[2]);
    float turn = 0;
    for (int i = 0; i < 9; i++)
        turn += std::fabs(a->rotation[i] - b->rotation[i]);
    return cost + 0.25f * turn;
}

static int same_model(const SmoothPrecise* a, const SmoothPrecise* b)
{
    return a->model[0] == b->model[0] && a->model[1] == b->model[1] && a->model[2] == b->model[2];
}

// The pointers reach into the precise vectors of the two groups, so a pair is valid just as long
// as those vectors are unchanged.
struct PrecisePair {
    const SmoothPrecise* old_rec;
    const SmoothPrecise* new_rec;
    int old_vertex; // the old vertex the projection is checked against
    int screw; // 1: both share the model vertex
};

// The transform pair of new vertex j: the same model vertex under the most similar
// transforms, or else the nearest camera points of vertex j in both frames.
static int choose_pair(const SmoothGroup* og, const SmoothEntry* o, const SmoothGroup* ng, const SmoothEntry* e, int j,
                       PrecisePair* pair)
{
    int n = e->count;
    float best = 0;
    int found = 0;
    for (int i = 0; i < n; i++)
        for (int oc = 0; oc < SMOOTH_CANDIDATES; oc++) {
            const SmoothPrecise* a = candidate(og, o, i, oc);
            if (!a)
                continue;
            for (int nc = 0; nc < SMOOTH_CANDIDATES; nc++) {
                const SmoothPrecise* b = candidate(ng, e, j, nc);
                if (!b || !same_model(a, b))
                    continue;
                // The half point settles near ties in favour of the same position in the
                // primitive. A quad holds its shared corners twice, and under identical transforms
                // the copy at i == j costs 0 while the other costs 0.5.
                float cost = (i != j ? 0.5f : 0.0f) + transform_cost(a, b);
                if (!found || cost < best) {
                    best = cost;
                    *pair = PrecisePair {a, b, i, 1};
                    found = 1;
                }
            }
        }
    if (found)
        return 1;
    // With no model vertex in common there is no rigid motion to recover, so only old vertex j is
    // considered and screw is 0, which makes move_precise blend the camera points in a straight
    // line.
    for (int oc = 0; oc < SMOOTH_CANDIDATES; oc++) {
        const SmoothPrecise* a = candidate(og, o, j, oc);
        if (!a)
            continue;
        SmoothPoint pa = vorl_smooth_camera_point(a);
        for (int nc = 0; nc < SMOOTH_CANDIDATES; nc++) {
            const SmoothPrecise* b = candidate(ng, e, j, nc);
            if (!b)
                continue;
            SmoothPoint pb = vorl_smooth_camera_point(b);
            float cost = std::fabs(pa.x - pb.x) + std::fabs(pa.y - pb.y) + std::fabs(pa.z - pb.z);
            if (!found || cost < best) {
                best = cost;
                *pair = PrecisePair {a, b, j, 0};
                found = 1;
            }
        }
    }
    return found;
}

// Each frame's vertices carry that frame's display offset. With double buffering the
// GTE's screen offset alternates between the frames and the display offset makes up for
// it, so the older projection is placed with the older entry's offset and the sum of
// both offsets is what moves in between.
static int projects_near(const SmoothPrecise* r, SmoothPoint p, const SmoothEntry* placed, const Vertex* v)
{
    // Perspective divide; the caller has already made sure that p.z is at least 1. With h 320, p.x
    // 100 and p.z 640 the point lies 50 pixels right of the screen offset.
    float x = r->h * p.x / p.z + r->ofx + placed->ox;
    float y = r->h * p.y / p.z + r->ofy + placed->oy;
    return std::fabs(x - v->x) <= SMOOTH_CONSISTENT_PIXELS && std::fabs(y - v->y) <= SMOOTH_CONSISTENT_PIXELS;
}

static int move_precise(const SmoothGroup* og, const SmoothEntry* o, const SmoothGroup* ng, const SmoothEntry* e,
                        float t, Vertex* out)
{
    int n = e->count;
    float sx[SMOOTH_PRECISE_VERTICES], sy[SMOOTH_PRECISE_VERTICES];
    const Vertex* ov = &og->vertices[o->first];
    const Vertex* nv = &ng->vertices[e->first];
    for (int j = 0; j < n; j++) {
        // A jump this long also exceeds the shorter reach of move_screen, which is tried next, so
        // such an entry stays at its new place.
        if (std::abs(nv[j].x - ov[j].x) > SMOOTH_PRECISE_REACH || std::abs(nv[j].y - ov[j].y) > SMOOTH_PRECISE_REACH)
            return 0;
        PrecisePair pair;
        if (!choose_pair(og, o, ng, e, j, &pair))
            return 0;
        SmoothPoint p0 = vorl_smooth_camera_point(pair.old_rec), p1 = vorl_smooth_camera_point(pair.new_rec), p;
        if (pair.screw) {
            if (!smooth_screw_point(pair.old_rec, pair.new_rec, p0, t, &p))
                return 0;
        } else {
            p = {p0.x + (p1.x - p0.x) * t, p0.y + (p1.y - p0.y) * t, p0.z + (p1.z - p0.z) * t};
        }
        // The tests are negated so that a NaN depth is refused too. They come before the divisions
        // by z here and in projects_near.
        if (!(p.z >= 1.0f) || !(p0.z >= 1.0f) || !(p1.z >= 1.0f))
            return 0;
        // A pair is trusted only if its transforms reproduce what both frames drew. The old side
        // is compared with old_vertex, which can differ from j when the model vertex was found at
        // another corner.
        if (!projects_near(pair.old_rec, p0, o, &ov[pair.old_vertex]) || !projects_near(pair.new_rec, p1, e, &nv[j]))
            return 0;
        const SmoothPrecise* a = pair.old_rec;
        const SmoothPrecise* b = pair.new_rec;
        float h = a->h + (b->h - a->h) * t;
        // The sums are blended, not the parts: 120 + 240 in the older frame and 360 + 0 in the
        // newer both give 360, so swapping display buffers causes no drift.
        float x0 = a->ofx + o->ox, x1 = b->ofx + e->ox, y0 = a->ofy + o->oy, y1 = b->ofy + e->oy;
        sx[j] = h * p.x / p.z + (x0 + (x1 - x0) * t);
        sy[j] = h * p.y / p.z + (y0 + (y1 - y0) * t);
    }
    // Writing waits until the last vertex has passed, since a return of 0 sends the entry on to
    // move_screen with out still untouched.
    for (int j = 0; j < n; j++)
        smooth_set_position(&out[e->first + j], sx[j], sy[j]);
    return 1;
}

// The rectangle's far edge is exclusive and the texel box's is inclusive: an upload at x 64 with
// width 32 covers 64 to 95 and misses a box that starts at 96.
static int touches(uint64_t rect, int x0, int y0, int x1, int y1)
{
    int x = static_cast<int>(rect & 0xFFFF), y = static_cast<int>((rect >> 16) & 0xFFFF);
    int w = static_cast<int>((rect >> 32) & 0xFFFF), h = static_cast<int>(rect >> 48);
    return x <= x1 && x0 < x + w && y <= y1 && y0 < y + h;
}

// A textured entry whose texels were uploaded again in either frame may show another
// picture now; moving it would slide the wrong image.
static int texture_reuploaded(const SmoothRecord* older, const SmoothRecord* newer, const Vertex* v, int n)
{
    int u0 = 255, v0 = 255, u1 = 0, v1 = 0;
    for (int k = 0; k < n; k++) {
        u0 = v[k].u < u0 ? v[k].u : u0;
        v0 = v[k].v < v0 ? v[k].v : v0;
        u1 = v[k].u > u1 ? v[k].u : u1;
        v1 = v[k].v > v1 ? v[k].v : v1;
    }
    // Texture coordinates that are zero at all vertices are taken to mean no texture, so uploads
    // do not hold the entry back.
    if (u1 == 0 && v1 == 0)
        return 0;
    // Only the page's base bits place it; the others are blending and colour depth.
    int px = (v[0].page & 0xF) * 64, py = ((v[0].page >> 4) & 1) * 256;
    for (const SmoothRecord* r : {older, newer})
        for (uint64_t rect : r->uploads)
            if (touches(rect, px + u0, py + v0, px + u1, py + v1))
                return 1;
    return 0;
}

static int move_screen(const SmoothRecord* older, const SmoothRecord* newer, const SmoothGroup* og,
                       const SmoothEntry* o, const SmoothGroup* ng, const SmoothEntry* e, float t, Vertex* out)
{
    int n = e->count;
    const Vertex* ov = &og->vertices[o->first];
    const Vertex* nv = &ng->vertices[e->first];
    for (int k = 0; k < n; k++)
        if (std::abs(nv[k].x - ov[k].x) > SMOOTH_SCREEN_REACH || std::abs(nv[k].y - ov[k].y) > SMOOTH_SCREEN_REACH)
            return 0;
    if (texture_reuploaded(older, newer, nv, n))
        return 0;
    // For a 2D sort the same identity can carry another picture, as in an animation step. Any
    // change of texture coordinates, page or palette keeps the entry at its new place.
    if (e->kind == 1)
        for (int k = 0; k < n; k++)
            if (nv[k].u != ov[k].u || nv[k].v != ov[k].v || nv[k].page != ov[k].page || nv[k].clut != ov[k].clut)
                return 0;
    // Blends whole pixels and leaves the rest to the fraction: 100 to 107 at t 0.5 gives 103.5,
    // stored as pixel 103 with fraction 64.
    for (int k = 0; k < n; k++)
        smooth_set_position(&out[e->first + k], ov[k].x + (nv[k].x - ov[k].x) * t, ov[k].y + (nv[k].y - ov[k].y) * t);
    return 2;
}

int smooth_move_entry(const SmoothRecord* older, const SmoothRecord* newer, const SmoothMatchMap* map,
                      const SmoothGroup* group, const SmoothEntry* e, float t, Vertex* out)
{
    auto it = map->find(e->id);
    if (it == map->end() || it->second.group < 0 || it->second.group >= older->group_count)
        return 0;
    const SmoothGroup* og = &older->groups[it->second.group];
    if (it->second.entry < 0 || static_cast<size_t>(it->second.entry) >= og->entries.size())
        return 0;
    const SmoothEntry* o = &og->entries[it->second.entry];
    // Equal counts let vertex k of one entry stand for vertex k of the other. The range checks on
    // vertices come first because precise_inside relies on count being positive.
    if (o->count != e->count || !vertices_inside(og, o) || !vertices_inside(group, e))
        return 0;
    if (precise_inside(og, o) && precise_inside(group, e) && move_precise(og, o, group, e, t, out))
        return 1;
    return move_screen(older, newer, og, o, group, e, t, out);
}

void smooth_move_group(const SmoothRecord* older, const SmoothRecord* newer, const SmoothMatchMap* map,
                       const SmoothGroup* group, float t, Vertex* out)
{
    for (const SmoothEntry& e : group->entries)
        smooth_move_entry(older, newer, map, group, &e, t, out);
}
