// The glowing orb that circles the site and lights it with the second flat light, and its
// flight to the middle of the screen when the screen saver starts.
#include <algorithm>

#include "console/geom/geom.h"
#include "game/system/random.h"
#include "game/registry/game_impls.gen.h"
#include "game/site/site_scene.h"

namespace {

// Draws the orb as one textured, semi-transparent square whose centre is a projected scene point.
// Init fills the packet; the update then turns the angle, projects the point into the shared
// place, moves the corners, sorts the packet and aims the light. The flight works on that same
// place directly in screen coordinates, from wherever the circling left it, and calls init again
// when its frames run out.
constexpr s16 kHalfSize = 8;
constexpr int kOrbLight = 2;
constexpr u8 kCircleLight = 0x30, kFlightLight = 0x20;
constexpr int kOrbRequest = 28;
constexpr int kOtEntries = 1 << 14;

// Where the orb is: screen x and y, and its depth.
struct OrbPlace {
    s16 x, y;
    s32 depth;
};

GameModel g_anchor; // the orb's point in the scene, for its projection

OrbPlace& place() { return *game_ptr<OrbPlace>(VAR_g_orb_pos); }
s32& angle() { return game_var<s32>(VAR_g_orb_angle); }

// Both halves are cut to 16 bits first, or the sign bits of a negative x would spill into y: x -8
// and y 16 give 0x0010FFF8.
u32 xy(int x, int y) { return static_cast<u32>(static_cast<u16>(x)) | static_cast<u32>(static_cast<u16>(y)) << 16; }

void set_corners(int half)
{
    PolyPacket& p = g_orb_poly;
    const OrbPlace& o = place();
    const int y = o.y + game_var<s32>(VAR_g_site_tilt_offset_y);
    p.words[1] = xy(o.x - half, y - half);
    p.words[3] = xy(o.x + half, y - half);
    p.words[5] = xy(o.x - half, y + half);
    p.words[7] = xy(o.x + half, y + half);
}

void set_brightness(u8 level) { g_orb_poly.words[0] = (g_orb_poly.words[0] & 0xFF000000u) | level * 0x010101u; }

void sort_at(s32 depth)
{
    GsSortPolyPrim(&g_orb_poly, &site_ot(), static_cast<u16>(std::clamp(depth, 0, kOtEntries - 1)));
}

void light_from(u8 level)
{
    const OrbPlace& o = place();
    // The light's direction is the inverted place, so it shines from the orb back towards the
    // origin. Inverting gives -n - 1: x 160 becomes -161.
    GsF_LIGHT light {~static_cast<s32>(o.x), ~static_cast<s32>(o.y), ~o.depth, level, level, 0};
    GsSetFlatLight(kOrbLight, &light);
}

// The orb's point on its circle: the offset turned a degrees about x and 2a about z.
void project_circle_point(int a)
{
    const SitePoint centre = site_point_at(VAR_g_orb_orbit_point, 0);
    const SitePoint offset = site_point_at(VAR_g_orb_orbit_point, 1);
    MATRIX m;
    // Degrees become units of 4096 per turn: a = 90 gives 1024 about x and 2048 about z.
    SVECTOR turn {static_cast<s16>(a * 4096 / 360), 0, static_cast<s16>(2 * a * 4096 / 360), 0};
    RotMatrix(&turn, &m);
    const s32 v[3] = {offset.x, offset.y, offset.z};
    s32 out[3];
    for (int r = 0; r < 3; r++)
        out[r] = (m.m[r][0] * v[0] + m.m[r][1] * v[1] + m.m[r][2] * v[2]) >> 12;
    // The anchor has no geometry and serves as a coordinate alone. It is built on first use and
    // again if its parent is not the world root.
    if (g_anchor.coord.super != &site_world_root().coord)
        site_model_build(g_anchor, nullptr, &site_world_root().coord);
    model_place(g_anchor, centre.x + out[0], centre.y + out[1], centre.z + out[2] - g_view.vpz);
    ScreenPoint s;
    model_project_origin(&g_anchor, &s);
    MATRIX lw, ls;
    GsGetLws(&g_anchor.coord, &lw, &ls);
    place() = OrbPlace {s.x, s.y, ls.t[2]};
}

} // namespace

void site_orb_init_impl(void)
{
    tim_upload(site_tim(VAR_g_orb_tim));
    RECT image, clut;
    tim_rects(site_tim(VAR_g_orb_tim), &image, &clut);
    PolyPacket& p = g_orb_poly;
    p = PolyPacket {};
    setPolyFT4(&p);
    SetSemiTrans(&p, 1);
    const u16 tpage = GetTPage(0, 1, image.x, image.y);
    const u16 colours = GetClut(clut.x, clut.y);
    // The picture's width counts 16-bit units of four 4-bit texels. Texture coordinates are bytes,
    // so 64 units, or 256 texels, are held to 255.
    const int w = std::clamp(image.w * 4, 0, 255), h = std::clamp<int>(image.h, 0, 255);
    p.words[2] = static_cast<u32>(colours) << 16;
    p.words[4] = static_cast<u32>(tpage) << 16 | static_cast<u32>(w);
    p.words[6] = static_cast<u32>(h) << 8;
    p.words[8] = static_cast<u32>(h) << 8 | static_cast<u32>(w);
    set_brightness(128);
    game_var<s16>(VAR_g_orb_half_size) = kHalfSize;
    set_corners(kHalfSize);
}

void site_orb_update_impl(void)
{
    if (camera_view() != 1 || site_action() == kOrbRequest) {
        angle() = 0;
        return;
    }
    angle() = angle() + 2 > 358 ? 0 : angle() + 2;
    project_circle_point(angle());
    set_corners(game_var<s16>(VAR_g_orb_half_size));
    // Random values below 128 are raised to 128, so the orb flickers between its normal brightness
    // and brighter.
    set_brightness(static_cast<u8>(std::max(game_rand() & 255, 128)));
    sort_at(place().depth + kSiteDepth);
    light_from(kCircleLight);
}

void site_orb_fly_start_impl(void)
{
    site_busy() = kSiteBusy;
    angle() = 0;
    game_var<s32>(VAR_g_orb_fly_grow) = 0;
    s32 frames = 15;
    if (place().depth >= 0) {
        frames = 20;
        place().depth = 50;
    }
    game_var<s32>(VAR_g_orb_fly_frames) = frames;
    // The division drops the remainder: from x 10 over 20 frames the step is 7, and the orb stops
    // at 150 instead of 160.
    game_var<s16>(VAR_g_orb_fly_dx) = static_cast<s16>((160 - place().x) / frames);
    game_var<s16>(VAR_g_orb_fly_dy) = static_cast<s16>((120 - place().y) / frames);
}

void site_orb_fly_update_impl(void)
{
    s32& frames = game_var<s32>(VAR_g_orb_fly_frames);
    if (frames <= 0) {
        site_orb_init();
        site_end_request();
        return;
    }
    OrbPlace& o = place();
    o.x = static_cast<s16>(o.x + game_var<s16>(VAR_g_orb_fly_dx));
    o.y = static_cast<s16>(o.y + game_var<s16>(VAR_g_orb_fly_dy));
    s32& grow = game_var<s32>(VAR_g_orb_fly_grow);
    grow += 4;
    o.depth -= 4;
    // The growth is added to the stored half size without changing it, so the circling orb has its
    // old size afterwards. Twenty frames take the half size from 8 to 88.
    set_corners(game_var<s16>(VAR_g_orb_half_size) + grow);
    sort_at(o.depth + kSiteDepth - 4);
    light_from(kFlightLight);
    --frames;
}
