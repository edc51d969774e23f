// Times RTPT, MVMVA and NCCS through GTE_Execute and RotTransPers through the geometry
// library, each beside the same work done in doubles (the peer) in the same run.
//
// Both sides take their inputs from one table filled at run time: with inputs the
// compiler could see, it folded most of the peer's arithmetic out of the loop, leaving a
// peer of a fraction of a nanosecond whose whole run lasted about a millisecond, and one
// preemption on a busy machine then moved the ratio by tens of times. Each side is timed
// on the thread's own processor clock, in rounds of tens of milliseconds taken in turn
// (ours, peer, ours, peer ...); the median of the rounds' ratios is quoted.
#include "console/geom/geom.h"
#include "console/gte/gte.h"

#include "bench/bench_timing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kIterations = 2000000;
constexpr int kRounds = 7;
volatile uint32_t g_sink;
volatile double g_fsink;

// Inputs of both sides, a few kilobytes: they stay in the first-level cache.
constexpr int kInputs = 1024;
int16_t g_in[kInputs][3];

void fill_inputs()
{
    uint32_t x = 12345;
    for (auto& v : g_in) {
        for (int16_t& c : v) {
            x = x * 1103515245u + 12345u;
            c = static_cast<int16_t>((x >> 16) & 511);
        }
    }
}

template <typename F> double nanoseconds_per_call(F& body)
{
    const double start = bench_thread_cpu_seconds();
    for (int i = 0; i < kIterations; ++i)
        body(i);
    return (bench_thread_cpu_seconds() - start) * 1e9 / kIterations;
}

template <typename A, typename B> void compare(const char* name, A ours, B peer)
{
    nanoseconds_per_call(ours);
    nanoseconds_per_call(peer);
    std::vector<double> a, b, ratios;
    for (int r = 0; r < kRounds; ++r) {
        a.push_back(nanoseconds_per_call(ours));
        b.push_back(nanoseconds_per_call(peer));
        ratios.push_back(a.back() / b.back());
    }
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("%-14s %8.2f ns/call   double-precision peer %8.2f ns/call   ratio %.2f (rounds %.2f-%.2f)\n", name,
                bench_median(a), bench_median(b), bench_median(ratios), *low, *high);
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
    fill_inputs();
    std::printf("GTE, %d calls a round, medians of %d rounds taken in turn with the peer (ratio: ours / peer)\n",
                kIterations, kRounds);

    compare(
        "RTPT",
        [](int i) {
            const int16_t* a = g_in[i % kInputs];
            const int16_t* b = g_in[(i + 1) % kInputs];
            const int16_t* c = g_in[(i + 2) % kInputs];
            GTE_WriteData(pair(a[0], a[1]), GTE_VXY0);
            GTE_WriteData(uint32_t(a[2]), GTE_VZ0);
            GTE_WriteData(pair(b[0], b[1]), GTE_VXY1);
            GTE_WriteData(uint32_t(b[2]), GTE_VZ1);
            GTE_WriteData(pair(c[0], c[1]), GTE_VXY2);
            GTE_WriteData(uint32_t(c[2]), GTE_VZ2);
            GTE_Execute(0x280030);
            g_sink = GTE_ReadData(GTE_SXY2);
        },
        [](int i) {
            const int16_t* a = g_in[i % kInputs];
            const int16_t* b = g_in[(i + 1) % kInputs];
            const int16_t* c = g_in[(i + 2) % kInputs];
            g_sink = project_double(a[0], a[1], a[2]) ^ project_double(b[0], b[1], b[2]) ^
                project_double(c[0], c[1], c[2]);
        });

    compare(
        "MVMVA",
        [](int i) {
            const int16_t* v = g_in[i % kInputs];
            GTE_WriteData(pair(v[0], v[1]), GTE_VXY0);
            GTE_WriteData(uint32_t(v[2]), GTE_VZ0);
            GTE_Execute(0x480012);
            g_sink = GTE_ReadData(GTE_MAC1) ^ GTE_ReadData(GTE_MAC2) ^ GTE_ReadData(GTE_MAC3);
        },
        [](int i) {
            const int16_t* v = g_in[i % kInputs];
            const double x = v[0], y = v[1], z = v[2];
            g_fsink = (g_rt[0] * x + g_rt[1] * y + g_rt[2] * z) + (g_rt[3] * x + g_rt[4] * y + g_rt[5] * z) +
                (g_rt[6] * x + g_rt[7] * y + g_rt[8] * z);
        });

    compare(
        "NCCS",
        [](int i) {
            const int16_t* v = g_in[i % kInputs];
            GTE_WriteData(pair(v[0] * 8, v[1] * 8), GTE_VXY0);
            GTE_WriteData(uint32_t(v[2] * 8), GTE_VZ0);
            GTE_WriteData(0x30808080u, GTE_RGBC);
            GTE_Execute(0x108041B);
            g_sink = GTE_ReadData(GTE_RGB2);
        },
        [](int i) {
            const int16_t* v = g_in[i % kInputs];
            double n[3] = {v[0] * 8 / 4096.0, v[1] * 8 / 4096.0, v[2] * 8 / 4096.0}, l[3], c[3];
            for (int r = 0; r < 3; ++r)
                l[r] = std::fmax(0, g_rt[3 * r] * n[0] + g_rt[3 * r + 1] * n[1] + g_rt[3 * r + 2] * n[2]);
            for (int r = 0; r < 3; ++r)
                c[r] = std::fmin(
                    255, 128 * (20 / 255.0 + g_rt[3 * r] * l[0] + g_rt[3 * r + 1] * l[1] + g_rt[3 * r + 2] * l[2]));
            g_fsink = c[0] + c[1] + c[2];
        });

    compare(
        "RotTransPers",
        [](int i) {
            const int16_t* in = g_in[i % kInputs];
            SVECTOR v {in[0], in[1], in[2], 0};
            int32_t sxy, p, flag;
            g_sink = static_cast<uint32_t>(RotTransPers(&v, &sxy, &p, &flag) + sxy);
        },
        [](int i) {
            const int16_t* in = g_in[i % kInputs];
            g_sink = project_double(in[0], in[1], in[2]);
        });
    return 0;
}
