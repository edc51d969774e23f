// The voices for a span of output frames: linear interpolation between the last two source
// samples, the envelope, the pitch step through the ADPCM blocks, and the volumes.
#include "console/spu/spu_envelope.h"
#include "console/spu/spu_internal.h"

namespace {

// Leaves the finished block: a loop-end block jumps to the loop address (and stops the
// voice unless it repeats), any other goes on to the next 16 bytes.
void next_block(int voice)
{
    SpuVoiceState& v = spu_voices[voice];
    const uint8_t flags = spu_ram[(v.current_address & 0x7FFF0) + 1];
    if (flags & SPU_BLOCK_LOOP_END) {
        v.end_flag = 1;
        v.current_address = v.loop_address;
        if (!(flags & SPU_BLOCK_REPEAT)) {
            v.envelope_state = SPU_ENV_OFF;
            v.envelope_level = 0;
        }
    } else {
        v.current_address = (v.current_address + 16) & 0x7FFF0;
    }
    vorl_snd_decode_block(voice);
}

// The voice's state through a span, in locals: stores of the frames' outputs could
// otherwise alias it and make each frame load it again. The envelope step's level is read
// back after it; a block that ends the voice leaves it silent, which the next frame sees.
// The position in the block stays here too, off the stores, so that the next frame's step
// need not wait for it to come back from memory.
struct VoiceRun {
    uint32_t phase;
    uint32_t index;
    int32_t previous;
    int32_t current;
    int32_t counter;
    int32_t level;
    int32_t period;
};

// Into the next block, `index` samples in; false when the finished block ended the voice.
bool cross_block(int voice, uint32_t index, VoiceRun& run)
{
    SpuVoiceState& v = spu_voices[voice];
    const int16_t last = v.decoded[27];
    next_block(voice);
    run.previous = index ? v.decoded[index - 1] : last;
    run.index = index;
    run.current = v.decoded[index];
    return v.envelope_state != SPU_ENV_OFF;
}

// A frame moves at most four source samples on (the pitch is capped at 0x4000 and the
// phase keeps less than one), so the play position crosses at most one block boundary;
// the two samples interpolated between are read from where it lands, not stepped to.
// Inside a block a frame that does not move keeps its pair; leaving the block, the rare
// case, is kept out of the frame's path. Returns false when the block it finished ended
// the voice.
bool step_pitch(int voice, uint32_t pitch, VoiceRun& run)
{
    run.phase += pitch;
    const uint32_t steps = run.phase >> 12;
    run.phase &= 0xFFF;
    const uint32_t index = run.index + steps;
    if (index > 27) [[unlikely]]
        return cross_block(voice, index - 28, run);
    const int16_t* decoded = spu_voices[voice].decoded;
    const bool moved = steps != 0;
    const int32_t previous = decoded[index - moved];
    const int32_t current = decoded[index];
    run.previous = moved ? previous : run.previous;
    run.current = moved ? current : run.current;
    run.index = index;
    return true;
}

// One frame at the envelope's present level, then the pitch step; false when the voice
// ended in it.
bool render_frame(int voice, uint32_t pitch, VoiceRun& run, int16_t* out)
{
    const int32_t interpolated = run.previous + (((run.current - run.previous) * (int32_t)(run.phase & 0xFFF)) >> 12);
    *out = (int16_t)((interpolated * run.level) >> 15);
    return step_pitch(voice, pitch, run);
}

// Frames `f` up to `end`, none of which reaches the envelope's period; returns the frame
// after the last one rendered, before `end` when the voice ended.
int render_held_frames(int voice, uint32_t pitch, VoiceRun& run, int16_t* outs, int f, int end)
{
    while (f < end)
        if (!render_frame(voice, pitch, run, &outs[f++]))
            break;
    return f;
}

// One voice's outputs through a span of frames; returns how many frames it sounds (a voice
// ended in a frame is silent from the next on). Nothing outside the voice changes what it
// plays inside a span, so its pitch stays in a register. The envelope steps only in the
// frame whose count reaches the period: the frames before it run without looking at it.
int voice_outputs(int voice, int16_t* outs, int frames)
{
    SpuVoiceState& v = spu_voices[voice];
    const uint32_t pitch = v.pitch < 0x4000 ? v.pitch : 0x4000;
    VoiceRun run = {v.phase, v.sample_index, v.previous, v.current, v.envelope_counter, v.envelope_level,
                    spu_envelope_detail::period_of_state(v)};
    int f = 0;
    while (f < frames && v.envelope_state != SPU_ENV_OFF) {
        const int below = run.period - 1 - run.counter;
        const int end = below <= 0 ? f : below < frames - f ? f + below : frames;
        const int done = render_held_frames(voice, pitch, run, outs, f, end);
        run.counter += done - f;
        f = done;
        if (f < end || f == frames)
            continue;
        run.level = spu_envelope_step(&v);
        run.counter = 0;
        run.period = spu_envelope_detail::period_of_state(v);
        render_frame(voice, pitch, run, &outs[f++]);
    }
    v.phase = run.phase;
    v.sample_index = run.index;
    v.previous = (int16_t)run.previous;
    v.current = (int16_t)run.current;
    v.envelope_counter = run.counter;
    v.output = f < frames ? 0 : outs[frames - 1];
    return f;
}

// Outputs through a volume gain: no state is carried from frame to frame, so this runs
// several frames at a time. Gain and output fit 16 bits, which vector units multiply
// cheaply; kept out of line, where the compiler still sees the gain's 16-bit type (inlined,
// it widens both to 32 bits and multiplies at half the rate).
[[gnu::noinline]] void scale_outputs(int32_t* scaled, const int16_t* outs, int16_t gain)
{
    for (int f = 0; f < SPU_CHUNK_FRAMES; f++)
        scaled[f] = (outs[f] * gain) >> 15;
}

void add_scaled(int32_t* sums, const int32_t* scaled, int frames)
{
    for (int f = 0; f < frames; f++)
        sums[f] += scaled[f];
}

void copy_outputs(int16_t* to, const int16_t* outs, int frames)
{
    for (int f = 0; f < frames; f++)
        to[f] = outs[f];
}

void voice_span(int voice, SpuSpanSums* sums, int frames, bool reverb)
{
    int16_t outs[SPU_CHUNK_FRAMES] = {};
    const int sounding = voice_outputs(voice, outs, frames);
    const SpuVoiceState& v = spu_voices[voice];
    int32_t left[SPU_CHUNK_FRAMES];
    int32_t right[SPU_CHUNK_FRAMES];
    scale_outputs(left, outs, (int16_t)spu_volume_gain(v.volume_left));
    scale_outputs(right, outs, (int16_t)spu_volume_gain(v.volume_right));
    add_scaled(sums->dry_left, left, sounding);
    add_scaled(sums->dry_right, right, sounding);
    if (reverb) {
        add_scaled(sums->reverb_left, left, sounding);
        add_scaled(sums->reverb_right, right, sounding);
    }
    if (voice == 1)
        copy_outputs(sums->voice1, outs, sounding);
    else if (voice == 3)
        copy_outputs(sums->voice3, outs, sounding);
}

} // namespace

void spu_voices_span(SpuSpanSums* sums, int frames)
{
    const uint32_t reverb_voices = spu_common.reverb_voices;
    for (int i = 0; i < SPU_VOICE_COUNT; i++) {
        if (spu_voices[i].envelope_state == SPU_ENV_OFF) {
            spu_voices[i].output = 0;
            continue;
        }
        voice_span(i, sums, frames, (reverb_voices & (1u << i)) != 0);
    }
}
