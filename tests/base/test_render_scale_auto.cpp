// Render scale Auto on a software OpenGL draws the original pixels; on any other, the
// window's size.
#include "base/software_gl.h"

#include <gtest/gtest.h>

// Each renderer name is judged first, and the expected verdict, not the returned one, is then
// passed on to the scale check. The AMD name holds "LLVM 15.0.6" just as llvmpipe's does, so a
// match on "LLVM" alone would fail here. An empty or null name counts as not software.
TEST(SoftwareGl, AutoIsOneXOnlyOnASoftwareRenderer)
{
    const struct {
        const char* renderer;
        bool software;
    } names[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Mesa DRI swrast", true},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", false},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"", false},
        {nullptr, false},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.renderer ? n.renderer : "(none)");
        EXPECT_EQ(gl_renderer_is_software(n.renderer), n.software);
        // Scale 0 stands for Auto: it becomes 1 on software and stays 0 elsewhere.
        EXPECT_EQ(render_scale_in_effect(0, n.software), n.software ? 1 : 0) << "Auto";
        for (const int chosen : {1, 3, 8})
            EXPECT_EQ(render_scale_in_effect(chosen, n.software), chosen) << "a scale chosen is kept";
    }
}
