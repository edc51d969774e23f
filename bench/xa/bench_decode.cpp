// One second of disc audio (37800 Hz stereo and 18900 Hz mono, 4-bit): the decoder alone,
// and decoder plus resampler to 44100 Hz, in processor time, beside ffmpeg's XA decoder on
// the same sectors in the same run (ffmpeg does not resample, so the decoder alone is the
// fair comparison; the resampler's share is printed apart).
#include "console/xa/xa.h"

#include "bench/bench_timing.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Sectors of random sound groups (filters 0-3, shifts 0-12), enough for one second.
std::vector<std::vector<uint8_t>> make_sectors(int coding, int count)
{
    // Seeded by the coding byte, so each format gets its own data, the same in every run.
    std::mt19937 rng((unsigned)coding + 1);
    std::vector<std::vector<uint8_t>> out;
    for (int s = 0; s < count; s++) {
        std::vector<uint8_t> sector(kRawSectorSize + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        const uint8_t sub[4] = {1, 0, 0x64, (uint8_t)coding};
        // The four subheader bytes are stored twice in a row, at 16 and at 20. The 16 bytes before
        // them, sync and header, stay zero.
        for (int i = 0; i < 4; i++)
            sector[16 + (size_t)i] = sector[20 + (size_t)i] = sub[i];
        // The groups fill bytes 24 to 2327; what follows in the sector stays zero.
        for (int g = 0; g < 18; g++) {
            uint8_t* group = &sector[24 + 128 * (size_t)g];
            // Four parameter bytes are drawn and written four times. The format itself keeps two
            // copies of each set, so here sound units 4 to 7 share the filters and shifts of units
            // 0 to 3.
            for (int i = 0; i < 4; i++)
                group[i] = group[4 + i] = group[8 + i] = group[12 + i] = (uint8_t)((rng() % 4) << 4 | rng() % 13);
            // The 112 data bytes hold 224 four-bit samples, which makes 18 * 224 = 4032 in a
            // sector.
            for (int i = 16; i < 128; i++)
                group[i] = (uint8_t)rng();
        }
        out.push_back(sector);
    }
    return out;
}

// Best times so far, in seconds. They start far above any real time, so the first round replaces
// them.
struct Timing {
    double decode = 1e9;
    double resample = 1e9;
    double ffmpeg = 1e9;
};

// Decodes all sectors once, resampling as well if asked, and returns the processor time in
// seconds; the sound is thrown away. `r` is touched only when `resample` is true.
double run_ours(const std::vector<std::vector<uint8_t>>& sectors, bool resample, XaResampler* r)
{
    XaDecoder d;
    // A fresh decoder for each call, so no round inherits predictor history from the one before.
    vorl_xa_decoder_reset(&d);
    // Static buffers keep these arrays off the stack, but mean that two calls must not run at the
    // same time.
    static int16_t samples[XA_MAX_SECTOR_SAMPLES];
    static int16_t out[2 * XA_RESAMPLE_OUTPUT_FRAMES];
    const double t0 = bench_thread_cpu_seconds();
    bool ready = false;
    for (const auto& s : sectors) {
        XaFormat f;
        const int n = vorl_xa_decode_sector(&d, s.data(), samples, &f);
        if (resample) {
            // Rate and channels are known only once a sector has been decoded, so the resampler is
            // set up after the first one. `ready` is local: each resampling pass starts anew, and
            // its setup is part of the time.
            if (!ready) {
                vorl_xa_resampler_init(r, f.sample_rate, XA_OUTPUT_RATE, f.channels);
                ready = true;
            }
            vorl_xa_resample(r, samples, n, out, XA_RESAMPLE_OUTPUT_FRAMES);
        }
    }
    return bench_thread_cpu_seconds() - t0;
}

// ffmpeg takes the 18 sound groups of a sector as one packet, as its movie reader does.
double run_ffmpeg(AVCodecContext* ctx, AVPacket* pkt, AVFrame* frame, std::vector<std::vector<uint8_t>>& sectors)
{
    const double t0 = bench_thread_cpu_seconds();
    for (auto& s : sectors) {
        // Skips sync, header and both subheaders. ffmpeg therefore never sees the coding byte and
        // relies on the channels and rate set in its context.
        pkt->data = s.data() + 24;
        pkt->size = 18 * 128;
        if (avcodec_send_packet(ctx, pkt) < 0 || avcodec_receive_frame(ctx, frame) < 0)
            return -1;
        av_frame_unref(frame);
    }
    return bench_thread_cpu_seconds() - t0;
}

// `coding` reaches our decoder through the sectors, while `channels` and `rate` configure ffmpeg
// and the sector count, so the three must describe the same format. Returns 0, or 1 after printing
// an error.
int bench(int coding, int channels, int rate)
{
    const int frames_per_sector = 4032 / channels;
    // Rounded up to whole sectors. Stereo has 2016 frames a sector, so 37800 needs 19 (18.75
    // exactly); mono has 4032, so 18900 needs 5 (4.69). The sound timed is thus slightly over one
    // second.
    const int count = (rate + frames_per_sector - 1) / frames_per_sector;
    std::vector<std::vector<uint8_t>> sectors = make_sectors(coding, count);

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ADPCM_XA);
    if (!codec) {
        std::fprintf(stderr, "xa bench: this ffmpeg has no XA decoder\n");
        return 1;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    av_channel_layout_default(&ctx->ch_layout, channels);
    ctx->sample_rate = rate;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        std::fprintf(stderr, "xa bench: could not open ffmpeg's XA decoder\n");
        return 1;
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto r = std::make_unique<XaResampler>();

    Timing best;
    const auto until = Clock::now() + std::chrono::seconds(2);
    int rounds = 0;
    while (rounds < 5 || Clock::now() < until) {
        // Decoding is timed alone and then again with resampling, so the resampler's share is the
        // difference between the two printed times.
        best.decode = std::min(best.decode, run_ours(sectors, false, r.get()));
        best.resample = std::min(best.resample, run_ours(sectors, true, r.get()));
        const double f = run_ffmpeg(ctx, pkt, frame, sectors);
        // Checked before the minimum is taken, where -1 would otherwise win as the best time.
        if (f < 0) {
            std::fprintf(stderr, "xa bench: ffmpeg rejected a sector\n");
            return 1;
        }
        best.ffmpeg = std::min(best.ffmpeg, f);
        rounds++;
    }
    std::printf("one second of %d Hz %s (%d sectors), best of %d rounds (processor time)\n", rate,
                channels == 2 ? "stereo" : "mono", count, rounds);
    std::printf("  decode:                 %7.3f ms\n", best.decode * 1e3);
    std::printf("  decode and resample:    %7.3f ms  = %.3f%% of real time\n", best.resample * 1e3,
                best.resample * 100.0);
    std::printf("  ffmpeg decode:          %7.3f ms\n", best.ffmpeg * 1e3);
    // Below 1 our decoder is the faster; resampling is left out because ffmpeg does none here.
    std::printf("  ratio decode/ffmpeg:    %.2f\n", best.decode / best.ffmpeg);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return 0;
}

} // namespace

int main()
{
    // A failure in the stereo run ends the program with status 1 before mono is tried; otherwise
    // the mono result is the exit status.
    if (bench(0x01, 2, 37800) != 0)
        return 1;
    return bench(0x04, 1, 18900);
}
