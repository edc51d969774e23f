// Temporary host services for the game code until the host runtime lands them (delete
// this file then).
#include <cstring>

#include "game/cheats.h"
#include "game/neighbours.h"

// OpenTIM sets a shared cursor, and each successful ReadTIM describes the image there and steps
// past it. Nothing is copied, so the caller's buffer must outlive the records.
int cheat_open_nodes_flag;

static const uint8_t* s_tim_cursor;

int OpenTIM(const void* address)
{
    s_tim_cursor = static_cast<const uint8_t*>(address);
    return 0;
}

static uint32_t tim_word(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

TIM_IMAGE* ReadTIM(TIM_IMAGE* record)
{
    // On null the cursor stays put, so repeated calls keep returning null until OpenTIM.
    if (s_tim_cursor == nullptr || s_tim_cursor[0] != 0x10)
        return nullptr;
    const uint8_t* p = s_tim_cursor;
    record->mode = tim_word(p + 4);
    const uint8_t* image = p + 8;
    if (record->mode & 8) {
        record->crect = reinterpret_cast<RECT*>(const_cast<uint8_t*>(p + 12));
        record->caddr = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(p + 20));
        // The length word counts itself: with 44 here, the image block starts at p + 52.
        image += tim_word(p + 8) & ~3u;
    } else {
        record->crect = nullptr;
        record->caddr = nullptr;
    }
    record->prect = reinterpret_cast<RECT*>(const_cast<uint8_t*>(image + 4));
    record->paddr = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(image + 12));
    s_tim_cursor = image + (tim_word(image) & ~3u);
    return record;
}

void game_start_stub(int) {}
