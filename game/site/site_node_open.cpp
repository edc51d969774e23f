// The node-open animation after the heroine's select animation: the highlighted node's
// plate flies out along a curve while it morphs into a cube, then plays one of five
// effects (two that accept the node, three that refuse it) with sparks and shards.
#include <algorithm>

#include "base/int_wrap.h"
#include "console/geom/geom.h"
#include "game/system/random.h"
#include "game/registry/game_impls.gen.h"
#include "game/site/site_scene.h"
#include "game/sound/sound_effects.h"

namespace {

// Moves a chosen node through three stages that share state held in game memory. The start hides
// the cell's own model, builds a separate opening model, lays a three-point curve and begins the
// plate-to-cube morph. The approach advances along that curve once per call, then sets the phase
// to 255 and loads the frame timer for the variant. The effect counts the timer down, dispatches
// on the variant and closes through end_effect. The ring uses the same morph state, so it is saved
// before a morph here and restored afterwards.
constexpr int kVariants = 5;
constexpr int kShapeVertices = 8;
constexpr int kNormals = 6;
constexpr int kSparks = 20;
constexpr u8 kOpening = 255;
constexpr s16 kTurnStep = 45, kRefuseTurn = 91;
constexpr int kSparkMargin = 100;
constexpr int kFrames[kVariants] = {21, 31, 25, 22, 63};

GameModel& opening(int k = 0) { return g_site_node_models[kSiteOpenModel + k]; }
s32& variant() { return game_var<s32>(VAR_g_site_open_anim); }
s32& phase() { return game_var<s32>(VAR_g_site_open_phase); }
s32& timer() { return game_var<s32>(VAR_g_site_open_timer); }
u8& node_opening() { return game_var<u8>(VAR_g_site_node_opening); }
u8& shards_on() { return game_var<u8>(VAR_g_site_open_shards_on); }
double& path_t() { return *reinterpret_cast<double*>(arena_at(VAR_g_site_open_path_t)); }
SVECTOR* node_verts() { return game_ptr<SVECTOR>(VAR_g_site_open_node_verts); }

// A variant beyond the five plays the first one's approach and then ends.
int table_variant() { return variant() >= 0 && variant() < kVariants ? variant() : 0; }
double path_length() { return game_ptr<double>(VAR_g_site_open_path_len)[table_variant()]; }

// The key holds the level in its high half and the cell in its low half: 0x00020005 is level 2,
// cell 5.
int open_level() { return game_var<s32>(VAR_g_site_open_cell) >> 16; }
int open_cell() { return game_var<s32>(VAR_g_site_open_cell) & 0xFFFF; }

// R: the turn about the vertical axis by the site's rotation, then the point put on the
// current level.
SitePoint on_level(SitePoint p)
{
    MATRIX m;
    const SVECTOR turn {0, static_cast<s16>(site_column_of(site_rotation()) * 512), 0, 0};
    RotMatrix(&turn, &m);
    const s32 v[3] = {p.x, p.y, p.z};
    s32 out[3];
    // Matrix entries are fixed point with 4096 as 1.0, hence the shift by 12. The products are
    // summed in 64 bits and then cut to 32, so large coordinates wrap in a defined way. At 45
    // degrees an entry is about 2896, and 2896 * 1000 >> 12 gives 707.
    for (int r = 0; r < 3; r++)
        out[r] =
            base_wrap32(int64_t {m.m[r][0]} * v[0] + int64_t {m.m[r][1]} * v[1] + int64_t {m.m[r][2]} * v[2]) >> 12;
    return {out[0], base_wrap32(int64_t {out[1]} - int64_t {kSiteLevelHeight} * site_level()), out[2]};
}

// R applied to a step in x and z only.
SitePoint turned_step(SitePoint p)
{
    // on_level also takes the level's height off y. A step is a movement and not a place, so that
    // y is thrown away.
    const SitePoint t = on_level({p.x, 0, p.z});
    return {t.x, 0, t.z};
}

CurvePoint curve_point(SitePoint p) { return {double(p.x), double(p.y), double(p.z)}; }

void set_curve(SitePoint a, SitePoint b, SitePoint c)
{
    CurvePoint* points = game_ptr<CurvePoint>(VAR_g_bezier_points);
    points[0] = curve_point(a);
    points[1] = curve_point(b);
    points[2] = curve_point(c);
    bezier_weight_points(3, points, game_ptr<CurvePoint>(VAR_g_bezier_coeffs));
}

void place_on_curve(double t)
{
    CurvePoint p;
    bezier_eval(3, game_ptr<CurvePoint>(VAR_g_bezier_coeffs), &p, t);
    model_place(opening(), s32(p.x), s32(p.y), s32(p.z));
    opening().rotation.vy = static_cast<s16>(site_column_of(site_rotation()) * 512);
    model_update_matrix(&opening());
}

void place_model(GameModel& m, SitePoint p)
{
    model_place(m, p.x, p.y, p.z);
    model_update_matrix(&m);
}

void spin(GameModel& m, s16 by)
{
    m.rotation.vy = static_cast<s16>(m.rotation.vy + by);
    m.rotation.vz = static_cast<s16>(m.rotation.vz + by);
    model_update_matrix(&m);
}

SitePoint world_position(GameModel& m)
{
    MATRIX lw, ls;
    GsGetLws(&m.coord, &lw, &ls);
    return {lw.t[0], lw.t[1], lw.t[2]};
}

// The opening model's vertices from the node shape, through the checked conversion.
void write_vertices()
{
    if (const u32* object = opening().object.tmd)
        for (int k = 0; k < kShapeVertices; k++)
            tmd_set_vertex(k, &node_verts()[k], object);
}

void write_normals()
{
    const SVECTOR* normals = game_ptr<SVECTOR>(VAR_g_site_open_node_normals);
    if (const u32* object = opening().object.tmd)
        for (int k = 0; k < kNormals; k++)
            tmd_set_normal(k, &normals[k], object);
}

// The morph begins from whatever node_verts holds, so the starting shape must be there first. The
// mode mark keeps the ring's update from applying these steps to its own vertices.
void start_morph(uint32_t target, int frames)
{
    morph_start(game_ptr<SVECTOR>(target), node_verts(), frames, kShapeVertices);
    morph_mode() = kMorphNodeOpen;
}

void step_morph()
{
    // The mode is tested as well as the count because the ring's morphs use the same counter, and
    // their steps must not reach these vertices.
    if (interp_steps_left() > 0 && morph_mode() == kMorphNodeOpen) {
        morph_step(node_verts());
        write_vertices();
    }
}

// With false, node_opening keeps the 255 that the start gave it; the two accepting variants end
// that way.
void finish(bool node_shows_again)
{
    phase() = 0;
    site_end_request();
    if (node_shows_again)
        node_opening() = 0;
}

// Draws a line from the source to a point near the site's middle. A random wave value comes off
// each coordinate and the shift shrinks the rest: x 1500, wave value 200 and shift 8 give 1300 >>
// 8 = 5.
void spark(SiteLine& s, SitePoint from, int shift)
{
    const u32* waves = game_ptr<u32>(VAR_g_ring_wave_table);
    const s32 w1 = static_cast<s32>(waves[game_rand() % kSiteWaveEntries]);
    const s32 w2 = static_cast<s32>(waves[game_rand() % kSiteWaveEntries]);
    const s32 w3 = static_cast<s32>(waves[game_rand() % kSiteWaveEntries]);
    const SitePoint a = on_level(from);
    const SitePoint b =
        on_level({s16((from.x - w1) >> shift), s16((from.y - w2) >> shift), s16((from.z - w3) >> shift)});
    ScreenPoint pa, pb;
    site_line_place(s, a, b, &site_root().coord, &pa, &pb);
    // The source end is red with a random amount of green. The far end is black, which adds
    // nothing in additive drawing, so the line fades out.
    s.line = GsGLINE {kModelAdditive, pa.x, pa.y, pb.x, pb.y, 255, static_cast<u8>(game_rand()), 0, 0, 0, 0};
    if (!screen_point_outside(&pa, kSparkMargin))
        GsSortGLine(&s.line, &site_ot(), kSiteDepth);
}

void sparks(SitePoint from, int count, int shift)
{
    for (int k = 0; k < count; k++)
        spark(g_site_open_lines[k], from, shift);
}

SitePoint burst_point()
{
    s16 p[3];
    std::memcpy(p, arena_at(VAR_g_site_open_burst_pos), sizeof p);
    return {p[0], p[1], p[2]};
}

void accept_fly(int frame)
{
    // Frames count from 1 and path points from 0, so frames 1 to 10 use points 0 to 9. From frame
    // 11 the model leaves point 9 by a fixed step per frame.
    if (frame <= 10) {
        place_model(opening(), on_level(site_point_at(VAR_g_site_open_anim0_path, frame - 1)));
    } else {
        const SitePoint step = turned_step({20, 0, 150});
        GameModel& m = opening();
        m.coord.coord.t[0] -= step.x;
        m.coord.coord.t[2] -= step.z;
        spin(m, kTurnStep);
    }
    if (frame == 10)
        snd_play_sfx(kSfxNodeOpenSpin);
    if (frame == 12)
        snd_play_sfx(kSfxNodeOpenSpinEnd);
}

// Shard 0 takes over the opening model's own slot, so whatever is needed from the cube must be
// read before this call. Point 14 is where the cube stopped at frame 15.
void build_shards()
{
    const SitePoint at = on_level(site_point_at(VAR_g_site_open_anim1_path, 14));
    for (int k = 0; k < 4; k++) {
        GameModel& m = opening(k);
        site_model_build(m, g_site_open_shard_tmds[k], &site_root().coord);
        m.object.attribute = kModelAdditive;
        place_model(m, at);
    }
    shards_on() = 1;
}

void accept_burst(int frame)
{
    if (frame <= 15) {
        place_model(opening(), on_level(site_point_at(VAR_g_site_open_anim1_path, frame - 1)));
        spin(opening(), kTurnStep);
        if (frame >= 11 && frame <= 14) {
            step_morph();
            if (interp_steps_left() <= 0 && morph_mode() == kMorphNodeOpen)
                site_restore_interp();
        }
    }
    if (frame == 19) {
        snd_play_sfx(kSfxNodeOpenShards);
        // The position is saved before build_shards replaces the cube. The sparks of frames 20 and
        // 21 start from it while model 0 is already moving away as a shard.
        const SitePoint w = world_position(opening());
        const s16 p[3] = {static_cast<s16>(w.x), static_cast<s16>(w.y), static_cast<s16>(w.z)};
        std::memcpy(arena_at(VAR_g_site_open_burst_pos), p, sizeof p);
        build_shards();
    }
    if (frame >= 20) {
        for (int k = 0; k < 4; k++) {
            const SitePoint step = turned_step(site_point_at(VAR_g_site_open_shard_steps, k));
            GameModel& m = opening(k);
            m.coord.coord.t[0] -= step.x;
            m.coord.coord.t[2] -= step.z;
            spin(m, kTurnStep);
        }
    }
    if (frame == 21)
        snd_play_sfx(kSfxNodeOpenBurst);
    if (frame == 20 || frame == 21)
        sparks(burst_point(), kSparks, 8);
}

void refuse_flash(int frame)
{
    GameModel& m = opening();
    if (frame <= 19)
        spin(m, kRefuseTurn);
    if (frame == 13) {
        // The start covered this picture and its colours with the cursor's. The upload brings the
        // picture back before the icon's colours go over its colour table.
        u32* open = site_tim(VAR_g_node_open_tim);
        tim_upload(open);
        // The icon's colours onto the opening picture's colour table.
        const u8* c = site_cell(open_level(), open_cell());
        if (const u32* icon = site_icon_tim(site_cell_icon(c)))
            site_move_picture(icon, open, true);
        write_normals();
        snd_play_sfx(kSfxNodeOpenShow);
    }
    if (frame >= 14 && frame <= 19)
        sparks(world_position(m), 5, 7);
    if (frame >= 20)
        model_hide(m);
}

void refuse_return(int frame)
{
    if (frame == 10 || frame == 14)
        snd_play_sfx(kSfxNodeRefused);
    if (frame == 16) {
        SitePoint home = site_point_at(VAR_g_site_node_positions, open_cell());
        home.y += 100;
        set_curve(on_level(world_position(opening())), on_level(site_point32_at(VAR_g_site_open_path_mid, 3)),
                  on_level(home));
    }
    // Dividing by 6.0 keeps the fraction: frame 17 gives 0 and frame 22, the last, gives 5/6. An
    // integer division would hold t at 0.
    if (frame >= 17)
        place_on_curve((frame - 17) / 6.0);
}

void refuse_fade(int frame)
{
    if (frame == 10 || frame == 14 || frame == 18 || frame == 22)
        snd_play_sfx(kSfxNodeRefused);
    if (frame >= 27)
        model_hide(opening());
    if (frame == 32)
        snd_play_sfx(kSfxNodeRefusedFade);
}

void end_effect()
{
    switch (variant()) {
    case 0: finish(false); break;
    case 1:
        finish(false);
        shards_on() = 0;
        break;
    case 2:
    case 4:
        finish(true);
        snd_play_sfx(kSfxUnlock);
        break;
    case 3:
        finish(true);
        game_var<s32>(VAR_g_site_open_step) = 0;
        break;
    default: finish(true); break;
    }
}

} // namespace

void node_open_anim_start_impl(void)
{
    const int level = std::clamp<int>(game_var<s16>(VAR_g_site_sel_level), 0, site_levels() - 1);
    const int cell = std::clamp<int>(game_var<s16>(VAR_g_site_sel_col), 0, kSiteCells - 1);
    game_var<s32>(VAR_g_site_open_cell) = site_cell_key(level, cell);
    shards_on() = 0;
    variant() = game_var<s32>(VAR_g_node_select_anim_set);
    const u8* c = site_cell(level, cell);
    // A cell without a node ends the request before the site is marked busy or the morph state is
    // saved, so nothing has to be undone.
    if (site_cell_node(c) < 0) {
        site_end_request();
        return;
    }
    DrawSync(0);
    GameModel* node = site_cell_model(c);
    const SitePoint from = node ? world_position(*node) : SitePoint {};
    if (node)
        model_hide(*node);

    GameModel& m = opening();
    site_model_build(m, arena_at(VAR_g_node_open_tmd), &site_root().coord);
    const SitePoint at = site_point_at(VAR_g_site_node_positions, cell);
    model_place(m, at.x, at.y - kSiteLevelHeight * level + 100, at.z);
    m.object.attribute = kModelAdditive;
    // This is 22.5 degrees plus 45 for each column, the low three bits of the cell: cell 9 is
    // column 1 and gives 768.
    m.rotation.vy = static_cast<s16>(256 + 512 * (cell & 7));
    model_update_matrix(&m);
    u32* cursor = site_tim(VAR_g_node_cursor_tim);
    u32* open = site_tim(VAR_g_node_open_tim);
    site_move_picture(cursor, open, false);
    site_move_picture(cursor, open, true);

    const int v = table_variant();
    set_curve(on_level(from), on_level(site_point32_at(VAR_g_site_open_path_mid, v)),
              on_level(site_point32_at(VAR_g_site_open_path_end, v)));
    site_save_interp();
    // The plate must be in node_verts before start_morph, which takes it as the starting shape,
    // and the ring's morph must be saved before that call replaces it.
    std::memcpy(node_verts(), arena_at(VAR_g_site_open_shape_plate), kShapeVertices * sizeof(SVECTOR));
    write_vertices();
    // One step fewer than the path's length lets the cube form before the flight ends.
    start_morph(VAR_g_site_open_shape_cube, static_cast<int>(path_length()) - 1);
    node_opening() = kOpening;
    path_t() = 0.0;
    site_busy() = kSiteBusy;
    phase() = 0;
}

// t counts from 0 up to and including the length, so a length of 10 places the model 11 times and
// the twelfth call begins the effect.
void node_open_anim_approach_impl(void)
{
    DrawSync(0);
    double& t = path_t();
    const double length = path_length();
    if (t <= length) {
        step_morph();
        // A length of zero would divide 0 by 0, so the model goes straight to the curve's end.
        place_on_curve(length > 0 ? t / length : 1.0);
        t += 1.0;
        return;
    }
    // Restoring comes before the variant check, so the ring gets its morph back even when there is
    // no effect to play.
    site_restore_interp();
    if (variant() < 0 || variant() >= kVariants) {
        finish(true);
        return;
    }
    phase() = 255;
    timer() = kFrames[variant()];
    switch (variant()) {
    case 0:
        game_var<s32>(VAR_g_site_open_step) = 10;
        snd_play_sfx(kSfxNodeOpenStep);
        break;
    case 1:
        game_var<s32>(VAR_g_site_open_step) = 15;
        snd_play_sfx(kSfxNodeOpenStep);
        // The burst runs a second morph, from cube to point, so the state is saved again;
        // accept_burst restores it at the last step.
        site_save_interp();
        start_morph(VAR_g_site_open_shape_point, 4);
        break;
    case 3: game_var<s32>(VAR_g_site_open_step) = 0; break;
    default: break;
    }
    write_normals();
}

void node_open_anim_effect_impl(void)
{
    DrawSync(0);
    if (variant() < 0 || variant() >= kVariants) {
        finish(true);
        return;
    }
    // Frames count from 1; the timer holds the frames left.
    const int frame = base_wrap32(int64_t {kFrames[variant()]} - timer() + 1);
    switch (variant()) {
    case 0: accept_fly(frame); break;
    case 1: accept_burst(frame); break;
    case 2: refuse_flash(frame); break;
    case 3: refuse_return(frame); break;
    default: refuse_fade(frame); break;
    }
    if (console_add(timer(), -1) <= 0)
        end_effect();
}
