// The cylinder's models: a node model for every cell of the levels in view, each level's
// ring, spinner and number plates, the highlighted node drawn as the cursor model, where
// each node lands on the screen, and the level numbers written into the plates' pictures.
#include <algorithm>

#include "base/int_wrap.h"
#include "game/registry/game_impls.gen.h"
#include "game/site/site_scene.h"

namespace {

constexpr u32 kNodeModelHidden = 0xD0000000u; // hidden; drawn additive once shown
constexpr s16 kSpinnerStep = -22;
constexpr s16 kBackToBack = 2048;
constexpr int kLevelRequestDown = 16, kLevelRequestUp = 15;

GameModel g_cursor_model;

// The number of node models handed out, which is also the next free slot. A rebuild sets it back
// to 0.
s32& model_count() { return game_var<s32>(VAR_g_site_node_model_count); }

// The slot sits at byte 4 of the cell record. It is copied as bytes because the record is reached
// through a byte pointer.
void cell_set_slot(u8* c, s32 slot) { std::memcpy(c + 4, &slot, sizeof slot); }

void node_tmd_for(const u8* c, void** tmd)
{
    // A cell without a node gets the open model. Otherwise the icon picks one of 16 models, and an
    // icon of 16 or more gives null.
    if (site_cell_node(c) < 0) {
        *tmd = arena_at(VAR_g_node_open_tmd);
        return;
    }
    const u16 icon = site_cell_icon(c);
    *tmd = icon < 16 ? g_site_node_tmds[icon] : nullptr;
}

// Places a model where the cell's node stands on its level, turned to face out.
void place_at_cell(GameModel& m, int level, int cell)
{
    const SitePoint p = site_point_at(VAR_g_site_node_positions, cell);
    // Upward is negative y, so each level lifts the model by one level height. Level 2 puts it at
    // p.y - 2 * `kSiteLevelHeight` + 100.
    model_place(m, p.x, p.y - kSiteLevelHeight * level + 100, p.z);
    // Eight cells go round the ring, 512 units apart in a turn of 4096, and the first faces half a
    // step in. Cell 3 gives 256 + 1536 = 1792, and so does cell 11.
    m.rotation = SVECTOR {0, static_cast<s16>(256 + 512 * (cell & 7)), 0, 0};
    model_update_matrix(&m);
}

void build_node_model(int slot, int level, int cell)
{
    u8* c = site_cell(level, cell);
    void* tmd;
    node_tmd_for(c, &tmd);
    GameModel& m = g_site_node_models[slot];
    site_model_build(m, tmd, &site_root().coord);
    place_at_cell(m, level, cell);
    // A new model stays hidden until `draw_level` shows it, so building one does not make it
    // appear.
    m.object.attribute = kNodeModelHidden;
    // This is what ties the cell to its model. `site_cell_model` and the reload find the model
    // through the stored slot.
    cell_set_slot(c, slot);
}

// The arguments are unsigned, so a negative level or cell passed in becomes a very large number
// and fails the same comparison.
bool cell_in_site(u32 level, u32 cell) { return cell < kSiteCells && level < static_cast<u32>(site_levels()); }

// The first of the three levels in view.
int first_visible_level()
{
    const int levels = site_levels();
    // The current level is kept in the middle where possible. With 10 levels, level 4 gives 3,
    // level 0 gives 0 and level 9 gives 7. With fewer than three levels the result is 0, and the
    // levels past the top are skipped by the range checks of the callees.
    int m = site_level() <= 0 ? 0 : site_level() - 1;
    if (site_level() >= levels - 1)
        m = levels - 3;
    return std::max(m, 0);
}

// The four slots lie side by side and the five kinds of model are four entries apart, so slot 2
// with `k` 1 is entry 7. A slot above 3 would run into the next kind.
GameModel* level_model(int slot, int k) { return &g_site_level_models[slot + 1 + 4 * k]; }

void hide_level(int level)
{
    if (level < 0 || level >= site_levels())
        return;
    for (int cell = 0; cell < kSiteCells; cell++)
        if (GameModel* m = site_cell_model(site_cell(level, cell)))
            model_hide(*m);
}

bool opening_cell(int level, int cell)
{
    return game_var<u8>(VAR_g_site_node_opening) != 0 &&
        game_var<s32>(VAR_g_site_open_cell) == site_cell_key(level, cell);
}

bool selected_cell(int level, int cell)
{
    return game_var<s16>(VAR_g_site_sel_level) == level && game_var<s16>(VAR_g_site_sel_col) == cell;
}

void draw_level(int level, int slot, bool dirty)
{
    if (level < 0 || level >= site_levels())
        return;
    for (int cell = 0; cell < kSiteCells; cell++) {
        // The model has to be created before the cell is read below, since creating it changes the
        // slot stored in the cell.
        if (dirty)
            site_node_model_create(static_cast<u32>(level), static_cast<u32>(cell));
        const u8* c = site_cell(level, cell);
        GameModel* m = site_cell_model(c);
        if (site_cell_node(c) < 0 || m == nullptr)
            continue;
        // A node being opened is drawn by `site_draw_node_map` from separate models, so the normal
        // one is hidden.
        if (opening_cell(level, cell)) {
            model_hide(*m);
        } else if (selected_cell(level, cell) && game_var<s16>(VAR_g_text_window_busy) == 0) {
            // This call hides the cell's own model and draws the cursor model in its place. While
            // the text window is busy, the node is drawn like the others.
            site_draw_cursor_node();
        } else {
            model_show(*m);
            model_sort(m, site_ot());
        }
    }
    GameModel* spinner = level_model(slot, 1);
    // The spinner's present turn is handed back in, so rebuilding the level does not make it jump.
    if (dirty)
        site_level_models_place(slot, level, 0, spinner->rotation.vy);
    spinner->rotation.vy = static_cast<s16>(spinner->rotation.vy + kSpinnerStep);
    model_update_matrix(spinner);
    for (int k = 0; k < 5; k++) {
        model_show(*level_model(slot, k));
        model_sort(level_model(slot, k), site_ot());
    }
}

void project_level(int level)
{
    if (level < 0 || level >= site_levels())
        return;
    for (int cell = 0; cell < kSiteCells; cell++) {
        u8* c = site_cell(level, cell);
        GameModel* m = site_cell_model(c);
        if (m == nullptr)
            continue;
        ScreenPoint p;
        model_project_origin(m, &p);
        // The screen position goes into bytes 8 to 11 of the cell record. Cells without a model
        // keep whatever they held.
        std::memcpy(c + 8, &p.x, sizeof p.x);
        std::memcpy(c + 10, &p.y, sizeof p.y);
    }
}

// Moves digit `digit` of the digits picture onto a label picture.
void put_digit(int digit, uint32_t label)
{
    RECT digits, digits_clut, plate, plate_clut;
    if (!tim_rects(site_tim(VAR_g_level_digits_tim), &digits, &digits_clut) ||
        !tim_rects(site_tim(label), &plate, &plate_clut))
        return;
    // The digits stand side by side, each as wide as the plate: digit 7 starts 7 plate widths into
    // the picture.
    const RECT glyph {static_cast<s16>(digits.x + digit * plate.w), digits.y, plate.w, plate.h};
    MoveImage(&glyph, plate.x, plate.y);
    // The move is queued, so this waits until video memory really holds the digit.
    DrawSync(0);
}

} // namespace

void site_node_model_create_impl(u32 level, u32 cell)
{
    // Once the slots are used up, further cells are skipped and keep the slot number they had.
    if (!cell_in_site(level, cell) || model_count() >= kSiteNodeModels || model_count() < 0)
        return;
    build_node_model(model_count()++, static_cast<int>(level), static_cast<int>(cell));
}

void site_node_model_reload_impl(u32 level, u32 cell)
{
    if (!cell_in_site(level, cell))
        return;
    // The cell keeps the slot it already has, so a reload does not raise the model count. A cell
    // without a valid slot is left alone.
    const s32 slot = site_cell_slot(site_cell(static_cast<int>(level), static_cast<int>(cell)));
    if (slot >= 0 && slot < kSiteNodeModels)
        build_node_model(slot, static_cast<int>(level), static_cast<int>(cell));
}

void site_level_models_place_impl(s32 slot, s32 level, s32, s32 spinner_turn)
{
    if (slot < 0 || slot >= kSiteLevelSlots)
        return;
    GsCOORDINATE2* root = &site_root().coord;
    // The product is formed in 64 bits and then wrapped to 32, which avoids signed overflow for
    // extreme levels.
    const s32 lift = base_wrap32(int64_t {kSiteLevelHeight} * level);
    const SitePoint ring = site_point_at(VAR_g_site_level_ring_pos);
    const SitePoint spin = site_point_at(VAR_g_site_level_spinner_pos);
    // Neighbouring levels use different plates, each with its own pictures, so both numbers can be
    // shown at once.
    const uint32_t label_tmd = (level & 1) ? VAR_g_level_label_odd_tmd : VAR_g_level_label_even_tmd;

    GameModel& ring_model = *level_model(slot, 0);
    site_model_build(ring_model, arena_at(VAR_g_level_ring_tmd), root);
    model_place(ring_model, ring.x, base_wrap32(int64_t {ring.y} - lift), ring.z);
    GameModel& spinner = *level_model(slot, 1);
    site_model_build(spinner, arena_at(VAR_g_level_spinner_tmd), root);
    model_place(spinner, spin.x, base_wrap32(int64_t {spin.y} - lift), spin.z);
    spinner.rotation.vy = static_cast<s16>(spinner_turn);
    for (int side = 0; side < 2; side++) {
        GameModel& plate = *level_model(slot, 2 + side);
        // The plates hang from the spinner's coordinates and not the root's, so they turn with it
        // and their offsets are relative to it.
        site_model_build(plate, arena_at(label_tmd), &spinner.coord);
        const SitePoint at = site_point_at(VAR_g_level_label_offsets, side);
        model_place(plate, at.x, at.y, at.z);
        plate.rotation.vy = side ? kBackToBack : 0;
    }
    GameModel& outer = *level_model(slot, 4);
    site_model_build(outer, arena_at(VAR_g_level_ring_tmd), root);
    model_place(outer, ring.x, base_wrap32(int64_t {ring.y} - lift), ring.z);
    for (int k = 0; k < 5; k++)
        model_update_matrix(level_model(slot, k));
}

void site_draw_node_map_impl(void)
{
    const bool dirty = site_models_dirty() != 0;
    // The count has to be reset before any level is drawn, because `draw_level` then hands out
    // slots from 0.
    if (dirty)
        model_count() = 0;
    const int levels = site_levels();
    const int m = first_visible_level();
    // During a request downward the extra lower level takes slot 0 and the three in view move to
    // slots 1 to 3. Otherwise they use 0 to 2, and an extra upper level takes slot 3.
    const bool below = site_action() == kLevelRequestDown && m > 0;
    const int base = below ? 1 : 0;
    if (below)
        draw_level(m - 1, 0, dirty);
    else
        hide_level(m - 1);
    for (int k = 0; k < 3; k++)
        draw_level(m + k, base + k, dirty);
    if (site_action() == kLevelRequestUp && m + 3 < levels)
        draw_level(m + 3, base + 3, dirty);
    else
        hide_level(m + 3);
    if (game_var<u8>(VAR_g_site_node_opening) != 0 || game_var<s32>(VAR_g_site_open_phase) != 0) {
        const int shards = game_var<u8>(VAR_g_site_open_shards_on) != 0 ? 4 : 1;
        for (int k = 0; k < shards; k++)
            model_sort(&g_site_node_models[kSiteOpenModel + k], site_ot());
    }
    // Cleared after the levels have been rebuilt, so the next call reuses their models.
    site_models_dirty() = 0;
}

void site_project_nodes_impl(void)
{
    const int m = first_visible_level();
    for (int k = 0; k < 3; k++)
        project_level(m + k);
}

void site_draw_cursor_node_impl(void)
{
    const int level = std::clamp<int>(game_var<s16>(VAR_g_site_sel_level), 0, site_levels() - 1);
    const int cell = std::clamp<int>(game_var<s16>(VAR_g_site_sel_col), 0, kSiteCells - 1);
    const u8* c = site_cell(level, cell);
    u32* cursor = site_tim(VAR_g_node_cursor_tim);
    u32* icon = site_icon_tim(site_cell_icon(c));
    s32& last = game_var<s32>(VAR_g_site_cursor_cell);
    // While the selection stays put, the cursor's colours move toward the icon's a step per call.
    // A new cell uploads the cursor picture again.
    if (last == site_cell_key(level, cell)) {
        if (icon)
            tim_clut_fade_toward(cursor, icon);
    } else {
        tim_upload(cursor);
    }
    if (game_var<s16>(VAR_g_clut_fade_busy) == 0)
        tim_upload(cursor);
    last = site_cell_key(level, cell);

    GameModel* node = site_cell_model(c);
    if (node)
        model_hide(*node);
    // The cursor model is built on first use and again if its parent is not the site's root.
    // Otherwise it is only moved.
    if (g_cursor_model.coord.super != &site_root().coord)
        site_model_build(g_cursor_model, arena_at(VAR_g_node_cursor_tmd), &site_root().coord);
    place_at_cell(g_cursor_model, level, cell);
    model_show(g_cursor_model);
    if (icon)
        site_move_picture(icon, cursor, false);
    model_sort(&g_cursor_model, site_ot());
}

void site_set_level_label_impl(s32 level)
{
    // The plates count from 1, so level 41 shows 42, with 2 on the ones plate and 4 on the tens
    // plate. Numbers past 99 show 99.
    const int number = std::clamp(base_wrap32(int64_t {level} + 1), 0, 99);
    // The level itself decides odd or even here, not the number shown, to match the plate chosen
    // in `site_level_models_place`.
    const bool odd = (level & 1) != 0;
    put_digit(number % 10, odd ? VAR_g_level_label_odd_ones_tim : VAR_g_level_label_even_ones_tim);
    put_digit(number / 10, odd ? VAR_g_level_label_odd_tens_tim : VAR_g_level_label_even_tens_tim);
}
