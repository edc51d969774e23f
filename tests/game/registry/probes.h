#pragma once

#include <cstdint>

// Generated probes: one function of every registered signature that records the
// argument words it was called with and returns the result set for it.
void probe_record(int index, int count, const uint64_t* words);
uint64_t probe_result(int index);
extern void* const g_probes[];
