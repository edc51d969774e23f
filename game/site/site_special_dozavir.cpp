// The Dozavir node's scene: a picture assembled from the parts the player has collected,
// shown until a pad command, with a blinking "press ANY button".
#include "game/registry/game_impls.gen.h"
#include "game/site/site_special.h"
#include "game/sound/sound_effects.h"

namespace {

// Loads the pictures once, then loops until the pad gives a command. Each frame sorts the sprites
// that shown lets through and finishes with special_frame_end. The collected-parts variable
// decides both which parts appear and whether the complete sound plays, and it is only read here.
// The left screen half is cleared before and after the loop.
constexpr int kSprites = 15;
constexpr int kFirstPart = 6;
// The part bit of sprites 6 to 11.
constexpr s16 kPartBits[6] = {0x08, 0x01, 0x02, 0x04, 0x10, 0x20};
// The six part bits added together. The sound needs exactly this value.
constexpr s16 kAllParts = 63;
constexpr int kStillFrames = 30;
constexpr int kBlinkFrames = 30;
constexpr int kPromptX = 512, kPromptY = 256, kPromptCentre = 136;

struct Load {
    s32 entry, x, y, clut_x, clut_y;
};
constexpr Load kPictures[] = {
    {33, 320, 0, 320, 144},   {37, 344, 0, 320, 144},   {32, 384, 0, 320, 144}, {35, 416, 0, 320, 144},
    {36, 320, 80, 320, 144},  {34, 344, 80, 320, 144},  {38, 448, 0, 448, 112}, {39, 508, 0, 448, 112},
    {41, 320, 256, 320, 416}, {40, 384, 256, 384, 400},
};

bool shown(int k)
{
    if (k < kFirstPart || k >= kFirstPart + 6)
        return true;
    // Sprite 8, for example, tests kPartBits[2], which is 0x02.
    return (game_var<s16>(VAR_g_dozavir_parts) & kPartBits[k - kFirstPart]) != 0;
}

} // namespace

void dozavir_scene_load_impl(void)
{
    for (const Load& p : kPictures)
        tim_load_file_at(p.entry, p.x, p.y, p.clut_x, p.clut_y);
    const s32 width = font_render_string(game_ptr<char>(VAR_g_str_press_any_button), kPromptX, kPromptY, 0, 0);
    GsSPRITE& prompt = *special_sprites(VAR_g_dozavir_press_any);
    // A prompt 100 wide starts at 136 - 50 = 86.
    prompt.x = static_cast<s16>(kPromptCentre - width / 2);
}

void dozavir_scene_run_impl(void)
{
    special_clear_half(0);
    dozavir_scene_load();
    if (game_var<s16>(VAR_g_dozavir_parts) == kAllParts)
        snd_play_sfx(kSfxComplete);
    GsSPRITE* sprites = special_sprites(VAR_g_dozavir_sprites);
    for (int frame = 0;; frame++) {
        gfx_frame_begin();
        bool end = false;
        if (frame >= kStillFrames) {
            pad_read_command();
            end = pad_command() != 0;
        }
        for (int k = 0; k < kSprites; k++)
            if (shown(k))
                GsSortFastSprite(&sprites[k], special_ot(), 1);
        // The prompt shows in frames 30 to 59, is gone in 60 to 89, and returns at 90.
        if (frame >= kStillFrames && ((frame - kStillFrames) / kBlinkFrames) % 2 == 0)
            GsSortFastSprite(special_sprites(VAR_g_dozavir_press_any), special_ot(), 0);
        special_frame_end();
        // Tested after special_frame_end, so the last frame is still completed.
        if (end)
            break;
    }
    special_clear_half(0);
}
