// Host copies lie where a write run past one faults: each starts pages of its own, nothing
// else the host keeps (another copy, the hook slots, the CD slots' neighbours) lies in its
// pages or its guard, and a write into the guard stops the program.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "game/registry/arena.h"
#include "game/registry/function_registry.h"
#include "game/registry/game_variables.gen.h"
#include "game/registry/host_fields.h"
#include "game/registry/variable_registry.h"

#if defined(__SANITIZE_ADDRESS__)
#define VORL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORL_TEST_ASAN 1
#endif
#endif

namespace {

struct Pages {
    uintptr_t begin, end; // the copy's pages and its guard page
};

uint64_t copy_bytes(int i) { return uint64_t {g_host_copy_layouts[i].host_stride} * g_host_copy_layouts[i].count; }

Pages pages_of(int i)
{
    const auto begin = reinterpret_cast<uintptr_t>(g_game_variables[i].host);
    const uintptr_t rounded = (begin + copy_bytes(i) + kArenaPageSize - 1) & ~uintptr_t {kArenaPageSize - 1};
    return {begin, rounded + kArenaPageSize};
}

bool overlaps(Pages p, uintptr_t from, uint64_t bytes) { return from < p.end && from + bytes > p.begin; }

TEST(HostCopyPages, EachCopyHasPagesAndAGuardOfItsOwn)
{
    const struct {
        const char* what;
        const void* p;
        uint64_t bytes;
    } host[] = {
        {"the hook slots", g_hook_slots, sizeof g_hook_slots},
        {"the arena", g_arena, kArenaSize + kArenaGuardSize},
    };
    int copies = 0;
    for (int i = 0; i < kGameVariableCount; i++) {
        if (g_game_variables[i].host == nullptr)
            continue;
        copies++;
        const Pages p = pages_of(i);
        const std::string name = g_game_variables[i].name;
        EXPECT_EQ(p.begin % kArenaPageSize, 0u) << name;
        for (int j = 0; j < kGameVariableCount; j++) {
            if (j != i && g_game_variables[j].host != nullptr) {
                EXPECT_FALSE(overlaps(p, reinterpret_cast<uintptr_t>(g_game_variables[j].host), copy_bytes(j)))
                    << name << " and " << g_game_variables[j].name;
            }
        }
        for (const auto& h : host)
            EXPECT_FALSE(overlaps(p, reinterpret_cast<uintptr_t>(h.p), h.bytes)) << name << " and " << h.what;
    }
    EXPECT_GT(copies, 0);
}

TEST(HostCopyPagesDeathTest, AWriteRunPastACopyStopsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* name;
        unsigned char* copy;
        size_t bytes;
    } cases[] = {
        {"g_site_open_spark_coords", g_site_open_spark_coords, sizeof g_site_open_spark_coords},
        {"g_voice_clips", reinterpret_cast<unsigned char*>(g_voice_clips), sizeof g_voice_clips},
    };
    for (const auto& c : cases) {
        const uintptr_t end = reinterpret_cast<uintptr_t>(c.copy) + c.bytes;
        auto* guard = reinterpret_cast<volatile unsigned char*>((end + kArenaPageSize - 1) & ~uintptr_t {kArenaPageSize - 1});
        EXPECT_DEATH(guard[0] = 1, "") << c.name;
        EXPECT_DEATH(guard[kArenaPageSize - 1] = 1, "") << c.name;
#ifdef VORL_TEST_ASAN
        // The pages' protection starts at the guard; the sanitizer's reaches back to the
        // copy's end, so the bytes that pad the copy to its pages report too.
        auto* after = reinterpret_cast<volatile unsigned char*>(end);
        ASSERT_NE(end % kArenaPageSize, 0u) << c.name << " has no bytes of padding to write";
        EXPECT_DEATH(after[0] = 1, "AddressSanitizer") << c.name;
        EXPECT_DEATH(guard[-1] = 1, "AddressSanitizer") << c.name;
#endif
    }
}

} // namespace
