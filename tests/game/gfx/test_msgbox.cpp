// Message boxes over the synthetic discs' message table: what one call sorts into the 2D
// ordering table (the picture centred over its frame rows, all at position 0, the picture
// drawn last over the frame), and numbers outside the table.
#include <gtest/gtest.h>

#include "game/gfx/poly_sprite.h"
#include "tests/game/screen_fixture.h"

using namespace gametest;
using namespace screentest;

namespace {

const ScreenDisc& disc()
{
    static ScreenDisc d({"disc_files", "menu_grid"});
    return d;
}

// The fixture's message n: u, v, width, height, frame rows.
struct Message {
    int u, v, w, h, rows;
};
Message message(int n) { return {8 * n, (16 * n) & 0xFF, 100 + 4 * n, 20 + n, n % 5}; }

class MessageBox : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(disc().error.empty()) << disc().error;
        init_game_heap();
        load_values(disc());
        game_var<s32>(VAR_g_msgbox_inited) = 0;
        gfx_init();
        // The screen offset of sorted packets, from a probe.
        GsSPRITE probe {};
        probe.w = probe.h = 4;
        new_frame();
        GsSortFastSprite(&probe, ot_2d(), 0);
        const Packet p = ot_packets(ot_2d()).at(0);
        ox_ = p.x(1);
        oy_ = p.y(1);
    }
    void TearDown() override { g_heap_start = g_heap_rover = nullptr; }
    int ox_ = 0, oy_ = 0;
};

TEST_F(MessageBox, PictureIsCentredOverItsFrameRows)
{
    for (int n : {5, 4, 1, 17, 13}) {
        SCOPED_TRACE(n);
        const Message m = message(n);
        new_frame();
        msgbox_draw(n);
        const std::vector<Packet> packets = ot_packets(ot_2d());
        ASSERT_EQ(packets.size(), static_cast<size_t>(1 + 2 * m.rows));
        for (const Packet& p : packets)
            EXPECT_EQ(p.entry, 0);
        // The picture is sorted first, so it is drawn last, over the frame.
        const Packet& text = packets.back();
        EXPECT_EQ(text.code() & 0xFC, 0x64u);
        EXPECT_EQ(text.x(1) - ox_, 160 - m.w / 2);
        EXPECT_EQ(text.y(1) - oy_, 156);
        EXPECT_EQ(text.words[2] & 0xFFFF, static_cast<uint32_t>(m.u | m.v << 8));
        EXPECT_EQ(text.words[2] >> 16, static_cast<uint32_t>(GetClut(0, 485)));
        EXPECT_EQ(text.words[3], static_cast<uint32_t>(m.w | m.h << 16));
        // Frame rows, drawn from the last sorted: row i's right piece, then its left one.
        for (int i = 0; i < m.rows; i++) {
            const Packet& right = packets[static_cast<size_t>(2 * (m.rows - 1 - i))];
            const Packet& left = packets[static_cast<size_t>(2 * (m.rows - 1 - i) + 1)];
            for (const Packet* p : {&left, &right}) {
                EXPECT_EQ(p->code(), 0x2Cu);
                EXPECT_EQ(p->y(1) - oy_, 153 + 16 * i);
                EXPECT_EQ(p->y(5) - oy_, 153 + 16 * i + 16);
                EXPECT_EQ(p->words[2] >> 16, 0x7941u);
                EXPECT_EQ(p->words[4] >> 16, 0x1Eu);
            }
            EXPECT_EQ(left.x(1) - ox_, 16);
            EXPECT_EQ(left.x(3) - ox_, 16 + 144);
            EXPECT_EQ(right.x(1) - ox_, 160);
            EXPECT_EQ(right.words[2] & 0xFF, 143u) << "the right piece is mirrored";
            EXPECT_EQ(right.words[4] & 0xFF, 0u);
        }
    }
    EXPECT_EQ(game_var<s32>(VAR_g_msgbox_inited), 1);
}

TEST_F(MessageBox, NumbersOutsideTheTableDrawNothing)
{
    for (int n : {0, 18, -1, 1000}) {
        SCOPED_TRACE(n);
        new_frame();
        msgbox_draw(n);
        EXPECT_TRUE(ot_packets(ot_2d()).empty());
    }
}

} // namespace
