// The numbers the media player and its movie stream keep in their state variables, by
// name. The values are the game's own: scripts and memory patches that watch these
// variables read the same numbers, so a name never changes its value.
#pragma once

#include "game/registry/game_types.h"

// g_movie_stream_state.
enum MovieStreamState : s16 {
    kMovieFirstFramePending = -1, // the still shown before a movie starts is not yet up
    kMovieStill = 0,              // stopped on a still
    kMoviePlaying = 1,
};

// g_player_ui_mode: the prompt under the picture and the keyword wheel beside it.
enum PlayerMode : s16 {
    kPlayerPlaying = 0,   // playing, with the "exit" prompt
    kPlayerReady = 1,     // ready, with the "play" prompt
    kPlayerKeyword = 2,   // a keyword selected
    kPlayerWheelUp = 3,   // the keyword wheel turning after Up
    kPlayerWheelDown = 4, // the keyword wheel turning after Down
};

// g_player_ending_mode: how far the game has come toward its ending.
enum EndingMode : u8 {
    kEndingNone = 0,
    kEndingFinalNode = 1,
    kEndingFinalStarted = 2, // the final node's media has started
    kEndingMovie = 3,
};
