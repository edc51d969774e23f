// What the host hooks use of the sound side of the console layer (SPU library, mixer, XA
// audio). Until those modules land their functions have temporary bodies in
// standin_sound.cpp here; this header goes away with them.
#pragma once

#include <cstdint>

struct SpuVolume {
    int16_t left;
    int16_t right;
};

struct SpuExtAttr {
    SpuVolume volume;
    int32_t reverb;
    int32_t mix;
};

struct SpuCommonAttr {
    uint32_t mask;
    SpuVolume mvol;
    SpuVolume mvolmode;
    SpuVolume mvolx;
    SpuExtAttr cd;
    SpuExtAttr ext;
};

void SpuGetCommonAttr(SpuCommonAttr* attr);
// Master volume of the mixer; negative values give 0.
void vorl_snd_set_master_volume(float volume);
// XA audio frames handed to the mixer so far.
long long vorl_xa_frames_played(void);
