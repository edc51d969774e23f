// A run that ends at VORL_EXIT_FRAME from inside the frame hook while the vertical-blank
// thread runs the game's callback, the CD thread delivers sectors and the callback issues
// CD commands, with the exit handlers main registers. The test runs it many times.
#include "console/cd/cd.h"
#include "console/cd/vorl_cd.h"
#include "console/core/core.h"
#include "console/core/vsync.h"
#include "console/gpu/gpu.h"
#include "port/diagnostics/diagnostics.h"
#include "port/program/hooks.h"
#include "port/mods/mods.h"
#include "tests/console/core/gl_test_kit.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kSectors = 600;
std::vector<uint8_t> g_image(size_t(kSectors) * kRawSectorSize);
std::atomic<int> g_sectors {0};
uint8_t g_sector_buffer[2048];

// What the game's vertical-blank callback does while XA plays: poll the drive.
void vblank_callback(void)
{
    uint8_t result[8];
    CdSync(1, result);
    CdControlF(CdlNop, nullptr);
}

void ready_callback(uint8_t, uint8_t*)
{
    CdGetSector(g_sector_buffer, 512);
    g_sectors.fetch_add(1, std::memory_order_relaxed);
}

void start_reading(void)
{
    for (int lba = 0; lba < kSectors; ++lba) {
        uint8_t* s = &g_image[size_t(lba) * kRawSectorSize];
        std::memset(s + 1, 0xFF, 10);
        s[15] = 2;
        s[18] = 0x08;
        s[22] = 0x08;
    }
    ZazE_CD_SetImageMemory(g_image.data(), g_image.size(), 0, 0);
    CdInit();
    CdReadyCallback(ready_callback);
    uint8_t mode = CdlModeSpeed;
    CdControlB(CdlSetmode, &mode, nullptr);
    CdlLOC loc;
    CdIntToPos(0, &loc);
    CdControlB(CdlSetloc, reinterpret_cast<uint8_t*>(&loc), nullptr);
    CdControl(CdlReadN, nullptr, nullptr);
}

} // namespace

int main()
{
    setvbuf(stdout, nullptr, _IOLBF, 0); // a test reads its lines as they come
    ZazE_Initialise("Quorvane", 320, 240, 0);
    if (!ZazE_GetWindow()) {
        std::fprintf(stderr, "no window\n");
        return 2;
    }
    keep_gl_driver_loaded();
    DRAWENV env;
    SetDefDrawEnv(&env, 0, 0, 320, 240);
    PutDrawEnv(&env);
    DISPENV disp;
    SetDefDispEnv(&disp, 0, 0, 320, 240);
    PutDispEnv(&disp);
    SetDispMask(1);

    host_set_discs(nullptr, nullptr, 0);
    diagnostics_read_environment();
    ZazE_SetDrawHook(draw_hook);
    ZazE_SetFrameHook(frame_hook);
    std::atexit(mods_quit);
    std::atexit(vorl_cd_shutdown);
    start_reading();
    VSyncCallback(vblank_callback);

    // Red over the top half, green below.
    uint32_t words[16];
    for (;;) {
        DrawOTag(two_tiles(words, tile_colour(128, 0, 0), tile_colour(0, 128, 0)));
        DrawSync(0);
        VSync(0);
        ResetGraph(1);
    }
}
