// Common attributes: main volume, CD-input volume and its mix and reverb switches.
#include "console/spu/spu_internal.h"

// Keeps the main and CD-input settings in spu_common, where the mixer picks them up for its next
// span. The setters hold the SPU mutex, so a chunk being rendered never sees the left side changed
// without the right. Main volumes are stored as register values combining level and mode, while CD
// volumes are stored as given. The getters return the low 15 bits of a main volume and report its
// mode as 0.
void SpuSetCommonAttr(SpuCommonAttr* attr)
{
    // A mask of 0 selects every field, modes included.
    const bool all = attr->mask == 0;
    const uint32_t m = all ? 0xFFFFFFFFu : attr->mask;
    SpuLock lock;
    // The mode is written only along with its volume: a mask holding just the mode bit changes
    // nothing.
    if (m & SPU_COMMON_MVOLL)
        spu_common.main_volume_left =
            spu_volume_register(attr->mvol.left, attr->mvolmode.left, all || (m & SPU_COMMON_MVOLMODEL));
    if (m & SPU_COMMON_MVOLR)
        spu_common.main_volume_right =
            spu_volume_register(attr->mvol.right, attr->mvolmode.right, all || (m & SPU_COMMON_MVOLMODER));
    if (m & SPU_COMMON_CDVOLL)
        spu_common.cd_volume_left = attr->cd.volume.left;
    if (m & SPU_COMMON_CDVOLR)
        spu_common.cd_volume_right = attr->cd.volume.right;
    // Any nonzero value switches this on, whereas SpuSetCommonCDReverb accepts only SPU_ON.
    if (m & SPU_COMMON_CDREV)
        spu_common.cd_reverb = attr->cd.reverb != 0;
    if (m & SPU_COMMON_CDMIX)
        spu_common.cd_mix = attr->cd.mix != 0;
}

void SpuGetCommonAttr(SpuCommonAttr* attr)
{
    SpuLock lock;
    const int16_t left = (int16_t)(spu_common.main_volume_left & 0x7FFF);
    const int16_t right = (int16_t)(spu_common.main_volume_right & 0x7FFF);
    attr->mvol = {left, right};
    attr->mvolmode = {0, 0};
    // The same stored values as mvol, not a level measured while playing.
    attr->mvolx = {left, right};
    attr->cd.volume = {spu_common.cd_volume_left, spu_common.cd_volume_right};
    attr->cd.reverb = spu_common.cd_reverb;
    attr->cd.mix = spu_common.cd_mix;
    attr->ext = {{0, 0}, 0, 0};
}

void SpuSetCommonMasterVolume(int16_t left, int16_t right)
{
    SpuLock lock;
    // Bit 15 would make spu_volume_gain treat the value as a sweep. Clearing it keeps negative
    // volumes working: -0x3FFF becomes 0x4001, which doubles to a gain of -32766.
    spu_common.main_volume_left = (int16_t)(left & 0x7FFF);
    spu_common.main_volume_right = (int16_t)(right & 0x7FFF);
}

void SpuSetCommonMasterVolumeAttr(int16_t left, int16_t right, int16_t left_mode, int16_t right_mode)
{
    SpuLock lock;
    spu_common.main_volume_left = spu_volume_register(left, left_mode, true);
    spu_common.main_volume_right = spu_volume_register(right, right_mode, true);
}

void SpuGetCommonMasterVolume(int16_t* left, int16_t* right)
{
    SpuLock lock;
    *left = (int16_t)(spu_common.main_volume_left & 0x7FFF);
    *right = (int16_t)(spu_common.main_volume_right & 0x7FFF);
}

void SpuGetCommonMasterVolumeX(int16_t* left, int16_t* right) { SpuGetCommonMasterVolume(left, right); }

void SpuGetCommonMasterVolumeAttr(int16_t* left, int16_t* right, int16_t* left_mode, int16_t* right_mode)
{
    // This call takes the mutex; the modes are constants and need none.
    SpuGetCommonMasterVolume(left, right);
    *left_mode = *right_mode = 0;
}

void SpuSetCommonCDMix(int32_t on_off)
{
    SpuLock lock;
    // Any value other than SPU_ON switches it off.
    spu_common.cd_mix = on_off == SPU_ON;
}

void SpuSetCommonCDReverb(int32_t on_off)
{
    SpuLock lock;
    spu_common.cd_reverb = on_off == SPU_ON;
}

void SpuSetCommonCDVolume(int16_t left, int16_t right)
{
    SpuLock lock;
    // Not masked: mix_cd multiplies by it as a signed number, so a negative volume inverts the
    // sample.
    spu_common.cd_volume_left = left;
    spu_common.cd_volume_right = right;
}

void SpuGetCommonCDMix(int32_t* on_off) { *on_off = spu_common.cd_mix ? 1 : 0; }

void SpuGetCommonCDReverb(int32_t* on_off) { *on_off = spu_common.cd_reverb ? 1 : 0; }

void SpuGetCommonCDVolume(int16_t* left, int16_t* right)
{
    SpuLock lock;
    *left = spu_common.cd_volume_left;
    *right = spu_common.cd_volume_right;
}
