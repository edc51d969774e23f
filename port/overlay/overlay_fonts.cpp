// The subtitle font: a pack's font file is loaded once per path and kept in the interface's
// font atlas for the rest of the run. ImGui's font builders abort the program on a file
// they can't use, and a pack may come from anywhere, so a font is first built alone in an
// atlas of its own with FreeType (which refuses a bad file instead) and only a font that
// builds there joins the real atlas.
#include "port/overlay/overlay_state.h"

#include "base/data_file.h"

#include <unistd.h>

#include <filesystem>

#include "imgui.h"
#include "imgui_freetype.h"
#include "backends/imgui_impl_opengl3.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr float kSubtitleFontPixels = 48.0f;
// Larger files are no font a pack would ship; refusing them keeps a stray file from
// filling memory.
constexpr long kMaxFontBytes = 64L << 20;

std::vector<std::pair<std::string, ImFont*>> font_cache;
ImFont* subtitle_font = nullptr;
int atlas_builds = 0;

// The file's bytes in memory the atlas may own and free (ImGui's allocator).
void* read_font_file(const char* path, int* size)
{
    // A FIFO or device named like a pack's font is never waited on or read, and the font
    // is opened beneath its pack's folder, so a link there leading out is no font.
    const std::string folder = std::filesystem::path(path).parent_path().string();
    const int fd = vorl_open_data_file_in(folder.empty() ? "." : folder.c_str(), path);
    FILE* f = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
    if (!f) {
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    void* data = nullptr;
    long length = -1;
    if (std::fseek(f, 0, SEEK_END) == 0)
        length = std::ftell(f);
    if (length > 0 && length <= kMaxFontBytes && std::fseek(f, 0, SEEK_SET) == 0) {
        data = IM_ALLOC(size_t(length));
        if (std::fread(data, 1, size_t(length), f) != size_t(length)) {
            IM_FREE(data);
            data = nullptr;
        }
    }
    std::fclose(f);
    *size = int(length);
    return data;
}

ImFont* add_font(ImFontAtlas* atlas, const void* bytes, int size, float pixels)
{
    void* copy = IM_ALLOC(size_t(size));
    std::memcpy(copy, bytes, size_t(size));
    // The atlas owns and frees the copy.
    return atlas->AddFontFromMemoryTTF(copy, size, pixels);
}

bool builds_alone(const void* bytes, int size, float pixels)
{
    ImFontAtlas trial;
    trial.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    ++atlas_builds;
    return add_font(&trial, bytes, size, pixels) != nullptr && trial.Build();
}

// The atlas changed between frames: build it and give the renderer the new texture.
void rebuild_atlas(ImFontAtlas* atlas)
{
    ++atlas_builds;
    atlas->Build();
    if (overlay.gl_ready) {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }
}

ImFont* cached_font(const char* path)
{
    for (const auto& entry : font_cache)
        if (entry.first == path)
            return entry.second;
    return nullptr;
}

} // namespace

ImFont* overlay_font_load(ImFontAtlas* atlas, const char* path, float size)
{
    int length = 0;
    void* bytes = read_font_file(path, &length);
    if (!bytes)
        return nullptr;
    ImFont* font = nullptr;
    if (builds_alone(bytes, length, size)) {
        atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
        font = add_font(atlas, bytes, length, size);
        if (font)
            rebuild_atlas(atlas);
    }
    IM_FREE(bytes);
    return font;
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
    if (ImFont* font = cached_font(path)) {
        subtitle_font = font;
        return;
    }
    if (ImFont* font = overlay_font_load(ImGui::GetIO().Fonts, path, kSubtitleFontPixels)) {
        font_cache.emplace_back(path, font);
        subtitle_font = font;
    }
}

ImFont* overlay_subtitle_font() { return subtitle_font; }
