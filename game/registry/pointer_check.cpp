// The pointers registered functions are handed and answer, checked in test builds, and the
// kinds of their pointer results, which the hooks hold scripts to.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "game/registry/arena.h"
#include "game/registry/function_registry.h"
#include "game/registry/game_variables.gen.h"
#include "game/registry/heap_payload.h"
#include "game/registry/host_fields.h"
#include "game/registry/pointer_uses.h"
#include "game/registry/variable_registry.h"

#ifdef VORL_POINTER_CHECK
const bool g_registry_pointer_check = true;
#else
const bool g_registry_pointer_check = false;
#endif

namespace {

// A count a caller reads through a pointer argument: an s32 in console memory or a host copy.
int64_t count_at(uint64_t word)
{
    int32_t n;
    std::memcpy(&n, reinterpret_cast<const void*>(static_cast<uintptr_t>(word)), sizeof n);
    return n;
}

uint64_t argument_count(int index, int arg, const uint64_t* words)
{
    const uint64_t word = words[arg - 1];
    if (g_game_functions[index].type_code[arg] == 'u')
        return static_cast<uint32_t>(word);
    const auto value = static_cast<int32_t>(word);
    return value > 0 ? static_cast<uint64_t>(value) : 0;
}

} // namespace

bool registry_pointer_handable(const void* pointer)
{
    if (pointer == nullptr || arena_room(pointer) > 0)
        return true;
    const auto* p = static_cast<const uint8_t*>(pointer);
    for (int i = 0; i < kGameVariableCount; i++) {
        const HostCopyLayout& l = g_host_copy_layouts[i];
        const auto* host = static_cast<const uint8_t*>(g_game_variables[i].host);
        if (host != nullptr && l.size > 0 && p >= host && p < host + size_t {l.count} * l.host_stride)
            return true;
    }
    return false;
}

void registry_check_handed(int index, int place, const void* pointer)
{
    if (registry_pointer_handable(pointer))
        return;
    vorl_say(stderr, "vorl: %s was handed host memory as argument %d\n", g_game_functions[index].name, place);
    std::abort();
}

bool registry_result_fits(int index, const uint64_t* words, uint64_t result, const char** why)
{
    const char* unused;
    const char*& reason = why != nullptr ? *why : unused;
    const ResultUse& use = g_result_uses[index];
    if (use.kind == ResultKind::kRange) {
        const auto value = static_cast<int64_t>(result);
        if (value >= use.low && value <= use.high)
            return true;
        reason = "a number outside those the function returns";
        return false;
    }
    if (use.kind == ResultKind::kNone || result == 0)
        return true;
    // Headers lie in console memory, which scripts write: a block counts only as the heap
    // itself finds it, on its walk from the first block.
    const auto* payload = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(result));
    const uint8_t* end = heap_payload_end(payload);
    if (end == nullptr) {
        reason = "not a block of the game heap in use";
        return false;
    }
    const int64_t bytes = end - payload;
    if (use.size_arg > 0 && static_cast<uint64_t>(bytes) < argument_count(index, use.size_arg, words)) {
        reason = "a heap block smaller than the size asked";
        return false;
    }
    if (use.size_at > 0 && words[use.size_at - 1] != 0 && count_at(words[use.size_at - 1]) > bytes) {
        reason = "its size says more bytes than its heap block holds";
        return false;
    }
    return true;
}

std::atomic<int> g_registry_result_check_paused {0};

void registry_check_result(int index, const uint64_t* words, uint64_t result)
{
    if (g_registry_result_check_paused.load(std::memory_order_relaxed) > 0)
        return;
    const char* why = nullptr;
    if (registry_result_fits(index, words, result, &why))
        return;
    // The result may be a host pointer: the log names only what was wrong with it.
    vorl_say(stderr, "vorl: %s answered a result of another kind: %s\n", g_game_functions[index].name, why);
    std::abort();
}
