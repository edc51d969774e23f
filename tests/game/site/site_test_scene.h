// The site scene's test fixture: a scene built over console memory with a cube for every
// node model, the neighbours it calls each frame quietened, and what it asks of sound and
// the ring recorded with the update it happened in.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/core/vsync.h"
#include "console/gs/gs.h"
#include "game/system/game_memory.h"
#include "game/gfx/gfx_core.h"
#include "game/registry/function_registry.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_variables.gen.h"
#include "game/site/site_scene.h"
#include "tests/game/game_test_util.h"
#include "tests/game/gfx/gfx_test_models.h"

namespace sitetest {

using gametest::ScopedOverride;

inline constexpr u32 kNodeTmd = 0x80120000;

inline std::vector<std::string> g_events; // what the scene asked of its neighbours, in order
inline int g_call = 0; // the update being run

inline void record(const std::string& what) { g_events.push_back(what + "@" + std::to_string(g_call)); }
inline void sfx_spy(s16 n) { record("sfx" + std::to_string(n)); }
inline void morph_spy(void*, u32 kind, s32 frames)
{
    record("morph" + std::to_string(kind) + "/" + std::to_string(frames));
}
inline void label_spy(s32 level) { record("label" + std::to_string(level)); }
inline void quiet() {}

inline std::string events_of(const std::string& prefix)
{
    std::string out;
    for (const std::string& e : g_events)
        if (e.rfind(prefix, 0) == 0)
            out += (out.empty() ? "" : " ") + e;
    return out;
}

// The scene with sound recorded and the intro camera left out, so it starts in the normal view.
class SiteSceneBase : public testing::Test {
protected:
    void SetUp() override
    {
        ZazE_Sys_SetFastForward(1); // VSync waits for no vertical blank
        GsSetArenaBase(g_arena, kArenaSize, kArenaConsoleBase);
        std::memset(arena_at(0x800A6800), 0, 0x400); // the scene's variables
        std::memset(g_site_node_models, 0, sizeof g_site_node_models);
        gfx_init();
        game_var<s16>(VAR_g_current_site) = 0; // site A: 22 levels
        s32* angles = game_ptr<s32>(VAR_g_site_rotation_angles);
        for (int r = 0; r < 8; r++)
            angles[r] = 3 * r + 1; // not a multiple of the frame steps' sum
        for (int cell = 0; cell < 24; cell++) {
            s16* p = game_ptr<s16>(VAR_g_site_node_positions) + 4 * cell;
            p[0] = static_cast<s16>(10 * cell);
            p[1] = static_cast<s16>(-cell);
            p[2] = 700;
        }
        std::memset(arena_at(VAR_g_site_grid), 0, 6624);
        for (int level = 0; level < kSiteGridLevels; level++)
            for (int cell = 0; cell < kSiteCells; cell++)
                set_cell(level, cell, static_cast<s16>(cell % 3 == 0 ? -1 : level * 24 + cell), 1, -7);
        gfxtest::place_tmd(kNodeTmd, gfxtest::cube_tmd(60, 0xFFFFFF));
        for (void*& tmd : g_site_node_tmds)
            tmd = arena_at(kNodeTmd);
        g_events.clear();
        g_call = 0;
        site_scene_init();
        game_var<s32>(VAR_g_camera_view) = 1;
    }

    static void set_cell(int level, int cell, s16 node, u16 icon, s32 slot)
    {
        u8* c = site_cell(level, cell);
        std::memcpy(c, &node, 2);
        std::memcpy(c + 2, &icon, 2);
        std::memcpy(c + 4, &slot, 4);
    }

    // Runs updates until busy has risen and fallen again; the number of updates, or -1
    // when busy never rose within `limit` (the request was not taken up).
    static int run_request(s16 request, int limit = 2000)
    {
        site_request() = request;
        bool rose = false;
        for (g_call = 1; g_call <= limit; g_call++) {
            site_scene_update();
            if (site_busy() != 0)
                rose = true;
            else if (rose)
                return g_call;
        }
        return rose ? limit + 1 : -1;
    }

    ScopedOverride sfx_ {GFN_snd_play_sfx, sfx_spy};
    ScopedOverride intro_start_ {GFN_site_intro_cam_start, quiet};
};

// ... and the ring, the orb and the intro camera quiet, the ring's morphs recorded.
class SiteScene : public SiteSceneBase {
protected:
    ScopedOverride morph_ {GFN_site_ring_morph_start, morph_spy};
    ScopedOverride ring_ {GFN_site_ring_update, quiet};
    ScopedOverride orb_ {GFN_site_orb_update, quiet};
    ScopedOverride intro_ {GFN_site_intro_cam_update, quiet};
};

} // namespace sitetest
