// The prompt after a site's ending media: go on to the other site or stay. Two answers,
// a cursor of eight frames, a flash now and then, a strip that cycles and a turning ring;
// the prompt runs at half the frame rate.
#include "game/gfx/poly_sprite.h"
#include "game/system/random.h"
#include "game/registry/game_impls.gen.h"
#include "game/site/site_special.h"
#include "game/sound/sound_effects.h"

namespace {

constexpr int kCursorFrames = 8;
constexpr int kFixed = 8; // the two fixed sprites follow the cursor's frames
constexpr s16 kAnswerY[2] = {88, 152};
constexpr int kFlashFrames = 180;
constexpr int kFlashEdge = 16;
constexpr int kFlashOdds = 500;
constexpr int kStripSteps = 4;
constexpr int kStripFramesPerStep = 4;
constexpr s32 kChangeSite = 3;

// The ring turns beside the chosen answer; its picture is the corner of picture 31's
// texture page (768, 256) at the picture's own rows.
PolySprite ring_sprite()
{
    PolySprite p {};
    p.tpage = static_cast<u16>(GetTPage(0, 0, 768, 256));
    p.clut = static_cast<u16>(GetClut(0, 488));
    p.scalex = p.scaley = kScaleOne;
    p.w = p.h = 16;
    p.v = 408 - 256;
    p.r = p.g = p.b = kColourAsDrawn;
    return p;
}

// Brightness of the flash `t` frames into its 180.
int flash_level(int t)
{
    if (t < kFlashEdge)
        return 8 * (t + 1);
    if (t >= kFlashFrames - kFlashEdge)
        return 8 * (kFlashFrames - t);
    return 128;
}

struct Prompt {
    int choice = 0;
    int frame = 0;
    int flash = -1; // frames into the flash, -1 when none runs
    PolySprite ring = ring_sprite();
};

void draw(Prompt& p)
{
    GsSPRITE* sprites = special_sprites(VAR_g_site_prompt_sprites);
    GsSPRITE& cursor = sprites[(p.frame / 2) % kCursorFrames];
    cursor.y = kAnswerY[p.choice];
    GsSortSprite(&cursor, special_ot(), 4);

    if (p.flash < 0 && game_rand() % kFlashOdds == 0)
        p.flash = 0;
    if (p.flash >= 0) {
        GsSPRITE& flash = *special_sprites(VAR_g_site_prompt_flash_sprite);
        special_sprite_colour(flash, flash_level(p.flash));
        GsSortSprite(&flash, special_ot(), 5);
        if (++p.flash >= kFlashFrames)
            p.flash = -1;
    }
    for (int k = 0; k < 2; k++)
        GsSortSprite(&sprites[kFixed + k], special_ot(), 5);
    GsSPRITE* strip = special_sprites(VAR_g_site_prompt_strip_sprites);
    const int step = (p.frame / kStripFramesPerStep) % kStripSteps;
    GsSortSprite(&strip[step], special_ot(), 6);
    GsSortSprite(&strip[(step + 2) % kStripSteps], special_ot(), 6);

    p.ring.x = static_cast<s16>(cursor.x - 24);
    p.ring.y = static_cast<s16>(kAnswerY[p.choice]);
    p.ring.rotation.vz = static_cast<s16>((16 * p.frame) % 4096);
    sprite_sort_rotated(&p.ring, special_ot(), 4);
}

} // namespace

s32 site_change_prompt_run_impl(void)
{
    tim_load_file_at(31, 768, 408, 0, 488);
    special_clear_half(0);
    Prompt p;
    for (;; p.frame++) {
        gfx_frame_begin();
        pad_read_command();
        const s16 c = pad_command();
        if (pad_cmd_up(c) || pad_cmd_down(c)) {
            snd_play_sfx(kSfxMove);
            p.choice = pad_cmd_up(c) ? 0 : 1;
        } else if (c == kCmdCircle) {
            snd_play_sfx(kSfxConfirm);
            special_clear_half(0);
            return p.choice == 1 ? kChangeSite : 0;
        }
        draw(p);
        special_frame_end(2);
    }
}
