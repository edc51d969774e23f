// The game's own main function.
#pragma once

// Runs the game's start-up, then the title screen and the site visits for ever.
[[noreturn]] void game_main_loop(void);
