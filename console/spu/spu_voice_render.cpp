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

// The voice's state through a span, in locals: stores into the frames' sums could
// otherwise alias it and make each frame load it again. The envelope step's level is read
// back after it; a block that ends the voice leaves it silent, which the next frame sees.
struct VoiceRun {
    uint32_t phase;
    int32_t previous;
    int32_t current;
    int32_t counter;
    int32_t level;
    int32_t period;
};

// A frame moves at most four source samples on (the pitch is capped at 0x4000 and the
// phase keeps less than one), so the play position crosses at most one block boundary;
// the two samples interpolated between are read from where it lands, not stepped to.
void step_pitch(int voice, uint32_t pitch, VoiceRun& run)
{
    SpuVoiceState& v = spu_voices[voice];
    run.phase += pitch;
    const uint32_t steps = run.phase >> 12;
    if (!steps)
        return;
    run.phase &= 0xFFF;
    uint32_t index = v.sample_index + steps;
    if (index > 27) {
        index -= 28;
        const int16_t last = v.decoded[27];
        next_block(voice);
        run.previous = index ? v.decoded[index - 1] : last;
    } else {
        run.previous = v.decoded[index - 1];
    }
    v.sample_index = index;
    run.current = v.decoded[index];
}

// One voice through a span of frames, added into each frame's sums. Nothing outside the
// voice changes what it plays inside a span, so its volumes, pitch and reverb routing stay
// in registers; the envelope period is looked up again only after an envelope step.
void voice_span(int voice, SpuFrameSums* sums, int frames, bool reverb)
{
    SpuVoiceState& v = spu_voices[voice];
    const int32_t gain_left = spu_volume_gain(v.volume_left);
    const int32_t gain_right = spu_volume_gain(v.volume_right);
    const uint32_t pitch = v.pitch < 0x4000 ? v.pitch : 0x4000;
    VoiceRun run = {v.phase, v.previous, v.current, v.envelope_counter, v.envelope_level,
                    spu_envelope_detail::period_of_state(v)};
    int16_t out = 0;
    for (int f = 0; f < frames; f++) {
        // A voice ended in the frame before is silent from here on.
        if (v.envelope_state == SPU_ENV_OFF) {
            out = 0;
            break;
        }
        const int32_t interpolated = run.previous + (((run.current - run.previous) * (int32_t)(run.phase & 0xFFF)) >> 12);
        if (++run.counter >= run.period) {
            run.level = spu_envelope_step(&v);
            run.counter = 0;
            run.period = spu_envelope_detail::period_of_state(v);
        }
        const int32_t level = run.level;
        step_pitch(voice, pitch, run);
        out = (int16_t)((interpolated * level) >> 15);
        SpuFrameSums& s = sums[f];
        if (voice == 1)
            s.voice1 = out;
        else if (voice == 3)
            s.voice3 = out;
        const int32_t left = (gain_left * out) >> 15;
        const int32_t right = (gain_right * out) >> 15;
        s.dry_left += left;
        s.dry_right += right;
        if (reverb) {
            s.reverb_left += left;
            s.reverb_right += right;
        }
    }
    v.phase = run.phase;
    v.previous = (int16_t)run.previous;
    v.current = (int16_t)run.current;
    v.envelope_counter = run.counter;
    v.output = out;
}

} // namespace

void spu_voices_span(SpuFrameSums* sums, int frames)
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
