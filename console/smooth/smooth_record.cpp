// Recording a frame as the parser builds it: the identity and display offset of every
// primitive, the exact transforms behind its vertices where the GTE or a TMD model gave
// them, and a copy of each flush.
#include "console/gs/identity.h"
#include "console/smooth/smooth_internal.h"

#include "base/saturate.h"

#include <cmath>
#include <cstring>

// Builds the record of a frame while the parser runs. Projections are noted in a cache keyed by
// screen position and model polygons in a table keyed by packet address; a parsed primitive looks
// up its vertices there, model first, and adds an entry with four transform slots per vertex to
// the work lists. A flush copies those lists and the vertices into the next group and advances the
// flush counter. The counter's low bit picks one of two caches, so a projection can be found in
// its own flush and the following one. Flushing leaves the work lists filled; the separate reset
// empties them and has to run before the next batch is recorded.
SmoothPrecise smooth_make_precise(int vx, int vy, int vz, const int32_t rotation[9], const int32_t translation[3],
                                  int h, int32_t ofx, int32_t ofy)
{
    // Zero-filled first: records are compared whole, padding included.
    SmoothPrecise r;
    memset(&r, 0, sizeof r);
    for (int i = 0; i < 9; i++)
        r.rotation[i] = static_cast<float>(rotation[i]);
    for (int i = 0; i < 3; i++)
        r.translation[i] = static_cast<float>(translation[i]);
    r.h = static_cast<float>(h);
    // The offsets arrive as 16.16 fixed point: 10485760 becomes 160 pixels.
    r.ofx = static_cast<float>(ofx) / 65536.0f;
    r.ofy = static_cast<float>(ofy) / 65536.0f;
    r.model[0] = static_cast<int16_t>(vx);
    r.model[1] = static_cast<int16_t>(vy);
    r.model[2] = static_cast<int16_t>(vz);
    return r;
}

// Filler for unused slots. Readers recognise it by the negative h and ignore the rest.
static SmoothPrecise smooth_empty_precise(void)
{
    SmoothPrecise r;
    memset(&r, 0, sizeof r);
    r.h = -1.0f;
    return r;
}

// Row times model vertex plus translation, in camera space before any projection. A row of 4096,
// 0, 0 with model x 100 and translation 50 gives 150.
SmoothPoint vorl_smooth_camera_point(const SmoothPrecise* r)
{
    float m[3] = {static_cast<float>(r->model[0]), static_cast<float>(r->model[1]), static_cast<float>(r->model[2])};
    SmoothPoint p;
    float* out[3] = {&p.x, &p.y, &p.z};
    for (int row = 0; row < 3; row++) {
        const float* rot = &r->rotation[row * 3];
        *out[row] =
            (rot[0] / 4096.0f) * m[0] + (rot[1] / 4096.0f) * m[1] + (rot[2] / 4096.0f) * m[2] + r->translation[row];
    }
    return p;
}

void smooth_set_position(Vertex* v, float x, float y)
{
    x = base_clamp16_real(x);
    y = base_clamp16_real(y);
    // Rounding down keeps the fraction from going negative: -2.25 becomes pixel -3 with fraction
    // 96. The limit of 127 is needed because a value just below a whole number can round up to
    // 128, which int8_t cannot hold.
    float fx = std::floor(x), fy = std::floor(y);
    v->x = static_cast<int16_t>(fx);
    v->y = static_cast<int16_t>(fy);
    v->frac_x = static_cast<int8_t>(static_cast<int>(std::fmin((x - fx) * 128.0f, 127.0f)));
    v->frac_y = static_cast<int8_t>(static_cast<int>(std::fmin((y - fy) * 128.0f, 127.0f)));
}

void vorl_smooth_refine_vertices(Vertex* vertices, int count, const SmoothPrecise* blocks, float ox, float oy)
{
    if (count > SMOOTH_PRECISE_VERTICES)
        return;
    float sx[SMOOTH_PRECISE_VERTICES], sy[SMOOTH_PRECISE_VERTICES];
    for (int k = 0; k < count; k++) {
        // Looks at the first slot of the vertex's block. One empty slot, a depth below 1 or a miss
        // by more than 2 pixels leaves the whole primitive as the parser placed it, so its edges
        // do not bend.
        const SmoothPrecise* r = &blocks[k * SMOOTH_CANDIDATES];
        if (r->h < 0)
            return;
        SmoothPoint p = vorl_smooth_camera_point(r);
        if (!(p.z >= 1.0f))
            return;
        sx[k] = r->h * p.x / p.z + r->ofx + ox;
        sy[k] = r->h * p.y / p.z + r->ofy + oy;
        if (!(std::fabs(sx[k] - vertices[k].x) <= 2.0f) || !(std::fabs(sy[k] - vertices[k].y) <= 2.0f))
            return;
    }
    for (int k = 0; k < count; k++)
        smooth_set_position(&vertices[k], sx[k], sy[k]);
}

// Masking keeps the sign bits of a negative x out of the y half: x -1, y 2 gives 0x0002FFFF.
static uint32_t screen_key(int x, int y)
{
    return (static_cast<uint32_t>(x) & 0xFFFFu) | (static_cast<uint32_t>(y) & 0xFFFFu) << 16;
}

void vorl_smooth_note_projection(int sx, int sy, int vx, int vy, int vz, const int32_t rotation[9],
                                 const int32_t translation[3], int h, int32_t ofx, int32_t ofy)
{
    if (!smooth_recording_allowed())
        return;
    SmoothState* s = smooth_state();
    SmoothPrecise r = smooth_make_precise(vx, vy, vz, rotation, translation, h, ofx, ofy);
    SmoothCacheSlot& slot = s->cache[s->flush_counter & 1][screen_key(sx, sy)];
    // A vertex projected again by the same transform adds nothing; storing it would push a
    // different candidate out of the slot.
    for (int i = 0; i < slot.count; i++)
        if (memcmp(&slot.records[i], &r, sizeof r) == 0)
            return;
    // Makes room at the front. A full slot of 4 keeps 3, drops its oldest record and ends at 4
    // again.
    int keep = slot.count < SMOOTH_CANDIDATES - 1 ? slot.count : SMOOTH_CANDIDATES - 1;
    memmove(&slot.records[1], &slot.records[0], sizeof(SmoothPrecise) * keep);
    slot.records[0] = r;
    slot.count = keep + 1;
}

void vorl_smooth_record_model(const void* packet, int count, const int16_t (*model)[3], const uint32_t* sxy,
                              const int32_t rotation[9], const int32_t translation[3], int h, int32_t ofx, int32_t ofy)
{
    if (!smooth_recording_allowed())
        return;
    SmoothState* s = smooth_state();
    // Recording the same packet address again overwrites the earlier model, and flush tells
    // model_order how old this one is.
    SmoothModel& m = s->models[reinterpret_cast<uintptr_t>(packet)];
    m.count = count;
    m.flush = s->flush_counter;
    for (int k = 0; k < count && k < 4; k++) {
        m.records[k] = smooth_make_precise(model[k][0], model[k][1], model[k][2], rotation, translation, h, ofx, ofy);
        m.sxy[k] = sxy[k];
    }
}

// The cast through int16_t restores the sign, so 0xFFFF reads as -1.
static int sxy_x(uint32_t w) { return static_cast<int16_t>(w & 0xFFFFu); }
static int sxy_y(uint32_t w) { return static_cast<int16_t>(w >> 16); }

// A TMD polygon sorted this flush or the one before, parsed in the order its packet
// holds: triangles as 0, 1, 2, quads as two triangles 0, 1, 2 and 1, 2, 3.
static int model_order(const SmoothModel& m, const Vertex* v, int n, int ox, int oy, const int** order)
{
    static const int tri[3] = {0, 1, 2};
    static const int quad[6] = {0, 1, 2, 1, 2, 3};
    uint32_t fc = smooth_state()->flush_counter;
    if (m.flush != fc && m.flush != fc - 1)
        return 0;
    if (m.count == 3 && n == 3)
        *order = tri;
    else if (m.count == 4 && n == 6)
        *order = quad;
    else
        return 0;
    // Every parsed corner must sit on its stored pixel: in a quad, vertex 3 is compared with
    // corner 1 and vertex 5 with corner 3. This rejects an address that has since been reused for
    // a polygon elsewhere.
    for (int i = 0; i < n; i++) {
        uint32_t w = m.sxy[(*order)[i]];
        if (v[i].x - ox != sxy_x(w) || v[i].y - oy != sxy_y(w))
            return 0;
    }
    return 1;
}

// Accepts a null slot and continues from *found, so two calls fill one block: 3 records from the
// first slot leave room for 1 from the second.
static void append_cache_candidates(const SmoothCacheSlot* slot, int* found, SmoothPrecise* block)
{
    for (int i = 0; slot && i < slot->count && *found < SMOOTH_CANDIDATES; i++)
        block[(*found)++] = slot->records[i];
}

static const SmoothCacheSlot* find_slot(const std::unordered_map<uint32_t, SmoothCacheSlot>& cache, uint32_t key)
{
    auto it = cache.find(key);
    return it == cache.end() ? nullptr : &it->second;
}

void smooth_record_primitive(const void* packet, const void* primitive, Vertex* vertices, int first, int count,
                             float ox, float oy)
{
    if (!smooth_recording_allowed() || count < 1)
        return;
    SmoothState* s = smooth_state();
    if (!smooth_current()->recording)
        return;
    uint64_t stamped = vorl_smooth_packet_id(packet);
    uintptr_t p = reinterpret_cast<uintptr_t>(packet), q = reinterpret_cast<uintptr_t>(primitive);
    // Adding the offset within the packet gives several primitives under one stamp separate ids.
    // Without a stamp the address alone is the identity, so it has to be the same in both frames
    // to match; the odd multiplier spreads the bits without merging two addresses.
    uint64_t id = stamped ? stamped + static_cast<uint64_t>(q - p) : static_cast<uint64_t>(q) * 0x9E3779B97F4A7C15ull;
    Vertex* v = &vertices[first];
    int iox = static_cast<int>(ox), ioy = static_cast<int>(oy);
    int32_t j = static_cast<int32_t>(s->work_precise.size());
    SmoothEntry e;
    memset(&e, 0, sizeof e);
    e.id = id;
    e.first = first;
    e.count = count;
    e.ox = ox;
    e.oy = oy;

    auto model = s->models.find(q);
    const int* order = nullptr;
    if (model != s->models.end() && model_order(model->second, v, count, iox, ioy, &order)) {
        // The model gives one certain transform per vertex. Three empty slots follow it because
        // readers step through the records four at a time.
        for (int i = 0; i < count; i++) {
            s->work_precise.push_back(model->second.records[order[i]]);
            for (int c = 1; c < SMOOTH_CANDIDATES; c++)
                s->work_precise.push_back(smooth_empty_precise());
        }
        e.precise = j;
        s->work_entries.push_back(e);
        vorl_smooth_refine_vertices(v, count, &s->work_precise[j], ox, oy);
        return;
    }

    if (count <= SMOOTH_PRECISE_VERTICES) {
        unsigned parity = s->flush_counter & 1;
        for (int i = 0; i < count && j >= 0; i++) {
            SmoothPrecise block[SMOOTH_CANDIDATES];
            int found = 0;
            uint32_t key = screen_key(v[i].x - iox, v[i].y - ioy);
            // The current flush's cache goes first, so its records lead the block and refinement
            // uses them. The other cache serves vertices projected before a flush but parsed after
            // it.
            append_cache_candidates(find_slot(s->cache[parity], key), &found, block);
            append_cache_candidates(find_slot(s->cache[parity ^ 1], key), &found, block);
            // One vertex without a transform rules out the precise path for the whole entry. If
            // the third vertex fails, the 8 records already added are cut off again and precise
            // becomes -1.
            if (found == 0) {
                s->work_precise.resize(j);
                j = -1;
                break;
            }
            for (int c = found; c < SMOOTH_CANDIDATES; c++)
                block[c] = smooth_empty_precise();
            s->work_precise.insert(s->work_precise.end(), block, block + SMOOTH_CANDIDATES);
        }
    } else {
        j = -1;
    }
    e.precise = j;
    e.kind = stamped ? static_cast<uint8_t>(vorl_smooth_packet_kind(packet)) : 0;
    s->work_entries.push_back(e);
    // Refinement comes last because it can change the whole pixel, for example 100 to 99 for an
    // exact 99.8, and the lookups above need the parser's own pixel. By now work_precise has also
    // stopped growing, so the pointer into it holds.
    if (j >= 0)
        vorl_smooth_refine_vertices(v, count, &s->work_precise[j], ox, oy);
}

// The caches and models stay, since primitives parsed after a flush may still need them.
void vorl_smooth_record_reset(void)
{
    SmoothState* s = smooth_state();
    s->work_entries.clear();
    s->work_precise.clear();
}

void smooth_record_flush(const Vertex* vertices, int vertex_count, const Split* splits, int split_count)
{
    if (!smooth_recording_allowed())
        return;
    SmoothState* s = smooth_state();
    SmoothRecord* r = smooth_current();
    if (!r->recording || vertex_count < 1)
        return;
    // A flush beyond the eighth group is marked and dropped whole, and the flush counter stays
    // where it is.
    if (r->group_count == SMOOTH_MAX_GROUPS) {
        r->overflow = 1;
        return;
    }
    int index = r->group_count;
    SmoothGroup* g = &r->groups[index];
    g->vertices.assign(vertices, vertices + vertex_count);
    // Element 0 is skipped, so the array must hold split_count + 1 elements: a count of 2 copies
    // elements 1 and 2.
    g->splits.assign(splits + 1, splits + 1 + (split_count > 0 ? split_count : 0));
    g->entries = s->work_entries;
    g->precise = s->work_precise;
    g->index = index;
    // The counter moves before the clear. That empties the cache from two flushes ago; in the
    // other order the one just filled would be lost.
    s->flush_counter++;
    s->cache[s->flush_counter & 1].clear();
    smooth_services()->snapshot_vram(index);
    r->events.push_back(SmoothEvent {index, 0, 0, 0, 0, 0, 0, 0, 0});
    r->group_count++;
}
