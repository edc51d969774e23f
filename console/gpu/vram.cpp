// Host VRAM and the transfers on it.
#include "console/gpu/vram.h"

#include "console/gpu/backend.h"
#include "console/gpu/hd_lookup.h"

#include <algorithm>
#include <cstring>

static uint16_t s_vram[VRAM_WIDTH * VRAM_HEIGHT];
static int s_dirty;
static int s_readback;
static uint32_t s_copies;
static uint32_t s_written_after[VRAM_WIDTH * VRAM_HEIGHT];
// The newest mark in each row: marks only grow, so it is the last one set there.
static uint32_t s_row_written_after[VRAM_HEIGHT];

uint16_t* GPU_VRAM(void) { return s_vram; }
int GPU_VRAMDirty(void) { return s_dirty; }
void GPU_SetVRAMDirty(int dirty) { s_dirty = dirty != 0; }
int GPU_ReadbackPending(void) { return s_readback; }
void GPU_SetReadbackPending(int pending) { s_readback = pending != 0; }
uint32_t GPU_DisplayCopies(void) { return s_copies; }
void GPU_CountDisplayCopy(void) { s_copies++; }
int GPU_RowWrittenAfterCopy(int y, uint32_t copy) { return s_row_written_after[y] >= copy; }
const uint32_t* GPU_WrittenAfterRow(int y) { return &s_written_after[y * VRAM_WIDTH]; }

static void note_written(int x, int y, int w, int h)
{
    for (int row = 0; row < h; row++) {
        std::fill_n(&s_written_after[(y + row) * VRAM_WIDTH + x], w, s_copies);
        s_row_written_after[y + row] = s_copies;
    }
}

static int clip_axis(int* pos, int* size, int limit, int* moved)
{
    long lo = *pos, hi = static_cast<long>(*pos) + *size;
    if (*size <= 0 || hi <= 0 || lo >= limit)
        return 0;
    if (lo < 0)
        lo = 0;
    if (hi > limit)
        hi = limit;
    *moved = static_cast<int>(lo - *pos);
    *pos = static_cast<int>(lo);
    *size = static_cast<int>(hi - lo);
    return 1;
}

int GPU_ClipRect(int* x, int* y, int* w, int* h, int* dx, int* dy)
{
    return clip_axis(x, w, VRAM_WIDTH, dx) && clip_axis(y, h, VRAM_HEIGHT, dy);
}

void GR_WriteVRAM(const void* src, int src_stride, int sx, int sy, int w, int h, int x, int y)
{
    s_dirty = 1;
    GPU_Backend()->RecordUpload(x, y, w, h);
    if (src) {
        for (int row = 0; row < h; row++)
            memcpy(&s_vram[(y + row) * VRAM_WIDTH + x],
                   static_cast<const uint8_t*>(src) + 2 * (static_cast<long>(sy + row) * src_stride + sx),
                   sizeof(uint16_t) * w);
    } else {
        // Rows go in the direction that never reads a row already overwritten.
        int down = y <= sy;
        for (int i = 0; i < h; i++) {
            int row = down ? i : h - 1 - i;
            memmove(&s_vram[(y + row) * VRAM_WIDTH + x], &s_vram[(sy + row) * VRAM_WIDTH + sx], sizeof(uint16_t) * w);
        }
        s_readback = 1;
    }
    note_written(x, y, w, h);
    vorl_hd_note_upload(x, y, w, h);
}

void GR_ReadVRAM(void* dst, int dst_stride, int dx, int dy, int x, int y, int w, int h)
{
    for (int row = 0; row < h; row++)
        memcpy(static_cast<uint8_t*>(dst) + 2 * (static_cast<long>(dy + row) * dst_stride + dx),
               &s_vram[(y + row) * VRAM_WIDTH + x], sizeof(uint16_t) * w);
}

void GR_ClearVRAM(int x, int y, int w, int h, int r, int g, int b)
{
    s_dirty = 1;
    vorl_hd_invalidate(x, y, w, h);
    int mx, my;
    if (!GPU_ClipRect(&x, &y, &w, &h, &mx, &my))
        return;
    uint16_t c = static_cast<uint16_t>(((r & 0xFF) >> 3) | ((g & 0xFF) >> 3) << 5 | ((b & 0xFF) >> 3) << 10);
    note_written(x, y, w, h);
    for (int row = 0; row < h; row++)
        std::fill_n(&s_vram[(y + row) * VRAM_WIDTH + x], w, c);
}
