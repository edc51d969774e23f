// The console addresses mods name (scripts, plugins, memory.json): the 4 MiB of RAM in
// the 0x00, 0x80 and 0xA0 views, a run of bytes whole inside one view, nothing else.
#include <gtest/gtest.h>

#include <cstdint>

#include "port/mods/common/console_address.h"

TEST(ConsoleAddress, ConsoleAddressesAreThreeViewsOfTheRamAndNothingElse)
{
    const struct {
        uint64_t address;
        uint64_t length;
        bool names;
        uint32_t offset;
    } cases[] = {
        {0x00000000, 1, true, 0},
        {0x80000000, 1, true, 0},
        {0xA0000000, 1, true, 0},
        {0x003FFFFF, 1, true, 0x3FFFFF},
        {0x803FFFFF, 1, true, 0x3FFFFF},
        {0xA03FFFFF, 1, true, 0x3FFFFF},
        {0x80123456, 0, true, 0x123456}, // no bytes still names the place
        {0x803FFFFC, 4, true, 0x3FFFFC},
        {0x80000000, kArenaSize, true, 0},
        {0x803FFFFD, 4, false, 0}, // runs past the end of RAM
        {0x80000001, kArenaSize, false, 0},
        {0x80400000, 1, false, 0},
        {0x00400000, 1, false, 0},
        {0xA0400000, 1, false, 0},
        {0x20000000, 1, false, 0}, // the other views
        {0x40000000, 1, false, 0},
        {0x60000000, 1, false, 0},
        {0xC0000000, 1, false, 0},
        {0xE0000000, 1, false, 0},
        {0xE03FFFFF, 1, false, 0},
        {0x1F800000, 1, false, 0}, // the scratchpad
        {0xBFC00000, 1, false, 0}, // the BIOS
        {0x100000000, 1, false, 0}, // past 32 bits
        {0x180000000, 1, false, 0},
        {~uint64_t {0}, 1, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " x" << c.length);
        uint32_t offset = 0xDEADBEEF;
        EXPECT_EQ(console_ram_offset(c.address, c.length, &offset), c.names);
        EXPECT_EQ(offset, c.names ? c.offset : 0xDEADBEEF);
    }
}
