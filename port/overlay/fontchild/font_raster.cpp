// The rasteriser program: FreeType over a stranger's bytes, confined, writing the atlas it
// makes to the program. A crafted font may crash or hang it, or write out of its bounds;
// the program loses only this process and reads nothing from it unchecked.
#include "port/overlay/fontchild/font_raster.h"

#include "port/confine/confine.h"

#include "base/fd_io.h"
#include "base/log.h"

#include "imgui.h"
#include "imgui_freetype.h"

#include <sanitizer/asan_interface.h>

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void finish(int code) { _exit(code); }

// The most pixels the program asks for.
constexpr long kMaxPixels = 512;
// FreeType's faces and glyph slots, the builder's packing and its atlas of at most
// 4096 x 32768 coverage bytes.
constexpr uint64_t kWorkingMemory = uint64_t(512) << 20;
// A font's few hundred glyphs take milliseconds; a font whose hinting program runs on
// ends here.
constexpr uint64_t kCpuSeconds = 10;

bool parse_number(const char* text, uint64_t max, uint64_t* out)
{
    if (!text || !*text || text[0] == '-')
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno || *end || v > max)
        return false;
    *out = v;
    return true;
}

int coordinate(float uv, int side) { return int(std::lround(double(uv) * side)); }

} // namespace

// In a sanitizer's build: a fault report without symbols, since the confinement lets the
// rasteriser start no symbolizer, an absurd allocation fails as it does under the memory
// limit of the other builds, and a fault ends the process by a signal, as the C library's
// heap checks do in the other builds. The program starts the rasteriser with no
// environment, so this is its whole setting; other builds never ask for it.
extern "C" const char* __asan_default_options()
{
    return "symbolize=0:allocator_may_return_null=1:abort_on_error=1";
}

const uint8_t* font_raster_take_input(int argc, char** argv, uint64_t* size, int* pixels)
{
    uint64_t px = 0;
    if (argc != 3 || !parse_number(argv[1], kFontWireMaxBytes, size) || *size == 0 ||
        !parse_number(argv[2], kMaxPixels, &px) || px == 0)
        finish(kFontRasterBadArguments);
    *pixels = int(px);
    std::string why;
    if (!confine_enter(kCpuSeconds, 2 * *size + kWorkingMemory, why)) {
        vorl_log(LogLevel::kError, "font rasteriser: %s\n", why.c_str());
        finish(1);
    }
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(*size));
    if (!bytes || read_full(STDIN_FILENO, bytes, size_t(*size)) != ssize_t(*size))
        finish(kFontRasterShortFile);
    return bytes;
}

FontRaster font_raster_build(const uint8_t* bytes, uint64_t size, int pixels)
{
    FontRaster raster;
    std::memcpy(raster.header.magic, kFontWireMagic, sizeof raster.header.magic);
    raster.header.error = kFontWireUnusable;
    // The atlas is copied out and freed before the answer goes: a builder that wrote past
    // its buffer is then caught by the allocator's own checks, in this process.
    {
        ImFontAtlas atlas;
        atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
        atlas.Flags |= ImFontAtlasFlags_NoMouseCursors | ImFontAtlasFlags_NoBakedLines;
        ImFontConfig config;
        config.FontDataOwnedByAtlas = false;
        static const ImWchar ranges[] = {ImWchar(kFontWireFirst), ImWchar(kFontWireLast), 0};
        ImFont* font = size <= uint64_t(INT_MAX)
            ? atlas.AddFontFromMemoryTTF(const_cast<uint8_t*>(bytes), int(size), float(pixels), &config, ranges)
            : nullptr;
        unsigned char* coverage = nullptr;
        int w = 0, h = 0;
        if (!font || !atlas.Build())
            return raster;
        atlas.GetTexDataAsAlpha8(&coverage, &w, &h);
        if (!coverage || w <= 0 || h <= 0)
            return raster;
        raster.atlas.assign(coverage, coverage + size_t(w) * size_t(h));
        for (const ImFontGlyph& g : font->Glyphs) {
            if (g.Codepoint < kFontWireFirst || g.Codepoint > kFontWireLast)
                continue; // the tab ImGui makes of the space
            FontWireGlyph out {};
            out.codepoint = g.Codepoint;
            out.advance = g.AdvanceX;
            out.x0 = g.X0;
            out.y0 = g.Y0;
            if (g.Visible) {
                out.x = coordinate(g.U0, w);
                out.y = coordinate(g.V0, h);
                out.w = coordinate(g.U1, w) - out.x;
                out.h = coordinate(g.V1, h) - out.y;
            }
            raster.glyphs.push_back(out);
        }
        raster.header.error = 0;
        raster.header.width = w;
        raster.header.height = h;
        raster.header.glyphs = int32_t(raster.glyphs.size());
        raster.header.ascent = font->Ascent;
        raster.header.descent = font->Descent;
    }
    return raster;
}

void font_raster_answer(const FontRaster& raster)
{
    bool ok = write_full(STDOUT_FILENO, &raster.header, sizeof raster.header);
    if (ok && raster.header.error == 0)
        ok = write_full(STDOUT_FILENO, raster.glyphs.data(), raster.glyphs.size() * sizeof(FontWireGlyph)) &&
            write_full(STDOUT_FILENO, raster.atlas.data(), raster.atlas.size());
    finish(ok ? 0 : 1);
}

int font_raster_main(int argc, char** argv)
{
    uint64_t size = 0;
    int pixels = 0;
    const uint8_t* bytes = font_raster_take_input(argc, argv, &size, &pixels);
    font_raster_answer(font_raster_build(bytes, size, pixels));
}
