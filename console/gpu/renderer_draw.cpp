// Batch drawing: stencil for DrawPrim, blend modes with the two-pass semi-transparency,
// scissor by the drawing area, and off-screen drawing for areas outside the display.
#include "console/gpu/parser.h"
#include "console/gpu/renderer_internal.h"
#include "console/gpu/vram.h"

#include <cstring>

// The drawing area of a batch, clamped to VRAM; 0 when nothing of it is left (a packet
// may give any 10-bit corners, even inverted ones).
static int clamped_clip(const Split* s, GrRect* c)
{
    // GPU_ClipRect narrows these copies in place, so the batch keeps its own corners. The offsets
    // dx and dy are not needed here.
    int x = s->draw_env.clip.x, y = s->draw_env.clip.y, w = s->draw_env.clip.w, h = s->draw_env.clip.h, dx, dy;
    if (!GPU_ClipRect(&x, &y, &w, &h, &dx, &dy))
        return 0;
    *c = {x, y, w, h};
    return 1;
}

// DrawPrim batches write 1 into the stencil wherever they draw. Other batches pass only where it
// is not 1 and leave it unchanged, so DrawPrim pixels stay on top until GR_UpdateScreenTarget
// clears the stencil.
void GR_SetStencilMode(int draw_prim)
{
    if (gr.stencil_mode == draw_prim)
        return;
    gr.stencil_mode = draw_prim;
    if (draw_prim) {
        glStencilFunc(GL_ALWAYS, 1, 0x10);
        glStencilOp(GL_REPLACE, GL_REPLACE, GL_REPLACE);
    } else {
        glStencilFunc(GL_NOTEQUAL, 1, 0xFF);
        glStencilOp(GL_REPLACE, GL_KEEP, GL_KEEP);
    }
}

void GR_SetDepthTest(int on)
{
    // Asking for the test is not enough: the depth switch must be on too. Turning it off is always
    // honoured.
    int want = on && gr.depth_switch;
    if (gr.depth_test == want)
        return;
    gr.depth_test = want;
    if (want)
        glEnable(GL_DEPTH_TEST);
    else
        glDisable(GL_DEPTH_TEST);
}

// Modes of 0 or less draw opaque and ask for the depth test; the others blend and turn it off. The
// cached mode and enable flag spare repeated GL calls, so blend state must not be changed
// elsewhere.
void GR_SetBlendMode(int mode)
{
    if (mode <= 0) {
        if (gr.blending != 0) {
            glBlendColor(1, 1, 1, 1);
            glDisable(GL_BLEND);
            gr.blending = 0;
        }
        gr.blend_mode = 0;
        GR_SetDepthTest(1);
        return;
    }
    if (gr.blending != 1) {
        // The constant colour serves the default case below, which adds a quarter of the source.
        glBlendColor(0.25f, 0.25f, 0.25f, 0.5f);
        glEnable(GL_BLEND);
        gr.blending = 1;
    }
    GR_SetDepthTest(0);
    if (gr.blend_mode == mode)
        return;
    gr.blend_mode = mode;
    // With 0.5 on screen and a source of 0.4, mode 1 at alpha 0.5 gives 0.45, mode 2 gives 0.9,
    // mode 3 gives 0.1 and the default gives 0.6. Mode 3 subtracts colours only; its alpha is
    // still added.
    switch (mode) {
    case 1:
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        break;
    case 2:
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_ONE, GL_ONE);
        break;
    case 3:
        glBlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD);
        glBlendFunc(GL_ONE, GL_ONE);
        break;
    default:
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_CONSTANT_COLOR, GL_ONE);
        break;
    }
}

// Compares with the recorded state by value, so pass exactly 0 or 1.
void GR_SetScissorTest(int on)
{
    if (gr.scissor == on)
        return;
    gr.scissor = on;
    if (on)
        glEnable(GL_SCISSOR_TEST);
    else
        glDisable(GL_SCISSOR_TEST);
}

static void scissor_clip(const Split* s, const GrRect* clip)
{
    const RECT& d = s->disp_env.disp;
    // Without a display size there is nothing to scale by, and the divisions below would fail.
    if (d.w <= 0 || d.h <= 0)
        return GR_SetScissorTest(0);
    // One missing pixel still counts as covering: a 319x239 area on a 320x240 display at the same
    // corner needs no scissor. An interlaced display is scissored regardless.
    int covers = !(clip->x > d.x || clip->y > d.y || clip->w < d.w - 1 || clip->h < d.h - 1);
    if (!s->disp_env.isinter && covers)
        return GR_SetScissorTest(0);
    GrRect r = GR_Rect43(gr.target_w, gr.target_h);
    // GL measures from the bottom, so y is flipped. On a 640x480 target showing 320x240, an area
    // of 288x224 at 16,8 becomes 576x448 at 32,16.
    double left = r.x + static_cast<double>(clip->x - d.x) / d.w * r.w;
    double width = static_cast<double>(clip->w) / d.w * r.w;
    double height = static_cast<double>(clip->h) / d.h * r.h;
    double bottom = r.y + r.h - height - static_cast<double>(clip->y - d.y) / d.h * r.h;
    GR_SetScissorTest(1);
    glScissor(static_cast<int>(left), static_cast<int>(bottom), static_cast<int>(width), static_cast<int>(height));
}

void GR_SetScissor(const Split* s, int dfe)
{
    GrRect clip;
    // Without dfe the batch goes off-screen, where the viewport is the drawing area itself, so no
    // scissor is needed.
    if (!dfe || !clamped_clip(s, &clip))
        return GR_SetScissorTest(0);
    scissor_clip(s, &clip);
}

// Maps (0..w, 0..h) with y downwards onto the viewport.
static void set_projection(float w, float h)
{
    // Column by column, as GL expects. With w at 320, x 0, 160 and 320 become -1, 0 and 1; y 0
    // becomes 1, the top.
    const float m[16] = {2.0f / w, 0, 0, 0, 0, -2.0f / h, 0, 0, 0, 0, -1, 0, -1, 1, 0, 1};
    // The matrix goes to the program bound now, so GR_BindTextureProgram has to run first.
    if (gr.bound_program)
        glUniformMatrix4fv(gr.bound_program->projection, 1, GL_FALSE, m);
}

// Prepares the texture only; GR_SetDrawTarget binds the framebuffer. The seed is stored with its
// rows reversed, since the projection puts the area's top row at GL's highest row. area must come
// from clamped_clip, so that it is not empty and lies within VRAM.
static void start_offscreen(const GrRect& area)
{
    if (gr.off_w != area.w || gr.off_h != area.h) {
        gr_make_rgba_texture(&gr.off_tex, area.w, area.h, GL_NEAREST);
        gr.off_w = area.w;
        gr.off_h = area.h;
    }
    // Seeded from VRAM, so pixels the batches leave alone come back unchanged.
    gr_vram_to_rgba(gr.conversion, area.x, area.y, area.w, area.h, 0, 1);
    for (int i = 0; i < area.w * area.h; i++)
        gr.conversion[4 * i + 3] = 0;
    gr_upload_rgba(gr.off_tex, area.w, area.h, gr.conversion);
    gr.off_area = area;
    gr.offscreen = 1;
}

// Drawing returns to the display: what was drawn off-screen reaches both the current
// VRAM texture (for batches still to come) and the host VRAM at once.
void gr_drop_offscreen(void)
{
    // Does nothing when no off-screen drawing is open, so callers need not check.
    if (!gr.offscreen)
        return;
    gr.offscreen = 0;
    const GrRect a = gr.off_area;
    glBindFramebuffer(GL_FRAMEBUFFER, gr.off_fb);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, a.w, a.h, GL_RGBA, GL_UNSIGNED_BYTE, gr.conversion);
    // The rows are turned back to VRAM order. GR_NO_COPY skips the comparison with later
    // transfers, so the whole area is written.
    GR_StoreReadback(gr.conversion, a.x, a.y, a.w, a.h, 1, 1, GR_NO_COPY);
    gr_copy_into_vram_texture(gr.off_tex, a.x, a.y, a.w, a.h, 1);
    // Only the framebuffer is restored. Viewport and projection still fit the off-screen area
    // until GR_SetDrawTarget sets them.
    glBindFramebuffer(GL_FRAMEBUFFER, gr.current_fb);
}

void GR_SetDrawTarget(const Split* s, int offscreen)
{
    GrRect clip;
    if (offscreen && clamped_clip(s, &clip)) {
        // Batches with the same area keep drawing into one target. A different area first sends
        // the old one to VRAM, so the new seed contains it.
        if (gr.offscreen && memcmp(&clip, &gr.off_area, sizeof clip) != 0)
            gr_drop_offscreen();
        if (!gr.offscreen)
            start_offscreen(clip);
        glBindFramebuffer(GL_FRAMEBUFFER, gr.off_fb);
        glViewport(0, 0, clip.w, clip.h);
        set_projection(static_cast<float>(clip.w), static_cast<float>(clip.h));
        return;
    }
    gr_drop_offscreen();
    glBindFramebuffer(GL_FRAMEBUFFER, gr.current_fb);
    GrRect r = GR_Rect43(gr.target_w, gr.target_h);
    glViewport(r.x, r.y, r.w, r.h);
    const RECT& d = s->disp_env.disp;
    // Vertices are in display pixels here, whatever the target's size. The minimum of 1 avoids a
    // division by zero.
    set_projection(d.w > 0 ? d.w : 1, d.h > 0 ? d.h : 1);
}

// first counts vertices but n counts triangles.
void GR_DrawTriangles(int first, int n)
{
    if (n <= 0)
        return;
    glDrawArrays(GL_TRIANGLES, first, 3 * n);
    gr.counters.draws++;
}

static int has_debug_groups(void)
{
    // Asked once, at the first labelled batch, when a context must be current. Debug groups are
    // core from 4.3.
    static int known = -1;
    if (known < 0)
        known = epoxy_gl_version() >= 43 || epoxy_has_gl_extension("GL_KHR_debug");
    return known;
}

static const char* label_of(const Split* s)
{
    // The label is a pointer kept as an integer, so its string has to live until the batch is
    // drawn.
    return reinterpret_cast<const char*>(static_cast<uintptr_t>(s->debug_label));
}

void DrawSplit(const Split* s)
{
    GrRect clip;
    if (!gr.programs_ok || s->vertex_count < 3 || !clamped_clip(s, &clip))
        return;
    if (s->debug_label && has_debug_groups())
        glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 0x8000, -1, label_of(s));
    GR_SetStencilMode(s->draw_prim);
    // Bound before the target is set, because set_projection writes into the bound program.
    GR_BindTextureProgram(s->texture, s->format);
    if (s->hd_texture)
        GR_SetHDTexture(s->hd_texture, s->hd_place);
    if (s->format == 3)
        GR_SetTexelSize(s->draw_env.tw.w, s->draw_env.tw.h);
    GR_SetScissor(s, s->draw_env.dfe);
    GR_SetDrawTarget(s, !s->draw_env.dfe);
    // Vertices beyond a multiple of three are left out: 7 give 2 triangles.
    int n = s->vertex_count / 3;
    if (s->blend_mode < 2 || s->texture == gr.white_tex || s->format == 3) {
        GR_SetBlendMode(s->blend_mode);
        GR_DrawTriangles(s->first_vertex, n);
    } else {
        // The same triangles are drawn twice, first unblended and then blended, with the STP pass
        // telling the program which of the two is running.
        GR_SetBlendMode(0);
        // Must follow GR_SetBlendMode(0), which has just asked for the depth test.
        GR_SetDepthTest(0);
        GR_SetStpPass(1);
        GR_DrawTriangles(s->first_vertex, n);
        GR_SetBlendMode(s->blend_mode);
        GR_SetStpPass(2);
        GR_DrawTriangles(s->first_vertex, n);
        // Back to 0, as the one-pass branch does not set it and relies on it.
        GR_SetStpPass(0);
    }
    if (s->hd_texture)
        GR_SetHDTexture(0, nullptr);
    if (s->debug_label && has_debug_groups())
        glPopDebugGroup();
}

// Untextured batches carry the white texture; a neighbour that samples VRAM may take them
// in when nothing else differs. Only the one-pass blends qualify: the two passes of the
// semi-transparent modes would draw the texels of a later sprite before an earlier shape.
static int joins(const Split* a, const Split* b, uint32_t* texture)
{
    // One draw call covers one unbroken range, so b must start exactly where a ends.
    if (a->first_vertex + a->vertex_count != b->first_vertex || a->blend_mode >= 2 || b->blend_mode != a->blend_mode)
        return 0;
    if (a->format != b->format || a->format >= PROG_RGBA || a->draw_prim != b->draw_prim || a->hd_texture ||
        b->hd_texture || a->debug_label != b->debug_label)
        return 0;
    // texture is what the whole run samples: white until a batch brings a VRAM texture, then
    // fixed. White, A, white, A is one run; a following B starts another.
    if (b->texture != gr.white_tex) {
        if (*texture != gr.white_tex && *texture != b->texture)
            return 0;
        *texture = b->texture;
    }
    const RECT &ca = a->draw_env.clip, &cb = b->draw_env.clip;
    if (ca.x != cb.x || ca.y != cb.y || ca.w != cb.w || ca.h != cb.h || a->draw_env.dfe != b->draw_env.dfe)
        return 0;
    return memcmp(&a->disp_env, &b->disp_env, sizeof a->disp_env) == 0;
}

void GR_DrawSplits(const Split* splits, int n)
{
    for (int i = 0; i < n;) {
        uint32_t texture = splits[i].texture;
        int j = i + 1;
        while (j < n && joins(&splits[j - 1], &splits[j], &texture))
            j++;
        if (j == i + 1) {
            DrawSplit(&splits[i]);
        } else {
            // The copy keeps the first batch's state, which joins has found equal along the run,
            // and replaces just the texture and count.
            Split run = splits[i];
            run.texture = texture;
            // From a first batch at vertex 30 to a last one at 42 with 12 vertices, the count is
            // 42 + 12 - 30 = 24.
            run.vertex_count = static_cast<uint16_t>(splits[j - 1].first_vertex + splits[j - 1].vertex_count -
                                                     run.first_vertex);
            DrawSplit(&run);
        }
        i = j;
    }
}

void GR_ClearRect(int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
    // Set even when nothing on screen is touched, so the next read-back is not skipped.
    GPU_SetReadbackPending(1);
    if (!gr.current_fb)
        return;
    const RECT& d = GPU_CurrentDispEnv()->disp;
    int x0 = x > d.x ? x : d.x, y0 = y > d.y ? y : d.y;
    int x1 = x + w < d.x + d.w ? x + w : d.x + d.w, y1 = y + h < d.y + d.h ? y + h : d.y + d.h;
    // Also catches an empty display area, so the divisions below never see a zero width or height.
    if (x1 <= x0 || y1 <= y0)
        return;
    GrRect t = GR_Rect43(gr.target_w, gr.target_h);
    // Each edge is scaled by itself rather than the width, so neighbouring clears meet without a
    // gap.
    int left = t.x + (x0 - d.x) * t.w / d.w, right = t.x + (x1 - d.x) * t.w / d.w;
    int top = (y0 - d.y) * t.h / d.h, bottom = (y1 - d.y) * t.h / d.h;
    glBindFramebuffer(GL_FRAMEBUFFER, gr.current_fb);
    GR_SetScissorTest(1);
    glScissor(left, t.y + t.h - bottom, right - left, bottom - top);
    glClearColor(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f);
    glClearDepth(1.0);
    // The stencil is left alone, so pixels marked by DrawPrim remain protected from ordinary
    // batches.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    GR_SetScissorTest(0);
    // The clear went to the screen target; an open off-screen area gets its binding back.
    if (gr.offscreen)
        glBindFramebuffer(GL_FRAMEBUFFER, gr.off_fb);
}

void GR_SetPolygonOffset(float factor)
{
    if (factor != 0) {
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(factor, 0);
    } else {
        glDisable(GL_POLYGON_OFFSET_FILL);
    }
}

void GR_SetViewport(int x, int y, int w, int h) { glViewport(x, y, w, h); }
int GR_DrawingOffscreen(void) { return gr.offscreen; }
void GR_SetWireframe(int on) { glPolygonMode(GL_FRONT_AND_BACK, on ? GL_LINE : GL_FILL); }
