// The level jump menu: a two-digit level number with up and down arrows in a frame that
// slides in from below, and the scroll of the cylinder to the chosen level.
#include "base/int_wrap.h"
#include "game/registry/game_impls.gen.h"
#include "game/site/site_screen.h"

namespace {

constexpr int kSprites = 7;
constexpr int kTens = 0, kUnits = 1, kUpArrow = 2, kDownArrow = 3, kSlidingFrame = 5;
constexpr int kSlideSteps = 8;
constexpr int kReach = 5; // levels the menu offers on each side
constexpr u16 kMenuDepth = 12;

// Lit for the frame in which its command moved the level.
bool s_up_lit = false;
bool s_down_lit = false;

// The array behind this pointer must hold kSprites entries, since placing and drawing both walk
// all seven.
GsSPRITE* sprites() { return game_ptr<GsSPRITE>(VAR_g_jump_menu_sprites); }
s16 rest(int index) { return game_ptr<s16>(VAR_g_jump_menu_sprite_pos)[index]; }
s16& slide() { return game_var<s16>(VAR_g_jump_menu_slide); }
s16& jump_level() { return game_var<s16>(VAR_g_jump_level); }
s16& jump_scroll() { return game_var<s16>(VAR_g_jump_scroll); }

// Rest places: sprites 0 to 4 in pairs 0-9, sprite 5 at 10-11, sprite 6 at 12-13.
void place_for_step(int s)
{
    GsSPRITE* sp = sprites();
    for (int i = 0; i < kSprites; ++i) {
        const s16 x = rest(2 * i);
        const s16 y = rest(2 * i + 1);
        if (i == kSlidingFrame) {
            // The frame comes in sideways: step 0 puts it 236 left of its rest place, step 4 puts
            // it 118 left, and step 8 lands exactly on x.
            sp[i].x = static_cast<s16>(x - 236 + (236 * s) / kSlideSteps);
            sp[i].y = y;
        } else {
            sp[i].x = x;
            // The other sprites rise 22 a step: 176 below rest at step 0, 88 at step 4, and 0 at
            // step 8, because 22 * 8 = 176.
            sp[i].y = static_cast<s16>(y + 176 - 22 * s);
        }
    }
}

void show_digit(GsSPRITE& s, int u, int v)
{
    s.u = static_cast<u8>(u);
    s.v = static_cast<u8>(v);
}

void play_idle_and_draw()
{
    // The argument 1 still polls loads and plays frames but starts no new random idle load, so the
    // menu does not refill the idle slot.
    vorl_anim_idle_update(1);
    site_draw_frame();
}

// Confirm or cancel: the text window flies back to the cursor's cell.
void leave_menu()
{
    const SiteCellRef ref = site_cell_ref(cursor_row(), cursor_col());
    site_text_window_target_at(cursor_row(), cursor_col());
    site_set_node_info(ref.level, ref.cell);
}

// Reads the pad; true when the menu was confirmed or cancelled.
bool choose_level()
{
    pad_read_command();
    // Cleared on every call, so an arrow stays lit only for the frame drawn right after the move.
    s_up_lit = s_down_lit = false;
    const s16 command = pad_command();
    const s32 level = site_level();
    if (command == kCmdCircle || command == kCmdCross) {
        // Confirming the current level counts as no jump, so nothing is loaded and the menu simply
        // closes.
        const bool scroll = command == kCmdCircle && jump_level() != level;
        if (scroll)
            anim_load_started() = static_cast<s16>(vorl_anim_load_level_move(jump_level() < level ? 1 : 0));
        // Kept until the slide-out is over, when the frame step reads it to choose between ending
        // and scrolling.
        jump_scroll() = scroll ? 1 : 0;
        leave_menu();
        return true;
    }
    // The test runs before the step, so the choice stops at level + 5 or the last level. From
    // level 10, 14 may still become 15, but 15 stays.
    if (pad_cmd_up(command) && jump_level() + 1 < site_levels() && jump_level() <= level + kReach - 1) {
        ++jump_level();
        jump_menu_set_level(jump_level());
        s_up_lit = true;
    } else if (pad_cmd_down(command) && jump_level() > 0 && jump_level() >= level - kReach + 1) {
        --jump_level();
        jump_menu_set_level(jump_level());
        s_down_lit = true;
    }
    return false;
}

void end_jump()
{
    site_state() = site_return_state();
    // The substate goes back to the opening step, so the next entry starts the menu from the
    // beginning.
    site_substate() = kJumpMenuOpen;
    anim_load_started() = 0;
}

} // namespace

void jump_menu_init_impl(void)
{
    slide() = 0;
    jump_menu_set_level(site_level());
}

void jump_menu_set_level_impl(s32 level)
{
    GsSPRITE* sp = sprites();
    // Levels count from 0 but are shown from 1, so level 9 reads as 10.
    const int shown = base_wrap32(int64_t {level} + 1);
    const int t = shown / 10;
    const int d = shown % 10;
    // Tens digits 0 to 7 sit 24 apart in the row at v 24. For 8 and 9 the sum passes 255 and the
    // u8 cast in show_digit brings it back: 112 + 24 * 8 = 304 becomes 48, and 9 gives 72, the
    // same places the units digit uses for 8 and 9.
    if (level < 79)
        show_digit(sp[kTens], base_wrap32(48 + int64_t {24} * t), 24);
    else
        show_digit(sp[kTens], base_wrap32(112 + int64_t {24} * t), 56);
    if (d <= 7)
        show_digit(sp[kUnits], 48 + 24 * d, 24);
    else
        show_digit(sp[kUnits], d == 8 ? 48 : 72, 56);
}

void jump_menu_slide_in_impl(void)
{
    // Steps 0 to 8 are placed on nine calls; the counter then rests at 9 and further calls change
    // nothing.
    if (slide() > kSlideSteps)
        return;
    place_for_step(slide());
    ++slide();
}

void jump_menu_slide_out_impl(void)
{
    // A finished slide-in leaves 9 here, so the first call holds the rest position and the next
    // ones go from 7 down to 0. The counter ends at -1, where calls do nothing until init resets
    // it.
    if (slide() > kSlideSteps) {
        place_for_step(kSlideSteps);
        slide() = kSlideSteps - 1;
    } else if (slide() >= 0) {
        place_for_step(slide());
        --slide();
    }
}

void jump_menu_draw_impl(void)
{
    const s32 level = site_level();
    const s32 last = site_levels() - 1;
    // An arrow disappears at its limit, except in the frame whose command reached that limit, when
    // its lit flag keeps it drawn.
    const bool top = jump_level() == level + kReach || jump_level() == last;
    const bool bottom = jump_level() == level - kReach || jump_level() == 0;
    GsOT* ot = gfx_ot_2d(game_var<s32>(VAR_g_frame_buffer_index));
    for (int i = 0; i < kSprites; ++i) {
        if ((i == kUpArrow && top && !s_up_lit) || (i == kDownArrow && bottom && !s_down_lit))
            continue;
        GsSortFastSprite(&sprites()[i], ot, kMenuDepth);
    }
}

void site_jump_menu_frame(void)
{
    // A reference to the stored substate: each call runs one step, and a new value takes effect on
    // the next call. end_jump writes the same variable.
    s16& sub = site_substate();
    switch (sub) {
    case kJumpMenuOpen:
        play_idle_and_draw();
        game_var<s16>(VAR_g_text_window_target_x) = 138;
        game_var<s16>(VAR_g_text_window_target_y) = 106;
        std::strcpy(game_ptr<char>(VAR_g_text_window_next_name), "Jump To");
        jump_menu_init();
        text_window_set_frame_mode(1);
        text_window_run(1);
        // Set before the first draw, which compares it with the limits; it matches the digits
        // jump_menu_init has just shown.
        jump_level() = static_cast<s16>(site_level());
        sub = kJumpMenuSlideIn;
        return;
    case kJumpMenuSlideIn:
        play_idle_and_draw();
        jump_menu_slide_in();
        jump_menu_draw();
        text_window_run(0);
        // The text window decides when the step ends, not the slide counter.
        if (text_window_busy() == 0)
            sub = kJumpMenuChoose;
        return;
    case kJumpMenuChoose: {
        // The pad is read before drawing, so the new digits and the lit arrow appear in the same
        // frame.
        const bool done = choose_level();
        play_idle_and_draw();
        jump_menu_draw();
        if (done)
            text_window_set_frame_mode(2);
        text_window_run(done ? 1 : 0);
        if (done)
            sub = kJumpMenuSlideOut;
        return;
    }
    case kJumpMenuSlideOut:
        play_idle_and_draw();
        jump_menu_slide_out();
        jump_menu_draw();
        text_window_run(0);
        if (text_window_busy() == 0)
            sub = kJumpMenuEndOrScroll;
        return;
    case kJumpMenuEndOrScroll:
        play_idle_and_draw();
        if (jump_scroll() == 0)
            end_jump();
        else
            sub = kJumpMenuLoadAnim;
        return;
    case kJumpMenuLoadAnim:
        // A load that found no heap room left 0 here and is tried again each frame. Meanwhile the
        // failed slot's state of -1 keeps the ready check at 0, and an idle pack that finishes
        // playing gives its memory back.
        if (anim_load_started() == 0)
            anim_load_started() = static_cast<s16>(vorl_anim_load_level_move(jump_level() < site_level() ? 1 : 0));
        play_idle_and_draw();
        if (vorl_anim_ready_level_move() != 0)
            sub = kJumpMenuStartScroll;
        return;
    case kJumpMenuStartScroll:
        // The result is -1 while a pack opened earlier by the idle player runs out, so the scroll
        // is requested only once the level animation has shown a frame.
        if (vorl_anim_play_level_move() >= 0) {
            target_col() = cursor_col();
            // Moves by whole levels, keeping the cursor's row within its level; a lower target
            // gives a negative offset.
            target_row() = static_cast<s16>(cursor_row() + kSiteRowsPerLevel * (jump_level() - site_level()));
            if (!site_cell_has_node(target_row(), target_col()))
                site_find_nearest_node(0, 0);
            const SiteCellRef ref = site_cell_ref(target_row(), target_col());
            sel_level() = static_cast<s16>(ref.level);
            sel_col() = static_cast<s16>(ref.cell);
            site_request() = kSiteJumpScroll;
            sub = kJumpMenuScrolling;
        }
        site_draw_frame();
        return;
    case kJumpMenuScrolling: {
        const s32 playing = vorl_anim_play_level_move();
        site_draw_frame();
        // Both must hold in the same call. If the animation ends first, an idle or default pack
        // fills in and gives -1 until its last frame, so arrival can wait for that.
        if (playing == 0 && site_busy() == 0)
            sub = kJumpMenuArrive;
        return;
    }
    default: { // kJumpMenuArrive, and a step past it that only a memory patch writes
        site_draw_frame();
        const SiteCellRef ref = site_cell_ref(target_row(), target_col());
        // Cells are numbered row by row within a level, so the quotient by kSiteColumns is the row
        // and the remainder is the column.
        cursor_row() = static_cast<s16>(ref.level * kSiteRowsPerLevel + ref.cell / kSiteColumns);
        cursor_col() = static_cast<s16>(ref.cell % kSiteColumns);
        text_window_show_cell(0, 0, ref.level, ref.cell);
        site_text_window_place_at(cursor_row(), cursor_col());
        end_jump();
        return;
    }
    }
}
