#include <gtest/gtest.h>

#include <cstring>

#include "game/registry/arena.h"
#include "game/registry/game_variables.gen.h"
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

}  // namespace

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
        EXPECT_LE(uint64_t{v.address} + v.size, 0x80200000u) << v.name;
        if (i >= 2) {
            EXPECT_GT(v.address, g_game_variables[i - 1].address) << v.name;
        }
        host_copies += v.host != nullptr;
    }
    EXPECT_EQ(host_copies, 60);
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
        long offset;  // -1: null
    } rows[] = {
        {0, -1},                  // null stays null, not counted
        {0x80000000u, 0},
        {0x801FFFFFu, 0x1FFFFF},
        {0x80200000u, -1},        // the heap's first byte
        {0x7FFFFFFFu, -1},
        {0xFFFFFFFFu, -1},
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
    std::memset(g_view_preset_menu, 0x55, sizeof g_view_preset_menu);
    EXPECT_EQ(arena_translate_pointers(), 0);
    for (uint32_t i = 0; i < 28; i++)
        EXPECT_EQ(g_view_preset_menu[i], 0xA0 + i);
    EXPECT_EQ(g_view_preset_menu[28], 0x55);
}
