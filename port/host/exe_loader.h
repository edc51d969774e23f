#pragma once

#include <cstddef>

// Names of the game executable in the root directory of disc 1 and of disc 2.
inline constexpr const char* kGameExeNameDisc1 = "QRTX_421.07";
inline constexpr const char* kGameExeNameDisc2 = "QRTX_421.08";

// Loads the game executable from the disc image at `image_path` into the lower 2 MiB of
// the console-RAM arena: zeroes them, then copies the program text to its load address.
// 0 on success; -1 with one sentence for the user in `message` (cut to `message_size`),
// the arena then left exactly as it was.
int game_exe_load(const char* image_path, char* message, size_t message_size);
