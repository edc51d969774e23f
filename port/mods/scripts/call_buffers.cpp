// The check of a script's pointer against the memory the game function uses there, as the
// pointer-uses column of the function table says. Some take a fixed record or buffer, some
// as many bytes as another argument says, some a zero-terminated text; some bound their own
// reads and writes by the end of console memory, which holds only for pointers into it, not
// for the host copies of variables; a few never touch the memory at all. A pointer place
// the table does not name takes no script pointer.
#include "port/mods/scripts/call_buffers.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "console/mdec/mdec.h"
#include "game/registry/arena.h"
#include "game/registry/function_registry.h"
#include "game/registry/game_pointer_uses.gen.h"
#include "game/registry/pointer_uses.h"
#include "game/system/game_memory.h"
#include "game/system/save_image.h"
#include "port/mods/common/host_pointers.h"
#include "port/mods/scripts/script_memory.h"

// The sizes the table names by word are the same as their owners'.
static_assert(kPointerUseSaveImage == kSaveImageSize);
static_assert(kPointerUseVlcRunLevels == MDEC_VLC_SYMBOLS * 2);

namespace {

using Use = PointerUseKind;

const PointerUse* use_of(int function_index, int place)
{
    const FunctionPointerUses& uses = g_pointer_uses[function_index];
    for (int i = 0; i < uses.count; ++i)
        if (uses.uses[i].place == place)
            return &uses.uses[i];
    return nullptr;
}

// How many bytes an argument word asks for, read as the signed or unsigned integer its
// type says; a negative count asks for none.
uint64_t argument_bytes(int function_index, int arg, const uint64_t* words)
{
    const char letter = g_game_functions[function_index].type_code[arg];
    const uint64_t word = words[arg - 1];
    if (letter == 'u')
        return static_cast<uint32_t>(word);
    const auto value = static_cast<int32_t>(word);
    return value > 0 ? static_cast<uint64_t>(value) : 0;
}

// The code count at the front of a movie frame's codes; none for a count the decoder
// refuses.
uint64_t vlc_code_count(const uint8_t* codes)
{
    int32_t n;
    std::memcpy(&n, codes, sizeof n);
    return n > 0 ? static_cast<uint64_t>(n) : 0;
}

// What the decoder reads from a frame's codes, and writes of run-level words, for a count.
uint64_t vlc_codes_bytes(uint64_t count) { return 4 + 3 * count; }
uint64_t vlc_out_bytes(uint64_t count) { return count == 0 ? 0 : 4 * ((((count + 63) >> 1) & ~uint64_t {31}) + 2); }

} // namespace

bool script_pointer_for(int function_index, int place, int64_t value, const uint64_t* words, uint64_t* host,
                        std::string& why)
{
    ScriptMemory m;
    if (!script_memory_resolve(value, &m)) {
        why = "neither a console address nor inside a game variable";
        return false;
    }
    uint8_t* at = m.host;
    // The region's room, cut to a heap block's end for a pointer into one.
    const size_t room = static_cast<size_t>(std::min<uint64_t>(m.room, memory_room(at)));
    *host = reinterpret_cast<uintptr_t>(at);
    const PointerUse* use = use_of(function_index, place);
    if (use == nullptr) {
        why = "the game's memory there has a size the registry does not know";
        return false;
    }
    if (reinterpret_cast<uintptr_t>(at) % use->align != 0) {
        why = "an address that is no multiple of " + std::to_string(use->align) + ", as what the game reads there needs";
        return false;
    }
    uint64_t needed = use->bytes;
    switch (use->kind) {
    case Use::kUnused: return true;
    case Use::kFixed: break;
    case Use::kArgument: needed = argument_bytes(function_index, use->size_arg, words) * use->bytes; break;
    case Use::kText: {
        const void* end = std::memchr(at, 0, room);
        if (end == nullptr) {
            why = "a text with no zero byte before the end of its memory";
            return false;
        }
        needed += static_cast<size_t>(static_cast<const uint8_t*>(end) - at) + 1;
        break;
    }
    case Use::kVlcCodes:
        if (room < 4) {
            why = std::to_string(room) + " bytes where the game uses 4";
            return false;
        }
        needed = vlc_codes_bytes(vlc_code_count(at));
        break;
    case Use::kVlcOut:
        needed = vlc_out_bytes(vlc_code_count(reinterpret_cast<const uint8_t*>(words[use->size_arg - 1])));
        break;
    case Use::kConsole:
        if (arena_room(at) == 0) {
            why = "the function takes console memory there, not a game variable's host copy";
            return false;
        }
        break;
    }
    if (needed > room) {
        why = std::to_string(room) + " bytes where the game uses " + std::to_string(needed);
        return false;
    }
    // A game function writes what it is handed: in a host copy, plain data fields only.
    if (m.variable >= 0 && host_copy_refusal(m.variable, m.offset, needed).kind != HostCopyRefusal::kNone) {
        why = "a game variable's fields that scripts can't write";
        return false;
    }
    return true;
}
