#pragma once

// The dub decoder program's work, in two steps, so that a test's stand-in decoder can take
// the same steps and misbehave between them. The file's bytes are looked at only inside
// the confinement (dub_sandbox.h).

#include <cstdint>

// Reads the arguments (the file's size and the millisecond to start from, as the game
// passes them), enters the confinement and reads the file whole from standard input; ends
// the process when any of that fails.
const uint8_t* dub_decoder_take_input(int argc, char** argv, uint64_t* file_size, int64_t* start_ms);

// Decodes the bytes from start_ms on onto standard output as the wire format says, then
// ends the process. It ends by _exit: nothing is left to flush, and the sanitizers'
// leak check at exit would need system calls the filter refuses.
[[noreturn]] void dub_decoder_decode(const uint8_t* bytes, uint64_t size, int64_t start_ms);

// The whole program: the input taken, then decoded.
int dub_decoder_main(int argc, char** argv);
