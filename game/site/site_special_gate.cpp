// The gate scene: the gate's picture gathers from 44 fragments flying in over a noise
// texture, a flyer carries it onto the turning gate, and the gate opened counts. Its 3D
// part (the gate's root with one orbit model per gate opened, the flyer and two fixed
// models) is drawn every frame by gate_models_update.
#include <algorithm>

#include "game/gfx/poly_sprite.h"
#include "game/system/random.h"
#include "game/registry/game_impls.gen.h"
#include "game/site/site_scene.h"
#include "game/site/site_special.h"
#include "game/sound/sound_effects.h"

namespace {

// Runs two cooperating halves in one frame loop: run_stage steps the 2D side through its stages,
// and gate_models_update moves and draws the models. They meet in game variables. run_stage sets
// fly_pending once the picture is whole, fly clears it when the flyer lands, and run_stage raises
// gate_level in the frame after. gate_models_init has to come first, since it builds the models
// and projects the screen point the fragments gather around. Nothing here resets gate_level, so a
// run starts from the count it finds.
constexpr int kFragments = 44;
constexpr int kFragmentColumns = 4;
constexpr int kFragmentMoves = 4;
constexpr int kGates = 4; // orbit models, and gates that can open
constexpr int kColumns = 30;
constexpr int kFlyFrames = 60;
constexpr int kBlinkFrames = 20;
constexpr int kGateLight = 2;
constexpr s16 kTurnStep = 22;

// VRAM places (x in 16-bit units). The gate picture holds two variants of each 8 x 8
// fragment side by side; the fragments gather in their texture cells, and the picture
// they form is kept at (896, 88).
constexpr int kPictureX = 448, kPictureY = 256, kVariantX = 8;
// A cell of 8 texels in 4-bit colour is 2 VRAM units wide, so four columns and eleven rows fill 8
// x 88 units from here.
constexpr int kCellsX = 480, kCellsY = 256;
constexpr int kKeptX = 896, kKeptY = 88;
constexpr int kNoiseX = 384, kNoiseY = 256, kNoiseW = 56, kNoiseH = 256;
constexpr int kNoiseSourceX = 448, kNoiseSourceY = 328, kNoiseSources = 6;
constexpr int kPromptX = 512, kPromptY = 256, kPromptCentre = 160;

enum Stage { kAssemble, kPictureDone, kFlying, kOpen };

// ---- The 3D part ----

GameModel g_root;
GameModel g_orbit[kGates];
GameModel g_flyer;
GameModel g_fixed[2];

s16& fly_pending() { return game_var<s16>(VAR_g_gate_fly_pending); }
// Zero makes the next update call start_flight; 255 means the path is ready, even while
// fly_pending still holds the flyer back.
u8& fly_started() { return game_var<u8>(VAR_g_gate_fly_started); }
double& fly_time() { return *reinterpret_cast<double*>(arena_at(VAR_g_gate_fly_time)); }
s16& gate_level() { return game_var<s16>(VAR_g_gate_level); }

void build(GameModel& m, void* tmd, GsCOORDINATE2* parent)
{
    site_model_build(m, tmd, parent);
    m.coord.coord.t[0] = m.coord.coord.t[1] = m.coord.coord.t[2] = 0;
}

void place(GameModel& m, s32 x, s32 y, s32 z)
{
    m.coord.coord.t[0] = x;
    m.coord.coord.t[1] = y;
    m.coord.coord.t[2] = z;
    // A cleared flag marks the matrix as out of date, so the new translation is taken up when it
    // is next computed.
    m.coord.flag = 0;
}

constexpr u32 kHidden = 0x80000000u;
void hide(GameModel& m) { m.object.attribute |= kHidden; }
void show(GameModel& m) { m.object.attribute &= ~kHidden; }

void sort(GameModel& m)
{
    model_update_matrix(&m);
    model_sort(&m, *gfx_ot(game_var<s32>(VAR_g_frame_buffer_index)));
}

s16 root_turn() { return g_root.rotation.vy; }

// The root's turn (in sixteenths of a turn) at which the flyer of gate `level` lands;
// a level outside the table's four lands at any turn.
bool at_landing_turn(int level)
{
    if (level < 0 || level >= kGates)
        return true;
    s32 angle;
    std::memcpy(&angle, arena_at(VAR_g_gate_level_angles) + 4 * level, sizeof angle);
    // 4096 units are a full turn, so a turn of 800 is in sixteenth 3. At 22 units a frame the root
    // stays in one sixteenth for 11 or 12 frames, which is why an exact match is not stepped over.
    return root_turn() / 256 == angle;
}

void start_flight()
{
    show(g_flyer);
    fly_started() = 255;
    fly_time() = 0.0;
    MATRIX lw, ls;
    // The matrix has to be current before GsGetLws, because lw.t becomes the start of the curve.
    // The path bends towards the world origin and ends at the gate's centre.
    model_update_matrix(&g_flyer);
    GsGetLws(&g_flyer.coord, &lw, &ls);
    CurvePoint* points = game_ptr<CurvePoint>(VAR_g_bezier_points);
    points[0] = {double(lw.t[0]), double(lw.t[1]), double(lw.t[2])};
    points[1] = {0.0, 0.0, 0.0};
    points[2] = {double(game_var<s16>(VAR_g_gate_center_x)), double(game_var<s16>(VAR_g_gate_center_y)),
                 double(game_var<s16>(VAR_g_gate_center_z))};
    bezier_weight_points(3, points, game_ptr<CurvePoint>(VAR_g_bezier_coeffs));
    sort(g_flyer);
}

void fly()
{
    // The curve is evaluated for times 0/60 to 59/60. After that the flyer keeps its last place
    // and is still sorted each frame until the root reaches the landing turn.
    if (fly_time() < kFlyFrames) {
        CurvePoint p;
        bezier_eval(3, game_ptr<CurvePoint>(VAR_g_bezier_coeffs), &p, fly_time() / kFlyFrames);
        place(g_flyer, static_cast<s32>(p.x), static_cast<s32>(p.y), static_cast<s32>(p.z));
        fly_time() += 1.0;
    }
    sort(g_flyer);
    if (fly_time() < kFlyFrames || !at_landing_turn(gate_level()))
        return;
    hide(g_flyer);
    const int level = gate_level();
    if (level >= 0 && level < kGates) {
        // gate_level has not been raised yet, so the loop in gate_models_update left this model
        // out. Sorting it here makes it appear in the landing frame itself.
        show(g_orbit[level]);
        sort(g_orbit[level]);
    }
    fly_pending() = 0;
    fly_started() = 0;
}

// The gate picture's texture moves once every 64 units of the root's turn.
void scroll_with_turn()
{
    u8& done = game_var<u8>(VAR_g_gate_scroll_done);
    // The done flag limits the scroll to one per period. Turns 0, 22, 44, 66, 88, 110 scroll at 44
    // and 110 only. A turn step above 32 could jump over a half period and lose a scroll.
    if (root_turn() & 0x20) {
        if (done == 0)
            gate_scroll_texture();
        done = 1;
    } else {
        done = 0;
    }
}

// ---- The 2D part ----

struct Fragment {
    bool placed = false;
    int moves = 0;
    s32 x = 0, y = 0, tx = 0, ty = 0;
    GsSPRITE sprite {};
};

struct Gate {
    int stage = kAssemble;
    int frame = 0;
    int stage_frame = 0;
    int placed = 0;
    Fragment fragments[kFragments];
    PolySprite noise[2];
    PolySprite kept[2];
    bool last_gate = false;
};

PolySprite flat(u16 tpage, u16 clut, int x, int y, int w, int h, int u, int v, u32 attribute)
{
    PolySprite p {};
    p.attribute = attribute;
    p.tpage = tpage;
    p.clut = clut;
    p.scalex = p.scaley = kScaleOne;
    p.x = static_cast<s16>(x);
    p.y = static_cast<s16>(y);
    p.w = static_cast<u16>(w);
    p.h = static_cast<u16>(h);
    p.u = static_cast<u8>(u);
    p.v = static_cast<u8>(v);
    p.r = p.g = p.b = kColourAsDrawn;
    return p;
}

void move(int x, int y, int w, int h, int to_x, int to_y)
{
    RECT r = {static_cast<s16>(x), static_cast<s16>(y), static_cast<s16>(w), static_cast<s16>(h)};
    MoveImage(&r, to_x, to_y);
    // Waiting here lets callers chain copies where one reads or overwrites what another has
    // written.
    DrawSync(0);
}

void set_up(Gate& g)
{
    gate_models_init();
    tim_load_file_at(25, kPictureX, kPictureY, 320, 329);
    GsSPRITE& prompt = special_sprites(VAR_g_gate_sprites)[5];
    const s32 width = font_render_string(game_ptr<char>(VAR_g_str_press_any_button), kPromptX, kPromptY, 0, 0);
    prompt.x = static_cast<s16>(kPromptCentre - width / 2);
    const u16 cells_page = GetTPage(0, 0, kPictureX, kPictureY);
    const u16 clut = GetClut(320, 329);
    for (int f = 0; f < kFragments; f++) {
        GsSPRITE& s = g.fragments[f].sprite;
        s.tpage = cells_page;
        // The cells start 32 VRAM units into the texture page, which is 128 texels in 4-bit
        // colour. Fragment 5 (column 1, row 1) gets u 136 and v 8.
        s.u = static_cast<u8>((kCellsX - kPictureX) * 4 + 8 * (f % kFragmentColumns));
        s.v = static_cast<u8>(kCellsY - kPictureY + 8 * (f / kFragmentColumns));
        s.w = s.h = 8;
        s.cx = 320;
        s.cy = 329;
        s.r = s.g = s.b = kColourAsDrawn;
        s.scalex = s.scaley = kScaleOne;
    }
    const u16 noise_page = GetTPage(2, 1, kNoiseX, kNoiseY);
    // The noise page is 16-bit colour, so one texel is one VRAM unit and no clut is needed. The
    // strips read u 0 to 31 and 24 to 55, which together span the 56 units of the noise area.
    g.noise[0] = flat(noise_page, 0, 0, 0, 32, 240, 0, 0, 0x40000000u);
    g.noise[1] = flat(noise_page, 0, 288, 0, 32, 240, 24, 0, 0x40800000u);
    const u16 kept_page = GetTPage(0, 0, kKeptX, 0);
    g.kept[0] = flat(kept_page, clut, 96, 76, 32, 88, 0, kKeptY, 0);
    g.kept[1] = flat(kept_page, clut, 192, 76, 32, 88, 0, kKeptY, 0x800000u);
    RECT cells = {kCellsX, kCellsY, 2 * kFragmentColumns, 8 * (kFragments / kFragmentColumns)};
    MoveImage(&cells, kKeptX, kKeptY); // the kept picture starts as the empty cells do
    // The clear must follow the copy above, or the kept picture would start as zeros.
    ClearImage(&cells, 0, 0, 0);
    DrawSync(0);
}

// Every 8 x 32 block of the noise area takes one of six random columns of the picture.
void fill_noise()
{
    for (int y = kNoiseY; y < kNoiseY + kNoiseH; y += 32)
        for (int x = kNoiseX; x < kNoiseX + kNoiseW; x += 8)
            move(kNoiseSourceX + 8 * (game_rand() % kNoiseSources), kNoiseSourceY, 8, 32, x, y);
}

// A fragment not placed yet, each of the 44 once.
int pick_fragment(const Gate& g)
{
    // Counts only unplaced fragments: with 0 and 1 placed, n = 1 skips 2 and returns 3. The caller
    // must keep placed below 44, or the modulus would be zero.
    int n = game_rand() % (kFragments - g.placed);
    for (int f = 0; f < kFragments; f++)
        if (!g.fragments[f].placed && n-- == 0)
            return f;
    return -1;
}

void place_fragment(Gate& g)
{
    const int f = pick_fragment(g);
    if (f < 0)
        return;
    Fragment& fr = g.fragments[f];
    const int col = f % kFragmentColumns, row = f / kFragmentColumns;
    const int variant = game_rand() % 2;
    // Only now does the fragment's cell receive its pixels. Fragment 5 with variant 1 is copied
    // from (458, 264) to (482, 264).
    move(kPictureX + 2 * col + kVariantX * variant, kPictureY + 8 * row, 2, 8, kCellsX + 2 * col, kCellsY + 8 * row);
    fr.placed = true;
    fr.x = game_rand() % 312;
    fr.y = game_rand() % 232;
    // Subtracting 16 and 44, half of the 32 x 88 picture, centres it on the flyer's projected
    // origin.
    fr.tx = game_var<s16>(VAR_g_gate_obj_screen_x) + col * 8 - 16;
    fr.ty = game_var<s16>(VAR_g_gate_obj_screen_y) + row * 8 - 44;
    g.placed++;
}

// Placed fragments fly a quarter of the way a frame for four frames; true when all 44
// have arrived.
bool move_fragments(Gate& g)
{
    // Stays false until the last fragment is placed, however many have arrived before.
    bool all = g.placed == kFragments;
    for (Fragment& fr : g.fragments) {
        if (!fr.placed)
            continue;
        if (fr.moves < kFragmentMoves) {
            fr.moves++;
            fr.x += (fr.tx - fr.x) / 4;
            fr.y += (fr.ty - fr.y) / 4;
            if (fr.moves == kFragmentMoves) {
                // Quarter steps alone never arrive: from 0 to 100 they give 25, 43, 57 and 67. The
                // fourth move therefore snaps to the target.
                fr.x = fr.tx;
                fr.y = fr.ty;
            } else {
                all = false;
            }
        }
        fr.sprite.x = static_cast<s16>(fr.x);
        fr.sprite.y = static_cast<s16>(fr.y);
        GsSortFastSprite(&fr.sprite, special_ot(), 1);
    }
    return all;
}

void to_stage(Gate& g, int stage)
{
    g.stage = stage;
    g.stage_frame = 0;
}

// One frame's stage; true when the scene ends with this frame.
bool run_stage(Gate& g, s16 command)
{
    switch (g.stage) {
    case kAssemble:
        // One fragment every second frame places the last one in frame 86. It moves in that frame
        // too and arrives in frame 89, which ends the stage.
        if (g.frame % 2 == 0 && g.placed < kFragments)
            place_fragment(g);
        if (move_fragments(g))
            to_stage(g, kPictureDone);
        return false;
    case kPictureDone:
        // Nothing moves any more, but this call also sorts the fragments, so the picture would
        // vanish without it. The kOpen stage leaves it out.
        move_fragments(g);
        move(kCellsX, kCellsY, 2 * kFragmentColumns, 8 * (kFragments / kFragmentColumns), kKeptX, kKeptY);
        // gate_models_update runs later in this same frame and already starts moving the flyer.
        fly_pending() = 1;
        to_stage(g, kFlying);
        return false;
    case kFlying:
        move_fragments(g);
        // Past the last gate no flyer starts, so none lands: the gate counts as open.
        if (gate_level() >= kGates) {
            fly_pending() = 0;
        } else if (fly_pending() == 0) {
            // Zero here means that fly landed the flyer in the previous frame, so the gate is
            // counted exactly once.
            gate_level()++;
        } else {
            return false;
        }
        // Taken after the increment: opening the gate of level 3 makes the level 4 and sets this.
        g.last_gate = gate_level() >= kGates;
        if (g.last_gate)
            snd_play_sfx(kSfxComplete);
        to_stage(g, kOpen);
        return false;
    default: {
        if (g.last_gate) {
            GsSPRITE* extra = special_sprites(VAR_g_gate_sprites);
            for (int k = 1; k <= 4; k++)
                GsSortSprite(&extra[k], special_ot(), 1);
            for (PolySprite& p : g.kept)
                sprite_sort_poly(&p, special_ot(), 1);
        }
        if ((g.stage_frame / kBlinkFrames) % 2 == 0)
            GsSortFastSprite(&special_sprites(VAR_g_gate_sprites)[5], special_ot(), 0);
        g.stage_frame++;
        // The command matters in this stage alone; during the earlier ones it is read and dropped.
        if (command == 0)
            return false;
        fog_disable();
        return true;
    }
    }
}

} // namespace

void gate_models_init_impl(void)
{
    build(g_root, nullptr, nullptr);
    place(g_root, game_var<s16>(VAR_g_gate_center_x), game_var<s16>(VAR_g_gate_center_y),
          game_var<s16>(VAR_g_gate_center_z));
    for (int i = 0; i < kGates; i++) {
        // The root is the parent, so the orbit positions are relative to it and the models turn
        // with it. Each position record is 8 bytes, of which three s16 values are used.
        build(g_orbit[i], g_gate_model_tmds[i], &g_root.coord);
        s16 at[4];
        std::memcpy(at, arena_at(VAR_g_gate_orbit_pos) + 8 * i, sizeof at);
        place(g_orbit[i], at[0], at[1], at[2]);
        // A quarter turn apart: 0, 1024, 2048 and 3072.
        g_orbit[i].rotation.vy = static_cast<s16>(1024 * i);
        hide(g_orbit[i]);
    }
    build(g_flyer, g_gate_model_tmds[4], nullptr);
    const s32 x = game_rand() % 512 - 160, y = game_rand() % 256 - 120;
    place(g_flyer, x, y, game_var<s32>(VAR_g_gate_obj_start_z));
    hide(g_flyer);
    model_update_matrix(&g_flyer);
    ScreenPoint p;
    model_project_origin(&g_flyer, &p);
    // Kept for place_fragment, so the picture gathers where the flyer will set off. The projection
    // needs the matrix updated just above.
    game_var<s16>(VAR_g_gate_obj_screen_x) = p.x;
    game_var<s16>(VAR_g_gate_obj_screen_y) = p.y;
    build(g_fixed[0], arena_at(VAR_g_gate_fixed_tmd0), nullptr);
    build(g_fixed[1], arena_at(VAR_g_gate_fixed_tmd1), nullptr);
    GsF_LIGHT light = {0, 0, -700, 0x30, 0x30, 0};
    GsSetFlatLight(kGateLight, &light);
    fly_pending() = 0;
    fly_started() = 0;
    fly_time() = 0.0;
    game_var<u8>(VAR_g_gate_scroll_done) = 0;
    tim_upload(game_ptr<u32>(VAR_g_gate_scroll_tim));
    tim_upload(game_ptr<u32>(VAR_g_gate_column_tim));
    RECT image, clut;
    if (!tim_rects(game_ptr<u32>(VAR_g_gate_column_tim), &image, &clut))
        image = RECT {};
    const u32 mode = game_ptr<u32>(VAR_g_gate_column_tim)[1] & 3;
    // A TIM's width is in 16-bit units: 8 units are 32 pixels in 4-bit colour and 16 in 8-bit.
    const int w = image.w * (mode == 0 ? 4 : mode == 1 ? 2 : 1), h = image.h;
    GsSPRITE* columns = game_ptr<GsSPRITE>(VAR_g_gate_column_sprites);
    for (int i = 0; i < kColumns; i++) {
        GsSPRITE& s = columns[i];
        s = GsSPRITE {};
        s.attribute = (mode & 3) << 24;
        s.x = static_cast<s16>(160 - 2 * w);
        // The sprites share one x and are stacked downwards: a height of 8 gives y 4, 12, 20 and
        // so on.
        s.y = static_cast<s16>(i * h + h / 2);
        s.w = static_cast<u16>(w);
        s.h = static_cast<u16>(h);
        s.tpage = GetTPage(static_cast<int>(mode), 0, image.x, image.y);
        // A texture page starts at a multiple of 64 units, so the low six bits are the offset
        // within it, scaled to texels.
        s.u = static_cast<u8>((image.x & 63) * (mode == 0 ? 4 : mode == 1 ? 2 : 1));
        s.v = static_cast<u8>(image.y & 255);
        s.cx = clut.x;
        s.cy = clut.y;
        s.r = s.g = s.b = kColourAsDrawn;
        s.scalex = s.scaley = kScaleOne;
    }
}

void gate_models_update_impl(void)
{
    GsSPRITE* columns = game_ptr<GsSPRITE>(VAR_g_gate_column_sprites);
    GsOT* ot = gfx_ot(game_var<s32>(VAR_g_frame_buffer_index));
    for (int i = 0; i < kColumns; i++)
        GsSortSprite(&columns[i], ot, 700);
    const int level = gate_level();
    if (level != 0) {
        g_root.rotation.vy = static_cast<s16>((g_root.rotation.vy + kTurnStep) % 4096);
        model_update_matrix(&g_root);
        // The level can exceed the number of models, so the loop is capped at the array's size.
        // Showing them again each frame also restores gates opened in earlier runs, which the init
        // hid.
        for (int i = 0; i < std::min(level, kGates); i++) {
            show(g_orbit[i]);
            sort(g_orbit[i]);
        }
    }
    if (level < kGates) {
        // The first update already prepares the flight while fragments are still gathering; fly
        // then waits for fly_pending.
        if (fly_started() == 0)
            start_flight();
        else if (fly_pending() != 0)
            fly();
    }
    scroll_with_turn();
    sort(g_fixed[0]);
    sort(g_fixed[1]);
}

void gate_scroll_texture_impl(void)
{
    RECT image, clut;
    // A width below 2 would leave nothing for the middle copy to move.
    if (!tim_rects(game_ptr<u32>(VAR_g_gate_scroll_tim), &image, &clut) || image.w < 2 || image.h <= 0)
        return;
    // The first column waits in VRAM's last column while the others move left by one.
    move(image.x, image.y, 1, image.h, 1023, 0);
    move(image.x + 1, image.y, image.w - 1, image.h, image.x, image.y);
    // The saved column closes the ring. For an image at x 640 and 16 wide, column 640 ends up at
    // 655. Rows 0 to h - 1 of VRAM column 1023 are overwritten on the way.
    move(1023, 0, 1, image.h, image.x + image.w - 1, image.y);
}

void gate_scene_run_impl(void)
{
    Gate g;
    set_up(g);
    GsSPRITE& background = special_sprites(VAR_g_gate_sprites)[0];
    for (;; g.frame++) {
        pad_read_command();
        const s16 command = pad_command();
        gfx_frame_begin();
        fill_noise();
        GsSortSprite(&background, special_ot(), 0);
        for (PolySprite& p : g.noise)
            sprite_sort_poly(&p, special_ot(), 0);
        // Has to precede gate_models_update, which reads the fly_pending and gate_level set here.
        // The end is acted on only after the frame is finished.
        const bool end = run_stage(g, command);
        gate_models_update();
        site_end_frame();
        if (end)
            return;
    }
}
