// Targets of the in-between frames of the frame interpolation: the frame is drawn into
// target A over a copy of the scene's background (B), with VRAM as it was snapshotted.
#include "console/gpu/renderer_internal.h"

// Renders in-between frames off screen and then returns to the renderer's own target.
// GR_SmoothSaveBackground copies the screen framebuffer into B; GR_SmoothBeginFrame copies B into
// A and makes A the target; GR_SmoothPresentFrame shows A and goes back to the target saved at the
// start. GR_SmoothSnapshotVRAM fills one of eight VRAM copies, which GR_SmoothVRAMTexture hands
// out in place of the live texture. The saved target lives in gr, so each present has to follow
// its own begin.
void GR_SmoothTargets(void)
{
    if (gr.smooth_fb_a && gr.smooth_w == gr.target_w && gr.smooth_h == gr.target_h)
        return;
    int w = gr.target_w, h = gr.target_h;
    // The framebuffer and renderbuffer names are generated once; a later size change only renews
    // storage and attachments.
    if (!gr.smooth_fb_a) {
        glGenFramebuffers(1, &gr.smooth_fb_a);
        glGenFramebuffers(1, &gr.smooth_fb_b);
        glGenRenderbuffers(1, &gr.smooth_rb_a);
    }
    gr_make_rgba_texture(&gr.smooth_tex_a, w, h, GL_NEAREST);
    gr_make_rgba_texture(&gr.smooth_tex_b, w, h, GL_NEAREST);
    glBindRenderbuffer(GL_RENDERBUFFER, gr.smooth_rb_a);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, gr.smooth_fb_a);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, gr.smooth_tex_a, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, gr.smooth_rb_a);
    glBindFramebuffer(GL_FRAMEBUFFER, gr.smooth_fb_b);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, gr.smooth_tex_b, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, gr.current_fb);
    gr.smooth_w = w;
    gr.smooth_h = h;
}

// Read and draw bindings can differ, so both are queried and put back separately.
static void blit_whole(GLuint from, GLuint to, int w, int h)
{
    GLint read = 0, draw = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    int scissor = gr.scissor;
    // A blit obeys the scissor of the draw framebuffer, so a rectangle left on would cut the copy.
    GR_SetScissorTest(0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
    // The cached value may still be -1 from initialisation, which comes back as off.
    GR_SetScissorTest(scissor == 1);
}

void GR_SmoothSaveBackground(void)
{
    if (!gr.screen_fb)
        return;
    GR_SmoothTargets();
    blit_whole(gr.screen_fb, gr.smooth_fb_b, gr.target_w, gr.target_h);
}

// Returns 1 once slot k (0 to 7) holds the current VRAM texture, or 0 when k is out of range or
// the VRAM textures do not exist yet.
int GR_SmoothSnapshotVRAM(int k)
{
    if (k < 0 || k > 7 || !gr.vram_tex[0])
        return 0;
    if (!gr.snapshot_fb[0])
        glGenFramebuffers(2, gr.snapshot_fb);
    if (!gr.snapshot_tex[k]) {
        glGenTextures(1, &gr.snapshot_tex[k]);
        glBindTexture(GL_TEXTURE_2D, gr.snapshot_tex[k]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RG8, 1024, 512, 0, GL_RG, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        // The bind above bypassed the cache; a stale entry would make the next batch skip its own
        // bind.
        gr.bound_texture = 0;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, gr.snapshot_fb[0]);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, gr.vram_tex[gr.vram_current], 0);
    glBindFramebuffer(GL_FRAMEBUFFER, gr.snapshot_fb[1]);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, gr.snapshot_tex[k], 0);
    glBindFramebuffer(GL_FRAMEBUFFER, gr.current_fb);
    blit_whole(gr.snapshot_fb[0], gr.snapshot_fb[1], 1024, 512);
    return 1;
}

uint32_t GR_SmoothVRAMTexture(uint32_t texture, int k)
{
    // A recorded batch may hold either VRAM texture, so both map to the slot. Other textures, and
    // a slot never filled, pass through unchanged.
    if ((texture == gr.vram_tex[0] || texture == gr.vram_tex[1]) && k >= 0 && k <= 7 && gr.snapshot_tex[k])
        return gr.snapshot_tex[k];
    return texture;
}

void GR_SmoothBeginFrame(void)
{
    GR_SmoothTargets();
    // Read before A is bound, because GR_SmoothPresentFrame passes these three values back to
    // gr_bind_target.
    gr.smooth_saved_fb = gr.current_fb;
    gr.smooth_saved_w = gr.current_w;
    gr.smooth_saved_h = gr.current_h;
    blit_whole(gr.smooth_fb_b, gr.smooth_fb_a, gr.target_w, gr.target_h);
    gr_bind_target(gr.smooth_fb_a, gr.target_w, gr.target_h);
    glClearDepth(1.0);
    glClearStencil(0);
    // Colour is left out of the clear: it is the background just copied in.
    glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    GrRect r = GR_Rect43(gr.target_w, gr.target_h);
    glViewport(r.x, r.y, r.w, r.h);
}

void GR_SmoothPresentFrame(void)
{
    GR_PresentFramebuffer(gr.smooth_fb_a);
    gr_bind_target(gr.smooth_saved_fb, gr.smooth_saved_w, gr.smooth_saved_h);
}
