// The voices for one output frame: linear interpolation between the last two source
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

// A frame moves at most four source samples on (the pitch is capped at 0x4000 and the
// phase keeps less than one), so the play position crosses at most one block boundary;
// the two samples interpolated between are read from where it lands, not stepped to.
void step_pitch(int voice)
{
    SpuVoiceState& v = spu_voices[voice];
    v.phase += v.pitch < 0x4000 ? v.pitch : 0x4000;
    const uint32_t steps = v.phase >> 12;
    if (!steps)
        return;
    v.phase &= 0xFFF;
    uint32_t index = v.sample_index + steps;
    int16_t previous;
    if (index > 27) {
        index -= 28;
        const int16_t last = v.decoded[27];
        next_block(voice);
        previous = index ? v.decoded[index - 1] : last;
    } else {
        previous = v.decoded[index - 1];
    }
    v.sample_index = index;
    v.previous = previous;
    v.current = v.decoded[index];
}

int16_t voice_frame(int voice)
{
    SpuVoiceState& v = spu_voices[voice];
    if (v.envelope_state == SPU_ENV_OFF) {
        v.output = 0;
        return 0;
    }
    const int32_t interpolated = v.previous + (((v.current - v.previous) * (int32_t)(v.phase & 0xFFF)) >> 12);
    const int32_t level = spu_envelope_frame(&v);
    step_pitch(voice);
    v.output = (int16_t)((interpolated * level) >> 15);
    return v.output;
}

} // namespace

void spu_voices_frame(SpuFrameSums* s)
{
    // Sums in locals: the stores of the voices' own state could otherwise alias them.
    int32_t dry_left = s->dry_left, dry_right = s->dry_right;
    int32_t reverb_left = s->reverb_left, reverb_right = s->reverb_right;
    const uint32_t reverb_voices = spu_common.reverb_voices;
    for (int i = 0; i < SPU_VOICE_COUNT; i++) {
        SpuVoiceState& v = spu_voices[i];
        if (v.envelope_state == SPU_ENV_OFF) {
            v.output = 0;
            continue;
        }
        const int16_t out = voice_frame(i);
        if (i == 1)
            s->voice1 = out;
        else if (i == 3)
            s->voice3 = out;
        const int32_t left = spu_apply_volume(v.volume_left, out);
        const int32_t right = spu_apply_volume(v.volume_right, out);
        dry_left += left;
        dry_right += right;
        if (reverb_voices & (1u << i)) {
            reverb_left += left;
            reverb_right += right;
        }
    }
    s->dry_left = dry_left;
    s->dry_right = dry_right;
    s->reverb_left = reverb_left;
    s->reverb_right = reverb_right;
}
