// What the drive handed to the XA audio and movie streaming modules, recorded by the
// fakes that take their place in the tests.
#pragma once

#include <cstdint>
#include <vector>

namespace cd_fake {

struct XaSector {
    int lba; // from the sector's header
    int file;
    int channel;
};

std::vector<XaSector> xa_sectors();
int xa_resets();
int xa_mute();
std::vector<uint8_t> xa_attenuation();
int stream_stops();
int stream_start();
void reset();

} // namespace cd_fake
