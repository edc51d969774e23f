// The shader programs: console textures (4-, 8- and 16-bit texels through a CLUT and the
// colour lookup) are decoded in the fragment shader, so VRAM is never converted on the
// host. One more small program writes RGBA8 pictures into the VRAM texture as console
// pixels.
#include "base/log.h"
#include "console/gpu/renderer_internal.h"

#include <cstring>
#include <string>

// Assembles GLSL sources from string pieces, compiles and links them, and records the programs and
// their uniform locations in the shared gr state. gr_compile_programs drives it: it deletes the
// old set, builds the drawing programs through compile_program and shader_compile, then builds the
// separate picture-to-VRAM program. Failures are logged and gathered in an ok flag that ends up in
// gr.programs_ok, and the build goes on past them. A GL context must be current for everything
// here except setting the fragment override, which takes effect at the next compile.
static const char* s_fragment_override;

// Only the pointer is kept, so the text must stay alive through every later compile. Programs
// already built do not change until they are compiled again, and null brings the built-in bodies
// back.
void GR_SetFragmentBodyOverride(const char* body) { s_fragment_override = body; }

// The #version line has to come first in a GLSL source, so this header leads and the other pieces
// follow it. The defines let the bodies use the older keywords: varying means out here and in in
// the fragment header, which is how both stages can share kVaryings.
static const char kVertexHeader[] = "#version 140\n"
                                    "#define varying out\n"
                                    "#define attribute in\n"
                                    "#define texture2D texture\n"
                                    "precision highp float;\n"
                                    "#define VERTEX\n";

// A fragment body, an override included, gives its result by writing fragColour, which is declared
// here.
static const char kFragmentHeader[] = "#version 140\n"
                                      "#define varying in\n"
                                      "#define texture2D texture\n"
                                      "precision highp float;\n"
                                      "out vec4 fragColour;\n"
                                      "#define FRAGMENT\n";

static const char kVaryings[] = "varying vec4 v_texcoord;\n"
                                "varying vec4 v_color;\n"
                                "varying vec4 v_page_clut;\n"
                                "varying float v_z;\n"
                                "flat varying float v_untextured;\n";

static const char kVertexBody[] =
    "attribute vec4 a_position;\n"
    "attribute vec4 a_texcoord;\n"
    "attribute vec4 a_color;\n"
    "attribute vec4 a_extra;\n"
    "uniform mat4 Projection;\n"
    "void main() {\n"
    "    v_texcoord = a_texcoord;\n"
    "    v_texcoord.xy += a_extra.xy * 0.5;\n"
    "    v_color = vec4(a_color.rgb * a_texcoord.z, a_color.a);\n"
    "    float page = a_position.z, clut = a_position.w;\n"
    "    v_page_clut = vec4(mod(page, 16.0) * 64.0, floor(page / 16.0) * 256.0,\n"
    "                       mod(clut, 64.0) / 64.0, floor(clut / 64.0) / 512.0) + 0.00025;\n"
    "    v_z = 0.0;\n"
    "    v_untextured = a_texcoord.z < 1.5 ? 1.0 : 0.0;\n"
    "    gl_Position = Projection * vec4(a_position.x + a_extra.z / 128.0, a_position.y + a_extra.w / 128.0, 0.0, "
    "1.0);\n"
    "}\n";

// Adds an offset from a 4 x 4 pattern tied to the pixel's position in the target, between -4/255
// and 3/255. v_texcoord.w scales it, so 0 turns dithering off for that shape. The first index
// picks a column of D: pixel (1, 0) reads D[1][0], which is 2.
static const char kDither[] = "vec3 dither(vec3 c) {\n"
                              "    const mat4 D = mat4(-4.0, 0.0, -3.0, 1.0,  2.0, -2.0, 3.0, -1.0,\n"
                              "                        -3.0, 1.0, -4.0, 0.0,  3.0, -1.0, 2.0, -2.0);\n"
                              "    ivec2 p = ivec2(mod(gl_FragCoord.xy, 4.0));\n"
                              "    return c + D[p.x][p.y] * v_texcoord.w / 255.0;\n"
                              "}\n";

// Shared by the VRAM programs: TEXEL_4, TEXEL_8 or TEXEL_16 picks the decoder, FILTERING
// F3's bilinear filter, UNTEXTURED a program for runs of untextured shapes alone. They are
// programs of their own, not uniforms: a software rasteriser runs both sides of a branch
// for every pixel, and the filter's side alone was a quarter of a frame's time there.
static const char kVramBody[] =
    "uniform sampler2D s_texture;\n"
    "uniform sampler2D s_rgLut;\n"
    "uniform sampler2D s_hd;\n"
    "uniform int stpPass;\n"
    "uniform int hdEnabled;\n"
    "uniform vec4 hdPlace;\n"
    "vec2 vram(vec2 pixel) { return texture2D(s_texture, pixel / vec2(1024.0, 512.0)).rg; }\n"
    "vec2 clut_entry(float index) {\n"
    "    return texture2D(s_texture, v_page_clut.zw + vec2(index / 1024.0, 0.0)).rg;\n"
    "}\n"
    "vec2 texel(vec2 p) {\n"
    "#if defined(UNTEXTURED)\n"
    "    return vec2(1.0);\n"
    "#else\n"
    "    if (v_untextured > 0.5) return vec2(1.0);\n" // what the white texture gives
    "#if defined(TEXEL_16)\n"
    "    return vram(p + v_page_clut.xy);\n"
    "#elif defined(TEXEL_8)\n"
    "    vec2 t = vram(vec2(p.x / 2.0, p.y) + v_page_clut.xy);\n"
    "    float b = mod(floor(p.x), 2.0) < 0.5 ? t.r : t.g;\n"
    "    return clut_entry(floor(b * 255.0 + 0.5));\n"
    "#else\n"
    "    vec2 t = vram(vec2(p.x / 4.0, p.y) + v_page_clut.xy);\n"
    "    float k = floor(fract(p.x / 4.0 + 0.0001) * 4.0);\n"
    "    float b = k < 2.0 ? t.r : t.g;\n"
    "    float n = b * 255.0 / 16.0;\n"
    "    float high = floor(n + 0.001);\n"
    "    float low = floor((n - high) * 16.0 + 0.5);\n"
    "    return clut_entry(mod(k, 2.0) < 0.5 ? low : high);\n"
    "#endif\n"
    "#endif\n"
    "}\n"
    "bool opaque(vec2 v) { return v.r > 0.5 / 255.0 || v.g > 0.5 / 255.0; }\n"
    "vec4 colour_of(vec2 v) {\n"
    "    vec4 c = texture2D(s_rgLut, v - 0.0001 / 256.0);\n"
    "    c.a = 1.0 - c.a;\n"
    "    return c;\n"
    "}\n"
    "void main() {\n"
    "    vec2 p = v_texcoord.xy;\n"
    "    vec4 c;\n"
    "#if defined(FILTERING)\n"
    "        vec2 f = p - 0.5;\n"
    "        vec2 base = floor(f), w = fract(f);\n"
    "        vec2 t00 = texel(base + 0.5), t10 = texel(base + vec2(1.5, 0.5));\n"
    "        vec2 t01 = texel(base + vec2(0.5, 1.5)), t11 = texel(base + 1.5);\n"
    "        float cover = mix(mix(float(opaque(t00)), float(opaque(t10)), w.x),\n"
    "                          mix(float(opaque(t01)), float(opaque(t11)), w.x), w.y);\n"
    "        if (cover < 0.5) discard;\n"
    "        c = mix(mix(colour_of(t00), colour_of(t10), w.x), mix(colour_of(t01), colour_of(t11), w.x), w.y);\n"
    "#else\n"
    "        vec2 t = texel(p);\n"
    "        if (!opaque(t)) discard;\n"
    "        c = colour_of(t);\n"
    "        if (hdEnabled != 0) {\n"
    "            vec4 hd = texture2D(s_hd, (p - hdPlace.xy) * hdPlace.zw);\n"
    "            if (hd.a < 0.5) discard;\n"
    "            c = vec4(hd.rgb, c.a);\n"
    "        }\n"
    "#endif\n"
    "    if (stpPass == 1 && c.a < 0.75) discard;\n"
    "    if (stpPass == 2 && c.a >= 0.75) discard;\n"
    "    vec4 o = c * v_color;\n"
    "    fragColour = vec4(dither(o.rgb), o.a);\n"
    "}\n";

// Texture coordinates arrive in texels, and the half-texel term moves each lookup to the texel's
// centre. With texelSize 1/256, coordinate 10 samples at 10.5/256.
static const char kRgbaBody[] = "uniform sampler2D s_texture;\n"
                                "uniform vec2 texelSize;\n"
                                "void main() {\n"
                                "    vec2 t = v_texcoord.xy * texelSize + texelSize / 2.0;\n"
                                "    vec4 o = texture2D(s_texture, t) * v_color;\n"
                                "    fragColour = vec4(dither(o.rgb), o.a);\n"
                                "}\n";

// Logs the info log of a failed stage or program when it says anything.
static int check_status(GLuint object, GLenum what, void (*get)(GLuint, GLenum, GLint*),
                        void (*log)(GLuint, GLsizei, GLsizei*, GLchar*), const char* caller)
{
    GLint ok = 0;
    get(object, what, &ok);
    if (ok)
        return 1;
    // Starts empty so that strlen below is valid even if the driver writes nothing. A longer log
    // is cut to fit the array.
    char info[2048] = "";
    log(object, sizeof info, nullptr, info);
    // A log of eight characters or fewer counts as empty. The failure still reaches the caller
    // through the return value.
    if (strlen(info) > 8)
        ZazE_Log_At(caller, "%s\n", info);
    return 0;
}

int GR_Shader_CheckShaderStatus(GLuint shader)
{
    return check_status(shader, GL_COMPILE_STATUS, glGetShaderiv, glGetShaderInfoLog, "GR_Shader_CheckShaderStatus");
}

int GR_Shader_CheckProgramStatus(GLuint program)
{
    return check_status(program, GL_LINK_STATUS, glGetProgramiv, glGetProgramInfoLog, "GR_Shader_CheckProgramStatus");
}

// Writes *ok only on failure, so one flag set to 1 beforehand can gather the results of several
// stages. The shader object is returned even when it failed to compile, and the caller must delete
// it.
static GLuint compile_stage(GLenum kind, const std::string& text, int* ok)
{
    GLuint s = glCreateShader(kind);
    const char* src = text.c_str();
    glShaderSource(s, 1, &src, nullptr);
    glCompileShader(s);
    if (!GR_Shader_CheckShaderStatus(s)) {
        const char* stage = kind == GL_VERTEX_SHADER ? "Vertex" : "Fragment";
        ZazE_Log_At("GR_Shader_Compile", "Failed to compile %s Shader!\n", stage);
        *ok = 0;
    }
    return s;
}

// Builds one program from a fragment body; *ok is cleared on any failure (the program
// is still returned, as a driver may keep a partly usable one).
static GLuint shader_compile(const std::string& defines, const char* fragment_body, int* ok)
{
    // Every program built here has the same vertex stage, so they all take the same vertex layout.
    std::string vs = std::string(kVertexHeader) + kVaryings + kVertexBody;
    // The defines must come before the body, whose #if lines test them. An override replaces the
    // body alone: the header, defines, varyings and dither() stay available to it.
    std::string fs = std::string(kFragmentHeader) + defines + kVaryings + kDither +
        (s_fragment_override ? s_fragment_override : fragment_body);
    GLuint v = compile_stage(GL_VERTEX_SHADER, vs, ok);
    GLuint f = compile_stage(GL_FRAGMENT_SHADER, fs, ok);
    GLuint p = glCreateProgram();
    glAttachShader(p, v);
    glAttachShader(p, f);
    // Locations take effect only at link time, so they are bound before glLinkProgram. Vertex
    // arrays must feed these same numbers; 1 is not assigned.
    glBindAttribLocation(p, 0, "a_position");
    glBindAttribLocation(p, 2, "a_texcoord");
    glBindAttribLocation(p, 3, "a_color");
    glBindAttribLocation(p, 4, "a_extra");
    glLinkProgram(p);
    if (!GR_Shader_CheckProgramStatus(p)) {
        ZazE_Log_At("GR_Shader_Compile", "Failed to link Shader!\n");
        *ok = 0;
    }
    // Once detached, the shaders are freed by the delete calls at once; the linked program keeps
    // its own executable.
    glDetachShader(p, v);
    glDetachShader(p, f);
    glDeleteShader(v);
    glDeleteShader(f);
    return p;
}

// The ok flag is dropped, so a caller that needs to know about failure has to query the returned
// program. Sampler units are not set here, unlike in compile_program.
GLuint GR_Shader_Compile(const char* fragment_body)
{
    int ok = 1;
    return shader_compile("", fragment_body, &ok);
}

// One record serves differing bodies: a uniform the program lacks gets location -1, and GL ignores
// writes to that. kRgbaBody, for example, has no s_rgLut or stpPass.
static int compile_program(ProgramRecord* r, const char* defines, const char* body)
{
    int ok = 1;
    r->program = shader_compile(defines, body, &ok);
    GLuint p = r->program;
    r->projection = glGetUniformLocation(p, "Projection");
    r->texel_size = glGetUniformLocation(p, "texelSize");
    r->s_texture = glGetUniformLocation(p, "s_texture");
    r->s_lut = glGetUniformLocation(p, "s_rgLut");
    r->stp_pass = glGetUniformLocation(p, "stpPass");
    r->hd_enabled = glGetUniformLocation(p, "hdEnabled");
    r->hd_place = glGetUniformLocation(p, "hdPlace");
    // Sampler units are stored in the program, so setting them once after linking is enough: 0 for
    // the texture, 1 for the colour lookup, 2 for the HD picture. glUniform1i acts on the program
    // in use, hence the glUseProgram pair around it. A failed program is skipped because using an
    // unlinked one is a GL error.
    if (ok) {
        glUseProgram(p);
        glUniform1i(r->s_texture, 0);
        glUniform1i(r->s_lut, 1);
        glUniform1i(glGetUniformLocation(p, "s_hd"), 2);
        glUseProgram(0);
    }
    return ok;
}

void gr_delete_programs(void)
{
    // GL puts off deleting a program that is still in use, so it is released first.
    glUseProgram(0);
    auto drop = [](ProgramRecord& r) {
        if (r.program)
            glDeleteProgram(r.program);
        // Clearing the record makes a second call harmless and leaves no old uniform locations
        // behind.
        r = ProgramRecord {};
    };
    for (ProgramRecord& r : gr.programs)
        drop(r);
    for (ProgramRecord& r : gr.filtered)
        drop(r);
    drop(gr.untextured);
    if (gr.convert_program)
        glDeleteProgram(gr.convert_program);
    gr.convert_program = 0;
    // This points at a record in gr, whose address stays the same after a rebuild. If it were
    // kept, the new program would look as if it were already bound.
    gr.bound_program = nullptr;
}

// A full-rectangle pass that turns an RGBA8 picture into console pixels in the two byte
// channels of the VRAM texture (the STP bit is left clear, as in read-backs).
static const char kConvertVertex[] = "#version 140\n"
                                     "out vec2 v_uv;\n"
                                     "uniform int flip;\n"
                                     "void main() {\n"
                                     "    vec2 c = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));\n"
                                     "    v_uv = vec2(c.x, flip != 0 ? 1.0 - c.y : c.y);\n"
                                     "    gl_Position = vec4(c * 2.0 - 1.0, 0.0, 1.0);\n"
                                     "}\n";

// Rounds each channel back to a byte, keeps its top five bits and packs them as red + green * 32 +
// blue * 1024. The low byte goes to the red channel and the high byte to green, the order
// kVramBody reads them in. For (255, 128, 8) the parts are 31, 16 and 1, v is 1567, and the bytes
// are 31 and 6.
static const char kConvertFragment[] = "#version 140\n"
                                       "in vec2 v_uv;\n"
                                       "out vec4 fragColour;\n"
                                       "uniform sampler2D source;\n"
                                       "void main() {\n"
                                       "    vec3 c = floor(texture(source, v_uv).rgb * 255.0 + 0.5);\n"
                                       "    vec3 f = floor(c / 8.0);\n"
                                       "    float v = f.r + f.g * 32.0 + f.b * 1024.0;\n"
                                       "    float high = floor(v / 256.0);\n"
                                       "    fragColour = vec4((v - high * 256.0) / 255.0, high / 255.0, 0.0, 1.0);\n"
                                       "}\n";

// The sources are complete in themselves, and the vertex stage derives its corners from
// gl_VertexID, so there are no attribute locations to bind. Uniforms start at 0 after linking, so
// source reads texture unit 0 and flip is off until they are set.
static int gr_build_convert_program(void)
{
    int ok = 1;
    GLuint v = compile_stage(GL_VERTEX_SHADER, kConvertVertex, &ok);
    GLuint f = compile_stage(GL_FRAGMENT_SHADER, s_fragment_override ? s_fragment_override : kConvertFragment, &ok);
    GLuint p = glCreateProgram();
    glAttachShader(p, v);
    glAttachShader(p, f);
    glLinkProgram(p);
    if (!GR_Shader_CheckProgramStatus(p)) {
        ZazE_Log_At("GR_Shader_Compile", "Failed to link Shader!\n");
        ok = 0;
    }
    // The shaders are still attached, so GL only marks them here and frees them along with the
    // program.
    glDeleteShader(v);
    glDeleteShader(f);
    // Stored even after a failure, so that gr_delete_programs can free it.
    gr.convert_program = p;
    gr.convert_source = glGetUniformLocation(p, "source");
    gr.convert_flip = glGetUniformLocation(p, "flip");
    return ok;
}

int gr_compile_programs(void)
{
    // The old set goes first, which lets this serve as a reload too. If the new build fails, there
    // are no earlier programs to fall back on.
    gr_delete_programs();
    // The order must match PROG_4BIT, PROG_8BIT and PROG_16BIT, which index it. The define decides
    // how a texel column maps to a VRAM unit. At x 5.5, TEXEL_4 reads unit 1 and takes k = 1, the
    // high half of the low byte; TEXEL_8 reads unit 2 and takes its high byte.
    static const char* const kTexels[PROG_RGBA] = {"#define TEXEL_4\n", "#define TEXEL_8\n", "#define TEXEL_16\n"};
    int ok = 1;
    for (int format = 0; format < PROG_RGBA; format++) {
        // Each build returns 0 or 1, and &= still runs the call after an earlier failure, so one
        // pass logs the errors of every program.
        ok &= compile_program(&gr.programs[format], kTexels[format], kVramBody);
        ok &= compile_program(&gr.filtered[format], (std::string(kTexels[format]) + "#define FILTERING\n").c_str(),
                              kVramBody);
    }
    // With UNTEXTURED, texel() returns a constant, so neither the page nor the CLUT is sampled.
    ok &= compile_program(&gr.untextured, "#define UNTEXTURED\n", kVramBody);
    // Built outside the loop because it uses another body and has no filtered twin; gr.filtered
    // ends before PROG_RGBA.
    ok &= compile_program(&gr.programs[PROG_RGBA], "", kRgbaBody);
    ok &= gr_build_convert_program();
    gr.programs_ok = ok;
    return ok;
}

int GR_ReloadPrograms(void) { return gr_compile_programs(); }

