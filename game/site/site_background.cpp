// The site's background: the heroine's animation frame, which the frame decoder writes
// into VRAM beside the display, shown as a 2 x 2 mosaic of sprites behind the cylinder,
// and its fade-in after a keyword link.
#include <algorithm>

#include "game/site/anim_decoder.h"
#include "game/registry/game_impls.gen.h"
#include "game/site/site_scene.h"

namespace {

constexpr int kTiles = 4;
// The tiles start at texture page corners, 256 apart both ways, which lets every sprite use u = v
// = 0.
constexpr s16 kTileX[kTiles] = {320, 576, 320, 576};
constexpr s16 kTileY[kTiles] = {0, 0, 256, 256};
constexpr int kTileMax = 256;
// A full left tile of 256 and this strip of 64 together cover the 320 pixels of the screen's
// width.
constexpr int kRightTileWidth = 64;
constexpr int kScreenRows = 480;
constexpr int kFadeStep = 10;
constexpr u8 kNeutral = 128;

GsSPRITE* tiles() { return game_ptr<GsSPRITE>(VAR_g_site_bg_sprites); }

void set_colour(u8 level)
{
    for (int i = 0; i < kTiles; i++)
        tiles()[i].r = tiles()[i].g = tiles()[i].b = level;
}

} // namespace

void site_bg_init_impl(void)
{
    for (int i = 0; i < kTiles; i++) {
        GsSPRITE& s = tiles()[i];
        s.attribute = 2u << 24; // 16-bit direct colour
        s.tpage = GetTPage(2, 1, kTileX[i], kTileY[i]);
        s.u = s.v = 0;
    }
    const RECT area {320, 0, 320, kScreenRows};
    ClearImage(&area, 0, 0, 0);
}

void site_draw_background_impl(void)
{
    AnimFrameInfo frame;
    std::memcpy(&frame, arena_at(VAR_g_vorl_anim_frame), sizeof frame);
    // The frame header is loaded data, so its size is held to 0..256, the reach of one texture
    // page, before the tiles are laid out from it.
    const int w = std::clamp<s32>(frame.width, 0, kTileMax);
    const int h = std::clamp<s32>(frame.height, 0, kTileMax);
    const int x = game_var<s16>(VAR_g_site_bg_offset_x) - frame.x + 148;
    const int y = game_var<s32>(VAR_g_site_tilt_offset_y) - frame.y + 304;
    const int left[kTiles] = {x, x + w, x, x + w};
    const int top[kTiles] = {y, y, y + h, y + h};
    const int width[kTiles] = {w, kRightTileWidth, w, kRightTileWidth};
    // The lower tiles take the rows the upper ones leave: a frame 256 high leaves 480 - 256 = 224.
    const int height[kTiles] = {h, h, kScreenRows - h, kScreenRows - h};
    for (int i = 0; i < kTiles; i++) {
        GsSPRITE& s = tiles()[i];
        s.x = static_cast<s16>(left[i]);
        s.y = static_cast<s16>(top[i]);
        s.w = static_cast<u16>(width[i]);
        s.h = static_cast<u16>(height[i]);
        GsSortSprite(&s, &site_ot(), kSiteDepth);
        DrawSync(0);
    }
}

void site_fade_background_impl(void)
{
    s32& timer = game_var<s32>(VAR_g_site_bg_fade_timer);
    s16& level = game_var<s16>(VAR_g_site_bg_fade_level);
    if (timer > 0) {
        // The level may lie outside a byte, so it is clamped for display only. Starting at 178
        // with a timer of 5, the frames show 178, 168, 158, 148 and 138, then neutral 128.
        set_colour(static_cast<u8>(std::clamp<int>(level, 0, 255)));
        level = static_cast<s16>(level - kFadeStep);
        --timer;
        return;
    }
    // The fade is over, but the request stays open until the tilt offset has also come down to
    // zero.
    if (game_var<s32>(VAR_g_site_tilt_offset_y) > 0)
        return;
    set_colour(kNeutral);
    site_end_request();
}
