// Hierarchical coordinates with per-frame caching of their local-to-world matrices, the
// library matrices, projection and clip values.
#include "console/geom/geom.h"
#include "console/gs/gs_internal.h"
#include "console/gte/gte.h"

namespace {

constexpr int kMaxDepth = 128;

// out = out o coord for each level from start down to 0, caching every result.
void compose_down(GsCOORDINATE2** list, int start, MATRIX* out)
{
    uint32_t frame = g_gs_screen.frame_counter;
    for (int i = start; i >= 0; i--) {
        // GsMatrixCompose overwrites its second argument, so the level's own coord goes in as a
        // copy.
        MATRIX m = list[i]->coord;
        GsMatrixCompose(out, &m);
        *out = m;
        list[i]->work = m;
        list[i]->flag = frame;
    }
}

} // namespace

GsMatrices g_gs_matrices;

void GsInitMatrices(int x_res, int y_res)
{
    GsMatrices& g = g_gs_matrices;
    GsMatrixIdentity(&g.identity);
    g.aspect = g.identity;
    // The product comes before the divisions to keep precision: 320 x 240 gives 240 * 16384 / 320
    // / 3 = 4096, which is 1.0, and 640 x 240 gives 2048. A zero width would divide by zero, so it
    // leaves the identity.
    if (x_res > 0)
        g.aspect.m[1][1] = static_cast<int16_t>(y_res * 16384 / x_res / 3);
    g.world_screen = g.identity;
    g.light_direction = MATRIX {};
    g.light_colour = MATRIX {};
}

void GsInit3D(void)
{
    // Uses the current resolution, and set_resolution puts the origin back to 0, so this belongs
    // after GsInitGraph or GsInitGraph2.
    GsSetOrign(static_cast<int16_t>(g_gs_screen.x_res / 2), static_cast<int16_t>(g_gs_screen.y_res / 2));
    GsApplyDrawOffset();
    g_gs_matrices.near_clip = 10;
    g_gs_matrices.far_clip = 0x3FFF;
    g_gs_matrices.light_mode = 0;
}

void GsSetProjection(int h)
{
    g_gs_matrices.projection = h;
    SetGeomScreen(h);
}

// Reads the GTE register rather than the stored field, so a direct SetGeomScreen shows up here
// too.
int GsGetProjection(void) { return static_cast<int>(GTE_ReadControl(GTE_H)); }
void GsSetNearClip(int value) { g_gs_matrices.near_clip = value; }
void GsSetFarClip(int value) { g_gs_matrices.far_clip = value; }

const MATRIX* GsGetWorldScreen(void) { return &g_gs_matrices.world_screen; }
const MATRIX* GsGetAspectIdentity(void) { return &g_gs_matrices.aspect; }
const MATRIX* GsGetLightDirection(void) { return &g_gs_matrices.light_direction; }
const MATRIX* GsGetLightColour(void) { return &g_gs_matrices.light_colour; }

void GsInitCoordinate2(GsCOORDINATE2* super, GsCOORDINATE2* coord)
{
    // Flag 0 marks the matrix as changed, so the first GsGetLw fills work, which is not set here.
    coord->flag = 0;
    GsMatrixIdentity(&coord->coord);
    coord->super = super;
    if (super)
        super->sub = coord;
}

void GsGetLw(GsCOORDINATE2* c, MATRIX* out)
{
    uint32_t frame = g_gs_screen.frame_counter;
    if (!c->super) {
        // A flag of 0 means coord was changed, the current frame means work was made this frame,
        // and any other value means work is reused from an earlier frame.
        if (c->flag == 0 || c->flag == frame) {
            c->work = c->coord;
            c->flag = frame;
            *out = c->coord;
        } else {
            *out = c->work;
        }
        return;
    }
    GsCOORDINATE2* list[kMaxDepth];
    int changed = -1;
    int i = 0;
    GsCOORDINATE2* e = c;
    for (; e->super; e = e->super, i++) {
        list[i] = e;
        if (e->flag == frame) {
            *out = e->work;
            compose_down(list, i - 1, out);
            return;
        }
        // The walk goes upwards, so the last index kept is the changed level nearest the root; all
        // levels below it have to be composed again.
        if (e->flag == 0)
            changed = i;
        // The list has 128 slots. A level at index 127 that still has a parent is treated as the
        // root, and the levels above it are left out.
        if (i == kMaxDepth - 1) {
            gs_message("coordinate hierarchy too deep\n");
            *out = e->coord;
            compose_down(list, kMaxDepth - 2, out);
            return;
        }
    }
    list[i] = e; // the root
    if (e->flag == 0 || e->flag == frame) {
        e->work = e->coord;
        e->flag = frame;
        *out = e->coord;
        compose_down(list, i - 1, out);
        return;
    }
    if (changed < 0) {
        *out = c->work;
        return;
    }
    *out = list[changed + 1]->work;
    // With c at 0, its parent at 1 and the root at 2, a changed parent starts from the root's work
    // and recomposes 1, then 0. The index changed + 1 exists because the root is stored last.
    compose_down(list, changed, out);
}

void GsGetLws(GsCOORDINATE2* coord, MATRIX* lw, MATRIX* ls)
{
    GsGetLw(coord, lw);
    MATRIX m = *lw;
    GsMatrixCompose(&g_gs_matrices.world_screen, &m);
    *ls = m;
}

void GsGetLsOnly(GsCOORDINATE2* coord, MATRIX* ls)
{
    MATRIX lw;
    GsGetLws(coord, &lw, ls);
}

void GsSetLsMatrix(MATRIX* m)
{
    SetRotMatrix(m);
    SetTransMatrix(m);
}

void GsSetLightMatrix(MATRIX* m)
{
    // GsMatrixMul writes the rotation elements alone, so the translation has to be cleared here.
    MATRIX light = MATRIX {};
    GsMatrixMul(&g_gs_matrices.light_direction, m, &light);
    SetLightMatrix(&light);
}
