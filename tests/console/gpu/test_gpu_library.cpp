// GPU library: identifiers, builders, ordering tables, environments, submission,
// transfers, the debug font and TIM headers.
#include "recorder.h"

#include "console/core/vsync.h"
#include "console/gpu/vram.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// VRAM is stored row by row in 16-bit units. There is no bounds check, so x and y must lie inside
// it.
uint16_t vram_at(int x, int y) { return GPU_VRAM()[y * VRAM_WIDTH + x]; }

void vram_set(int x, int y, uint16_t v) { GPU_VRAM()[y * VRAM_WIDTH + x] = v; }

// Resets the library before each test. rec points at the one global recording, so it stays valid
// when a test calls recorder_install again to start afresh.
class GpuLib : public testing::Test {
protected:
    void SetUp() override { rec = &recorder_install(); }
    Recording* rec;
};

TEST(GpuLibIdentifiers, TPageAndClut)
{
    struct Case {
        int mode, rate, x, y;
        uint16_t want;
    } tpages[] = {
        {0, 0, 640, 0, 10},    {2, 1, 320, 256, 309}, {1, 3, 1023, 511, 255},
        {0, 0, 0, 512, 0x800}, {3, 0, 64, 0, 0x181},  {0, 2, 0, 0, 0x40},
    };
    // The page id packs x / 64 in bits 0-3, y bit 8 in bit 4, the rate from bit 5 and the mode
    // from bit 7: mode 2, rate 1 at (320, 256) is 256 + 32 + 16 + 5 = 309. Bit 9 of y goes to bit
    // 11, so y = 512 gives 0x800.
    for (const Case& c : tpages)
        EXPECT_EQ(GetTPage(c.mode, c.rate, c.x, c.y), c.want) << c.mode << " " << c.x << "," << c.y;
    struct ClutCase {
        int x, y;
        uint16_t want;
    } cluts[] = {{0, 480, 0x7800}, {80, 1, 69}, {1008, 511, 0x7FFF}, {1023, 0, 63}, {15, 0, 0}};
    // A CLUT id is y * 64 + x / 16, so (80, 1) gives 64 + 5 = 69. The low four bits of x are lost:
    // 15 gives the same id as 0.
    for (const ClutCase& c : cluts)
        EXPECT_EQ(GetClut(c.x, c.y), c.want) << c.x << "," << c.y;
}

// One packet builder with the result it must leave in a zeroed buffer. An empty words list means
// that the length, and the command code if one is listed, are checked alone.
struct BuilderCase {
    const char* name;
    void (*build)(void* p);
    unsigned len;
    std::vector<uint32_t> words; // expected command words (all of them when len > 0)
};

const RECT kArea = {10, 20, 300, 200};
const RECT kWindow = {8, 16, 32, 64};
const RECT kMove = {1, 2, 3, 4};

TEST(GpuLibBuilders, WordLayouts)
{
    static const char label[] = "label";
    uint64_t lp = reinterpret_cast<uintptr_t>(label);
    // Worked values: SetDrawTPage keeps 0x1234 & 0x9FF = 0x34 and adds 0x400 for a nonzero first
    // flag, giving 0x434. For kWindow the masks are (256 - 32) / 8 = 28 and (256 - 64) / 8 = 24
    // and the offsets 1 and 2, which pack to 0x1071C. SetDrawArea's second corner is x + w, y + h,
    // so (310, 220) packs to 0x37136.
    const BuilderCase cases[] = {
        {"SetDrawTPage", [](void* p) { SetDrawTPage(p, 1, 1, 0xFFFF); }, 1, {0xE1000FFF}},
        {"SetDrawTPage masks 0x9FF", [](void* p) { SetDrawTPage(p, 5, 0, 0x1234); }, 1, {0xE1000434}},
        {"SetDrawMode window", [](void* p) { SetDrawMode(p, 1, 0, 10, &kWindow); }, 2, {0xE100040A, 0xE201071C}},
        {"SetDrawMode no window", [](void* p) { SetDrawMode(p, 0, 1, 10, nullptr); }, 2, {0xE100020A, 0}},
        {"SetDrawArea", [](void* p) { SetDrawArea(p, &kArea); }, 2, {0xE300500A, 0xE4037136}},
        {"SetDrawMove",
         [](void* p) { SetDrawMove(p, &kMove, 5, 6); },
         5,
         {0x01000000, 0x80000000, 0x00020001, 0x00060005, 0x00040003}},
        {"setHostTexture", [](void* p) { setHostTexture(p, 0x12345678, 640, 480); }, 2, {0xB1345678, 0x01E00280}},
        {"setPolyF4", [](void* p) { setPolyF4(p); }, 5, {}},
        {"setPolyFT4", [](void* p) { setPolyFT4(p); }, 9, {}},
        {"setPolyG4", [](void* p) { setPolyG4(p); }, 8, {}},
        {"setPolyGT4", [](void* p) { setPolyGT4(p); }, 12, {}},
        {"setTile", [](void* p) { setTile(p); }, 3, {}},
        {"setSprt", [](void* p) { setSprt(p); }, 4, {}},
        {"setSprt8", [](void* p) { setSprt8(p); }, 3, {}},
        {"setSprt16", [](void* p) { setSprt16(p); }, 3, {}},
    };
    // Runs parallel to cases by index: a new case needs a code at the same position. 0 skips the
    // check, as the first seven builders are checked by their whole words instead.
    const unsigned codes[] = {0, 0, 0, 0, 0, 0, 0, 0x28, 0x2C, 0x38, 0x3C, 0x60, 0x64, 0x74, 0x7C};
    int i = 0;
    for (const BuilderCase& c : cases) {
        uint32_t buf[32];
        memset(buf, 0, sizeof buf);
        c.build(buf);
        EXPECT_EQ(getlen(buf), c.len) << c.name;
        for (size_t w = 0; w < c.words.size(); w++)
            EXPECT_EQ(getword(buf, static_cast<int>(w)), c.words[w]) << c.name << " word " << w;
        if (codes[i]) {
            EXPECT_EQ(getcode(buf), codes[i]) << c.name;
        }
        i++;
    }

    uint32_t buf[32] = {};
    setLineF3(buf);
    EXPECT_EQ(getcode(buf), 0x48u);
    EXPECT_EQ(getlen(buf), 5u);
    // Word 0 is the colour and words 1 to 3 the vertices, so the polyline's end word sits at index
    // 4.
    EXPECT_EQ(getword(buf, 4), 0x55555555u);

    setDebugLabel(buf, label);
    EXPECT_EQ(getlen(buf), 3u);
    EXPECT_EQ(getword(buf, 0), 0xB2000000u);
    // The label's address is split over two words, low half first, and has to come back whole.
    EXPECT_EQ(getword(buf, 1) | static_cast<uint64_t>(getword(buf, 2)) << 32, lp);

    // A rectangle without width makes a packet of length 0, which carries no command. The buffer
    // still held length 3 from the label, so the zero must have been written.
    RECT empty = {1, 2, 0, 4};
    SetDrawMove(buf, &empty, 5, 6);
    EXPECT_EQ(getlen(buf), 0u);
}

TEST(GpuLibBuilders, DrawEnvPacket)
{
    DRAWENV env = {};
    env.clip = kArea;
    env.ofs[0] = 10;
    env.ofs[1] = 20;
    env.tpage = 0x3FF;
    env.dtd = 1;
    env.dfe = 1;
    SetDrawEnv(&env.dr_env, &env);
    // The unary plus yields a copy of the value, so EXPECT_EQ binds its reference to a temporary
    // and not to the structure's field.
    EXPECT_EQ(+getlen(&env.dr_env), 5u);
    // Unlike SetDrawArea, the environment's second corner is inclusive: 10 + 300 - 1 = 309 and 20
    // + 200 - 1 = 219 pack to 0x36D35. The offset word is 20 << 11 | 10 = 0xA00A.
    const uint32_t want[] = {0xE300500A, 0xE4036D35, 0xE500A00A, 0xE2000000, 0xE10007FF};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(+env.dr_env.code[i], want[i]) << i;

    env.ofs[0] = -8;
    env.ofs[1] = -16;
    env.tw = {8, 16, 32, 64};
    SetDrawEnv(&env.dr_env, &env);
    // Negative offsets are cut to their fields: -8 becomes 0x7F8 in the low 11 bits, and -16
    // becomes 0x3F0 starting at bit 11.
    EXPECT_EQ(+env.dr_env.code[2], 0xE51F87F8u);
    // (256 - 32) >> 3 = 28, (256 - 64) >> 3 = 24.
    EXPECT_EQ(+env.dr_env.code[3], 0xE2000000u | 28 | 24 << 5 | 1 << 10 | 2 << 15);
}

TEST(GpuLibBuilders, DrawLoadSizes)
{
    uint32_t buf[32] = {};
    RECT r = {1, 2, 4, 6};
    SetDrawLoad(buf, &r);
    // Three command words, the pixels at two to a word, and one closing word: 4 x 6 pixels take 3
    // + 12 + 1 = 16.
    EXPECT_EQ(getlen(buf), 16u);
    EXPECT_EQ(getword(buf, 0), 0xA0000000u);
    EXPECT_EQ(getword(buf, 1), 0x00020001u);
    EXPECT_EQ(getword(buf, 2), 0x00060004u);
    EXPECT_EQ(getword(buf, 15), 0x01000000u);
    r = {1, 2, 3, 3};
    SetDrawLoad(buf, &r);
    // An odd pixel count rounds up: 9 pixels take 5 words, so the length is 3 + 5 + 1 = 9.
    EXPECT_EQ(getlen(buf), 9u);
    EXPECT_EQ(getword(buf, 8), 0x01000000u);
    r = {1, 2, 5, 5};
    SetDrawLoad(buf, &r);
    // 25 pixels would need 3 + 13 + 1 = 17 words, more than the packet holds, so the result is an
    // empty packet. A negative width ends the same way.
    EXPECT_EQ(getlen(buf), 0u);
    r = {1, 2, -4, 5};
    SetDrawLoad(buf, &r);
    EXPECT_EQ(getlen(buf), 0u);
}

// Semi-transparency is bit 1 of the command code and raw texture bit 0. The argument acts as a
// flag, so 7 sets just the one bit, and clearing both brings back 0x2C.
TEST(GpuLibBuilders, CommandBits)
{
    uint32_t buf[16] = {};
    setPolyFT4(buf);
    SetSemiTrans(buf, 1);
    EXPECT_EQ(getcode(buf), 0x2Eu);
    SetShadeTex(buf, 7);
    EXPECT_EQ(getcode(buf), 0x2Fu);
    SetSemiTrans(buf, 0);
    SetShadeTex(buf, 0);
    EXPECT_EQ(getcode(buf), 0x2Cu);
}

TEST(GpuLibOrderingTable, LinksAndEnds)
{
    HostTag ot[3];
    // ClearOTag links the entries upwards, so a walk starts at ot[0]. ClearOTagR below links them
    // downwards, and there the walk starts at the last entry.
    ClearOTag(ot, 3);
    EXPECT_EQ(getaddr(&ot[0]), &ot[1]);
    EXPECT_EQ(getaddr(&ot[1]), &ot[2]);
    EXPECT_EQ(getaddr(&ot[2]), GPU_EndTag());
    for (const HostTag& t : ot)
        EXPECT_EQ(getlen(&t), 0u);

    ClearOTagR(ot, 3);
    EXPECT_EQ(getaddr(&ot[2]), &ot[1]);
    EXPECT_EQ(getaddr(&ot[1]), &ot[0]);
    EXPECT_EQ(getaddr(&ot[0]), GPU_EndTag());

    HostTag one[2];
    // The 0xAB fill shows stray writes: a count of 0 must change no byte, and a count of 1 must
    // stop before the second entry.
    memset(one, 0xAB, sizeof one);
    ClearOTag(one, 0);
    ClearOTagR(one, 0);
    for (size_t i = 0; i < sizeof one; i++)
        ASSERT_EQ(reinterpret_cast<uint8_t*>(one)[i], 0xAB);
    ClearOTag(one, 1);
    EXPECT_EQ(getaddr(&one[0]), GPU_EndTag());
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&one[1])[0], 0xAB);

    // Packets are inserted right after the entry; 4-byte alignment is enough.
    uint32_t area[16] = {};
    // Offsets of 4 and 20 bytes leave room for the 12-byte headers without overlap.
    void* a = &area[1];
    void* b = &area[5];
    ClearOTag(ot, 2);
    addPrim(&ot[0], a);
    // Each insertion goes directly behind the table entry, so b, added last, comes before a in the
    // walk.
    addPrim(&ot[0], b);
    EXPECT_EQ(getaddr(&ot[0]), b);
    EXPECT_EQ(getaddr(b), a);
    EXPECT_EQ(getaddr(a), &ot[1]);
    // Splices a chain given by its first and last packet: the entry points to a, and b takes over
    // the entry's old successor, here the end tag.
    addPrims(&ot[1], a, b);
    EXPECT_EQ(getaddr(&ot[1]), a);
    EXPECT_EQ(getaddr(b), GPU_EndTag());
    catPrim(a, b);
    EXPECT_EQ(getaddr(a), b);
    termPrim(a);
    EXPECT_EQ(getaddr(a), GPU_EndTag());
}

TEST_F(GpuLib, MargePrimHostForm)
{
    uint32_t area[32] = {};
    uint8_t* p0 = reinterpret_cast<uint8_t*>(area);
    setTile(p0);
    // The second tile starts right behind the first: a 12-byte header plus 3 words of 4 bytes.
    uint8_t* p1 = p0 + 12 + 4 * 3;
    setTile(p1);
    EXPECT_EQ(MargePrim(p0, p1), 0);
    // The merged packet swallows the second header as 3 more words: 3 + 3 + 3 = 9. The second
    // packet is left with length 0.
    EXPECT_EQ(getlen(p0), 9u);
    EXPECT_EQ(getlen(p1), 0u);
    // Not adjacent, or too long for the list walk.
    setTile(p0);
    EXPECT_EQ(MargePrim(p0, p0 + 40), -1);
    uint32_t big[64] = {};
    setlen(big, 20);
    // Adjacent this time, as 12 + 20 * 4 = 92, but merging would give 20 + 3 + 10 = 33 words.
    setlen(reinterpret_cast<uint8_t*>(big) + 92, 10);
    EXPECT_EQ(MargePrim(big, reinterpret_cast<uint8_t*>(big) + 92), -1);
}

TEST_F(GpuLib, PutDispEnvShowsThePreviousBuffer)
{
    DISPENV d;
    struct Step {
        int y, isinter, shown_y;
    } steps[] = {{0, 0, 0}, {240, 0, 0}, {0, 0, 240}, {240, 0, 0}, {240, 1, 240}, {0, 1, 240}, {0, 1, 0}};
    // The environment shown is the one from the call before, whatever isinter says. The first step
    // shows y 0 because recorder_install has put that environment last, and a repeated put brings
    // the new buffer up.
    for (const Step& s : steps) {
        SetDefDispEnv(&d, 0, s.y, 320, 240);
        d.isinter = static_cast<uint8_t>(s.isinter);
        PutDispEnv(&d);
        DISPENV shown;
        EXPECT_EQ(GetDispEnv(&shown), &shown);
        EXPECT_EQ(+shown.disp.y, s.shown_y) << "after putting y " << s.y << " isinter " << s.isinter;
    }
}

TEST_F(GpuLib, SetDefDrawEnvFollowsTheVideoMode)
{
    struct Case {
        int mode, h, dfe;
    } cases[] = {{0, 240, 1}, {0, 288, 1}, {0, 289, 0}, {0, 480, 0}, {-1, 288, 1}, {1, 256, 1}, {1, 257, 0}};
    // Drawing to the displayed field is enabled for heights up to 288 in modes 0 and -1 and up to
    // 256 in mode 1. Both sides of each limit are tried.
    for (const Case& c : cases) {
        SetVideoMode(c.mode);
        DRAWENV env;
        // With the fill, fields set to zero are seen to be written, and spare is seen to be left
        // alone.
        memset(&env, 0xAB, sizeof env);
        EXPECT_EQ(SetDefDrawEnv(&env, 16, 32, 320, c.h), &env);
        EXPECT_EQ(+env.dfe, c.dfe) << c.mode << " " << c.h;
        EXPECT_EQ(+env.clip.x, 16);
        EXPECT_EQ(+env.clip.h, c.h);
        EXPECT_EQ(+env.ofs[0], 16);
        EXPECT_EQ(+env.ofs[1], 32);
        EXPECT_EQ(+env.tw.w, 0);
        EXPECT_EQ(+env.tpage, 10);
        EXPECT_EQ(+env.dtd, 1);
        EXPECT_EQ(+env.isbg, 0);
        EXPECT_EQ(+env.b0, 0);
        EXPECT_EQ(+env.spare, 0xAB);
    }
    // The video mode outlives the test, and recorder_install makes no call that sets it.
    SetVideoMode(-1);
}

// A list of one untextured tile.
uint8_t* one_tile(PacketList& list, int x) { return list.add({0x60FF0000, xy(x, 10), xy(8, 8)}); }

TEST_F(GpuLib, DrawPrimBatchesWaitForTheNextFlush)
{
    PacketList prim;
    uint8_t* p = one_tile(prim, 5);
    // DrawPrim opens the scene and leaves its batch pending; DrawSync is what sends it to the
    // backend.
    DrawPrim(p);
    EXPECT_EQ(rec->scene_begins, 1);
    EXPECT_EQ(GPU_SplitCount(), 1);
    EXPECT_TRUE(rec->drawn.empty());
    DrawSync(0);
    ASSERT_EQ(rec->drawn.size(), 1u);
    EXPECT_EQ(rec->drawn[0].draw_prim, 1);
    EXPECT_EQ(rec->readback_syncs, 1);

    // Drawn together with the next DrawOTag of the same scene, first.
    rec->drawn.clear();
    DrawPrim(p);
    PacketList ot;
    one_tile(ot, 50);
    DrawOTag(reinterpret_cast<HostTag*>(ot.first()));
    ASSERT_EQ(rec->drawn.size(), 2u);
    EXPECT_EQ(rec->drawn[0].draw_prim, 1);
    EXPECT_EQ(rec->drawn[1].draw_prim, 0);
    // Still one begin: DrawSync flushed without ending the scene, so the later DrawPrim and
    // DrawOTag joined it.
    EXPECT_EQ(rec->scene_begins, 1);

    // A scene end drops them; so does the next scene begin.
    rec->drawn.clear();
    DrawPrim(p);
    ResetGraph(1);
    EXPECT_EQ(rec->scene_ends, 1);
    EXPECT_EQ(GPU_SplitCount(), 0);
    DrawPrim(p);
    // Changing the recorder's flag behind the library's back makes the next BeginScene return 1.
    // The pending batch belonged to the old scene, so just the DrawOTag tile is drawn.
    rec->scene_open = false; // the scene ended elsewhere
    DrawOTag(reinterpret_cast<HostTag*>(ot.first()));
    ASSERT_EQ(rec->drawn.size(), 1u);
    EXPECT_EQ(rec->drawn[0].draw_prim, 0);
}

TEST_F(GpuLib, MaskedDisplayDrawsNothing)
{
    PacketList prim;
    uint8_t* p = one_tile(prim, 5);
    DrawPrim(p);
    // Masking also drops the batch that DrawPrim left pending, as the split count of 0 below
    // shows.
    SetDispMask(0);
    EXPECT_TRUE(GPU_DisplayMasked());
    PacketList ot;
    // An image load of 2 x 1 pixels placed ahead of the tile. While the display is masked the walk
    // skips transfers too, so VRAM must stay 0.
    ot.add({0xA0000000, xy(400, 0), xy(2, 1), 0x12341234, 0x01000000});
    one_tile(ot, 50);
    DrawOTag(reinterpret_cast<HostTag*>(ot.first()));
    EXPECT_EQ(GPU_SplitCount(), 0);
    EXPECT_TRUE(rec->drawn.empty());
    EXPECT_EQ(vram_at(400, 0), 0);
    DrawPrim(p);
    EXPECT_EQ(GPU_SplitCount(), 0);
    FntOpen(0, 0, 100, 100, 0, 10);
    FntPrint("A");
    FntFlush(-1);
    EXPECT_TRUE(rec->drawn.empty());
    EXPECT_EQ(rec->scene_begins, 1); // only the DrawPrim before the mask

    // Mode 0 lifts the mask, and the same list then takes full effect, both the load and the tile.
    ResetGraph(0);
    EXPECT_FALSE(GPU_DisplayMasked());
    DrawOTag(reinterpret_cast<HostTag*>(ot.first()));
    EXPECT_EQ(rec->drawn.size(), 1u);
    EXPECT_EQ(vram_at(400, 0), 0x1234);
}

int g_sync_calls;
void count_sync(void) { g_sync_calls++; }

TEST_F(GpuLib, DrawSyncAndResetGraph)
{
    g_sync_calls = 0;
    EXPECT_EQ(DrawSyncCallback(count_sync), 0);
    // The callback runs even though there is nothing to flush.
    DrawSync(0);
    EXPECT_EQ(g_sync_calls, 1);
    EXPECT_EQ(rec->flushes, 0); // nothing pending, nothing flushed

    // Mode 0 clears the active drawing area in VRAM and on screen.
    vram_set(5, 5, 0x7FFF);
    // The active drawing area is 320 wide, so x = 400 lies outside it and must keep its value.
    vram_set(400, 5, 0x7FFF);
    ResetGraph(0);
    EXPECT_EQ(vram_at(5, 5), 0);
    EXPECT_EQ(vram_at(400, 5), 0x7FFF);
    ASSERT_EQ(rec->clears.size(), 1u);
    EXPECT_EQ(rec->clears[0].w, 320);
    // Other modes do nothing.
    SetDispMask(0);
    // Both states are set beforehand so that a reset of any kind would show up in the checks
    // below.
    rec->scene_open = true;
    ResetGraph(3);
    EXPECT_TRUE(GPU_DisplayMasked());
    EXPECT_TRUE(rec->scene_open);
}

TEST_F(GpuLib, LoadAndStoreClipToVram)
{
    uint16_t px[16];
    for (int i = 0; i < 16; i++)
        px[i] = static_cast<uint16_t>(i + 1);
    struct Case {
        RECT r;
        std::vector<int> at; // x, y, expected value triples
    } cases[] = {
        {{1020, 10, 8, 2}, {1020, 10, 1, 1023, 10, 4, 1020, 11, 9, 1023, 11, 12, 0, 11, 0, 0, 12, 0}},
        {{-2, 0, 4, 1}, {0, 0, 3, 1, 0, 4, 1023, 0, 0}},
        {{0, 511, 2, 3}, {0, 511, 1, 1, 511, 2, 0, 0, 0}},
        {{100, -1, 2, 2}, {100, 0, 3, 101, 0, 4, 100, 511, 0}},
    };
    for (const Case& c : cases) {
        recorder_install();
        // Clipping must not shift the source: rows still advance by the full width. With 8 columns
        // at x = 1020 four are stored, and the second row starts at px[8] = 9. Columns cut on the
        // left are skipped in the source, so x = -2 puts 3 at column 0. Nothing wraps to the
        // opposite edge.
        LoadImage(&c.r, px);
        for (size_t i = 0; i < c.at.size(); i += 3)
            EXPECT_EQ(vram_at(c.at[i], c.at[i + 1]), c.at[i + 2])
                << c.r.x << "," << c.r.y << " at " << c.at[i] << "," << c.at[i + 1];
    }
    // Empty rectangles write nothing and leave VRAM clean.
    recorder_install();
    GPU_SetVRAMDirty(0);
    // Besides zero and negative sizes there are rectangles starting just past the right and bottom
    // edges, and one whose last column is x = -1.
    RECT none[] = {{10, 10, 0, 4}, {10, 10, -3, 4}, {10, 10, 4, -1}, {1024, 0, 4, 4}, {0, 512, 4, 4}, {-8, 0, 8, 1}};
    for (const RECT& r : none)
        LoadImage(&r, px);
    EXPECT_EQ(GPU_VRAMDirty(), 0);

    // StoreImage leaves the part of the buffer outside VRAM as it was.
    vram_set(1022, 3, 0x1111);
    vram_set(1023, 3, 0x2222);
    uint16_t out[4] = {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA};
    RECT r = {1022, 3, 4, 1};
    StoreImage(&r, out);
    EXPECT_EQ(out[0], 0x1111);
    EXPECT_EQ(out[1], 0x2222);
    EXPECT_EQ(out[2], 0xAAAA);
    // The upload happens within LoadImage2. StoreImage and LoadImage2 together account for a
    // single readback sync.
    LoadImage2(&r, out);
    EXPECT_EQ(rec->uploads, 1);
    EXPECT_EQ(rec->readback_syncs, 1);
}

TEST_F(GpuLib, MoveImageOverlapping)
{
    struct Case {
        int dx, dy;
    } cases[] = {{1, 1}, {-1, -1}, {2, 0}, {-2, 0}, {0, 3}, {0, -3}, {3, -2}};
    // The shifts are smaller than the 8 x 8 block, so source and destination overlap in several
    // directions, and a copy in the wrong order would read pixels it had already overwritten. The
    // values 1 to 64 are distinct, so any mix-up shows.
    for (const Case& c : cases) {
        recorder_install();
        int sx = 100, sy = 100;
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                vram_set(sx + x, sy + y, static_cast<uint16_t>(y * 8 + x + 1));
        RECT r = {static_cast<int16_t>(sx), static_cast<int16_t>(sy), 8, 8};
        MoveImage(&r, sx + c.dx, sy + c.dy);
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                ASSERT_EQ(vram_at(sx + c.dx + x, sy + c.dy + y), y * 8 + x + 1)
                    << "move by " << c.dx << "," << c.dy << " at " << x << "," << y;
        EXPECT_EQ(GPU_ReadbackPending(), 1);
    }
    // Source and destination are both clipped.
    recorder_install();
    vram_set(0, 0, 7);
    vram_set(1, 0, 8);
    // Of the three source pixels, x = -1 is outside VRAM and x = 1 would land at 1024, so just the
    // 7 from x = 0 arrives, at 1023.
    RECT r = {-1, 0, 3, 1};
    MoveImage(&r, 1022, 5);
    EXPECT_EQ(vram_at(1023, 5), 7);
    EXPECT_EQ(vram_at(0, 6), 0);
    GPU_SetReadbackPending(0);
    RECT outside = {1024, 0, 3, 3};
    MoveImage(&outside, 0, 0);
    // A move that copies nothing must not raise the readback flag.
    EXPECT_EQ(GPU_ReadbackPending(), 0);
}

TEST_F(GpuLib, ClearImageTouchesTheScreenOnlyOverTheDisplay)
{
    RECT r = {1020, 0, 10, 1};
    ClearImage(&r, 255, 128, 8);
    // Channels drop their low three bits: 255, 128 and 8 become 31, 16 and 1.
    EXPECT_EQ(vram_at(1023, 0), 31 | 16 << 5 | 1 << 10);
    EXPECT_EQ(vram_at(0, 1), 0);
    EXPECT_TRUE(rec->clears.empty());
    // Shares the single pixel (319, 239) with the display, which is enough for a screen clear. The
    // rectangle at x = 320 below shares none.
    RECT touching = {319, 239, 5, 5};
    ClearImage2(&touching, 0, 0, 255);
    ASSERT_EQ(rec->clears.size(), 1u);
    EXPECT_EQ(rec->clears[0].x, 319);
    EXPECT_EQ(rec->clears[0].b, 255);
    RECT beside = {320, 0, 5, 5};
    ClearImage(&beside, 1, 2, 3);
    EXPECT_EQ(rec->clears.size(), 1u);
    RECT negative = {-5, -5, 6, 6};
    ClearImage(&negative, 255, 255, 255);
    // From (-5, -5) with size 6 x 6, just (0, 0) is inside VRAM.
    EXPECT_EQ(vram_at(0, 0), 0x7FFF);
    EXPECT_EQ(vram_at(1, 1), 0);
}

// The display area is (0,0) 320 x 240: a transfer that writes into it is handed to the
// screen, clipped to VRAM, and one beside it is not.
TEST_F(GpuLib, TransfersIntoTheDisplayAreaAreShown)
{
    // 4096 pixels cover the largest load below, 16 x 240 = 3840.
    std::vector<uint16_t> px(64 * 64, 0x1234);
    struct Case {
        const char* what;
        RECT rect;
        bool move; // a MoveImage from (500,300) to the rectangle's place instead of a load
        std::vector<RectCall> shown;
    } cases[] = {
        {"slice inside", {16, 0, 16, 240}, false, {{16, 0, 16, 240}}},
        {"touching the corner", {319, 239, 5, 5}, false, {{319, 239, 5, 5}}},
        {"beside", {320, 0, 5, 5}, false, {}},
        {"below", {0, 240, 16, 16}, false, {}},
        {"cut at the VRAM edge", {-4, -4, 8, 8}, false, {{0, 0, 4, 4}}},
        {"moved in", {10, 20, 30, 40}, true, {{10, 20, 30, 40}}},
        {"moved beside", {400, 20, 30, 40}, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recording& r = recorder_install();
        if (c.move) {
            // The source lies outside the display area, so whether the move is shown depends on
            // the destination alone.
            RECT from = {500, 300, c.rect.w, c.rect.h};
            MoveImage(&from, c.rect.x, c.rect.y);
        } else {
            LoadImage(&c.rect, px.data());
        }
        EXPECT_EQ(r.shown, c.shown);
    }
}

TEST_F(GpuLib, LoadTPageAndCluts)
{
    std::vector<uint16_t> px(64 * 4, 0x1234);
    struct Case {
        int mode, units;
    } cases[] = {{0, 16}, {1, 32}, {2, 64}};
    for (const Case& c : cases) {
        recorder_install();
        EXPECT_EQ(LoadTPage(px.data(), c.mode, 1, 640, 256, 64, 4), GetTPage(c.mode, 1, 640, 256));
        // 64 texels fill 16, 32 or 64 units, depending on the mode. The last loaded unit and the
        // first one beyond it are checked, so a wrong width fails either way.
        EXPECT_EQ(vram_at(640 + c.units - 1, 259), 0x1234);
        EXPECT_EQ(vram_at(640 + c.units, 256), 0);
    }
    std::vector<uint16_t> clut(256, 0x7C00);
    EXPECT_EQ(LoadClut(clut.data(), 0, 480), GetClut(0, 480));
    EXPECT_EQ(vram_at(255, 480), 0x7C00);
    EXPECT_EQ(vram_at(256, 480), 0);
    // LoadClut2 loads 16 entries where LoadClut loads 256, so from x = 16 the last one is at 31.
    EXPECT_EQ(LoadClut2(clut.data(), 16, 481), GetClut(16, 481));
    EXPECT_EQ(vram_at(31, 481), 0x7C00);
    EXPECT_EQ(vram_at(32, 481), 0);
}

TEST(GpuLibTim, ReadTimHeader)
{
    const uint32_t* font = GPU_FontTim();
    TIM_IMAGE t;
    ASSERT_EQ(ReadTimHeader(font, &t), 0);
    const uint8_t* base = reinterpret_cast<const uint8_t*>(font);
    EXPECT_EQ(+t.mode, 8u);
    // An 8-byte file header and a 4-byte block length come before the CLUT rectangle. The CLUT
    // block takes 12 + 16 * 2 = 44 bytes, and the picture block follows with the same layout.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(t.crect), base + 12);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(t.caddr), base + 20);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(t.prect), base + 8 + 44 + 4);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(t.paddr), base + 8 + 44 + 12);
    RECT pr;
    memcpy(&pr, t.prect, sizeof pr);
    EXPECT_EQ(+pr.w, 32);
    EXPECT_EQ(+pr.h, 32);
    // The picture is 2112 bytes in all.
    EXPECT_EQ(base + 2112, reinterpret_cast<const uint8_t*>(t.paddr) + 2048);

    // A 16-bit picture without CLUT at an odd 4-byte offset.
    uint32_t raw[16] = {};
    // Without a CLUT block the picture's rectangle follows at 8 + 4 = 12 bytes. caddr becomes null
    // as the sign of a missing CLUT, while crect is not written.
    uint32_t* tim = &raw[1];
    tim[0] = 0x10;
    tim[1] = 2;
    TIM_IMAGE u;
    memset(&u, 0xAB, sizeof u);
    RECT* untouched = u.crect;
    ASSERT_EQ(ReadTimHeader(tim, &u), 0);
    EXPECT_EQ(+u.caddr, nullptr);
    EXPECT_EQ(+u.crect, untouched);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(u.prect), reinterpret_cast<uint8_t*>(tim) + 12);

    TIM_IMAGE w;
    memset(&w, 0xCD, sizeof w);
    TIM_IMAGE before = w;
    // A wrong low byte returns 1. With that byte right but the next one nonzero, as in 0x110, the
    // result is 2. Neither failure may alter the output structure.
    tim[0] = 0x11;
    EXPECT_EQ(ReadTimHeader(tim, &w), 1);
    tim[0] = 0x110;
    EXPECT_EQ(ReadTimHeader(tim, &w), 2);
    EXPECT_EQ(memcmp(&w, &before, sizeof w), 0);
}

// The texel of the font picture at (tx, ty) of its 128 x 32.
int font_texel(int x, int y, int tx, int ty)
{
    // Four 4-bit texels share a unit, the lowest nibble leftmost: tx = 5 reads the second unit,
    // shifted by 4.
    uint16_t unit = vram_at(x + tx / 4, y + ty);
    return (unit >> (4 * (tx % 4))) & 15;
}

TEST_F(GpuLib, FntLoadPlacesPictureAndClut)
{
    FntLoad(960, 256);
    // The CLUT sits right below the 32-row picture, at 256 + 32 = 288.
    EXPECT_EQ(vram_at(960, 288), 0x0000);
    EXPECT_EQ(vram_at(961, 288), 0xFFFF);
    EXPECT_EQ(vram_at(962, 288), 0x0000);
    EXPECT_EQ(rec->readback_syncs, 2);
    // '!' (glyph 0): a column at texel x 3, rows 0-4 and 6.
    EXPECT_EQ(font_texel(960, 256, 3, 0), 1);
    EXPECT_EQ(font_texel(960, 256, 3, 5), 0);
    EXPECT_EQ(font_texel(960, 256, 3, 6), 1);
    EXPECT_EQ(font_texel(960, 256, 0, 0), 0);
    // 'T' (glyph 51): row 2, column 3 of the glyph grid; top bar across five texels.
    for (int i = 1; i <= 5; i++)
        EXPECT_EQ(font_texel(960, 256, 3 * 8 + i, 3 * 8), 1);
    // Cells are 8 texels wide, 16 to a row, so 51 = 3 * 16 + 3 puts the glyph at texel (24, 24).
    // Its leftmost column is blank.
    EXPECT_EQ(font_texel(960, 256, 3 * 8, 3 * 8), 0);
}

struct SpriteAt {
    int x, y, u, v;
};

// Sprites drawn by the last flush: the first vertex of each quad (six vertices).
std::vector<SpriteAt> drawn_sprites(const Recording& r)
{
    std::vector<SpriteAt> out;
    for (size_t b = 0; b < r.drawn.size(); b++) {
        // Leaves out untextured batches such as a stream's background, which use the white
        // texture.
        if (r.drawn[b].texture != RECORDER_VRAM_TEXTURE)
            continue;
        const std::vector<Vertex>& v = r.drawn_vertices[b];
        for (size_t i = 0; i + 5 < v.size(); i += 6)
            out.push_back({v[i].x, v[i].y, v[i].u, v[i].v});
    }
    return out;
}

TEST_F(GpuLib, FntFlushLaysOutSprites)
{
    FntLoad(960, 256);
    ASSERT_EQ(FntOpen(16, 16, 256, 200, 0, 64), 0);
    // The newline counts as a stored character, though it yields no sprite.
    EXPECT_EQ(FntPrint("ab\ncd"), 5);
    FntFlush(0);
    std::vector<SpriteAt> s = drawn_sprites(*rec);
    ASSERT_EQ(s.size(), 4u);
    // 'A' is glyph 32: u = 0, v = 16.
    const SpriteAt want[] = {{16, 16, 0, 16}, {24, 16, 8, 16}, {16, 24, 16, 16}, {24, 24, 24, 16}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(s[i].x, want[i].x) << i;
        EXPECT_EQ(s[i].y, want[i].y) << i;
        EXPECT_EQ(s[i].u, want[i].u) << i;
        EXPECT_EQ(s[i].v, want[i].v) << i;
    }
    const Vertex& v0 = rec->drawn_vertices[0][0];
    EXPECT_EQ(v0.clut, GetClut(960, 288));
    // The mask keeps the page position, rate and mode and leaves out the flag bits above them.
    EXPECT_EQ(v0.page & 0x1FF, GetTPage(0, 0, 960, 256));
    EXPECT_EQ(v0.r, 128);
    EXPECT_EQ(+GPU_ActiveDrawEnv()->dfe, 1);

    // A space and codes without a glyph advance without a sprite; text was emptied.
    rec->drawn.clear();
    // Both lists are cleared together because drawn_sprites pairs them by index.
    rec->drawn_vertices.clear();
    // The literal is split so that the c is not read as a further hex digit of the escape. Six
    // characters at 8 pixels each put it at 16 + 5 * 8 = 56.
    FntPrint("a b{\xff"
             "c");
    FntFlush(0);
    s = drawn_sprites(*rec);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].x, 16);
    EXPECT_EQ(s[1].x, 32);
    EXPECT_EQ(s[2].x, 56);
}

TEST_F(GpuLib, FntFlushWrapsAndEnds)
{
    FntLoad(960, 256);
    FntOpen(16, 16, 24, 16, 0, 64);
    FntPrint("abcdefg");
    FntFlush(0);
    std::vector<SpriteAt> s = drawn_sprites(*rec);
    // Three characters a line (x - 16 >= 17 breaks), two lines (y - 16 >= 9 ends).
    ASSERT_EQ(s.size(), 6u);
    EXPECT_EQ(s[2].x, 32);
    EXPECT_EQ(s[3].x, 16);
    EXPECT_EQ(s[3].y, 24);
}

TEST_F(GpuLib, FntPrintStopsAtCapacity)
{
    FntLoad(960, 256);
    FntOpen(0, 0, 320, 240, 0, 4);
    // The result is the number of characters the stream now holds, not the number just added. Text
    // beyond the capacity of 4 is cut off.
    EXPECT_EQ(FntPrint("abcdef"), 4);
    EXPECT_EQ(FntPrint("x"), 4);
    EXPECT_EQ(FntPrint("%s", ""), 4);
    FntFlush(0);
    EXPECT_EQ(drawn_sprites(*rec).size(), 4u);
    EXPECT_EQ(FntPrint("ab"), 2);
    // Two characters are held already, so the five digits are cut to fill the remaining two
    // places.
    EXPECT_EQ(FntPrint("%d", 12345), 4);
}

TEST_F(GpuLib, FntOpenStreamTable)
{
    FntLoad(960, 256);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(FntOpen(0, 8 * i, 100, 8, 0, 8), i);
    // The table has eight streams, and a ninth open fails with -1. FntLoad below empties it, after
    // which printing and flushing find no stream.
    EXPECT_EQ(FntOpen(0, 0, 100, 8, 0, 8), -1);
    // Printing goes to the most recent stream, whose background comes first.
    FntLoad(960, 256);
    EXPECT_EQ(FntPrint("x"), -1);
    EXPECT_EQ(FntFlush(0), nullptr);
    FntOpen(0, 0, 100, 100, 2, 8);
    FntPrint("A");
    FntFlush(0);
    ASSERT_EQ(rec->drawn.size(), 2u);
    // The stream's background is a tile of its own, drawn before the text so that the letters end
    // up on top. Its mode of 2 makes it blend.
    EXPECT_EQ(rec->drawn[0].texture, RECORDER_WHITE_TEXTURE);
    EXPECT_NE(rec->drawn[0].blend_mode, 0);
    EXPECT_EQ(SetDumpFnt(0), 0);
}

} // namespace

namespace {

int g_partial_draws;
void partial_draw_split(const Split*) { g_partial_draws++; }

// The library runs on the stand-in table, and a table that fills only some entries keeps
// the stand-in's for the rest.
TEST(GpuLibBackend, StandinAndPartialTables)
{
    recorder_install();
    GPU_SetBackend(nullptr);
    EXPECT_EQ(GPU_Backend()->DrawSplit, GPU_StandinBackend()->DrawSplit);
    PacketList ot;
    ot.add({0x60FF0000, xy(0, 0), xy(4, 4)});
    DrawOTag(reinterpret_cast<HostTag*>(ot.first()));
    EXPECT_EQ(GPU_SplitCount(), 0);

    GpuBackend partial = {};
    partial.DrawSplit = partial_draw_split;
    GPU_SetBackend(&partial);
    g_partial_draws = 0;
    ResetGraph(1); // ends the stand-in's scene
    DrawOTag(reinterpret_cast<HostTag*>(ot.first()));
    EXPECT_EQ(g_partial_draws, 1);
    EXPECT_EQ(GPU_Backend()->BeginScene, GPU_StandinBackend()->BeginScene);
    GPU_SetBackend(nullptr);
}

} // namespace
