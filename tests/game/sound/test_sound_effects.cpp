// The sound effects keep the game's tone numbers: a typo in a name's number plays
// another sound.
#include <gtest/gtest.h>

#include "game/sound/sound_effects.h"

// Checks the enumerators against numbers written out by hand, so renumbering one in the header
// fails here until its row is changed too. Nothing is played: only the constants are compared.
TEST(SoundEffects, NamesKeepTheGamesToneNumbers)
{
    struct Case {
        const char* name;
        SoundEffect effect;
        // The expected number, kept as a literal; taking it from the enumerator would make the
        // check pass whatever its value.
        s16 tone;
    };
    // Numbers 2, 3, 20 to 22, 24 and 25 have no row, so an effect using one of them goes
    // unchecked.
    const Case cases[] = {
        {"confirm", kSfxConfirm, 0},
        {"move", kSfxMove, 1},
        {"level up", kSfxLevelUp, 4},
        {"level down", kSfxLevelDown, 5},
        {"turn start", kSfxTurnStart, 6},
        {"menu open", kSfxMenuOpen, 7},
        {"scroll", kSfxScroll, 8},
        {"scroll again", kSfxScrollAgain, 9},
        {"land", kSfxLand, 10},
        {"turn tick", kSfxTurnTick, 11},
        {"node open step", kSfxNodeOpenStep, 12},
        {"node open spin", kSfxNodeOpenSpin, 13},
        {"node open spin end", kSfxNodeOpenSpinEnd, 14},
        {"node open shards", kSfxNodeOpenShards, 15},
        {"node open burst", kSfxNodeOpenBurst, 16},
        {"node open show", kSfxNodeOpenShow, 17},
        {"node refused", kSfxNodeRefused, 18},
        {"node refused fade", kSfxNodeRefusedFade, 19},
        {"ring burst", kSfxRingBurst, 23},
        {"yes", kSfxYes, 26},
        {"no", kSfxNo, 27},
        {"error", kSfxError, 28},
        {"tilt", kSfxTilt, 29},
        {"complete", kSfxComplete, 30},
        {"unlock", kSfxUnlock, 31},
    };
    // EXPECT lets the loop go on after a mismatch, so one run names each wrong effect.
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<s16>(c.effect), c.tone) << c.name;
}
