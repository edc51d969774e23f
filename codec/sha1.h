#pragma once

#include <cstddef>
#include <cstdint>

// SHA-1 over a byte stream. The disc import hashes whole CD images while it copies them,
// so the block function uses the CPU's SHA instructions when it has them.
struct Sha1 {
    uint32_t h[5];
    uint64_t length; // bytes fed so far
    uint8_t block[64]; // partial block waiting for more input
    size_t used; // bytes held in block
};

void sha1_init(Sha1* ctx);
void sha1_update(Sha1* ctx, const void* data, size_t size);
void sha1_final(Sha1* ctx, uint8_t digest[20]);
// Two lowercase hex digits per byte, NUL-terminated: out needs 41 bytes.
void sha1_hex(const uint8_t digest[20], char out[41]);

// Which block function sha1_update uses. Auto picks the SHA instructions when the CPU
// reports them; the others exist so tests and benchmarks can run each path on purpose.
enum class Sha1Engine { Auto, Portable, ShaNi };
bool sha1_shani_available();
// The CPUID registers the SHA engine depends on: the highest standard leaf, leaf 1's ECX
// (SSSE3 and SSE4.1, which the engine uses beside the SHA instructions) and leaf 7's EBX
// (the SHA instructions), as read on this CPU or made up by a test. A leaf above the
// highest one reads as whatever the CPU answers for its highest, so it counts for nothing.
struct Sha1CpuId {
    uint32_t max_leaf;
    uint32_t leaf1_ecx;
    uint32_t leaf7_ebx;
};
bool sha1_shani_supported(const Sha1CpuId& id);
// Selects the engine for every later update; ShaNi on a CPU without the instructions
// falls back to Portable. Returns the engine now in use (Portable or ShaNi).
Sha1Engine sha1_select_engine(Sha1Engine engine);
