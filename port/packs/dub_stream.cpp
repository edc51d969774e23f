// One open dub file: stb_vorbis decodes it 1024 frames at a time into a fixed buffer, and
// a linear resampler turns any rate into the mixer's 44100 Hz. Reading allocates nothing,
// since it runs on the audio thread.
#include "port/packs/dubs.h"

#include "base/data_file.h"

#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kOutputRate = 44100;
constexpr int kBufferFrames = 1024;

} // namespace

struct DubStream {
    stb_vorbis* decoder;
    int32_t channels;
    int32_t sample_rate;
    double length; // seconds
    float buffer[2 * kBufferFrames]; // left and right interleaved
    int32_t frames; // held in the buffer
    int32_t index; // the next frame of the buffer not yet taken
    float prev_left, prev_right; // the last frame the resampler consumed
    double phase; // from 0 to below 1, between prev and the next frame
    int32_t ended; // the decoder has no more frames
};

namespace {

// Decodes the next frames into the buffer; false, and nothing more ever, at the end.
bool refill(DubStream* s)
{
    if (s->ended)
        return false;
    s->frames = stb_vorbis_get_samples_float_interleaved(s->decoder, 2, s->buffer, 2 * kBufferFrames);
    s->index = 0;
    if (s->frames <= 0) {
        s->frames = 0;
        s->ended = 1;
        return false;
    }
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
std::FILE* open_dub_file(const char* path, std::string* problem)
{
    auto refuse = [problem](const std::string& why) -> std::FILE* {
        if (problem)
            *problem = why;
        return nullptr;
    };
    const int fd = vorl_open_data_file(path);
    if (fd < 0)
        return refuse(errno == EINVAL || errno == EISDIR ? "not a regular file" : "cannot be opened");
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

} // namespace

int16_t dub_sample_to_s16(float sample)
{
    const float v = sample * 32767.0f;
    if (v > 32767.0f)
        return 32767;
    if (v < -32768.0f)
        return -32768;
    if (v != v)
        return 0; // NaN: no cast of it is defined
    return (int16_t)v;
}

DubStream* dub_stream_open(const char* path, std::string* problem)
{
    std::FILE* file = open_dub_file(path, problem);
    if (!file)
        return nullptr;
    if (!dub_ogg_pages_intact(file, problem)) {
        std::fclose(file);
        return nullptr;
    }
    DubStream* s = new (std::nothrow) DubStream {};
    if (!s) {
        std::fclose(file);
        if (problem)
            *problem = "out of memory";
        return nullptr;
    }
    int error = 0;
    // The decoder owns the file from here on, and closes it when it fails as well.
    s->decoder = stb_vorbis_open_file(file, 1, &error, nullptr);
    if (!s->decoder) {
        delete s;
        if (problem)
            *problem = "not an Ogg Vorbis stream (decoder error " + std::to_string(error) + ")";
        return nullptr;
    }
    const stb_vorbis_info info = stb_vorbis_get_info(s->decoder);
    s->channels = info.channels;
    s->sample_rate = (int32_t)info.sample_rate;
    s->length = stb_vorbis_stream_length_in_seconds(s->decoder);
    return s;
}

DubStream* dub_stream_open_in(const char* folder, const char* key, std::string* problem)
{
    char path[1024];
    std::snprintf(path, sizeof path, "%s/%s.ogg", folder, key);
    return dub_stream_open(path, problem);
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
    const double exact = time_ms <= 0 ? 0.0 : (double)stream->sample_rate * (double)time_ms / 1000.0;
    const unsigned target = exact >= (double)UINT_MAX ? UINT_MAX : (unsigned)exact;
    const unsigned total = stb_vorbis_stream_length_in_samples(stream->decoder);
    stb_vorbis_seek(stream->decoder, target);
    stream->frames = 0;
    stream->index = 0;
    stream->phase = 0.0;
    stream->prev_left = stream->prev_right = 0.0f;
    // The decoder refuses a place beyond the end and stays where it was, which would
    // play the dub from its start out of step with the media: there is nothing to play.
    stream->ended = total > 0 && target >= total ? 1 : 0;
}

double dub_stream_length(const DubStream* stream) { return stream->length; }

int dub_stream_channels(const DubStream* stream) { return stream->channels; }

int dub_stream_sample_rate(const DubStream* stream) { return stream->sample_rate; }

void dub_stream_close(DubStream* stream)
{
    if (!stream)
        return;
    stb_vorbis_close(stream->decoder);
    delete stream;
}
