// The game's main loop: start-up, then the title screen and the site visits, rebuilt by
// what each visit returns. The registered twins of its parts are here too.
#include "game/main/main_loop.h"

#include "base/wait.h"
#include "console/core/vsync.h"
#include "console/gpu/gpu.h"
#include "game/system/debug.h"
#include "game/system/game_memory.h"
#include "console/snd/libsnd.h"
#include "game/registry/game_types.h"
#include "game/services/host_services.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_impls.gen.h"
#include "game/registry/game_variables.gen.h"

namespace {

// What site_run reports about the visit that ended.
enum SiteExit { kSiteToTitle = 0, kSiteSaveLoaded = 1, kSiteSwitched = 2, kSiteEnding = 3 };

void init_graphics_and_debug_font()
{
    gfx_init();
    FntLoad(960, 256);
    SetDumpFnt(FntOpen(16, 16, 256, 200, 0, 512));
}

void boot_sequence()
{
    ResetCallback();
    debug_log_open(game_ptr<char>(VAR_g_psx_log_path));
    init_graphics_and_debug_font();
    cd_loader_init();
    vorl_anim_init();
    snd_init(0);
    mcard_start();
    pad_init();
    text_window_init(68, 49);
    menu_load_texture();
    site_scene_init();
    site_init_new_game();
    node_grid_build();
    vorl_anim_load_site_enter();
    // The dispatch entry, so that mods can hook the vertical-blank callback too.
    VSyncCallback(game_vsync_callback);
}

// Back to the title: a fresh game state behind the loading animation.
void restart_reset()
{
    loading_anim_load();
    site_init_new_game();
    node_reset_all();
    node_grid_build();
    snd_init(1);
    vorl_anim_load_site_enter();
}

void run_title()
{
    debug_printf("1left memory %d\n", heap_get_free());
    start_menu_run();
    debug_printf("2left memory %d\n", heap_get_free());
}

// After an ending the site's backgrounds are loaded again, with the music silenced.
void reload_backgrounds_after_ending()
{
    SsSetMVol(0, 0);
    loading_anim_load();
    while (gfx_bg_load_step(1) == 0) {}
    SsSetMVol(127, 127);
    text_window_init(68, 49);
}

// Site visits until one goes back to the title.
void run_site_visits()
{
    s32 disc_change = 0;
    for (;;) {
        wait_until([](void*) { return vorl_anim_ready_site_enter(); }, nullptr, nullptr);
        loading_anim_reload();
        disc_change_request(disc_change);
        s32 r = site_run();
        if (r != kSiteSaveLoaded && r != kSiteSwitched && r != kSiteEnding) {
            restart_reset();
            return;
        }
        site_reload();
        if (r == kSiteEnding)
            reload_backgrounds_after_ending();
        disc_change = r == kSiteSwitched ? 1 : 0;
        vorl_anim_free_idle();
        vorl_anim_load_site_enter();
    }
}

} // namespace

void game_main_loop(void)
{
    game_start_stub(2);
    boot_sequence();
    for (;;) {
        run_title();
        run_site_visits();
    }
}

void game_boot_init_impl(void) { boot_sequence(); }

void game_restart_reset_impl(void) { restart_reset(); }

void gfx_reinit_debug_font_impl(void) { init_graphics_and_debug_font(); }

void game_vsync_callback_impl(void)
{
    vsync_counter_tick();
    xa_update();
    snd_vsync_update();
}
