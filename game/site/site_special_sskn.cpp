// The kind-7 node's scene: three pictures of BIN.BIN fade in, the player picks one of two
// answers, the first runs a progress row, and the scene fades out again. Its sprites are
// built from rows of the program's table: 19 plain ones and two that turn.
#include "game/gfx/gfx_core.h"
#include "game/gfx/poly_sprite.h"
#include "game/registry/game_impls.gen.h"
#include "game/site/site_special.h"

namespace {

constexpr int kPlainSprites = 19;
constexpr int kTurningSprites = 2;
constexpr int kFadeFrames = 33;
constexpr int kProgressSteps = 20;
constexpr int kFramesPerStep = 5;
constexpr int kProgressSprites = 5;
constexpr int kProgressY = 196;
constexpr int kFirstMarker = 12, kFirstProgress = 14;
constexpr s16 kMarkerX[2] = {320, 336};

enum Phase { kFadeIn, kChoice, kProgress, kFadeOut, kDone };

// A row of the sprite table: where the sprite goes and what it shows.
struct SpriteRow {
    s16 x, y;
    u16 w, h;
    u8 u, v;
    u16 tpage; // texture page word: its bits 7-8 are the colour mode
    u16 clut; // colour table id
    u16 unused;
};
static_assert(sizeof(SpriteRow) == 16);

SpriteRow row(int k)
{
    SpriteRow r;
    std::memcpy(&r, arena_at(VAR_g_sskn_sprite_defs) + 16 * k, sizeof r);
    return r;
}

struct Scene {
    GsSPRITE plain[kPlainSprites];
    PolySprite turning[kTurningSprites];
    int phase = kFadeIn;
    int frame = 0; // within the phase
    int choice = 0;
    s32 result = 0;
    int angle = 0;
};

void build_sprites(Scene& s)
{
    for (int k = 0; k < kPlainSprites; k++) {
        const SpriteRow r = row(k);
        GsSPRITE& p = s.plain[k];
        sprite_init(&p, r.x, r.y, r.w, r.h, r.tpage, r.u, r.v, static_cast<s16>(gpu_clut_x(r.clut)),
                    static_cast<s16>(gpu_clut_y(r.clut)), static_cast<u32>((r.tpage >> 7) & 3) << 24);
        special_sprite_colour(p, 0);
    }
    for (int k = 0; k < kTurningSprites; k++) {
        const SpriteRow r = row(kPlainSprites + k);
        PolySprite& p = s.turning[k];
        p = PolySprite {};
        p.tpage = r.tpage;
        p.clut = r.clut;
        p.scalex = p.scaley = kScaleOne;
        p.x = r.x;
        p.y = r.y;
        p.w = r.w;
        p.h = r.h;
        p.u = r.u;
        p.v = r.v;
    }
}

void load_pictures()
{
    special_clear_half(0);
    static const struct {
        s32 entry, x, y, clut_y;
    } kPictures[] = {{10, 320, 0, 193}, {11, 384, 0, 194}, {12, 448, 0, 195}};
    for (const auto& p : kPictures)
        tim_load_file_at(p.entry, p.x, p.y, 320, p.clut_y);
}

void set_colours(Scene& s, int plain, int turning)
{
    for (GsSPRITE& p : s.plain)
        special_sprite_colour(p, plain);
    for (PolySprite& p : s.turning)
        p.r = p.g = p.b = static_cast<u8>(turning);
}

void sort_picture(Scene& s)
{
    for (int k = 1; k <= 10; k++)
        GsSortSprite(&s.plain[k], special_ot(), 1);
    GsSortSprite(&s.plain[11], special_ot(), 4);
}

void choose(Scene& s, int choice)
{
    s.choice = choice;
    s.plain[kFirstMarker].x = kMarkerX[choice];
    s.plain[kFirstMarker + 1].x = kMarkerX[1 - choice];
}

void next_phase(Scene& s, int phase)
{
    s.phase = phase;
    s.frame = 0;
}

void run_choice(Scene& s)
{
    pad_read_command();
    const s16 c = pad_command();
    if (pad_cmd_up(c))
        choose(s, 0);
    else if (pad_cmd_down(c))
        choose(s, 1);
    sort_picture(s);
    GsSortSprite(&s.plain[kFirstMarker], special_ot(), 1);
    GsSortSprite(&s.plain[kFirstMarker + 1], special_ot(), 1);
    if (c == kCmdCircle) {
        s.result = s.choice == 0 ? 1 : 0;
        next_phase(s, s.choice == 0 ? kProgress : kFadeOut);
    }
}

// A row of up to five sprites walking right, one 8-pixel step every five frames.
void run_progress(Scene& s)
{
    sort_picture(s);
    const int step = s.frame / kFramesPerStep;
    const int shown = step + 1 < kProgressSprites ? step + 1 : kProgressSprites;
    for (int k = 0; k < shown; k++) {
        GsSPRITE& p = s.plain[kFirstProgress + k];
        p.x = static_cast<s16>(row(kFirstProgress + k).x + 8 * (step - k));
        p.y = kProgressY;
        GsSortSprite(&p, special_ot(), 1);
    }
    if (++s.frame >= kProgressSteps * kFramesPerStep)
        next_phase(s, kFadeOut);
}

void run_phase(Scene& s)
{
    switch (s.phase) {
    case kFadeIn:
        set_colours(s, 4 * s.frame, 2 * s.frame);
        sort_picture(s);
        if (++s.frame >= kFadeFrames) {
            set_colours(s, 128, 64);
            next_phase(s, kChoice);
        }
        break;
    case kChoice: run_choice(s); break;
    case kProgress: run_progress(s); break;
    case kFadeOut:
        set_colours(s, 128 - 4 * s.frame, 64 - 2 * s.frame);
        sort_picture(s);
        if (++s.frame >= kFadeFrames)
            next_phase(s, kDone);
        break;
    default: break;
    }
}

} // namespace

s32 sskn_scene_run_impl(void)
{
    load_pictures();
    Scene s;
    build_sprites(s);
    choose(s, 0);
    while (s.phase != kDone) {
        gfx_frame_begin();
        run_phase(s);
        s.angle = (s.angle + 16) % 4096;
        for (PolySprite& p : s.turning) {
            p.rotation.vz = static_cast<s16>(s.angle);
            sprite_sort_rotated(&p, special_ot(), 3);
        }
        special_frame_end();
    }
    DrawSync(0);
    VSync(0);
    ResetGraph(1);
    GsSwapDispBuff();
    special_clear_half(320);
    pad_read_command(); // the confirming press is not seen again by the site screen
    return s.result;
}
