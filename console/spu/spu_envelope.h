// The ADSR envelope, one output frame at a time: each phase adds a step to the level every
// `period` frames; exponential phases scale the step by the level (or slow down above
// 0x6000 when rising). Inline: it runs for every sounding voice in every frame.
#pragma once

#include "console/spu/spu_internal.h"

namespace spu_envelope_detail {

struct EnvelopeRate {
    int32_t step;
    int32_t period;
};

inline int32_t step_scale(int shift) { return 1 << (shift < 11 ? 11 - shift : 0); }
inline int32_t period_of(int shift) { return 1 << (shift > 11 ? shift - 11 : 0); }

inline EnvelopeRate rising(int rate, bool exponential, int32_t level)
{
    const int shift = rate >> 2;
    EnvelopeRate r {(7 - (rate & 3)) * step_scale(shift), period_of(shift)};
    if (exponential && level > 0x6000)
        r.period *= 4;
    return r;
}

inline EnvelopeRate rate_of(const SpuVoiceState& v)
{
    const int32_t level = v.envelope_level;
    switch (v.envelope_state) {
    case SPU_ENV_ATTACK: return rising((v.adsr1 >> 8) & 0x7F, (v.adsr1 & 0x8000) != 0, level);
    case SPU_ENV_DECAY: {
        const int shift = (v.adsr1 >> 4) & 0xF;
        return {(-8 * step_scale(shift) * level) >> 15, period_of(shift)};
    }
    case SPU_ENV_SUSTAIN: {
        const int rate = (v.adsr2 >> 6) & 0x7F;
        if (!(v.adsr2 & 0x4000))
            return rising(rate, (v.adsr2 & 0x8000) != 0, level);
        const int shift = rate >> 2;
        int32_t step = (-8 + (rate & 3)) * step_scale(shift);
        if (v.adsr2 & 0x8000)
            step = (step * level) >> 15;
        return {step, period_of(shift)};
    }
    default: {
        const int shift = v.adsr2 & 0x1F;
        int32_t step = -8 * step_scale(shift);
        if (v.adsr2 & 0x20)
            step = (step * level) >> 15;
        return {step, period_of(shift)};
    }
    }
}

// The period alone, as rate_of gives it: most frames only count towards it, and the step
// (with its products) is needed only when the count is reached.
inline int32_t period_of_state(const SpuVoiceState& v)
{
    switch (v.envelope_state) {
    case SPU_ENV_ATTACK: {
        const int32_t p = period_of(((v.adsr1 >> 8) & 0x7F) >> 2);
        return (v.adsr1 & 0x8000) && v.envelope_level > 0x6000 ? p * 4 : p;
    }
    case SPU_ENV_DECAY: return period_of((v.adsr1 >> 4) & 0xF);
    case SPU_ENV_SUSTAIN: {
        const int32_t p = period_of(((v.adsr2 >> 6) & 0x7F) >> 2);
        return !(v.adsr2 & 0x4000) && (v.adsr2 & 0x8000) && v.envelope_level > 0x6000 ? p * 4 : p;
    }
    default: return period_of(v.adsr2 & 0x1F);
    }
}

} // namespace spu_envelope_detail

// The envelope's step, once its counter has reached the period; returns the level after it.
inline int32_t spu_envelope_step(SpuVoiceState* v)
{
    const spu_envelope_detail::EnvelopeRate r = spu_envelope_detail::rate_of(*v);
    v->envelope_counter = 0;
    const int32_t w = v->envelope_level + r.step;
    const int32_t sustain_level = v->adsr1 & 0xF;
    int32_t& state = v->envelope_state;
    if (w > 0x7FFF) {
        v->envelope_level = 0x7FFF;
        if (state == SPU_ENV_ATTACK)
            state = SPU_ENV_DECAY;
        else if (state == SPU_ENV_DECAY && sustain_level == 15)
            state = SPU_ENV_SUSTAIN;
    } else if (w < 0) {
        v->envelope_level = 0;
        if (state == SPU_ENV_DECAY)
            state = SPU_ENV_SUSTAIN;
        else if (state == SPU_ENV_RELEASE)
            state = SPU_ENV_OFF;
    } else {
        v->envelope_level = w;
        if (state == SPU_ENV_ATTACK && w == 0x7FFF)
            state = SPU_ENV_DECAY;
        else if (state == SPU_ENV_DECAY && (w >> 11) <= sustain_level)
            state = SPU_ENV_SUSTAIN;
        else if (state == SPU_ENV_RELEASE && w == 0)
            state = SPU_ENV_OFF;
    }
    return v->envelope_level;
}
