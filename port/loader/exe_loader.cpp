/*
 * Reads the game's program from a disc image or from memory, judges its header and lays its text
 * out in console RAM. Both ways in end in bytes_checked, which alone fills a GameProgram, so the
 * functions that later turn addresses into offsets or copy the text rely on its bounds and don't
 * repeat them. game_exe_load joins the steps for the start of the game, and touches g_arena only
 * once the read has succeeded.
 */
#include "port/loader/exe_loader.h"
#include "base/data_file.h"
#include "base/owned_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "game/registry/arena.h"
#include "port/discs/iso9660.h"
#include "base/byte_order.h"
#include "base/malloced.h"

namespace {

constexpr size_t kHeaderSize = 2048;
constexpr size_t kLoadAddressOffset = 0x18;
constexpr size_t kTextSizeOffset = 0x1C;
// The game's text never reaches further; anything behind it in a longer text is not
// copied, so the arena above stays as zeroed.
constexpr uint32_t kMaxTextCopy = 0x96800;


// Every bound in 64 bits: a load address near 4 GiB or a size near 4 GiB must not wrap
// into a range that passes.
bool layout_fits(uint32_t load, uint32_t text_size, uint64_t file_size)
{
    return load >= kArenaConsoleBase && uint64_t {load} + text_size <= uint64_t {kArenaConsoleBase} + kArenaRamSize &&
        file_size >= uint64_t {text_size} + kHeaderSize;
}

// The one judgement of a program file, wherever its bytes come from.
GameProgramRead bytes_checked(const uint8_t* bytes, size_t size, GameProgram* out, std::string& why)
{
    // The size comes first: it keeps the compare and the two header reads below inside the buffer.
    if (size < kHeaderSize || std::memcmp(bytes, "PS-X EXE", 8) != 0) {
        why = "The game executable on the disc is not valid";
        return GameProgramRead::kNotValid;
    }
    const uint32_t load = base_read_le32(bytes + kLoadAddressOffset);
    const uint32_t text_size = base_read_le32(bytes + kTextSizeOffset);
    if (!layout_fits(load, text_size, size)) {
        why = "Unexpected executable layout";
        return GameProgramRead::kBadLayout;
    }
    out->file.assign(bytes, bytes + size);
    out->load_address = load;
    out->text_size = text_size;
    return GameProgramRead::kRead;
}

GameProgramRead read_checked(std::FILE* image, GameProgramNames names, GameProgram* out, std::string& why)
{
    uint32_t lba = 0, size = 0;
    // The reader's own reason is not the loader's: the loader words each failure itself.
    std::string read_why;
    // Disc 1's name is tried first, and disc 2's only when the caller takes either. A null image
    // counts as not found.
    if (!image ||
        (!iso_find_file(image, kGameExeNameDisc1, &lba, &size, read_why) &&
         (names == GameProgramNames::kDisc1 || !iso_find_file(image, kGameExeNameDisc2, &lba, &size, read_why)))) {
        why = "Game executable not found on the disc image";
        return GameProgramRead::kNotFound;
    }
    // Owns the buffer on every way out; bytes_checked copies what it keeps.
    Malloced exe(iso_read_extent(image, lba, size, read_why));
    if (!exe) {
        why = "Read error loading the game executable";
        return GameProgramRead::kReadError;
    }
    return bytes_checked(exe.get(), size, out, why);
}

} // namespace

GameProgramRead game_program_read(std::FILE* image, GameProgramNames names, GameProgram* out, std::string& why)
{
    *out = GameProgram();
    return read_checked(image, names, out, why);
}

GameProgramRead game_program_from_bytes(const uint8_t* bytes, size_t size, GameProgram* out, std::string& why)
{
    *out = GameProgram();
    return bytes_checked(bytes, size, out, why);
}

bool game_program_offset(const GameProgram& program, uint32_t address, uint64_t size, size_t* offset)
{
    // The first test keeps the subtraction from wrapping below zero. For a text of 0x1000 bytes
    // loaded at 0x80010000, 4 bytes at 0x80010FFC just fit and give offset 2048 + 4092 = 6140; 5
    // bytes don't, and `offset` is left alone.
    if (address < program.load_address || uint64_t {address - program.load_address} + size > program.text_size)
        return false;
    *offset = kHeaderSize + (address - program.load_address);
    return true;
}

// `ram` must hold kArenaRamSize bytes, and a program with text must have passed bytes_checked, as
// the copy isn't bounded again here.
void game_program_place(const GameProgram& program, uint8_t* ram)
{
    std::memset(ram, 0, kArenaRamSize);
    const uint32_t copy = program.text_size < kMaxTextCopy ? program.text_size : kMaxTextCopy;
    // An emptied GameProgram has load address 0, below the console base; with no text to copy,
    // that difference is never used.
    if (copy > 0)
        std::memcpy(ram + (program.load_address - kArenaConsoleBase), program.file.data() + kHeaderSize, copy);
}

size_t game_program_room(const GameProgram& program, size_t offset)
{
    const size_t end = kHeaderSize + size_t {program.text_size};
    // An offset at or past the end gives 0, where the plain subtraction would wrap to a huge size.
    return offset < end ? end - offset : 0;
}

bool game_exe_load(const char* image_path, std::string& why)
{
    VorlFile image(vorl_fopen_data_file(image_path));
    if (!image) {
        why = std::string("Can't open ") + image_path;
        return false;
    }
    GameProgram program;
    const GameProgramRead result = game_program_read(image.get(), GameProgramNames::kEitherDisc, &program, why);
    image.reset();
    // `why` already holds the sentence from game_program_read.
    if (result != GameProgramRead::kRead)
        return false;
    game_program_place(program, g_arena);
    return true;
}
