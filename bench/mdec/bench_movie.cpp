// Decodes the same 320x240 movie with our decoder (variable-length frames through the
// MDEC to 15-bit pixels, as the game plays movies) and with ffmpeg's decoder of the
// console's movie format (to its planar YUV), and prints frames per second and the ratio.
#include "console/mdec/mdec.h"
#include "tests/console/mdec/mdec_test_kit.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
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
    std::vector<std::vector<uint8_t>> ours;      // the game's variable-length frames
    std::vector<std::vector<uint8_t>> standard;  // the standard layout ffmpeg reads
};

Movie make_movie(const std::vector<uint16_t>& table)
{
    Movie m;
    for (int f = 0; f < k_frames; f++) {
        std::vector<Block> blocks =
            encode_picture(test_picture(k_width, k_height, f), k_width, k_height, k_q);
        m.ours.push_back(encode_vlc_frame(blocks, table, k_q, k_q));
        std::vector<uint8_t> s = encode_standard_frame(blocks, k_q);
        s.resize(s.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        m.standard.push_back(s);
    }
    return m;
}

// Seconds for one pass over the movie.
double run_ours(const Movie& m, std::vector<uint32_t>& rl, std::vector<uint16_t>& pixels)
{
    auto t0 = Clock::now();
    for (const std::vector<uint8_t>& frame : m.ours) {
        if (mdec_vlc_decode(frame.data(), frame.size(), rl.data(), rl.size()) < 0) {
            std::fprintf(stderr, "mdec bench: our decoder rejected a frame\n");
            return -1;
        }
        DecDCTin(rl.data(), 0);
        DecDCTout(pixels.data(), (int)(pixels.size() / 2));
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double run_ffmpeg(const Movie& m, AVCodecContext* ctx, AVPacket* pkt, AVFrame* frame)
{
    auto t0 = Clock::now();
    for (const std::vector<uint8_t>& data : m.standard) {
        pkt->data = const_cast<uint8_t*>(data.data());
        pkt->size = (int)(data.size() - AV_INPUT_BUFFER_PADDING_SIZE);
        if (avcodec_send_packet(ctx, pkt) < 0 || avcodec_receive_frame(ctx, frame) < 0) {
            std::fprintf(stderr, "mdec bench: ffmpeg rejected a frame\n");
            return -1;
        }
        av_frame_unref(frame);
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main()
{
    std::vector<uint16_t> table = run_level_table();
    mdec_vlc_build(table.data());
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
    std::vector<uint16_t> pixels(k_width * k_height);
    DecDCTReset(0);

    // Alternate the two in rounds and keep each one's best pass, which damps noise from
    // the machine.
    double best_ours = 1e9, best_ffmpeg = 1e9;
    auto until = Clock::now() + std::chrono::seconds(3);
    int rounds = 0;
    while (rounds < 5 || Clock::now() < until) {
        double a = run_ours(movie, rl, pixels);
        double b = run_ffmpeg(movie, ctx, pkt, frame);
        if (a < 0 || b < 0)
            return 1;
        best_ours = std::min(best_ours, a);
        best_ffmpeg = std::min(best_ffmpeg, b);
        rounds++;
    }
    double fps_ours = k_frames / best_ours;
    double fps_ffmpeg = k_frames / best_ffmpeg;
    std::printf("movie 320x240, %d frames, quantiser %d, best of %d rounds\n", k_frames, k_q,
                rounds);
    std::printf("  ours   (variable-length frame -> MDEC -> 15-bit pixels): %8.0f frames/s\n",
                fps_ours);
    std::printf("  ffmpeg (standard frame -> planar YUV):                  %8.0f frames/s\n",
                fps_ffmpeg);
    std::printf("  ratio ours/ffmpeg: %.2f (goal: 1.00 or more)\n", fps_ours / fps_ffmpeg);
    std::printf("  (the same coefficients; ffmpeg's frames write each one as an escape code)\n");

    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return 0;
}
