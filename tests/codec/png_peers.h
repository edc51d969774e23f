// Test peers of the PNG and inflate tests: finding outside tools at run time, running
// them, temporary folders, and libpng as the reference decoder.
#pragma once

#include "tests/support/temp_dir.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>
#include "tests/support/file_bytes.h"
#include "tests/support/fixtures_dir.h"

namespace png_peers {

using Bytes = std::vector<uint8_t>;

inline std::string run_output(const std::string& command, int* status = nullptr)
{
    std::string out;
    std::FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) {
        if (status)
            *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
        out.append(buf, n);
    }
    int rc = pclose(p);
    if (status)
        *status = rc;
    return out;
}

inline std::string quoted(const std::string& s)
{
    std::string q = "'";
    for (char c : s) {
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

// First of `names` found as an executable on PATH (or as an absolute path) whose
// `version_arg` output contains `marker`; "" when none.
inline std::string find_tool(std::initializer_list<const char*> names, const char* version_arg, const char* marker)
{
    const char* path_env = std::getenv("PATH");
    std::string path = path_env ? path_env : "/usr/bin:/bin";
    for (const char* name : names) {
        std::vector<std::string> candidates;
        if (name[0] == '/') {
            candidates.push_back(name);
        } else {
            size_t start = 0;
            while (start <= path.size()) {
                size_t end = path.find(':', start);
                if (end == std::string::npos)
                    end = path.size();
                candidates.push_back(path.substr(start, end - start) + "/" + name);
                start = end + 1;
            }
        }
        for (const auto& c : candidates) {
            if (access(c.c_str(), X_OK) != 0)
                continue;
            int status = 0;
            std::string out = run_output(quoted(c) + " " + version_arg, &status);
            if (out.find(marker) != std::string::npos)
                return c;
        }
    }
    return "";
}

inline std::string python()
{
    static const std::string found =
        find_tool({"/usr/bin/python3", "python3"}, "-c 'import zlib; print(\"zlib-ok\")'", "zlib-ok");
    return found;
}

// ImageMagick itself: a stand-in that only shares the name does not answer -version so.
inline std::string imagemagick()
{
    static const std::string found = find_tool({"convert-im6.q16", "magick", "convert"}, "-version", "ImageMagick");
    return found;
}

inline std::string pngcheck()
{
    static const std::string found = find_tool({"pngcheck"}, "-h", "pngcheck");
    return found;
}

// The folder of this test's sources, where the peer scripts live.
inline std::string source_dir()
{
    std::filesystem::path here(__FILE__);
    if (here.is_absolute() && std::filesystem::exists(here))
        return here.parent_path().string();
    return vorl_test::fixtures_dir() + "/../codec";
}

using vorl_test::TempDir;

inline Bytes read_file(const std::string& path) { return vorl_test::read_file_bytes(path); }
using vorl_test::write_file;

// libpng decoding any PNG to 8-bit RGBA with the same reduction as ours: palette and low
// depths expanded, 16-bit samples cut to their high byte, grey spread to RGB, tRNS turned
// into alpha and opaque alpha added where there is none. No gamma. `lenient` makes libpng
// ignore chunk CRCs and the Adler-32, as our reader does.
inline bool libpng_decode(const Bytes& file, Bytes& rgba, int& width, int& height, bool lenient = false)
{
    // Quiet: refusals are expected answers here, not news.
    png_structp png = png_create_read_struct(
        PNG_LIBPNG_VER_STRING, nullptr, [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
        [](png_structp, png_const_charp) {});
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    struct Source {
        const Bytes* bytes;
        size_t at;
    } source {&file, 0};
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &source, [](png_structp p, png_bytep out, size_t n) {
        auto* s = static_cast<Source*>(png_get_io_ptr(p));
        if (s->at + n > s->bytes->size())
            png_error(p, "short");
        std::memcpy(out, s->bytes->data() + s->at, n);
        s->at += n;
    });
    if (lenient) {
        png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
        png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    }
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_tRNS_to_alpha(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    width = int(png_get_image_width(png, info));
    height = int(png_get_image_height(png, info));
    if (png_get_rowbytes(png, info) != size_t(width) * 4)
        png_error(png, "not RGBA8");
    rgba.assign(size_t(width) * size_t(height) * 4, 0);
    rows.resize(size_t(height));
    for (int y = 0; y < height; ++y)
        rows[size_t(y)] = rgba.data() + size_t(y) * size_t(width) * 4;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

} // namespace png_peers
