#pragma once

// HD textures: the mods' replacement pictures for textures the game uploads into VRAM,
// named after the upload's hashes, and the dump that saves every texture met under the
// same names. hd_textures_init is on mods.h; the callback it installs and the steps below
// it are here, for the tests and the benchmark.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "port/mods/common/file_io.h"
#include "port/mods/common/mod.h"

struct HdTextureDesc;

// The HD texture callback: a GL texture name for the described upload, or 0.
unsigned hd_texture_callback(const HdTextureDesc* desc);

// (texture hash, palette hash); palette 0 matches any palette.
struct HdTextureKey {
    uint64_t texture = 0;
    uint64_t palette = 0;
    auto operator<=>(const HdTextureKey&) const = default;
};

// The key a texture file's name gives: "<16 hex digits>.png" or "<16>-<16>.png", the
// extension in any case. False for any other name.
bool hd_texture_key_parse(std::string_view file_name, HdTextureKey* key);

// The dump's file name of a texture: the hashes in lower-case hex, the palette part only
// for 4-bit and 8-bit textures.
std::string hd_texture_dump_name(const HdTextureDesc& desc);

// The upload as the console shows it: width in texels x height RGBA pixels through its
// colour table; colour 0 is the only transparent one.
std::vector<uint8_t> hd_texture_rgba(const HdTextureDesc& desc);

// The replacement file for a texture: the palette's own file, else the any-palette one;
// empty when the mods have neither.
std::string hd_texture_find(uint64_t texture_hash, uint64_t palette_hash);

// Bounds on replacement pictures: a texture of the console's is at most 256 texels a
// side, so even a 16-times upscale stays far inside them.
inline constexpr int kHdTextureMaxSide = 8192;
inline constexpr uint64_t kHdTextureMaxBytes = uint64_t(64) << 20; // one picture, decoded
inline constexpr size_t kHdTextureFileMaxSize = size_t(128) << 20; // one PNG file
// What all of a run's replacements may decode to (their GL textures are kept to the end):
// a whole HD pack at several times the console's sizes fits, a few pictures each at the
// one-picture bound do not. Tests lower it.
inline constexpr uint64_t kHdTexturesMaxBytes = uint64_t(512) << 20;
extern uint64_t hd_textures_max_bytes;
// What the start reads of the texture files to check them, each file once whatever names
// it: a few times a large pack's worth. Files past it are taken unchecked and judged when
// first drawn, and the start says how many. Tests lower it.
inline constexpr uint64_t kHdTexturesStartReadMax = uint64_t(256) << 20;
extern uint64_t hd_textures_start_read_max;

// The check's verdict on one HD texture file: kModOk when the start would draw it, kModNote
// for a name that is no texture's, kModError when it can't be used (unreadable, damaged,
// too large), with the reason.
ModStatus hd_texture_file_check(const ModFilePath& path, std::string& why);

// Whether a replacement of width x height pixels may be decoded when the ones loaded
// before it decoded to `decoded_before` bytes; if not, `why` says which bound it passes.
bool hd_texture_size_ok(int width, int height, uint64_t decoded_before, std::string& why);

// Number of keys the mods provide.
size_t hd_texture_count();
