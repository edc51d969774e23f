// Times RTPT, MVMVA and NCCS through GTE_Execute and RotTransPers through the geometry
// library, each beside the same work done in doubles (the peer) in the same run.
#include "console/geom/geom.h"
#include "console/gte/gte.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

constexpr int kIterations = 2000000;
volatile uint32_t g_sink;
volatile double g_fsink;

template <typename F> double nanoseconds_per_call(F&& body)
{
    for (int i = 0; i < kIterations / 10; ++i)
        body(i);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kIterations; ++i)
        body(i);
    std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / kIterations;
}

void report(const char* name, double ours, double peer)
{
    std::printf("%-14s %8.2f ns/call   double-precision peer %8.2f ns/call   ratio %.2f\n", name, ours, peer,
                ours / peer);
}

uint32_t pair(int32_t low, int32_t high)
{
    return (static_cast<uint32_t>(low) & 0xFFFFu) | (static_cast<uint32_t>(high) << 16);
}

double g_rt[9], g_tr[3] = {0, 0, 2000}, g_h = 512;

void set_up()
{
    InitGeom();
    SetGeomOffset(160, 120);
    SetGeomScreen(512);
    SVECTOR angles {100, 200, 300, 0};
    MATRIX m {};
    RotMatrix(&angles, &m);
    m.t[2] = 2000;
    SetRotMatrix(&m);
    SetTransMatrix(&m);
    SetLightMatrix(&m);
    SetColorMatrix(&m);
    SetBackColor(20, 20, 20);
    for (int k = 0; k < 9; ++k)
        g_rt[k] = m.m[k / 3][k % 3] / 4096.0;
}

// The peer: one vertex projected in doubles.
uint32_t project_double(double x, double y, double z)
{
    double cx = g_rt[0] * x + g_rt[1] * y + g_rt[2] * z + g_tr[0];
    double cy = g_rt[3] * x + g_rt[4] * y + g_rt[5] * z + g_tr[1];
    double cz = g_rt[6] * x + g_rt[7] * y + g_rt[8] * z + g_tr[2];
    double sx = 160 + g_h * cx / cz, sy = 120 + g_h * cy / cz;
    return pair(static_cast<int32_t>(std::floor(sx)), static_cast<int32_t>(std::floor(sy)));
}

} // namespace

int main()
{
    set_up();
    std::printf("GTE, %d calls each\n", kIterations);

    double rtpt = nanoseconds_per_call([](int i) {
        GTE_WriteData(pair(i & 255, -100), GTE_VXY0);
        GTE_WriteData(0, GTE_VZ0);
        GTE_WriteData(pair(100, i & 127), GTE_VXY1);
        GTE_WriteData(0, GTE_VZ1);
        GTE_WriteData(pair(0, 100), GTE_VXY2);
        GTE_WriteData(static_cast<uint32_t>(i & 511), GTE_VZ2);
        GTE_Execute(0x280030);
        g_sink = GTE_ReadData(GTE_SXY2);
    });
    double rtpt_peer = nanoseconds_per_call([](int i) {
        g_sink = project_double(i & 255, -100, 0) ^ project_double(100, i & 127, 0) ^ project_double(0, 100, i & 511);
    });
    report("RTPT", rtpt, rtpt_peer);

    double mvmva = nanoseconds_per_call([](int i) {
        GTE_WriteData(pair(i & 1023, 7), GTE_VXY0);
        GTE_WriteData(static_cast<uint32_t>(i & 255), GTE_VZ0);
        GTE_Execute(0x480012);
        g_sink = GTE_ReadData(GTE_MAC1);
    });
    double mvmva_peer = nanoseconds_per_call([](int i) {
        double x = i & 1023, y = 7, z = i & 255;
        g_fsink = g_rt[0] * x + g_rt[1] * y + g_rt[2] * z + g_rt[3] * x + g_rt[4] * y + g_rt[5] * z + g_rt[6] * x +
            g_rt[7] * y + g_rt[8] * z;
    });
    report("MVMVA", mvmva, mvmva_peer);

    double nccs = nanoseconds_per_call([](int i) {
        GTE_WriteData(pair(i & 4095, 1000), GTE_VXY0);
        GTE_WriteData(2000, GTE_VZ0);
        GTE_WriteData(0x30808080u, GTE_RGBC);
        GTE_Execute(0x108041B);
        g_sink = GTE_ReadData(GTE_RGB2);
    });
    double nccs_peer = nanoseconds_per_call([](int i) {
        double n[3] = {(i & 4095) / 4096.0, 1000 / 4096.0, 2000 / 4096.0}, l[3], c[3];
        for (int r = 0; r < 3; ++r)
            l[r] = std::fmax(0, g_rt[3 * r] * n[0] + g_rt[3 * r + 1] * n[1] + g_rt[3 * r + 2] * n[2]);
        for (int r = 0; r < 3; ++r)
            c[r] = std::fmin(255,
                             128 * (20 / 255.0 + g_rt[3 * r] * l[0] + g_rt[3 * r + 1] * l[1] + g_rt[3 * r + 2] * l[2]));
        g_fsink = c[0] + c[1] + c[2];
    });
    report("NCCS", nccs, nccs_peer);

    double rtp = nanoseconds_per_call([](int i) {
        SVECTOR v {static_cast<int16_t>(i & 255), -100, static_cast<int16_t>(i & 511), 0};
        int32_t sxy, p, flag;
        g_sink = static_cast<uint32_t>(RotTransPers(&v, &sxy, &p, &flag) + sxy);
    });
    double rtp_peer = nanoseconds_per_call([](int i) { g_sink = project_double(i & 255, -100, i & 511); });
    report("RotTransPers", rtp, rtp_peer);
    return 0;
}
