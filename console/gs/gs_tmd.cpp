// TMD models: the object table mapped once, objects linked to GsDOBJ2 records, and each
// object's polygons transformed, culled, lit and sorted through the GTE. TMD data comes
// from the disc and from mods, so every table, index and primitive is checked against the
// data it may read: a bad model draws less, never reads outside its data.
#include "console/gs/gs_internal.h"
#include "console/gs/hooks.h"
#include "console/gs/identity.h"
#include "console/gte/gte.h"

#include <algorithm>

namespace {

// Bits 0 to 5 of each word pick the command, bit 19 selects the 12-bit result shift and bit 10
// sets lm: 0xE80413 is opcode 0x13 with both bits set.
constexpr uint32_t kCmdRtps = 0x180001;
constexpr uint32_t kCmdRtpt = 0x280030;
constexpr uint32_t kCmdNclip = 0x1400006;
constexpr uint32_t kCmdAvsz3 = 0x158002D;
constexpr uint32_t kCmdAvsz4 = 0x168002E;
constexpr uint32_t kCmdNcds = 0xE80413;
constexpr uint32_t kCmdNccs = 0x108041B;
// Words 0, 2 and 4 locate the vertices, normals and primitives; words 1, 3 and 5 count them.
constexpr uint32_t kObjectWords = 7;
constexpr int kLightNone = -1;

bool s_ilen_reported;

// The bytes a model may read: the arena, or (for a host TMD, of no known size) anything,
// with the counts as the only limit.
struct Span {
    uintptr_t lo, hi;
    bool has(const void* p, uint64_t bytes) const
    {
        uintptr_t a = reinterpret_cast<uintptr_t>(p);
        // Comparing with hi - a, once a <= hi holds, avoids the wraparound that a + bytes could
        // have.
        return a >= lo && a <= hi && bytes <= hi - a;
    }
};

Span span_of(const void* p)
{
    if (gs_in_arena(p, 1)) {
        uintptr_t base = reinterpret_cast<uintptr_t>(g_gs_arena.base);
        return {base, base + g_gs_arena.size};
    }
    return {0, UINTPTR_MAX};
}

// A table of the object: its address and how many 8-byte records of it can be read.
struct Table {
    const int16_t* data;
    uint32_t count;
};

Table resolve_table(const uint32_t* object, int word, const Span& span, bool arena)
{
    uint32_t value = object[word];
    const uint8_t* p;
    if (arena) {
        // The unsigned subtraction turns an address below console_base into a huge offset, so one
        // comparison rejects both sides.
        uint32_t offset = value - g_gs_arena.console_base;
        if (offset >= g_gs_arena.size)
            return {nullptr, 0};
        p = g_gs_arena.base + offset;
    } else {
        p = reinterpret_cast<const uint8_t*>(object) + static_cast<int32_t>(value);
    }
    // Primitives vary in length, so word 4 gets count 0 here; GsSortObject4 reads their count
    // itself and checks each one as it walks.
    uint32_t count = word < 4 ? object[word + 1] : 0;
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    if (a < span.lo || a > span.hi || (a & 3))
        return {nullptr, 0};
    count = static_cast<uint32_t>(std::min<uint64_t>(count, (span.hi - a) / 8));
    return {reinterpret_cast<const int16_t*>(p), count};
}

// Counts the words after the header that decode will consume. A lit, textured Gouraud triangle
// (mode 0x34, flag 0) has 3 texture words, no colours and 3 index words, 6 in all.
int expected_words(int mode, int flag, int vertices, int* colours)
{
    bool textured = mode & 4, gouraud = mode & 0x10, lit = !(flag & 1), per_vertex = flag & 4;
    int tex = textured ? vertices : 0;
    int idx;
    if (lit) {
        *colours = textured ? 0 : (per_vertex ? vertices : 1);
        // Gouraud pairs a normal and a vertex in each word. Flat shading packs one normal and the
        // vertices as halfwords, so a triangle's 4 halves take 2 words and a quad's 5 take 3.
        idx = gouraud ? vertices : (vertices == 3 ? 2 : 3);
    } else {
        *colours = (gouraud || per_vertex) ? vertices : 1;
        idx = 2;
    }
    return tex + *colours + idx;
}

// The library's light mode (0 to 3).
int gs_light_mode(void) { return g_gs_matrices.light_mode; }

// Attribute bit 6 turns lighting off and bit 5 lets bit 3 override the library's mode; otherwise
// library modes 2 and 3 act as 0 and 1.
int light_mode_of(uint32_t attribute)
{
    if (attribute & (1u << 6))
        return kLightNone;
    if (attribute & (1u << 5))
        return (attribute >> 3) & 1;
    return gs_light_mode() & 1;
}

// The GTE state of the object's transform, for the interpolation.
struct Transform {
    int32_t rotation[9];
    int32_t translation[3];
    int h;
    int32_t ofx, ofy;
};

Transform read_transform(void)
{
    Transform t;
    for (int k = 0; k < 9; k++) {
        // Two 16-bit elements share a register, the even one in the low half: k = 3 is the high
        // half of GTE_RT13RT21, k = 8 the low half of GTE_RT33.
        uint32_t word = GTE_ReadControl2(GTE_RT11RT12 + k / 2);
        t.rotation[k] = (k & 1) ? static_cast<int16_t>(word >> 16) : static_cast<int16_t>(word);
    }
    for (int i = 0; i < 3; i++)
        t.translation[i] = static_cast<int32_t>(GTE_ReadControl2(GTE_TRX + i));
    t.ofx = static_cast<int32_t>(GTE_ReadControl2(GTE_OFX));
    t.ofy = static_cast<int32_t>(GTE_ReadControl2(GTE_OFY));
    t.h = static_cast<int>(GTE_ReadControl2(GTE_H) & 0xFFFF);
    return t;
}

void load_vertex(int n, const int16_t* v)
{
    GTE_WriteData2(gs_xy(v[0], v[1]), 2 * n);
    GTE_WriteData2(static_cast<uint32_t>(static_cast<int32_t>(v[2])), 2 * n + 1);
}

// GTE_Execute clears FLAG before each command, so this tells about the last one only and must be
// read before the next.
bool gte_error(void) { return GTE_ReadControl2(GTE_FLAG) & 0x80000000u; }

// One decoded polygon primitive.
struct Polygon {
    int vertices;
    bool textured, gouraud;
    uint32_t code;
    uint32_t tex[4];
    uint32_t colour[4];
    uint32_t vertex[4];
    // Left unset for an unlit primitive, for which lighting is false and no normal is read.
    uint32_t normal[4];
};

// Reads texture words, colours and indices; false when an index leaves its table.
bool decode(const uint32_t* w, int mode, int flag, int colours, const Table& vt, const Table& nt, bool lighting,
            Polygon* p)
{
    int n = p->vertices;
    bool lit = !(flag & 1);
    for (int k = 0; k < 4; k++)
        p->tex[k] = 0;
    if (p->textured)
        for (int k = 0; k < n; k++)
            p->tex[k] = *w++;
    for (int k = 0; k < n; k++)
        p->colour[k] = 0x808080;
    if (colours > 0) {
        for (int k = 0; k < n; k++)
            p->colour[k] = w[colours > 1 ? k : 0] & 0xFFFFFF;
        w += colours;
    }
    if (lit && (mode & 0x10)) {
        for (int k = 0; k < n; k++) {
            p->normal[k] = w[k] & 0xFFFF;
            p->vertex[k] = w[k] >> 16;
        }
    } else if (lit) {
        // All four entries are filled because a flat primitive with per-vertex colours is lit
        // vertex by vertex.
        p->normal[0] = p->normal[1] = p->normal[2] = p->normal[3] = w[0] & 0xFFFF;
        uint32_t v[4] = {w[0] >> 16, w[1] & 0xFFFF, w[1] >> 16, n == 4 ? w[2] & 0xFFFF : 0};
        std::copy(v, v + 4, p->vertex);
    } else {
        uint32_t v[4] = {w[0] & 0xFFFF, w[0] >> 16, w[1] & 0xFFFF, w[1] >> 16};
        std::copy(v, v + 4, p->vertex);
    }
    for (int k = 0; k < n; k++) {
        if (p->vertex[k] >= vt.count)
            return false;
        // With lighting off the normals are not read, so a bad normal index does not drop the
        // polygon.
        if (lighting && p->normal[k] >= nt.count)
            return false;
    }
    return true;
}

void light_colours(Polygon* p, const Table& nt, int light_mode)
{
    int n = p->gouraud ? p->vertices : 1;
    for (int k = 0; k < n; k++) {
        load_vertex(0, nt.data + 4 * p->normal[k]);
        GTE_WriteData2(p->code << 24 | p->colour[k], GTE_RGBC);
        // NCDS also blends toward the far colour by IR0, which the polygon's last projection left
        // behind; NCCS does not.
        GTE_Execute(light_mode == 1 ? kCmdNcds : kCmdNccs);
        p->colour[k] = GTE_ReadData2(GTE_RGB2) & 0xFFFFFF;
    }
}

int packet_words(const Polygon& p)
{
    // Must agree with what fill_packet writes, as the packet is allocated from this count: a
    // textured Gouraud quad takes 1 + 4 + 4 + 3 = 12 words.
    return 1 + p.vertices + (p.textured ? p.vertices : 0) + (p.gouraud ? p.vertices - 1 : 0);
}

void fill_packet(void* packet, const Polygon& p, const uint32_t* sxy)
{
    int i = 0;
    setword(packet, i++, p.code << 24 | p.colour[0]);
    for (int k = 0; k < p.vertices; k++) {
        if (p.gouraud && k > 0)
            setword(packet, i++, p.colour[k]);
        setword(packet, i++, sxy[k]);
        if (p.textured)
            setword(packet, i++, k < 2 ? p.tex[k] : p.tex[k] & 0xFFFF);
    }
}

struct SortContext {
    GsOT* ot;
    int shift;
    uint32_t attribute;
    int light_mode;
    Table vertices, normals;
    Transform transform;
};

// Projects, culls, lights and sorts one polygon whose words passed the length check.
void sort_polygon(const SortContext& c, const uint32_t* words, int mode, int flag, int colours)
{
    Polygon p;
    p.vertices = (mode & 8) ? 4 : 3;
    p.textured = mode & 4;
    // Several colours need a Gouraud packet even when mode asks for flat shading.
    p.gouraud = (mode & 0x10) || colours > 1;
    // Attribute bit 30 forces semi-transparency: mode 0x34 then becomes code 0x36.
    p.code = (mode & 3u) | ((c.attribute >> 30) & 1u) << 1 | (p.textured ? 4u : 0u) | (p.vertices == 4 ? 8u : 0u) |
        0x20u | (p.gouraud ? 0x10u : 0u);
    bool lighting = c.light_mode != kLightNone && !(flag & 1);
    if (!decode(words, mode, flag, colours, c.vertices, c.normals, lighting, &p))
        return;
    const int16_t* v[4];
    for (int k = 0; k < p.vertices; k++)
        v[k] = c.vertices.data + 4 * p.vertex[k];
    for (int k = 0; k < 3; k++)
        load_vertex(k, v[k]);
    GTE_Execute(kCmdRtpt);
    if (gte_error())
        return;
    // NCLIP needs RTPT's three screen points still in place, so it must precede the fourth
    // vertex's RTPS. A zero area counts as culled; flag bit 1 keeps both sides.
    GTE_Execute(kCmdNclip);
    if (!(flag & 2) && static_cast<int32_t>(GTE_ReadData2(GTE_MAC0)) <= 0)
        return;
    // Saved before RTPS pushes a fourth point and shifts the first one out.
    uint32_t sxy[4] = {GTE_ReadData2(GTE_SXY0), GTE_ReadData2(GTE_SXY1), GTE_ReadData2(GTE_SXY2), 0};
    if (p.vertices == 4) {
        load_vertex(0, v[3]);
        GTE_Execute(kCmdRtps);
        if (gte_error())
            return;
        sxy[3] = GTE_ReadData2(GTE_SXY2);
        // After the RTPS, SZ0 to SZ3 hold all four depths; a triangle's three sit in SZ1 to SZ3,
        // where AVSZ3 reads them.
        GTE_Execute(kCmdAvsz4);
    } else {
        GTE_Execute(kCmdAvsz3);
    }
    // Signed arithmetic lets a depth below the offset go negative and clamp to entry 0. OTZ 1000,
    // offset 200 and shift 2 give entry 200; a table of length 10 caps entries at 1023.
    int64_t entry = (static_cast<int64_t>(GTE_ReadData2(GTE_OTZ) & 0xFFFF) - c.ot->offset) >> c.shift;
    entry = std::clamp<int64_t>(entry, 0, (int64_t {1} << (c.ot->length & 31)) - 1);
    if (lighting)
        light_colours(&p, c.normals, c.light_mode);
    int n = packet_words(p);
    void* packet = GsAllocPacket(sizeof(HostTag) + 4 * static_cast<size_t>(n));
    if (!packet)
        return;
    fill_packet(packet, p, sxy);
    GsLinkPacket(c.ot->org + entry, packet, n);
    GsModelRecorder record = GsGetNeighbours()->record_model;
    if (record) {
        int16_t model[4][3];
        for (int k = 0; k < p.vertices; k++)
            std::copy(v[k], v[k] + 3, model[k]);
        const Transform& t = c.transform;
        record(packet, p.vertices, model, sxy, t.rotation, t.translation, t.h, t.ofx, t.ofy);
    }
}

} // namespace

void GsMapModelingData(uint32_t* flags)
{
    Span span = span_of(flags);
    if (!span.has(flags, 8) || (flags[0] & 1))
        return;
    // Bit 0 marks the data as mapped; a second pass would add the base again and ruin the
    // addresses.
    flags[0] |= 1;
    uint32_t n = flags[1];
    uint32_t* table = flags + 2;
    // Only objects that lie wholly inside the data are mapped.
    uint64_t room = span.has(table, 0) ? (span.hi - reinterpret_cast<uintptr_t>(table)) / (4 * kObjectWords) : 0;
    n = static_cast<uint32_t>(std::min<uint64_t>(n, room));
    if (n == 0)
        return;
    bool arena = gs_in_arena(table, 4 * kObjectWords);
    uint32_t base = arena
        ? g_gs_arena.console_base + static_cast<uint32_t>(reinterpret_cast<uint8_t*>(table) - g_gs_arena.base)
        : 0;
    for (uint32_t k = 0; k < n; k++) {
        uint32_t* object = table + kObjectWords * k;
        // File offsets count from the table. In the arena they become console addresses;
        // elsewhere, since a 32-bit word need not hold a host pointer, they become relative to
        // their own object. For object 2, offset 100 becomes 44, as the object itself lies 56
        // bytes in.
        uint32_t add = arena ? base : 0u - 28u * k;
        object[0] += add;
        object[2] += add;
        object[4] += add;
    }
}

void GsLinkObject4(uint32_t* objects, GsDOBJ2* object, int n) { object->tmd = objects + kObjectWords * n; }

// The object's transform, screen offset and light matrices must already be in the GTE, for this
// call only reads or uses them.
void GsSortObject4(GsDOBJ2* object, GsOT* ot, int shift, void*)
{
    if (object->attribute & 0x80000000u)
        return;
    const uint32_t* record = object->tmd;
    Span span = span_of(record);
    if (!record || !span.has(record, 4 * kObjectWords))
        return;
    bool arena = gs_in_arena(record, 4 * kObjectWords);
    SortContext c;
    c.ot = ot;
    c.shift = std::clamp(shift, 0, 31);
    c.attribute = object->attribute;
    c.light_mode = light_mode_of(object->attribute);
    c.vertices = resolve_table(record, 0, span, arena);
    c.normals = resolve_table(record, 2, span, arena);
    Table primitives = resolve_table(record, 4, span, arena);
    // Taken once per sort, after the early returns, because the identity depends on how often the
    // record was sorted this frame.
    uint64_t object_id = vorl_smooth_object_id(object);
    c.transform = read_transform();
    const uint32_t* prim = reinterpret_cast<const uint32_t*>(primitives.data);
    uint32_t count = prim ? record[5] : 0;
    for (uint32_t i = 0; i < count; i++) {
        if (!span.has(prim, 4))
            break;
        uint32_t header = prim[0];
        int ilen = (header >> 8) & 0xFF, flag = (header >> 16) & 0xFF, mode = header >> 24;
        const uint32_t* words = prim + 1;
        // Advanced before the checks, so that each continue below moves on to the next primitive.
        prim = words + ilen;
        if (!span.has(words, 4 * static_cast<uint64_t>(ilen)))
            break;
        if ((mode >> 5) != 1)
            continue;
        vorl_smooth_set_primitive(object_id, i);
        int colours;
        int expected = expected_words(mode, flag, (mode & 8) ? 4 : 3, &colours);
        // decode reads by the expected layout, so a primitive of another length is skipped rather
        // than misread.
        if (ilen != expected) {
            if (!s_ilen_reported)
                gs_message("TMD packet mode %02x flag %02x: %d words, expected %d\n", mode, flag, ilen, expected);
            s_ilen_reported = true;
            continue;
        }
        sort_polygon(c, words, mode, flag, colours);
    }
    // Reached after a break too, so that packets allocated later do not carry the last primitive's
    // identity.
    vorl_smooth_set_primitive(0, 0);
}
