/*
 * Takes the place of a renderer: the callbacks in g_backend write down what the GPU library asks
 * for in one global Recording, which tests read back. recorder_install puts the table in place and
 * resets the library, so it has to run before a test relies on the recording. Some callbacks also
 * update the library's dirty and readback flags or track whether a scene is open. PacketList
 * builds the packets to submit, linking them in the order they are added.
 */
#include "recorder.h"

#include "console/gpu/hd_lookup.h"
#include "console/gpu/parser_state.h"
#include "console/gpu/vram.h"

#include <cstring>

static Recording g_rec;

static void rec_upload(void)
{
    g_rec.uploads++;
    GPU_SetVRAMDirty(0);
}
static void rec_update_vertices(const Vertex* v, int n)
{
    g_rec.flushes++;
    g_rec.uploaded.assign(v, v + n);
}
static void rec_draw_split(const Split* s)
{
    g_rec.drawn.push_back(*s);
    std::vector<Vertex> vs;
    // Stops at the end of the uploaded vertices, so a split reaching past them is recorded short:
    // first 6 and count 6 with 9 uploaded gives 3.
    for (int i = 0; i < s->vertex_count && s->first_vertex + i < static_cast<int>(g_rec.uploaded.size()); i++)
        vs.push_back(g_rec.uploaded[s->first_vertex + i]);
    g_rec.drawn_vertices.push_back(vs);
}
static void rec_sync_readback(void)
{
    g_rec.readback_syncs++;
    GPU_SetReadbackPending(0);
}
static void rec_clear_rect(int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
    g_rec.clears.push_back({x, y, w, h, r, g, b});
    GPU_SetReadbackPending(1);
}
static uint32_t rec_vram_texture(void) { return RECORDER_VRAM_TEXTURE; }
static uint32_t rec_white_texture(void) { return RECORDER_WHITE_TEXTURE; }
static int rec_filtering(void) { return g_rec.filtering; }
// Returns 1 when it opens a scene and 0 when one is open already, so scene_begins counts real
// openings.
static int rec_begin_scene(void)
{
    if (g_rec.scene_open)
        return 0;
    g_rec.scene_open = true;
    g_rec.scene_begins++;
    return 1;
}
static void rec_end_scene(void)
{
    if (!g_rec.scene_open)
        return;
    g_rec.scene_open = false;
    g_rec.scene_ends++;
}
static void rec_record_upload(int, int, int, int) {}
static void rec_record_packet(const void* packet, const void* prim, int first, int count)
{
    g_rec.packets.push_back({packet, prim, first, count});
}
static void rec_record_batches(void) { g_rec.record_batches++; }
static void rec_record_reset(void) { g_rec.record_resets++; }
static void rec_show_rect(int x, int y, int w, int h) { g_rec.shown.push_back({x, y, w, h}); }

static const GpuBackend g_backend = {
    rec_upload,        rec_update_vertices, rec_draw_split,     rec_sync_readback, rec_clear_rect,
    rec_vram_texture,  rec_white_texture,   rec_filtering,      rec_begin_scene,   rec_end_scene,
    rec_record_upload, rec_record_packet,   rec_record_batches, rec_record_reset,  nullptr,
    rec_show_rect,
};

Recording& recorder_install(void)
{
    GPU_SetBackend(&g_backend);
    // Forget every registered upload: the registry only changes while a callback is set.
    vorl_hd_set_callback([](const HdTextureDesc*) -> uint32_t { return 0; });
    vorl_hd_invalidate(0, 0, VRAM_WIDTH, VRAM_HEIGHT);
    vorl_hd_set_callback(nullptr);
    memset(GPU_VRAM(), 0, sizeof(uint16_t) * VRAM_WIDTH * VRAM_HEIGHT);
    ResetSplits();
    *Parser_State() = ParserState();
    DRAWENV env;
    memset(&env, 0, sizeof env);
    SetDefDrawEnv(&env, 0, 0, 320, 240);
    PutDrawEnv(&env);
    DISPENV disp;
    SetDefDispEnv(&disp, 0, 0, 320, 240);
    PutDispEnv(&disp);
    // Put twice because PutDispEnv shows the environment of the previous call; after the second
    // call this one is on display.
    PutDispEnv(&disp);
    SetDispMask(1);
    DrawSyncCallback(nullptr);
    // Cleared last, so calls made during the setup above leave no trace. Assigning in place keeps
    // earlier references to g_rec valid.
    g_rec = Recording();
    return g_rec;
}

Recording& recording(void) { return g_rec; }

uint8_t* PacketList::add_words(const std::vector<uint32_t>& words, int len)
{
    size_t at = arena_.size();
    // The 3 extra words are the 12-byte packet header.
    if (at + 3 + words.size() > kWords)
        abort(); // the arena must never move under the links
    arena_.resize(at + 3 + words.size());
    uint8_t* p = reinterpret_cast<uint8_t*>(&arena_[at]);
    setlen(p, len < 0 ? static_cast<unsigned>(words.size()) : static_cast<unsigned>(len));
    for (size_t i = 0; i < words.size(); i++)
        setword(p, static_cast<int>(i), words[i]);
    // Terminated before it is linked, so the list ends at the end tag after each add.
    termPrim(p);
    if (last_)
        catPrim(last_, p);
    else
        first_ = p;
    last_ = p;
    return p;
}

uint8_t* PacketList::add(std::initializer_list<uint32_t> words, int len)
{
    return add_words(std::vector<uint32_t>(words), len);
}
