// Host copy of the console's 1024 x 512 VRAM of 16-bit units and its flags. The renderer
// mirrors it into a texture whenever the dirty flag is set.
#pragma once

#include <cstdint>

#define VRAM_WIDTH 1024
#define VRAM_HEIGHT 512

// Row-major, VRAM_WIDTH units a row. Bits 0-4 red, 5-9 green, 10-14 blue, 15 STP.
uint16_t* GPU_VRAM(void);

// Set by every write; the renderer clears it when it uploads.
int GPU_VRAMDirty(void);
void GPU_SetVRAMDirty(int dirty);
// A pending copy of the drawn display area back into VRAM.
int GPU_ReadbackPending(void);
void GPU_SetReadbackPending(int pending);
// Read-backs arrive some frames after the drawn display area was copied, so every host
// write remembers how many copies had been taken before it: a later read-back of an older
// copy must not undo it.
uint32_t GPU_DisplayCopies(void);
void GPU_CountDisplayCopy(void);
// Each VRAM row is kept in spans of VRAM_MARK_SPAN columns. Of the span holding column x
// of row y: whether none, some or all of its pixels were written after copy number `copy`
// was taken; for "some", the span's marks: the number of copies taken before each pixel's
// last write (the span's first column at index 0).
#define VRAM_MARK_SPAN 64
enum { VRAM_SPAN_OLDER, VRAM_SPAN_MIXED, VRAM_SPAN_NEWER };
int GPU_SpanWrittenAfterCopy(int y, int x, uint32_t copy);
const uint32_t* GPU_SpanMarks(int y, int x);

// Clips (x, y, w, h) to VRAM. Returns 0 when nothing is left; otherwise the clipped
// rectangle is written back and (*dx, *dy) receive how far its corner moved.
int GPU_ClipRect(int* x, int* y, int* w, int* h, int* dx, int* dy);

// Host VRAM transfers. The rectangles must lie inside VRAM (callers clip first).
// GR_WriteVRAM copies from memory with row stride src_stride starting at (sx, sy), or
// within VRAM itself when src is null (then sx, sy are VRAM coordinates and overlapping
// rectangles copy correctly).
void GR_WriteVRAM(const void* src, int src_stride, int sx, int sy, int w, int h, int x, int y);
void GR_ReadVRAM(void* dst, int dst_stride, int dx, int dy, int x, int y, int w, int h);
void GR_ClearVRAM(int x, int y, int w, int h, int r, int g, int b);
