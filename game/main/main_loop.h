// game/main: the game's main loop, in the layer above the screens it runs: the start-up,
// the title and the site visits, and the disc change asked for between two visits.
// The game's own main function.
#pragma once

// Runs the game's start-up, then the title screen and the site visits for ever.
[[noreturn]] void game_main_loop(void);
