// A piecewise-linear lookup that sits with the title's background curves; no screen of
// the game uses it, and it is not a registered game function.
#pragma once

#include "game/registry/game_types.h"

struct LookupPoint {
    float x, y;
};

// The y at x of count points in ascending x: the end values outside them, linear between
// neighbours (a point's own x gives its y), truncated toward zero; 0 with fewer than two.
s32 curve_lookup_linear(u32 x, const LookupPoint* points, u32 count);
