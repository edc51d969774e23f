// The in-site menu's states: the rows, "Are you sure?", the permission-denied texts, and
// the memory-card save and load with their messages. The site screen calls menu_run once
// a frame while the menu grid is open and acts on its result.
#include <cstdio>

#include "base/log.h"
#include "game/system/game_memory.h"
#include "game/gfx/menu_grid.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_impls.gen.h"
#include "game/registry/game_variables.gen.h"
#include "game/system/pad_command.h"
#include "game/system/sound_effects.h"

namespace {

enum State : s16 {
    kRows = 0,
    kConfirm = 1,
    kRowChange = 2,
    kConfirmOpening = 3,
    kConfirmClosing = 4,
    kSaving = 5,
    kLoading = 6,
    kChangeSite = 7,
    kDenied = 8,
};

enum Row : s16 { kRowLoad = 0, kRowAbout = 1, kRowSite = 2, kRowSave = 3, kRowExit = 4 };


// Message pictures of the message box.
enum Message : s32 {
    kMsgNoCard = 1,
    kMsgFormatQuestion = 3,
    kMsgFormatting = 4,
    kMsgFormatted = 5,
    kMsgCardError = 6,
    kMsgCardFull = 7,
    kMsgOverwriteQuestion = 8,
    kMsgOverwriteWait = 9,
    kMsgSaving = 10,
    kMsgSaved = 11,
    kMsgNoSaveFile = 13,
    kMsgNotApplied = 14,
    kMsgLoading = 15,
    kMsgLoaded = 16,
    kMsgUnformatted = 17,
};

constexpr s16 kMarkerYes = 34;
constexpr s16 kMarkerNo = 230;
constexpr s16 kMessageFrames = 120;
constexpr s16 kDeniedFrames = 60;
constexpr s16 kRecheckFrames = 5;
constexpr s16 kLoadRetries = 10;
constexpr int kUnformattedAccepts = 5;
constexpr s16 kGateLevelForSiteChange = 3;
constexpr u32 kSaveBufferSize = 0x6000;
constexpr int kMarkerRecord = 5;

// Card results (negated library codes, 1 done, 0 still running).
constexpr s32 kDone = 1;
constexpr s32 kNoCard = -1;
constexpr s32 kCardError = -2;
constexpr s32 kNewCard = -3;
constexpr s32 kUnformatted = -4;
constexpr s32 kNoFile = -5;
constexpr s32 kCardFull = -7;

s16& state() { return game_var<s16>(VAR_g_menu_state); }
s32& sub() { return game_var<s32>(VAR_g_menu_card_state); }
s16& row() { return game_var<s16>(VAR_g_menu_row); }
s16& timer() { return game_var<s16>(VAR_g_menu_timer); }
s32& check_pending() { return game_var<s32>(VAR_g_mcard_accept_pending); }

bool is_up(s16 c) { return c >= 1 && c <= 3; }
bool is_down(s16 c) { return c >= 6 && c <= 8; }

// A load retried after a failed read keeps counting down its tries instead of starting
// them again at the next open (else a read that keeps failing would be retried for ever).
bool g_load_retrying = false;

void set_marker(s16 x)
{
    if (g_menu_sprites != nullptr)
        menu_record(kMarkerRecord).x = x;
}

void error(s32 n)
{
    snd_play_sfx(kSfxError);
    timer() = kMessageFrames;
    sub() = n;
}

// A message shown until the timer runs out; then back to the rows.
void message_until_timeout(s32 message)
{
    msgbox_draw(message);
    if (--timer() <= 0) {
        timer() = 0;
        state() = kRows;
    }
}

bool take_save_buffer(const char* what)
{
    g_menu_save_buf = static_cast<u8*>(heap_alloc(kSaveBufferSize));
    if (g_menu_save_buf != nullptr)
        return true;
    vorl_say(stdout, "[vorl] no heap room for the save image (%u bytes); %s\n", unsigned(kSaveBufferSize), what);
    std::fflush(stdout);
    return false;
}

void free_save_buffer()
{
    if (g_menu_save_buf != nullptr)
        heap_free(g_menu_save_buf);
    g_menu_save_buf = nullptr;
}

// --- The rows -----------------------------------------------------------------------------

void change_row(s16 to)
{
    game_var<s16>(VAR_g_menu_prev_row) = row();
    row() = to;
    const s16 prev = game_var<s16>(VAR_g_menu_prev_row);
    menu_row_flip_to_icons(prev);
    menu_row_flip_to_label(to);
    menu_draw_grid_masked(prev, to);
    game_var<s16>(VAR_g_menu_busy) = 1;
    state() = kRowChange;
    snd_play_sfx(kSfxMove);
}

void ask_are_you_sure()
{
    game_var<s16>(VAR_g_menu_busy) = 1;
    set_marker(kMarkerNo);
    game_var<s16>(VAR_g_menu_confirm_yes) = 0;
    state() = kConfirmOpening;
}

// Returns what menu_run returns; a row change and circle draw on their own.
s32 rows(bool* drawn)
{
    const s16 c = pad_command();
    if (is_up(c)) {
        snd_play_sfx(kSfxMove);
        if (row() > kRowLoad) {
            change_row(static_cast<s16>(row() - 1));
            *drawn = true;
        }
        return 0;
    }
    if (is_down(c)) {
        snd_play_sfx(kSfxMove);
        if (row() < kRowExit) {
            change_row(static_cast<s16>(row() + 1));
            *drawn = true;
        }
        return 0;
    }
    if (c != kCmdCircle)
        return 0;
    snd_play_sfx(kSfxConfirm);
    menu_draw();
    *drawn = true;
    switch (row()) {
    case kRowLoad:
    case kRowSave: ask_are_you_sure(); break;
    case kRowSite:
        if (game_var<s16>(VAR_g_gate_level) > kGateLevelForSiteChange) {
            ask_are_you_sure();
        } else {
            state() = kDenied;
            timer() = kDeniedFrames;
        }
        break;
    case kRowAbout:
        credits_run();
        vorl_anim_idle_update(1);
        break;
    case kRowExit: return 1;
    default: break;
    }
    return 0;
}

void confirm()
{
    const s16 c = pad_command();
    s16& yes = game_var<s16>(VAR_g_menu_confirm_yes);
    if (pad_cmd_right(c)) {
        snd_play_sfx(kSfxMove);
        if (yes) {
            yes = 0;
            snd_play_sfx(kSfxMove);
        }
        set_marker(kMarkerNo);
    } else if (pad_cmd_left(c)) {
        snd_play_sfx(kSfxMove);
        if (!yes) {
            yes = 1;
            snd_play_sfx(kSfxMove);
        }
        set_marker(kMarkerYes);
    } else if (c == kCmdCircle) {
        snd_play_sfx(kSfxYes);
        if (yes) {
            if (row() == kRowLoad)
                state() = kLoading;
            else if (row() == kRowSave)
                state() = kSaving;
            else if (row() == kRowSite)
                state() = kChangeSite;
            sub() = 0;
            g_load_retrying = false;
        } else {
            state() = kConfirmClosing;
            game_var<s16>(VAR_g_menu_busy) = 1;
        }
    }
}

void row_change_running()
{
    const s16 prev = game_var<s16>(VAR_g_menu_prev_row);
    menu_row_flip_to_icons(prev);
    if (menu_row_flip_to_label(row()) != 0) {
        game_var<s16>(VAR_g_menu_busy) = 0;
        state() = kRows;
        s16& bank = game_var<s16>(VAR_g_menu_wrap_bank);
        bank = bank == 0 ? 1 : 0;
    }
    menu_draw_grid_masked(prev, row());
}

// --- Saving ---------------------------------------------------------------------------------

// The re-check of the card while a question waits. False when its result sent the save
// to `recheck_state` (nothing more this frame).
bool recheck_card(s32 good, s32 recheck_state)
{
    if (!check_pending()) {
        mcard_accept();
        check_pending() = 1;
        return true;
    }
    const s32 r = mcard_poll();
    if (r == 0)
        return true;
    check_pending() = 0;
    if (r == good)
        return true;
    sub() = recheck_state;
    timer() = kRecheckFrames;
    return false;
}

// The overwrite (sub-state 4) and format (31) questions.
void question(s32 message, s32 good, s32 recheck_state, s32 start_pending, s32 answer_message, s32 start_state,
              bool close_on_no)
{
    if (!recheck_card(good, recheck_state))
        return;
    const s16 c = pad_command();
    if (c == kCmdNone) {
        msgbox_draw(message);
    } else if (c == kCmdStart) {
        snd_play_sfx(kSfxYes);
        if (check_pending()) {
            sub() = start_pending;
        } else {
            msgbox_draw(answer_message);
            sub() = start_state;
        }
    } else {
        snd_play_sfx(kSfxNo);
        if (check_pending()) {
            sub() = 90;
        } else {
            if (close_on_no)
                mcard_close_file();
            state() = kRows;
        }
    }
}

// Sub-states 9 and 39: wait, then check the card again.
void recheck_after_wait(s32 back_to)
{
    if (timer() > 0 && --timer() > 0)
        return;
    if (!check_pending()) {
        mcard_accept();
        check_pending() = 1;
        return;
    }
    const s32 r = mcard_poll();
    if (r == 0)
        return;
    check_pending() = 0;
    if (r == kDone) {
        sub() = back_to;
        return;
    }
    if (r == kNoCard || r == kCardError || r == kNewCard)
        mcard_close_file();
    if (r == kNoCard)
        error(10);
    else if (r == kCardError)
        error(20);
    else if (r == kNewCard)
        sub() = 0;
}

// Sub-states 8 and 38: start was pressed while a re-check ran; it ends first.
void pending_then(s32 good, s32 message, s32 next, s32 recheck_state)
{
    const s32 r = mcard_poll();
    if (r == 0)
        return;
    check_pending() = 0;
    if (r == good) {
        msgbox_draw(message);
        sub() = next;
    } else {
        sub() = recheck_state;
        timer() = kRecheckFrames;
    }
}

// Sub-states 2 (before the overwrite question) and 41 (after creating the file).
void open_for_writing(s32 opened, bool sound_on_no_file)
{
    const s32 r = mcard_open_save_file(1);
    if (r == 0) {
        sub() = opened;
    } else if (r == kNoCard) {
        error(10);
    } else if (r == kCardError) {
        error(20);
    } else if (r == kUnformatted) {
        sub() = 35;
    } else if (r == kNoFile) {
        if (sound_on_no_file)
            snd_play_sfx(kSfxError);
        sub() = 40;
    }
}

void write_save()
{
    if (!take_save_buffer("the game is not saved")) {
        mcard_close_file();
        error(20);
        return;
    }
    const s32 n = save_build_image(g_menu_save_buf);
    mcard_write_save(reinterpret_cast<u32*>(g_menu_save_buf), 128 * n);
    msgbox_draw(kMsgSaving);
    sub() = 6;
}

void save_written()
{
    msgbox_draw(kMsgSaving);
    const s32 r = mcard_poll();
    if (r == 0)
        return;
    free_save_buffer();
    mcard_close_file();
    if (r == kDone) {
        sub() = 7;
        timer() = kMessageFrames;
    } else if (r == kNoCard) {
        error(10);
    } else if (r == kCardError) {
        error(20);
    } else if (r == kNewCard) {
        sub() = 0;
    }
}

void accept_poll_unformatted()
{
    const s32 r = mcard_poll();
    if (r == kDone || r == kNewCard) {
        sub() = 0;
    } else if (r == kNoCard) {
        error(10);
    } else if (r == kCardError) {
        error(20);
    } else if (r == kUnformatted) {
        if (++timer() >= kUnformattedAccepts) {
            snd_play_sfx(kSfxError);
            sub() = 30;
        } else {
            sub() = 36;
        }
    }
}

void save_step()
{
    switch (sub()) {
    case 0:
    case 36:
        mcard_accept();
        console_add(sub(), 1);
        break;
    case 1: {
        const s32 r = mcard_poll();
        if (r == kDone)
            sub() = 2;
        else if (r == kNoCard)
            error(10);
        else if (r == kCardError)
            error(20);
        else if (r == kNewCard)
            sub() = 0;
        else if (r == kUnformatted)
            sub() = 35;
        break;
    }
    case 2: open_for_writing(3, true); break;
    case 3:
        msgbox_draw(kMsgOverwriteQuestion);
        sub() = 4;
        break;
    case 4: question(kMsgOverwriteWait, kDone, 9, 8, kMsgSaving, 5, true); break;
    case 5: write_save(); break;
    case 6: save_written(); break;
    case 7: message_until_timeout(kMsgSaved); break;
    case 8: pending_then(kDone, kMsgSaving, 5, 9); break;
    case 9: recheck_after_wait(4); break;
    case 10: message_until_timeout(kMsgNoCard); break;
    case 20: message_until_timeout(kMsgCardError); break;
    case 30:
        msgbox_draw(kMsgFormatQuestion);
        sub() = 31;
        break;
    case 31: question(kMsgFormatQuestion, kUnformatted, 39, 38, kMsgFormatting, 32, false); break;
    case 32: {
        const s32 r = mcard_format();
        if (r == 0) {
            msgbox_draw(kMsgFormatted);
            sub() = 40;
        } else if (r == kNoCard) {
            error(10);
        } else if (r == kCardError) {
            error(20);
        }
        break;
    }
    case 35:
        timer() = 0;
        sub() = 36;
        break;
    case 37: accept_poll_unformatted(); break;
    case 38: pending_then(kUnformatted, kMsgFormatting, 32, 39); break;
    case 39: recheck_after_wait(31); break;
    case 40: {
        const s32 r = mcard_create_save_file();
        if (r == 0)
            sub() = 41;
        else if (r == kNoCard)
            error(10);
        else if (r == kCardError)
            error(20);
        else if (r == kUnformatted)
            sub() = 35;
        else if (r == kCardFull)
            error(50);
        break;
    }
    case 41: open_for_writing(5, false); break;
    case 50: message_until_timeout(kMsgCardFull); break;
    case 90: {
        if (check_pending() && mcard_poll() == 0)
            break;
        mcard_close_file();
        state() = kRows;
        check_pending() = 0;
        break;
    }
    default: break;
    }
}

// --- Loading --------------------------------------------------------------------------------

void read_save()
{
    if (!take_save_buffer("nothing is loaded")) {
        mcard_close_file();
        error(20);
        return;
    }
    const s32 n = save_build_image(g_menu_save_buf);
    mcard_read_save(reinterpret_cast<u32*>(g_menu_save_buf), 128 * n);
    msgbox_draw(kMsgLoading);
    sub() = 2;
}

void save_read()
{
    msgbox_draw(kMsgLoading);
    const s32 r = mcard_poll();
    if (r == 0)
        return;
    if (r == kDone) {
        const s32 ok = save_apply_image(g_menu_save_buf);
        sub() = ok != 0 ? 3 : 4;
        timer() = kMessageFrames;
        mcard_close_file();
        g_load_retrying = false;
        return;
    }
    if (r != kCardError && r != kNewCard && r != kNoCard)
        return;
    free_save_buffer();
    mcard_close_file();
    if (r == kCardError) {
        error(20);
    } else if (r == kNewCard) {
        sub() = 0;
    } else if (--timer() <= 0) {
        g_load_retrying = false;
        error(10);
    } else {
        g_load_retrying = true;
        sub() = 0;
    }
}

// Returns -1 on the frame a loaded save ends its message.
s32 load_step()
{
    switch (sub()) {
    case 0:
        mcard_accept();
        sub() = 1;
        break;
    case 1: {
        const s32 r = mcard_poll();
        if (r == kDone)
            sub() = 100;
        else if (r == kNewCard)
            sub() = 0;
        else if (r == kNoCard)
            error(10);
        else if (r == kCardError)
            error(20);
        else if (r == kUnformatted)
            error(30);
        break;
    }
    case 100: {
        const s32 r = mcard_open_save_file(0);
        if (r == 0) {
            sub() = 101;
            if (!g_load_retrying)
                timer() = kLoadRetries;
        } else if (r == kNoCard) {
            error(10);
        } else if (r == kCardError) {
            error(20);
        } else if (r == kUnformatted) {
            error(30);
        } else if (r == kNoFile) {
            error(40);
        }
        break;
    }
    case 101: read_save(); break;
    case 2: save_read(); break;
    case 3:
        message_until_timeout(kMsgLoaded);
        if (state() == kRows) {
            free_save_buffer();
            return -1;
        }
        break;
    case 4:
        message_until_timeout(kMsgNotApplied);
        if (state() == kRows)
            free_save_buffer();
        break;
    case 10: message_until_timeout(kMsgNoCard); break;
    case 20: message_until_timeout(kMsgCardError); break;
    case 30: message_until_timeout(kMsgUnformatted); break;
    case 40: message_until_timeout(kMsgNoSaveFile); break;
    default: break;
    }
    return 0;
}

} // namespace

s32 menu_run_impl(void)
{
    pad_read_command();
    s32 result = 0;
    bool drawn = false;
    switch (state()) {
    case kRows: result = rows(&drawn); break;
    case kConfirm: confirm(); break;
    case kRowChange: row_change_running(); return 0;
    case kConfirmOpening:
        menu_draw();
        drawn = true;
        if (menu_confirm_show() != 0) {
            game_var<s16>(VAR_g_menu_busy) = 0;
            state() = kConfirm;
        }
        break;
    case kConfirmClosing:
        menu_draw();
        drawn = true;
        if (menu_confirm_hide() != 0) {
            state() = kRows;
            game_var<s16>(VAR_g_menu_busy) = 0;
        }
        break;
    case kSaving: save_step(); break;
    case kLoading: result = load_step(); break;
    case kChangeSite: menu_draw(); return -2;
    case kDenied:
        menu_draw();
        if (--timer() <= 0) {
            timer() = 0;
            state() = kRows;
        }
        return 0;
    default: return 0;
    }
    if (!drawn)
        menu_draw();
    return result;
}
