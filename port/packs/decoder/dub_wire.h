#pragma once

// What the dub decoder process and the game say to each other. The game starts the decoder
// program with the dub file open as its standard input and a pipe as its standard output,
// and two arguments: the file's size in bytes and the millisecond to start from. The
// decoder answers with one DubWireHeader, then blocks of decoded audio, each an int32
// frame count from 1 to kDubWireBlockFrames followed by that many stereo frames (two
// floats each, left then right, 1.0 full scale), and at the end a count of 0. Everything
// is in the machine's own byte order: both ends run on the same machine.
//
// The decoder is a stranger's file's first reader, so the game trusts nothing it says:
// an answer of any other shape ends the dub.

#include <cstdint>

inline constexpr char kDubWireMagic[4] = {'V', 'D', 'U', 'B'};
inline constexpr int kDubWireBlockFrames = 1024;
// Vorbis allows 255 channels; rates beyond this are no audio anyone records, and each
// output frame would cost the resampler thousands of decoded ones.
inline constexpr int kDubWireMaxChannels = 255;
inline constexpr int kDubWireMaxRate = 384000;

struct DubWireHeader {
    char magic[4];
    int32_t error; // 0, or the decoder's reason for refusing the file (no audio follows)
    int32_t channels;
    int32_t sample_rate; // Hz
    double length; // seconds
};

// The decoder's exit codes when it gives up before its header.
inline constexpr int kDubDecoderBadArguments = 2;
inline constexpr int kDubDecoderShortFile = 3;
