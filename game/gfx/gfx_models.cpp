// Models of the game's 3D scenes: a TMD object hung from a coordinate, turned by a
// rotation, sorted into an ordering table and projected to find where it stands on the
// screen; and the vertices and normals of TMD objects in console memory, which the
// scenes move by hand.
#include <cstdint>
#include <cstring>

#include "console/geom/geom.h"
#include "console/gs/gs.h"
#include "game/system/game_memory.h"
#include "game/gfx/gfx_core.h"
#include "game/registry/game_types.h"
#include "game/services/host_services.h"
#include "game/registry/game_variables.gen.h"

namespace {

constexpr int kScreenCentreX = 160;
constexpr int kScreenCentreY = 120;
constexpr s32 kDepthAtEye = 40; // what a depth of 0 is taken as
constexpr uint64_t kTmdObjectBytes = 28; // one record of a TMD's object table

// The coordinate's matrix turned by the rotation, its translation kept; the rest of the
// record comes from the game's template matrix.
void turn(GsCOORDINATE2* coord, const SVECTOR* rotation)
{
    MATRIX m;
    std::memcpy(&m, arena_at(VAR_g_zero_matrix), sizeof m);
    RotMatrix(rotation, &m);
    std::memcpy(m.t, coord->coord.t, sizeof m.t);
    coord->coord = m;
    coord->flag = 0;
}

// q = a * b / z as the console's 32-bit arithmetic computes it.
s16 project(s32 a, s32 h, s32 z, int centre)
{
    const s32 product = static_cast<s32>(static_cast<u32>(a) * static_cast<u32>(h));
    return static_cast<s16>(static_cast<u32>(static_cast<int64_t>(product) / z) + static_cast<u32>(centre));
}

// One 8-byte record of the TMD object's table at `word` (0 vertices, 2 normals), or null
// when it would lie outside console memory.
u8* tmd_record(const u32* object, int word, int index)
{
    if (index < 0)
        return nullptr;
    const uint64_t address = uint64_t {object[word]} + uint64_t {8} * static_cast<u32>(index);
    if (address > UINT32_MAX || !arena_holds(static_cast<u32>(address), 8))
        return nullptr;
    return arena_at(static_cast<u32>(address));
}

void record_get(const u32* object, int word, int index, SVECTOR* out)
{
    const u8* p = tmd_record(object, word, index);
    if (p)
        std::memcpy(out, p, sizeof *out);
    else
        *out = SVECTOR {};
}

void record_set(const u32* object, int word, int index, const SVECTOR* in)
{
    if (u8* p = tmd_record(object, word, index))
        std::memcpy(p, in, sizeof *in);
}

} // namespace

void model_map_tmd(u32* tmd, GameModel* model)
{
    GsMapModelingData(tmd + 1);
    model->objects = tmd + 3;
    model->object_count = static_cast<s32>(tmd[2]);
}

void model_link_objects(GameModel* model, GsCOORDINATE2* parent)
{
    s32& next_id = game_var<s32>(VAR_g_dobj_id_next);
    model->id = next_id;
    // Linking each object in turn leaves the model's one object linked to the last.
    // The count is the TMD's own word, which a patch or a script may have changed: an
    // object beyond console memory is none (the graphics library would take it for a model
    // in host memory, of no known size), and the model shows nothing.
    const s32 count = model->object_count;
    if (count > 0 && !console_memory_holds(model->objects, kTmdObjectBytes * static_cast<uint64_t>(count)))
        model->object_count = 0;
    else if (count > 0)
        GsLinkObject4(model->objects, &model->object, count - 1);
    next_id = static_cast<s32>(static_cast<u32>(next_id) + static_cast<u32>(count));
    if (count != 0) {
        model->object.attribute = 0;
        model->object.coord2 = &model->coord;
    }
    if (parent)
        GsInitCoordinate2(parent, &model->coord);
}

void model_init_coord(GameModel* model)
{
    GsInitCoordinate2(nullptr, &model->coord);
    model->rotation.vx = model->rotation.vy = model->rotation.vz = 0;
}

void model_update_matrix(GameModel* model) { turn(&model->coord, &model->rotation); }

void coord_update_matrix(TurnedCoord* coord) { turn(&coord->coord, &coord->rotation); }

void model_pair_update_matrices(ModelPair* pair)
{
    turn(&pair->a, &pair->rotation);
    turn(&pair->b, &pair->rotation);
}

void coord_init_parent(GsCOORDINATE2* coord, GsCOORDINATE2* parent)
{
    if (parent)
        GsInitCoordinate2(parent, coord);
}

void model_pair_init_coords(ModelPair* pair, GsCOORDINATE2* parent)
{
    if (!parent)
        return;
    GsInitCoordinate2(parent, &pair->a);
    GsInitCoordinate2(parent, &pair->b);
}

void model_sort(GameModel* model, GsOT ot)
{
    if (model->object_count == 0)
        return;
    MATRIX lw, ls;
    GsGetLws(&model->coord, &lw, &ls);
    GsSetLightMatrix(&lw);
    GsSetLsMatrix(&ls);
    GsSortObject4(&model->object, &ot, 0, scratchpad_address());
}

void coord_project_origin(GsCOORDINATE2* coord, ScreenPoint* out)
{
    MATRIX lw, ls;
    GsGetLws(coord, &lw, &ls);
    // Computed again at the next call, whatever moves in between.
    coord->flag = 0;
    const s32 h = GsGetProjection();
    const s32 z = ls.t[2] != 0 ? ls.t[2] : kDepthAtEye;
    out->x = project(ls.t[0], h, z, kScreenCentreX);
    out->y = project(ls.t[1], h, z, kScreenCentreY);
}

void model_project_origin(GameModel* model, ScreenPoint* out) { coord_project_origin(&model->coord, out); }

void model_pair_project_origins(ModelPair* pair, ScreenPoint* a, ScreenPoint* b)
{
    coord_project_origin(&pair->a, a);
    coord_project_origin(&pair->b, b);
}

void tmd_get_vertex(int index, SVECTOR* vertex, const u32* object) { record_get(object, 0, index, vertex); }
void tmd_set_vertex(int index, const SVECTOR* vertex, const u32* object) { record_set(object, 0, index, vertex); }
void tmd_get_normal(int index, SVECTOR* normal, const u32* object) { record_get(object, 2, index, normal); }
void tmd_set_normal(int index, const SVECTOR* normal, const u32* object) { record_set(object, 2, index, normal); }
