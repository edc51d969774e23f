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
// The newest mark in each span of a row (marks only grow, so it is the last one set there),
// and whether one write covered the whole span last, so that every pixel of it has that
// mark. A whole span's write (a clear of a movie's area every frame, say) then sets no
// pixel's mark: those are filled in only when a later write covers part of the span.
static uint32_t s_span_mark[VRAM_HEIGHT][VRAM_WIDTH / VRAM_MARK_SPAN];
static uint8_t s_span_whole[VRAM_HEIGHT][VRAM_WIDTH / VRAM_MARK_SPAN];

uint16_t* GPU_VRAM(void) { return s_vram; }
int GPU_VRAMDirty(void) { return s_dirty; }
void GPU_SetVRAMDirty(int dirty) { s_dirty = dirty != 0; }
int GPU_ReadbackPending(void) { return s_readback; }
void GPU_SetReadbackPending(int pending) { s_readback = pending != 0; }
uint32_t GPU_DisplayCopies(void) { return s_copies; }
void GPU_CountDisplayCopy(void) { s_copies++; }
int GPU_SpanWrittenAfterCopy(int y, int x, uint32_t copy)
{
    const int span = x / VRAM_MARK_SPAN;
    if (s_span_mark[y][span] < copy)
        return VRAM_SPAN_OLDER;
    return s_span_whole[y][span] ? VRAM_SPAN_NEWER : VRAM_SPAN_MIXED;
}

const uint32_t* GPU_SpanMarks(int y, int x) { return &s_written_after[y * VRAM_WIDTH + x / VRAM_MARK_SPAN * VRAM_MARK_SPAN]; }

static void note_span_written(int y, int span, int x0, int x1)
{
    const int first = span * VRAM_MARK_SPAN;
    uint32_t* marks = &s_written_after[y * VRAM_WIDTH];
    if (x0 == first && x1 == first + VRAM_MARK_SPAN) {
        s_span_whole[y][span] = 1;
    } else {
        if (s_span_whole[y][span])
            std::fill_n(&marks[first], VRAM_MARK_SPAN, s_span_mark[y][span]);
        s_span_whole[y][span] = 0;
        std::fill_n(&marks[x0], x1 - x0, s_copies);
    }
    s_span_mark[y][span] = s_copies;
}

static void note_written(int x, int y, int w, int h)
{
    for (int row = y; row < y + h; row++)
        for (int span = x / VRAM_MARK_SPAN; span * VRAM_MARK_SPAN < x + w; span++)
            note_span_written(row, span, std::max(x, span * VRAM_MARK_SPAN),
                              std::min(x + w, (span + 1) * VRAM_MARK_SPAN));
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
