// The display area: VRAM as the background of each new frame, the drawn frame copied
// back into VRAM at its end, and the VRAM dump.
#include "console/gpu/gpu.h"
#include "console/gpu/hd_lookup.h"
#include "console/gpu/renderer_internal.h"
#include "console/gpu/vram.h"

#include <cstdio>

void gr_vram_to_rgba(uint8_t* out, int x, int y, int w, int h, int rgb24, int reverse_rows)
{
    const uint16_t* vram = GPU_VRAM();
    for (int j = 0; j < h; j++) {
        const uint16_t* row = &vram[((y + j) & (VRAM_HEIGHT - 1)) * VRAM_WIDTH];
        uint8_t* o = &out[4 * static_cast<long>(reverse_rows ? h - 1 - j : j) * w];
        for (int i = 0; i < w; i++, o += 4) {
            if (rgb24) {
                const uint8_t* bytes = reinterpret_cast<const uint8_t*>(row);
                long at = 2L * x + 3L * i;
                int inside = at + 2 < 2L * VRAM_WIDTH;
                o[0] = inside ? bytes[at] : 0;
                o[1] = inside ? bytes[at + 1] : 0;
                o[2] = inside ? bytes[at + 2] : 0;
            } else {
                uint16_t p = row[(x + i) & (VRAM_WIDTH - 1)];
                o[0] = static_cast<uint8_t>((p & 31) << 3);
                o[1] = static_cast<uint8_t>(((p >> 5) & 31) << 3);
                o[2] = static_cast<uint8_t>(((p >> 10) & 31) << 3);
            }
            o[3] = 255;
        }
    }
}

void GR_ShowDisplayArea(int x, int y, int w, int h, int rgb24)
{
    if (w < 1 || w > VRAM_WIDTH || h < 1 || h > VRAM_HEIGHT || !gr.conversion)
        return;
    x &= VRAM_WIDTH - 1;
    y &= VRAM_HEIGHT - 1;
    gr_vram_to_rgba(gr.conversion, x, y, w, h, rgb24, 0);
    if (!gr.disp_bg_fb)
        glGenFramebuffers(1, &gr.disp_bg_fb);
    if (gr.disp_bg_w != w || gr.disp_bg_h != h) {
        gr_make_rgba_texture(&gr.disp_bg_tex, w, h, GL_LINEAR);
        glBindFramebuffer(GL_FRAMEBUFFER, gr.disp_bg_fb);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, gr.disp_bg_tex, 0);
        gr.disp_bg_w = w;
        gr.disp_bg_h = h;
    }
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

void GR_StoreDisplayArea(int x, int y, int w, int h)
{
    if (w < 1 || w > VRAM_WIDTH || h < 1 || h > VRAM_HEIGHT || !gr.disp_copy_fb || !gr.current_fb)
        return;
    gr_drop_offscreen();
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
    glBindTexture(GL_TEXTURE_2D, gr.disp_copy_tex);
    const uint8_t* image = PBO_ReadTexture(&gr.readback, gr.disp_copy_rect);
    glBindTexture(GL_TEXTURE_2D, 0);
    gr.bound_texture = 0;
    if (image) {
        const GrRect& at = gr.readback.returned;
        GR_StoreReadback(image, at.x, at.y, at.w, at.h, 0, 0);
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
// clear.
void GR_StoreReadback(const uint8_t* rgba, int x, int y, int w, int h, int set_dirty, int reverse_rows)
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
        for (int i = 0; i < cw; i++, s += 4) {
            uint16_t v = static_cast<uint16_t>((s[0] >> 3) | (s[1] >> 3) << 5 | (s[2] >> 3) << 10);
            if ((d[i] & 0x7FFF) != v)
                d[i] = v;
        }
    }
    if (set_dirty)
        GPU_SetVRAMDirty(1);
}

static void put16(uint8_t* p, int v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

int GR_SaveVRAM(const char* path, int, int, int width, int height, int)
{
    FILE* f = fopen(path, "wb");
    if (!f)
        return -1;
    uint8_t header[18] = {0, 0, 2};
    put16(&header[12], width);
    put16(&header[14], height);
    header[16] = 16;
    header[17] = 0;
    int ok = fwrite(header, 1, sizeof header, f) == sizeof header;
    const uint16_t* vram = GPU_VRAM();
    for (int row = VRAM_HEIGHT - 1; row >= 0 && ok; row--) {
        uint8_t line[2 * VRAM_WIDTH];
        for (int i = 0; i < VRAM_WIDTH; i++)
            put16(&line[2 * i], vram[row * VRAM_WIDTH + i]);
        ok = fwrite(line, 1, sizeof line, f) == sizeof line;
    }
    if (fclose(f) != 0)
        ok = 0;
    return ok ? 0 : -1;
}
