// What the host hooks use of the sound side of the console layer: the SPU library and the
// mixer, and XA audio. Until XA audio lands its function has a temporary body in
// standin_sound.cpp here; this header goes away with it.
#pragma once

#include "console/spu/spu.h"
#include "console/spu/vorl_snd.h"

// XA audio frames handed to the mixer so far.
long long vorl_xa_frames_played(void);
