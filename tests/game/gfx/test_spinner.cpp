// The spinner over the synthetic discs' cell tables: its frame counter wrapping within
// bit 15, the cells flying from the centre (which alone stays), the records sorted into
// the 3D table at the spinner's positions, and its heap block given back.
#include <gtest/gtest.h>

#include <map>

#include "game/gfx/menu_grid.h"
#include "game/gfx/poly_sprite.h"
#include "tests/game/screen_fixture.h"

using namespace gametest;
using namespace screentest;

namespace {

// Built on the first call and shared by the tests after it; a failed build leaves its message in
// error, which SetUp checks before anything is loaded.
const ScreenDisc& disc()
{
    static ScreenDisc d({"disc_files", "menu_grid"});
    return d;
}

s16& frame() { return game_var<s16>(VAR_g_menu_anim_frame); }

// Looks up the buffer index on each call, so call it after drawing instead of keeping the pointer
// across frames.
GsOT* ot_3d() { return gfx_ot(game_var<s32>(VAR_g_frame_buffer_index)); }

class Spinner : public ::testing::Test {
protected:
    // The free size is read last, so whatever gfx_init takes from the heap is already in the
    // baseline that the tests compare with.
    void SetUp() override
    {
        ASSERT_TRUE(disc().error.empty()) << disc().error;
        init_game_heap();
        load_values(disc());
        gfx_init();
        g_menu_sprites = nullptr;
        free_at_start_ = heap_get_free();
    }
    void TearDown() override
    {
        g_menu_sprites = nullptr;
        g_heap_start = g_heap_rover = nullptr;
    }
    s32 free_at_start_ = 0;
};

TEST_F(Spinner, CounterWrapsWithinBit15AndOnlyTheCentreCellStays)
{
    spinner_init(nullptr, 10);
    EXPECT_EQ(frame(), -32768);
    EXPECT_EQ(heap_blocks_in_use(), 1);
    // One icon and one background record for each of the 49 cells: 98 * 84 = 8232 bytes, plus 24
    // more for the block.
    EXPECT_EQ(heap_get_free(), free_at_start_ - 98 * 84 - 24);
    // The counter steps by one and bit 15 is then set again: -1 goes to 0 and so to -32768, and
    // 100 goes to 101 and so to -32667.
    struct Step {
        s16 before, after;
    } steps[] = {{-32768, -32767}, {-32767, -32766}, {-2, -1}, {-1, -32768}, {0, -32767}, {100, -32667}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.before);
        frame() = s.before;
        new_frame();
        spinner_draw();
        EXPECT_EQ(frame(), s.after);
        for (int n = 0; n < kMenuCells; n++) {
            const int c = n % 7 - 3, r = n / 7 - 3;
            const PolySprite& icon = menu_record(n);
            const PolySprite& back = menu_record(kMenuCells + n);
            // Positions come from the counter before its step. The product is divided once,
            // towards zero, and the sum wraps to 16 bits: cell 0 at -32768 gives 152 + 147456 =
            // 147608, stored as 16536.
            EXPECT_EQ(icon.x, static_cast<s16>(152 + 24 * c * s.before / 16)) << n;
            EXPECT_EQ(icon.y, static_cast<s16>(96 + 24 * r * s.before / 16)) << n;
            EXPECT_EQ(back.x, static_cast<s16>(153 + 21 * c * s.before / 16)) << n;
        }
        // Cell 24 is column 3, row 3, so both its offsets are 0 at any counter value.
        EXPECT_EQ(menu_record(24).x, 152);
        EXPECT_EQ(menu_record(24).y, 96);
    }
    // The cells turn while the counter is not 0.
    EXPECT_EQ(menu_record(0).rotation.vy, -64 * 5);
    // Sorted into the 3D table: icons at the spinner's position, backgrounds behind.
    std::map<int, int> used;
    for (const Packet& p : ot_packets(ot_3d()))
        used[p.entry]++;
    // Checked before the lookups below, since operator[] would add a missing position to the map.
    EXPECT_EQ(used.size(), 2u);
    EXPECT_EQ(used[10], kMenuCells);
    EXPECT_EQ(used[11], kMenuCells);
    EXPECT_TRUE(ot_packets(ot_2d()).empty());

    spinner_free();
    EXPECT_EQ(g_menu_sprites, nullptr);
    EXPECT_EQ(frame(), 0);
    EXPECT_EQ(heap_get_free(), free_at_start_);
    new_frame();
    spinner_draw();
    EXPECT_TRUE(ot_packets(ot_3d()).empty());
}

TEST_F(Spinner, CellsTakeTheirIconsAndTheBackgroundsTheirPicture)
{
    spinner_init(g_arena + 0x1234, 3);
    EXPECT_EQ(game_var<s32>(VAR_g_spinner_ot_pri), 3);
    const PolySprite& icon = menu_record(13); // icon 14: second strip
    EXPECT_EQ(icon.u, 16);
    EXPECT_EQ(icon.v, 216);
    EXPECT_EQ(icon.clut, 0x78C0);
    EXPECT_EQ(icon.attribute, 0x400000u); // cell 13: first flag only
    EXPECT_EQ(icon.scalex, 4096);
    const PolySprite& back = menu_record(kMenuCells + 13);
    // Nothing has been drawn yet, so x is still the centre although cell 13 lies three columns to
    // the right.
    EXPECT_EQ(back.x, 153);
    EXPECT_EQ(back.w, 14);
    EXPECT_EQ(back.v, 232);
    EXPECT_EQ(back.clut, 0x78C1);
    spinner_free();
}

TEST_F(Spinner, WithoutHeapRoomItDrawsNothing)
{
    // Leaves about 1000 bytes free, too few for the 8232 of the records.
    void* hog = heap_alloc(static_cast<u32>(heap_get_free()) - 1000);
    const std::string out = stdout_of([] { spinner_init(nullptr, 10); });
    EXPECT_NE(out.find("[vorl] no heap room for the spinner's 98 records (8232 bytes)"), std::string::npos) << out;
    new_frame();
    spinner_draw();
    EXPECT_TRUE(ot_packets(ot_3d()).empty());
    // Freeing after a failed init must leave the heap balanced, as the last check shows once the
    // large block is returned.
    spinner_free();
    heap_free(hog);
    EXPECT_EQ(heap_get_free(), free_at_start_);
}

} // namespace
