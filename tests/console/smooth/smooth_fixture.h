// Frames fed straight into the recorders, and renderer services that only take notes,
// so in-between images are checked without a display.
#pragma once

#include "console/smooth/smooth_internal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct SmoothNotes {
    std::vector<std::string> calls;
    std::vector<std::vector<Vertex>> buffers; // every vertex upload
    std::vector<Split> drawn;
    std::vector<int> snapshots;
    int batches_pending = 0;
    int on_screen = 1;
};
SmoothNotes& smooth_notes(void);
const SmoothServices* smooth_note_services(void);

// One primitive as the parser would have output it.
struct TestPrim {
    const void* packet;
    std::vector<Vertex> vertices;
    float ox = 0, oy = 0;
};

// A sprite (two triangles) at x, y of size w x h with texture origin u, v.
std::vector<Vertex> sprite_vertices(int x, int y, int w, int h, int u = 0, int v = 0, uint16_t clut = 0,
                                    uint16_t page = 0);
Split dfe_split(int first, int count, int dfe = 1);
// Records the primitives of one flush (refinement adjusts them in place, as in the parser).
void record_flush(std::vector<TestPrim>& prims, int dfe = 1);
// Scene begin, one flush, and scene end unless the frame is to stay open.
void record_frame(std::vector<TestPrim> prims, bool end);

class SmoothTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The vertices of the last in-between image.
    const std::vector<Vertex>& image(void);
};
