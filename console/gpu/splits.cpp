// Batching: the vertex array, the batch table and their flush to the renderer.
#include "base/log.h"
#include "console/gpu/backend.h"
#include "console/gpu/parser_state.h"

#include <cstring>

// Collects primitives into one vertex array and cuts it into batches that share the same drawing
// state. For each primitive the caller checks Parser_HasRoom, calls AddSplit to continue or open a
// batch, and takes its vertices from Parser_Emit. FlushSplits hands the vertices and batches to
// the backend and empties the tables. A batch's length is known only once Parser_CloseLastSplit
// has run.
static Vertex s_vertices[MAX_VERTICES];
static int s_vertex_count;
// Record 0 is a dummy whose format matches nothing, so the first primitive opens batch 1.
static Split s_splits[MAX_DRAW_SPLITS] = {{{}, {}, 0, 0xFFFF, 0, 0, 0, 0, 0, 0, {}}};
// Index of the open batch, and so also the number of real ones, as record 0 is not counted.
static int s_split_count;
static int s_vertices_full_logged;
static ParserState s_state;

static void reset_table(void)
{
    s_vertex_count = 0;
    s_split_count = 0;
    s_state.debug_label = 0;
    s_splits[0].format = 0xFFFF;
    s_vertices_full_logged = 0;
}

ParserState* Parser_State(void) { return &s_state; }
const Vertex* GPU_Vertices(void) { return s_vertices; }
int GPU_VertexCount(void) { return s_vertex_count; }
const Split* GPU_Splits(void) { return s_splits; }
int GPU_SplitCount(void) { return s_split_count; }

// The array ends on a whole number of triangles (65535 vertices), so a primitive never
// straddles its end and a batch's 16-bit count never wraps.
int Parser_HasRoom(int n)
{
    if (s_vertex_count + n <= MAX_VERTICES - 1)
        return 1;
    if (!s_vertices_full_logged) {
        ZazE_Log_At("ParsePrimitive", "MAX_VERTEX_BUFFER_SIZE reached, expect rendering errors\n");
        s_vertices_full_logged = 1;
    }
    return 0;
}

// Does not check the limit itself: Parser_HasRoom must have accepted the same n first.
Vertex* Parser_Emit(int n)
{
    Vertex* v = &s_vertices[s_vertex_count];
    s_vertex_count += n;
    return v;
}

void Parser_CloseLastSplit(void)
{
    Split* last = &s_splits[s_split_count];
    // Can be repeated while the batch grows: with first_vertex 300 and 336 vertices stored, the
    // count is 36.
    last->vertex_count = static_cast<uint16_t>(s_vertex_count - last->first_vertex);
}

static int same_state(const Split* s, int blend, int format, uint32_t texture, const DRAWENV* env,
                      const HdLookupResult* hd)
{
    if (s->blend_mode != blend || s->format != format || s->texture != texture || s->draw_prim != s_state.draw_prim)
        return 0;
    const RECT* a = &s->draw_env.clip;
    const RECT* b = &env->clip;
    if (a->x != b->x || a->y != b->y || a->w != b->w || a->h != b->h || s->draw_env.dfe != env->dfe)
        return 0;
    if (s->debug_label != s_state.debug_label || s->hd_texture != hd->texture)
        return 0;
    // The placement counts only with an HD texture; both sides are known to have the same one
    // here.
    return !hd->texture || memcmp(s->hd_place, hd->place, sizeof s->hd_place) == 0;
}

void AddSplit(int semi, int textured)
{
    const GpuBackend* be = GPU_Backend();
    const DRAWENV* env = GPU_ActiveDrawEnv();
    // 0 means opaque, so the four blend modes move up to 1 to 4. A tpage of 0x0120 gives blend 2
    // (when semi) and format 2.
    int blend = semi ? ((env->tpage >> 5) & 3) + 1 : 0;
    int format = (env->tpage >> 7) & 3;
    uint32_t texture;
    HdLookupResult hd = {};
    if (textured) {
        if (s_state.host_texture) {
            texture = s_state.host_texture;
            format = 3;
        } else {
            texture = be->VRAMTexture();
        }
        hd = s_state.hd;
    } else {
        texture = be->WhiteTexture();
    }
    s_state.hd.texture = 0; // a lookup serves one AddSplit

    if (same_state(&s_splits[s_split_count], blend, format, texture, env, &hd))
        return;
    Parser_CloseLastSplit();
    if (s_split_count == MAX_DRAW_SPLITS - 1) {
        ZazE_Log_At(__func__,
                    "MAX_DRAW_SPLITS reached (too many blend modes, texture formats, drawEnv "
                    "clip rects, dfe switches), expect rendering errors\n");
        // The last batch stays open, so further vertices are still drawn, but with that batch's
        // state.
        return;
    }
    Split* s = &s_splits[++s_split_count];
    s->draw_env = *env;
    // In the batch's copy the texture window's size is replaced by the host size from the parser
    // state; the active environment is not changed.
    s->draw_env.tw.w = static_cast<int16_t>(s_state.host_width);
    s->draw_env.tw.h = static_cast<int16_t>(s_state.host_height);
    s->disp_env = *GPU_CurrentDispEnv();
    s->blend_mode = blend;
    s->format = format;
    s->texture = texture;
    s->draw_prim = s_state.draw_prim;
    s->debug_label = s_state.debug_label;
    s->hd_texture = hd.texture;
    if (hd.texture)
        memcpy(s->hd_place, hd.place, sizeof s->hd_place);
    else
        memset(s->hd_place, 0, sizeof s->hd_place);
    // Points at the next vertex to be emitted, which is why AddSplit must run before Parser_Emit.
    s->first_vertex = static_cast<uint16_t>(s_vertex_count);
    s->vertex_count = 0;
}

void ResetSplits(void)
{
    reset_table();
    GPU_Backend()->RecordReset();
}

void FlushSplits(void)
{
    const GpuBackend* be = GPU_Backend();
    // Without this the last batch would be drawn with a count of 0 or an outdated one.
    Parser_CloseLastSplit();
    be->UpdateVertexBuffer(s_vertices, s_vertex_count);
    // DrawSplits is optional; without it the batches go one by one in the same order. Both ways
    // start at record 1, past the dummy.
    if (be->DrawSplits)
        be->DrawSplits(&s_splits[1], s_split_count);
    else
        for (int i = 1; i <= s_split_count; i++)
            be->DrawSplit(&s_splits[i]);
    // Must come before the reset, while the tables still hold this flush's batches.
    be->RecordBatches();
    ResetSplits();
}
