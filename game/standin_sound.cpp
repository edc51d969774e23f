// Temporary sound library entry until the sound library lands (delete this file then):
// the master volume changes nothing.
#include "game/neighbours.h"

void SsSetMVol(short, short) {}
