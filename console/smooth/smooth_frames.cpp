// The switch, the two frame records and what they hold besides the parser's groups:
// VRAM uploads and screen clears.
#include "console/smooth/smooth_internal.h"

// Uploads made while no frame records (a loop that loads without drawing) would pile up
// without end; past this many they are kept as one rectangle over all of VRAM, which
// stops every textured blend the single uploads could have stopped.
#define SMOOTH_PENDING_UPLOADS 4096

static SmoothState s_state;

SmoothState* smooth_state(void) { return &s_state; }

void smooth_reset_all(void)
{
    s_state.enabled = 0;
    s_state.between = 0;
    s_state.frame_sequence = 0;
    s_state.flush_counter = 0;
    for (SmoothRecord& r : s_state.records) {
        r.events.clear();
        for (SmoothGroup& g : r.groups) {
            g.vertices.clear();
            g.splits.clear();
            g.entries.clear();
            g.precise.clear();
            g.index = 0;
        }
        r.group_count = 0;
        r.sequence = 0;
        r.recording = r.complete = r.overflow = 0;
        r.uploads.clear();
    }
    s_state.current = 0;
    s_state.pending_uploads.clear();
    s_state.work_entries.clear();
    s_state.work_precise.clear();
    s_state.models.clear();
    s_state.cache[0].clear();
    s_state.cache[1].clear();
    s_state.match.clear();
    s_state.match_sequence = 0;
    s_state.match_valid = 0;
    s_state.scratch.clear();
}

void vorl_smooth_set_enabled(int on)
{
    s_state.enabled = on != 0;
    if (s_state.enabled)
        vorl_smooth_install();
}


void vorl_smooth_frame_begin(void)
{
    SmoothState* s = &s_state;
    uint32_t sequence = ++s->frame_sequence;
    if (!s->enabled) {
        for (SmoothRecord& r : s->records)
            r.recording = r.complete = 0;
        return;
    }
    if (s->between)
        return;
    if (smooth_current()->complete)
        s->current ^= 1;
    SmoothRecord* r = smooth_current();
    r->events.clear();
    // The groups' lists keep their storage for the frame after next.
    for (int i = 0; i < r->group_count; i++) {
        r->groups[i].vertices.clear();
        r->groups[i].splits.clear();
        r->groups[i].entries.clear();
        r->groups[i].precise.clear();
    }
    r->group_count = 0;
    r->sequence = sequence;
    r->recording = 1;
    r->complete = 0;
    r->overflow = 0;
    r->uploads.swap(s->pending_uploads);
    s->pending_uploads.clear();
    s->work_entries.clear();
    s->work_precise.clear();
    smooth_services()->save_background();
}

void vorl_smooth_frame_end(void)
{
    SmoothRecord* r = smooth_current();
    if (!r->recording)
        return;
    r->recording = 0;
    r->complete = 1;
}

void vorl_smooth_record_upload(uint16_t x, uint16_t y, uint16_t w, uint16_t h)
{
    if (!smooth_recording_allowed())
        return;
    uint64_t packed = static_cast<uint64_t>(x) | static_cast<uint64_t>(y) << 16 | static_cast<uint64_t>(w) << 32 |
        static_cast<uint64_t>(h) << 48;
    SmoothRecord* r = smooth_current();
    if (r->recording) {
        r->uploads.push_back(packed);
        return;
    }
    std::vector<uint64_t>& pending = s_state.pending_uploads;
    if (pending.size() >= SMOOTH_PENDING_UPLOADS) {
        pending.assign(1, static_cast<uint64_t>(1024) << 32 | static_cast<uint64_t>(512) << 48);
        return;
    }
    pending.push_back(packed);
}

void vorl_smooth_record_clear(int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
    if (!smooth_recording_allowed())
        return;
    SmoothRecord* rec = smooth_current();
    if (rec->recording)
        rec->events.push_back(SmoothEvent {-1, x, y, w, h, r, g, b, 0});
}
