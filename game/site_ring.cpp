// The wavy ring that floats around the cylinder and follows its moves.
#include "game/registry/game_impls.gen.h"
#include "game/site_scene.h"

namespace {

GameModel g_ring_model;

} // namespace

void site_ring_lift_for_travel()
{
    const SitePoint home = site_point_at(VAR_g_ring_home_pos);
    model_place(g_ring_model, home.x, home.y + kSiteLevelHeight, g_ring_model.coord.coord.t[2]);
}
