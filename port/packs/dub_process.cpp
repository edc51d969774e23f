// Starting, reading and reaping the dub decoder, a confined child (port/confine/child.h).
#include "port/packs/dub_process.h"

#include "port/confine/child.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

constexpr int kPipeBytes = 1 << 20; // about three seconds of decoded stereo at 44100 Hz

// Built on first use: a test program names its decoder while statics start.
std::string& program_slot()
{
    static std::string program;
    return program;
}

std::atomic<int> deadline_ms {0}; // 0: kDubDecoderDeadlineMs

// Zero or a negative setting falls back to the default. Relaxed order is enough, since the number
// stands alone and no other data is published through it.
int answer_ms()
{
    const int ms = deadline_ms.load(std::memory_order_relaxed);
    return ms > 0 ? ms : kDubDecoderDeadlineMs;
}

// Waits until the decoder's pipe can be read (data or its end) by the deadline: Ok, or why not.
DubDecoderRead readable_by(const DubDecoderProcess* process, int64_t deadline)
{
    switch (confined_wait(process->out, POLLIN, process->give_up, deadline)) {
    case ConfinedWait::Ready:
        return DubDecoderRead::Ok;
    case ConfinedWait::TimedOut:
        return DubDecoderRead::TimedOut;
    case ConfinedWait::GivenUp:
        return DubDecoderRead::GivenUp;
    case ConfinedWait::Failed:
        break;
    }
    return DubDecoderRead::Failed;
}

} // namespace

// The first call fills the slot if dub_decoder_use hasn't. The reference is to the slot itself, so
// a later dub_decoder_use changes what its holder sees.
const std::string& dub_decoder_program()
{
    std::string& program = program_slot();
    if (program.empty())
        program = confined_program_beside("vorl-dub-decoder");
    return program;
}

void dub_decoder_use(const std::string& program) { program_slot() = program; }

bool dub_decoder_start(DubDecoderProcess* process, int file_fd, uint64_t file_size, int64_t start_ms,
                       std::string& why)
{
    // The offset belongs to the open file, not to one decoder: a seek starts another decoder on
    // the same file, which must not begin where earlier reading stopped.
    if (::lseek(file_fd, 0, SEEK_SET) != 0) {
        why = std::string("the decoder cannot be started: ") + std::strerror(errno);
        return false;
    }
    const std::string size = std::to_string(file_size), ms = std::to_string(start_ms < 0 ? 0 : start_ms);
    ConfinedChild child;
    if (!confined_start(&child, dub_decoder_program(), {size, ms}, file_fd, kPipeBytes, "the decoder", why))
        return false;
    // Set only after a successful start. give_up is left as it was, so a signal already given
    // still ends the reads from a new decoder.
    process->pid = child.pid;
    process->out = child.out;
    return true;
}

// A point in time, not a span, so the reads of one answer share it: with the default 4000, a block
// whose count takes 1500 ms leaves 2500 ms for its samples.
int64_t dub_decoder_answer_deadline() { return confined_now_ms() + answer_ms(); }

void dub_decoder_set_deadline_ms(int ms) { deadline_ms.store(ms, std::memory_order_relaxed); }

DubDecoderRead dub_decoder_read(const DubDecoderProcess* process, void* into, size_t size, int64_t deadline)
{
    char* p = static_cast<char*>(into);
    // A pipe may hand over fewer bytes than asked, so p and size move on until the whole is in;
    // each turn waits against the same deadline.
    while (size > 0) {
        const DubDecoderRead ready = readable_by(process, deadline);
        if (ready != DubDecoderRead::Ok)
            return ready;
        const ssize_t n = ::read(process->out, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return DubDecoderRead::Failed;
        // Also the result when the pipe ends partway, so what was already stored in into is
        // incomplete.
        if (n == 0)
            return DubDecoderRead::Closed;
        p += n;
        size -= (size_t)n;
    }
    return DubDecoderRead::Ok;
}

bool dub_decoder_answering(const DubDecoderProcess* process, int64_t deadline)
{
    // Takes no bytes: the next dub_decoder_read still starts at the block's count.
    return readable_by(process, deadline) == DubDecoderRead::Ok;
}

// Nothing here reads the counter back to zero, which is why one signal lasts.
int dub_decoder_give_up_open() { return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

void dub_decoder_give_up(int give_up)
{
    const uint64_t one = 1;
    if (give_up >= 0 && ::write(give_up, &one, sizeof one) < 0) {
        // Full only after 2^64 - 2 signals: it is readable already.
    }
}

std::string dub_decoder_stop(DubDecoderProcess* process, bool already_ending)
{
    ConfinedChild child {process->pid, process->out};
    const std::string how = confined_stop(&child, already_ending);
    // Cleared so that a second stop can't reach a pid or descriptor number the system has since
    // reused.
    process->pid = -1;
    process->out = -1;
    return how;
}

std::string dub_decoder_read_problem(DubDecoderRead result)
{
    switch (result) {
    case DubDecoderRead::Ok:
        break;
    case DubDecoderRead::Closed:
        return "the decoder ended without finishing";
    case DubDecoderRead::TimedOut:
        return "the decoder hung (no answer within " + std::to_string(answer_ms() / 1000) + " s)";
    case DubDecoderRead::GivenUp:
        return "the wait for the decoder was given up";
    case DubDecoderRead::Failed:
        // Relies on errno from the failed call, so ask for the reason before any other call can
        // change it.
        return std::string("the decoder's pipe could not be read: ") + std::strerror(errno);
    }
    return "";
}
