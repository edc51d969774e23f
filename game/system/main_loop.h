// game/system: the main loop, boot and loading animation, heap, LZ, random, cheats, loaders,
// sound, pad commands, memory card and save image, disc change.
// The game's own main function.
#pragma once

// Runs the game's start-up, then the title screen and the site visits for ever.
[[noreturn]] void game_main_loop(void);
