// Decodes the same 320x240 movie with our decoder and with ffmpeg's decoder of the
// console's movie format, and prints frames per second and the ratio with its goal. Both
// read the same coefficients under the same codes: the frames are built with MPEG-1's
// code set, which the game's layout and the standard layout share (they differ only in
// packing and in the form of an escape). The comparison is like for like: our decoder to
// 8-bit samples, block by block (the variable-length stage and the inverse transform),
// against ffmpeg's to planar YUV; the two outputs are compared, within the decoder's
// rounding of 2. The colour conversion to the 15-bit pixels the game shows is timed apart.
#include "console/mdec/mdec.h"
#include "tests/console/mdec/mdec_test_kit.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace mdectest;

namespace {

const int k_width = 320;
const int k_height = 240;
const int k_macroblocks = (k_width / 16) * (k_height / 16);
const int k_frames = 30;
const int k_q = 4;

using Clock = std::chrono::steady_clock;

struct Movie {
    std::vector<std::vector<uint8_t>> ours; // the game's variable-length frames
    std::vector<std::vector<uint8_t>> standard; // the standard layout ffmpeg reads
};

Movie make_movie(const std::vector<uint16_t>& table)
{
    Movie m;
    for (int f = 0; f < k_frames; f++) {
        std::vector<Block> blocks = encode_picture(test_picture(k_width, k_height, f), k_width, k_height, k_q);
        m.ours.push_back(encode_vlc_frame(blocks, table, k_q, k_q));
        std::vector<uint8_t> s = encode_standard_vlc_frame(blocks, k_q);
        s.resize(s.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        m.standard.push_back(s);
    }
    return m;
}

// One frame through our decoder. `samples`: 8-bit samples block by block, without the
// colour conversion; else the game's 15-bit pixels.
bool decode_ours(const std::vector<uint8_t>& frame, std::vector<uint32_t>& rl, bool samples, std::vector<uint8_t>& out)
{
    if (mdec_vlc_decode(frame.data(), frame.size(), rl.data(), rl.size()) < 0)
        return false;
    if (samples)
        rl[0] &= ~(3u << MDEC_CMD_DEPTH_SHIFT); // depth 0 in mode 0: 8-bit samples
    DecDCTin(rl.data(), 0);
    DecDCTout(out.data(), (int)(out.size() / 4));
    return true;
}

// Seconds for one pass over the movie.
double run_ours(const Movie& m, std::vector<uint32_t>& rl, bool samples, std::vector<uint8_t>& out)
{
    auto t0 = Clock::now();
    for (const std::vector<uint8_t>& frame : m.ours) {
        if (!decode_ours(frame, rl, samples, out)) {
            std::fprintf(stderr, "mdec bench: our decoder rejected a frame\n");
            return -1;
        }
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

bool decode_ffmpeg(const std::vector<uint8_t>& data, AVCodecContext* ctx, AVPacket* pkt, AVFrame* frame)
{
    pkt->data = const_cast<uint8_t*>(data.data());
    pkt->size = (int)(data.size() - AV_INPUT_BUFFER_PADDING_SIZE);
    return avcodec_send_packet(ctx, pkt) >= 0 && avcodec_receive_frame(ctx, frame) >= 0;
}

double run_ffmpeg(const Movie& m, AVCodecContext* ctx, AVPacket* pkt, AVFrame* frame)
{
    auto t0 = Clock::now();
    for (const std::vector<uint8_t>& data : m.standard) {
        if (!decode_ffmpeg(data, ctx, pkt, frame)) {
            std::fprintf(stderr, "mdec bench: ffmpeg rejected a frame\n");
            return -1;
        }
        av_frame_unref(frame);
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The largest difference between our samples and ffmpeg's planes over the movie, or -1.
// Blocks come six to a macroblock (Cr, Cb, Y0..Y3), macroblocks down each column first.
int largest_difference(const Movie& m, std::vector<uint32_t>& rl, AVCodecContext* ctx, AVPacket* pkt, AVFrame* frame)
{
    std::vector<uint8_t> ours((size_t)k_macroblocks * 6 * 64);
    int worst = 0;
    const int rows = k_height / 16;
    for (int f = 0; f < k_frames; f++) {
        if (!decode_ours(m.ours[f], rl, true, ours) || !decode_ffmpeg(m.standard[f], ctx, pkt, frame))
            return -1;
        for (int mb = 0; mb < k_macroblocks; mb++) {
            const int mx = (mb / rows) * 16, my = (mb % rows) * 16;
            for (int b = 0; b < 6; b++) {
                const int plane = b == 0 ? 2 : b == 1 ? 1 : 0;
                const int x = b < 2 ? mx / 2 : mx + ((b - 2) & 1) * 8;
                const int y = b < 2 ? my / 2 : my + ((b - 2) >> 1) * 8;
                for (int k = 0; k < 64; k++) {
                    int theirs = frame->data[plane][(y + k / 8) * frame->linesize[plane] + x + k % 8];
                    int d = std::abs(ours[(size_t)(mb * 6 + b) * 64 + k] - theirs);
                    worst = std::max(worst, d);
                }
            }
        }
        av_frame_unref(frame);
    }
    return worst;
}

} // namespace

int main()
{
    std::vector<uint16_t> table = mpeg1_run_level_table();
    mdec_vlc_build(table.data());
    if (!mdec_vlc_is_ready()) {
        std::fprintf(stderr, "mdec bench: the MPEG-1 code table did not pass the decoder's check\n");
        return 1;
    }
    Movie movie = make_movie(table);

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MDEC);
    if (!codec) {
        std::fprintf(stderr, "mdec bench: this ffmpeg has no MDEC decoder\n");
        return 1;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = k_width;
    ctx->height = k_height;
    ctx->thread_count = 1;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        std::fprintf(stderr, "mdec bench: could not open ffmpeg's MDEC decoder\n");
        return 1;
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();

    std::vector<uint32_t> rl(k_macroblocks * 6 * 65 / 2 + 64);
    std::vector<uint8_t> samples((size_t)k_macroblocks * 6 * 64);
    std::vector<uint8_t> pixels((size_t)k_width * k_height * 2);
    DecDCTReset(0);
    const int worst = largest_difference(movie, rl, ctx, pkt, frame);

    // The three take turns in rounds and each keeps its best pass, which damps noise from
    // the machine.
    double best_samples = 1e9, best_pixels = 1e9, best_ffmpeg = 1e9;
    auto until = Clock::now() + std::chrono::seconds(3);
    int rounds = 0;
    while (rounds < 5 || Clock::now() < until) {
        double a = run_ours(movie, rl, true, samples);
        double b = run_ffmpeg(movie, ctx, pkt, frame);
        double c = run_ours(movie, rl, false, pixels);
        if (a < 0 || b < 0 || c < 0)
            return 1;
        best_samples = std::min(best_samples, a);
        best_ffmpeg = std::min(best_ffmpeg, b);
        best_pixels = std::min(best_pixels, c);
        rounds++;
    }
    std::printf("movie 320x240, %d frames, quantiser %d, the same codes for both, best of %d rounds\n", k_frames, k_q,
                rounds);
    std::printf("  ours   (game frame -> 8-bit samples):   %8.0f frames/s\n", k_frames / best_samples);
    std::printf("  ffmpeg (standard frame -> planar YUV):  %8.0f frames/s\n", k_frames / best_ffmpeg);
    std::printf("  ratio ours/ffmpeg: %.2f (goal: 1.10 or more); largest difference of the outputs %d%s\n",
                best_ffmpeg / best_samples, worst, worst >= 0 && worst <= 2 ? " (within 2)" : "  (OUTPUTS DIFFER!)");
    std::printf("  ours to 15-bit pixels: %8.0f frames/s; the colour conversion costs %.3f ms a frame\n",
                k_frames / best_pixels, 1e3 * (best_pixels - best_samples) / k_frames);

    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return 0;
}
