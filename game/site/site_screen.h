// game/site: the site screen, its scene, camera, cursor, nodes, text window, special
// scenes, in-site menu, jump menu and the heroine's animation.
// The site screen's own state, shared by its files: the state machine of the screen, the
// cursor and its commands, and the level jump menu. All of it lives in game variables.
#pragma once

#include <cstring>

#include "game/site/site_scene.h"
#include "game/site/site_states.h"
#include "game/system/pad_command.h"

inline constexpr int kSiteRowsPerLevel = 3;
inline constexpr int kSiteColumns = 8;

inline s16& site_state() { return game_var<s16>(VAR_g_site_state); }
inline s16& site_return_state() { return game_var<s16>(VAR_g_site_return_state); }
inline s16& site_substate() { return game_var<s16>(VAR_g_site_substate); }
inline s16& cursor_row() { return game_var<s16>(VAR_g_site_cursor_row); }
inline s16& cursor_col() { return game_var<s16>(VAR_g_site_cursor_col); }
inline s16& target_row() { return game_var<s16>(VAR_g_site_target_row); }
inline s16& target_col() { return game_var<s16>(VAR_g_site_target_col); }
inline s16& sel_level() { return game_var<s16>(VAR_g_site_sel_level); }
inline s16& sel_col() { return game_var<s16>(VAR_g_site_sel_col); }
inline s32& cursor_on_node() { return game_var<s32>(VAR_g_site_cursor_on_node); }
inline s16& text_window_busy() { return game_var<s16>(VAR_g_text_window_busy); }
inline s16& anim_load_started() { return game_var<s16>(VAR_g_anim_load_started); }

// Adds one to a counter that stops at `most`.
inline void site_count_up(s16& counter, s16 most)
{
    if (counter < most)
        ++counter;
}

// A cursor or target row and column as the grid's level and cell, kept inside the site
// and the grid whatever a patched variable holds.
struct SiteCellRef {
    int level, cell;
};
inline SiteCellRef site_cell_ref(int row, int col)
{
    if (row < 0)
        row = 0;
    int level = row / kSiteRowsPerLevel;
    if (level >= site_levels())
        level = site_levels() - 1;
    return {level, (row % kSiteRowsPerLevel) * kSiteColumns + (col & 7)};
}
inline bool site_cell_has_node(int row, int col)
{
    const SiteCellRef r = site_cell_ref(row, col);
    return site_cell_node(site_cell(r.level, r.cell)) >= 0;
}
inline s16 site_cell_screen(const u8* c, int which)
{
    s16 v;
    std::memcpy(&v, c + 8 + 2 * which, sizeof v);
    return v;
}

// The text window's target (where it flies next) and its place, at a cell.
void site_text_window_target_at(int row, int col);
void site_text_window_place_at(int row, int col);

// One frame of the jump menu state.
void site_jump_menu_frame(void);
