// The synthetic game discs on the real loader: every value the generator sets reads back
// through the variable registry from the loaded arena, the pointer tables translate
// without a word outside console RAM, and the self test finds the program in place.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "game/registry/arena.h"
#include "game/registry/variable_registry.h"
#include "port/loader/exe_loader.h"
#include "tests/fixtures/game_discs.h"
#include "tests/port/host/host_test_util.h"

namespace {

const GameVariableRecord* variable(const std::string& name)
{
    for (int i = 0; i < kGameVariableCount; i++)
        if (name == g_game_variables[i].name)
            return &g_game_variables[i];
    return nullptr;
}

const PointerTableEntry* pointer_table_at(uint32_t address)
{
    for (const PointerTableEntry& t : g_pointer_tables)
        if (t.address == address)
            return &t;
    return nullptr;
}

TEST(SyntheticDiscs, EveryDescribedValueReadsBackThroughTheRegistry)
{
    const game_discs::Discs& discs = game_discs::Discs::shared();
    std::string why;
    ASSERT_TRUE(game_exe_load(discs.image(1).c_str(), why)) << why;
    EXPECT_EQ(arena_translate_pointers(), 0);

    ASSERT_GE(discs.values.size(), 10u);
    int pointers = 0;
    for (const game_discs::Value& v : discs.values) {
        SCOPED_TRACE(v.name + " set by " + v.owner);
        const GameVariableRecord* rec = variable(v.name);
        ASSERT_NE(rec, nullptr);
        const uint32_t at = rec->address - kArenaConsoleBase + v.offset;
        ASSERT_LE(at + v.bytes.size(), kArenaRamSize);
        // An archive without entries yet has an empty table.
        if (!v.bytes.empty()) {
            EXPECT_EQ(std::memcmp(g_arena + at, v.bytes.data(), v.bytes.size()), 0);
        }

        // A pointer table's words reach the game through its host copy.
        const PointerTableEntry* table = pointer_table_at(rec->address);
        if (table == nullptr)
            continue;
        ASSERT_EQ(rec->host, static_cast<void*>(table->host));
        for (uint32_t i = v.offset / 4; (i + 1) * 4 <= v.offset + v.bytes.size() && i < uint32_t(table->count); i++) {
            uint32_t word;
            std::memcpy(&word, g_arena + (rec->address - kArenaConsoleBase) + 4 * i, 4);
            void* want = word == 0 ? nullptr : g_arena + (word - kArenaConsoleBase);
            EXPECT_EQ(table->host[i], want) << "element " << i;
            pointers++;
        }
    }
    EXPECT_GE(pointers, 1);
}

TEST(SyntheticDiscs, SelftestFindsTheProgramAtItsLoadAddress)
{
    const host_test::RunResult r =
        host_test::run({host_test::vorl_program(), "--selftest"},
                       {{"VORL_DATA_DIR", game_discs::Discs::shared().dir()}, {"SDL_VIDEODRIVER", "dummy"}});
    EXPECT_EQ(r.out, "selftest: arena loaded, symbols line up\n");
    EXPECT_EQ(r.code, 0) << r.err;
}

// The export on the command line: into the folder given, or mods/_originals of the data
// folder; the count it prints is the files it wrote besides README.txt.
TEST(SyntheticDiscs, ExportOriginalsWritesTheFilesItCounts)
{
    const game_discs::Discs& d = game_discs::Discs::shared();
    host_test::TempDir out;
    const std::string folder = out / "my originals";
    const host_test::RunResult r =
        host_test::run({host_test::vorl_program(), "--export-originals", folder}, {{"VORL_DATA_DIR", d.dir()}});
    EXPECT_EQ(r.code, 0) << r.err;
    size_t files = 0;
    for (const auto& f : std::filesystem::recursive_directory_iterator(folder))
        files += f.is_regular_file() && f.path().filename() != "README.txt";
    EXPECT_EQ(r.out, folder + ": " + std::to_string(files) + " files written\n");
    EXPECT_GT(files, d.entries.size() / 2);
    EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/README.txt"));
}

} // namespace
