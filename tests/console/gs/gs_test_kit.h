// Helpers for the graphics library tests: a scene-counting backend, an ordering-table
// walker and a TMD builder.
#pragma once

#include "console/gs/gs.h"

#include <cstdint>
#include <vector>

struct SceneLog {
    int begins = 0;
    int ends = 0;
    bool open = false;
    uint32_t ended = 0; // the ended-scene counter handed to the library
    std::vector<const void*> packets; // primitives the parser recorded, in order
    std::vector<int> depth_switch; // values given to the depth switch
};

// Installs the backend and the library's neighbours, resets the library with
// GsInitGraph(320, 240, flags, 0, 0) and buffers at (0, 0) and (0, 240), selects work
// area 0x1000.
SceneLog& gs_test_reset(uint16_t flags = 0);
SceneLog& scene_log(void);

// One packet of a drawn list.
struct Drawn {
    const void* packet;
    int len;
    std::vector<uint32_t> words;
    uint32_t code() const { return words.empty() ? 0 : words[0] >> 24; }
};

// The packets from start to the end tag in drawing order, skipping empty entries.
std::vector<Drawn> walk(const void* start);
// An ordering table of 2^length entries with its own storage.
struct TestOt {
    explicit TestOt(uint32_t length, uint16_t offset = 0, uint16_t point = 0);
    std::vector<GsOT_TAG> tags;
    GsOT ot;
    std::vector<Drawn> drawn() const { return walk(ot.tag); }
    int entry_of(const void* packet) const; // the entry whose list holds the packet, or -1
};

inline int sx(uint32_t xy) { return static_cast<int16_t>(xy & 0xFFFF); }
inline int sy(uint32_t xy) { return static_cast<int16_t>(xy >> 16); }
inline uint32_t pack_xy(int x, int y)
{
    return (static_cast<uint32_t>(x) & 0xFFFF) | (static_cast<uint32_t>(y) & 0xFFFF) << 16;
}

// A TMD of one object, built word by word.
class TmdBuilder {
public:
    int vertex(int x, int y, int z);
    int normal(int x, int y, int z);
    // A primitive: mode and flag bytes, then its words (ilen = their count unless given).
    void primitive(int mode, int flag, const std::vector<uint32_t>& words, int ilen = -1);
    // ID, flags (0), 1 object, object table, vertices, normals, primitives.
    std::vector<uint32_t> build() const;
    // Word offsets in the built file of the three tables.
    int vertex_offset() const;
    int normal_offset() const;
    int primitive_offset() const;

    std::vector<int16_t> vertices, normals;
    std::vector<uint32_t> prims;
    int prim_count = 0;
};

inline uint32_t pair16(int low, int high)
{
    return (static_cast<uint32_t>(low) & 0xFFFF) | (static_cast<uint32_t>(high) & 0xFFFF) << 16;
}
inline uint32_t rgb(int r, int g, int b) { return r | g << 8 | b << 16; }
