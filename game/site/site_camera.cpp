// The site's camera paths: a quadratic curve from one view preset through a midpoint to
// another, 51 frames long, to the in-site menu and back, and the intro camera that brings
// the view down onto the cylinder after a scene reset.
#include "game/registry/game_impls.gen.h"
#include "game/site/site_scene.h"

namespace {

// The counter runs from 0 to 50 inclusive, which makes 51 drawn frames; dividing by this gives the
// curve parameter from 0 to 1.
constexpr double kPathFrames = 50.0;
constexpr int kProjection = 350;
constexpr int kViewNormal = 1, kViewMenu = 2, kViewBack = 3, kViewIntro = 4;

double& path_t() { return *reinterpret_cast<double*>(arena_at(VAR_g_site_cam_path_t)); }
s16& intro_done() { return game_var<s16>(VAR_g_site_intro_cam_done); }

CurvePoint view_point(const GsRVIEW2& v) { return {double(v.vpx), double(v.vpy), double(v.vpz)}; }

CurvePoint point_at(uint32_t address)
{
    s32 p[3];
    std::memcpy(p, arena_at(address), sizeof p);
    return {double(p[0]), double(p[1]), double(p[2])};
}

void set_path(const CurvePoint& from, const CurvePoint& mid, const CurvePoint& to)
{
    CurvePoint* points = game_ptr<CurvePoint>(VAR_g_bezier_points);
    points[0] = from;
    points[1] = mid;
    points[2] = to;
    // The weighting is done once per path, so each frame only has to evaluate the stored
    // coefficients.
    bezier_weight_points(3, points, game_ptr<CurvePoint>(VAR_g_bezier_coeffs));
}

} // namespace

void site_cam_path_start_impl(u32 kind)
{
    path_t() = 0.0;
    switch (kind) {
    case kViewMenu:
        // Asking for the view already held starts no path and falls through to site_end_request,
        // so the request does not stay open.
        if (camera_view() == kViewMenu)
            break;
        set_path(view_point(g_view_preset_map), point_at(VAR_g_view_path_mid_menu), view_point(g_view_preset_menu));
        camera_view() = kViewMenu;
        site_busy() = kSiteBusy;
        return;
    case kViewBack:
        if (camera_view() == kViewBack)
            break;
        // The way back is the same curve with its ends swapped, through the same midpoint.
        set_path(view_point(g_view_preset_menu), point_at(VAR_g_view_path_mid_menu), view_point(g_view_preset_map));
        camera_view() = kViewBack;
        site_busy() = kSiteBusy;
        return;
    case kViewIntro:
        // This test is the reverse of the others: the intro view must be set beforehand, as
        // site_intro_cam_start does with camera_set_view.
        if (camera_view() != kViewIntro)
            break;
        set_path(view_point(g_view_preset_intro), point_at(VAR_g_view_path_mid_intro), view_point(g_view_preset_map));
        intro_done() = 0;
        site_busy() = kSiteBusy;
        return;
    default: break;
    }
    site_end_request();
}

void site_cam_path_step_impl(void)
{
    double& t = path_t();
    if (t <= kPathFrames) {
        CurvePoint p;
        bezier_eval(3, game_ptr<CurvePoint>(VAR_g_bezier_coeffs), &p, t / kPathFrames);
        g_view.vpx = static_cast<s32>(p.x);
        g_view.vpy = static_cast<s32>(p.y);
        g_view.vpz = static_cast<s32>(p.z);
        GsSetProjection(kProjection);
        GsSetRefView2(&g_view);
        t += 1.0;
        return;
    }
    // The call after the last frame moves nothing; it rewinds the counter and closes the path
    // according to the view.
    t = 0.0;
    site_request() = kSiteRequestNone;
    site_action() = 0;
    light_apply_preset();
    if (camera_view() == kViewBack) {
        site_ring_init();
        camera_view() = kViewNormal;
        site_busy() = 0;
    } else if (camera_view() == kViewIntro) {
        // The intro only raises its flag here; site_intro_cam_update sees it in the same call and
        // finishes the change of view.
        intro_done() = 1;
    } else {
        site_busy() = 0;
    }
}

void site_intro_cam_start_impl(void)
{
    camera_set_view(kViewIntro);
    site_cam_path_start(kViewIntro);
}

void site_intro_cam_update_impl(void)
{
    if (camera_view() != kViewIntro || site_request() == kSiteTravel)
        return;
    site_cam_path_step();
    game_var<s16>(VAR_g_site_bg_offset_x) = path_t() < kPathFrames ? 12 : 0;
    if (intro_done() == 0)
        return;
    // The step that ends the path rewinds the counter to 0, so the line above has just set the
    // offset to 12 again; this puts it back.
    game_var<s16>(VAR_g_site_bg_offset_x) = 0;
    site_end_request();
    // Leaving the intro view is what stops this function; otherwise the rewound counter would play
    // the path again.
    camera_view() = kViewNormal;
    light_apply_preset();
    site_ring_init();
}
