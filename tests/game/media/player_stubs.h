// What the media player's tests put in place of the pad, the sounds, the text window, the
// spinner and the player's models, so that a scripted pad drives the player alone.
#pragma once

#include "game/registry/game_functions.gen.h"
#include "tests/game/game_test_util.h"

namespace playertest {

inline void nothing() {}
inline void nothing_i(s32) {}
inline void nothing_s(s16) {}
inline void no_text(s32, s32, char*, s32) {}

// The given pad and sounds, and nothing of the text window, spinner or models.
struct PlayerStubs {
    PlayerStubs(void (*pad_fn)(), void (*sfx_fn)(s16)) : pad(GFN_pad_read_command, pad_fn), sfx(GFN_snd_play_sfx, sfx_fn)
    {
    }
    gametest::ScopedOverride pad;
    gametest::ScopedOverride sfx;
    gametest::ScopedOverride text {GFN_text_window_run, nothing_i};
    gametest::ScopedOverride set_text {GFN_text_window_set_text, no_text};
    gametest::ScopedOverride spinner {GFN_spinner_draw, nothing};
    gametest::ScopedOverride models {GFN_movie_models_update, nothing_s};
    gametest::ScopedOverride models_init {GFN_movie_models_init, nothing};
};

} // namespace playertest
