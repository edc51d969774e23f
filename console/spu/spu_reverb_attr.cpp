// Reverb settings of the SPU library: type, depth, delay time, feedback, the work area.
#include "console/spu/spu_internal.h"

namespace {

// Keeps the reverb settings in spu_common under the SPU mutex and has the reverb derive its
// lengths and gains from them. Type, delay and feedback take effect only through
// vorl_snd_reverb_setup, so their setters end with it; depths and the on switch are just stored.
// set_depths and set_type rely on the caller's lock, and set_type leaves the setup to its caller.
void set_depths(const SpuReverbAttr* attr, uint32_t mask)
{
    if (mask & SPU_REV_DEPTHL)
        spu_common.reverb_depth_left = attr->depth.left;
    if (mask & SPU_REV_DEPTHR)
        spu_common.reverb_depth_right = attr->depth.right;
}

// Stores a type; the delay lines are cleared when it changes or when asked. -1 above 9.
int32_t set_type(int32_t mode)
{
    const bool clear = (mode & SPU_REV_MODE_CLEAR_WA) != 0;
    const int32_t type = mode & ~SPU_REV_MODE_CLEAR_WA;
    // A negative type fails too, before anything is stored or cleared.
    if (type < 0 || type > 9)
        return -1;
    // Must compare before the new type is stored. Setting the same type without the flag keeps the
    // tail sounding.
    if (type != spu_common.reverb_type || clear)
        vorl_snd_reverb_clear();
    spu_common.reverb_type = type;
    return 0;
}

} // namespace

// A value other than SPU_OFF or SPU_ON changes nothing, so it serves as a query.
int32_t SpuSetReverb(int32_t on_off)
{
    SpuLock lock;
    if (on_off == SPU_OFF || on_off == SPU_ON)
        spu_common.reverb_on = on_off;
    return spu_common.reverb_on;
}

int32_t SpuGetReverb(void) { return spu_common.reverb_on; }

int32_t SpuSetReverbModeParam(SpuReverbAttr* attr)
{
    // A zero mask would select nothing below, so 0x1F stands in for it.
    const uint32_t mask = attr->mask == 0 ? 0x1F : attr->mask;
    SpuLock lock;
    if (!(mask & SPU_REV_MODE)) {
        set_depths(attr, mask);
    } else {
        // Fails before depth, delay or feedback is touched.
        if (set_type(attr->mode) < 0)
            return -1;
        // A mode set without a depth bit silences both depths; with just one depth bit, the other
        // side keeps its value.
        if (mask & (SPU_REV_DEPTHL | SPU_REV_DEPTHR)) {
            set_depths(attr, mask);
        } else {
            spu_common.reverb_depth_left = 0;
            spu_common.reverb_depth_right = 0;
        }
    }
    if (mask & SPU_REV_DELAYTIME)
        spu_common.reverb_delay = attr->delay;
    if (mask & SPU_REV_FEEDBACK)
        spu_common.reverb_feedback = attr->feedback;
    vorl_snd_reverb_setup();
    return 0;
}

void SpuGetReverbModeParam(SpuReverbAttr* attr)
{
    SpuLock lock;
    // The clear flag was stripped when the type was stored, so it does not come back here.
    attr->mode = spu_common.reverb_type;
    attr->depth = {spu_common.reverb_depth_left, spu_common.reverb_depth_right};
    attr->delay = spu_common.reverb_delay;
    attr->feedback = spu_common.reverb_feedback;
}

int32_t SpuSetReverbDepth(SpuReverbAttr* attr)
{
    SpuLock lock;
    set_depths(attr, attr->mask == 0 ? (SPU_REV_DEPTHL | SPU_REV_DEPTHR) : attr->mask);
    return 0;
}

// Zeroes both depths, so a caller that wants reverb sets them after the type.
int32_t SpuSetReverbModeType(int32_t mode)
{
    SpuLock lock;
    if (set_type(mode) < 0)
        return -1;
    spu_common.reverb_depth_left = 0;
    spu_common.reverb_depth_right = 0;
    vorl_snd_reverb_setup();
    return 0;
}

void SpuSetReverbModeDepth(int16_t left, int16_t right)
{
    SpuLock lock;
    spu_common.reverb_depth_left = left;
    spu_common.reverb_depth_right = right;
}

void SpuSetReverbModeDelayTime(int32_t delay)
{
    SpuLock lock;
    spu_common.reverb_delay = delay;
    vorl_snd_reverb_setup();
}

void SpuSetReverbModeFeedback(int32_t feedback)
{
    SpuLock lock;
    spu_common.reverb_feedback = feedback;
    vorl_snd_reverb_setup();
}

void SpuGetReverbModeType(int32_t* mode) { *mode = spu_common.reverb_type; }

// The lock keeps the two sides from coming from different settings.
void SpuGetReverbModeDepth(int16_t* left, int16_t* right)
{
    SpuLock lock;
    *left = spu_common.reverb_depth_left;
    *right = spu_common.reverb_depth_right;
}

void SpuGetReverbModeDelayTime(int32_t* delay) { *delay = spu_common.reverb_delay; }

void SpuGetReverbModeFeedback(int32_t* feedback) { *feedback = spu_common.reverb_feedback; }

int32_t SpuReserveReverbWorkArea(int32_t on_off)
{
    SpuLock lock;
    if (on_off == SPU_OFF || on_off == SPU_ON)
        spu_common.reverb_reserved = on_off;
    return spu_common.reverb_reserved;
}

int32_t SpuIsReverbWorkAreaReserved(void) { return spu_common.reverb_reserved; }

// The argument is ignored; the settings stay as they are.
int32_t SpuClearReverbWorkArea(int32_t)
{
    SpuLock lock;
    vorl_snd_reverb_clear();
    return 0;
}
