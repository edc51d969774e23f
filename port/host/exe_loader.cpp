#include "port/host/exe_loader.h"
#include "base/data_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "game/registry/arena.h"
#include "port/host/iso9660.h"
#include "base/byte_order.h"
#include "base/malloced.h"

namespace {

constexpr size_t kHeaderSize = 2048;
constexpr size_t kLoadAddressOffset = 0x18;
constexpr size_t kTextSizeOffset = 0x1C;
// The game's text never reaches further; anything behind it in a longer text is not
// copied, so the arena above stays as zeroed.
constexpr uint32_t kMaxTextCopy = 0x96800;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

int fail(char* message, size_t message_size, const char* text, const char* arg = nullptr)
{
    if (message_size > 0)
        std::snprintf(message, message_size, text, arg);
    return -1;
}

// Every bound in 64 bits: a load address near 4 GiB or a size near 4 GiB must not wrap
// into a range that passes.
bool layout_fits(uint32_t load, uint32_t text_size, uint32_t extent_size)
{
    return load >= kArenaConsoleBase && uint64_t {load} + text_size <= uint64_t {kArenaConsoleBase} + kArenaRamSize &&
        uint64_t {extent_size} >= uint64_t {text_size} + kHeaderSize;
}

} // namespace

int game_exe_load(const char* image_path, char* message, size_t message_size)
{
    std::unique_ptr<std::FILE, FileCloser> image(vorl_fopen_data_file(image_path));
    if (!image)
        return fail(message, message_size, "Can't open %s", image_path);

    uint32_t lba = 0, size = 0;
    if (iso_find_file(image.get(), kGameExeNameDisc1, &lba, &size) != 0 &&
        iso_find_file(image.get(), kGameExeNameDisc2, &lba, &size) != 0)
        return fail(message, message_size, "Game executable not found on the disc image");

    Malloced exe(iso_read_extent(image.get(), lba, size));
    image.reset();
    if (!exe)
        return fail(message, message_size, "Read error loading the game executable");

    const uint8_t* bytes = exe.get();
    if (size < kHeaderSize || std::memcmp(bytes, "PS-X EXE", 8) != 0)
        return fail(message, message_size, "The game executable on the disc is not valid");

    uint32_t load = base_read_le32(bytes + kLoadAddressOffset);
    uint32_t text_size = base_read_le32(bytes + kTextSizeOffset);
    if (!layout_fits(load, text_size, size))
        return fail(message, message_size, "Unexpected executable layout");

    std::memset(g_arena, 0, kArenaRamSize);
    uint32_t copy = text_size < kMaxTextCopy ? text_size : kMaxTextCopy;
    std::memcpy(arena_at(load), bytes + kHeaderSize, copy);
    return 0;
}
