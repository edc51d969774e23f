// The site's 3D scene, shared by its files: the two roots every scene model hangs from,
// the scene's game variables by name, and the small helpers for positions, grid cells,
// pictures and model placing that the cylinder, its cameras, the ring and the effects use.
#pragma once

#include <atomic>
#include <cstring>

#include "console/core/vsync.h"
#include "console/gpu/gpu.h"
#include "game/system/game_memory.h"
#include "game/gfx/gfx_core.h"
#include "game/registry/console_ptr.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_variables.gen.h"
#include "game/site/site_states.h"

// ---- Layout of the cylinder ----

inline constexpr int kSiteLevelHeight = 900; // a level lies this far above the one below
inline constexpr int kSiteCells = 24; // 3 rows x 8 columns a level
inline constexpr int kSiteGridLevels = 23; // levels the grid holds
inline constexpr int kSiteNodeModels = 97; // node model slots
inline constexpr int kSiteOpenModel = 97; // the opening model, then its three shards
inline constexpr int kSiteLevelSlots = 4; // level-model slots the drawing uses (0..3)
inline constexpr s32 kSiteBusy = 255;
inline constexpr u32 kModelHidden = 0x80000000u;
inline constexpr u32 kModelAdditive = 0x50000000u; // semi-transparent, added
inline constexpr int kSiteWaveEntries = 2048; // entries of the ring wave table drawn from
inline constexpr int kSiteDepth = 350; // depth of the scene's flat pieces

// The world root carries the tilt; the site root under it turns and lifts the cylinder.
GameModel& site_world_root();
GameModel& site_root();

// The ring model, and the ring back at its home height plus a level, where a travel
// starts it.
GameModel& site_ring_model();
void site_ring_lift_for_travel();

// ---- Game variables of the scene ----

// What the site screen asks the scene to carry out (g_site_action_request); the scene's
// update clears it when done.
enum SiteRequest : s16 {
    kSiteRequestNone = 0,
    kSiteTiltUp = 10,
    kSiteTiltDown = 11,
    kSiteTurnLeft = 12,
    kSiteTurnRight = 13,
    kSiteLevelUp = 15,
    kSiteLevelDown = 16,
    kSiteTravel = 22,
    kSiteJumpScroll = 23,
    kSiteCameraToMenu = 24,
    kSiteCameraBack = 25,
    kSiteOpenNode = 26,
    kSiteRingBurst = 27,
    kSiteOrbFlight = 28,
    kSiteFadeIn = 29,
};

template <typename T> inline T& site_var(uint32_t address) { return game_var<T>(address); }
inline s16& site_request() { return game_var<s16>(VAR_g_site_action_request); }
inline s32& site_action() { return game_var<s32>(VAR_g_site_action); }
inline s32& site_busy() { return game_var<s32>(VAR_g_site_action_busy); }
inline s32& site_level() { return game_var<s32>(VAR_g_site_level); }
inline s32& site_rotation() { return game_var<s32>(VAR_g_site_rotation); }
inline s32& camera_view() { return game_var<s32>(VAR_g_camera_view); }
inline u8& site_models_dirty() { return game_var<u8>(VAR_g_site_models_dirty); }
inline s32& ring_move_state() { return game_var<s32>(VAR_g_ring_move_state); }
inline s32& ring_ripple_mode() { return game_var<s32>(VAR_g_ring_ripple_mode); }
inline s32& morph_mode() { return game_var<s32>(VAR_g_morph_mode); }
inline s32& interp_steps_left() { return game_var<s32>(VAR_g_interp_steps_left); }

// An effect that morphs its own vertices borrows the morph state and the delta table; the
// morph it interrupted is kept aside and put back when the effect ends.
inline void site_save_interp()
{
    game_var<s32>(VAR_g_saved_interp_steps_left) = interp_steps_left();
    game_var<s32>(VAR_g_saved_morph_mode) = morph_mode();
    std::memcpy(arena_at(VAR_g_saved_interp_delta), arena_at(VAR_g_interp_deltas), 2048);
}

inline void site_restore_interp()
{
    interp_steps_left() = game_var<s32>(VAR_g_saved_interp_steps_left);
    morph_mode() = game_var<s32>(VAR_g_saved_morph_mode);
    std::memcpy(arena_at(VAR_g_interp_deltas), arena_at(VAR_g_saved_interp_delta), 2048);
}

inline s32 vblank_count()
{
    return std::atomic_ref<s32>(game_var<s32>(VAR_g_vsync_counter)).load(std::memory_order_relaxed);
}

// Ends the running request: the site screen sees busy fall to 0.
inline void site_end_request()
{
    site_busy() = 0;
    site_action() = 0;
    site_request() = kSiteRequestNone;
}

// Levels of the current site, at least 1 and at most what the grid holds.
inline int site_levels()
{
    const s32 n = site_get_level_count();
    return n < 1 ? 1 : (n > kSiteGridLevels ? kSiteGridLevels : n);
}

// The 3D ordering table of the frame being sorted.
inline GsOT& site_ot() { return *gfx_ot(game_var<s32>(VAR_g_frame_buffer_index)); }

// ---- Positions ----

struct SitePoint {
    s32 x, y, z;
};

// Three s16 (x, y, z) of an entry of one of the game's own tables, at an index that may
// come from console memory (see arena_item).
inline SitePoint site_point_at(uint32_t address, int index = 0, int stride = 8)
{
    s16 v[3];
    std::memcpy(v, arena_item(address, index, static_cast<uint32_t>(stride), sizeof v), sizeof v);
    return {v[0], v[1], v[2]};
}

// Three s32 (x, y, z) of a 16-byte entry.
inline SitePoint site_point32_at(uint32_t address, int index)
{
    s32 v[3];
    std::memcpy(v, arena_item(address, index, 16, sizeof v), sizeof v);
    return {v[0], v[1], v[2]};
}

inline void model_place(GameModel& m, s32 x, s32 y, s32 z)
{
    m.coord.coord.t[0] = x;
    m.coord.coord.t[1] = y;
    m.coord.coord.t[2] = z;
    m.coord.flag = 0;
}

// Maps a TMD of the disc into the model and hangs it from parent; a missing TMD (a null
// or untranslated pointer) leaves a model that draws nothing.
void site_model_build(GameModel& m, void* tmd, GsCOORDINATE2* parent);
inline void model_hide(GameModel& m) { m.object.attribute |= kModelHidden; }
inline void model_show(GameModel& m) { m.object.attribute &= ~kModelHidden; }

// Puts a line's ends at a and b (16-bit coordinates) under parent and projects them.
void site_line_place(SiteLine& line, SitePoint a, SitePoint b, GsCOORDINATE2* parent, ScreenPoint* pa, ScreenPoint* pb);

// ---- The grid ----

// Cell `cell` (0..23) of level `level`, which the caller has bounded.
inline u8* site_cell(int level, int cell)
{
    return game_ptr<u8>(VAR_g_site_grid) + level * kSiteCells * 12 + cell * 12;
}
inline s16 site_cell_node(const u8* c)
{
    s16 v;
    std::memcpy(&v, c, sizeof v);
    return v;
}
inline u16 site_cell_icon(const u8* c)
{
    u16 v;
    std::memcpy(&v, c + 2, sizeof v);
    return v;
}
inline s32 site_cell_slot(const u8* c)
{
    s32 v;
    std::memcpy(&v, c + 4, sizeof v);
    return v;
}
// The cell's node model, or null when the slot read from the grid is none of them.
inline GameModel* site_cell_model(const u8* c)
{
    const s32 slot = site_cell_slot(c);
    return slot >= 0 && slot < kSiteNodeModels ? &g_site_node_models[slot] : nullptr;
}
// A level and a cell in one word, as the scene remembers cells.
inline s32 site_cell_key(int level, int cell) { return level << 16 | (cell & 0xFFFF); }

// The icon picture of an icon number from the grid, or null for an icon beyond the 16.
inline u32* site_icon_tim(u16 icon) { return icon < 16 ? static_cast<u32*>(g_site_node_tims[icon]) : nullptr; }

// ---- Pictures ----

// A picture of the game's program data (a VAR_ constant).
inline u32* site_tim(uint32_t address) { return game_ptr<u32>(address); }
// Copies the picture's pixels, or its colour table, within VRAM; waits for each copy.
void site_move_picture(const u32* from, const u32* to, bool colour_table);

// The column (0..7) a turn of the site faces, whatever a patch left in the variable. Sums
// of a turn and a step are made in 64 bits by the callers: a rotation a script left at
// either end of 32 bits must not overflow, and 8 divides 2^32, so the column is the one
// the console's wrapping sum gives.
inline int site_column_of(int64_t turn) { return static_cast<int>(((turn % 8) + 8) % 8); }
// The root's exact turn for a column.
inline s16 site_rotation_angle(s32 rotation)
{
    return static_cast<s16>(game_ptr<s32>(VAR_g_site_rotation_angles)[site_column_of(rotation)] << 9);
}
// One frame of a column turn: 1.7 degrees in double precision, truncated, 16 bits.
inline s16 site_turn_step(s16 angle, int sign)
{
    return static_cast<s16>(static_cast<s32>(angle + sign * 19.342222222222222));
}
