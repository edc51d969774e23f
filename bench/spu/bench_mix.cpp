// One second of sound from 24 voices at different pitches over looping ADPCM, every voice
// into the reverb (type 5), with CD input: the mixer's time as a fraction of real time
// (goal: under 1% of one core). For scale, ffmpeg's SPU-ADPCM decoder decodes as many
// source samples as the voices play, in the same run.
#include "console/spu/spu.h"
#include "console/spu/vorl_snd.h"

#include "bench/bench_timing.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The whole buffer is 16 * 256 = 4096 bytes. At 28 samples a block, one pass of the loop is 7168
// samples.
const int kBlocks = 256; // 4 KiB of ADPCM per voice, looped

std::vector<uint8_t> random_adpcm(std::mt19937& rng)
{
    std::vector<uint8_t> data(16 * kBlocks);
    for (int b = 0; b < kBlocks; b++) {
        // The filter goes in the high four bits, 0 to 3, and the shift in the low four, 4 to 9.
        data[16 * b] = (uint8_t)((rng() % 4) << 4 | (4 + rng() % 6));
        data[16 * b + 1] = 0;
        for (int i = 2; i < 16; i++)
            data[16 * b + i] = (uint8_t)rng();
    }
    // The flag byte is the second of a block. The last block's end and repeat flags send the voice
    // back to the start mark in the first, so a voice keeps sounding however many rounds the bench
    // runs.
    data[1] = SPU_BLOCK_LOOP_START;
    data[16 * (kBlocks - 1) + 1] = SPU_BLOCK_LOOP_END | SPU_BLOCK_REPEAT;
    return data;
}

int cd_source(int16_t* frames, int count, void*)
{
    // Two samples per frame, left and right interleaved. The ramp wraps in the cast (i = 338 gives
    // 32786, stored as -32750), which costs next to nothing beside the mixing being timed.
    for (int i = 0; i < 2 * count; i++)
        frames[i] = (int16_t)(i * 97);
    // Reports the request as filled in full, so the CD input does not run dry during a round.
    return count;
}

// Source samples the voices step through in one second.
long set_up(std::vector<uint8_t>* all)
{
    SpuInit();
    // A fixed seed makes a run repeat the same data, so times from different runs can be compared.
    std::mt19937 rng(24);
    long samples = 0;
    for (int v = 0; v < SPU_VOICE_COUNT; v++) {
        const std::vector<uint8_t> data = random_adpcm(rng);
        // The same bytes are kept for ffmpeg, voice after voice: 24 * 4096 = 98304 in all.
        all->insert(all->end(), data.begin(), data.end());
        const int32_t at = SpuMalloc((int32_t)data.size());
        // The transfer address has to be set before the write, which takes only the bytes and
        // their number.
        SpuSetTransferStartAddr((uint32_t)at);
        SpuWrite(data.data(), (uint32_t)data.size());
        SpuVoiceAttr a {};
        a.voice = 1u << v;
        a.mask = SPU_VOICE_VOLL | SPU_VOICE_VOLR | SPU_VOICE_PITCH | SPU_VOICE_WDSA | SPU_VOICE_ADSR_ADSR1 |
            SPU_VOICE_ADSR_ADSR2;
        // Left rises from 0x400 to 0x1B00 over the voices while right falls from 0x1C00 to 0x500.
        // The two add up to 0x2000 for each voice, so the mix is spread across the stereo field.
        a.volume = {(int16_t)(0x400 + 0x100 * v), (int16_t)(0x1C00 - 0x100 * v)};
        a.pitch = (uint16_t)(1500 + 400 * v);
        a.addr = (uint32_t)at;
        a.adsr1 = 0x0F0F;
        a.adsr2 = 0x1FC0;
        SpuSetKeyOnWithAttr(&a);
        // Pitch 4096 plays one source sample per output frame. Voice 0 at 1500 steps through 44100
        // * 1500 / 4096 = 16149 samples, voice 23 at 10700 through 115202; the sum is about 1.58
        // million.
        samples += 44100L * a.pitch / 4096;
    }
    SpuSetReverbModeType(5);
    SpuSetReverbModeDepth(0x3000, 0x3000);
    // One bit per voice: 0xFFFFFF covers voices 0 to 23.
    SpuSetReverbVoice(SPU_BIT, 0xFFFFFF);
    SpuSetReverb(SPU_ON);
    SpuSetCommonCDReverb(SPU_ON);
    vorl_snd_set_cd_source(cd_source, nullptr);
    vorl_snd_set_master_volume(0.8f);
    return samples;
}

// Mixes one second in device-sized pieces and returns the processor time in seconds. The voices
// are not keyed on again between calls, so a round continues where the last one stopped. The
// pieces overwrite one another in `out`, which needs room for two samples per frame.
double run_mixer(std::vector<int16_t>& out)
{
    const double t0 = bench_thread_cpu_seconds();
    // The last piece is cut to what is left, so the total is exactly SPU_OUTPUT_RATE frames.
    for (int done = 0; done < SPU_OUTPUT_RATE; done += SPU_DEVICE_FRAMES)
        vorl_snd_mix(out.data(), std::min<int>(SPU_DEVICE_FRAMES, SPU_OUTPUT_RATE - done));
    return bench_thread_cpu_seconds() - t0;
}

// Decodes `samples` source samples of the same data with ffmpeg, one packet per 4 KiB.
double run_ffmpeg(AVCodecContext* ctx, AVPacket* pkt, AVFrame* frame, std::vector<uint8_t>& data, size_t payload,
                  long samples)
{
    const double t0 = bench_thread_cpu_seconds();
    long decoded = 0;
    size_t at = 0;
    while (decoded < samples) {
        // The packet only points into `data`, so the vector must not be resized while packets are
        // being sent.
        pkt->data = data.data() + at;
        pkt->size = 16 * kBlocks;
        // The payload is a whole number of packets, so none straddles the wrap. After the 24th the
        // position returns to 0, short of the padding.
        at = (at + 16 * kBlocks) % payload;
        // One packet is expected to give one frame at once; any error, or no frame ready, ends the
        // run. Since a time can't be negative, -1 is free to mean failure.
        if (avcodec_send_packet(ctx, pkt) < 0 || avcodec_receive_frame(ctx, frame) < 0)
            return -1;
        // Counting whole packets overshoots `samples` by less than one packet.
        decoded += frame->nb_samples;
        av_frame_unref(frame);
    }
    return bench_thread_cpu_seconds() - t0;
}

} // namespace

int main()
{
    // Must come before set_up, which calls SpuInit. The bench pulls the sound itself through
    // vorl_snd_mix.
    setenv("VORL_SPU_NOAUDIO", "1", 1);
    std::vector<uint8_t> data;
    const long samples = set_up(&data);
    // Taken before the padding is added, so that run_ffmpeg wraps at the end of the real data.
    const size_t payload = data.size();
    data.resize(payload + AV_INPUT_BUFFER_PADDING_SIZE, 0); // ffmpeg reads past a packet

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ADPCM_PSX);
    if (!codec) {
        std::fprintf(stderr, "spu bench: this ffmpeg has no SPU-ADPCM decoder\n");
        return 1;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    av_channel_layout_default(&ctx->ch_layout, 1);
    ctx->sample_rate = 44100;
    ctx->block_align = 16 * kBlocks;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        std::fprintf(stderr, "spu bench: could not open ffmpeg's SPU-ADPCM decoder\n");
        return 1;
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();

    std::vector<int16_t> out(2 * SPU_DEVICE_FRAMES);
    double best_mix = 1e9, best_ffmpeg = 1e9;
    const auto until = Clock::now() + std::chrono::seconds(3);
    int rounds = 0;
    // Runs until both limits are met, five rounds and three seconds by the wall clock. The
    // smallest time is kept because interruptions and cold caches only add to one. Mixer and
    // ffmpeg take turns, so a change in clock speed touches both.
    while (rounds < 5 || Clock::now() < until) {
        const double a = run_mixer(out);
        const double b = run_ffmpeg(ctx, pkt, frame, data, payload, samples);
        if (b < 0) {
            std::fprintf(stderr, "spu bench: ffmpeg rejected a packet\n");
            return 1;
        }
        best_mix = std::min(best_mix, a);
        best_ffmpeg = std::min(best_ffmpeg, b);
        rounds++;
    }
    std::printf(
        "one second of 44100 Hz stereo: 24 voices, reverb type 5, CD input; best of %d rounds (processor time)\n",
        rounds);
    // The time is for one second of sound, so seconds times 100 is the percentage: 0.005 s prints
    // as 5.000 ms and 0.500%.
    std::printf("  mixer:                    %7.3f ms  = %.3f%% of real time (goal: under 1%%)\n", best_mix * 1e3,
                best_mix * 100.0);
    std::printf("  ffmpeg, decoding only the %ld ADPCM samples the voices play: %7.3f ms\n", samples,
                best_ffmpeg * 1e3);
    // Above 1 the mixer is the slower; its side includes pitch, envelopes, reverb and CD input,
    // ffmpeg's only the decoding.
    std::printf("  ratio mixer/ffmpeg-decode: %.2f\n", best_mix / best_ffmpeg);

    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    SpuQuit();
    return 0;
}
