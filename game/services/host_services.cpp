// Host services for the game code: frame counter, critical section, scratchpad, site
// frame pacing and the empty start-up call.
#include "game/services/host_services.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "console/sys/cd_callback_lock.h"
#include "game/registry/arena.h"
#include "game/registry/game_variables.gen.h"
#include "base/env.h"

namespace {

// Written by the frame hook on the main thread; plugins may read it from anywhere.
std::atomic<uint32_t> s_frame_counter {0};

alignas(16) uint8_t s_scratchpad[kScratchpadSize];

// -2 until read, -1 when unset or not a decimal number.
int s_site_vblanks_variable = -2;

int read_site_vblanks_variable(void)
{
    const char* text = env_text("VORL_SITE_VBLANKS");
    if (text == nullptr || *text == '\0')
        return -1;
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v > INT_MAX || v < INT_MIN)
        return -1;
    return static_cast<int>(v);
}

} // namespace

uint32_t frame_count(void) { return s_frame_counter.load(std::memory_order_relaxed); }

uint32_t frame_count_advance(void) { return s_frame_counter.fetch_add(1, std::memory_order_relaxed) + 1; }

int EnterCriticalSection(void)
{
    vorl_cd_lock_callbacks();
    return 1;
}

void ExitCriticalSection(void) { vorl_cd_unlock_callbacks(); }

void* scratchpad_address(void) { return s_scratchpad; }

int site_vblanks_for(int variable, int64_t last_frame_size)
{
    if (variable >= 0)
        return variable;
    if (last_frame_size <= 0)
        return 5;
    // The size is game memory: computed wide so that no value overflows.
    int64_t scaled = last_frame_size * 1000;
    if (scaled <= 8682873)
        return 4;
    int64_t blanks = (scaled / 2602 + 663) / 1000;
    return blanks > 8 ? 8 : static_cast<int>(blanks);
}

int site_vblanks(void)
{
    if (s_site_vblanks_variable == -2)
        s_site_vblanks_variable = read_site_vblanks_variable();
    int32_t size;
    std::memcpy(&size, arena_at(VAR_g_anim_last_frame_size), sizeof size);
    return site_vblanks_for(s_site_vblanks_variable, size);
}

void game_start_stub(int) {}
