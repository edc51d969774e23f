#pragma once

// The mods check (mods_check, on the subsystem's face): every file of every mod judged
// against the user's imported discs with the same conversions the start applies.

#include "port/mods/mods.h"
