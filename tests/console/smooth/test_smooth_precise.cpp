// In-between images of 3D objects: TMD polygons and GTE-projected vertices re-projected
// along the rigid motion between their two transforms.
#include "tests/console/smooth/smooth_fixture.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kH = 256;
constexpr int kOfx = 160, kOfy = 120;

const int16_t kTriangle[3][3] = {{100, 0, 0}, {0, 100, 0}, {0, 0, 100}};
const int16_t kQuad[4][3] = {{-80, -40, 0}, {80, -40, 0}, {-80, 40, 30}, {80, 40, 30}};

struct Pose {
    double angle; // about the y axis, degrees
    int32_t tx, ty, tz;
};

void rotation_y(double degrees, int32_t r[9])
{
    double a = degrees * kPi / 180;
    int32_t c = static_cast<int32_t>(std::lround(4096 * std::cos(a)));
    int32_t s = static_cast<int32_t>(std::lround(4096 * std::sin(a)));
    int32_t m[9] = {c, 0, s, 0, 4096, 0, -s, 0, c};
    std::copy(m, m + 9, r);
}

// Screen position of a model vertex, in double precision.
void project(const int16_t m[3], Pose p, double* sx, double* sy)
{
    double a = p.angle * kPi / 180;
    double x = std::cos(a) * m[0] + std::sin(a) * m[2] + p.tx;
    double y = m[1] + p.ty;
    double z = -std::sin(a) * m[0] + std::cos(a) * m[2] + p.tz;
    *sx = kOfx + kH * x / z;
    *sy = kOfy + kH * y / z;
}

// One sorted TMD polygon: its transform recorded as the graphics library does, then
// parsed from its packet (quads as triangles 0 1 2 and 1 2 3).
TestPrim model_polygon(const void* packet, const int16_t (*model)[3], int count, Pose pose, int u = 0)
{
    int32_t r[9], t[3] = {pose.tx, pose.ty, pose.tz};
    rotation_y(pose.angle, r);
    uint32_t sxy[4];
    Vertex corners[4] = {};
    for (int k = 0; k < count; k++) {
        double sx, sy;
        project(model[k], pose, &sx, &sy);
        int x = static_cast<int>(std::floor(sx)), y = static_cast<int>(std::floor(sy));
        sxy[k] = (static_cast<uint32_t>(x) & 0xFFFF) | static_cast<uint32_t>(y) << 16;
        corners[k].x = static_cast<int16_t>(x);
        corners[k].y = static_cast<int16_t>(y);
        corners[k].u = static_cast<uint8_t>(u);
        corners[k].v = static_cast<uint8_t>(u);
    }
    vorl_smooth_record_model(packet, count, model, sxy, r, t, kH, kOfx << 16, kOfy << 16);
    TestPrim prim {packet, {}};
    if (count == 3)
        prim.vertices = {corners[0], corners[1], corners[2]};
    else
        prim.vertices = {corners[0], corners[1], corners[2], corners[1], corners[2], corners[3]};
    return prim;
}

double position(const Vertex& v, int axis) { return axis == 0 ? v.x + v.frac_x / 128.0 : v.y + v.frac_y / 128.0; }

uint64_t storage[4][16];
const void* const kPacket = storage[0];

class SmoothPrecise3D : public SmoothTest {
protected:
    void two_frames(const int16_t (*model)[3], int count, Pose a, Pose b, int u = 0)
    {
        vorl_smooth_frame_begin();
        std::vector<TestPrim> first = {model_polygon(kPacket, model, count, a, u)};
        record_flush(first);
        vorl_smooth_frame_end();
        vorl_smooth_frame_begin();
        std::vector<TestPrim> second = {model_polygon(kPacket, model, count, b, u)};
        record_flush(second);
    }
    const std::vector<Vertex>& older() { return smooth_older()->groups[0].vertices; }
    const std::vector<Vertex>& newer() { return smooth_current()->groups[0].vertices; }
};

TEST_F(SmoothPrecise3D, TurningModelTurnsHalfWay)
{
    struct Case {
        const char* name;
        const int16_t (*model)[3];
        int count;
        const int* order;
    };
    static const int tri[] = {0, 1, 2}, quad[] = {0, 1, 2, 1, 2, 3};
    Case cases[] = {{"triangle", kTriangle, 3, tri}, {"quad", kQuad, 4, quad}};
    for (const Case& c : cases) {
        SetUp();
        two_frames(c.model, c.count, {0, 0, 0, 1000}, {90, 0, 0, 1000});
        ASSERT_EQ(smooth_current()->groups[0].entries.at(0).precise, 0) << c.name;
        ASSERT_EQ(vorl_smooth_draw_between(0.5f), 1);
        const std::vector<Vertex>& v = image();
        int n = c.count == 3 ? 3 : 6;
        ASSERT_EQ(v.size(), static_cast<size_t>(n));
        bool apart_from_blend = false;
        for (int i = 0; i < n; i++) {
            double sx, sy;
            project(c.model[c.order[i]], {45, 0, 0, 1000}, &sx, &sy);
            EXPECT_NEAR(position(v[i], 0), sx, 1.0) << c.name << " vertex " << i;
            EXPECT_NEAR(position(v[i], 1), sy, 1.0) << c.name << " vertex " << i;
            double blend = (older()[i].x + newer()[i].x) / 2.0;
            apart_from_blend |= std::fabs(blend - sx) > 2;
        }
        // A straight blend on screen would have cut the corner.
        EXPECT_TRUE(apart_from_blend) << c.name;
    }
}

TEST_F(SmoothPrecise3D, ScrewMotionFollowsTurnAndSlide)
{
    // Turning 60 degrees about the y axis through (300, 0, 1200) while sliding 40 along it:
    // half-way is 30 degrees about the same axis and 20 along it.
    auto pose_at = [](double deg, double slide) {
        // The model rests at (0, 0, 1000); turned about the axis through c it sits at
        // p = c + R (m + rest - c) + slide y, so T = c + R (rest - c) + slide y.
        double a = deg * kPi / 180;
        double dx = 0 - 300, dz = 1000 - 1200;
        double tx = 300 + std::cos(a) * dx + std::sin(a) * dz;
        double tz = 1200 - std::sin(a) * dx + std::cos(a) * dz;
        return Pose {deg, static_cast<int32_t>(std::lround(tx)), static_cast<int32_t>(std::lround(slide)),
                     static_cast<int32_t>(std::lround(tz))};
    };
    two_frames(kTriangle, 3, pose_at(0, 0), pose_at(60, 40));
    ASSERT_EQ(vorl_smooth_draw_between(0.5f), 1);
    for (int i = 0; i < 3; i++) {
        double sx, sy;
        project(kTriangle[i], pose_at(30, 20), &sx, &sy);
        EXPECT_NEAR(position(image()[i], 0), sx, 1.0) << i;
        EXPECT_NEAR(position(image()[i], 1), sy, 1.0) << i;
    }
}

TEST_F(SmoothPrecise3D, TurnBeyondTheCapFallsBackToTheScreen)
{
    // 120 degrees is more than 1.75 rad: the vertices blend on screen instead.
    two_frames(kTriangle, 3, {0, 0, 0, 1000}, {120, 0, 0, 1000});
    ASSERT_EQ(vorl_smooth_draw_between(0.5f), 1);
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(position(image()[i], 0), (older()[i].x + newer()[i].x) / 2.0, 1.0 / 128) << i;
        EXPECT_NEAR(position(image()[i], 1), (older()[i].y + newer()[i].y) / 2.0, 1.0 / 128) << i;
    }
}

TEST_F(SmoothPrecise3D, FarMovesStayAtTheNewerPlace)
{
    struct Case {
        const char* name;
        Pose to;
    } cases[] = {
        {"500 pixels", {0, 1953, 0, 1000}}, // beyond the precise reach
        {"150 pixels", {120, 586, 0, 1000}}, // past the cap, beyond the screen reach
    };
    for (const Case& c : cases) {
        SetUp();
        two_frames(kTriangle, 3, {0, 0, 0, 1000}, c.to);
        ASSERT_EQ(vorl_smooth_draw_between(0.5f), 1) << c.name;
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(image()[i].x, newer()[i].x) << c.name;
            EXPECT_EQ(image()[i].frac_x, newer()[i].frac_x) << c.name;
        }
    }
}

TEST_F(SmoothPrecise3D, ReuploadedTextureDoesNotStopThePrecisePath)
{
    vorl_smooth_frame_begin();
    vorl_smooth_record_upload(0, 0, 64, 64);
    std::vector<TestPrim> a = {model_polygon(kPacket, kTriangle, 3, {0, 0, 0, 1000}, 8)};
    record_flush(a);
    vorl_smooth_frame_end();
    vorl_smooth_frame_begin();
    std::vector<TestPrim> b = {model_polygon(kPacket, kTriangle, 3, {90, 0, 0, 1000}, 8)};
    record_flush(b);
    ASSERT_EQ(vorl_smooth_draw_between(0.5f), 1);
    double sx, sy;
    project(kTriangle[2], {45, 0, 0, 1000}, &sx, &sy);
    EXPECT_NEAR(position(image()[2], 0), sx, 1.0);
}

TEST_F(SmoothPrecise3D, ParsedVerticesTakeTheExactProjection)
{
    vorl_smooth_frame_begin();
    std::vector<TestPrim> a = {model_polygon(kPacket, kTriangle, 3, {30, 0, 0, 1000})};
    record_flush(a);
    for (int i = 0; i < 3; i++) {
        double sx, sy;
        project(kTriangle[i], {30, 0, 0, 1000}, &sx, &sy);
        EXPECT_NEAR(position(smooth_current()->groups[0].vertices[i], 0), sx, 1.0 / 64) << i;
        EXPECT_NEAR(position(smooth_current()->groups[0].vertices[i], 1), sy, 1.0 / 64) << i;
    }
}

// Vertices the GTE projected, found again by their screen positions.
// A decoy is another projection of the same model vertex landing on the same pixel, noted
// after the real one (so it is the first candidate), with a transform far from both frames.
TestPrim gte_polygon(const void* packet, int tx, int tz, bool decoy = false)
{
    int32_t r[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096}, t[3] = {tx, 0, tz};
    TestPrim prim {packet, {}};
    for (const auto& m : kTriangle) {
        double sx, sy;
        project(m, {0, tx, 0, tz}, &sx, &sy);
        int x = static_cast<int>(std::floor(sx)), y = static_cast<int>(std::floor(sy));
        vorl_smooth_note_projection(x, y, m[0], m[1], m[2], r, t, kH, kOfx << 16, kOfy << 16);
        if (decoy) {
            int32_t far[3] = {tx + 5000, 300, tz + 4000};
            vorl_smooth_note_projection(x, y, m[0], m[1], m[2], r, far, kH, kOfx << 16, kOfy << 16);
        }
        Vertex v {};
        v.x = static_cast<int16_t>(x + 8); // a display offset added by the parser
        v.y = static_cast<int16_t>(y + 4);
        prim.vertices.push_back(v);
    }
    prim.ox = 8;
    prim.oy = 4;
    return prim;
}

TEST_F(SmoothPrecise3D, ProjectedVerticesSlideWithTheirTranslation)
{
    for (bool decoy : {false, true}) {
        SetUp();
        vorl_smooth_frame_begin();
        std::vector<TestPrim> a = {gte_polygon(kPacket, 0, 1000)};
        record_flush(a);
        vorl_smooth_frame_end();
        vorl_smooth_frame_begin();
        std::vector<TestPrim> b = {gte_polygon(kPacket, 150, 600, decoy)};
        record_flush(b);
        ASSERT_GE(smooth_current()->groups[0].entries.at(0).precise, 0);
        ASSERT_EQ(vorl_smooth_draw_between(0.25f), 1);
        // Approaching the eye: a blend on screen would be several pixels off.
        EXPECT_GT(std::fabs(position(image()[0], 0) - (older()[0].x * 0.75 + newer()[0].x * 0.25)), 3.0);
        for (int i = 0; i < 3; i++) {
            double sx, sy;
            // Pure translation: the camera point moves straight, the projection does not.
            double x = kTriangle[i][0] + 150 * 0.25, y = kTriangle[i][1], z = kTriangle[i][2] + 1000 - 400 * 0.25;
            sx = kOfx + kH * x / z + 8;
            sy = kOfy + kH * y / z + 4;
            EXPECT_NEAR(position(image()[i], 0), sx, 1.0) << i << " decoy " << decoy;
            EXPECT_NEAR(position(image()[i], 1), sy, 1.0) << i << " decoy " << decoy;
        }
    }
}

// A vertex the GTE projected with a screen offset of its own, noted at its pixel.
Vertex noted_vertex(const int16_t m[3], int32_t tx, int ofx)
{
    int32_t r[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096}, t[3] = {tx, 0, 1000};
    double z = m[2] + 1000.0;
    int x = static_cast<int>(std::floor(ofx + kH * (m[0] + tx) / z));
    int y = static_cast<int>(std::floor(kOfy + kH * m[1] / z));
    vorl_smooth_note_projection(x, y, m[0], m[1], m[2], r, t, kH, ofx << 16, kOfy << 16);
    Vertex v {};
    v.x = static_cast<int16_t>(x);
    v.y = static_cast<int16_t>(y);
    return v;
}

// Two corners of one model vertex under the same motion, each with its own offset: every
// corner moves from its own older place, never from the other corner's equal transform.
TEST_F(SmoothPrecise3D, CornerPrefersItsOwnTransformOverAnEqualOne)
{
    const int16_t m[3] = {50, 0, 0}, n[3] = {0, 50, 0};
    for (int32_t tx : {0, 10}) {
        if (tx)
            vorl_smooth_frame_end();
        vorl_smooth_frame_begin();
        std::vector<TestPrim> frame = {
            {kPacket, {noted_vertex(m, tx, 160), noted_vertex(m, tx, 200), noted_vertex(n, tx, 160)}}};
        record_flush(frame);
    }
    ASSERT_GE(smooth_current()->groups[0].entries.at(0).precise, 0);
    ASSERT_EQ(vorl_smooth_draw_between(0.5f), 1);
    EXPECT_NEAR(position(image()[0], 0), 160 + kH * 55 / 1000.0, 1.0);
    EXPECT_NEAR(position(image()[1], 0), 200 + kH * 55 / 1000.0, 1.0);
}

TEST_F(SmoothPrecise3D, VertexWithoutProjectionLeavesThePrimitiveOnScreen)
{
    vorl_smooth_frame_begin();
    TestPrim a = gte_polygon(kPacket, 0, 1000);
    a.vertices[1].x += 5; // no projection there
    std::vector<TestPrim> frame = {a};
    record_flush(frame);
    EXPECT_EQ(smooth_current()->groups[0].entries.at(0).precise, -1);
    EXPECT_TRUE(smooth_current()->groups[0].precise.empty());
}

TEST_F(SmoothPrecise3D, ProjectionCacheKeepsFourNewestDistinctRecords)
{
    int32_t r[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
    for (int i = 0; i < 6; i++) {
        int32_t t[3] = {i, 0, 1000};
        vorl_smooth_note_projection(10, 20, 1, 2, 3, r, t, kH, 0, 0);
        vorl_smooth_note_projection(10, 20, 1, 2, 3, r, t, kH, 0, 0); // same again: no change
    }
    const SmoothCacheSlot& slot = smooth_state()->cache[smooth_state()->flush_counter & 1].at(10 | 20 << 16);
    ASSERT_EQ(slot.count, 4);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(slot.records[i].translation[0], 5.0f - i);
}

TEST_F(SmoothPrecise3D, ScrewOfRecordsDirectly)
{
    // A rotation matrix that is no rotation (a shear) is refused; so is a singular one.
    int32_t id[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096}, t[3] = {0, 0, 1000};
    int32_t shear[9] = {4096, 1024, 0, 0, 4096, 0, 0, 0, 4096}, flat[9] = {4096, 0, 0, 0, 0, 0, 0, 0, 4096};
    SmoothPrecise a = smooth_make_precise(10, 0, 0, id, t, kH, 0, 0);
    SmoothPoint p0 = vorl_smooth_camera_point(&a), out;
    SmoothPrecise b = smooth_make_precise(10, 0, 0, shear, t, kH, 0, 0);
    EXPECT_EQ(smooth_screw_point(&a, &b, p0, 0.5f, &out), 0);
    SmoothPrecise f = smooth_make_precise(10, 0, 0, flat, t, kH, 0, 0);
    EXPECT_EQ(smooth_screw_point(&f, &a, vorl_smooth_camera_point(&f), 0.5f, &out), 0);
    // No turn: a straight slide.
    int32_t t2[3] = {40, -20, 1100};
    SmoothPrecise c = smooth_make_precise(10, 0, 0, id, t2, kH, 0, 0);
    ASSERT_EQ(smooth_screw_point(&a, &c, p0, 0.25f, &out), 1);
    EXPECT_FLOAT_EQ(out.x, 20.0f);
    EXPECT_FLOAT_EQ(out.y, -5.0f);
    EXPECT_FLOAT_EQ(out.z, 1025.0f);
}

} // namespace
