// The display area: VRAM as the background of each new frame, the drawn frame copied
// back into VRAM at its end, and the VRAM dump.
#include "console/gpu/gpu.h"
#include "console/gpu/hd_lookup.h"
#include "console/gpu/renderer_internal.h"
#include "console/gpu/vram.h"

#include "base/byte_order.h"

#include <algorithm>
#include <cstdio>

// 24-bit display areas: three bytes a pixel straight from VRAM's bytes, black past its
// right edge.
static void rgb24_row_to_rgba(uint8_t* o, const uint16_t* row, int x, int w)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(row);
    for (int i = 0; i < w; i++, o += 4) {
        long at = 2L * x + 3L * i;
        int inside = at + 2 < 2L * VRAM_WIDTH;
        o[0] = inside ? bytes[at] : 0;
        o[1] = inside ? bytes[at + 1] : 0;
        o[2] = inside ? bytes[at + 2] : 0;
        o[3] = 255;
    }
}

void gr_vram_to_rgba(uint8_t* out, int x, int y, int w, int h, int rgb24, int reverse_rows)
{
    const uint16_t* vram = GPU_VRAM();
    for (int j = 0; j < h; j++) {
        const uint16_t* row = &vram[((y + j) & (VRAM_HEIGHT - 1)) * VRAM_WIDTH];
        uint8_t* o = &out[4 * static_cast<long>(reverse_rows ? h - 1 - j : j) * w];
        if (rgb24) {
            rgb24_row_to_rgba(o, row, x, w);
            continue;
        }
        // A 15-bit area wraps at VRAM's right edge: one span up to it, the rest from column 0.
        for (int i = 0; i < w;) {
            const int at = (x + i) & (VRAM_WIDTH - 1);
            const int n = std::min(w - i, VRAM_WIDTH - at);
            gr_row_to_rgba(o + 4 * i, row + at, n);
            i += n;
        }
    }
}

// The background texture, w x h, and its framebuffer.
static void display_background(int w, int h)
{
    if (!gr.disp_bg_fb)
        glGenFramebuffers(1, &gr.disp_bg_fb);
    if (gr.disp_bg_w != w || gr.disp_bg_h != h) {
        gr_make_rgba_texture(&gr.disp_bg_tex, w, h, GL_LINEAR);
        glBindFramebuffer(GL_FRAMEBUFFER, gr.disp_bg_fb);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, gr.disp_bg_tex, 0);
        gr.disp_bg_w = w;
        gr.disp_bg_h = h;
    }
}

void GR_ShowDisplayArea(int x, int y, int w, int h, int rgb24)
{
    if (w < 1 || w > VRAM_WIDTH || h < 1 || h > VRAM_HEIGHT || !gr.conversion)
        return;
    x &= VRAM_WIDTH - 1;
    y &= VRAM_HEIGHT - 1;
    gr_vram_to_rgba(gr.conversion, x, y, w, h, rgb24, 0);
    display_background(w, h);
    gr_upload_rgba(gr.disp_bg_tex, w, h, gr.conversion);

    int scissor = gr.scissor;
    GR_SetScissorTest(0);
    GrRect r = GR_Rect43(gr.target_w, gr.target_h);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, gr.disp_bg_fb);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gr.current_fb);
    // Picture row 0 (VRAM row y) goes to the top.
    glBlitFramebuffer(0, 0, w, h, r.x, r.y + r.h, r.x + r.w, r.y, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    glBindFramebuffer(GL_FRAMEBUFFER, gr.current_fb);
    GR_SetScissorTest(scissor == 1);
}

void GR_ShowVRAMRect(int x, int y, int w, int h)
{
    const DISPENV* disp = GPU_CurrentDispEnv();
    const RECT& d = disp->disp;
    const int x0 = x > d.x ? x : d.x, y0 = y > d.y ? y : d.y;
    const int x1 = x + w < d.x + d.w ? x + w : d.x + d.w, y1 = y + h < d.y + d.h ? y + h : d.y + d.h;
    if (x1 <= x0 || y1 <= y0 || disp->isrgb24 || !gr.current_fb || !gr.conversion || d.w > VRAM_WIDTH ||
        d.h > VRAM_HEIGHT)
        return;
    // One pixel more on every side inside the display area, so the filtered blit samples
    // the same neighbours as the whole background does; the scissor keeps the rectangle.
    const int ex0 = (x0 > d.x ? x0 - 1 : x0) - d.x, ey0 = (y0 > d.y ? y0 - 1 : y0) - d.y;
    const int ex1 = (x1 < d.x + d.w ? x1 + 1 : x1) - d.x, ey1 = (y1 < d.y + d.h ? y1 + 1 : y1) - d.y;
    const int ew = ex1 - ex0, eh = ey1 - ey0;
    gr_vram_to_rgba(gr.conversion, d.x + ex0, d.y + ey0, ew, eh, 0, 0);
    display_background(d.w, d.h);
    glBindTexture(GL_TEXTURE_2D, gr.disp_bg_tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, ex0, ey0, ew, eh, GL_RGBA, GL_UNSIGNED_BYTE, gr.conversion);
    glBindTexture(GL_TEXTURE_2D, 0);
    gr.bound_texture = 0;

    const GrRect t = GR_Rect43(gr.target_w, gr.target_h);
    const auto tx = [&](int dx) { return t.x + dx * t.w / d.w; };
    const auto ty = [&](int dy) { return t.y + t.h - dy * t.h / d.h; }; // picture row 0 at the top
    GR_SetScissorTest(1);
    glScissor(tx(x0 - d.x), ty(y1 - d.y), tx(x1 - d.x) - tx(x0 - d.x), ty(y0 - d.y) - ty(y1 - d.y));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, gr.disp_bg_fb);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gr.current_fb);
    glBlitFramebuffer(ex0, ey0, ex1, ey1, tx(ex0), ty(ey0), tx(ex1), ty(ey1), GL_COLOR_BUFFER_BIT, GL_LINEAR);
    GR_SetScissorTest(0);
    glBindFramebuffer(GL_FRAMEBUFFER, gr.offscreen ? gr.off_fb : gr.current_fb);
}

void GR_StoreDisplayArea(int x, int y, int w, int h)
{
    if (w < 1 || w > VRAM_WIDTH || h < 1 || h > VRAM_HEIGHT || !gr.disp_copy_fb || !gr.current_fb)
        return;
    gr_drop_offscreen();
    GPU_CountDisplayCopy();
    gr.disp_copy_number = GPU_DisplayCopies();
    GrRect keep = {x, y, w, h};
    if (gr.disp_copy_rect.w != w || gr.disp_copy_rect.h != h) {
        gr_make_rgba_texture(&gr.disp_copy_tex, w, h, GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, gr.disp_copy_fb);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, gr.disp_copy_tex, 0);
    }
    gr.disp_copy_rect = keep;
    int scissor = gr.scissor;
    GR_SetScissorTest(0);
    GrRect r = GR_Rect43(gr.target_w, gr.target_h);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, gr.current_fb);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gr.disp_copy_fb);
    // Row 0 of the copy is the top row of the picture.
    glBlitFramebuffer(r.x, r.y, r.x + r.w, r.y + r.h, 0, h, w, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, gr.current_fb);
    gr_copy_into_vram_texture(gr.disp_copy_tex, x, y, w, h, 0);
    GR_SetScissorTest(scissor == 1);
    glFlush();
    if (GPU_ReadbackPending()) {
        GPU_SetReadbackPending(0);
        if (!GPU_CurrentDispEnv()->isrgb24)
            GR_ReadbackVRAM();
    }
}

void GR_ReadbackVRAM(void)
{
    if (!gr.disp_copy_tex)
        return;
    if (gr.readback.count == 0 && PBO_Init(&gr.readback) != 0)
        return;
    // The buffer handed back is the one the new read goes into.
    const int slot = gr.readback.next;
    const uint32_t copy = gr.readback_copy[slot];
    glBindTexture(GL_TEXTURE_2D, gr.disp_copy_tex);
    const uint8_t* image = PBO_ReadTexture(&gr.readback, gr.disp_copy_rect);
    glBindTexture(GL_TEXTURE_2D, 0);
    gr.bound_texture = 0;
    gr.readback_copy[slot] = gr.disp_copy_number;
    if (image) {
        const GrRect& at = gr.readback.returned;
        GR_StoreReadback(image, at.x, at.y, at.w, at.h, 0, 0, copy);
    }
}

void GR_SyncReadback(void)
{
    if (!GPU_ReadbackPending())
        return;
    GPU_SetReadbackPending(0);
    if (!GPU_CurrentDispEnv()->isrgb24)
        GR_ReadbackVRAM();
}

// A drawn picture has no STP bits. A pixel whose colour is what VRAM holds already keeps
// its STP bit, so a read-back of an unchanged area changes nothing; other pixels get STP
// clear. A transfer made after the copy was taken is newer than the copy and stays.
void GR_StoreReadback(const uint8_t* rgba, int x, int y, int w, int h, int set_dirty, int reverse_rows,
                      uint32_t copy)
{
    int cx = x, cy = y, cw = w, ch = h, dx, dy;
    if (!GPU_ClipRect(&cx, &cy, &cw, &ch, &dx, &dy))
        return;
    vorl_hd_invalidate(cx, cy, cw, ch);
    uint16_t* vram = GPU_VRAM();
    for (int j = 0; j < ch; j++) {
        int src_row = dy + j;
        if (reverse_rows)
            src_row = h - 1 - src_row;
        const uint8_t* s = &rgba[4 * (static_cast<long>(src_row) * w + dx)];
        uint16_t* d = &vram[(cy + j) * VRAM_WIDTH + cx];
        if (copy == GR_NO_COPY) {
            gr_row_from_rgba(d, s, cw);
            continue;
        }
        // Span by span: only a span partly written after the copy needs each pixel's mark.
        for (int i = 0; i < cw;) {
            const int at = cx + i;
            const int n = std::min(cw - i, VRAM_MARK_SPAN - at % VRAM_MARK_SPAN);
            switch (GPU_SpanWrittenAfterCopy(cy + j, at, copy)) {
            case VRAM_SPAN_OLDER: gr_row_from_rgba(d + i, s + 4 * i, n); break;
            case VRAM_SPAN_MIXED:
                gr_row_from_rgba_older(d + i, s + 4 * i, GPU_SpanMarks(cy + j, at) + at % VRAM_MARK_SPAN, copy, n);
                break;
            default: break; // all of it is newer than the copy
            }
            i += n;
        }
    }
    if (set_dirty)
        GPU_SetVRAMDirty(1);
}

int GR_SaveVRAM(const char* path, int, int, int width, int height, int)
{
    FILE* f = fopen(path, "wb");
    if (!f)
        return -1;
    uint8_t header[18] = {0, 0, 2};
    base_write_le16(&header[12], static_cast<uint16_t>(width));
    base_write_le16(&header[14], static_cast<uint16_t>(height));
    header[16] = 16;
    header[17] = 0;
    int ok = fwrite(header, 1, sizeof header, f) == sizeof header;
    const uint16_t* vram = GPU_VRAM();
    for (int row = VRAM_HEIGHT - 1; row >= 0 && ok; row--) {
        uint8_t line[2 * VRAM_WIDTH];
        for (int i = 0; i < VRAM_WIDTH; i++)
            base_write_le16(&line[2 * i], vram[row * VRAM_WIDTH + i]);
        ok = fwrite(line, 1, sizeof line, f) == sizeof line;
    }
    if (fclose(f) != 0)
        ok = 0;
    return ok ? 0 : -1;
}
