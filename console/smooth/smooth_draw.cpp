// Presenting an in-between image: the newer frame's events replayed into the renderer's
// in-between target, its clears as they were and its groups with their vertices moved,
// over the background saved when the scene began, with VRAM as each group saw it.
#include "console/smooth/smooth_internal.h"

// Draws one image at fraction t between two recorded frames by replaying the newer frame's events
// in order. Nothing is touched unless the two records form a usable pair; after that, clears are
// repeated as recorded and each group is drawn from a moved copy of its vertices. The renderer is
// reached through the service table alone.
static int frame_pair_usable(float t)
{
    SmoothState* s = smooth_state();
    const SmoothServices* sv = smooth_services();
    if (!s->enabled || s->between || !(t > 0.0f && t < 1.0f))
        return 0;
    const SmoothRecord* newer = smooth_current();
    const SmoothRecord* older = smooth_older();
    if (!newer->recording || newer->overflow || newer->group_count < 1)
        return 0;
    // Sequence numbers also advance for scenes that were not recorded, so a gap here means the two
    // records are not neighbours.
    if (!older->complete || older->overflow || older->sequence != newer->sequence - 1)
        return 0;
    if (sv->batches_pending() || !sv->drawing_on_screen())
        return 0;
    for (int g = 0; g < newer->group_count; g++)
        for (const Split& split : newer->groups[g].splits)
            if (split.draw_env.dfe)
                return 1;
    return 0;
}

static void draw_group(const SmoothRecord* older, const SmoothRecord* newer, const SmoothGroup* g, float t)
{
    SmoothState* s = smooth_state();
    const SmoothServices* sv = smooth_services();
    // The vertices are moved in a copy, as the record serves again for another t and later as the
    // older frame.
    s->scratch = g->vertices;
    smooth_move_group(older, newer, &s->match, g, t, s->scratch.data());
    sv->update_vertex_buffer(s->scratch.data(), static_cast<int>(s->scratch.size()));
    s->drawn.clear();
    for (const Split& split : g->splits) {
        if (!split.draw_env.dfe)
            continue;
        Split drawn = split;
        drawn.texture = sv->vram_texture(split.texture, g->index);
        s->drawn.push_back(drawn);
    }
    // The table has no draw_splits when it was given its own draw_split without one; the batches
    // then go singly.
    if (sv->draw_splits) {
        sv->draw_splits(s->drawn.data(), static_cast<int>(s->drawn.size()));
        return;
    }
    for (const Split& split : s->drawn)
        sv->draw_split(&split);
}

int vorl_smooth_draw_between(float t)
{
    if (!frame_pair_usable(t))
        return 0;
    SmoothState* s = smooth_state();
    const SmoothServices* sv = smooth_services();
    const SmoothRecord* newer = smooth_current();
    const SmoothRecord* older = smooth_older();
    // The match depends on the older record, so further images in the same wait reuse it.
    if (!s->match_valid || s->match_sequence != older->sequence) {
        smooth_build_match(older, &s->match);
        s->match_sequence = older->sequence;
        s->match_valid = 1;
    }
    // While this is set, a nested call is refused and vorl_smooth_frame_begin leaves the records
    // alone, so it must be cleared before returning.
    s->between = 1;
    sv->begin_frame();
    for (const SmoothEvent& ev : newer->events) {
        if (ev.kind < 0)
            sv->clear_rect(ev.x, ev.y, ev.w, ev.h, ev.r, ev.g, ev.b);
        else if (ev.kind < newer->group_count)
            draw_group(older, newer, &newer->groups[ev.kind], t);
    }
    sv->present_frame();
    sv->draw_hook();
    sv->swap_window();
    sv->set_screen_viewport();
    s->between = 0;
    return 1;
}
