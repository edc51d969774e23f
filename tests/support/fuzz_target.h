// The entry points libFuzzer calls in a fuzz target; the target defines the first, and
// the second when it must set itself up once before any input.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
