// VRAM mirrored into two textures used in turn, the colour lookup and white textures,
// the vertex arrays, program binding, and the renderer's entries in the backend table.
#include "base/log.h"
#include "console/gpu/backend.h"
#include "console/gpu/parser.h"
#include "console/gpu/renderer_internal.h"
#include "console/gpu/vram.h"

#include <cstdlib>
#include <cstring>
#include <vector>

// Creates the GL objects that batches are drawn with and keeps track in gr of what is bound.
// GR_InitialisePSX makes textures, programs and vertex arrays, then installs the renderer's
// functions in the backend table. After that GR_UploadVRAM sends changed VRAM to the other of two
// textures, GR_UpdateVertexBuffer fills the other of two buffers, and GR_BindTextureProgram
// selects program and textures. The HD, STP and texel-size setters write uniforms of the program
// bound last, so they come after it. Code that binds a texture on unit 0 must restore it or reset
// gr.bound_texture.
void GR_BuildColourLUT(uint8_t* rgba)
{
    for (int p = 0; p < 65536; p++) {
        uint8_t* o = &rgba[4 * p]; // texel (low byte, high byte) = row high, column low
        // Five bits become the top five of a byte, so full intensity is 248, not 255: p = 0x801F
        // gives (248, 0, 0, 128), and p = 0x7FFF gives (248, 248, 248, 0).
        o[0] = static_cast<uint8_t>((p & 31) << 3);
        o[1] = static_cast<uint8_t>(((p >> 5) & 31) << 3);
        o[2] = static_cast<uint8_t>(((p >> 10) & 31) << 3);
        // Bit 15 goes into alpha as 128 or 0, which keeps it apart from the colour.
        o[3] = (p & 0x8000) ? 128 : 0;
    }
}

// Filtering and wrapping of the texture bound to the 2D target.
static void texture_params(GLint min, GLint mag, GLint wrap)
{
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
}

static GLuint make_texture(GLenum internal, int w, int h, GLenum format, GLenum type, const void* data, GLint wrap)
{
    GLuint t;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    texture_params(GL_NEAREST, GL_NEAREST, wrap);
    // The data has no padding between rows, whatever the width and format.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, type, data);
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

// The texture starts at one pixel: its users size it to what they draw before they read
// it, and a full-size one would be cleared by the driver for nothing.
static void make_colour_target(GLuint* tex, GLuint* fb)
{
    gr_make_rgba_texture(tex, 1, 1, GL_NEAREST);
    glGenFramebuffers(1, fb);
    glBindFramebuffer(GL_FRAMEBUFFER, *fb);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *tex, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Counted in vertices, not bytes; grow_vertex_buffer doubles from here.
static const int kFirstVertexRoom = 4096;

static void make_vertex_arrays(void)
{
    glGenVertexArrays(2, gr.vao);
    glGenBuffers(2, gr.vbo);
    for (int i = 0; i < 2; i++) {
        glBindVertexArray(gr.vao[i]);
        glBindBuffer(GL_ARRAY_BUFFER, gr.vbo[i]);
        gr.vbo_room[i] = 0; // storage comes with the first batch that needs it
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(2);
        glEnableVertexAttribArray(3);
        glEnableVertexAttribArray(4);
        const GLsizei stride = sizeof(Vertex);
        // The offsets follow the layout of Vertex: four shorts in bytes 0 to 7, then three groups
        // of four bytes at 8, 12 and 16. A change to that struct has to be repeated here.
        glVertexAttribPointer(0, 4, GL_SHORT, GL_FALSE, stride, reinterpret_cast<void*>(0));
        glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_FALSE, stride, reinterpret_cast<void*>(8));
        // The one normalised attribute: a byte of 255 reaches the shader as 1.0, while the others
        // arrive as their plain integer values.
        glVertexAttribPointer(3, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, reinterpret_cast<void*>(12));
        glVertexAttribPointer(4, 4, GL_BYTE, GL_FALSE, stride, reinterpret_cast<void*>(16));
    }
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Has no attribute arrays enabled; gr_copy_into_vram_texture binds it so that its draw reads
    // nothing from the batch buffers.
    glGenVertexArrays(1, &gr.convert_vao);
}

// Looks up the index on each call, so a batch gets the texture that is current when it is opened.
static uint32_t backend_vram_texture(void) { return gr.vram_tex[gr.vram_current]; }
static uint32_t backend_white_texture(void) { return gr.white_tex; }
static int backend_filtering(void) { return gr.filtering; }

// Only the renderer's entries change; what other layers installed stays.
static void install_backend(void)
{
    GpuBackend table = *GPU_Backend();
    table.UploadVRAM = GR_UploadVRAM;
    table.UpdateVertexBuffer = GR_UpdateVertexBuffer;
    table.DrawSplit = DrawSplit;
    table.DrawSplits = GR_DrawSplits;
    table.SyncReadback = GR_SyncReadback;
    table.ClearRect = GR_ClearRect;
    table.ShowRect = GR_ShowVRAMRect;
    table.VRAMTexture = backend_vram_texture;
    table.WhiteTexture = backend_white_texture;
    table.TextureFiltering = backend_filtering;
    GPU_SetBackend(&table);
}

// Needs a current GL context. Returns 0 if the programs cannot be built, and then the backend
// table is left as it was.
int GR_InitialisePSX(void)
{
    memset(GPU_VRAM(), 0, sizeof(uint16_t) * VRAM_WIDTH * VRAM_HEIGHT);
    GPU_SetVRAMDirty(0);
    std::vector<uint8_t> lut(256 * 256 * 4);
    GR_BuildColourLUT(lut.data());
    const uint8_t white[4] = {255, 255, 255, 255};
    gr.white_tex = make_texture(GL_RGBA8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, white, GL_REPEAT);
    gr.lut_tex = make_texture(GL_RGBA8, 256, 256, GL_RGBA, GL_UNSIGNED_BYTE, lut.data(), GL_CLAMP_TO_EDGE);
    if (!gr_compile_programs()) {
        ZazE_Log_At(__func__, "shader programs could not be built\n");
        return 0;
    }
    gr.depth_switch = 1;
    // -1 is no real setting, so these cached states count as unknown until they are first set.
    gr.stencil_mode = -1;
    gr.blend_mode = -1;
    gr.depth_test = -1;
    gr.scissor = -1;
    // A fragment at equal depth passes, so of two primitives at the same depth the later one
    // shows.
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_STENCIL_TEST);
    // Matters only to blend functions that use the constant colour (0.5) or constant alpha (0.25)
    // as a factor.
    glBlendColor(0.5f, 0.5f, 0.5f, 0.25f);
    make_colour_target(&gr.disp_copy_tex, &gr.disp_copy_fb);
    make_colour_target(&gr.off_tex, &gr.off_fb);
    gr.off_w = 1;
    gr.off_h = 1;
    // Both start as the VRAM cleared above, which has their layout.
    for (GLuint& t : gr.vram_tex)
        t = make_texture(GL_RG8, 1024, 512, GL_RG, GL_UNSIGNED_BYTE, GPU_VRAM(), GL_REPEAT);
    gr.vram_current = 0;
    glGenFramebuffers(1, &gr.vram_fb);
    glBindFramebuffer(GL_FRAMEBUFFER, gr.vram_fb);
    // The attachment must match vram_current; GR_UploadVRAM moves both together.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, gr.vram_tex[0], 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    make_vertex_arrays();
    gr.conversion = static_cast<uint8_t*>(calloc(1024 * 512, 4));
    // Buffer swaps do not wait for the vertical retrace.
    SDL_GL_SetSwapInterval(0);
    // Installed last, so the table does not lead to objects that have yet to be created.
    install_backend();
    return 1;
}

// The next texture becomes current, so batches recorded before the change keep sampling
// the one they were made with.
void GR_UploadVRAM(void)
{
    if (!GPU_VRAMDirty() || !gr.vram_tex[0])
        return;
    GPU_SetVRAMDirty(0);
    // With only two textures the older contents survive one upload; the second upload after a
    // batch was recorded overwrites the texture it samples.
    gr.vram_current ^= 1;
    glBindTexture(GL_TEXTURE_2D, gr.vram_tex[gr.vram_current]);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1024, 512, GL_RG, GL_UNSIGNED_BYTE, GPU_VRAM());
    // The bind above was made directly, so the cache is told. This relies on unit 0 being active,
    // as the other functions leave it.
    gr.bound_texture = gr.vram_tex[gr.vram_current];
    glBindFramebuffer(GL_FRAMEBUFFER, gr.vram_fb);
    // vram_fb follows the current texture, so that gr_copy_into_vram_texture draws into the one
    // new batches will sample.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, gr.vram_tex[gr.vram_current], 0);
    glBindFramebuffer(GL_FRAMEBUFFER, gr.current_fb);
    gr.counters.uploads++;
}

// Makes room in the bound vertex buffer for at least n vertices. Its storage grows in
// doubling steps rather than starting at the largest batch: a driver clears what it
// allocates, and most frames draw a few thousand vertices at most.
static void grow_vertex_buffer(int n)
{
    // For n = 10000 on a fresh buffer the room goes 4096, 8192, 16384; a buffer that already has
    // storage doubles from its present size.
    int room = gr.vbo_room[gr.vao_next] > 0 ? gr.vbo_room[gr.vao_next] : kFirstVertexRoom;
    while (room < n)
        room *= 2;
    if (room > MAX_VERTICES)
        room = MAX_VERTICES;
    // New storage drops the old contents, which is fine because the caller then writes the whole
    // batch from offset 0.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(room) * sizeof(Vertex), nullptr, GL_DYNAMIC_DRAW);
    gr.vbo_room[gr.vao_next] = room;
}

void GR_UpdateVertexBuffer(const Vertex* vertices, int n)
{
    if (n > MAX_VERTICES - 1) {
        ZazE_Log_At(__func__, "MAX_VERTEX_BUFFER_SIZE reached, expect rendering errors\n");
        n = MAX_VERTICES;
    }
    // Alternating the buffers avoids rewriting the one that the previous draws may still be
    // reading. The chosen array stays bound for the draws that follow, even when n is 0.
    gr.vao_next ^= 1;
    glBindVertexArray(gr.vao[gr.vao_next]);
    glBindBuffer(GL_ARRAY_BUFFER, gr.vbo[gr.vao_next]);
    if (n > gr.vbo_room[gr.vao_next])
        grow_vertex_buffer(n);
    if (n > 0)
        glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(n) * sizeof(Vertex), vertices);
    gr.counters.vertex_updates++;
}

// The order of the tests matters: PROG_RGBA wins over the white texture and ignores filtering, and
// white wins over the filtered variants. A format out of range is treated as PROG_16BIT.
static const ProgramRecord* program_for(uint32_t texture, int format)
{
    if (format < 0 || format >= PROG_COUNT)
        format = PROG_16BIT;
    if (format == PROG_RGBA)
        return &gr.programs[PROG_RGBA];
    if (texture == gr.white_tex)
        return &gr.untextured;
    return gr.filtering ? &gr.filtered[format] : &gr.programs[format];
}

void GR_BindTextureProgram(uint32_t texture, int format)
{
    const ProgramRecord* p = program_for(texture, format);
    if (gr.bound_program != p) {
        glUseProgram(p->program);
        gr.bound_program = p;
        gr.bound_texture = 0; // uniforms below are per program
    }
    // The lookup texture on unit 1 is bound again along with each new texture. Unit 0 must be
    // active on leaving, since other code binds without choosing a unit.
    if (texture != gr.bound_texture) {
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, gr.lut_tex);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture);
        gr.bound_texture = texture;
    }
}

// place is four floats and is read only when texture is not 0; with 0 just the switch in the
// program is turned off. Does nothing before a program is bound.
void GR_SetHDTexture(uint32_t texture, const float* place)
{
    const ProgramRecord* p = gr.bound_program;
    if (!p)
        return;
    glUniform1i(p->hd_enabled, texture != 0);
    if (texture) {
        glUniform4fv(p->hd_place, 1, place);
        glActiveTexture(GL_TEXTURE2);
        glBindTexture(GL_TEXTURE_2D, texture);
        glActiveTexture(GL_TEXTURE0);
    }
}

void GR_SetStpPass(int pass)
{
    if (gr.bound_program)
        glUniform1i(gr.bound_program->stp_pass, pass);
}

void GR_SetTexelSize(int width, int height)
{
    // Sizes of zero or less keep the former value and avoid a division by zero; 256 x 128 gives
    // 1/256 and 1/128.
    if (gr.bound_program && width > 0 && height > 0)
        glUniform2f(gr.bound_program->texel_size, 1.0f / width, 1.0f / height);
}

// Leaves the active unit and its binding as they were, so gr.bound_texture stays true and textures
// can be created between batches.
static uint32_t create_rgba(int width, int height, const void* rgba, int hd)
{
    GLint unit = 0, binding = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    if (hd)
        glActiveTexture(GL_TEXTURE2);
    // Asked after the unit switch, so it is the binding of the unit about to be changed.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &binding);
    GLuint t;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    // A plain texture takes the filtering in force when it is created; GR_SetTextureFiltering does
    // not go back to change it.
    GLint min = hd ? GL_LINEAR_MIPMAP_LINEAR : (gr.filtering ? GL_LINEAR : GL_NEAREST);
    GLint mag = hd || gr.filtering ? GL_LINEAR : GL_NEAREST;
    texture_params(min, mag, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    // The minifying filter reads mipmap levels; without them the texture would be incomplete and
    // could not be sampled properly.
    if (hd)
        glGenerateMipmap(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(binding));
    glActiveTexture(static_cast<GLenum>(unit));
    return t;
}

uint32_t GR_CreateHDTexture(int width, int height, const void* rgba) { return create_rgba(width, height, rgba, 1); }
uint32_t GR_CreateTexture(int width, int height, const void* rgba) { return create_rgba(width, height, rgba, 0); }

void GR_DestroyTexture(uint32_t texture)
{
    if (texture == static_cast<uint32_t>(-1))
        return;
    GLuint t = texture;
    glDeleteTextures(1, &t);
    // GL may give the same name to a new texture, which the cache would then take for already
    // bound.
    if (gr.bound_texture == t)
        gr.bound_texture = 0;
}

uint32_t GR_VRAMTexture(void) { return gr.vram_tex[gr.vram_current]; }
uint32_t GR_WhiteTexture(void) { return gr.white_tex; }
int GR_TextureFiltering(void) { return gr.filtering; }
void GR_SetTextureFiltering(int on)
{
    gr.filtering = on != 0;
    gr.bound_texture = 0;
}
void GR_SetDepthSwitch(int on) { gr.depth_switch = on != 0; }
int GR_DepthSwitch(void) { return gr.depth_switch; }

void GR_DisplaySize(int* w, int* h)
{
    const DISPENV* d = GPU_CurrentDispEnv();
    *w = d->disp.w;
    *h = d->disp.h;
}

// Draws picture through the conversion program into a rectangle of the current VRAM texture. State
// is read from GL and restored directly, so the cached states in gr remain valid without being
// touched.
void gr_copy_into_vram_texture(GLuint picture, int x, int y, int w, int h, int flip)
{
    GLint scissor = glIsEnabled(GL_SCISSOR_TEST), blend = glIsEnabled(GL_BLEND), depth = glIsEnabled(GL_DEPTH_TEST),
          stencil = glIsEnabled(GL_STENCIL_TEST);
    GLint viewport[4], program = 0, texture = 0;
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, gr.vram_fb);
    // The viewport alone places the result: the strip is mapped onto the rectangle (x, y, w, h) of
    // the VRAM texture.
    glViewport(x, y, w, h);
    glUseProgram(gr.convert_program);
    glUniform1i(gr.convert_source, 0);
    glUniform1i(gr.convert_flip, flip);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, picture);
    GLint vao = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    glBindVertexArray(gr.convert_vao);
    // No vertex array feeds this draw, so the vertex shader has to produce the four corners
    // itself.
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(static_cast<GLuint>(vao));
    // The batch being drawn keeps its program and texture.
    glUseProgram(static_cast<GLuint>(program));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    // Goes back to the target recorded in gr, not to a queried binding, so gr.current_fb must be
    // the one in use on entry.
    glBindFramebuffer(GL_FRAMEBUFFER, gr.current_fb);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    if (scissor)
        glEnable(GL_SCISSOR_TEST);
    if (blend)
        glEnable(GL_BLEND);
    if (depth)
        glEnable(GL_DEPTH_TEST);
    if (stencil)
        glEnable(GL_STENCIL_TEST);
}
