// The table of the game's disc archives.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "port/mods/replace/archives.h"

namespace {

// Checks the archive table in two steps: lookups by name through archive_find, then each table's
// address and length against the registry. The lookups need only kArchives; the registry test
// reads variables.tsv into one map by name and one by address, finds each archive's variable in
// the first and the variable after it in the second.
TEST(ArchiveTable, FindsByNameInAnyCase)
{
    ASSERT_NE(archive_find("voice.bin"), nullptr);
    EXPECT_STREQ(archive_find("voice.bin")->name, "VOICE.BIN");
    // Compares pointers, so a lookup has to return the element of kArchives itself, not an equal
    // copy.
    EXPECT_EQ(archive_find("Bin.Bin"), &kArchives[0]);
    for (const ArchiveInfo& a : kArchives)
        EXPECT_EQ(archive_find(a.name), &a);
    // The whole name has to match: a missing extension, a version suffix or a leading space finds
    // nothing.
    for (const char* none : {"VOICE", "", "BIN.BIN;1", " BIN.BIN", "QRTX_421.07"})
        EXPECT_EQ(archive_find(none), nullptr) << none;
    const ArchiveInfo* site_b = archive_find("siteb.bin");
    ASSERT_NE(site_b, nullptr);
    EXPECT_EQ(site_b->entry_count, 558u);
    EXPECT_EQ(site_b->on_disc1, 0);
    EXPECT_EQ(site_b->on_disc2, 1);
}

// Each entry table is the game variable of that name in the registry's list, and its
// entries end before the next variable begins.
TEST(ArchiveTable, TablesLieWhereTheRegistryPutsThem)
{
    std::ifstream in(std::string(VORL_MODS_TEST_ROOT) + "/game/registry/variables.tsv");
    ASSERT_TRUE(in);
    std::map<uint32_t, std::string> by_address;
    std::map<std::string, uint32_t> by_name;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string name, address;
        fields >> name >> address;
        const uint32_t a = uint32_t(std::stoul(address, nullptr, 16));
        by_address[a] = name;
        by_name[name] = a;
    }
    const std::map<std::string, std::string> variable = {
        {"BIN.BIN", "g_bin_file_table"},     {"VOPKS.BIN", "g_vopks_file_table"},  {"SND.BIN", "g_snd_file_table"},
        {"VOICE.BIN", "g_voice_file_table"}, {"SITEA.BIN", "g_site_a_file_table"}, {"SITEB.BIN", "g_site_b_file_table"},
    };
    for (const ArchiveInfo& a : kArchives) {
        SCOPED_TRACE(a.name);
        ASSERT_TRUE(by_name.count(variable.at(a.name)));
        EXPECT_EQ(a.table_address, by_name[variable.at(a.name)]);
        // upper_bound skips the table's own address and gives the first variable strictly above
        // it.
        const auto next = by_address.upper_bound(a.table_address);
        ASSERT_NE(next, by_address.end());
        // An entry takes 8 bytes, so SITEB.BIN's 558 entries span 4464; a table may end exactly
        // where the next variable starts.
        EXPECT_LE(a.table_address + 8 * a.entry_count, next->first) << next->second;
    }
}

} // namespace
