#pragma once

// The dub decoder program's work, in steps, so that a test's stand-in decoder can take
// the same steps and misbehave between them. Each step runs confined (dub_sandbox.h)
// except the reading of the arguments.

#include <cstdint>

// The file's size and the millisecond to start from, as the game passes them; false for
// arguments of any other shape.
bool dub_decoder_arguments(int argc, char** argv, uint64_t* file_size, int64_t* start_ms);

// The file's bytes, read whole from standard input; null when it holds fewer.
uint8_t* dub_decoder_read_input(uint64_t file_size);

// Decodes the bytes from start_ms on onto standard output as the wire format says, then
// ends the process. It ends by _exit: nothing is left to flush, and the sanitizers'
// leak check at exit would need system calls the filter refuses.
[[noreturn]] void dub_decoder_decode(const uint8_t* bytes, uint64_t size, int64_t start_ms);

// The whole program: arguments, confinement, input, decoding.
int dub_decoder_main(int argc, char** argv);
