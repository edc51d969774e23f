#pragma once

// Where the host copies of game variables hold host pointers. The host keeps some game
// variables in records of its own whose pointer fields are addresses of the host process:
// a mod that wrote one would steer the game's next access anywhere in the process, so no
// mod writes a byte of them (scripts get a Lua error, data files a problem).

#include <cstddef>
#include <cstdint>

struct GameVariableRecord;

// Whether the length bytes at host, which lie inside a variable's host copy, touch none of
// its pointer fields. True for bytes outside every host copy. A host copy whose record
// this file does not know counts as pointers throughout.
bool host_copy_writable(const uint8_t* host, size_t length);
