// The subtitle font: a pack's font file is loaded once per path and kept in the interface's
// font atlas for the rest of the run. A pack may come from anywhere, and FreeType with
// ImGui's builder over a crafted font writes past its buffers, so the file is rasterised
// only by the confined rasteriser (fontchild/); its checked glyphs join the atlas as
// rectangles of their own, copied in after every build of the atlas. The built-in font is
// ours and is built here.
#include "port/overlay/overlay_state.h"

#include "port/overlay/fontchild/font_child.h"
#include "port/overlay/fontchild/font_wire.h"

#include "base/data_file.h"
#include "base/log.h"

#include <SDL.h>

#include <unistd.h>

#include <filesystem>

#include "imgui.h"
#include "backends/imgui_impl_opengl3.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr float kSubtitleFontPixels = 48.0f;

// A pack font: its glyphs as the rasteriser made them, their pixels (row after row, one
// glyph after another: the rasteriser's atlas is not kept) and the atlas rectangles they
// are copied into (-1 for a glyph that shows nothing).
struct PackFont {
    float size = 0.0f;
    float ascent = 0.0f, descent = 0.0f;
    std::vector<FontChildGlyph> glyphs;
    std::vector<uint8_t> pixels;
    std::vector<int> rects;
    ImFont* font = nullptr; // not one of the atlas's own fonts, which the builder rebuilds

    PackFont() = default;
    PackFont(const PackFont&) = delete;
    PackFont& operator=(const PackFont&) = delete;
    ~PackFont() { IM_DELETE(font); }
};

// The pack fonts' glyphs share the atlas with the built-in font for the whole run, as a
// texture this wide; their pixels (with the padding between glyphs) stay below this bound,
// so that the texture stays within 2048 x 2048 however many packs are tried.
constexpr int kAtlasWidth = 2048;
constexpr int64_t kMaxPackFontPixels = int64_t(3) << 20;
int64_t pack_font_pixels = 0;

std::vector<std::pair<std::string, ImFont*>> font_cache; // null: refused by the rasteriser
std::vector<std::unique_ptr<PackFont>> pack_fonts;
ImFont* subtitle_font = nullptr;
int atlas_builds = 0;

// The file's bytes, when it is a font a pack may hold. A file larger than a font may be
// is refused with `why`, so that the player learns why the pack's font never shows; a
// missing or unreadable one leaves `why` empty.
bool read_font_file(const char* path, std::vector<uint8_t>& bytes, std::string& why)
{
    // A FIFO or device named like a pack's font is never waited on or read, and the font
    // is opened beneath its pack's folder, so a link there leading out is no font.
    const std::string folder = std::filesystem::path(path).parent_path().string();
    const int fd = vorl_open_data_file_in(folder.empty() ? "." : folder.c_str(), path);
    FILE* f = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
    if (!f) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    long length = -1;
    if (std::fseek(f, 0, SEEK_END) == 0)
        length = std::ftell(f);
    if (length > 0 && uint64_t(length) > kFontWireMaxBytes)
        why = "it is larger than " + std::to_string(kFontWireMaxBytes >> 20) + " MiB";
    bool ok = length > 0 && uint64_t(length) <= kFontWireMaxBytes && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        bytes.resize(size_t(length));
        ok = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    }
    std::fclose(f);
    return ok;
}

void copy_pixels(ImFontAtlas* atlas, const uint8_t* from, const FontChildGlyph& g, const ImFontAtlasCustomRect& r)
{
    for (int row = 0; row < g.h; ++row, from += g.w) {
        const size_t at = size_t(r.Y + row) * size_t(atlas->TexWidth) + r.X;
        std::memcpy(atlas->TexPixelsAlpha8 + at, from, size_t(g.w));
        if (atlas->TexPixelsRGBA32)
            for (int col = 0; col < g.w; ++col)
                atlas->TexPixelsRGBA32[at + size_t(col)] = IM_COL32(255, 255, 255, from[col]);
    }
}

// The font's glyphs in their rectangles of the atlas just built.
void place(ImFontAtlas* atlas, PackFont& pack)
{
    ImFont* font = pack.font;
    font->ClearOutputData();
    font->ContainerAtlas = atlas;
    font->FontSize = pack.size;
    font->Ascent = pack.ascent;
    font->Descent = pack.descent;
    size_t offset = 0;
    for (size_t i = 0; i < pack.glyphs.size(); ++i) {
        const FontChildGlyph& g = pack.glyphs[i];
        const uint8_t* from = pack.pixels.data() + offset;
        offset += size_t(g.w) * size_t(g.h);
        const ImFontAtlasCustomRect* r = pack.rects[i] >= 0 ? atlas->GetCustomRectByIndex(pack.rects[i]) : nullptr;
        ImVec2 uv0(0, 0), uv1(0, 0);
        int w = 0, h = 0;
        if (r && r->IsPacked() && atlas->TexPixelsAlpha8) {
            copy_pixels(atlas, from, g, *r);
            atlas->CalcCustomRectUV(r, &uv0, &uv1);
            w = g.w;
            h = g.h;
        }
        font->AddGlyph(nullptr, ImWchar(g.codepoint), g.x0, g.y0, g.x0 + float(w), g.y0 + float(h), uv0.x, uv0.y,
                       uv1.x, uv1.y, g.advance);
    }
    font->BuildLookupTable();
}

// The atlas changed between frames: build it, put the pack fonts' glyphs in, and give the
// renderer the new texture.
void rebuild_atlas(ImFontAtlas* atlas)
{
    ++atlas_builds;
    atlas->Build();
    for (const auto& pack : pack_fonts)
        place(atlas, *pack);
    if (overlay.gl_ready) {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }
}

// The cached answer for the path: true when it was loaded or refused before.
bool cached_font(const char* path, ImFont** font)
{
    for (const auto& entry : font_cache)
        if (entry.first == path) {
            *font = entry.second;
            return true;
        }
    return false;
}

void say_refused(const char* path, const std::string& why)
{
    vorl_log(LogLevel::kWarning, "subtitles: the font %s is refused, the built-in font is used: %s\n", path,
             why.c_str());
}

// The atlas's pixels the font's glyphs take, padding included.
int64_t atlas_pixels(const FontChildAtlas& raster)
{
    int64_t pixels = 0;
    for (const FontChildGlyph& g : raster.glyphs)
        pixels += g.w > 0 && g.h > 0 ? int64_t(g.w + 1) * (g.h + 1) : 0;
    return pixels;
}

// The font's glyphs, each with its own pixels and rectangle of the atlas.
std::unique_ptr<PackFont> pack_font(ImFontAtlas* atlas, const FontChildAtlas& raster, float size)
{
    auto pack = std::make_unique<PackFont>();
    pack->size = size;
    pack->ascent = raster.ascent;
    pack->descent = raster.descent;
    for (FontChildGlyph g : raster.glyphs) {
        if (g.w <= 0 || g.h <= 0)
            g.w = g.h = 0;
        pack->rects.push_back(g.w > 0 ? atlas->AddCustomRectRegular(g.w, g.h) : -1);
        for (int row = 0; row < g.h; ++row) {
            const uint8_t* line = &raster.coverage[size_t(g.y + row) * size_t(raster.width) + size_t(g.x)];
            pack->pixels.insert(pack->pixels.end(), line, line + g.w);
        }
        pack->glyphs.push_back(g);
    }
    pack->font = IM_NEW(ImFont)();
    return pack;
}

// Only the rasteriser's refusal is told: refused says so.
ImFont* load_font(ImFontAtlas* atlas, const char* path, float size, bool* refused)
{
    *refused = false;
    std::vector<uint8_t> bytes;
    std::string why;
    if (!read_font_file(path, bytes, why)) {
        *refused = !why.empty();
        if (*refused)
            say_refused(path, why);
        return nullptr;
    }
    FontChildAtlas raster;
    ++atlas_builds;
    *refused = true;
    if (!font_child_rasterize(bytes.data(), bytes.size(), int(size), &raster, why)) {
        say_refused(path, why);
        return nullptr;
    }
    const int64_t pixels = atlas_pixels(raster);
    if (pack_font_pixels + pixels > kMaxPackFontPixels) {
        say_refused(path, "the fonts loaded in this run fill the overlay's atlas");
        return nullptr;
    }
    *refused = false;
    pack_font_pixels += pixels;
    atlas->TexDesiredWidth = kAtlasWidth;
    pack_fonts.push_back(pack_font(atlas, raster, size));
    rebuild_atlas(atlas);
    return pack_fonts.back()->font;
}

} // namespace

ImFont* overlay_font_load(ImFontAtlas* atlas, const char* path, float size)
{
    bool refused = false;
    return load_font(atlas, path, size, &refused);
}

int overlay_font_builds() { return atlas_builds; }

void overlay_fonts_reload()
{
    if (!overlay.font_reload)
        return;
    overlay.font_reload = false;
    subtitle_font = nullptr;
    const char* path = overlay.font_path;
    if (!path[0])
        return;
    ImFont* font = nullptr;
    if (cached_font(path, &font)) {
        subtitle_font = font;
        return;
    }
    bool refused = false;
    font = load_font(ImGui::GetIO().Fonts, path, kSubtitleFontPixels, &refused);
    // A font the rasteriser refused costs its wait once; a file that could not be read may
    // be put right while the game runs.
    if (font || refused)
        font_cache.emplace_back(path, font);
    subtitle_font = font;
}

ImFont* overlay_subtitle_font() { return subtitle_font; }
