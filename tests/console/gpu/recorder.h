// A recording backend for the GPU library and packet-building helpers for its tests.
#pragma once

#include "console/gpu/backend.h"
#include "console/gpu/gpu.h"
#include "console/gpu/parser.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

struct ClearRectCall {
    int x, y, w, h, r, g, b;
};

struct RectCall {
    int x, y, w, h;
    bool operator==(const RectCall&) const = default;
};

struct PacketCall {
    const void* packet;
    const void* primitive;
    int first, count;
};

struct Recording {
    int uploads = 0;
    int readback_syncs = 0;
    int scene_begins = 0;
    int scene_ends = 0;
    bool scene_open = false;
    int flushes = 0; // vertex buffer updates
    std::vector<Vertex> uploaded; // vertices of the last update
    std::vector<Split> drawn; // every DrawSplit since the last reset
    std::vector<std::vector<Vertex>> drawn_vertices; // the vertices of each drawn batch
    std::vector<ClearRectCall> clears;
    std::vector<RectCall> shown; // transfers into the display area
    std::vector<PacketCall> packets;
    int record_batches = 0;
    int record_resets = 0;
    int filtering = 0;
};

// Installs the recording backend and resets the GPU library's state: VRAM cleared,
// batches dropped, display on, default draw and display environments, no HD callback.
Recording& recorder_install(void);
Recording& recording(void);

#define RECORDER_VRAM_TEXTURE 0x51u
#define RECORDER_WHITE_TEXTURE 0x77u

// Packets in one 4-byte-aligned arena, linked into a list ending at the end tag.
class PacketList {
public:
    PacketList() { arena_.reserve(kWords); }
    static constexpr size_t kWords = 1 << 20;
    // A packet of the given words; len defaults to the word count.
    uint8_t* add(std::initializer_list<uint32_t> words, int len = -1);
    // Raw room for a packet of n words, len n, linked.
    uint8_t* add_words(const std::vector<uint32_t>& words, int len = -1);
    uint8_t* first() { return first_ ? first_ : reinterpret_cast<uint8_t*>(GPU_EndTag()); }

private:
    std::vector<uint32_t> arena_;
    uint8_t* first_ = nullptr;
    uint8_t* last_ = nullptr;
};

inline uint32_t xy(int x, int y) { return static_cast<uint32_t>(x & 0xFFFF) | static_cast<uint32_t>(y & 0xFFFF) << 16; }

// A texcoord word: u, v and the CLUT or texture page in the high half.
inline uint32_t uv(int u, int v, int high = 0)
{
    return static_cast<uint32_t>(u) | static_cast<uint32_t>(v) << 8 | static_cast<uint32_t>(high) << 16;
}

// Captures the log lines written while f runs.
template <typename F> std::string captured_log(F f);

#include <gtest/gtest.h>
template <typename F> std::string captured_log(F f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}
