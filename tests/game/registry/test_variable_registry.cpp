#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "game/registry/arena.h"
#include "game/registry/game_variables.gen.h"
#include "game/registry/host_fields.h"
#include "game/registry/variable_registry.h"

namespace {

const GameVariableRecord* find_variable(const char* name)
{
    for (int i = 0; i < kGameVariableCount; i++)
        if (std::strcmp(g_game_variables[i].name, name) == 0)
            return &g_game_variables[i];
    return nullptr;
}

uint8_t* at(uint32_t address) { return g_arena + (address - 0x80000000u); }

void put_word(uint32_t address, uint32_t word) { std::memcpy(at(address), &word, 4); }

} // namespace

TEST(VariableRegistry, CountsOrderAndTerminator)
{
    const GameVariableRecord& end = g_game_variables[kGameVariableCount];
    EXPECT_EQ(end.name, nullptr);
    EXPECT_EQ(end.address, 0u);
    EXPECT_EQ(end.size, 0u);
    EXPECT_EQ(end.host, nullptr);

    // The first record stands before the program's first variable on purpose.
    EXPECT_STREQ(g_game_variables[0].name, "D_80011D40");
    EXPECT_STREQ(g_game_variables[1].name, "g_psx_log_path");
    int host_copies = 0;
    for (int i = 0; i < kGameVariableCount; i++) {
        const GameVariableRecord& v = g_game_variables[i];
        ASSERT_NE(v.name, nullptr);
        EXPECT_GE(v.address, 0x80000000u) << v.name;
        EXPECT_LE(uint64_t {v.address} + v.size, 0x80200000u) << v.name;
        if (i >= 2) {
            EXPECT_GT(v.address, g_game_variables[i - 1].address) << v.name;
        }
        host_copies += v.host != nullptr;
    }
    EXPECT_EQ(host_copies, 60);
}

// Scripts, plugins and data files find a variable by its name, host code by its address:
// every record is found both ways, and a name or address that no record has finds nothing.
TEST(VariableRegistry, EveryRecordIsFoundByNameAndByAddress)
{
    for (int i = 0; i < kGameVariableCount; i++) {
        const GameVariableRecord& v = g_game_variables[i];
        EXPECT_EQ(game_variable_named(v.name), &v) << v.name;
        EXPECT_EQ(game_variable_at(v.address), &v) << v.name;
        EXPECT_EQ(game_variable_named(std::string(v.name) + "~"), nullptr) << v.name;
    }
    EXPECT_EQ(game_variable_named(""), nullptr);
    EXPECT_EQ(game_variable_named("zzz"), nullptr);
    EXPECT_EQ(game_variable_at(0), nullptr);
    EXPECT_EQ(game_variable_at(VAR_g_node_table + 1), nullptr);
    EXPECT_EQ(game_variable_at(0xFFFFFFFFu), nullptr);
}

TEST(VariableRegistry, PointerTablesWriteTheVariablesHostCopies)
{
    for (const PointerTableEntry& t : g_pointer_tables) {
        bool found = false;
        for (int i = 0; i < kGameVariableCount; i++) {
            if (g_game_variables[i].address == t.address) {
                EXPECT_EQ(g_game_variables[i].host, static_cast<void*>(t.host)) << g_game_variables[i].name;
                found = true;
            }
        }
        EXPECT_TRUE(found) << std::hex << t.address;
    }
}

TEST(PointerTranslation, BoundaryWordsAndCount)
{
    std::memset(g_arena, 0, 0x200000);
    const GameVariableRecord* strings = find_variable("g_node_text_strings");
    ASSERT_NE(strings, nullptr);
    struct Row {
        uint32_t word;
        long offset; // -1: null
    } rows[] = {
        {0, -1}, // null stays null, not counted
        {0x80000000u, 0},  {0x801FFFFFu, 0x1FFFFF}, {0x80200000u, -1}, // the heap's first byte
        {0x7FFFFFFFu, -1}, {0xFFFFFFFFu, -1},
    };
    for (size_t i = 0; i < std::size(rows); i++)
        put_word(strings->address + 4 * i, rows[i].word);
    EXPECT_EQ(arena_translate_pointers(), 3);
    void** host = static_cast<void**>(strings->host);
    for (size_t i = 0; i < std::size(rows); i++) {
        void* want = rows[i].offset < 0 ? nullptr : g_arena + rows[i].offset;
        EXPECT_EQ(host[i], want) << std::hex << rows[i].word;
    }
}

TEST(PointerTranslation, CopiesOnly28BytesOfEachViewPreset)
{
    std::memset(g_arena, 0, 0x200000);
    for (uint32_t i = 0; i < 32; i++)
        at(VAR_g_view_preset_menu)[i] = static_cast<uint8_t>(0xA0 + i);
    auto* preset = reinterpret_cast<uint8_t*>(&g_view_preset_menu);
    std::memset(preset, 0x55, sizeof g_view_preset_menu);
    EXPECT_EQ(arena_translate_pointers(), 0);
    for (uint32_t i = 0; i < 28; i++)
        EXPECT_EQ(preset[i], 0xA0 + i);
    EXPECT_EQ(preset[28], 0x55);
}

// What the host stores in each host copy, as the code that owns it lays it out, against the
// size of the copy the registry makes. A game component that keeps a host record in a
// variable adds its row here, so a copy too small for the record (a console-sized
// placeholder for a host pointer, say) fails here instead of being written past at run time.
TEST(VariableRegistry, EveryHostRecordFitsItsCopy)
{
    struct Row {
        const char* name;
        size_t copy; // the size of the copy the registry made
        size_t record; // what the host keeps in it
    } rows[] = {
#define COPY(name) #name, sizeof name
        {COPY(g_ot), 2 * sizeof(GsOT)},
        {COPY(g_ot_2d), 2 * sizeof(GsOT)},
        {COPY(g_ot_tags0), 16384 * sizeof(HostTag)}, // length 14
        {COPY(g_ot_tags1), 16384 * sizeof(HostTag)},
        {COPY(g_ot_2d_tags), 512 * sizeof(HostTag)}, // two tables of length 8
        {COPY(g_view), sizeof(GsRVIEW2)},
        {COPY(g_view_preset_map), sizeof(GsRVIEW2)},
        {COPY(g_view_preset_menu), sizeof(GsRVIEW2)},
        {COPY(g_view_preset_intro), sizeof(GsRVIEW2)},
        {COPY(g_cd_slots), 24 * sizeof(CdSlot)},
        {COPY(g_models), 51 * sizeof(GameModel)}, // as many as the console's 5920 bytes held
        {COPY(g_site_node_models), 103 * sizeof(GameModel)},
        {COPY(g_site_level_models), 21 * sizeof(GameModel)},
        {COPY(g_bg_curve_history), 16 * sizeof(void*)},
        {COPY(g_bg_curve_lines), 16 * sizeof(void*)},
        {COPY(g_light_fade_target), sizeof(void*)},
        {COPY(g_menu_sprites), sizeof(void*)},
        {COPY(g_menu_scroll_tim), sizeof(void*)},
        {COPY(g_heap_start), sizeof(void*)},
        {COPY(g_heap_rover), sizeof(void*)},
        {COPY(g_anim_data), sizeof(void*)},
        {COPY(g_anim_entry), sizeof(void*)},
        {COPY(g_cd_read_dest), sizeof(void*)},
        {COPY(g_movie_ring_buf), sizeof(void*)},
        {COPY(g_site_file_tables), sizeof(void*)},
        {COPY(g_player_load_buf), sizeof(void*)},
        {COPY(g_font_pixels), sizeof(void*)},
        {COPY(g_menu_save_buf), sizeof(void*)},
        {COPY(g_bg_curve_polyline), sizeof(void*)},
        {COPY(g_gfx_load_buf), sizeof(void*)},
        {COPY(g_voice_pcm), sizeof(void*)},
        {COPY(g_voice_name_table), sizeof(void*)},
        {COPY(g_audio_node_file_buf), sizeof(void*)},
#undef COPY
    };
    for (const Row& r : rows) {
        const GameVariableRecord* v = find_variable(r.name);
        ASSERT_NE(v, nullptr) << r.name;
        EXPECT_NE(v->host, nullptr) << r.name;
        EXPECT_GE(r.copy, r.record) << r.name;
    }
}

// Whoever reads or writes a variable's registered size in its host copy stays inside it,
// and a console-memory table is registered with all of its entries.
TEST(VariableRegistry, RegisteredSizesStayInsideTheirCopies)
{
    for (const char* name : {"g_lz_magic", "g_gfx_load_buf"}) // one pointer where the console had more
        EXPECT_EQ(find_variable(name)->size, sizeof(void*)) << name;
    EXPECT_EQ(find_variable("g_ot")->size, 40u);
    EXPECT_EQ(find_variable("g_msgbox_bars")->size, 608u);
    EXPECT_EQ(find_variable("g_bin_file_table")->size, 44u * 8u); // BIN.BIN's 44 entries
}

// Every host copy has a field table and no other variable has one; what mods see of a copy
// lies in its elements, and the host bytes behind it inside the copy. A table of pointers
// is seen with the console's 4-byte entries, each a pointer.
TEST(VariableRegistry, FieldTablesCoverEveryHostCopy)
{
    for (int i = 0; i < kGameVariableCount; i++) {
        const GameVariableRecord& v = g_game_variables[i];
        const HostCopyLayout& l = g_host_copy_layouts[i];
        SCOPED_TRACE(v.name);
        if (v.host == nullptr) {
            EXPECT_EQ(l.fields, nullptr);
            EXPECT_EQ(l.size, 0u);
            continue;
        }
        ASSERT_NE(l.fields, nullptr);
        EXPECT_GT(l.size, 0u);
        EXPECT_LE(l.size, v.size) << "never more than the registry gives host code";
        EXPECT_LE(l.size, size_t {l.count} * l.view_stride);
        EXPECT_LE(size_t {l.size} / l.view_stride * l.host_stride + l.size % l.view_stride,
                  size_t {l.count} * l.host_stride);
        if (l.view_stride != l.host_stride) {
            EXPECT_EQ(l.view_stride, 4u);
            EXPECT_EQ(l.host_stride, sizeof(void*));
            ASSERT_EQ(l.field_count, 1u);
            EXPECT_EQ(l.fields[0].kind, HostFieldKind::kPointer);
        }
    }
}

// A write that runs past the arena's end meets pages that fault, at its first byte and
// anywhere in the guard region; the arena's last byte is still the game's.
TEST(ArenaGuard, WritesPastTheArenaStopTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    volatile uint8_t* arena = g_arena;
    arena[kArenaSize - 1] = 0x5A;
    EXPECT_EQ(arena[kArenaSize - 1], 0x5A);
    arena[kArenaSize - 1] = 0;
    ASSERT_GE(kArenaGuardSize, 0x10000u);
    for (uint32_t past : {0u, 4095u, kArenaGuardSize - 1}) {
        SCOPED_TRACE(past);
        EXPECT_DEATH(arena[kArenaSize + past] = 1, "");
    }
}
