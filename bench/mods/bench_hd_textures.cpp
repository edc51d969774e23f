// Loading a texture pack of 500 replacement PNGs (128 x 128, written by libpng at its
// default settings) as the start and the first frames do: the scan of the mods' textures
// folders, then one callback per texture (decode and GL texture). Against libpng decoding
// the same files to RGBA in the same run; the decode alone is printed beside it. Prints
// milliseconds and the ratio ours / peer (below 1: ours is faster).
#include <epoxy/gl.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_temp.h"
#include "bench/bench_timing.h"
#include "codec/png_read.h"
#include "console/gpu/hd_lookup.h"
#include "console/gpu/renderer.h"
#include "port/mods/hd/hd_textures.h"
#include "port/mods/mods.h"
#include "tests/console/gpu/gl_harness.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 500;
constexpr int kSize = 128;
// Results are added to this volatile so the compiler can't drop the decoding as unused work.
volatile size_t g_sink;

// A texture-like picture: gradients, flat patches and some noise, different per file.
std::vector<uint8_t> picture(int seed)
{
    std::vector<uint8_t> px(size_t(kSize) * kSize * 4);
    // The state depends on the seed alone, so a given file number yields the same picture on every
    // run; the unsigned product wraps.
    uint32_t rng = uint32_t(seed) * 2654435761u + 1;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            rng = rng * 1664525u + 1013904223u;
            uint8_t* p = &px[size_t(y * kSize + x) * 4];
            // Squares of 32 x 32 pixels, one in three flat along diagonals that shift with the
            // seed. With seed 0, x 0-31 and y 0-31 gives 0 and is flat, x 32-63 gives 1 and is
            // not.
            const bool flat = ((x / 32 + y / 32 + seed) % 3) == 0;
            // The top three bits add noise of 0 to 7. At x = 127 the sum can reach 254 + 7 = 261,
            // which the cast wraps to 5.
            p[0] = uint8_t(flat ? seed * 7 : x * 2 + (rng >> 29));
            p[1] = uint8_t(flat ? seed * 3 : y * 2 + seed);
            p[2] = uint8_t(flat ? 128 : (x + y + (rng >> 28)));
            p[3] = 255;
        }
    return px;
}

bool libpng_write(const std::string& path, const std::vector<uint8_t>& rgba)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    image.width = kSize;
    image.height = kSize;
    image.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr) != 0;
}

size_t libpng_decode(const std::string& path)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return 0;
    // Set between the two read calls: the first fills in the file's own format, and both the
    // buffer size and the second call's conversion follow this field. Here the size is 128 * 128 *
    // 4 = 65536 bytes.
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, px.data(), 0, nullptr);
    return px.size() + px[px.size() / 2];
}

} // namespace

int main()
{
    const std::string templ = bench_temp_dir("hd");
    if (templ.empty())
        return 1;
    const fs::path dir = templ;
    // Set before hd_textures_init, whose scan has to find the pack in this folder.
    setenv("VORL_DATA_DIR", (dir.string() + "/").c_str(), 1);
    const fs::path textures = dir / "mods" / "pack" / "textures";
    fs::create_directories(textures);
    std::vector<std::string> paths;
    std::vector<HdTextureDesc> descs(kFiles);
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        // The file name is the texture's hash in 16 hex digits, so i = 10 gives
        // 000000000000100a.png, matching hash 0x100a in descs[10].
        std::snprintf(name, sizeof name, "%016llx.png", 0x1000ull + unsigned(i));
        paths.push_back((textures / name).string());
        descs[size_t(i)].texture_hash = 0x1000ull + unsigned(i);
        descs[size_t(i)].depth = 16;
        if (!libpng_write(paths.back(), picture(i))) {
            std::fprintf(stderr, "hd textures bench: can't write %s\n", paths.back().c_str());
            return 1;
        }
    }
    std::string why;
    if (!gl_start(1, &why)) {
        std::fprintf(stderr, "hd textures bench: %s\n", why.c_str());
        return 1;
    }

    std::vector<uint32_t> made;
    // Each run scans again and appends its textures to made, which therefore grows past kFiles
    // when the body repeats.
    const double ours = best_seconds(3, 1, [&] {
        hd_textures_init("+pack", 0);
        for (const HdTextureDesc& d : descs)
            made.push_back(hd_texture_callback(&d));
        // Waits for the GL work to complete, so that the uploads fall inside the measured time.
        glFinish();
    });
    // Outside the timing, but before gl_stop, while the context still exists.
    for (uint32_t t : made)
        GR_DestroyTexture(t);
    const double decode = best_seconds(3, 1, [&] {
        for (const std::string& p : paths) {
            int w = 0, h = 0;
            uint8_t* px = png_load_file(p.c_str(), &w, &h, nullptr, 0);
            g_sink = g_sink + size_t(w) + (px ? px[0] : 0);
            // The caller owns the decoded buffer; a null from a failed decode is harmless to free.
            std::free(px);
        }
    });
    const double peer = best_seconds(3, 1, [&] {
        for (const std::string& p : paths)
            g_sink = g_sink + libpng_decode(p);
    });
    vorl_hd_set_callback(nullptr);
    gl_stop();
    const size_t keys = hd_texture_count();
    std::error_code ec;
    // With the error code, a failed removal doesn't throw and leaves the exit status alone.
    fs::remove_all(dir, ec);

    std::printf(
        "500 HD textures at start (%zu keys): scan + decode + GL %8.1f ms  libpng decode %8.1f ms  ratio %.2f\n", keys,
        ours * 1e3, peer * 1e3, ours / peer);
    std::printf("500 HD textures, decode alone:                         %8.1f ms  libpng decode %8.1f ms  ratio %.2f\n",
                decode * 1e3, peer * 1e3, decode / peer);
    // The key count must match exactly, while made may hold several runs' textures.
    return made.size() >= size_t(kFiles) && keys == size_t(kFiles) ? 0 : 1;
}
