#pragma once

// The dub decoder process as the game sees it: started on a dub file's bytes, read from
// with a deadline, stopped. The decoder program (decoder/) is the only code that parses a
// dub; whatever a crafted file does to it, the game reads a pipe and reaps a child.

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

// How long the game waits for a whole answer of the decoder (its header, or a block with
// its count) before it counts it as hung: a decoder needs a few milliseconds for a block,
// and waits are rare (the pipe holds seconds of audio), so only a decoder that has
// stopped working waits this long. A decoder that trickles its answer a byte at a time
// gains nothing by it: the deadline is the answer's, not each read's.
inline constexpr int kDubDecoderDeadlineMs = 4000;

struct DubDecoderProcess {
    pid_t pid = -1;
    int out = -1; // the pipe the decoder writes
    // Readable once the game gives up the decoder's answers (dub_decoder_give_up): its
    // owner's, left open by dub_decoder_stop; -1 for none.
    int give_up = -1;
};

enum class DubDecoderRead {
    Ok, // all the bytes asked for
    Closed, // the decoder's end of the pipe closed: it is gone
    TimedOut, // no answer within the deadline
    Failed, // the pipe could not be read
    GivenUp, // the game gave the answer up (a dub stopped, or the player quits)
};

// The decoder program: vorl-dub-decoder beside the running program unless a test names
// another.
const std::string& dub_decoder_program();
void dub_decoder_use(const std::string& program);

// Starts the decoder on the open file, read from its first byte, to decode from start_ms
// on; false with the reason.
bool dub_decoder_start(DubDecoderProcess* process, int file_fd, uint64_t file_size, int64_t start_ms,
                       std::string& why);
// When an answer asked for now must be whole: the monotonic clock in milliseconds.
int64_t dub_decoder_answer_deadline();
// Reads exactly size bytes by the deadline of the answer they belong to. A quit the player
// asked for (base/wait.h) or the give-up signal ends the wait at once.
DubDecoderRead dub_decoder_read(const DubDecoderProcess* process, void* into, size_t size, int64_t deadline);
// Waits until the decoder has written something (or is gone) by the deadline.
bool dub_decoder_answering(const DubDecoderProcess* process, int64_t deadline);
// A descriptor for DubDecoderProcess::give_up, and the signal on it, which stays: every
// read after it ends at once. Safe from any thread while the descriptor is open.
int dub_decoder_give_up_open();
void dub_decoder_give_up(int give_up);
// For tests: the deadline of every answer from now on (0: kDubDecoderDeadlineMs).
void dub_decoder_set_deadline_ms(int ms);
// Ends the decoder and reaps it. One that was already ending (its pipe closed) is waited
// for, not killed, and how it ended is told: "died of signal 11 (Segmentation fault)",
// "stopped with exit code 3"; empty when it was still running and was stopped here.
std::string dub_decoder_stop(DubDecoderProcess* process, bool already_ending);
// The reason of a failed read, for the "dub: " line.
std::string dub_decoder_read_problem(DubDecoderRead result);
