// The drive's commands: each is answered at once with the console's result bytes and
// queues a timed completion event that the "VorlCD" thread delivers.
#include "console/cd/cd_drive_state.h"
#include "console/xa/xa.h"
#include "console/cd/cd_stream.h"
#include "console/cd/cd_position.h"
#include "console/cd/vorl_cd.h"
#include "console/sys/cd_callback_lock.h"
#include "base/log.h"
#include "base/env.h"
#include "base/wait.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Starts all zero; drive_defaults below then sets the few values that are not. Objects of one
// source file are initialised in the order they are defined, so it must stay above drive_defaults.
CdDrive cd_drive = {};

namespace {

// Microseconds from a command to its completion event; queue_event turns them into clock ticks.
constexpr uint64_t kDelayShort = 1000;
constexpr uint64_t kDelayStop = 2000;
constexpr uint64_t kDelaySeek = 4000;

// The drive's power-on values; the rest of the state starts at zero.
struct DriveDefaults {
    DriveDefaults()
    {
        cd_drive.speed = 1;
        cd_drive.last_interrupt = CdlComplete;
        cd_drive.spinning = 1;
    }
};
DriveDefaults drive_defaults;

// The environment is looked at once, on the first call; a later change of the variable has no
// effect.
bool log_reads(void)
{
    static const bool on = env_on("VORL_LOG_READS");
    return on;
}

// Commands whose parameter, when given, is a position: vorl_cd_control stores it as a Setloc would
// before the command runs.
bool takes_position(uint8_t command)
{
    return command == CdlPlay || command == CdlReadN || command == CdlSeekL || command == CdlSeekP ||
        command == CdlReadS;
}

// Moves to a Setloc position not yet used; true when the position changed.
bool apply_pending_position(void)
{
    // A position is used once, so a second read without a new Setloc goes on from where the drive
    // stands. If next_sector is 500 and Setloc named 500, the result is false and a read that
    // simply continues does not reset the XA sound.
    if (!cd_drive.pending)
        return false;
    bool changed = cd_drive.next_sector != cd_drive.pending_position;
    cd_drive.current_sector.store(cd_drive.pending_position, std::memory_order_relaxed);
    cd_drive.next_sector = cd_drive.pending_position;
    cd_drive.pending = 0;
    return changed;
}

void put_bcd_position(uint8_t* out, int lba)
{
    CdlLOC loc;
    CdIntToPos(lba, &loc);
    out[0] = loc.minute;
    out[1] = loc.second;
    out[2] = loc.sector;
}

// GetlocP: track 1, index 1, the position within the track, then the absolute one.
void getloc_p(uint8_t* result)
{
    // Sector 5000 gives 1:06:50 within the track (5000 / 4500 = 1, 66 % 60 = 6, 5000 % 75 = 50)
    // and 1:08:50 absolute, 150 sectors later. Negative positions count as 0 within the track.
    int lba = cd_drive.current_sector.load(std::memory_order_relaxed);
    int relative = lba < 0 ? 0 : lba;
    result[0] = 1;
    result[1] = 1;
    result[2] = cd_to_bcd(relative / (75 * 60));
    result[3] = cd_to_bcd((relative / 75) % 60);
    result[4] = cd_to_bcd(relative % 75);
    put_bcd_position(result + 5, lba);
}

// What a command leaves for vorl_cd_control to do: the delay of its event, the stream and XA calls
// to make once the lock is released, and how many result bytes the caller gets.
struct Outcome {
    uint64_t delay;
    bool ends_stream;
    bool resets_xa;
    int result_size;
};

void start_reading(uint64_t now, Outcome* out)
{
    out->resets_xa = apply_pending_position();
    if (log_reads())
        vorl_log(LogLevel::kDebug, "[cd] read from lba %d\n", cd_drive.current_sector.load(std::memory_order_relaxed));
    // Changes with each command that starts, halts or moves a read, so a value noted earlier no
    // longer matches once that read was replaced.
    cd_drive.generation++;
    cd_drive.reading.store(1, std::memory_order_relaxed);
    cd_drive.spinning = 1;
    uint64_t period = cd_sector_period();
    // The first sector is due a full period from now, about 13.3 ms at 75 sectors a second, or at
    // once when the period is 0.
    cd_drive.next_due = now + period;
    out->ends_stream = true;
    cd_wake_thread();
}

// Applies the command to the drive state and fills the result bytes after the status.
void run_command(uint8_t command, const uint8_t* param, uint64_t now, uint8_t* result, Outcome* out)
{
    // Runs with the state lock held, on a result of 8 zeroed bytes. Byte 0 is filled in afterwards
    // with the status, except for the two Getloc commands, which use all 8 themselves.
    switch (command) {
    case CdlSetloc:
        if (param) {
            // Setloc moves nothing yet: the position waits in pending_position until a read or
            // seek takes it, and a running read goes on undisturbed. Only the stream learns of it
            // at once.
            cd_drive.last_location = {param[0], param[1], param[2], param[3]};
            cd_drive.pending_position = CdPosToInt(&cd_drive.last_location);
            cd_drive.pending = 1;
            vorl_cd_stream_set_start(cd_drive.pending_position);
        }
        break;
    case CdlReadN:
    case CdlReadS: start_reading(now, out); break;
    case CdlStandby: cd_drive.spinning = 1; break;
    // Stop also turns the motor off and resets the XA sound; Pause below leaves both as they are,
    // so the status still shows standby.
    case CdlStop:
        cd_drive.generation++;
        cd_drive.reading.store(0, std::memory_order_relaxed);
        cd_drive.spinning = 0;
        out->delay = kDelayStop;
        out->ends_stream = true;
        out->resets_xa = true;
        break;
    case CdlPause:
        cd_drive.generation++;
        cd_drive.reading.store(0, std::memory_order_relaxed);
        out->delay = kDelayStop;
        out->ends_stream = true;
        break;
    case CdlMute:
    case CdlDemute: break;
    case CdlSetfilter:
        if (param) {
            cd_drive.filter_file = param[0];
            cd_drive.filter_channel = param[1];
        }
        break;
    case CdlSetmode:
        if (param)
            cd_drive.mode = param[0];
        break;
    case CdlGetparam:
        result[1] = cd_drive.mode;
        result[3] = cd_drive.filter_file;
        result[4] = cd_drive.filter_channel;
        break;
    // The saved header takes the place of the status byte too, hence a result size of 8.
    case CdlGetlocL:
        std::memcpy(result, cd_drive.last_header, 8);
        out->result_size = 8;
        break;
    case CdlGetlocP:
        getloc_p(result);
        out->result_size = 8;
        break;
    case CdlGetTN:
        result[1] = 1;
        result[2] = 1;
        break;
    // Minute 0, second 2 whichever track is asked for: 2 * 75 is the 150-sector lead-in.
    case CdlGetTD:
        result[1] = 0;
        result[2] = 2;
        break;
    // A seek ends a running read before it moves, and does not start it again at the new place.
    case CdlSeekL:
    case CdlSeekP:
        cd_drive.generation++;
        cd_drive.reading.store(0, std::memory_order_relaxed);
        out->resets_xa = apply_pending_position();
        cd_drive.spinning = 1;
        out->delay = kDelaySeek;
        out->ends_stream = true;
        break;
    case CdlNop:
    case CdlPlay:
    case CdlForward:
    case CdlBackward: break;
    default: ZazE_Log("[Zaz-E] vorl_cd: unhandled CD command 0x%02X\n", command); break;
    }
}

// Queues the completion event; its sequence number.
uint32_t queue_event(const uint8_t* result, uint64_t now, uint64_t delay_us)
{
    uint64_t due = now + delay_us * cd_frequency() / 1000000;
    // A Seek at time 0 is due at 4000 us; a Nop sent at 1000 us would be due at 2000, so it is
    // moved back to 4000 and completions keep the order of the commands.
    if (due < cd_drive.last_due)
        due = cd_drive.last_due; // events never overtake one another
    cd_drive.last_due = due;
    cd_drive.sequence++;
    // When the ring is full the oldest event gives way. A command waiting for it is still
    // released, because wait_dispatched accepts any later sequence number.
    if (cd_drive.count == CD_EVENT_QUEUE_SIZE) {
        cd_drive.head = (cd_drive.head + 1) % CD_EVENT_QUEUE_SIZE;
        cd_drive.count--;
    }
    // The free slot follows the last event, wrapping round: head 60 with 10 waiting gives 70 % 64
    // = 6.
    CdEvent& e = cd_drive.queue[(cd_drive.head + cd_drive.count) % CD_EVENT_QUEUE_SIZE];
    e.interrupt = CdlComplete;
    std::memcpy(e.result, result, 8);
    e.due = due;
    e.sequence = cd_drive.sequence;
    cd_drive.count++;
    cd_wake_thread();
    return cd_drive.sequence;
}

// A caller on the drive's thread, or one holding the callback mutex that the thread
// needs to get on, would wait for itself.
bool may_wait(void) { return !cd_on_drive_thread() && !vorl_cd_callbacks_held() && cd_thread_running(); }

// A blocking command's wait for its answer: a wait like the game's own, so a quit ends
// the program here and a bounded caller whose time is up stops waiting.
void wait_dispatched(uint32_t sequence)
{
    // The signed difference keeps the order right when the counter wraps: with 0xFFFFFFFE
    // dispatched and 1 awaited it is -3, so the wait goes on. The caller must not hold the state
    // lock here, since events are delivered under it.
    while (int32_t(cd_drive.last_dispatched.load() - sequence) < 0 && cd_thread_running() && wait_go_on())
        cd_sleep_ms(1);
}

} // namespace

std::mutex& cd_state_mutex()
{
    // Made on first use, so code that runs during static initialisation can lock it too.
    static std::mutex mutex;
    return mutex;
}

uint64_t cd_sector_period(void)
{
    // Real-time XA sound keeps the disc's own pace, whatever the speed factor. At 10,000,000 ticks
    // a second, double speed gives 66666 ticks a sector; a factor of 4 makes that 16666 for plain
    // data.
    bool xa = cd_drive.mode & CdlModeRT;
    if (cd_drive.speed == 0 && !xa)
        return 0;
    uint64_t period = cd_frequency() / ((cd_drive.mode & CdlModeSpeed) ? 150 : 75);
    if (!xa && cd_drive.speed > 1)
        period /= uint64_t(cd_drive.speed);
    // A division that ends at 0 is raised to 1, because 0 tells callers that data goes unpaced.
    return period ? period : 1;
}

uint8_t cd_status_byte(uint64_t now)
{
    // While the lid is open the other bits are hidden. Nothing has to close it: the test fails by
    // itself once the time has passed.
    if (cd_drive.lid_open_until && now < cd_drive.lid_open_until)
        return CdlStatShellOpen;
    uint8_t status = cd_drive.spinning ? CdlStatStandby : 0;
    if (cd_drive.reading.load(std::memory_order_relaxed))
        status |= CdlStatRead;
    return status;
}

// Changes the state and queues the event under one lock, so no other command comes between. The
// result bytes are those of the moment the command was accepted, even when the caller then waits
// (wait 2).
int vorl_cd_control(uint8_t command, const uint8_t* param, uint8_t* result, int wait)
{
    cd_thread_start();
    uint8_t bytes[8] = {0};
    Outcome out = {kDelayShort, false, false, 1};
    uint32_t sequence;
    {
        std::lock_guard<std::mutex> lock(cd_state_mutex());
        cd_drive.last_command = command;
        if (param && takes_position(command)) {
            CdlLOC loc = {param[0], param[1], param[2], param[3]};
            cd_drive.pending_position = CdPosToInt(&loc);
            cd_drive.pending = 1;
        }
        uint64_t now = cd_now();
        run_command(command, param, now, bytes, &out);
        // Taken after the command ran, so a ReadN already answers 0x22, motor on and reading,
        // unless the lid is open.
        if (command != CdlGetlocL && command != CdlGetlocP)
            bytes[0] = cd_status_byte(now);
        sequence = queue_event(bytes, now, out.delay);
    }
    // Done after the lock is released: the mutex is not recursive, so a call from there back into
    // the drive would otherwise wait for itself.
    if (out.ends_stream)
        vorl_cd_stream_stop();
    if (out.resets_xa)
        vorl_xa_reset();
    if (command == CdlMute || command == CdlDemute)
        vorl_xa_set_mute(command == CdlMute);
    // Most commands hand over only the status byte; the others, such as the mode from Getparam,
    // travel in the queued event.
    if (result)
        std::memcpy(result, bytes, size_t(out.result_size));
    if (wait == 2 && may_wait())
        wait_dispatched(sequence);
    return 1;
}

int vorl_cd_sync(int mode, uint8_t* result)
{
    cd_thread_start();
    const bool wait = mode == 0 && may_wait();
    for (;;) {
        {
            // The count and the result are read in one step: a command queued by another
            // thread between the two would turn a finished wait into "no interrupt".
            std::lock_guard<std::mutex> lock(cd_state_mutex());
            // Ends when the queue is empty, when this caller may not wait, or when the thread has
            // stopped. With events still queued the answer is then CdlNoIntr and result stays
            // untouched.
            if (cd_drive.count == 0 || !wait || !cd_thread_running()) {
                if (cd_drive.count)
                    return CdlNoIntr;
                if (result)
                    std::memcpy(result, cd_drive.last_result, 8);
                return cd_drive.last_interrupt;
            }
        }
        cd_sleep_ms(1);
    }
}

void vorl_cd_init(void)
{
    cd_thread_start();
    {
        std::lock_guard<std::mutex> lock(cd_state_mutex());
        cd_drive.mode = 0;
        cd_drive.filter_file = 0;
        cd_drive.filter_channel = 0;
        cd_drive.generation++;
        // The queued events are dropped below, so they count as dispatched; a command blocked on
        // one of them would otherwise wait on. The sequence itself is not reset, which keeps old
        // numbers comparable.
        cd_drive.last_dispatched.store(cd_drive.sequence);
        // A reset forgets the callbacks, so they have to be installed again after it.
        cd_drive.ready_callback = nullptr;
        cd_drive.sync_callback = nullptr;
        cd_drive.read_callback = nullptr;
        cd_drive.pending = 0;
        cd_drive.count = 0;
        cd_drive.last_interrupt = CdlComplete;
        cd_drive.data_size = 0;
        cd_drive.read_offset = 0;
        cd_drive.data_valid = 0;
        cd_drive.reading.store(0, std::memory_order_relaxed);
        cd_drive.spinning = 1;
    }
    vorl_cd_stream_stop();
    vorl_xa_reset();
    vorl_xa_set_mute(0);
}

// Drops the queued completions undelivered and releases whoever waits for them. The last interrupt
// and result stay, so a following CdSync reports those.
void vorl_cd_flush(void)
{
    std::lock_guard<std::mutex> lock(cd_state_mutex());
    cd_drive.count = 0;
    cd_drive.last_dispatched.store(cd_drive.sequence);
}
