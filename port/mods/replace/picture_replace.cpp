// A PNG or TIM file written into a copy of an original TIM picture: the size, depth and
// VRAM places of the original stay, only pixels and palette change.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "codec/png_read.h"
#include "port/mods/common/file_io.h"
#include "port/mods/replace/replacements.h"

namespace {

std::string size_sentence(const TimInfo& tim, int width, int height)
{
    char text[160];
    std::snprintf(text, sizeof text, "must be %dx%d pixels like the original (this one is %dx%d)", tim.width,
                  tim.height, width, height);
    return text;
}

ModStatus picture_from_png(std::vector<uint8_t>& copy, const TimInfo& tim, const ModFilePath& path,
                           std::string& message)
{
    std::vector<uint8_t> file;
    if (!file_read_all(path, kModEntryFileMaxSize, file, message))
        return kModError;
    // The size is compared from the header first: a small file can claim a picture of
    // gigabytes, which is not worth decoding only to be refused.
    int width = 0, height = 0;
    if (png_dimensions(file.data(), file.size(), &width, &height) && (width != tim.width || height != tim.height)) {
        message = size_sentence(tim, width, height);
        return kModError;
    }
    char why[128] = {};
    std::unique_ptr<uint8_t, decltype(&std::free)> rgba(
        png_decode(file.data(), file.size(), &width, &height, why, sizeof why), &std::free);
    if (!rgba) {
        message = std::string("can't read the PNG: ") + why;
        return kModError;
    }
    char note[160] = {};
    const int written = tim_from_rgba(copy.data(), copy.size(), &tim, rgba.get(), note, sizeof note);
    if (written < 0) {
        message = note;
        return kModError;
    }
    if (written == 1) {
        message = note;
        return kModNote;
    }
    return kModOk;
}

ModStatus picture_from_tim(std::vector<uint8_t>& copy, const TimInfo& tim, const ModFilePath& path,
                           std::string& message)
{
    std::vector<uint8_t> file;
    TimInfo given {};
    if (!file_read_all(path, kModEntryFileMaxSize, file, message))
        return kModError;
    if (!tim_parse(file.data(), file.size(), &given)) {
        message = "not a TIM image";
        return kModError;
    }
    if (given.depth != tim.depth || given.width != tim.width || given.height != tim.height ||
        given.clut_width != tim.clut_width || given.clut_height != tim.clut_height) {
        char text[160];
        std::snprintf(text, sizeof text, "must be a %u-bit %dx%d TIM like the original", tim.depth, tim.width,
                      tim.height);
        message = text;
        return kModError;
    }
    // tim_parse checked that both pictures' blocks lie inside their buffers.
    if (tim.clut_width > 0) {
        const size_t clut = size_t(tim.clut_width) * size_t(tim.clut_height) * 2;
        std::memcpy(copy.data() + tim.clut_offset, file.data() + given.clut_offset, clut);
    }
    const size_t pixels = size_t(tim.row_bytes) * size_t(tim.height);
    std::memcpy(copy.data() + tim.image_offset, file.data() + given.image_offset, pixels);
    return kModOk;
}

} // namespace

ModStatus mod_convert_picture(std::vector<uint8_t>& copy, const TimInfo& tim, const ModFilePath& path,
                              const std::string& ext, std::string& why)
{
    return ext == "png" ? picture_from_png(copy, tim, path, why) : picture_from_tim(copy, tim, path, why);
}
