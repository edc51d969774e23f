// Which disc is in the drive, the watch over the drive's lid, and the request that shows
// the screen asking for the other disc until it has been inserted. The host's disc swap
// answers that screen by putting the other image in the drive with the lid reported open
// for a moment.
#include <cstring>

#include "console/cd/cd.h"
#include "console/core/core.h"
#include "console/gpu/gpu.h"
#include "game/system/game_memory.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_impls.gen.h"
#include "game/registry/game_variables.gen.h"

namespace {

constexpr u8 kStatError = CdlStatError;
constexpr u8 kStatMotorOn = CdlStatStandby;
constexpr u8 kStatShellOpen = CdlStatShellOpen;
constexpr u8 kSeekError = 0x40; // second result byte of a seek that failed
constexpr s16 kIdleLooks = 300;
constexpr s32 kErrorReports = 600;
constexpr int kSeekTries = 61;
constexpr u32 kTableBytes = 800;

s16& watch_inited() { return game_var<s16>(VAR_g_cd_watch_inited); }
// Nonzero from the look that sees the lid open until its closing has been dealt with.
s16& last_shell() { return game_var<s16>(VAR_g_cd_last_shell_open); }
s16& idle_timeout() { return game_var<s16>(VAR_g_cd_idle_timeout); }
s32& error_timeout() { return game_var<s32>(VAR_g_cd_error_timeout); }

// Runs a drive command to its end; the status byte and the second result byte.
u8 drive(u8 command, const u8* param = nullptr, u8* second = nullptr)
{
    // Zeroed first, so a result byte the drive does not fill reads as 0.
    u8 result[8] = {};
    CdControlB(command, param, result);
    if (second)
        *second = result[1];
    return result[0];
}

u8 seek_to_start(u8* second)
{
    static const u8 kStart[4] = {0, 0, 0, 0};
    return drive(CdlSeekL, kStart, second);
}

bool has_file(const char* name)
{
    CdlFILE file;
    return CdSearchFile(&file, name) != nullptr;
}

// The lid was open at the last look and is closed now, with the motor running.
s32 closed_with_motor_on()
{
    // A running motor starts the countdown for a stopped one afresh.
    idle_timeout() = kIdleLooks;
    const u8 s2 = drive(CdlGetTN);
    if (s2 & kStatError) {
        if (console_add(error_timeout(), -1) <= 0) {
            error_timeout() = kErrorReports;
            last_shell() = static_cast<s16>(s2 & kStatShellOpen);
            return -2;
        }
        return 1;
    }
    // Any status bit besides the motor's means the drive is still busy, so the answer is 1 and the
    // caller looks again.
    if (s2 & ~kStatMotorOn)
        return 1;
    error_timeout() = kErrorReports;
    for (int i = 0; i < kSeekTries; i++) {
        u8 second = 0;
        const u8 r = seek_to_start(&second);
        if (!(r & kStatError)) {
            // The disc can be read. Clearing this makes the next cd_lid_watch set the drive mode
            // and the counters up again.
            watch_inited() = 0;
            return 2;
        }
        if (second & kSeekError) {
            // Past the check above, s2 can hold no lid bit, so this stores 0 here and in the two
            // exits below: the watch then waits for a new opening.
            last_shell() = static_cast<s16>(s2 & kStatShellOpen);
            return -1;
        }
        if (r & kStatShellOpen) {
            last_shell() = static_cast<s16>(s2 & kStatShellOpen);
            return 0;
        }
    }
    last_shell() = static_cast<s16>(s2 & kStatShellOpen);
    return -2;
}

} // namespace

// The answer uses the numbering of g_current_site, 0 for the first disc and 1 for the second, so
// disc_change_request can compare them directly; -1 matches neither.
s32 cd_detect_disc_impl(void)
{
    if (has_file("\\VORL_1.INF;1"))
        return 0;
    if (has_file("\\VORL_2.INF;1"))
        return 1;
    return -1;
}

void cd_lid_watch_reset_impl(void)
{
    const u8 mode[4] = {0, 0, 0, 0};
    drive(CdlSetmode, mode);
    const u8 s = drive(CdlNop);
    watch_inited() = 1;
    last_shell() = static_cast<s16>(s & kStatShellOpen);
    idle_timeout() = kIdleLooks;
    error_timeout() = kErrorReports;
}

// Answers 0 while there is no closing to report, 1 while a closed drive is settling, 2 when the
// disc can be read, -1 after a seek error and -2 when it gives up.
s32 cd_lid_watch_impl(void)
{
    if (!watch_inited())
        cd_lid_watch_reset();
    const u8 s = drive(CdlNop);
    // An opening must be seen before a closing counts. The look that first finds the lid open also
    // answers 0; the steps below start with the next look.
    if (!last_shell()) {
        last_shell() = static_cast<s16>(s & kStatShellOpen);
        return 0;
    }
    if (s & kStatShellOpen)
        return 0;
    if (s & kStatMotorOn)
        return closed_with_motor_on();
    // The lid is closed but the motor stands still: 299 looks answer 1, and the 300th gives up and
    // forgets the opening.
    if (--idle_timeout() <= 0) {
        last_shell() = 0;
        idle_timeout() = kIdleLooks;
        return -2;
    }
    return 1;
}

// Seeks at most 61 times, leaving the lid watch's state alone: 2 for a good seek, 1 for a seek
// error, 16 for an open lid, 0 when the tries run out on other errors.
s32 cd_poll_drive_status_impl(void)
{
    for (int i = 0; i < kSeekTries; i++) {
        u8 second = 0;
        const u8 r = seek_to_start(&second);
        if (!(r & kStatError))
            return 2;
        if (second & kSeekError)
            return 1;
        if (r & kStatShellOpen)
            return 16;
    }
    return 0;
}

void disc_change_request_impl(s32 reason)
{
    s32 seen = 0;
    // With the right disc already in, no screen is drawn. A readable but wrong disc ends the inner
    // loop with 2 and comes back here, now with seen set, so the screen starts again from -1.
    while (cd_detect_disc() != game_var<s16>(VAR_g_current_site)) {
        s32 last = seen ? -1 : 0;
        for (;;) {
            disc_change_draw_screen(reason, seen, last);
            s32 w = cd_lid_watch();
            if (w == 0)
                continue;
            while (w == 1) {
                disc_change_draw_screen(reason, seen, 1);
                w = cd_lid_watch();
            }
            seen = 1;
            if (w == 2)
                break;
            // A failed look (-1 or -2) is kept, so the next drawings show it until another closing
            // changes it.
            last = w;
        }
    }
    // The file table is replaced after the disc has been confirmed, so it matches the one in the
    // drive.
    const u32 from = game_var<s16>(VAR_g_current_site) == 1 ? VAR_g_disc2_file_table : VAR_g_disc1_file_table;
    std::memmove(game_ptr<u8>(VAR_g_disc_file_table), game_ptr<u8>(from), kTableBytes);
}

void vram_dump_tim_impl(char* path, s32 mode, s32 x, s32 y, s32 w, s32 h, s32 clut_x, s32 clut_y)
{
    if (mode < 0 || mode > 2 || w <= 0 || h <= 0 || w > 1024 * 4 || h > 512)
        return;
    const bool indexed = mode != 2;
    // Widths count 16-bit VRAM units, rounded up: four pixels to a unit in mode 0, two in mode 1.
    // A width of 10 in mode 0 gives 12 / 4 = 3 units.
    const u32 units = mode == 0 ? u32((w + 3) & ~3) / 4 : mode == 1 ? u32((w + 1) & ~1) / 2 : u32(w);
    const u32 pixel_bytes = units * u32(h) * 2;
    // 544 is 8 bytes of file header, 12 of colour block header, 512 of colours and 12 of image
    // block header; without colours 8 + 12 = 20 remain.
    const u32 size = pixel_bytes + (indexed ? 544 : 20);
    u8* image = static_cast<u8*>(heap_alloc(size));
    if (image == nullptr)
        return;
    u32* words = reinterpret_cast<u32*>(image);
    u32 at = 0;
    words[at++] = 0x10;
    words[at++] = u32(mode) | (indexed ? 8u : 0u);
    if (indexed) {
        // A block's length counts its own 12-byte header: 12 + 512 = 524. The 256 colours are read
        // as one row but described as 16 by 16.
        words[at++] = 524;
        words[at++] = 0; // x 0, y 0
        words[at++] = 16u | 16u << 16;
        RECT clut = {static_cast<s16>(clut_x), static_cast<s16>(clut_y), 256, 1};
        StoreImage(&clut, &words[at]);
        // StoreImage only queues the transfer; the wait makes sure the pixels are in the block
        // before it is written out or freed.
        DrawSync(0);
        at += 128;
    }
    words[at++] = pixel_bytes + 12;
    words[at++] = u32(u16(x)) | u32(u16(y)) << 16;
    words[at++] = units | u32(h) << 16;
    RECT rect = {static_cast<s16>(x), static_cast<s16>(y), static_cast<s16>(units), static_cast<s16>(h)};
    StoreImage(&rect, &words[at]);
    DrawSync(0);
    // The layer's PCcreat creates nothing and answers 0, standard input's descriptor; the
    // write mode of PCopen creates (or empties) the file.
    const int file = path != nullptr ? PCopen(path, 1) : -1;
    if (file < 0) {
        heap_free(image);
        return;
    }
    // Goes out in pieces of at most 4096 bytes: a size of 10000 gives 4096, 4096 and 1808.
    for (u32 done = 0; done < size;) {
        const u32 piece = size - done < 4096 ? size - done : 4096;
        PCwrite(file, image + done, int(piece));
        done += piece;
    }
    PCclose(file);
    heap_free(image);
}
