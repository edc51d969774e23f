// The loading animation as the game's loads show it while they wait: the tick handed to
// cd_wait_load and base/wait.h's wait loop.
#pragma once

// One frame of the loading animation.
void loading_anim_tick(void);
