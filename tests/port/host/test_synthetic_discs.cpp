// The synthetic game discs on the real loader: every value the generator sets reads back
// through the variable registry from the loaded arena, the pointer tables translate
// without a word outside console RAM, and the self test finds the program in place.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "game/registry/arena.h"
#include "game/registry/variable_registry.h"
#include "port/host/exe_loader.h"
#include "tests/port/host/host_test_util.h"

namespace {

using host_test::TempDir;

// One row of the generator's manifest. The offset counts bytes from the start of the named
// variable, so a row can describe a value in the middle of a table.
struct SetValue {
    std::string name;
    uint32_t offset = 0;
    std::vector<uint8_t> bytes;
    std::string owner;
};

// Reads two digits per byte, so "1f80" gives 0x1F, 0x80; an odd digit left at the end is dropped.
std::vector<uint8_t> from_hex(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The generator's variables.tsv: name, offset, bytes in hex, the component that set them.
std::vector<SetValue> read_manifest(const std::string& path)
{
    std::vector<SetValue> rows;
    std::istringstream in(host_test::read_file(path));
    std::string line;
    while (std::getline(in, line)) {
        // Skipped before any parsing: a line without tabs leaves the offset field empty, and
        // std::stoul throws on that.
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        SetValue v;
        std::string offset, hex;
        std::getline(fields, v.name, '\t');
        std::getline(fields, offset, '\t');
        std::getline(fields, hex, '\t');
        std::getline(fields, v.owner, '\t');
        // The offset is decimal, unlike the bytes: std::stoul in base 10 would stop at the x of
        // "0x10" and give 0.
        v.offset = static_cast<uint32_t>(std::stoul(offset));
        v.bytes = from_hex(hex);
        rows.push_back(v);
    }
    return rows;
}

const GameVariableRecord* variable(const std::string& name)
{
    for (int i = 0; i < kGameVariableCount; i++)
        if (name == g_game_variables[i].name)
            return &g_game_variables[i];
    return nullptr;
}

// Matches the first address of a table only; an address inside one finds nothing.
const PointerTableEntry* pointer_table_at(uint32_t address)
{
    for (const PointerTableEntry& t : g_pointer_tables)
        if (t.address == address)
            return &t;
    return nullptr;
}

// The discs are generated once and shared by the tests of the suite, so a test that changed a file
// in the folder would change it for the others.
class SyntheticDiscs : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        const host_test::RunResult r = host_test::run(
            {"python3", host_test::fixtures_dir() + "/make_game_discs.py", "--out", dir_->str()},
            {{"PYTHONDONTWRITEBYTECODE", "1"}});
        ASSERT_EQ(r.code, 0) << r.err;
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        // Cleared so that a repeated run of the suite starts from null and not from a deleted
        // folder.
        dir_ = nullptr;
    }
    static TempDir* dir_;
};

TempDir* SyntheticDiscs::dir_ = nullptr;

TEST_F(SyntheticDiscs, EveryDescribedValueReadsBackThroughTheRegistry)
{
    char message[256] = {};
    ASSERT_EQ(game_exe_load((*dir_ / "disc1.bin").c_str(), message, sizeof message), 0) << message;
    // Translation needs the loaded program, and the host pointers compared below need the
    // translation, so it stands between the two.
    EXPECT_EQ(arena_translate_pointers(), 0);

    const std::vector<SetValue> rows = read_manifest(*dir_ / "variables.tsv");
    // Without a lower bound, an empty manifest would skip the loop.
    ASSERT_GE(rows.size(), 10u);
    int pointers = 0;
    for (const SetValue& v : rows) {
        SCOPED_TRACE(v.name + " set by " + v.owner);
        const GameVariableRecord* rec = variable(v.name);
        ASSERT_NE(rec, nullptr);
        // Turns a console address into an arena index: a record at base + 0x100 with offset 8
        // gives 0x108.
        const uint32_t at = rec->address - kArenaConsoleBase + v.offset;
        // Fatal, because the memcmp below would otherwise read past the arena.
        ASSERT_LE(at + v.bytes.size(), kArenaRamSize);
        EXPECT_EQ(std::memcmp(g_arena + at, v.bytes.data(), v.bytes.size()), 0);

        // A pointer table's words reach the game through its host copy.
        const PointerTableEntry* table = pointer_table_at(rec->address);
        if (table == nullptr)
            continue;
        ASSERT_EQ(rec->host, static_cast<void*>(table->host));
        // Visits the table words whose end lies within the value: offset 4 with 8 bytes gives
        // elements 1 and 2. The second bound stops at the table's end if the value runs past it.
        for (uint32_t i = v.offset / 4; (i + 1) * 4 <= v.offset + v.bytes.size() && i < uint32_t(table->count); i++) {
            uint32_t word;
            std::memcpy(&word, g_arena + rec->address - kArenaConsoleBase + 4 * i, 4);
            // A zero word must become a null pointer, not the arena's start; base + 0x1234 must
            // become g_arena + 0x1234.
            void* want = word == 0 ? nullptr : g_arena + (word - kArenaConsoleBase);
            EXPECT_EQ(table->host[i], want) << "element " << i;
            pointers++;
        }
    }
    // Shows that the pointer comparison ran at least once.
    EXPECT_GE(pointers, 1);
}

TEST_F(SyntheticDiscs, SelftestFindsTheProgramAtItsLoadAddress)
{
    // SDL's dummy video driver lets the program run without a display.
    const host_test::RunResult r = host_test::run({host_test::vorl_program(), "--selftest"},
                                                  {{"VORL_DATA_DIR", dir_->dir()}, {"SDL_VIDEODRIVER", "dummy"}});
    EXPECT_EQ(r.out, "selftest: arena loaded, symbols line up\n");
    EXPECT_EQ(r.code, 0) << r.err;
}

}  // namespace
