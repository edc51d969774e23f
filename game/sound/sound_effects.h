// game/sound: the game's sound effects and music, above the drawing (the sound's start-up
// shows the loading animation) and below the screens that play them.
// Every sound effect the game plays, by its tone number in the effects bank. One number is
// one sound: where two screens play the same sound they use the same name.
#pragma once

#include "game/registry/game_types.h"

enum SoundEffect : s16 {
    kSfxConfirm = 0,      // a choice taken
    kSfxMove = 1,         // the cursor steps
    kSfxLevelUp = 4,      // the site starts climbing a level
    kSfxLevelDown = 5,    // the site starts descending a level
    kSfxTurnStart = 6,    // the site starts turning
    kSfxMenuOpen = 7,     // the card menu opens
    kSfxScroll = 8,       // a level move's first lift
    kSfxScrollAgain = 9,  // a level move's second lift
    kSfxLand = 10,        // the ring settles on a level
    kSfxTurnTick = 11,    // each step of the turning site
    kSfxNodeOpenStep = 12,
    kSfxNodeOpenSpin = 13,
    kSfxNodeOpenSpinEnd = 14,
    kSfxNodeOpenShards = 15,
    kSfxNodeOpenBurst = 16,
    kSfxNodeOpenShow = 17,
    kSfxNodeRefused = 18, // a refused node bounces back
    kSfxNodeRefusedFade = 19,
    kSfxRingBurst = 23,
    kSfx18 = 24,          // the sound snd_play_sfx_18 plays; nobody keeps its voice
    kSfxYes = 26,         // yes; also a movie's play
    kSfxNo = 27,          // no; also a removed letter and the player's quit
    kSfxError = 28,       // refused: no link, no room, a wrong choice
    kSfxTilt = 29,        // the view tilts
    kSfxComplete = 30,    // something finished: a name, a gate, a screen saver
    kSfxUnlock = 31,      // a node appears or is unlocked
};
