/*
 * Lets tests observe the graphics library without a renderer, and builds models to feed it.
 * Backend callbacks write into one static log, and gs_test_reset installs them, brings the library
 * to a known state and hands out a reference to that same log, so a later reset also changes what
 * an older reference shows. Finished ordering tables are read back by following the links between
 * tags. The model builder gathers vertices, normals and primitives separately and joins them only
 * at the end, so its table offsets hold just for what has been added so far.
 */
#include "gs_test_kit.h"

#include "console/gpu/backend.h"
#include "console/gs/gs_internal.h"
#include "console/gs/hooks.h"
#include "console/gs/identity.h"

#include <cstring>

static SceneLog g_log;

// Refuses while a scene is open, so begins counts scenes opened, not calls made.
static int kit_begin_scene(void)
{
    if (g_log.open)
        return 0;
    g_log.open = true;
    g_log.begins++;
    return 1;
}

static void kit_end_scene(void)
{
    if (!g_log.open)
        return;
    g_log.open = false;
    g_log.ends++;
    // ends is counted from the last reset for the tests, while ended is the running value that the
    // library polls through kit_ended.
    g_log.ended++;
}

static void kit_record_packet(const void*, const void* primitive, int, int) { g_log.packets.push_back(primitive); }

static uint32_t kit_ended(void) { return g_log.ended; }
static void kit_depth_switch(int on) { g_log.depth_switch.push_back(on); }

SceneLog& scene_log(void) { return g_log; }

SceneLog& gs_test_reset(uint16_t flags)
{
    GpuBackend backend = {};
    backend.BeginScene = kit_begin_scene;
    backend.EndScene = kit_end_scene;
    backend.RecordPacket = kit_record_packet;
    GPU_SetBackend(&backend);
    GsNeighbours neighbours = {kit_ended, kit_depth_switch, nullptr};
    GsSetNeighbours(&neighbours);
    g_log = SceneLog {};
    // Repeat counts of records sorted by an earlier test would change this test's identities.
    vorl_smooth_reset_identities();
    GsDefDispBuff(0, 0, 0, 240);
    GsInitGraph(320, 240, flags, 0, 0);
    GsSetWorkBase(0x1000);
    // Set-up leaves its own traces in the log, such as the depth switch value from GsInitGraph, so
    // the log is cleared again. The ended count is carried over so that it still equals
    // scenes_at_swap below.
    uint32_t ended = g_log.ended;
    g_log = SceneLog {};
    g_log.ended = ended;
    // As if the last swap came just now: a scene an earlier test ended after its last swap
    // would keep this test's first swap from opening one.
    g_gs_screen.scenes_at_swap = ended;
    return g_log;
}

std::vector<Drawn> walk(const void* start)
{
    std::vector<Drawn> out;
    const void* end = GPU_EndTag();
    for (const void* p = start; p && p != end; p = getaddr(p)) {
        // A zero length marks a tag without primitive words, such as an ordering table entry
        // itself.
        int len = static_cast<int>(getlen(p) & 0xFF);
        if (len == 0)
            continue;
        Drawn d {p, len, {}};
        for (int i = 0; i < len; i++)
            d.words.push_back(getword(p, i));
        out.push_back(d);
    }
    return out;
}

TestOt::TestOt(uint32_t length, uint16_t offset, uint16_t point) : tags(size_t {1} << length)
{
    // ot points into the storage of tags, so tags must not be resized after this.
    ot = GsOT {length, tags.data(), 0, 0, nullptr};
    GsClearOt(offset, point, &ot);
}

int TestOt::entry_of(const void* packet) const
{
    for (size_t i = 0; i < tags.size(); i++) {
        // The table is linked from the highest entry down, so the packets of entry i lie between
        // tags[i] and tags[i - 1], and those of entry 0 run to the end tag.
        const void* end = i > 0 ? static_cast<const void*>(&tags[i - 1]) : GPU_EndTag();
        for (const void* p = getaddr(&tags[i]); p && p != end; p = getaddr(p))
            if (p == packet)
                return static_cast<int>(i);
    }
    return -1;
}

int TmdBuilder::vertex(int x, int y, int z)
{
    // Each vertex takes four halfwords, the last one padding, hence the division by four for its
    // index; the first vertex gets 0.
    vertices.insert(vertices.end(), {static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(z), 0});
    return static_cast<int>(vertices.size() / 4 - 1);
}

int TmdBuilder::normal(int x, int y, int z)
{
    normals.insert(normals.end(), {static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(z), 0});
    return static_cast<int>(normals.size() / 4 - 1);
}

void TmdBuilder::primitive(int mode, int flag, const std::vector<uint32_t>& words, int ilen)
{
    int n = ilen < 0 ? static_cast<int>(words.size()) : ilen;
    // Mode 0x28 with flag 0 and four words gives the header 0x28000400. An explicit ilen changes
    // only this header, not the words stored after it.
    prims.push_back(static_cast<uint32_t>(n) << 8 | static_cast<uint32_t>(flag) << 16 |
                    static_cast<uint32_t>(mode) << 24);
    prims.insert(prims.end(), words.begin(), words.end());
    prim_count++;
}

// Three header words and the seven of the single object table entry.
int TmdBuilder::vertex_offset() const { return 3 + 7; }
// Two halfwords make a word: four vertices fill 16 halfwords, so normals start at 10 + 8 = 18.
int TmdBuilder::normal_offset() const { return vertex_offset() + static_cast<int>(vertices.size() / 2); }
int TmdBuilder::primitive_offset() const { return normal_offset() + static_cast<int>(normals.size() / 2); }

std::vector<uint32_t> TmdBuilder::build() const
{
    std::vector<uint32_t> out = {0x41, 0, 1};
    // Table offsets count bytes from the start of the object table (word 3).
    auto offset = [](int word) { return static_cast<uint32_t>((word - 3) * 4); };
    out.insert(out.end(),
               {offset(vertex_offset()), static_cast<uint32_t>(vertices.size() / 4), offset(normal_offset()),
                static_cast<uint32_t>(normals.size() / 4), offset(primitive_offset()),
                static_cast<uint32_t>(prim_count), 0});
    size_t at = out.size();
    // Grown before the copies, so that both tables land in place ahead of the primitives appended
    // last.
    out.resize(at + vertices.size() / 2 + normals.size() / 2);
    memcpy(out.data() + at, vertices.data(), vertices.size() * 2);
    memcpy(out.data() + at + vertices.size() / 2, normals.data(), normals.size() * 2);
    out.insert(out.end(), prims.begin(), prims.end());
    return out;
}
