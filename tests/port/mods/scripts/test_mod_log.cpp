// The lines the game writes while a mod's call runs are the mod's: they count to its log
// bounds as its own lines do, and past them are dropped with the mod's one notice. The
// game's lines outside any mod's call, and the mod's own lines, are counted as before.
#include <cstddef>
#include <string>

#include "game/registry/arena.h"
#include "game/registry/game_functions.gen.h"
#include "tests/port/mods/script_test_util.h"

using script_test::GameFrames;
using script_test::has;
using script_test::lines_of;
using script_test::Scripts;

namespace {

constexpr const char* kRefused = "runs past the memory it is in; not uploaded";

// A heap block of 0xFF words of 0xFF bytes: the game refuses to upload it as a picture,
// with a line each time.
const char* const kBadPicture = "block = vorl.call('heap_alloc', 0xFF * 4)\n"
                                "vorl.write_bytes(block, string.rep('\\255', 0xFF * 4))\n";

size_t count_of(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

std::string notice_of(const char* mod)
{
    return std::string("[mod ") + mod + "] logs more than " + std::to_string(kModLogFrameLines) + " lines in a frame";
}

} // namespace

TEST(ModLog, TheGamesLinesDuringAModsCallCountToItsBounds)
{
    GameFrames frames;
    Scripts s;
    s.mod("M", std::string(kBadPicture) +
                   "vorl.on('frame', function() for i = 1, 1000 do vorl.call('tim_upload', block) end end)");
    s.start();
    ASSERT_EQ(s.log("M"), std::vector<std::string> {});
    const uint32_t block = 0x80200018u;
    ASSERT_EQ(s.eval("M", "block"), std::to_string(block));
    constexpr int kFrames = 3;
    testing::internal::CaptureStdout();
    for (int frame = 0; frame < kFrames; frame++)
        GameFrames::frame_hook();
    const std::string during = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_of(during, kRefused), kFrames * kModLogFrameLines) << "each frame's lines up to the bound";
    EXPECT_EQ(count_of(during, notice_of("M")), 1u) << during.substr(0, 2000);
    EXPECT_LT(during.size(), kFrames * (kModLogFrameLines + 1) * 100);
    EXPECT_EQ(s.runtime("M")->log_dropped, uint64_t {kFrames} * (1000 - kModLogFrameLines));
    // The line names the picture by its console address.
    char where[128];
    std::snprintf(where, sizeof where, "[vorl] picture at 0x%08X %s", block, kRefused);
    EXPECT_EQ(lines_of(during).front(), where);

    // The game's own lines, outside any mod's call, all pass, the frame's bound spent or not.
    testing::internal::CaptureStdout();
    for (int i = 0; i < 250; i++)
        tim_upload(reinterpret_cast<u32*>(arena_at(block)));
    const std::string outside = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_of(outside, kRefused), 250u);
    EXPECT_FALSE(has(outside, "[mod "));
}

// What a mod logs itself is counted once, though it passes the same sink during its call.
TEST(ModLog, TheModsOwnLinesCountOnce)
{
    GameFrames frames;
    Scripts s;
    s.mod("M", "vorl.on('frame', function() for i = 1, " + std::to_string(kModLogFrameLines) +
                   " do vorl.log('line ' .. i) end end)");
    s.start();
    testing::internal::CaptureStdout();
    GameFrames::frame_hook();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_of(out, "[mod M] line "), kModLogFrameLines);
    EXPECT_FALSE(has(out, notice_of("M")));
    EXPECT_EQ(s.runtime("M")->log_dropped, 0u);
}

// A hook of another mod running inside a mod's call owns the game's lines of its own call.
TEST(ModLog, TheInnermostModsCallOwnsTheLines)
{
    GameFrames frames;
    Scripts s;
    s.mod("A", std::string(kBadPicture) + "vorl.on('frame', function() vorl.call('tim_upload', block) end)");
    s.mod("B", "vorl.hook('tim_upload', function(original, tim)\n"
               "  for i = 1, 300 do original(tim) end\n"
               "end)");
    s.start();
    testing::internal::CaptureStdout();
    GameFrames::frame_hook();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_of(out, kRefused), kModLogFrameLines);
    EXPECT_EQ(count_of(out, notice_of("B")), 1u) << out.substr(0, 2000);
    EXPECT_FALSE(has(out, notice_of("A")));
    EXPECT_EQ(s.runtime("A")->log_dropped, 0u);
}
