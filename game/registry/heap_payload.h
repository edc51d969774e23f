// The one thing the registry asks of the game heap: how far a block it is handed reaches.
// The heap lives in the game code above the registry and answers this; the registry's
// checks of a function's heap result call it without reaching up into the game code.
#pragma once

#include <cstdint>

// The end of the payload of the block in use that begins at payload, or null when no
// such block begins there. The block is judged as the allocator and heap_free judge one,
// by its header and its neighbours' (the list before it may be damaged): whatever the
// allocator hands out is a block here, and a header forged elsewhere is none.
const uint8_t* heap_payload_end(const uint8_t* payload);
