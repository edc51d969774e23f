#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Names of the game executable in the root directory of disc 1 and of disc 2.
inline constexpr const char* kGameExeNameDisc1 = "QRTX_421.07";
inline constexpr const char* kGameExeNameDisc2 = "QRTX_421.08";

// The game executable as read off disc 1: the file whole, and where its text lies in
// console memory as its header says. File byte k (k >= 2048) is console address
// load_address + k - 2048; the header itself is in no console memory.
struct GameProgram {
    std::vector<uint8_t> file; // 2048-byte header included
    uint32_t load_address = 0;
    uint32_t text_size = 0; // checked: header + text fit in the file, the text in console RAM
};

enum class GameProgramRead { kRead, kNotFound, kReadError, kNotValid, kBadLayout };
// Which names count: the game starts from disc 2's copy too, while the mods want disc 1.
enum class GameProgramNames { kDisc1, kEitherDisc };

// Finds the executable in the root directory of an opened image (QRTX_421.07, else with
// kEitherDisc QRTX_421.08), reads it and checks its header: the magic, the text within
// the file and within the 2 MiB of console RAM. kRead with `out` filled; otherwise `out`
// is emptied and why is the sentence for the user, as the loader words it. The kind is
// the result because the mods word each kind their own way.
GameProgramRead game_program_read(std::FILE* image, GameProgramNames names, GameProgram* out, std::string& why);
// The same checks over a program file already in memory (`size` bytes from `bytes`):
// kRead, kNotValid or kBadLayout, with `out` and why as game_program_read leaves them.
GameProgramRead game_program_from_bytes(const uint8_t* bytes, size_t size, GameProgram* out, std::string& why);
// The file offset of `size` bytes at console `address`, when all of them lie in the text.
bool game_program_offset(const GameProgram& program, uint32_t address, uint64_t size, size_t* offset);
// Lays the program out in console RAM as the game finds it: `ram` (the 2 MiB from console
// address 0x80000000) zeroed, then the text at its load address.
void game_program_place(const GameProgram& program, uint8_t* ram);
// The bytes of the text from a file offset that game_program_offset gave to the text's end.
size_t game_program_room(const GameProgram& program, size_t offset);

// Loads the game executable from the disc image at `image_path` into the lower 2 MiB of
// the console-RAM arena: zeroes them, then copies the program text to its load address.
// False with one sentence for the user in `why`, the arena then left exactly as it was.
bool game_exe_load(const char* image_path, std::string& why);
