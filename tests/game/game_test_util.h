// Helpers of the game component tests: hook-slot overrides, a heap over the arena, and
// captured output.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "game/system/heap.h"
#include "game/registry/arena.h"
#include "game/registry/function_registry.h"

namespace gametest {

// Puts a native override into a function's hook slot for the scope's lifetime.
class ScopedOverride {
public:
    template <typename F> ScopedOverride(int index, F* fn) : index_(index)
    {
        g_hook_slots[index_].store(reinterpret_cast<void*>(fn), std::memory_order_release);
    }
    ~ScopedOverride() { g_hook_slots[index_].store(nullptr, std::memory_order_release); }
    ScopedOverride(const ScopedOverride&) = delete;
    ScopedOverride& operator=(const ScopedOverride&) = delete;

private:
    int index_;
};

// The game's heap area: the upper half of the arena.
inline uint8_t* heap_area() { return g_arena + 0x200000; }
inline constexpr uint32_t kHeapAreaSize = 0x200000;

inline void init_game_heap() { heap_init(heap_area(), kHeapAreaSize); }

// Everything a call printed on standard output or standard error.
template <typename F> std::string stdout_of(F&& f)
{
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

template <typename F> std::string stderr_of(F&& f)
{
    std::fflush(stderr);
    ::testing::internal::CaptureStderr();
    f();
    std::fflush(stderr);
    return ::testing::internal::GetCapturedStderr();
}

} // namespace gametest
