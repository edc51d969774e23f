// The mixer: renders the emulated SPU into 16-bit stereo at 44100 Hz, in chunks of at most
// 32 frames so that the game never waits long for the SPU mutex. Per frame, in order: the
// sequencer tick, the 24 voices, the CD input, the capture area and its interrupt, the
// reverb, the main volume (frames without a tick between them are rendered together, step
// by step across the span, with the same result). The user's master volume and the game's
// IRQ callback follow each chunk with the SPU mutex let go. Built with -ffp-contract=off
// (see the reverb).
#include "console/spu/spu_internal.h"

#include "base/saturate.h"

#include <atomic>
#include <cmath>

namespace {

std::atomic<float> master_volume {1.0f};

struct Tick {
    vorl_snd_tick_fn callback;
    int32_t rate;
    int64_t accumulator;
};
Tick tick = {}; // under the SPU mutex

void run_tick(void)
{
    if (tick.rate <= 0 || !tick.callback)
        return;
    tick.accumulator += tick.rate;
    while (tick.accumulator > SPU_OUTPUT_RATE - 1) {
        tick.accumulator -= SPU_OUTPUT_RATE;
        tick.callback();
    }
}

void mix_cd(SpuSpanSums& s, const int16_t* cd_frames, int frames)
{
    if (!spu_common.cd_mix)
        return;
    const int32_t volume_left = spu_common.cd_volume_left;
    const int32_t volume_right = spu_common.cd_volume_right;
    const bool reverb = spu_common.cd_reverb != 0;
    for (int k = 0; k < frames; k++) {
        const int32_t left = (volume_left * cd_frames[2 * k]) >> 15;
        const int32_t right = (volume_right * cd_frames[2 * k + 1]) >> 15;
        s.dry_left[k] += left;
        s.dry_right[k] += right;
        if (reverb) {
            s.reverb_left[k] += left;
            s.reverb_right[k] += right;
        }
    }
}

void put_sample(uint32_t address, int16_t sample)
{
    spu_ram[address] = (uint8_t)((uint16_t)sample & 0xFF);
    spu_ram[address + 1] = (uint8_t)((uint16_t)sample >> 8);
}

// One frame into the capture area; true when it wrote where the interrupt points.
bool capture_frame(uint32_t position, const int16_t* cd_frame, int16_t voice1, int16_t voice3, uint32_t irq_block)
{
    const uint32_t offset = 2 * position;
    const uint32_t addresses[4] = {SPU_CAPTURE_CD_LEFT + offset, SPU_CAPTURE_CD_RIGHT + offset,
                                   SPU_CAPTURE_VOICE1 + offset, SPU_CAPTURE_VOICE3 + offset};
    const int16_t samples[4] = {cd_frame[0], cd_frame[1], voice1, voice3};
    bool hit = false;
    for (int i = 0; i < 4; i++) {
        put_sample(addresses[i], samples[i]);
        hit = hit || (addresses[i] & 0x7FFF8) == irq_block;
    }
    return hit;
}

// No voice reads the capture area inside a span of more than one frame (see
// spans_allowed), so the span's frames are captured together; the interrupt only raises
// flags, whichever frame does it.
void capture(const SpuSpanSums& s, const int16_t* cd_frames, int frames)
{
    const uint32_t irq_block = spu_common.irq_address & 0x7FFF8;
    uint32_t position = spu_common.capture_position;
    bool hit = false;
    for (int k = 0; k < frames; k++) {
        hit = capture_frame(position, cd_frames + 2 * k, s.voice1[k], s.voice3[k], irq_block) || hit;
        position = (position + 1) & 511;
    }
    spu_common.capture_position = position;
    if (hit)
        spu_irq_fire();
}

// A float reverb output through a depth, truncated; kept inside int32 whatever the lines hold.
int32_t reverb_contribution(int16_t depth, float output)
{
    float x = (float)depth * output / 32768.0f;
    if (!(x > -1.0e9f))
        x = x != x ? 0.0f : -1.0e9f;
    else if (x > 1.0e9f)
        x = 1.0e9f;
    return (int32_t)x;
}

void mix_reverb(SpuSpanSums& s, int frames)
{
    const int type = spu_common.reverb_type;
    if (!spu_common.reverb_on || type < 1 || type > 9)
        return;
    const int16_t depth_left = spu_common.reverb_depth_left;
    const int16_t depth_right = spu_common.reverb_depth_right;
    float out_left[SPU_CHUNK_FRAMES];
    float out_right[SPU_CHUNK_FRAMES];
    spu_reverb_span(s.reverb_left, s.reverb_right, out_left, out_right, frames);
    for (int k = 0; k < frames; k++) {
        s.dry_left[k] += reverb_contribution(depth_left, out_left[k]);
        s.dry_right[k] += reverb_contribution(depth_right, out_right[k]);
    }
}

int16_t output_sample(int32_t dry, int32_t gain)
{
    return base_clamp16((gain * base_clamp16(dry)) >> 15);
}

void output(const SpuSpanSums& s, int16_t* out, int frames)
{
    const int32_t gain_left = spu_common.mute ? 0 : spu_volume_gain(spu_common.main_volume_left);
    const int32_t gain_right = spu_common.mute ? 0 : spu_volume_gain(spu_common.main_volume_right);
    for (int k = 0; k < frames; k++) {
        out[2 * k] = output_sample(s.dry_left[k], gain_left);
        out[2 * k + 1] = output_sample(s.dry_right[k], gain_right);
    }
}

// Frames after the present one that pass without a tick, up to `limit`; their share of
// the tick's count is taken as run_tick would take it.
int frames_without_tick(int limit)
{
    if (tick.rate <= 0 || !tick.callback)
        return limit;
    int frames = 0;
    while (frames < limit && tick.accumulator + tick.rate <= SPU_OUTPUT_RATE - 1) {
        tick.accumulator += tick.rate;
        frames++;
    }
    return frames;
}

// Whether a voice may read the capture area within a span: from its block, from its loop
// address, or from the blocks a span can step on from either (a frame moves at most four
// samples, a span of SPU_CHUNK_FRAMES at most five blocks on).
bool may_read_capture(const SpuVoiceState& v)
{
    const uint32_t reach = 16 * (SPU_CHUNK_FRAMES * 4 / 28 + 2);
    const uint32_t end = SPU_CAPTURE_VOICE3 + 0x400;
    for (uint32_t at : {v.current_address & 0x7FFF0, v.loop_address & 0x7FFF0})
        if (at < end || at + reach > 0x80000)
            return true;
    return false;
}

// Captured samples are written frame by frame: a voice that may read them renders frame
// by frame too, so that it reads what the frames before wrote.
bool spans_allowed(void)
{
    for (const SpuVoiceState& v : spu_voices)
        if (v.envelope_state != SPU_ENV_OFF && may_read_capture(v))
            return false;
    return true;
}

// After the voices, the span's frames get their CD input, capture, reverb and volume,
// each frame as if rendered alone.
void finish_span(SpuSpanSums& sums, const int16_t* cd_frames, int16_t* out, int frames)
{
    mix_cd(sums, cd_frames, frames);
    capture(sums, cd_frames, frames);
    mix_reverb(sums, frames);
    output(sums, out, frames);
}

// The voices render a span of frames at a time, one voice after another; the span's frames
// then get their CD input, capture, reverb and volume in order, as if rendered alone.
void render_chunk(const int16_t* cd_frames, int16_t* out, int frames)
{
    SpuSpanSums sums;
    for (int f = 0; f < frames;) {
        run_tick();
        const int span = spans_allowed() ? 1 + frames_without_tick(frames - f - 1) : 1;
        sums = {};
        spu_voices_span(&sums, span);
        finish_span(sums, cd_frames + 2 * f, out + 2 * f, span);
        f += span;
    }
}

// Eight samples at a time vectorise; each equals the scalar rule: the product in single
// precision, truncated toward zero, limited to 16 bits.
void apply_master_volume(int16_t* samples, int count, float volume)
{
    for (int i = 0; i < count; i++)
        samples[i] = (int16_t)(int32_t)base_clamp16_real((float)samples[i] * volume);
}

} // namespace

void vorl_snd_mix(int16_t* out, int frames)
{
    while (frames > 0) {
        const int chunk = frames < SPU_CHUNK_FRAMES ? frames : SPU_CHUNK_FRAMES;
        int16_t cd_frames[2 * SPU_CHUNK_FRAMES];
        spu_cd_fetch(cd_frames, chunk);
        {
            SpuLock lock;
            render_chunk(cd_frames, out, chunk);
        }
        const float volume = master_volume.load(std::memory_order_relaxed);
        if (volume != 1.0f)
            apply_master_volume(out, 2 * chunk, volume);
        vorl_snd_raise_pending_callbacks();
        out += 2 * chunk;
        frames -= chunk;
    }
}

void vorl_snd_audio_callback(void*, uint8_t* stream, int length)
{
    vorl_snd_mix(reinterpret_cast<int16_t*>(stream), length / 4);
}

void vorl_snd_set_master_volume(float volume)
{
    // NaN counts as 0 too: it would make every sample undefined.
    master_volume.store(volume >= 0.0f ? volume : 0.0f, std::memory_order_relaxed);
}

void vorl_snd_set_tick_callback(vorl_snd_tick_fn callback, int32_t rate)
{
    SpuLock lock;
    tick.callback = callback;
    tick.rate = rate > 0 ? rate : 0;
    tick.accumulator = 0;
}
