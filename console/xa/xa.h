// CD-XA audio: the ADPCM sectors of speech and music that the CD thread and the movie
// stream hand over are decoded, resampled to 44100 Hz and queued in a ring, out of which
// the mixer pulls them as its CD input. One override hook lets a dub replace the decoded
// audio while it plays.
//
// Threads: the producers (the CD thread, the stream pump) decode under the XA mutex; the
// mixer's audio thread calls vorl_xa_source, which takes the XA mutex only to copy and
// scale, and calls the override after letting it go. The decoder and resampler functions
// work on the records they are given and take no lock.
#pragma once

#include <cstdint>

#include "base/sector.h"

constexpr int XA_OUTPUT_RATE = 44100;
constexpr int XA_RING_FRAMES = 131072;
constexpr int XA_MAX_SECTOR_SAMPLES = 4032; // 18 groups x 8 units x 28 samples
constexpr int XA_RESAMPLE_OUTPUT_FRAMES = 10240;
constexpr int XA_RESAMPLER_BUFFER = 4096;
constexpr int XA_RESAMPLER_PHASES = 256;
constexpr int XA_RESAMPLER_TAPS = 32;
constexpr int XA_OVERRIDE_FRAMES = 1024;

// What the sub-header of an audio sector says.
struct XaFormat {
    int32_t channels; // 1 or 2
    int32_t sample_rate; // 18900 or 37800
    int32_t bits_per_sample; // 4 or 8
    int32_t file;
    int32_t channel;
    int32_t submode;
    int32_t end_of_file; // submode bit 0x80
};

// ADPCM history of the two channels (newest first), and the coding byte it belongs to.
struct XaDecoder {
    int32_t history_left[2];
    int32_t history_right[2];
    int32_t last_coding; // -1 when none
};

// A windowed-sinc resampler: 257 phases of 32 taps between two rates.
struct XaResampler {
    int32_t source_rate;
    int32_t destination_rate;
    int32_t channels;
    double step; // source samples per output frame
    double position; // in source samples, into the input buffers
    int32_t fill; // samples held per channel
    float input[2][XA_RESAMPLER_BUFFER];
    float taps[XA_RESAMPLER_PHASES + 1][XA_RESAMPLER_TAPS];
};

struct XaStats {
    uint64_t sectors_queued;
    uint64_t sectors_dropped;
    uint64_t stalls;
    uint64_t frames_queued;
};

// The override: writes up to count (1 to 1024) stereo frames into frames and returns how
// many it wrote. Called on the audio thread with no lock of XA audio or the mixer held.
typedef int (*vorl_xa_override_fn)(int16_t* frames, int count, void* user);

// --- Sectors -----------------------------------------------------------------------------
// Nonzero for an XA audio sector (raw, 2352 bytes): submode with audio (0x04) and form 2
// (0x20).
int vorl_xa_is_audio_sector(const uint8_t* sector);
// Fills format from the sub-header and returns 1; 0, leaving it untouched, for any other
// sector.
int vorl_xa_subheader_format(const uint8_t* sector, XaFormat* format);

// --- Decoder and resampler (no lock, no set-up) ------------------------------------------
void vorl_xa_decoder_reset(XaDecoder* decoder);
// Decodes one sector into samples (at least 4032, interleaved left and right in stereo);
// returns its frames, 0 when it is not XA audio. format, when given, is filled too.
int vorl_xa_decode_sector(XaDecoder* decoder, const uint8_t* sector, int16_t* samples, XaFormat* format);
void vorl_xa_resampler_init(XaResampler* resampler, int source_rate, int destination_rate, int channels);
// Feeds up to 4032 source frames and writes what is ready, at most capacity frames, into
// output (interleaved by the resampler's channel count); returns the frames written.
int vorl_xa_resample(XaResampler* resampler, const int16_t* source, int count, int16_t* output, int capacity);

// --- The ring and playback ---------------------------------------------------------------
// Decodes, resamples and queues a sector; the frames queued, or 0 when it is not XA audio
// or the ring has no room for all of it (the sector is then dropped and counted).
int vorl_xa_queue_sector(const uint8_t* sector);
// vorl_xa_queue_sector for sectors of that file and channel only; 0 for the others.
int vorl_xa_queue_sector_filtered(const uint8_t* sector, int file, int channel);
// The mixer's CD source: up to count stereo frames; returns how many it produced.
int vorl_xa_source(int16_t* frames, int count, void* user);
// vorl_xa_source, with silence after the frames it produced.
int vorl_xa_pull(int16_t* frames, int count);
void vorl_xa_set_override(vorl_xa_override_fn callback, void* user);
// Empties the ring and stops playback; the statistics stay.
void vorl_xa_reset(void);
// Takes the source back from the mixer and resets; nothing when XA audio was never used.
void vorl_xa_shutdown(void);
void vorl_xa_set_mute(int mute);
void vorl_xa_set_volume(float volume);
// Left to left, left to right, right to left, right to right; 128 is unity.
void vorl_xa_set_attenuation(const uint8_t* volumes);
void vorl_xa_set_start_delay(int milliseconds);
double vorl_xa_queued_seconds(void);
// Frames handed to the mixer since the last reset: muted and overridden ones count too.
long long vorl_xa_frames_played(void);
// Frames handed to the mixer over the whole run; no reset clears it (the frame log's count).
long long vorl_xa_frames_total(void);
int vorl_xa_is_playing(void);
void vorl_xa_get_stats(XaStats* stats);
