// Constant tables of the MDEC: coefficient order, transform basis, quantisation.
#include "console/mdec/mdec_internal.h"

#include <cmath>

MdecState g_mdec = {};

// MPEG-1 default intra quantiser matrix in raster order; the DC weight is 2 here.
static const uint8_t k_default_quant[64] = {
    2,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83,
};

static void build_zigzag(void)
{
    // Walk the anti-diagonals, alternating direction, as JPEG and MPEG do.
    int i = 0;
    for (int s = 0; s < 15; s++) {
        int lo = s < 8 ? 0 : s - 7;
        int hi = s < 8 ? s : 7;
        for (int t = lo; t <= hi; t++) {
            int row = (s & 1) ? t : s - t;
            int col = s - row;
            g_mdec.zigzag[i++] = (uint8_t)(row * 8 + col);
        }
    }
}

static void build_basis(void)
{
    const double pi = 3.14159265358979323846;
    for (int n = 0; n < 8; n++) {
        for (int k = 0; k < 8; k++) {
            double v = k == 0 ? 0.35355338 : 0.5 * std::cos((2 * n + 1) * k * pi / 16.0);
            g_mdec.basis[n][k] = (float)v;
            g_mdec.basis_t[k][n] = (float)v;
        }
    }
}

void mdec_load_default_quant(void)
{
    for (int i = 0; i < 64; i++) {
        g_mdec.quant_chroma[i] = k_default_quant[g_mdec.zigzag[i]];
        g_mdec.quant_luma[i] = k_default_quant[g_mdec.zigzag[i]];
    }
}

void mdec_init_tables(void)
{
    if (g_mdec.tables_ready)
        return;
    build_zigzag();
    build_basis();
    mdec_load_default_quant();
#if MDEC_AVX
    g_mdec.use_avx = __builtin_cpu_supports("avx") ? 1 : 0;
#endif
    g_mdec.depth = MDEC_DEPTH_15BIT;
    g_mdec.tables_ready = 1;
}
