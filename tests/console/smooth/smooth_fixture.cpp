/*
 * Stands in for the renderer and the parser, so the recorders can run without a display. The fake
 * services write their calls, uploaded vertices, drawn batches and snapshot numbers into one
 * static SmoothNotes, which tests read back and also use to set what the services answer. The
 * builders make vertices and batches, and the record functions pass them through the recorder in
 * the order primitives, flush, reset. The test fixture clears recorder and notes before each test.
 */
#include "tests/console/smooth/smooth_fixture.h"

SmoothNotes& smooth_notes(void)
{
    static SmoothNotes notes;
    return notes;
}

static void note(const char* what) { smooth_notes().calls.push_back(what); }

static const SmoothServices s_services = {
    [] { note("save_background"); },
    [](int k) {
        smooth_notes().snapshots.push_back(k);
        return 1;
    },
    [](uint32_t texture, int k) { return texture * 100 + static_cast<uint32_t>(k); },
    [] { note("begin_frame"); },
    [] { note("present_frame"); },
    [] { note("set_screen_viewport"); },
    [] { note("swap_window"); },
    [](const Vertex* v, int n) {
        note("update_vertex_buffer");
        smooth_notes().buffers.emplace_back(v, v + n);
    },
    [](const Split* s) {
        note("draw_split");
        smooth_notes().drawn.push_back(*s);
    },
    [](int, int, int, int, uint8_t, uint8_t, uint8_t) { note("clear_rect"); },
    [] { return smooth_notes().batches_pending; },
    [] { return smooth_notes().on_screen; },
    [] { note("draw_hook"); },
    nullptr,
};

const SmoothServices* smooth_note_services(void) { return &s_services; }

std::vector<Vertex> sprite_vertices(int x, int y, int w, int h, int u, int v, uint16_t clut, uint16_t page)
{
    Vertex base {};
    base.clut = clut;
    base.page = page;
    base.mult = 2;
    base.r = base.g = base.b = 128;
    int xs[4] = {x, x + w, x, x + w}, ys[4] = {y, y, y + h, y + h};
    // Texture corners are inclusive while screen corners are not: with x 100, w 16 and u 0, x runs
    // 100 to 116 but u runs 0 to 15.
    int us[4] = {u, u + w - 1, u, u + w - 1}, vs[4] = {v, v, v + h - 1, v + h - 1};
    std::vector<Vertex> out;
    for (int k : {0, 1, 2, 1, 2, 3}) {
        Vertex c = base;
        c.x = static_cast<int16_t>(xs[k]);
        c.y = static_cast<int16_t>(ys[k]);
        c.u = static_cast<uint8_t>(us[k]);
        c.v = static_cast<uint8_t>(vs[k]);
        out.push_back(c);
    }
    return out;
}

Split dfe_split(int first, int count, int dfe)
{
    Split s {};
    s.draw_env.dfe = static_cast<uint8_t>(dfe);
    s.texture = 7;
    s.first_vertex = static_cast<uint16_t>(first);
    s.vertex_count = static_cast<uint16_t>(count);
    return s;
}

void record_flush(std::vector<TestPrim>& prims, int dfe)
{
    // All primitives go into one array before any is recorded, because growing the vector would
    // move the data the recorder is given.
    std::vector<Vertex> all;
    std::vector<int> firsts;
    for (const TestPrim& p : prims) {
        firsts.push_back(static_cast<int>(all.size()));
        all.insert(all.end(), p.vertices.begin(), p.vertices.end());
    }
    for (size_t i = 0; i < prims.size(); i++)
        smooth_record_primitive(prims[i].packet, prims[i].packet, all.data(), firsts[i],
                                static_cast<int>(prims[i].vertices.size()), prims[i].ox, prims[i].oy);
    Split splits[2] = {Split {}, dfe_split(0, static_cast<int>(all.size()), dfe)};
    smooth_record_flush(all.data(), static_cast<int>(all.size()), splits, 1);
    vorl_smooth_record_reset();
}

void record_frame(std::vector<TestPrim> prims, bool end)
{
    vorl_smooth_frame_begin();
    record_flush(prims);
    if (end)
        vorl_smooth_frame_end();
}

// Tests also call this between the cases of a loop, so it has to restore a clean state without
// relying on TearDown.
void SmoothTest::SetUp()
{
    smooth_reset_all();
    smooth_notes() = SmoothNotes {};
    vorl_smooth_set_services(smooth_note_services());
    vorl_smooth_set_enabled(1);
}

void SmoothTest::TearDown()
{
    smooth_reset_all();
    vorl_smooth_set_services(nullptr);
}

// With several groups this is the last one uploaded. The reference holds only until the next
// upload or reset of the notes.
const std::vector<Vertex>& SmoothTest::image(void)
{
    static const std::vector<Vertex> none;
    return smooth_notes().buffers.empty() ? none : smooth_notes().buffers.back();
}
