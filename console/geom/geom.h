// The console's geometry library: projection set-up, loading matrices and colours into the
// GTE, a stack of saved matrices, vertex transformation and lighting, matrix arithmetic,
// rotation matrices from angles, and table-driven sine, cosine, arc tangent and square root.
// Fixed point: 4096 is 1.0 for matrix elements, colours factors and sines; 4096 is one turn
// for angles.
#pragma once

#include "console/geom/types.h"

#include <cstdint>

// ---- Set-up and GTE state ----
void InitGeom();
void SetGeomOffset(int32_t ofx, int32_t ofy);
void SetGeomScreen(int32_t h);
void SetRotMatrix(const MATRIX* m);
void SetLightMatrix(const MATRIX* m);
void SetColorMatrix(const MATRIX* m);
void SetTransMatrix(const MATRIX* m);
void SetBackColor(int32_t r, int32_t g, int32_t b);
void SetFarColor(int32_t r, int32_t g, int32_t b);
void SetDQA(int32_t value);
void SetDQB(int32_t value);
void SetFogNear(int32_t a, int32_t h);
void SetFogNearFar(int32_t a, int32_t b, int32_t h);
void PushMatrix();
void PopMatrix();
MATRIX* TransMatrix(MATRIX* m, const VECTOR* v);

// ---- Transformation and lighting ----
int32_t RotTrans(const SVECTOR* in, VECTOR* out, int32_t* flag);
int32_t RotTransSV(const SVECTOR* in, SVECTOR* out, int32_t* flag);
int32_t RotTransPers(const SVECTOR* in, int32_t* sxy, int32_t* p, int32_t* flag);
int32_t RotTransPers3(const SVECTOR* a, const SVECTOR* b, const SVECTOR* c, int32_t* sxy0, int32_t* sxy1, int32_t* sxy2,
                      int32_t* p, int32_t* flag);
int32_t RotTransPers4(const SVECTOR* a, const SVECTOR* b, const SVECTOR* c, const SVECTOR* d, int32_t* sxy0,
                      int32_t* sxy1, int32_t* sxy2, int32_t* sxy3, int32_t* p, int32_t* flag);
int32_t RotAverageNclip4(const SVECTOR* a, const SVECTOR* b, const SVECTOR* c, const SVECTOR* d, int32_t* sxy0,
                         int32_t* sxy1, int32_t* sxy2, int32_t* sxy3, int32_t* p, int32_t* otz, int32_t* flag);
int32_t NormalClip(int32_t sxy0, int32_t sxy1, int32_t sxy2);
void LocalLight(const SVECTOR* normal, VECTOR* out);
void NormalColor(const SVECTOR* normal, CVECTOR* out);
void NormalColor3(const SVECTOR* a, const SVECTOR* b, const SVECTOR* c, CVECTOR* outa, CVECTOR* outb, CVECTOR* outc);
void NormalColorDpq(const SVECTOR* normal, const CVECTOR* colour, int32_t p, CVECTOR* out);
void NormalColorCol(const SVECTOR* normal, const CVECTOR* colour, CVECTOR* out);
void NormalColorCol3(const SVECTOR* a, const SVECTOR* b, const SVECTOR* c, const CVECTOR* colour, CVECTOR* outa,
                     CVECTOR* outb, CVECTOR* outc);
void DpqColor(const CVECTOR* colour, int32_t p, CVECTOR* out);
void ColorDpq(const VECTOR* in, const CVECTOR* colour, int32_t p, CVECTOR* out);
void ColorCol(const VECTOR* in, const CVECTOR* colour, CVECTOR* out);
VECTOR* ApplyMatrix(const MATRIX* m, const SVECTOR* in, VECTOR* out);
VECTOR* ApplyRotMatrix(const SVECTOR* in, VECTOR* out);
SVECTOR* ApplyMatrixSV(const MATRIX* m, const SVECTOR* in, SVECTOR* out);
VECTOR* ApplyRotMatrixLV(const VECTOR* in, VECTOR* out);
VECTOR* ApplyMatrixLV(const MATRIX* m, const VECTOR* in, VECTOR* out);

// ---- Matrix arithmetic ----
MATRIX* MulMatrix0(const MATRIX* m0, const MATRIX* m1, MATRIX* m2);
MATRIX* MulMatrix(MATRIX* m0, const MATRIX* m1);
MATRIX* MulMatrix2(const MATRIX* m0, MATRIX* m1);
MATRIX* MulRotMatrix(MATRIX* m0);
MATRIX* CompMatrix(const MATRIX* m0, const MATRIX* m1, MATRIX* m2);
MATRIX* CompMatrixLV(const MATRIX* m0, const MATRIX* m1, MATRIX* m2);
MATRIX* ScaleMatrix(MATRIX* m, const VECTOR* v);

// ---- Rotation matrices from angles ----
MATRIX* RotMatrix(const SVECTOR* r, MATRIX* m);
MATRIX* RotMatrixYXZ(const SVECTOR* r, MATRIX* m);
MATRIX* RotMatrixZYX(const SVECTOR* r, MATRIX* m);
MATRIX* RotMatrixX(int32_t r, MATRIX* m);
MATRIX* RotMatrixY(int32_t r, MATRIX* m);
MATRIX* RotMatrixZ(int32_t r, MATRIX* m);

// ---- Trigonometry and root ----
int32_t rsin(int32_t a);
int32_t rcos(int32_t a);
int32_t ratan2(int32_t y, int32_t x);
int32_t SquareRoot0(int32_t a);

// Depth of the matrix stack (0..20), for diagnostics and tests.
int GeomMatrixStackDepth();
