// The pointers registered functions are handed, checked in test builds.
#include <cstdio>
#include <cstdlib>

#include "game/registry/arena.h"
#include "game/registry/function_registry.h"
#include "game/registry/host_fields.h"
#include "game/registry/variable_registry.h"

#ifdef VORL_POINTER_CHECK
const bool g_registry_pointer_check = true;
#else
const bool g_registry_pointer_check = false;
#endif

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
    std::fprintf(stderr, "vorl: %s was handed host memory as argument %d (%p)\n", g_game_functions[index].name, place,
                 pointer);
    std::abort();
}
