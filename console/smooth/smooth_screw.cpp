// Rigid screw motion between two transforms of one vertex: the relative rotation turned
// by a fraction of its angle about the screw axis, with the slide along the axis, so a
// turning model turns in between instead of shearing.
#include "console/smooth/smooth_internal.h"

#include <cmath>

// Carries a camera point part of the way along the rigid motion between two transforms. The motion
// is first written as one rotation and one shift in camera space, then the rotation is turned into
// an axis and an angle, and the shift is split into a slide along the axis and a remainder that
// locates it. The point turns by t of the angle and slides by t of the distance, so t 0 gives the
// point itself. The cap is in radians, about 100 degrees; beyond it, or if the motion is not
// rigid, the result is 0 and *out is left alone.
#define SMOOTH_MAX_TURN 1.75f

struct Mat3 {
    float m[9];
};
struct Vec3 {
    float x, y, z;
};

static Vec3 add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
static Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
static Vec3 scale(Vec3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
static float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
static Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
static Vec3 row(const Mat3& a, int r) { return {a.m[r * 3], a.m[r * 3 + 1], a.m[r * 3 + 2]}; }
static Vec3 apply(const Mat3& a, Vec3 v) { return {dot(row(a, 0), v), dot(row(a, 1), v), dot(row(a, 2), v)}; }

static Mat3 rotation_of(const SmoothPrecise* r)
{
    Mat3 a;
    for (int i = 0; i < 9; i++)
        a.m[i] = r->rotation[i] / 4096.0f;
    return a;
}

static Vec3 translation_of(const SmoothPrecise* r) { return {r->translation[0], r->translation[1], r->translation[2]}; }

// Cofactors over the determinant, not a transpose, so a matrix that also scales is inverted
// correctly. The negated test refuses NaN as well as a flattened matrix.
static int invert(const Mat3& a, Mat3* out)
{
    const float* m = a.m;
    float c00 = m[4] * m[8] - m[5] * m[7], c01 = m[5] * m[6] - m[3] * m[8], c02 = m[3] * m[7] - m[4] * m[6];
    float det = m[0] * c00 + m[1] * c01 + m[2] * c02;
    if (!(std::fabs(det) >= 1e-6f))
        return 0;
    float k = 1.0f / det;
    float* o = out->m;
    o[0] = c00 * k;
    o[1] = (m[2] * m[7] - m[1] * m[8]) * k;
    o[2] = (m[1] * m[5] - m[2] * m[4]) * k;
    o[3] = c01 * k;
    o[4] = (m[0] * m[8] - m[2] * m[6]) * k;
    o[5] = (m[2] * m[3] - m[0] * m[5]) * k;
    o[6] = c02 * k;
    o[7] = (m[1] * m[6] - m[0] * m[7]) * k;
    o[8] = (m[0] * m[4] - m[1] * m[3]) * k;
    return 1;
}

static Mat3 multiply(const Mat3& a, const Mat3& b)
{
    Mat3 o;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            o.m[r * 3 + c] = a.m[r * 3] * b.m[c] + a.m[r * 3 + 1] * b.m[3 + c] + a.m[r * 3 + 2] * b.m[6 + c];
    return o;
}

// Rows must have length 1 and be at right angles, with some slack for fixed-point rounding. A
// scale equal in both frames has cancelled out by now, but a model that grew by 2 percent gives
// 1.04 and is refused.
static int nearly_rotation(const Mat3& a)
{
    for (int i = 0; i < 3; i++) {
        if (!(std::fabs(dot(row(a, i), row(a, i)) - 1.0f) <= 0.02f))
            return 0;
        for (int j = i + 1; j < 3; j++)
            if (!(std::fabs(dot(row(a, i), row(a, j))) <= 0.02f))
                return 0;
    }
    return 1;
}

// Unit quaternion (w, v) of a rotation matrix, w >= 0.
static void quaternion_of(const Mat3& a, float* w, Vec3* v)
{
    const float* m = a.m;
    float trace = m[0] + m[4] + m[8];
    float q[4];
    // The branches choose a component that is well away from zero, because the others are divided
    // by it. A half turn about x has trace -1 and takes the second branch, where s is 4 and q[1]
    // is 1.
    if (trace > 0) {
        float s = std::sqrt(trace + 1.0f) * 2.0f;
        q[0] = 0.25f * s;
        q[1] = (m[7] - m[5]) / s;
        q[2] = (m[2] - m[6]) / s;
        q[3] = (m[3] - m[1]) / s;
    } else if (m[0] > m[4] && m[0] > m[8]) {
        float s = std::sqrt(1.0f + m[0] - m[4] - m[8]) * 2.0f;
        q[0] = (m[7] - m[5]) / s;
        q[1] = 0.25f * s;
        q[2] = (m[1] + m[3]) / s;
        q[3] = (m[2] + m[6]) / s;
    } else if (m[4] > m[8]) {
        float s = std::sqrt(1.0f + m[4] - m[0] - m[8]) * 2.0f;
        q[0] = (m[2] - m[6]) / s;
        q[1] = (m[1] + m[3]) / s;
        q[2] = 0.25f * s;
        q[3] = (m[5] + m[7]) / s;
    } else {
        float s = std::sqrt(1.0f + m[8] - m[0] - m[4]) * 2.0f;
        q[0] = (m[3] - m[1]) / s;
        q[1] = (m[2] + m[6]) / s;
        q[2] = (m[5] + m[7]) / s;
        q[3] = 0.25f * s;
    }
    float n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // q and -q are the same rotation; choosing w >= 0 gives the shorter way round, so the angle is
    // at most half a turn.
    float k = (q[0] < 0 ? -1.0f : 1.0f) / n;
    *w = q[0] * k;
    *v = {q[1] * k, q[2] * k, q[3] * k};
}

// Rodrigues' rotation of x about unit axis u by angle a.
static Vec3 rotate(Vec3 x, Vec3 u, float a)
{
    float c = std::cos(a), s = std::sin(a);
    return add(add(scale(x, c), scale(cross(u, x), s)), scale(u, dot(u, x) * (1.0f - c)));
}

int smooth_screw_point(const SmoothPrecise* a, const SmoothPrecise* b, SmoothPoint p0, float t, SmoothPoint* out)
{
    Mat3 r0 = rotation_of(a), r1 = rotation_of(b), inv;
    if (!invert(r0, &inv))
        return 0;
    Mat3 rr = multiply(r1, inv);
    if (!nearly_rotation(rr))
        return 0;
    // Follows from putting the model point aside: x1 = rr * (x0 - ta) + tb, so the constant part
    // is tb - rr * ta.
    Vec3 tr = sub(translation_of(b), apply(rr, translation_of(a)));
    float w;
    Vec3 v;
    quaternion_of(rr, &w, &v);
    float len = std::sqrt(dot(v, v));
    // len and w are the sine and cosine of half the angle. For a quarter turn both are about 0.707
    // and theta is about 1.571, which is under the cap.
    float theta = 2.0f * std::atan2(len, w);
    if (!(theta <= SMOOTH_MAX_TURN))
        return 0;
    Vec3 p = {p0.x, p0.y, p0.z}, r;
    // With almost no turn there is no usable axis and the division by len would blow up, so the
    // point just shifts.
    if (len < 1e-5f) {
        r = add(p, scale(tr, t));
    } else {
        Vec3 u = scale(v, 1.0f / len);
        float d = dot(tr, u);
        Vec3 tp = sub(tr, scale(u, d));
        // The fixed point of the turn, where w / len is the cotangent of half the angle. For a
        // quarter turn about z with tp (2, 0, 0) it is (1, 1, 0), and turning the origin about
        // that point does land on (2, 0, 0).
        Vec3 c = scale(add(tp, scale(cross(u, tp), w / len)), 0.5f);
        r = add(add(c, rotate(sub(p, c), u, t * theta)), scale(u, t * d));
    }
    *out = {r.x, r.y, r.z};
    return 1;
}
