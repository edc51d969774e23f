// TMD models through a test-side TMD builder.
#include "gs_test_kit.h"

#include "console/gs/hooks.h"
#include "console/gs/identity.h"
#include "console/gte/gte.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Builds small TMD models in memory, sorts them with GsSortObject4 and compares the packets found
// in the ordering table word by word. place() copies the built words to host memory or into a test
// arena, then maps and links them; sort_model() adds the sort and returns what the table draws.
// Projection, light and fog are global state, so the fixture resets it and sets a plain camera
// before each test, and a test makes its own changes after that. Further tests cover damaged
// tables, the model recording hook and packet identities.
constexpr uint32_t kBase = 0x80000000u;
constexpr size_t kArenaBytes = 0x400000;
// Bits of a primitive's flag byte. An unlit primitive carries no normal indices, so this bit also
// changes how its words are laid out.
constexpr uint32_t kUnlit = 1, kDoubleSided = 2, kPerVertex = 4;
// Bits of a primitive's mode byte, which the GPU packet code shares: a textured quad is 0x20 + 8 +
// 4 = 0x2C both in the model and in the top byte of its first packet word.
constexpr int kPoly = 0x20, kGouraud = 0x10, kQuad = 8, kTextured = 4;

// One static block serves the whole run, so its contents outlive a test and a mapped model can
// still be inspected after sort_model() has returned.
uint8_t* test_arena()
{
    alignas(64) static uint8_t arena[kArenaBytes];
    return arena;
}

// H 1000, identity rotation, translation (0, 0, 1000): a vertex (x, y, 0) lands on (x, y).
void camera(int x = 0, int y = 0, int z = 1000)
{
    GsSetProjection(1000);
    MATRIX m;
    GsMatrixIdentity(&m);
    m.t[0] = x;
    m.t[1] = y;
    m.t[2] = z;
    GsSetLsMatrix(&m);
}

// One grey light shining along +z (onto normals facing the eye), no ambient light.
void light_along_z(int grey)
{
    // The direction is opposite to the normals of square(), which point along -z, so a normal of
    // length 4096 receives the full light.
    GsF_LIGHT light = {0, 0, 1000, static_cast<uint8_t>(grey), static_cast<uint8_t>(grey), static_cast<uint8_t>(grey)};
    GsSetFlatLight(0, &light);
    MATRIX identity;
    GsMatrixIdentity(&identity);
    GsSetLightMatrix(&identity);
    GsSetAmbient(0, 0, 0);
    camera();
}

// A front-facing triangle (0,0), (100,0), (0,100) and one more corner (100,100).
TmdBuilder square()
{
    // Corner order decides the facing: 0, 1, 2 faces the eye and 0, 2, 1 faces away. There are
    // four vertices and two normals, so vertex index 4 and normal index 2 are the first ones out
    // of range.
    TmdBuilder b;
    b.vertex(0, 0, 0);
    b.vertex(100, 0, 0);
    b.vertex(0, 100, 0);
    b.vertex(100, 100, 0);
    b.normal(0, 0, -4096);
    // Half the length of a unit normal (4096 is 1.0), so it gives half the light and makes
    // differences between corners visible.
    b.normal(0, 0, -2048);
    return b;
}

// A copy of a built TMD in host memory or in the test arena, mapped and linked.
struct Model {
    // Points at word 1 of the TMD, either in host or in the arena. A Model must not be copied once
    // placed: the copy's pointer would still lead into the first one's vector.
    uint32_t* flags = nullptr;
    std::vector<uint32_t> host;
    GsDOBJ2 object = {};
};

void place(Model& m, const std::vector<uint32_t>& words, bool in_arena, uint32_t attribute = 0)
{
    if (in_arena) {
        // The offset of 0x1000 keeps the model away from the arena's start, so an address computed
        // without it shows up as wrong.
        uint32_t* at = reinterpret_cast<uint32_t*>(test_arena() + 0x1000);
        memcpy(at, words.data(), words.size() * 4);
        m.flags = at + 1;
    } else {
        m.host = words;
        m.flags = m.host.data() + 1;
    }
    GsMapModelingData(m.flags);
    // Two words past the flags, after the object count, the first seven-word object record begins.
    GsLinkObject4(m.flags + 2, &m.object, 0);
    m.object.attribute = attribute;
}

// Places a fresh copy of the model, sorts it once and returns the drawn packets. Pass a table in
// ot to ask afterwards which entry a packet went to; otherwise a local table of 1024 entries is
// used and gone on return. A table passed in twice would return the packets of both sorts.
std::vector<Drawn> sort_model(const std::vector<uint32_t>& words, uint32_t attribute = 0, bool in_arena = false,
                              TestOt* ot = nullptr)
{
    Model m;
    place(m, words, in_arena, attribute);
    TestOt own(10);
    TestOt& t = ot ? *ot : own;
    GsSortObject4(&m.object, &t.ot, 0, nullptr);
    return t.drawn();
}

struct Fixture : testing::Test {
    void SetUp() override
    {
        // The reset comes first so that nothing it clears can undo the arena and camera set after
        // it.
        gs_test_reset();
        GsSetArenaBase(test_arena(), kArenaBytes, kBase);
        camera();
    }
};

using GsTmd = Fixture;

TEST_F(GsTmd, UnlitFlatTriangleGivesItsPacketAtItsDepth)
{
    TmdBuilder b = square();
    b.primitive(kPoly, kUnlit, {rgb(10, 20, 30), pair16(0, 1), pair16(2, 0)});
    TestOt t(10);
    std::vector<Drawn> d = sort_model(b.build(), 0, false, &t);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].words, (std::vector<uint32_t> {0x201E140Au, pack_xy(0, 0), pack_xy(100, 0), pack_xy(0, 100)}));
    // All three corners have depth 1000, which sums to 3000. 341 * 3000 = 1023000, and shifted
    // right by 12 that is entry 249, about a quarter of the mean depth.
    EXPECT_EQ(t.entry_of(d[0].packet), 341 * 3000 >> 12);
}

TEST_F(GsTmd, SingleSidedBackFacesAreCulledUnlessDoubleSided)
{
    // A polygon of no area (two corners on one vertex) counts as facing away.
    struct Case {
        const char* what;
        uint32_t corners01, corners2;
    } cases[] = {{"back face", pair16(0, 2), pair16(1, 0)}, {"zero area", pair16(0, 1), pair16(1, 0)}};
    for (const Case& c : cases) {
        // Each shape is tried both ways: single-sided it gives no packet, double-sided it gives
        // one, even when its area is zero.
        for (uint32_t flag : {kUnlit, kUnlit | kDoubleSided}) {
            TmdBuilder b = square();
            b.primitive(kPoly, flag, {rgb(1, 2, 3), c.corners01, c.corners2});
            EXPECT_EQ(sort_model(b.build()).size(), (flag & kDoubleSided) ? 1u : 0u) << c.what << " " << flag;
        }
    }
}

TEST_F(GsTmd, WordCountMustMatchThePrimitiveAndIsReportedOnce)
{
    TmdBuilder b = square();
    uint32_t tex[4] = {pair16(0x0800, 0x7FC0), pair16(0x1F08, 0x0015), pair16(0x0008, 0), pair16(0x1F1F, 0)};
    // Four texture words, one colour and two words of vertex pairs make the 7 words expected for
    // this mode and flag.
    std::vector<uint32_t> words = {tex[0], tex[1], tex[2], tex[3], rgb(128, 128, 128), pair16(0, 1), pair16(2, 3)};
    b.primitive(kPoly | kQuad | kTextured, kUnlit, words);
    std::vector<uint32_t> longer = words;
    // One word too many is enough to drop the primitive. Two such primitives follow, so the single
    // line on stderr shows that a repeated mismatch is not reported again.
    longer.push_back(0);
    b.primitive(kPoly | kQuad | kTextured, kUnlit, longer);
    b.primitive(kPoly | kQuad | kTextured, kUnlit, longer);
    testing::internal::CaptureStderr();
    std::vector<Drawn> d = sort_model(b.build());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "libgs: TMD packet mode 2c flag 01: 8 words, expected 7\n");
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].words,
              (std::vector<uint32_t> {0x2C808080u, pack_xy(0, 0), tex[0], pack_xy(100, 0), tex[1], pack_xy(0, 100),
                                      0x0008, pack_xy(100, 100), 0x1F1F}));
}

TEST_F(GsTmd, LitFlatTriangleThroughTheLightAndWithLightingOff)
{
    light_along_z(128);
    TmdBuilder b = square();
    // A lit flat triangle lists its normal ahead of the vertices: normal 0, then vertices 0, 1 and
    // 2.
    b.primitive(kPoly, 0, {rgb(200, 100, 50), pair16(0, 0), pair16(1, 2)});
    std::vector<Drawn> lit = sort_model(b.build());
    ASSERT_EQ(lit.size(), 1u);
    // Light of 128 out of 255 halves each channel: 200, 100, 50 become 100, 50, 25.
    EXPECT_EQ(lit[0].words[0], 0x20000000u | rgb(100, 50, 25));
    std::vector<Drawn> plain = sort_model(b.build(), 1u << 6);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].words[0], 0x20000000u | rgb(200, 100, 50));

    // Depth cueing chosen by the object (bits 5 and 3), with fog at full strength: the far
    // colour; chosen by the global mode likewise.
    GsFOGPARAM fog = {0, 0, 0x1000000, 10, 20, 30};
    GsSetFogParam(&fog);
    camera();
    for (uint32_t attribute : {1u << 5 | 1u << 3, 0u}) {
        // The first pass asks for fog through the object with the global mode off, the second
        // through the global mode alone. That leaves the global mode at 1, which the unfogged
        // check after the loop needs to prove that bit 5 overrides it.
        GsSetLightMode(attribute ? 0 : 1);
        std::vector<Drawn> fogged = sort_model(b.build(), attribute);
        ASSERT_EQ(fogged.size(), 1u);
        // The GTE's interpolation toward the far colour ends one step short of it.
        uint32_t c = fogged[0].words[0];
        EXPECT_EQ(c >> 24, 0x20u);
        EXPECT_NEAR(c & 0xFF, 10, 1) << attribute;
        EXPECT_NEAR(c >> 8 & 0xFF, 20, 1) << attribute;
        EXPECT_NEAR(c >> 16 & 0xFF, 30, 1) << attribute;
    }
    // Bit 5 without bit 3 lights without fog whatever the global mode.
    std::vector<Drawn> unfogged = sort_model(b.build(), 1u << 5);
    EXPECT_EQ(unfogged.at(0).words[0], 0x20000000u | rgb(100, 50, 25));
}

TEST_F(GsTmd, LitTexturedGouraudQuadLightsGreyPerVertex)
{
    light_along_z(255);
    TmdBuilder b = square();
    uint32_t tex[4] = {pair16(0, 0x1234), pair16(0x20, 0x0016), pair16(0x2000, 0x5555), pair16(0x2020, 0x6666)};
    // Each index pair is a normal and then a vertex, so corners 0 and 3 use the full normal and
    // corners 1 and 2 the half one. The mode adds up to 0x3E, the top byte of the packet's first
    // word.
    b.primitive(kPoly | kGouraud | kQuad | kTextured | 2, 0,
                {tex[0], tex[1], tex[2], tex[3], pair16(0, 0), pair16(1, 1), pair16(1, 2), pair16(0, 3)});
    std::vector<Drawn> d = sort_model(b.build(), 1u << 30);
    ASSERT_EQ(d.size(), 1u);
    // Normal (0, 0, -1) gives the full grey 0x808080, (0, 0, -1/2) half of it.
    EXPECT_EQ(d[0].words,
              (std::vector<uint32_t> {0x3E808080u, pack_xy(0, 0), tex[0], 0x404040, pack_xy(100, 0), tex[1], 0x404040,
                                      pack_xy(0, 100), 0x2000, 0x808080, pack_xy(100, 100), 0x2020}));
}

TEST_F(GsTmd, UnlitPerVertexColoursMakeAGouraudPolygon)
{
    TmdBuilder b = square();
    // The mode has no Gouraud bit; the flag alone brings three colours and turns code 0x20 into
    // 0x30.
    b.primitive(kPoly, kUnlit | kPerVertex, {rgb(1, 1, 1), rgb(2, 2, 2), rgb(3, 3, 3), pair16(0, 1), pair16(2, 0)});
    std::vector<Drawn> d = sort_model(b.build());
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(
        d[0].words,
        (std::vector<uint32_t> {0x30010101u, pack_xy(0, 0), 0x020202, pack_xy(100, 0), 0x030303, pack_xy(0, 100)}));
}

TEST_F(GsTmd, DepthClampsToTheTable)
{
    TmdBuilder b = square();
    b.primitive(kPoly, kUnlit, {rgb(1, 2, 3), pair16(0, 1), pair16(2, 0)});
    // The triangle's depth entry is 249, far past the 16 entries of this table, so it lands in the
    // last one, 15.
    TestOt small(4);
    sort_model(b.build(), 0, false, &small);
    ASSERT_EQ(small.drawn().size(), 1u);
    EXPECT_EQ(small.entry_of(small.drawn()[0].packet), 15);
    // With offset 1000 the entry would be 249 - 1000, below zero, so it is held at 0.
    TestOt offset(4, 1000);
    sort_model(b.build(), 0, false, &offset);
    EXPECT_EQ(offset.entry_of(offset.drawn()[0].packet), 0);
}

TEST_F(GsTmd, HostAndArenaCopiesDrawTheSame)
{
    TmdBuilder b = square();
    b.primitive(kPoly | kQuad, kUnlit, {rgb(9, 8, 7), pair16(0, 1), pair16(2, 3)});
    b.primitive(kPoly, 0, {rgb(200, 100, 50), pair16(1, 0), pair16(1, 2)});
    b.primitive(0x40, 0, {rgb(1, 1, 1), pair16(0, 1)}); // a line: skipped
    b.primitive(kPoly | kGouraud, 0, {rgb(50, 50, 50), pair16(0, 0), pair16(1, 1), pair16(0, 2)});
    std::vector<uint32_t> words = b.build();
    std::vector<Drawn> host = sort_model(words, 0, false);
    std::vector<Drawn> arena = sort_model(words, 0, true);
    ASSERT_EQ(host.size(), 3u);
    ASSERT_EQ(arena.size(), host.size());
    for (size_t i = 0; i < host.size(); i++)
        EXPECT_EQ(arena[i].words, host[i].words) << i;

    // The arena copy holds console addresses, the host copy offsets from its own record.
    const uint32_t* mapped = reinterpret_cast<const uint32_t*>(test_arena() + 0x1000);
    // Bit 0 of the flags marks the tables as mapped. It is what a second mapping can go by.
    EXPECT_EQ(mapped[1] & 1, 1u);
    // Table offsets count from the object record, 12 bytes into the TMD, and the TMD lies 0x1000
    // into the arena, hence the two terms added to the base.
    EXPECT_EQ(mapped[3], kBase + 0x1000 + 12 + words[3]);
    Model m;
    place(m, words, false);
    EXPECT_EQ(m.host[3], words[3]);
    uint32_t before[7];
    memcpy(before, m.flags + 2, sizeof before);
    // Mapping again must leave the seven words of the record alone; adding the base a second time
    // would move its tables.
    GsMapModelingData(m.flags);
    EXPECT_EQ(memcmp(before, m.flags + 2, sizeof before), 0);
}

TEST_F(GsTmd, BadIndicesAndTablesDrawLessAndReadNothingOutside)
{
    TmdBuilder b = square();
    // The bad primitives come first on purpose: the good one after them is drawn only if the walk
    // skips each by its length and goes on.
    b.primitive(kPoly, kUnlit, {rgb(1, 1, 1), pair16(0, 1), pair16(4, 0)}); // vertex 4 of 4
    b.primitive(kPoly, 0, {rgb(2, 2, 2), pair16(2, 0), pair16(1, 2)}); // normal 2 of 2
    b.primitive(kPoly, kUnlit, {rgb(3, 3, 3), pair16(0, 1), pair16(2, 0)}); // good
    std::vector<uint32_t> words = b.build();
    std::vector<Drawn> d = sort_model(words);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].words[0] & 0xFFFFFF, rgb(3, 3, 3));

    // With lighting off the normal is not read, so the second primitive draws.
    EXPECT_EQ(sort_model(words, 1u << 6).size(), 2u);

    // Vertex table pointing outside the arena: nothing drawn.
    std::vector<uint32_t> outside = words;
    // Together with the base and the record's position this passes 32 bits; kept as a 32-bit word
    // it would be 0xF0C, below the arena's base.
    outside[3] = 0x7FFFFF00;
    EXPECT_TRUE(sort_model(outside, 0, true).empty());
}

TEST_F(GsTmd, TablesAndWalksStopAtTheEndOfTheirData)
{
    TmdBuilder b = square();
    b.primitive(kPoly, kUnlit, {rgb(3, 3, 3), pair16(0, 1), pair16(2, 0)});
    std::vector<uint32_t> words = b.build();
    // Both counts are far larger than the data, so a reader that believed them would run past the
    // arena.
    words[4] = 0x10000; // claimed vertex count
    words[8] = 100000; // claimed primitive count

    // At the very end of the arena the walk stops at its end.
    size_t at = kArenaBytes - words.size() * 4;
    // The last word of the model is the last word of the arena. place() can't be used here because
    // it writes at a fixed offset.
    uint32_t* end = reinterpret_cast<uint32_t*>(test_arena() + at);
    memcpy(end, words.data(), words.size() * 4);
    GsMapModelingData(end + 1);
    GsDOBJ2 object = {};
    GsLinkObject4(end + 3, &object, 0);
    TestOt t(10);
    GsSortObject4(&object, &t.ot, 0, nullptr);
    EXPECT_EQ(t.drawn().size(), 1u);

    // An object table claiming more objects than the data holds maps only what is there:
    // the one object before the arena's end.
    std::vector<uint32_t> many(words);
    many[2] = 1000;
    // Copying afresh restores the unmapped flags and offsets, which the first mapping changed in
    // place.
    memcpy(end, many.data(), many.size() * 4);
    GsMapModelingData(end + 1);
    EXPECT_NE(end[3], words[3]);
    // Words 3 and 5 are the offsets of the vertex and normal tables. Equal shifts show that both
    // were mapped, and from the same record.
    EXPECT_EQ(end[3] - words[3], end[5] - words[5]) << "the object's tables moved by one base";
}

struct ModelCall {
    const void* packet;
    int count;
    // Room for the four corners of a quad; a triangle fills three and leaves the last at zero.
    int16_t model[4][3];
    uint32_t sxy[4];
    int32_t rotation[9], translation[3];
    int h;
    int32_t ofx, ofy;
};
// The hook has no parameter for a caller's context, so its calls are gathered in a global that a
// test clears before sorting.
std::vector<ModelCall> g_models;

void record_model(const void* packet, int count, const int16_t (*model)[3], const uint32_t* sxy,
                  const int32_t rotation[9], const int32_t translation[3], int h, int32_t ofx, int32_t ofy)
{
    // The values are matched to the fields by position, with the four arrays left zero and copied
    // below, so reordering ModelCall means changing this line too. The count must not exceed 4, or
    // the copies overrun the arrays.
    ModelCall c = {packet, count, {}, {}, {}, {}, h, ofx, ofy};
    memcpy(c.model, model, sizeof(int16_t) * 3 * count);
    memcpy(c.sxy, sxy, 4 * count);
    memcpy(c.rotation, rotation, sizeof c.rotation);
    memcpy(c.translation, translation, sizeof c.translation);
    g_models.push_back(c);
}

TEST_F(GsTmd, EachPolygonIsRecordedWithItsTransformAndIdentity)
{
    // Starting from the hooks in force and replacing just one keeps the others working as before.
    GsNeighbours n = *GsGetNeighbours();
    n.record_model = record_model;
    GsSetNeighbours(&n);
    camera(5, -3, 1000);
    TmdBuilder b = square();
    b.primitive(0x40, 0, {rgb(1, 1, 1), pair16(0, 1)});
    b.primitive(kPoly | kQuad, kUnlit, {rgb(9, 8, 7), pair16(0, 1), pair16(2, 3)});
    Model m;
    place(m, b.build(), false);
    TestOt t(10);
    g_models.clear();
    GsSortObject4(&m.object, &t.ot, 0, nullptr);
    ASSERT_EQ(g_models.size(), 1u);
    const ModelCall& c = g_models[0];
    std::vector<Drawn> d = t.drawn();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(c.packet, d[0].packet);
    EXPECT_EQ(c.count, 4);
    EXPECT_EQ(c.model[3][0], 100);
    EXPECT_EQ(c.model[3][1], 100);
    // Vertex (100, 100, 0) moves by (5, -3, 1000); with H equal to the depth the division changes
    // nothing, giving (105, 97).
    EXPECT_EQ(c.sxy[3], pack_xy(105, 97));
    EXPECT_EQ(c.rotation[0], 4096);
    EXPECT_EQ(c.rotation[1], 0);
    EXPECT_EQ(c.translation[0], 5);
    EXPECT_EQ(c.translation[1], -3);
    EXPECT_EQ(c.translation[2], 1000);
    EXPECT_EQ(c.h, 1000);
    // The object's identity mixed with the primitive's index (1, counting the line).
    GsSetSwapCount(GsGetSwapCount());
    EXPECT_NE(vorl_smooth_packet_id(d[0].packet), 0u);
    EXPECT_EQ(vorl_smooth_packet_kind(d[0].packet), 0);
    // After the walk no identity is current.
    EXPECT_EQ(vorl_smooth_packet_id(GsAllocPacket(16)), 0u);
    GsSetNeighbours(nullptr);
}

TEST_F(GsTmd, ObjectIdentityFollowsTheRecordAcrossFrames)
{
    TmdBuilder b = square();
    b.primitive(kPoly, kUnlit, {rgb(3, 3, 3), pair16(0, 1), pair16(2, 0)});
    b.primitive(kPoly, kUnlit, {rgb(4, 4, 4), pair16(1, 3), pair16(2, 0)});
    // One Model serves both frames because the identity follows the record's address. sort_model()
    // would place a new one for each call.
    Model m;
    place(m, b.build(), false);
    std::vector<uint64_t> ids[2];
    for (auto& frame : ids) {
        GsSetWorkBase(0x1000);
        TestOt t(10);
        GsSortObject4(&m.object, &t.ot, 0, nullptr);
        for (const Drawn& d : t.drawn())
            frame.push_back(vorl_smooth_packet_id(d.packet));
        GsSwapDispBuff();
    }
    ASSERT_EQ(ids[0].size(), 2u);
    EXPECT_NE(ids[0][0], ids[0][1]);
    EXPECT_EQ(ids[0], ids[1]);
}

TEST_F(GsTmd, HiddenObjectsSortNothing)
{
    TmdBuilder b = square();
    b.primitive(kPoly, kUnlit, {rgb(3, 3, 3), pair16(0, 1), pair16(2, 0)});
    EXPECT_TRUE(sort_model(b.build(), 1u << 31).empty());
}

} // namespace
