// One open dub file: the decoder process (dub_process.h) decodes it and sends its frames
// through a pipe, read 1024 at a time into a fixed buffer, and a linear resampler turns
// any rate into the mixer's 44100 Hz. Reading allocates nothing, since it runs on the
// audio thread. The game never parses the file's audio itself: it checks the Ogg pages,
// then trusts only answers of the wire format's shape. The buffer the decoder's frames are
// read into ends at a page the process may not touch, so a read longer than the buffer
// (a count checked wrongly) faults at once instead of overwriting the stream beside it.
#include "port/packs/dubs.h"

#include "port/packs/decoder/dub_wire.h"
#include "port/packs/dub_process.h"

#include "base/data_file.h"
#include "base/saturate.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kOutputRate = 44100;
constexpr int kBufferFrames = kDubWireBlockFrames;
constexpr size_t kBufferBytes = sizeof(float) * 2 * kBufferFrames;

// The buffer's pages and the inaccessible page after them.
struct GuardedBuffer {
    void* map = MAP_FAILED;
    size_t size = 0;
    float* frames = nullptr; // its last byte the last before the guard page
};

bool guarded_buffer_make(GuardedBuffer* b)
{
    const size_t page = (size_t)::sysconf(_SC_PAGESIZE);
    const size_t room = (kBufferBytes + page - 1) / page * page;
    b->size = room + page;
    b->map = ::mmap(nullptr, b->size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (b->map == MAP_FAILED)
        return false;
    char* start = static_cast<char*>(b->map);
    if (::mprotect(start + room, page, PROT_NONE) != 0)
        return false;
    b->frames = reinterpret_cast<float*>(start + room - kBufferBytes);
    return true;
}

void guarded_buffer_free(GuardedBuffer* b)
{
    if (b->map != MAP_FAILED)
        ::munmap(b->map, b->size);
    b->map = MAP_FAILED;
}

} // namespace

struct DubStream {
    std::FILE* file; // the dub file, handed to each decoder from its first byte
    uint64_t file_size;
    DubDecoderProcess decoder;
    int32_t channels;
    int32_t sample_rate;
    double length; // seconds
    GuardedBuffer guarded;
    float* buffer; // kBufferFrames frames, left and right interleaved
    int32_t frames; // held in the buffer
    int32_t index; // the next frame of the buffer not yet taken
    float prev_left, prev_right; // the last frame the resampler consumed
    double phase; // from 0 to below 1, between prev and the next frame
    int32_t ended; // the decoder has no more frames
    // Set by the reader when the decoder failed; problem is written before it is set and
    // read after it is seen, and decoder_gone says its pipe closed under it.
    std::atomic<bool> failed;
    bool decoder_gone;
    std::string problem;
};

namespace {

// The stream ends here for a reason the player reports; nothing more is read.
bool fail(DubStream* s, const std::string& problem, bool decoder_gone = false)
{
    s->ended = 1;
    s->frames = 0;
    s->index = 0;
    s->decoder_gone = decoder_gone;
    s->problem = problem;
    s->failed.store(true, std::memory_order_release);
    return false;
}

bool fail_read(DubStream* s, DubDecoderRead result)
{
    return fail(s, dub_decoder_read_problem(result), result == DubDecoderRead::Closed);
}

// Takes the decoder's next block into the buffer; false, and nothing more ever, at the end.
bool refill(DubStream* s)
{
    if (s->ended)
        return false;
    s->frames = 0;
    s->index = 0;
    int32_t count = 0;
    const int64_t deadline = dub_decoder_answer_deadline();
    DubDecoderRead r = dub_decoder_read(&s->decoder, &count, sizeof count, deadline);
    if (r != DubDecoderRead::Ok)
        return fail_read(s, r);
    if (count == 0) {
        s->ended = 1;
        return false;
    }
    if (count < 0 || count > kBufferFrames)
        return fail(s, "the decoder answered out of shape (a block of " + std::to_string(count) + " frames)");
    r = dub_decoder_read(&s->decoder, s->buffer, sizeof(float) * 2 * (size_t)count, deadline);
    if (r != DubDecoderRead::Ok)
        return fail_read(s, r);
    s->frames = count;
    // The decoder leaves the second channel of a one-channel file silent; a mono dub is
    // meant for both ears.
    if (s->channels == 1) {
        for (int i = 0; i < s->frames; i++)
            s->buffer[2 * i + 1] = s->buffer[2 * i];
    }
    return true;
}

bool frame_ready(DubStream* s) { return s->index < s->frames || refill(s); }

void put(int16_t* out, float left, float right)
{
    out[0] = dub_sample_to_s16(left);
    out[1] = dub_sample_to_s16(right);
}

int read_direct(DubStream* s, int16_t* frames, int count)
{
    int written = 0;
    while (written < count && frame_ready(s)) {
        const float* f = s->buffer + 2 * s->index++;
        put(frames + 2 * written++, f[0], f[1]);
    }
    return written;
}

// Linear interpolation between the last consumed frame and the next one; the first frame
// after an open or a seek comes from a silent frame at phase 0.
int read_resampled(DubStream* s, int16_t* frames, int count)
{
    const double step = (double)s->sample_rate / kOutputRate;
    int written = 0;
    while (written < count) {
        while (s->phase >= 1.0) {
            if (!frame_ready(s))
                return written;
            const float* f = s->buffer + 2 * s->index++;
            s->prev_left = f[0];
            s->prev_right = f[1];
            s->phase -= 1.0;
        }
        float left = s->prev_left, right = s->prev_right;
        if (frame_ready(s)) {
            const float* target = s->buffer + 2 * s->index;
            const float t = (float)s->phase;
            left = s->prev_left + (target[0] - s->prev_left) * t;
            right = s->prev_right + (target[1] - s->prev_right) * t;
        }
        put(frames + 2 * written++, left, right);
        s->phase += step;
    }
    return written;
}

// The dub file for reading, or null with the reason. A FIFO or device named like a dub
// is never waited on, and the page check never reads through a huge (sparse) file.
std::FILE* open_dub_file(const char* path, std::string& why, const char* pack)
{
    auto refuse = [&why](const std::string& reason) -> std::FILE* {
        why = reason;
        return nullptr;
    };
    const int fd = pack ? vorl_open_data_file_in(pack, path) : vorl_open_data_file(path);
    if (fd < 0 && errno == EXDEV)
        return refuse("a link leading outside the pack");
    if (fd < 0)
        return refuse(errno == EINVAL || errno == EISDIR || errno == ELOOP ? "not a regular file" : "cannot be opened");
    struct stat st {};
    if (::fstat(fd, &st) != 0 || uint64_t(st.st_size) > kDubFileMaxSize) {
        ::close(fd);
        return refuse(vorl_data_file_problem(kDataFileTooLarge, kDubFileMaxSize));
    }
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        ::close(fd);
        return refuse("cannot be opened");
    }
    return file;
}

// Whether a header is in the shape the game can play by; false with why when it is not.
bool header_in_shape(const DubWireHeader& h, std::string& why)
{
    std::string what;
    if (std::memcmp(h.magic, kDubWireMagic, sizeof h.magic) != 0)
        what = "no header";
    else if (h.error == 0 && (h.channels < 1 || h.channels > kDubWireMaxChannels))
        what = std::to_string(h.channels) + " channels";
    else if (h.error == 0 && (h.sample_rate < 1 || h.sample_rate > kDubWireMaxRate))
        what = "a rate of " + std::to_string(h.sample_rate) + " Hz";
    else if (h.error == 0 && !(std::isfinite(h.length) && h.length >= 0))
        what = "a length of " + std::to_string(h.length) + " s";
    else
        return true;
    why = "the decoder answered out of shape (" + what + ")";
    return false;
}

// A fresh decoder for the stream, positioned at start_ms, its header read and its first
// block on the way, so that the audio thread finds audio waiting; false with the reason.
bool start_decoder(DubStream* s, int64_t start_ms, std::string& why)
{
    dub_decoder_stop(&s->decoder, false);
    s->frames = s->index = 0;
    s->phase = 0.0;
    s->prev_left = s->prev_right = 0.0f;
    s->ended = 0;
    if (!dub_decoder_start(&s->decoder, fileno(s->file), s->file_size, start_ms, why))
        return false;
    // The header and the first block's coming are one answer.
    const int64_t deadline = dub_decoder_answer_deadline();
    DubWireHeader h {};
    const DubDecoderRead r = dub_decoder_read(&s->decoder, &h, sizeof h, deadline);
    if (r == DubDecoderRead::Closed)
        why = "the decoder " + dub_decoder_stop(&s->decoder, true);
    else if (r != DubDecoderRead::Ok)
        why = dub_decoder_read_problem(r);
    else if (!header_in_shape(h, why)) {
        // why names what is out of shape
    } else if (h.error != 0)
        why = "not an Ogg Vorbis stream (decoder error " + std::to_string(h.error) + ")";
    else if (!dub_decoder_answering(&s->decoder, deadline))
        why = dub_decoder_read_problem(DubDecoderRead::TimedOut);
    else {
        s->channels = h.channels;
        s->sample_rate = h.sample_rate;
        s->length = h.length;
        return true;
    }
    dub_decoder_stop(&s->decoder, false);
    return false;
}

} // namespace

int16_t dub_sample_to_s16(float sample)
{
    const float v = sample * 32767.0f;
    if (v != v)
        return 0; // NaN: silence
    return (int16_t)base_clamp16_real(v);
}

DubStream* dub_stream_open(const char* path, std::string& why) { return dub_stream_open_at(path, 0, why); }

DubStream* dub_stream_open_at(const char* path, int64_t start_ms, std::string& why, const char* pack)
{
    why.clear();
    std::FILE* file = open_dub_file(path, why, pack);
    if (!file)
        return nullptr;
    struct stat st {};
    if (!dub_ogg_pages_intact(file, why) || ::fstat(fileno(file), &st) != 0) {
        if (why.empty())
            why = "cannot be opened";
        std::fclose(file);
        return nullptr;
    }
    DubStream* s = new (std::nothrow) DubStream {};
    if (!s) {
        std::fclose(file);
        why = "out of memory";
        return nullptr;
    }
    s->file = file;
    s->file_size = (uint64_t)st.st_size;
    s->decoder.give_up = dub_decoder_give_up_open();
    if (s->decoder.give_up < 0 || !guarded_buffer_make(&s->guarded))
        why = std::string("the decoder cannot be started: ") + std::strerror(errno);
    s->buffer = s->guarded.frames;
    if (!why.empty() || !start_decoder(s, start_ms, why)) {
        dub_stream_close(s);
        return nullptr;
    }
    return s;
}

DubStream* dub_stream_open_in(const char* folder, const char* key, std::string& why)
{
    char path[1024];
    std::snprintf(path, sizeof path, "%s/%s.ogg", folder, key);
    return dub_stream_open_at(path, 0, why, folder);
}

int dub_stream_read(DubStream* stream, int16_t* frames, int count)
{
    if (!stream || count <= 0)
        return 0;
    if (stream->sample_rate == kOutputRate)
        return read_direct(stream, frames, count);
    return read_resampled(stream, frames, count);
}

void dub_stream_seek(DubStream* stream, int64_t time_ms)
{
    if (stream->failed.load(std::memory_order_acquire))
        return;
    std::string why;
    if (!start_decoder(stream, time_ms, why))
        fail(stream, why);
}

const std::string* dub_stream_failure(DubStream* stream)
{
    if (!stream->failed.load(std::memory_order_acquire))
        return nullptr;
    if (stream->decoder_gone) {
        stream->decoder_gone = false;
        stream->problem = "the decoder " + dub_decoder_stop(&stream->decoder, true);
    }
    return &stream->problem;
}

void dub_stream_give_up(DubStream* stream) { dub_decoder_give_up(stream->decoder.give_up); }

double dub_stream_length(const DubStream* stream) { return stream->length; }

int dub_stream_channels(const DubStream* stream) { return stream->channels; }

int dub_stream_sample_rate(const DubStream* stream) { return stream->sample_rate; }

void dub_stream_close(DubStream* stream)
{
    if (!stream)
        return;
    dub_decoder_stop(&stream->decoder, stream->decoder_gone);
    if (stream->decoder.give_up >= 0)
        ::close(stream->decoder.give_up);
    guarded_buffer_free(&stream->guarded);
    std::fclose(stream->file);
    delete stream;
}
