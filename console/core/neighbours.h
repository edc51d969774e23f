// Functions of neighbouring modules that the core calls, through their own headers.
#pragma once

#include "console/gpu/renderer.h"
#include "console/smooth/smooth.h"

// Pads: the maps' defaults and the controller subsystem at start, the pads' update and
// hot-plug from the event pump, the keyboard port from the debug keys.
#include "console/pad/pad.h"
