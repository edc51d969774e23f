// The listener of projected vertices; empty until frame interpolation installs one.
#include "console/gte/projection_note.h"
#include "console/gte/gte.h"
#include "console/gte/gte_internal.h"

namespace {

// Keeps a single listener pointer and passes it each projected vertex with the matrix,
// translation, distance and offsets held in the control registers at that moment.
GteProjectionNote s_note = nullptr;

} // namespace

GteProjectionNote GTE_SetProjectionNote(GteProjectionNote note)
{
    GteProjectionNote previous = s_note;
    s_note = note;
    return previous;
}

void GTE_NoteProjection(int sx, int sy, int vx, int vy, int vz)
{
    if (!s_note)
        return;
    // These arrays live on the stack, so the listener must copy what it wants to keep after it
    // returns.
    int32_t rotation[9];
    gte_load_matrix(GTE_RT11RT12, rotation);
    const uint32_t* c = g_gte.ctrl;
    int32_t translation[3] = {static_cast<int32_t>(c[GTE_TRX]), static_cast<int32_t>(c[GTE_TRY]),
                              static_cast<int32_t>(c[GTE_TRZ])};
    s_note(sx, sy, vx, vy, vz, rotation, translation, static_cast<int>(c[GTE_H] & 0xFFFFu),
           static_cast<int32_t>(c[GTE_OFX]), static_cast<int32_t>(c[GTE_OFY]));
}
