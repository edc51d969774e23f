// The site screen: one state a frame, browsing with the cursor, the heroine's animations
// while the cylinder tilts, turns and scrolls, opening a node, the in-site menu, the screen
// saver and keyword links; it returns when a save was loaded, the site switched or an
// ending played.
#include "game/registry/arena_stack.h"
#include "game/registry/game_impls.gen.h"
#include "game/registry/node_record.h"
#include "game/site/site_screen.h"
#include "game/sound/sound_effects.h"

namespace {

// Runs the site screen as a state machine, one frame per pass of site_run_impl. The state picks a
// handler in run_state, the substate tells how far that handler has got, and handlers hand work to
// the 3D scene by setting a request and waiting for busy to fall to 0. Drawing a frame also runs
// the scene update, so a request set before the draw starts in the same frame and one set after it
// in the next. Opening a node, leaving and the screen saver check wait until the frame has ended.
constexpr s16 kMostMood = 100, kMostScreenSavers = 9, kMostMediaPlayed = 9999;
// The test is for more than 499, so the screen saver starts at 500.
constexpr s16 kScreenSaverAfter = 499; // idle frames
constexpr int kKeywordStrings = VAR_g_node_text_strings_COUNT;
// Lies outside the codes that end the screen: 0 and 3 from an ending, 1 and 2 from the menu.
constexpr int kStillRunning = -1;

// Set by the select state when the heroine accepted the node: it opens after the frame.
bool s_open_pending = false;
// The text window is put on the cursor's cell once per visit, in the first idle browse frame.
bool s_text_window_placed = false;

// ---- Pieces of a frame ----

void clear_screen_area(s16 x)
{
    RECT area {x, 0, 320, 480};
    ClearImage(&area, 0, 0, 0);
}

bool scene_idle() { return site_busy() == 0; }

void draw_scene(bool idle_animation)
{
    if (idle_animation)
        vorl_anim_idle_update(1);
    site_draw_frame();
}

// The window is moved to the cursor only while it is not busy, so a running one keeps its place.
void run_text_window()
{
    if (text_window_busy() == 0)
        site_text_window_place_at(cursor_row(), cursor_col());
    text_window_run(0);
}

// The default frame: idle animation, the scene, the text window on the cursor's cell.
void draw_with_text_window(bool idle_animation)
{
    draw_scene(idle_animation);
    run_text_window();
}

// Shared ending of the states that interrupt browsing. Clearing the load latch matters: with it
// still set, the next state would wait for an animation it never asked to load.
void back_to_return_state()
{
    site_state() = site_return_state();
    site_substate() = kSiteStepStart;
    anim_load_started() = 0;
}

// ---- The node under the cursor ----

u8* node_record(int n) { return node_record_in(game_ptr<u8>(VAR_g_node_table), n); }
s16 node_s16(int n, int offset) { return node_record_s16(node_record(n), offset); }
int node_kind(int n) { return node_record_kind(node_record(n)); }
void copy_node_name(int n, char (&name)[kNodeNameBytes])
{
    std::memcpy(name, node_record(n) + kNodeNameAt, sizeof name);
    // A name may fill its whole field, so the last byte is made the terminator before the copy is
    // used as a string.
    name[sizeof name - 1] = '\0';
}

// The node number is the first two bytes of the 12-byte cell, the same place site_cell_node reads;
// -1 marks a cell without a node.
void cell_set_node(const SiteCellRef& ref, s16 node) { std::memcpy(site_cell(ref.level, ref.cell), &node, 2); }

// A seen media node shows its seen icon.
void mark_seen(const SiteCellRef& ref)
{
    u8* c = site_cell(ref.level, ref.cell);
    u16 icon = site_cell_icon(c);
    // Icons 0 to 7 have their seen form eight places on, so 3 becomes 11. Icons from 8 up stay as
    // they are, which makes a second call harmless.
    if (icon < 8) {
        icon = static_cast<u16>(icon + 8);
        std::memcpy(c + 2, &icon, 2);
        site_node_model_reload(ref.level, ref.cell);
    }
}

// The Dozavir parts each node of that scene completes, by name.
void mark_dozavir_part(int n)
{
    struct Part {
        const char* name;
        s16 bit;
    };
    // The bits do not follow the order of the names: P2-06 is 0x01 and P2-04 comes before P2-03.
    // The six together make 0x3F, and a repeated scene sets the same bit again.
    static const Part kParts[] = {{"P2-01", 0x02}, {"P2-02", 0x04}, {"P2-03", 0x10},
                                  {"P2-04", 0x08}, {"P2-05", 0x20}, {"P2-06", 0x01}};
    char name[kNodeNameBytes];
    copy_node_name(n, name);
    for (const Part& p : kParts)
        if (std::strcmp(name, p.name) == 0)
            game_var<s16>(VAR_g_dozavir_parts) |= p.bit;
}

void show_cursor_cell_text()
{
    const SiteCellRef ref = site_cell_ref(cursor_row(), cursor_col());
    text_window_show_cell(0, 0, ref.level, ref.cell);
    site_text_window_place_at(cursor_row(), cursor_col());
}

// Kinds 7 to 9; false when a special scene was left unfinished (its node stays).
bool open_special(int n, int kind, const SiteCellRef& ref)
{
    if (kind == kNodeKindGate) {
        gate_scene_run();
    } else if (kind == kNodeKindDozavir) {
        mark_dozavir_part(n);
        dozavir_scene_run();
    } else if (kind == kNodeKindSskn) {
        // Leaving here keeps the node on the map and its children locked, so the scene can be
        // tried again.
        if (sskn_scene_run() == 0)
            return false;
    } else {
        return true;
    }
    node_unlock_children(n, 0);
    // The cell is emptied before the model and the text window are refreshed, so both are brought
    // up to date with the cell as it is now.
    cell_set_node(ref, -1);
    site_node_model_reload(ref.level, ref.cell);
    if (kind == kNodeKindSskn)
        ++game_var<s16>(VAR_g_sskn_level);
    text_window_show_cell(0, 0, ref.level, ref.cell);
    site_text_window_place_at(cursor_row(), cursor_col());
    return true;
}

void render_node_titles(int n)
{
    ArenaFrame frame;
    char* name = frame.take<char>(kNodeNameBytes);
    std::memcpy(name, node_record(n) + kNodeNameAt, kNodeNameBytes - 1);
    font_render_string(name, 320, 120, 0, 0);
    char* empty = frame.take<char>();
    for (int k = 0; k < kNodeKeywordCount; ++k) {
        // Keyword numbers are 16-bit values two bytes apart. One outside the string table, or one
        // whose entry is null, is rendered as an empty line.
        const s16 keyword = node_s16(n, kNodeKeywordsAt + 2 * k);
        char* text =
            keyword >= 0 && keyword < kKeywordStrings ? static_cast<char*>(g_node_text_strings[keyword]) : nullptr;
        font_render_string(text != nullptr ? text : empty, 320, 72 + 16 * k, 1, 0);
    }
}

// After the ending media: the site change prompt; 3 to switch site, else 0.
s32 after_ending(int n, const SiteCellRef& ref)
{
    site_count_up(game_var<s16>(VAR_g_media_played_count), kMostMediaPlayed);
    node_unlock_children(n, 1);
    // The node must be marked before the prompt, which may change the current site.
    mark_seen(ref);
    const s32 answer = site_change_prompt_run();
    if (answer != 0) {
        // Flips between sites 0 and 1. Both cursors then get the positions a new game starts with.
        game_var<s16>(VAR_g_current_site) ^= 1;
        cursor_col() = 6;
        cursor_row() = 10;
        game_var<s16>(VAR_g_other_site_cursor_col) = 5;
        game_var<s16>(VAR_g_other_site_cursor_row) = 0;
    }
    clear_screen_area(0);
    bgm_stop_main();
    return answer != 0 ? 3 : 0;
}

// A keyword the player chose in the media player: travel to the node that shares it, or
// the notice that it is not on this site's map.
void follow_keyword(int n, s16 chosen, const SiteCellRef& ref)
{
    ArenaFrame frame;
    // The search takes pointers, so cell and level go through arena memory. They start as the
    // present node's position and are read back as the found one.
    s16* cell_at = frame.take<s16>();
    s16* level_at = frame.take<s16>();
    *cell_at = static_cast<s16>(ref.cell);
    *level_at = static_cast<s16>(ref.level);
    // select_node has already put the earlier state back, so the link or the notice returns there
    // and not to the select state.
    site_return_state() = site_state();
    // The player's choices 1 to 3 become keyword indexes 0 to 2.
    const bool found = node_find_by_keyword(static_cast<s16>(n), static_cast<s16>(chosen - 1), cell_at, level_at) != 0;
    const s16 cell = *cell_at, level = *level_at;
    // The found position is checked against the site's levels and cells before it is used as a
    // cursor or travel target.
    if (found && cell >= 0 &&
        level >= 0 && level < site_levels() && cell < kSiteCells) {
        site_state() = kSiteStateLink;
        game_var<s16>(VAR_g_site_link_level) = level;
        game_var<s16>(VAR_g_site_link_col) = cell;
        sel_level() = level;
        sel_col() = cell;
        // Level 3, cell 14 gives row 3 * 3 + 14 / 8 = 10 and column 14 % 8 = 6.
        cursor_row() = static_cast<s16>(level * kSiteRowsPerLevel + cell / kSiteColumns);
        cursor_col() = static_cast<s16>(cell % kSiteColumns);
        site_request() = kSiteTravel;
        // The background stays hidden during the travel; keyword_link shows it again with the
        // fade.
        game_var<s16>(VAR_g_site_bg_visible) = 0;
    } else {
        snd_play_sfx(kSfxError);
        site_state() = kSiteStateNotice;
    }
    site_substate() = kSiteStepStart;
}

// Plays the node's media and acts on the result: 1 is an ending, 2 unlocks the children and marks
// the node seen, anything else changes nothing on the map. Without an ending, a chosen keyword is
// followed whatever the result.
s32 open_media(int n, const SiteCellRef& ref)
{
    render_node_titles(n);
    vorl_anim_free_idle();
    ArenaFrame frame;
    spinner_init(frame.take<char>(), 351);
    // The flag works both ways: going in it tells whether the node is an ending, coming back 1 to
    // 3 is taken as the chosen keyword.
    s16* flag = frame.take<s16>();
    *flag = (node_record(n)[kNodeStateAt] & kNodeEnding) != 0 ? 1 : 0;
    const s32 r =
        media_play(node_s16(n, kNodeMediaAt), flag, reinterpret_cast<s16*>(node_record(n) + kNodeSlideshowAt));
    // Browsing lets two frames pass before it takes commands again, so a button pressed to leave
    // the media does not act on the map.
    game_var<s16>(VAR_g_site_input_delay) = 2;
    spinner_free();
    pad_read_command();
    if (r == 1)
        return after_ending(n, ref);
    if (r == 2) {
        node_unlock_children(n, 0);
        mark_seen(ref);
    }
    if (*flag >= 1 && *flag <= 3)
        follow_keyword(n, *flag, ref);
    return kStillRunning;
}

// The node under the cursor, after the heroine accepted it.
s32 open_node()
{
    const SiteCellRef ref = site_cell_ref(cursor_row(), cursor_col());
    const s16 n = site_cell_node(site_cell(ref.level, ref.cell));
    site_count_up(game_var<s16>(VAR_g_stat_tokimeki), kMostMood);
    clear_screen_area(320);
    game_var<u8>(VAR_g_site_node_opening) = 0;
    bgm_fade_out();
    // An emptied cell holds -1 and other numbers may lie outside the node table; either would
    // index a record that does not exist. The music, already fading out, is brought back before
    // returning.
    if (n < 0 || n >= kNodeCount) {
        bgm_fade_in();
        return kStillRunning;
    }
    if (node_cursor_is_media() == 0) {
        open_special(n, node_kind(n), ref);
    } else {
        // A code here ends the site screen without the fade-in below, since after_ending has
        // stopped the music.
        const s32 code = open_media(n, ref);
        if (code != kStillRunning)
            return code;
    }
    bgm_fade_in();
    return kStillRunning;
}

// ---- Leaving the site screen ----

void clear_moods()
{
    game_var<s16>(VAR_g_stat_gakkuri) = 0;
    game_var<s16>(VAR_g_stat_tokimeki) = 0;
    game_var<s16>(VAR_g_screensaver_count) = 0;
    game_var<s16>(VAR_g_stat_harumage) = 0;
}

// The current cursor is stored as the other site's and the other's becomes current, so switching
// twice returns to the same cell.
void swap_site_cursors()
{
    std::swap(cursor_row(), game_var<s16>(VAR_g_other_site_cursor_row));
    std::swap(cursor_col(), game_var<s16>(VAR_g_other_site_cursor_col));
    game_var<s16>(VAR_g_current_site) ^= 1;
}

// The grid is filled first, because building the scene creates node models for its cells. The
// reset then leaves a travel to the cursor's cell pending.
void rebuild_at_cursor()
{
    const SiteCellRef ref = site_cell_ref(cursor_row(), cursor_col());
    sel_level() = static_cast<s16>(ref.level);
    sel_col() = static_cast<s16>(ref.cell);
    node_grid_build();
    site_scene_reset_to_node(static_cast<u32>(ref.level), static_cast<u32>(ref.cell));
}

// A save loaded (1) or the site switched (2) from the in-site menu.
s32 leave_from_menu(s32 code)
{
    clear_moods();
    // The swap must come before the rebuild, which reads the cursor and the current site's label.
    if (code == 2)
        swap_site_cursors();
    rebuild_at_cursor();
    clear_screen_area(0);
    bgm_stop_main();
    return code;
}

// ---- States ----

s32 browse()
{
    pad_read_command();
    s16& idle = game_var<s16>(VAR_g_site_idle_frames);
    if (!s_text_window_placed && text_window_busy() == 0) {
        site_text_window_place_at(cursor_row(), cursor_col());
        s_text_window_placed = true;
    }
    // The argument drops to 0 after 100 idle frames.
    vorl_anim_idle_update(idle < 100 ? 1 : 0);
    site_draw_frame();
    s16& delay = game_var<s16>(VAR_g_site_input_delay);
    if (text_window_busy() != 0)
        text_window_run(0);
    else if (delay > 0)
        --delay;
    else
        site_handle_command();
    return kStillRunning;
}

// After the frame ends: the screen saver after 500 frames without a command.
void maybe_start_screen_saver()
{
    s16& idle = game_var<s16>(VAR_g_site_idle_frames);
    // Browsing states have the lowest numbers, so a larger one means something else is going on.
    // The heroine's idle animation must also be the one playing, or the saver would cut another
    // short.
    if (site_state() > kSiteStateBrowseDown || idle <= kScreenSaverAfter || vorl_anim_is_idle() == 0)
        return;
    site_return_state() = site_state();
    site_state() = kSiteStateScreenSaver;
    site_substate() = kSiteStepStart;
    // The frame has already ended, so the scene takes the flight up in the next one, which
    // screen_saver draws before it looks at busy.
    site_request() = kSiteOrbFlight;
    idle = 0;
    site_count_up(game_var<s16>(VAR_g_screensaver_count), kMostScreenSavers);
}

// Loads and plays the heroine's reaction while the scene opens the node. The state changes only
// after the last frame is drawn, and that change is what the code at the end tells a finished
// animation by.
s32 select_node()
{
    s16& sub = site_substate();
    bool finished = false;
    if (sub == kSiteStepStart) {
        // The latch prevents a second load; if the load returns 0, it is tried again next frame.
        if (anim_load_started() == 0)
            anim_load_started() = static_cast<s16>(vorl_anim_load_select(game_var<s16>(VAR_g_site_select_anim)));
        if (vorl_anim_ready_select() != 0 && vorl_anim_play_select() >= 0) {
            sub = kSiteStepRunning;
            site_request() = kSiteOpenNode;
            const SiteCellRef ref = site_cell_ref(cursor_row(), cursor_col());
            // The selection is set before the frame is drawn, so it is in place when the scene
            // takes up the opening.
            sel_level() = static_cast<s16>(ref.level);
            sel_col() = static_cast<s16>(ref.cell);
        }
    } else if (vorl_anim_play_select() == 0) {
        finished = true;
    }
    draw_with_text_window(false);
    if (finished)
        back_to_return_state();
    // Her disappointment grows with every frame she spends choosing, and once more when
    // the node refused her; only an accepted node, its animation over, opens.
    const bool refused = game_var<s32>(VAR_g_node_select_anim_set) > 1;
    if (site_state() == kSiteStateSelect || refused)
        site_count_up(game_var<s16>(VAR_g_stat_gakkuri), kMostMood);
    else
        s_open_pending = true;
    return kStillRunning;
}

// The heroine's animation before the menu, then the scene's change.
void before_the_menu()
{
    s16& sub = site_substate();
    switch (sub) {
    case kSiteMenuLoadAnim:
        if (anim_load_started() == 0)
            anim_load_started() = static_cast<s16>(vorl_anim_load_save());
        if (vorl_anim_ready_save() != 0) {
            site_request() = kSiteRingBurst;
            sub = kSiteMenuPlayAnim;
        }
        break;
    case kSiteMenuPlayAnim:
        // The animation call stands first so that it still advances while the burst keeps the
        // scene busy.
        if (vorl_anim_play_save() == 0 && scene_idle())
            sub = kSiteMenuCameraIn;
        break;
    case kSiteMenuCameraIn:
        site_request() = kSiteCameraToMenu;
        sub = kSiteMenuCameraInWait;
        break;
    default:
        if (scene_idle())
            sub = kSiteMenuOpen;
        break;
    }
    // sub refers to the live substate, so the idle animation takes over in the very frame the
    // heroine's own animation ends.
    draw_with_text_window(sub >= kSiteMenuCameraIn);
}

s32 in_site_menu()
{
    s16& sub = site_substate();
    // Substates below kSiteMenuOpen belong to the lead-in, which draws its own frame.
    if (sub < kSiteMenuOpen) {
        before_the_menu();
        return kStillRunning;
    }
    // The menu sorts its pictures into this frame's tables, which beginning the frame
    // empties: the scene is drawn first.
    draw_scene(true);
    s32 code = kStillRunning;
    switch (sub) {
    case kSiteMenuOpen:
        if (menu_open() != 0)
            sub = kSiteMenuRun;
        break;
    case kSiteMenuRun: {
        // 1 closes the menu and stays on the site, while -1 and -2 become the leaving codes 1 and
        // 2. Any other result keeps the menu running.
        const s32 r = menu_run();
        if (r == 1)
            sub = kSiteMenuClose;
        else if (r == -1 || r == -2)
            code = -r;
        break;
    }
    case kSiteMenuClose:
        // The scene was already drawn this frame, so the camera starts back with the next one. The
        // wait for idle comes at least one drawn frame later and cannot mistake the pause for the
        // end.
        site_request() = kSiteCameraBack;
        menu_close();
        sub = kSiteMenuClosing;
        break;
    case kSiteMenuClosing:
        if (menu_close() != 0)
            sub = kSiteMenuCameraBackWait;
        break;
    default: // kSiteMenuCameraBackWait
        if (scene_idle())
            back_to_return_state();
        break;
    }
    run_text_window();
    return code;
}

// A tilt takes four frames: one starts the request, two rotate, and the fourth ends it and changes
// the state.
void tilt()
{
    const s16 state = site_state();
    if (site_substate() == kSiteStepStart) {
        // Coming back from the lower view is an upward tilt and coming back from the upper one a
        // downward tilt, so four states need two requests.
        site_request() = state == kSiteStateTiltToUp || state == kSiteStateTiltBackFromDown ? kSiteTiltUp : kSiteTiltDown;
        snd_play_sfx(kSfxTilt);
        site_substate() = kSiteStepRunning;
        draw_with_text_window(true);
        return;
    }
    draw_with_text_window(true);
    if (!scene_idle())
        return;
    site_state() = state == kSiteStateTiltToUp     ? kSiteStateBrowseUp
                 : state == kSiteStateTiltToDown ? kSiteStateBrowseDown
                                                 : kSiteStateBrowse;
    site_substate() = kSiteStepStart;
    // A tilt the scene refused would otherwise stay pending and be tried again every frame.
    site_request() = kSiteRequestNone;
}

// The turns and level moves: the heroine's move while the cylinder turns or scrolls; the cursor
// follows its target when both have ended.
void move_with_animation()
{
    const s16 state = site_state();
    // Depends on the order of the states: left turns, right turns, level up, level down. Direction
    // 0 is left or up, 1 is right or down.
    const bool level_move = state >= kSiteStateLevelUp;
    const s32 direction = level_move ? (state == kSiteStateLevelDown ? 1 : 0) : (state >= kSiteStateTurnRight ? 1 : 0);
    s16& sub = site_substate();
    bool done = false;
    if (sub == kSiteStepStart) {
        if (anim_load_started() == 0)
            anim_load_started() =
                static_cast<s16>(level_move ? vorl_anim_load_level_move(direction) : vorl_anim_load_move(direction));
        const bool ready = level_move ? vorl_anim_ready_level_move() != 0 : vorl_anim_ready_move() != 0;
        // Both the animation and the scene start here, so the cylinder stands still until the
        // heroine's move is ready to play.
        if (ready && (level_move ? vorl_anim_play_level_move() : vorl_anim_play_move()) >= 0) {
            sub = kSiteStepRunning;
            // Must be stored before the request is drawn, because the move changes site_level().
            game_var<s16>(VAR_g_site_prev_level) = static_cast<s16>(site_level());
            site_request() = level_move ? (direction == 0 ? kSiteLevelUp : kSiteLevelDown)
                                        : (direction == 0 ? kSiteTurnLeft : kSiteTurnRight);
            snd_play_sfx(level_move ? (direction == 0 ? kSfxLevelUp : kSfxLevelDown) : kSfxTurnStart);
        }
    } else {
        const s32 playing = level_move ? vorl_anim_play_level_move() : vorl_anim_play_move();
        // A request cleared while the scene still runs it would stop the turn half way.
        done = playing == 0 && scene_idle();
    }
    site_draw_frame();
    // State 0 is passed until both have ended; the real state goes in once, in the last frame.
    site_cursor_goto_target(done ? state : 0);
    if (!done)
        return;
    back_to_return_state();
    // Needed when the scene refused the move, such as a level up on the top level, since nothing
    // else would clear that request.
    site_request() = kSiteRequestNone;
}

// From a tilted view: level it first, then change level, select or open the menu.
void level_first()
{
    const s16 state = site_state();
    if (site_substate() == kSiteStepStart) {
        const bool from_up = state == kSiteStateLevelUpFromUp || state == kSiteStateLevelDownFromUp ||
        state == kSiteStateSelectFromUp || state == kSiteStateMenuFromUp;
        site_request() = from_up ? kSiteTiltDown : kSiteTiltUp;
        // The view is level by the time the next state ends, so it must return to plain browsing
        // and not to the tilted view it came from.
        site_return_state() = kSiteStateBrowse;
        site_substate() = kSiteStepRunning;
        draw_with_text_window(true);
        return;
    }
    draw_with_text_window(true);
    if (!scene_idle())
        return;
    static constexpr SiteState kNext[] = {kSiteStateLevelUp, kSiteStateLevelDown, kSiteStateLevelUp, kSiteStateLevelDown,
                                          kSiteStateSelect,  kSiteStateSelect,    kSiteStateMenu,    kSiteStateMenu};
    // The table is indexed by distance from kSiteStateLevelUpFromUp, so its eight entries must
    // keep the order of the states from there to kSiteStateMenuFromDown, the range run_state lets
    // through.
    site_state() = kNext[state - kSiteStateLevelUpFromUp];
    site_substate() = kSiteStepStart;
}

void site_enter()
{
    const s32 playing = vorl_anim_play_site_enter();
    draw_with_text_window(false);
    if (playing == 0 && scene_idle()) {
        site_state() = kSiteStateBrowse;
        site_substate() = kSiteStepStart;
        game_var<s16>(VAR_g_site_bg_visible) = 1;
    }
}

// Waits for the orb flight to end, then frees the idle animation and plays the media between a
// music fade-out and fade-in.
void screen_saver()
{
    draw_with_text_window(true);
    if (!scene_idle())
        return;
    clear_screen_area(0);
    vorl_anim_free_idle();
    bgm_fade_out();
    snd_play_sfx(kSfxComplete);
    idle_play_random_media();
    back_to_return_state();
    bgm_fade_in();
}

// Passes the idle test twice: first when the travel has arrived, to show the cell's text and ask
// for the fade, then when the fade is over. Drawing comes before the test because that is where
// the pending request starts and raises busy.
void keyword_link()
{
    site_draw_frame();
    if (!scene_idle())
        return;
    if (site_substate() == kSiteStepStart) {
        show_cursor_cell_text();
        site_substate() = kSiteStepRunning;
        site_request() = kSiteFadeIn;
        game_var<s16>(VAR_g_site_bg_visible) = 1;
    } else {
        back_to_return_state();
    }
}

void link_notice()
{
    pad_read_command();
    vorl_anim_idle_update(1);
    site_draw_frame();
    site_draw_notice();
    if (pad_command() == kCmdCircle) {
        // Clearing the command uses up the press, so the state returned to does not find it.
        pad_command() = kCmdNone;
        back_to_return_state();
    }
}

// One frame of the current state: the in-site menu's code (1 a save loaded, 2 the site
// switched), or kStillRunning.
s32 run_state()
{
    // Copied once, so a handler that changes the state does not get a second handler run in the
    // same frame.
    const s16 state = site_state();
    if (state >= kSiteStateBrowse && state <= kSiteStateBrowseDown)
        return browse();
    if (state == kSiteStateSelect)
        return select_node();
    if (state == kSiteStateMenu)
        return in_site_menu();
    if (state == kSiteStateJumpMenu) {
        site_jump_menu_frame();
        return kStillRunning;
    }
    if (state >= kSiteStateTiltToUp && state <= kSiteStateTiltBackFromDown)
        tilt();
    else if (state >= kSiteStateTurnLeft && state <= kSiteStateLevelDown)
        move_with_animation();
    else if (state >= kSiteStateLevelUpFromUp && state <= kSiteStateMenuFromDown)
        level_first();
    else if (state == kSiteStateEnter)
        site_enter();
    else if (state == kSiteStateScreenSaver)
        screen_saver();
    else if (state == kSiteStateLink)
        keyword_link();
    else if (state == kSiteStateNotice)
        link_notice();
    else {
        // Only a memory patch gets here: back to browsing the level view.
        site_state() = kSiteStateBrowse;
        site_substate() = kSiteStepStart;
        draw_with_text_window(true);
    }
    return kStillRunning;
}

} // namespace

// Sets only the window's target position; site_text_window_place_at sets the position itself.
void site_text_window_target_at(int row, int col)
{
    const SiteCellRef ref = site_cell_ref(row, col);
    const u8* c = site_cell(ref.level, ref.cell);
    game_var<s16>(VAR_g_text_window_target_x) = site_cell_screen(c, 0);
    game_var<s16>(VAR_g_text_window_target_y) = site_cell_screen(c, 1);
}

void site_text_window_place_at(int row, int col)
{
    const SiteCellRef ref = site_cell_ref(row, col);
    const u8* c = site_cell(ref.level, ref.cell);
    game_var<s16>(VAR_g_text_window_x) = site_cell_screen(c, 0);
    game_var<s16>(VAR_g_text_window_y) = site_cell_screen(c, 1);
}

s32 site_run_impl(void)
{
    show_cursor_cell_text();
    game_var<s16>(VAR_g_site_idle_frames) = 0;
    site_state() = kSiteStateEnter;
    game_var<s16>(VAR_g_site_view_toggle) = 0;
    site_substate() = kSiteStepStart;
    game_var<s16>(VAR_g_site_input_delay) = 0;
    game_var<s16>(VAR_g_site_bg_visible) = 1;
    bgm_play();
    // Both flags outlive the function, so values left by an earlier visit must be cleared.
    s_open_pending = false;
    s_text_window_placed = false;
    for (;;) {
        const s32 menu_code = run_state();
        // The frame is closed before a node opens or the screen is left, since the media and the
        // scene rebuild must not run with a frame half sorted.
        site_end_frame();
        if (menu_code != kStillRunning)
            return leave_from_menu(menu_code);
        if (s_open_pending) {
            s_open_pending = false;
            const s32 code = open_node(); // 0 after an ending, 3 to change site
            if (code != kStillRunning)
                return code;
        }
        maybe_start_screen_saver();
    }
}

// The frame has to begin first, because that empties the tables the scene, background and effects
// are sorted into.
void site_draw_frame_impl(void)
{
    gfx_frame_begin();
    site_scene_update();
    if (game_var<s16>(VAR_g_site_bg_visible) != 0)
        site_draw_background();
    site_effects_update();
}

void site_end_frame_impl(void) { gfx_frame_end(); }

void site_init_new_game_impl(void)
{
    cursor_col() = 6;
    cursor_row() = 10;
    game_var<s16>(VAR_g_other_site_cursor_col) = 5;
    game_var<s16>(VAR_g_other_site_cursor_row) = 0;
    game_var<s16>(VAR_g_current_site) = 0;
    for (uint32_t counter : {VAR_g_sskn_level, VAR_g_media_played_count, VAR_g_dozavir_parts, VAR_g_gate_level})
        game_var<s16>(counter) = 0;
    clear_moods();
    game_var<s32>(VAR_g_save_count) = 0;
    // Level 3, cell 14 is the same place as cursor row 10, column 6; the two pairs have to be
    // changed together.
    sel_level() = 3;
    sel_col() = 14;
    site_scene_reset_to_node(3, 14);
    cursor_on_node() = 1;
}

// Rebuilds grid and scene from the cursor and site variables as they stand, without touching
// either.
void site_reload_impl(void)
{
    clear_moods();
    rebuild_at_cursor();
}
