// The media player: a node's movie, or its XA track with the slideshow, the level meter,
// the progress bar and the wheel of three keywords; the site's idle media and the hand-over
// to the ending.
#include "game/media_shared.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_impls.gen.h"

using namespace media;

s16 player_get_quit_impl(void) { return load<s16>(VAR_g_player_quit); }
