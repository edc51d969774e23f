// The in-site menu's states: the rows, "Are you sure?", the permission-denied texts, and
// the memory-card save and load with their messages. The site screen calls menu_run once
// a frame while the menu grid is open and acts on its result.
#include <cstdio>

#include "base/log.h"
#include "game/system/game_memory.h"
#include "game/gfx/menu_grid.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_impls.gen.h"
#include "game/site/site_states.h"
#include "game/registry/game_variables.gen.h"
#include "game/system/pad_command.h"
#include "game/sound/sound_effects.h"

namespace {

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
// This many accepts in a row must report an unformatted card before the player is asked about
// formatting it.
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
// Saving and loading share this number, and which set of sub-states it belongs to follows from
// `state()`. Set both together when starting either one.
s32& sub() { return game_var<s32>(VAR_g_menu_card_state); }
s16& row() { return game_var<s16>(VAR_g_menu_row); }
// One timer serves several uses: it counts down the frames of messages, of the denied text and of
// the wait before a re-check, counts up the unformatted answers, and counts down the tries of a
// load. A step that relies on it must set it on entry.
s16& timer() { return game_var<s16>(VAR_g_menu_timer); }
// Set from the moment a re-check's `mcard_accept` is issued until its result has been taken from
// `mcard_poll`. While it is set, the card must not be given another command.
s32& check_pending() { return game_var<s32>(VAR_g_mcard_accept_pending); }

// A load retried after a failed read keeps counting down its tries instead of starting
// them again at the next open (else a read that keeps failing would be retried for ever).
bool g_load_retrying = false;

void set_marker(s16 x)
{
    // The marker record can be reached only while the menu's sprites exist, so without them the
    // call does nothing.
    if (g_menu_sprites != nullptr)
        menu_record(kMarkerRecord).x = x;
}

// Saving and loading start at the same sub-state and show their no-card and card-error
// messages in the same ones.
static_assert(int(kCardSaveAccept) == int(kCardLoadAccept) && int(kCardSaveNoCard) == int(kCardLoadNoCard) &&
              int(kCardSaveCardError) == int(kCardLoadCardError));

// `n` is the sub-state that shows the message. The sound plays once here, and that sub-state then
// draws the box each frame until the timer set here runs out.
void error(s32 n)
{
    snd_play_sfx(kSfxError);
    timer() = kMessageFrames;
    sub() = n;
}

// A message shown until the timer runs out; then back to the rows.
void message_until_timeout(s32 message)
{
    // The box is drawn before the count, so a timer of 120 gives 120 drawn frames, the last of
    // them on the frame that returns to the rows.
    msgbox_draw(message);
    if (--timer() <= 0) {
        timer() = 0;
        state() = kMenuRows;
    }
}

// On success the buffer stays in `g_menu_save_buf` across frames, because the card transfer runs
// over several of them. Whoever takes it must see that `free_save_buffer` is reached on each way
// out. On failure the pointer is null and there is nothing to free.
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
    // Clearing the pointer makes a second call harmless.
    g_menu_save_buf = nullptr;
}

// --- The rows -----------------------------------------------------------------------------

void change_row(s16 to)
{
    // The old row is kept in game memory because the flip goes on over later frames in
    // `row_change_running`, which needs both rows.
    game_var<s16>(VAR_g_menu_prev_row) = row();
    row() = to;
    const s16 prev = game_var<s16>(VAR_g_menu_prev_row);
    // This is the first step of the flip, and `row_change_running` repeats the same pair of calls
    // until the label side is done.
    menu_row_flip_to_icons(prev);
    menu_row_flip_to_label(to);
    menu_draw_grid_masked(prev, to);
    game_var<s16>(VAR_g_menu_busy) = 1;
    state() = kMenuRowChange;
    snd_play_sfx(kSfxMove);
}

void ask_are_you_sure()
{
    game_var<s16>(VAR_g_menu_busy) = 1;
    // The marker and the flag must agree. Both start at No, so pressing circle straight away
    // declines.
    set_marker(kMarkerNo);
    game_var<s16>(VAR_g_menu_confirm_yes) = 0;
    state() = kMenuConfirmOpening;
}

// Returns what menu_run returns; a row change and circle draw on their own.
s32 rows(bool* drawn)
{
    const s16 c = pad_command();
    if (pad_cmd_up(c)) {
        snd_play_sfx(kSfxMove);
        // At the top row the press makes its sound but moves nothing, so `drawn` stays false and
        // `menu_run` draws the menu.
        if (row() > kRowLoad) {
            change_row(static_cast<s16>(row() - 1));
            *drawn = true;
        }
        return 0;
    }
    if (pad_cmd_down(c)) {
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
    // Drawn before the choice is acted on, and `drawn` keeps `menu_run` from drawing it a second
    // time this frame.
    menu_draw();
    *drawn = true;
    switch (row()) {
    case kRowLoad:
    case kRowSave: ask_are_you_sure(); break;
    case kRowSite:
        // The level must be above 3, so 4 is the first that may change the site. Lower levels get
        // the denied text for 60 frames.
        if (game_var<s16>(VAR_g_gate_level) > kGateLevelForSiteChange) {
            ask_are_you_sure();
        } else {
            state() = kMenuDenied;
            timer() = kDeniedFrames;
        }
        break;
    case kRowAbout:
        credits_run();
        vorl_anim_idle_update(1);
        break;
    // The 1 passes through `menu_run` to the site screen as its result, and the menu state is left
    // at the rows.
    case kRowExit: return 1;
    default: break;
    }
    return 0;
}

void confirm()
{
    const s16 c = pad_command();
    // A reference into game memory, so the choice made here lasts from frame to frame and is the
    // one read when circle is pressed.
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
                state() = kMenuLoading;
            else if (row() == kRowSave)
                state() = kMenuSaving;
            else if (row() == kRowSite)
                state() = kMenuChangeSite;
            sub() = kCardSaveAccept; // loading starts at the same number
            // An earlier load may have ended with the flag still set, for example by a card error
            // during a retry. Clearing it gives this load its full number of tries.
            g_load_retrying = false;
        } else {
            // No goes through the closing animation first, and `kMenuConfirmClosing` returns to
            // the rows once that has finished.
            state() = kMenuConfirmClosing;
            game_var<s16>(VAR_g_menu_busy) = 1;
        }
    }
}

void row_change_running()
{
    const s16 prev = game_var<s16>(VAR_g_menu_prev_row);
    menu_row_flip_to_icons(prev);
    // A nonzero result means the flip is complete. Only then is the menu released and the bank
    // switched between 0 and 1.
    if (menu_row_flip_to_label(row()) != 0) {
        game_var<s16>(VAR_g_menu_busy) = 0;
        state() = kMenuRows;
        s16& bank = game_var<s16>(VAR_g_menu_wrap_bank);
        bank = bank == 0 ? 1 : 0;
    }
    // The grid is drawn on the last frame of the flip as well, because `menu_run` returns straight
    // after this function without drawing the menu.
    menu_draw_grid_masked(prev, row());
}

// --- Saving ---------------------------------------------------------------------------------

// The re-check of the card while a question waits. False when its result sent the save
// to `recheck_state` (nothing more this frame).
bool recheck_card(s32 good, CardSaveState recheck_state)
{
    // Starting a check returns true at once, so the question still answers the pad on this frame.
    // A result is looked for from the next frame on, and after a good one the following frame
    // starts another check.
    if (!check_pending()) {
        mcard_accept();
        check_pending() = 1;
        return true;
    }
    const s32 r = mcard_poll();
    if (r == 0)
        return true;
    check_pending() = 0;
    // `good` depends on the question: the overwrite question expects a usable card (`kDone`), the
    // format question an unformatted one.
    if (r == good)
        return true;
    sub() = recheck_state;
    timer() = kRecheckFrames;
    return false;
}

// The overwrite and format questions.
void question(s32 message, s32 good, CardSaveState recheck_state, CardSaveState start_pending, s32 answer_message,
              CardSaveState start_state, bool close_on_no)
{
    // The card comes first. If it has changed, this frame's button press is dropped and not
    // applied to a different card.
    if (!recheck_card(good, recheck_state))
        return;
    const s16 c = pad_command();
    if (c == kCmdNone) {
        msgbox_draw(message);
    } else if (c == kCmdStart) {
        snd_play_sfx(kSfxYes);
        // A check still running has to finish before the card can be written or formatted, so the
        // answer is parked in `start_pending`, where `pending_then` takes it up.
        if (check_pending()) {
            sub() = start_pending;
        } else {
            msgbox_draw(answer_message);
            sub() = start_state;
        }
    } else {
        // Any command other than Start counts as No.
        snd_play_sfx(kSfxNo);
        if (check_pending()) {
            sub() = kCardSaveCancelPending;
        } else {
            // The overwrite question is asked with the save file open, so No has to close it. The
            // format question comes before any file is opened.
            if (close_on_no)
                mcard_close_file();
            state() = kMenuRows;
        }
    }
}

// After a failed re-check: wait, then check the card again.
void recheck_after_wait(CardSaveState back_to)
{
    // With a timer of 5, the first four calls return here and the fifth brings it to 0 and goes
    // on. Later calls find it at 0 and pass straight through to the check.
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
    // These results leave the question for good, so the open file is closed before an error is
    // shown or the save starts over with the new card.
    if (r == kNoCard || r == kCardError || r == kNewCard)
        mcard_close_file();
    if (r == kNoCard)
        error(kCardSaveNoCard);
    else if (r == kCardError)
        error(kCardSaveCardError);
    else if (r == kNewCard)
        sub() = kCardSaveAccept;
}

// Start was pressed while a re-check ran; it ends first.
void pending_then(s32 good, s32 message, CardSaveState next, CardSaveState recheck_state)
{
    const s32 r = mcard_poll();
    if (r == 0)
        return;
    check_pending() = 0;
    // The confirmed action goes ahead only if the check ended as expected. Any other result drops
    // the player's Start and checks the card again after a short wait.
    if (r == good) {
        msgbox_draw(message);
        sub() = next;
    } else {
        sub() = recheck_state;
        timer() = kRecheckFrames;
    }
}

// Before the overwrite question, and after creating the file.
void open_for_writing(CardSaveState opened, bool sound_on_no_file)
{
    const s32 r = mcard_open_save_file(1);
    if (r == 0) {
        sub() = opened;
    } else if (r == kNoCard) {
        error(kCardSaveNoCard);
    } else if (r == kCardError) {
        error(kCardSaveCardError);
    } else if (r == kUnformatted) {
        sub() = kCardSaveUnformatted;
    } else if (r == kNoFile) {
        // A missing file is not an error when saving, since it leads to creating one. The first
        // open marks it with a sound, and the open that follows a creation stays silent.
        if (sound_on_no_file)
            snd_play_sfx(kSfxError);
        sub() = kCardSaveCreate;
    }
}

void write_save()
{
    // The file is already open at this point, so a failed allocation has to close it before
    // leaving.
    if (!take_save_buffer("the game is not saved")) {
        mcard_close_file();
        error(kCardSaveCardError);
        return;
    }
    const s32 n = save_build_image(g_menu_save_buf);
    // The image is counted in blocks of 128 bytes, so `n` = 3 writes 384 bytes. The buffer of
    // 0x6000 bytes has room for 192 blocks.
    mcard_write_save(reinterpret_cast<u32*>(g_menu_save_buf), 128 * n);
    msgbox_draw(kMsgSaving);
    sub() = kCardSaveWriting;
}

void save_written()
{
    msgbox_draw(kMsgSaving);
    const s32 r = mcard_poll();
    if (r == 0)
        return;
    // The buffer must outlive the transfer, so it is released only now that the poll has reported
    // an end. The file is closed before the next sub-state is chosen, since a new card starts
    // again from the accept and opens its own.
    free_save_buffer();
    mcard_close_file();
    if (r == kDone) {
        sub() = kCardSaveSaved;
        timer() = kMessageFrames;
    } else if (r == kNoCard) {
        error(kCardSaveNoCard);
    } else if (r == kCardError) {
        error(kCardSaveCardError);
    } else if (r == kNewCard) {
        sub() = kCardSaveAccept;
    }
}

void accept_poll_unformatted()
{
    const s32 r = mcard_poll();
    if (r == kDone || r == kNewCard) {
        // Any sign of a usable or newly inserted card ends the count and starts the save again
        // from the beginning.
        sub() = kCardSaveAccept;
    } else if (r == kNoCard) {
        error(kCardSaveNoCard);
    } else if (r == kCardError) {
        error(kCardSaveCardError);
    } else if (r == kUnformatted) {
        // The timer counts up here, from the 0 set in `kCardSaveUnformatted`. Four unformatted
        // answers each lead to another accept, and the fifth raises it from 4 to 5 and asks about
        // formatting.
        if (++timer() >= kUnformattedAccepts) {
            snd_play_sfx(kSfxError);
            sub() = kCardSaveAskFormat;
        } else {
            sub() = kCardSaveUnformattedAccept;
        }
    }
}

void save_step()
{
    // Each call runs one sub-state, and a change of `sub()` takes effect on the next frame. This
    // keeps the menu drawing while the card works.
    switch (sub()) {
    case kCardSaveAccept:
    case kCardSaveUnformattedAccept:
        mcard_accept();
        // Both cases issue the same accept and differ in who reads the answer: the plain poll
        // reacts to the first result, the other one counts unformatted answers.
        sub() = sub() == kCardSaveAccept ? kCardSaveAcceptPoll : kCardSaveUnformattedPoll;
        break;
    case kCardSaveAcceptPoll: {
        const s32 r = mcard_poll();
        if (r == kDone)
            sub() = kCardSaveOpen;
        else if (r == kNoCard)
            error(kCardSaveNoCard);
        else if (r == kCardError)
            error(kCardSaveCardError);
        else if (r == kNewCard)
            sub() = kCardSaveAccept;
        else if (r == kUnformatted)
            sub() = kCardSaveUnformatted;
        break;
    }
    case kCardSaveOpen: open_for_writing(kCardSaveAskOverwrite, true); break;
    case kCardSaveAskOverwrite:
        msgbox_draw(kMsgOverwriteQuestion);
        sub() = kCardSaveOverwriteQuestion;
        break;
    case kCardSaveOverwriteQuestion:
        question(kMsgOverwriteWait, kDone, kCardSaveOverwriteRecheck, kCardSaveOverwritePending, kMsgSaving,
                 kCardSaveWrite, true);
        break;
    case kCardSaveWrite: write_save(); break;
    case kCardSaveWriting: save_written(); break;
    case kCardSaveSaved: message_until_timeout(kMsgSaved); break;
    case kCardSaveOverwritePending:
        pending_then(kDone, kMsgSaving, kCardSaveWrite, kCardSaveOverwriteRecheck);
        break;
    case kCardSaveOverwriteRecheck: recheck_after_wait(kCardSaveOverwriteQuestion); break;
    case kCardSaveNoCard: message_until_timeout(kMsgNoCard); break;
    case kCardSaveCardError: message_until_timeout(kMsgCardError); break;
    case kCardSaveAskFormat:
        // The box is drawn on this frame too, since the question itself starts on the next one.
        msgbox_draw(kMsgFormatQuestion);
        sub() = kCardSaveFormatQuestion;
        break;
    case kCardSaveFormatQuestion:
        question(kMsgFormatQuestion, kUnformatted, kCardSaveFormatRecheck, kCardSaveFormatPending, kMsgFormatting,
                 kCardSaveFormat, false);
        break;
    case kCardSaveFormat: {
        const s32 r = mcard_format();
        if (r == 0) {
            msgbox_draw(kMsgFormatted);
            // A freshly formatted card holds no save file, so the open is skipped and the file is
            // created at once.
            sub() = kCardSaveCreate;
        } else if (r == kNoCard) {
            error(kCardSaveNoCard);
        } else if (r == kCardError) {
            error(kCardSaveCardError);
        }
        break;
    }
    case kCardSaveUnformatted:
        // The count in `accept_poll_unformatted` relies on this zero, as the timer may still hold
        // a value from another use.
        timer() = 0;
        sub() = kCardSaveUnformattedAccept;
        break;
    case kCardSaveUnformattedPoll: accept_poll_unformatted(); break;
    case kCardSaveFormatPending:
        pending_then(kUnformatted, kMsgFormatting, kCardSaveFormat, kCardSaveFormatRecheck);
        break;
    case kCardSaveFormatRecheck: recheck_after_wait(kCardSaveFormatQuestion); break;
    case kCardSaveCreate: {
        const s32 r = mcard_create_save_file();
        if (r == 0)
            sub() = kCardSaveOpenCreated;
        else if (r == kNoCard)
            error(kCardSaveNoCard);
        else if (r == kCardError)
            error(kCardSaveCardError);
        else if (r == kUnformatted)
            sub() = kCardSaveUnformatted;
        else if (r == kCardFull)
            error(kCardSaveCardFull);
        break;
    }
    // The file was just created and holds nothing of the player's, so a good open goes straight to
    // writing without the overwrite question.
    case kCardSaveOpenCreated: open_for_writing(kCardSaveWrite, false); break;
    case kCardSaveCardFull: message_until_timeout(kMsgCardFull); break;
    case kCardSaveCancelPending: {
        // No was pressed while a check ran. Its result does not matter, but it has to arrive
        // before the file is closed and the menu goes back to the rows.
        if (check_pending() && mcard_poll() == 0)
            break;
        mcard_close_file();
        state() = kMenuRows;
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
        error(kCardLoadCardError);
        return;
    }
    // Building an image of the current game gives the size to read. Its contents are only a filler
    // that the read replaces.
    const s32 n = save_build_image(g_menu_save_buf);
    mcard_read_save(reinterpret_cast<u32*>(g_menu_save_buf), 128 * n);
    msgbox_draw(kMsgLoading);
    sub() = kCardLoadReading;
}

void save_read()
{
    msgbox_draw(kMsgLoading);
    const s32 r = mcard_poll();
    if (r == 0)
        return;
    if (r == kDone) {
        // The buffer is not released here but in `load_step`, once the message about the outcome
        // has ended.
        const s32 ok = save_apply_image(g_menu_save_buf);
        sub() = ok != 0 ? kCardLoadLoaded : kCardLoadNotApplied;
        timer() = kMessageFrames;
        mcard_close_file();
        g_load_retrying = false;
        return;
    }
    // Other results leave the read waiting, with the buffer and file still held.
    if (r != kCardError && r != kNewCard && r != kNoCard)
        return;
    free_save_buffer();
    mcard_close_file();
    if (r == kCardError) {
        error(kCardLoadCardError);
    } else if (r == kNewCard) {
        sub() = kCardLoadAccept;
    } else if (--timer() <= 0) {
        g_load_retrying = false;
        error(kCardLoadNoCard);
    } else {
        g_load_retrying = true;
        sub() = kCardLoadAccept;
    }
}

// Returns -1 on the frame a loaded save ends its message.
s32 load_step()
{
    switch (sub()) {
    case kCardLoadAccept:
        mcard_accept();
        sub() = kCardLoadAcceptPoll;
        break;
    // An unformatted card ends a load with a message straight away. Saving instead counts several
    // such answers and then offers to format.
    case kCardLoadAcceptPoll: {
        const s32 r = mcard_poll();
        if (r == kDone)
            sub() = kCardLoadOpen;
        else if (r == kNewCard)
            sub() = kCardLoadAccept;
        else if (r == kNoCard)
            error(kCardLoadNoCard);
        else if (r == kCardError)
            error(kCardLoadCardError);
        else if (r == kUnformatted)
            error(kCardLoadUnformatted);
        break;
    }
    case kCardLoadOpen: {
        const s32 r = mcard_open_save_file(0);
        if (r == 0) {
            sub() = kCardLoadRead;
            // A retry passes through here again, and refilling the timer then would undo the
            // countdown in `save_read`.
            if (!g_load_retrying)
                timer() = kLoadRetries;
        } else if (r == kNoCard) {
            error(kCardLoadNoCard);
        } else if (r == kCardError) {
            error(kCardLoadCardError);
        } else if (r == kUnformatted) {
            error(kCardLoadUnformatted);
        } else if (r == kNoFile) {
            error(kCardLoadNoSaveFile);
        }
        break;
    }
    case kCardLoadRead: read_save(); break;
    case kCardLoadReading: save_read(); break;
    case kCardLoadLoaded:
        message_until_timeout(kMsgLoaded);
        // `message_until_timeout` reports its end only through the state, so a return to the rows
        // is the sign to release the buffer.
        if (state() == kMenuRows) {
            free_save_buffer();
            return -1;
        }
        break;
    case kCardLoadNotApplied:
        message_until_timeout(kMsgNotApplied);
        if (state() == kMenuRows)
            free_save_buffer();
        break;
    case kCardLoadNoCard: message_until_timeout(kMsgNoCard); break;
    case kCardLoadCardError: message_until_timeout(kMsgCardError); break;
    case kCardLoadUnformatted: message_until_timeout(kMsgUnformatted); break;
    case kCardLoadNoSaveFile: message_until_timeout(kMsgNoSaveFile); break;
    default: break;
    }
    return 0;
}

} // namespace

// The result is 0 while the menu goes on, 1 when the exit row is chosen, -1 once a loaded save's
// message has ended and -2 when a site change is confirmed.
s32 menu_run_impl(void)
{
    // Read once, before any state runs, so that every `pad_command` call in this frame sees the
    // same press.
    pad_read_command();
    s32 result = 0;
    bool drawn = false;
    switch (state()) {
    case kMenuRows: result = rows(&drawn); break;
    case kMenuConfirm: confirm(); break;
    case kMenuRowChange: row_change_running(); return 0;
    case kMenuConfirmOpening:
        menu_draw();
        drawn = true;
        // The menu stays busy until the animation reports its end with a nonzero result, and the
        // question takes no input before that.
        if (menu_confirm_show() != 0) {
            game_var<s16>(VAR_g_menu_busy) = 0;
            state() = kMenuConfirm;
        }
        break;
    case kMenuConfirmClosing:
        menu_draw();
        drawn = true;
        if (menu_confirm_hide() != 0) {
            state() = kMenuRows;
            game_var<s16>(VAR_g_menu_busy) = 0;
        }
        break;
    case kMenuSaving: save_step(); break;
    case kMenuLoading: result = load_step(); break;
    case kMenuChangeSite: menu_draw(); return -2;
    case kMenuDenied:
        menu_draw();
        if (--timer() <= 0) {
            timer() = 0;
            state() = kMenuRows;
        }
        return 0;
    default: return 0;
    }
    // States that drew the menu themselves set `drawn` or return early. The rest, such as the card
    // steps, get it drawn here.
    if (!drawn)
        menu_draw();
    return result;
}
