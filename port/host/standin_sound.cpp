// Temporary sound functions until the SPU library, the mixer and XA audio land (delete
// this file and sound_neighbours.h then). The CD input reads as the game sets it when it
// turns CD audio on, so subtitles and dubs follow what plays.
#include "port/host/sound_neighbours.h"

#include <cstring>

void SpuGetCommonAttr(SpuCommonAttr* attr)
{
    const uint32_t mask = attr->mask;
    std::memset(attr, 0, sizeof *attr);
    attr->mask = mask;
    attr->cd.volume = {0x3FFF, 0x3FFF};
    attr->cd.mix = 1;
}

void vorl_snd_set_master_volume(float) {}

long long vorl_xa_frames_played(void) { return 0; }
