// Where mods see each byte of a host copy: every byte they see comes from exactly one host
// byte; the host bytes they never see, the upper half of a pointer in a table of pointers,
// are seen nowhere.
#include <gtest/gtest.h>

#include <vector>

#include "game/registry/game_variables.gen.h"
#include "game/registry/host_fields.h"
#include "game/registry/variable_registry.h"
#include "port/mods/common/host_pointers.h"

TEST(HostPointers, EachSeenByteOfAHostCopyComesFromOneHostByteAndBack)
{
    int tables = 0;
    for (int i = 0; i < kGameVariableCount; i++) {
        const GameVariableRecord& v = g_game_variables[i];
        const HostCopyLayout& l = g_host_copy_layouts[i];
        if (v.host == nullptr)
            continue;
        SCOPED_TRACE(v.name);
        const auto* base = static_cast<const uint8_t*>(v.host);
        const size_t host_bytes = size_t {l.count} * l.host_stride;
        std::vector<int> seen_from(l.size, 0);
        for (size_t h = 0; h < host_bytes + 8; h++) {
            size_t offset = ~size_t {0};
            if (!host_copy_offset(i, base + h, &offset))
                continue;
            ASSERT_LT(offset, l.size) << "host byte " << h;
            EXPECT_EQ(host_copy_byte(i, offset), base + h) << "host byte " << h;
            seen_from[offset]++;
        }
        for (size_t o = 0; o < l.size; o++)
            EXPECT_EQ(seen_from[o], 1) << "seen byte " << o;
        size_t offset = 0;
        EXPECT_FALSE(host_copy_offset(i, base - 1, &offset));
        if (l.view_stride == l.host_stride)
            continue;
        // A table of pointers: each entry's first four host bytes are seen, the rest never.
        tables++;
        for (size_t e = 0; e < 2 && e < l.count; e++)
            for (size_t b = 0; b < l.host_stride; b++) {
                const bool seen = host_copy_offset(i, base + e * l.host_stride + b, &offset);
                EXPECT_EQ(seen, b < l.view_stride) << "entry " << e << " byte " << b;
                if (seen) {
                    EXPECT_EQ(offset, e * l.view_stride + b);
                }
            }
    }
    EXPECT_GT(tables, 0);
}
