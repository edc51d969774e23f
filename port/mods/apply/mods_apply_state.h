#pragma once

// Between the apply step and the sector hook: handing over the finished state.

#include "port/mods/apply/mods_apply.h"

// Takes ownership of a finished state, makes it the hook's and installs the hook.
void mods_disc_state_publish(ModDiscState* state);
// Removes the hook and frees every state.
void mods_disc_state_forget();
