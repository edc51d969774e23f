// The registry of the memory game functions use behind their pointers. Some take a fixed
// record or buffer, some as many bytes as another argument says, some a zero-terminated
// text; some bound their own reads and writes by the end of console memory, which holds
// only for pointers into it, not for the host copies of variables; a few never touch the
// memory at all. A pointer place the registry does not know takes no script pointer.
#include "port/mods/scripts/call_buffers.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "console/mdec/mdec.h"
#include "game/registry/arena.h"
#include "game/registry/function_registry.h"
#include "game/system/save_image.h"
#include "port/mods/common/host_pointers.h"
#include "port/mods/scripts/script_memory.h"

namespace {

enum class Use {
    kFixed, // bytes
    kArgument, // the argument size_arg times bytes
    kText, // a zero-terminated text, with bytes of room after its end
    kConsole, // console memory only, at least bytes: the function stops at its end
    kUnused, // never read or written
    kVlcCodes, // a movie frame's code count (s32), then three bytes per code
    kVlcOut, // the run-level words decoded from the codes at argument size_arg
};

struct PointerUse {
    const char* function;
    int place; // argument from 1, 0 for the result
    Use use;
    uint32_t bytes;
    int size_arg;
};

constexpr uint32_t kCreditsBlankBytes = 240 * 160; // a blank window of 240 rows
constexpr uint32_t kAnimMaskLineBytes = 32; // per line of a masked strip
constexpr uint32_t kSjisNumberRoom = 4 * 8 + 1; // four characters of the digit table and a zero
constexpr uint32_t kVlcRunLevelTableBytes = MDEC_VLC_SYMBOLS * 2;

constexpr PointerUse kUses[] = {
    {"anim_apply_mask", 1, Use::kArgument, kAnimMaskLineBytes, 4},
    {"anim_open_archive", 1, Use::kConsole, 0, 0},
    {"cd_find_file", 1, Use::kText, 0, 0},
    {"cd_find_file", 2, Use::kFixed, 4, 0},
    {"cd_load_file_by_id", 2, Use::kConsole, 0, 0},
    {"cd_load_file_by_name", 1, Use::kText, 0, 0},
    {"cd_load_file_by_name", 2, Use::kConsole, 0, 0},
    {"cd_ready_callback", 2, Use::kUnused, 0, 0},
    {"cd_sync_callback", 2, Use::kUnused, 0, 0},
    {"credits_upload_scroll", 2, Use::kConsole, kCreditsBlankBytes, 0},
    {"credits_upload_scroll", 3, Use::kConsole, 0, 0},
    {"credits_upload_scroll", 4, Use::kConsole, 0, 0},
    {"credits_upload_scroll", 5, Use::kConsole, 0, 0},
    {"debug_log_open", 1, Use::kUnused, 0, 0},
    {"font_render_string", 1, Use::kText, 0, 0},
    {"heap_alloc", 0, Use::kArgument, 1, 1},
    {"heap_check_block", 1, Use::kUnused, 0, 0}, // looked at only inside the heap
    {"heap_free", 1, Use::kUnused, 0, 0}, // likewise
    {"light_fade_start", 2, Use::kFixed, 16, 0}, // a light, kept for the fade's frames
    {"lz_decompress", 1, Use::kArgument, 1, 2},
    {"lz_decompress", 0, Use::kConsole, 0, 0},
    {"mcard_read_save", 1, Use::kArgument, 1, 2},
    {"mcard_write_save", 1, Use::kArgument, 1, 2},
    {"media_play", 2, Use::kFixed, 2, 0},
    {"media_play", 3, Use::kFixed, 6, 0},
    {"movie_cd_seek_read", 1, Use::kFixed, 4, 0},
    {"node_find_by_keyword", 3, Use::kFixed, 2, 0},
    {"node_find_by_keyword", 4, Use::kFixed, 2, 0},
    {"save_apply_image", 1, Use::kFixed, kSaveImageSize, 0},
    {"save_build_image", 1, Use::kFixed, kSaveImageSize, 0},
    {"site_b_load_file", 2, Use::kConsole, 0, 0},
    {"site_load_file", 2, Use::kConsole, 0, 0},
    {"site_ring_morph_start", 1, Use::kConsole, 0, 0},
    {"sjis_append_number", 1, Use::kText, kSjisNumberRoom, 0},
    {"spinner_init", 1, Use::kUnused, 0, 0},
    {"text_window_set_text", 3, Use::kText, 0, 0},
    {"tim_clut_fade_out", 1, Use::kConsole, 0, 0},
    {"tim_clut_fade_toward", 1, Use::kConsole, 0, 0},
    {"tim_clut_fade_toward", 2, Use::kConsole, 0, 0},
    {"tim_load_file_clut", 0, Use::kConsole, 0, 0},
    {"tim_upload", 1, Use::kConsole, 0, 0},
    {"vlc_build_table", 1, Use::kFixed, kVlcRunLevelTableBytes, 0},
    {"vlc_decode_frame", 1, Use::kVlcCodes, 0, 0},
    {"vlc_decode_frame", 2, Use::kVlcOut, 0, 1},
    {"voice_apply_envelope", 1, Use::kConsole, 0, 0},
    {"voice_concat_clips", 1, Use::kConsole, 0, 0},
    {"voice_find_clip", 1, Use::kText, 0, 0},
    {"voice_load_clip", 1, Use::kText, 0, 0},
    {"voice_load_clip_to", 1, Use::kText, 0, 0},
    {"voice_load_clip_to", 2, Use::kConsole, 0, 0},
    {"voice_synth_romaji", 1, Use::kText, 0, 0},
    {"voice_synth_romaji", 2, Use::kFixed, 4, 0},
    {"voice_synth_romaji", 3, Use::kFixed, 1, 0},
    {"voice_synth_romaji", 0, Use::kConsole, 0, 0},
    {"vram_dump_tim", 1, Use::kText, 0, 0},
};

const PointerUse* use_of(int function_index, int place)
{
    const char* name = g_game_functions[function_index].name;
    for (const PointerUse& u : kUses)
        if (u.place == place && std::strcmp(u.function, name) == 0)
            return &u;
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

bool in_console_memory(const uint8_t* host) { return host >= g_arena && host < g_arena + kArenaSize; }

} // namespace

bool script_pointer_for(int function_index, int place, int64_t value, const uint64_t* words, uint64_t* host,
                        std::string* why)
{
    ScriptMemory m;
    if (!script_memory_resolve(value, &m)) {
        *why = "neither a console address nor inside a game variable";
        return false;
    }
    uint8_t* at = m.host;
    const size_t room = m.room;
    *host = reinterpret_cast<uintptr_t>(at);
    const PointerUse* use = use_of(function_index, place);
    if (use == nullptr) {
        *why = "the game's memory there has a size the registry does not know";
        return false;
    }
    uint64_t needed = use->bytes;
    switch (use->use) {
    case Use::kUnused: return true;
    case Use::kFixed: break;
    case Use::kArgument: needed = argument_bytes(function_index, use->size_arg, words) * use->bytes; break;
    case Use::kText: {
        const void* end = std::memchr(at, 0, room);
        if (end == nullptr) {
            *why = "a text with no zero byte before the end of its memory";
            return false;
        }
        needed += static_cast<size_t>(static_cast<const uint8_t*>(end) - at) + 1;
        break;
    }
    case Use::kVlcCodes:
        if (room < 4) {
            *why = std::to_string(room) + " bytes where the game uses 4";
            return false;
        }
        needed = vlc_codes_bytes(vlc_code_count(at));
        break;
    case Use::kVlcOut:
        needed = vlc_out_bytes(vlc_code_count(reinterpret_cast<const uint8_t*>(words[use->size_arg - 1])));
        break;
    case Use::kConsole:
        if (!in_console_memory(at)) {
            *why = "the function takes console memory there, not a game variable's host copy";
            return false;
        }
        break;
    }
    if (needed > room) {
        *why = std::to_string(room) + " bytes where the game uses " + std::to_string(needed);
        return false;
    }
    // A game function writes what it is handed: in a host copy, plain data fields only.
    if (m.variable >= 0 && host_copy_refusal(m.variable, m.offset, needed).kind != HostCopyRefusal::kNone) {
        *why = "a game variable's fields that scripts can't write";
        return false;
    }
    return true;
}
