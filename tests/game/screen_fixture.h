// Shared set-up of the game's 2D screen tests: the synthetic discs' program values in the
// arena and their disc 1 in the drive for the game's CD loader, the graphics core started,
// and the packets of an ordering table by entry.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console/cd/cd.h"
#include "console/cd/vorl_cd.h"
#include "console/gpu/gpu.h"
#include "game/system/game_memory.h"
#include "game/system/heap.h"
#include "console/gs/gs.h"
#include "game/registry/game_types.h"
#include "game/services/host_services.h"
#include "game/gfx/gfx_core.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_variables.gen.h"
#include "game/registry/variable_registry.h"
#include "tests/fixtures/game_discs.h"
#include "tests/game/game_test_util.h"

namespace screentest {

using Bytes = std::vector<uint8_t>;

// The synthetic discs of some components, read once per test program.
struct ScreenDisc {
    std::string error;
    Bytes image; // disc 1, raw sectors
    std::vector<game_discs::Value> values;
    std::vector<game_discs::Blob> blobs;

    explicit ScreenDisc(const std::vector<std::string>& components)
    {
        try {
            game_discs::Discs d(components);
            std::ifstream f(d.image(1), std::ios::binary);
            image.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
            values = d.values;
            blobs = d.blobs;
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
};

inline const GameVariableRecord* variable(const std::string& name)
{
    for (int i = 0; i < kGameVariableCount; i++)
        if (name == g_game_variables[i].name)
            return &g_game_variables[i];
    return nullptr;
}

// The program's values, and the data of their own the components put in the free text,
// where the executable's loader puts them.
inline void load_values(const ScreenDisc& disc)
{
    for (const game_discs::Blob& b : disc.blobs)
        std::memcpy(arena_at(b.address), b.bytes.data(), b.bytes.size());
    for (const game_discs::Value& v : disc.values) {
        const GameVariableRecord* rec = variable(v.name);
        ASSERT_NE(rec, nullptr) << v.name;
        if (!v.bytes.empty())
            std::memcpy(arena_at(rec->address) + v.offset, v.bytes.data(), v.bytes.size());
    }
}

inline bool drive_idle()
{
    EnterCriticalSection();
    const bool idle = game_var<s32>(VAR_g_cd_read_state) == 0;
    ExitCriticalSection();
    return idle;
}

// The disc into the drive, unpaced, for the game's CD loader.
inline void insert(const ScreenDisc& disc)
{
    while (!drive_idle()) {}
    ZazE_CD_SetImageMemory(disc.image.data(), disc.image.size(), 0, 2352);
    vorl_cd_set_speed(0);
    static bool loader_ready = [] {
        cd_loader_init();
        return true;
    }();
    ASSERT_TRUE(loader_ready);
}

// The common start of a screen test: the discs' program values over a fresh game heap,
// the graphics core started, disc 1 in the drive.
inline void start_screen(const ScreenDisc& disc)
{
    ASSERT_TRUE(disc.error.empty()) << disc.error;
    gametest::init_game_heap();
    load_values(disc);
    gfx_init();
    insert(disc);
}

inline std::vector<u16> vram(int x, int y, int w, int h)
{
    std::vector<u16> px(static_cast<size_t>(w) * h);
    RECT r = {static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(w), static_cast<int16_t>(h)};
    StoreImage(&r, px.data());
    return px;
}

inline void fill_vram(u16 value)
{
    RECT all = {0, 0, 1024, 512};
    ClearImage(&all, 0, 0, 0);
    if (value != 0) {
        std::vector<u16> row(1024, value);
        for (int y = 0; y < 512; y++) {
            RECT r = {0, static_cast<int16_t>(y), 1024, 1};
            LoadImage(&r, row.data());
        }
    }
}

// One packet sorted into an ordering table.
struct Packet {
    int entry;
    std::vector<uint32_t> words;
    unsigned code() const { return words.empty() ? 0 : words[0] >> 24; }
    int x(int i = 0) const { return static_cast<int16_t>(words.at(static_cast<size_t>(i)) & 0xFFFF); }
    int y(int i = 0) const { return static_cast<int16_t>(words.at(static_cast<size_t>(i)) >> 16); }
};

// The packets of every entry, entry 0 first; within an entry in drawing order. Draw-mode
// words (0xE1) are left out.
inline std::vector<Packet> ot_packets(GsOT* ot)
{
    std::vector<Packet> out;
    const size_t n = size_t {1} << ot->length;
    for (size_t i = 0; i < n; i++) {
        const void* end = i > 0 ? static_cast<const void*>(&ot->org[i - 1]) : GPU_EndTag();
        for (const void* p = getaddr(&ot->org[i]); p && p != end; p = getaddr(p)) {
            Packet k {static_cast<int>(i), {}};
            for (unsigned w = 0; w < (getlen(p) & 0xFF); w++)
                k.words.push_back(getword(p, static_cast<int>(w)));
            if (!k.words.empty() && k.code() != 0xE1)
                out.push_back(k);
        }
    }
    return out;
}

inline GsOT* ot_2d() { return gfx_ot_2d(game_var<s32>(VAR_g_frame_buffer_index)); }

// A new frame's empty tables.
inline void new_frame()
{
    DrawSync(0);
    gfx_frame_begin();
}

inline int heap_blocks_in_use()
{
    int n = 0;
    for (u8* b = g_heap_start; b != nullptr; b = heap_block_next(b))
        n += heap_block_magic(b) == kHeapMagicUsed;
    return n;
}

} // namespace screentest
