#pragma once

// The dub decoder's confinement (port/confine/confine.h), entered before it looks at a
// stranger's bytes, with the limits a dub file of its size needs.

#include <cstdint>
#include <string>

// Processor seconds a decoder may spend on a file of this size: far more than decoding
// the longest audio such a file holds, far less than forever.
uint64_t dub_sandbox_cpu_seconds(uint64_t file_size);

// Enters the confinement; false with why when it can't be entered, and the decoder must
// then not go on.
bool dub_sandbox_enter(uint64_t file_size, std::string& why);
