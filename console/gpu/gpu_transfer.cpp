// GPU library: image transfers between memory and VRAM. Rectangles are clipped to VRAM;
// negative or zero sizes are empty. The memory side keeps the caller's row stride.
#include "console/gpu/backend.h"
#include "console/gpu/gpu.h"
#include "console/gpu/vram.h"

// The screen shows the display area as it is being drawn: a transfer into it must be
// seen there in its place among the drawing, as on the console, where the buffer is VRAM.
static void show_if_displayed(int x, int y, int w, int h)
{
    const RECT* d = &GPU_CurrentDispEnv()->disp;
    if (x < d->x + d->w && d->x < x + w && y < d->y + d->h && d->y < y + h)
        GPU_Backend()->ShowRect(x, y, w, h);
}

int LoadImage(const RECT* rect, const void* pixels)
{
    int x = rect->x, y = rect->y, w = rect->w, h = rect->h, sx, sy;
    if (!GPU_ClipRect(&x, &y, &w, &h, &sx, &sy))
        return 0;
    GR_WriteVRAM(pixels, rect->w, sx, sy, w, h, x, y);
    show_if_displayed(x, y, w, h);
    return 0;
}

int LoadImage2(const RECT* rect, const void* pixels)
{
    LoadImage(rect, pixels);
    GPU_Backend()->UploadVRAM();
    GPU_Backend()->SyncReadback();
    return 0;
}

// Units of the buffer that fall outside VRAM are left as they are.
int StoreImage(const RECT* rect, void* buffer)
{
    int x = rect->x, y = rect->y, w = rect->w, h = rect->h, dx, dy;
    if (!GPU_ClipRect(&x, &y, &w, &h, &dx, &dy))
        return 0;
    GR_ReadVRAM(buffer, rect->w, dx, dy, x, y, w, h);
    return 0;
}

int StoreImage2(const RECT* rect, void* buffer) { return StoreImage(rect, buffer); }

// Both the source and the destination are clipped; overlapping rectangles copy as if the
// source were read whole first.
int MoveImage(const RECT* rect, int x, int y)
{
    int sx = rect->x, sy = rect->y, w = rect->w, h = rect->h, mx, my;
    if (!GPU_ClipRect(&sx, &sy, &w, &h, &mx, &my))
        return 0;
    x += mx;
    y += my;
    int dx = x, dy = y, cx, cy;
    if (!GPU_ClipRect(&dx, &dy, &w, &h, &cx, &cy))
        return 0;
    GR_WriteVRAM(nullptr, VRAM_WIDTH, sx + cx, sy + cy, w, h, dx, dy);
    GPU_SetReadbackPending(1);
    show_if_displayed(dx, dy, w, h);
    return 0;
}

int ClearImage(const RECT* rect, int r, int g, int b)
{
    int x = rect->x, y = rect->y, w = rect->w, h = rect->h;
    GR_ClearVRAM(x, y, w, h, r, g, b);
    const RECT* d = &GPU_CurrentDispEnv()->disp;
    if (x < d->x + d->w && d->x < x + w && y < d->y + d->h && d->y < y + h)
        GPU_Backend()->ClearRect(x, y, w, h, static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b));
    return 0;
}

int ClearImage2(const RECT* rect, int r, int g, int b) { return ClearImage(rect, r, g, b); }

uint16_t LoadTPage(const void* pixels, int mode, int rate, int x, int y, int w, int h)
{
    int units = mode == 0 ? w / 4 : mode == 1 ? w / 2 : w;
    RECT r = {static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(units), static_cast<int16_t>(h)};
    LoadImage(&r, pixels);
    return GetTPage(mode, rate, x, y);
}

static uint16_t load_clut(const void* clut, int x, int y, int entries)
{
    RECT r = {static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(entries), 1};
    LoadImage(&r, clut);
    return GetClut(x, y);
}

uint16_t LoadClut(const void* clut, int x, int y) { return load_clut(clut, x, y, 256); }

uint16_t LoadClut2(const void* clut, int x, int y) { return load_clut(clut, x, y, 16); }
