// Functions of neighbouring modules that the game code here calls and that are not
// registered game functions.
#pragma once

#include <cstdint>

#include "console/gpu/gpu.h"
#include "console/gs/gs.h"
#include "game/registry/game_types.h"

// Host services for the game code: the TIM cursor over pictures in memory, the critical
// section around CD requests, and the empty start-up call the game makes first.
#include "game/services/host_services.h"

// The game's CD loader: archive entries by table (cd_load_archive_entry).
#include "game/system/cd_loader.h"

// Sound library: master volume.
#include "console/snd/libsnd.h"

// The game's graphics core: ordering tables, models, morphs and curves.
#include "game/gfx/gfx_core.h"
