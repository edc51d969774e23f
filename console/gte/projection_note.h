// Hand-off of every perspective-projected vertex (RTPS, RTPT) to whoever wants to re-project
// it later, such as in-between frame drawing. Nobody listens until a listener is installed;
// then each vertex costs one indirect call.
#pragma once

#include <cstdint>

// sx, sy: the screen position as stored in SXY2; vx, vy, vz: the source vertex;
// rotation: the nine rotation-matrix elements row by row; translation: TRX, TRY, TRZ;
// h: the projection distance (unsigned 16-bit); ofx, ofy: the screen offsets (16.16).
typedef void (*GteProjectionNote)(int sx, int sy, int vx, int vy, int vz, const int32_t rotation[9],
                                  const int32_t translation[3], int h, int32_t ofx, int32_t ofy);

// Installs the listener (nullptr removes it) and returns the previous one.
GteProjectionNote GTE_SetProjectionNote(GteProjectionNote note);

// Called by the projection for each vertex; does nothing while no listener is installed.
void GTE_NoteProjection(int sx, int sy, int vx, int vy, int vz);
