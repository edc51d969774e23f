// The site's cursor: the commands of the browse states, moves across the cylinder's cells
// (turning it or changing level where a move runs off the visible columns or rows), and
// the search for the nearest node when a move lands on an empty cell.
#include "base/int_wrap.h"
#include "game/registry/game_impls.gen.h"
#include "game/site/site_screen.h"
#include "game/sound/sound_effects.h"

namespace {

constexpr s16 kMostMood = 100;

// Disc tables indexed by a relative column; a value outside 0..7 counts as none (-1).
s16 column_table(uint32_t table, int rel)
{
    const s16 v = game_ptr<s16>(table)[rel & 7];
    return v >= 0 && v < kSiteColumns ? v : -1;
}
// Relative columns count from the cylinder's present rotation: at rotation 3, column 5 is relative
// 2, and absolute_column turns 2 back into 5. The sum is done in 64 bits so an extreme rotation
// cannot overflow.
int relative_column(int col) { return site_column_of(int64_t {col} - site_rotation()); }
int absolute_column(int rel) { return site_column_of(int64_t {rel} + site_rotation()); }

// Hands a move on as another command: the caller handles it in the same call. L1 and R1
// turn the cylinder a column, so a move off the visible columns is handed on as one of them.
s32 hand_on(s16 command)
{
    pad_command() = command;
    return 1;
}
// The target must be stored before the command is handled, because the level commands check the
// target row before they let the change start.
s32 hand_on_with_target(s16 command, int row, int col)
{
    target_row() = static_cast<s16>(row);
    target_col() = static_cast<s16>(col);
    return hand_on(command);
}

// The row is checked against the site's levels before the cell is looked up, since targets can lie
// below or above the grid.
bool has_node(int row, int col)
{
    return row >= 0 && row / kSiteRowsPerLevel < site_levels() && site_cell_has_node(row, col);
}

// Writes the target only on success, so a failed attempt leaves it as the starting point for the
// next search.
bool take_if_node(int row, int col)
{
    if (!has_node(row, col))
        return false;
    target_row() = static_cast<s16>(row);
    target_col() = static_cast<s16>(col);
    return true;
}

// The cells of one column tested by the search: the same row, then one above, then one
// below, as the mode allows.
bool search_column(int col, int row, int mode)
{
    // The row within the level decides which neighbours exist, so the search never leaves the
    // level. Row 4 is r = 1 and tests 4, 5, then 3. Mode 2 bars the rows above and mode 3 those
    // below.
    const int r = row % kSiteRowsPerLevel;
    return take_if_node(row, col) || (r < 2 && mode != 2 && take_if_node(row + 1, col)) ||
        (r > 0 && mode != 3 && take_if_node(row - 1, col));
}

// Leaves out the target cell itself, which callers have already found empty. From an edge row it
// reaches across the level: row 3 tries 4 and 5, row 5 tries 4 and 3.
bool search_same_column(int col, int row, int mode)
{
    const int r = row % kSiteRowsPerLevel;
    if (r == 0)
        return mode != 2 && (take_if_node(row + 1, col) || take_if_node(row + 2, col));
    return (r < 2 && mode != 2 && take_if_node(row + 1, col)) || (r > 0 && mode != 3 && take_if_node(row - 1, col)) ||
        (r == 2 && mode != 3 && take_if_node(row - 2, col));
}

// The neighbour chains, nearest first, alternating sides; at most three columns a side.
bool search_chains(int rel, int row, int mode)
{
    int left = rel, right = rel;
    // Mode 4 searches only to the right and mode 5 only to the left. A side whose chain ends stays
    // off for the remaining steps.
    bool left_on = mode != 4, right_on = mode != 5;
    for (int step = 0; step < 3; ++step) {
        if (left_on) {
            left = column_table(VAR_g_site_col_left_neighbour, left);
            left_on = left >= 0;
            // The chains run in relative columns because the tables describe the view, while the
            // grid needs absolute ones.
            if (left_on && search_column(absolute_column(left), row, mode))
                return true;
        }
        if (right_on) {
            right = column_table(VAR_g_site_col_right_neighbour, right);
            right_on = right >= 0;
            if (right_on && search_column(absolute_column(right), row, mode))
                return true;
        }
    }
    return false;
}

// Where a sideways move goes when the target's own column holds no node: one column
// further, else a chain search on that side; off the visible side it turns the cylinder.
s32 sideways_fallback(int dx)
{
    const int rel = relative_column(target_col());
    const s16 order = game_ptr<s16>(VAR_g_site_col_order)[rel];
    const bool to_right = dx < 0;
    // Columns at the edge of the visible order leave no room for a further step, so the move
    // becomes a turn of the cylinder.
    if (to_right ? order > 2 : order < 1)
        return hand_on(to_right ? kCmdR1 : kCmdL1);
    const s16 next = column_table(to_right ? VAR_g_site_col_step_left : VAR_g_site_col_step_right, rel);
    if (next < 0)
        return hand_on(to_right ? kCmdR1 : kCmdL1);
    const int col = absolute_column(next);
    if (take_if_node(target_row(), col))
        return 0;
    // The search reads its start from the target, so the new column has to be stored first. It
    // then tries the other rows of that column before going further along the side.
    target_col() = static_cast<s16>(col);
    if (site_find_nearest_node(0, to_right ? 4 : 5) == 0)
        return hand_on(to_right ? kCmdR1 : kCmdL1);
    return 0;
}

void move_cursor_to(int row, int col)
{
    // Staying on the same cell only keeps the text window running, without giving it a new target
    // or new text.
    if (row == cursor_row() && col == cursor_col()) {
        text_window_run(0);
        return;
    }
    const SiteCellRef ref = site_cell_ref(row, col);
    site_text_window_target_at(row, col);
    site_set_node_info(ref.level, ref.cell);
    text_window_run(1);
    cursor_row() = static_cast<s16>(row);
    cursor_col() = static_cast<s16>(col);
    sel_level() = static_cast<s16>(ref.level);
    sel_col() = static_cast<s16>(ref.cell);
}

struct Step {
    s32 dx, dy;
};
// Indexed directly by the move command, so the order of the entries must follow the command
// numbers.
constexpr Step kMoves[9] = {{0, 0}, {0, 1}, {1, 1}, {-1, 1}, {1, 0}, {-1, 0}, {0, -1}, {1, -1}, {-1, -1}};

// The state a command enters from each browse state.
SiteState by_view(s16 view, SiteState level, SiteState up, SiteState down)
{
    return view == kSiteStateBrowseUp ? up : view == kSiteStateBrowseDown ? down : level;
}

void enter(SiteState state)
{
    // The state being left is saved before it is overwritten, as the way back for the state
    // entered.
    site_return_state() = site_state();
    site_state() = state;
    site_substate() = kSiteStepStart;
}

void handle(s16 command)
{
    const s16 view = site_state();
    s16& toggle = game_var<s16>(VAR_g_site_view_toggle);
    switch (command) {
    case kCmdR2:
        if (view == kSiteStateBrowse) {
            // From the level view, R2 alternates between tilting up and down. From a tilted view
            // it only returns to level and leaves the toggle as it was.
            enter(toggle == 0 ? kSiteStateTiltToUp : kSiteStateTiltToDown);
            toggle = toggle == 0 ? 1 : 0;
        } else {
            enter(view == kSiteStateBrowseUp ? kSiteStateTiltBackFromUp : kSiteStateTiltBackFromDown);
        }
        break;
    case kCmdRightStickUp:
        // From the lowered view this only returns to level; a second push is needed to look up.
        if (view != kSiteStateBrowseUp)
            enter(view == kSiteStateBrowse ? kSiteStateTiltToUp : kSiteStateTiltBackFromDown);
        break;
    case kCmdRightStickDown:
        if (view != kSiteStateBrowseDown)
            enter(view == kSiteStateBrowse ? kSiteStateTiltToDown : kSiteStateTiltBackFromUp);
        break;
    case kCmdL1:
    case kCmdR1: {
        const bool left = command == kCmdL1;
        anim_load_started() = static_cast<s16>(vorl_anim_load_move(left ? 0 : 1));
        enter(left ? kSiteStateTurnLeft : kSiteStateTurnRight);
        target_row() = cursor_row();
        // The turn aims at the same row one column on, plus one for L1 and minus one for R1.
        target_col() = static_cast<s16>(site_column_of(cursor_col() + (left ? 1 : -1)));
        break;
    }
    case kCmdL2: enter(kSiteStateJumpMenu); break;
    case kCmdLevelUp:
    case kCmdLevelDown: {
        const bool up = command == kCmdLevelUp;
        // The target comes from the move; one beyond the site's levels is dropped too.
        const bool blocked = up ? site_level() >= site_levels() - 1 || target_row() / kSiteRowsPerLevel >= site_levels()
                                : site_level() <= 0 || target_row() < 0;
        // A blocked change loads no animation and leaves the browse state as it is.
        if (blocked)
            break;
        anim_load_started() = static_cast<s16>(vorl_anim_load_level_move(up ? 0 : 1));
        enter(up ? by_view(view, kSiteStateLevelUp, kSiteStateLevelUpFromUp, kSiteStateLevelUpFromDown)
                 : by_view(view, kSiteStateLevelDown, kSiteStateLevelDownFromUp, kSiteStateLevelDownFromDown));
        break;
    }
    case kCmdCircle: {
        const s32 pick = node_pick_select_anim();
        game_var<s16>(VAR_g_site_select_anim) = static_cast<s16>(pick);
        // Without a node under the cursor the press only raises a counter, capped at 100. Any
        // other pick, accepting or refusing, goes on to the select state with its own animation.
        if (pick == -1) {
            site_count_up(game_var<s16>(VAR_g_stat_harumage), kMostMood);
            break;
        }
        snd_play_sfx(kSfxConfirm);
        anim_load_started() = static_cast<s16>(vorl_anim_load_select(pick));
        enter(by_view(view, kSiteStateSelect, kSiteStateSelectFromUp, kSiteStateSelectFromDown));
        break;
    }
    case kCmdTriangle:
        snd_play_sfx(kSfxMenuOpen);
        anim_load_started() = static_cast<s16>(vorl_anim_load_save());
        enter(by_view(view, kSiteStateMenu, kSiteStateMenuFromUp, kSiteStateMenuFromDown));
        break;
    case kCmdSquare: {
        s16& options = game_var<s16>(VAR_g_text_window_show_options);
        // The complement swaps 0 and -1, so the flag must hold one of those two: a 1 would become
        // -2 and still count as set.
        options = static_cast<s16>(~options);
        break;
    }
    default: break;
    }
}

} // namespace

void site_handle_command_impl(void)
{
    s16 command = pad_command();
    s16& idle = game_var<s16>(VAR_g_site_idle_frames);
    if (command == kCmdNone) {
        text_window_run(0);
        // The count stops at the largest s16 instead of wrapping to a negative number.
        if (idle < 0x7FFF)
            ++idle;
        return;
    }
    idle = 0;
    if (command >= kCmdUp && command <= kCmdDownRight) {
        // A move runs the text window itself; one handed on is handled here at once.
        if (site_move_cursor(kMoves[command].dx, kMoves[command].dy) == 0)
            return;
        // The move has replaced the pad command with the one it handed on, so the local copy must
        // be read again.
        command = pad_command();
    }
    handle(command);
    text_window_run(0);
}

// Returns 0 when the move was dealt with here and 1 when it was handed on as another command.
// Positive dx runs towards relative column 0, negative dx towards 7, and a move beyond either
// turns the cylinder.
s32 site_move_cursor_impl(s32 dx, s32 dy)
{
    cursor_on_node() = 1;
    game_var<s16>(VAR_g_site_prev_cursor_row) = cursor_row();
    const int rel = relative_column(cursor_col());

    int col = site_column_of(cursor_col());
    if (dx > 0) {
        if (rel == 0)
            return hand_on(kCmdL1);
        const s16 step = column_table(VAR_g_site_col_step_right, rel);
        // With no neighbour in the table the column stays the same, so a diagonal move still
        // changes its row.
        col = step < 0 ? col : absolute_column(step);
    } else if (dx < 0) {
        if (rel == 7)
            return hand_on(kCmdR1);
        const s16 step = column_table(VAR_g_site_col_step_left, rel);
        col = step < 0 ? col : absolute_column(step);
    }

    int row = base_wrap32(int64_t {cursor_row()} + dy);
    // Going up from row 2 gives row 3, the first of the next level, so the level has to change.
    // Going down from row 3 gives 2 and is caught by the next test.
    if (dy > 0 && row % kSiteRowsPerLevel == 0)
        return hand_on_with_target(kCmdLevelUp, row, col);
    if (dy < 0 && cursor_row() > 0 && row % kSiteRowsPerLevel == 2)
        return hand_on_with_target(kCmdLevelDown, row, col);
    // Only a move down from row 0 gets here with -1; it is held on the bottom row.
    if (row < 0)
        row = 0;

    if (!has_node(row, col)) {
        target_row() = static_cast<s16>(row);
        target_col() = static_cast<s16>(col);
        if (dx == 0 && dy > 0) {
            // A straight move searches its own row and the rows further on. If that fails it aims
            // at the same row of the next level: row 4 becomes 7 going up, or 1 going down.
            if (site_find_nearest_node(0, 3) == 0)
                return hand_on_with_target(kCmdLevelUp, base_wrap32(int64_t {row} + kSiteRowsPerLevel), col);
        } else if (dx == 0 && dy < 0) {
            if (site_find_nearest_node(0, 2) == 0)
                return hand_on_with_target(kCmdLevelDown, base_wrap32(int64_t {row} - kSiteRowsPerLevel), col);
        } else if (site_find_nearest_node(1, 0) == 0 && sideways_fallback(dx) != 0) {
            return 1;
        }
        // A successful search has put the cell it found in the target, which may differ in both
        // row and column from the one asked for.
        row = target_row();
        col = target_col();
    }
    move_cursor_to(row, col);
    return 0;
}

// Returns 1 with the found cell in the target, or 0 with the target unchanged. A nonzero first
// argument keeps the search within the target's own column.
s32 site_find_nearest_node_impl(s32 vertical, s32 mode)
{
    const int col = site_column_of(target_col());
    const int row = target_row() < 0 ? 0 : target_row();
    if (search_same_column(col, row, mode))
        return 1;
    if (vertical != 0)
        return 0;
    return search_chains(relative_column(col), row, mode) ? 1 : 0;
}

void site_cursor_goto_target_impl(s32 moving)
{
    // The selection is drawn at the cell the cursor still holds; the cursor takes the target only
    // further down, and only when moving is nonzero.
    const SiteCellRef here = site_cell_ref(cursor_row(), cursor_col());
    const u8* c = site_cell(here.level, here.cell);
    text_window_draw_select(site_cell_screen(c, 0), site_cell_screen(c, 1), moving);
    if (moving == 0)
        return;
    cursor_on_node() = 1;
    if (!has_node(target_row(), target_col()) && site_find_nearest_node(0, 0) == 0)
        cursor_on_node() = 0;
    // The cursor goes to the target even when no node was found near it, so the row is held at
    // zero or above before it addresses a cell.
    const int row = target_row() < 0 ? 0 : target_row();
    cursor_row() = static_cast<s16>(row);
    cursor_col() = static_cast<s16>(site_column_of(target_col()));
    const SiteCellRef ref = site_cell_ref(row, cursor_col());
    sel_level() = static_cast<s16>(ref.level);
    sel_col() = static_cast<s16>(ref.cell);
    site_text_window_target_at(row, cursor_col());
    site_set_node_info(ref.level, ref.cell);
}
