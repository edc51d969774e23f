// The numbers the site screen and its in-site menu keep in their state variables, by name.
// The values are the game's own: saves, memory patches and scripts that watch these
// variables read the same numbers, so a name never changes its value.
#pragma once

#include "game/gfx/gfx_states.h"
#include "game/registry/game_types.h"

// g_site_state and g_site_return_state. The browse states are the three views of the
// cylinder; a transient state comes back to the browse state it left.
enum SiteState : s16 {
    kSiteStateBrowse = 0,     // the level view
    kSiteStateBrowseUp = 1,   // tilted up
    kSiteStateBrowseDown = 2, // tilted down
    kSiteStateSelect = 3,
    kSiteStateMenu = 4,
    kSiteStateJumpMenu = 5,
    kSiteStateTiltToUp = 6,       // level view to tilted up
    kSiteStateTiltBackFromUp = 7, // tilted up to the level view
    kSiteStateTiltToDown = 8,     // level view to tilted down
    kSiteStateTiltBackFromDown = 9,
    // The cylinder turns a column; L1 and R1 enter only the first of each three, the two
    // after it run the same way.
    kSiteStateTurnLeft = 10,
    kSiteStateTurnLeftSpare1 = 11,
    kSiteStateTurnLeftSpare2 = 12,
    kSiteStateTurnRight = 13,
    kSiteStateTurnRightSpare1 = 14,
    kSiteStateTurnRightSpare2 = 15,
    kSiteStateLevelUp = 16,
    kSiteStateLevelDown = 17,
    // A tilted view is levelled first; these then go on as the level view's state.
    kSiteStateLevelUpFromUp = 18,
    kSiteStateLevelDownFromUp = 19,
    kSiteStateLevelUpFromDown = 20,
    kSiteStateLevelDownFromDown = 21,
    kSiteStateSelectFromUp = 22,
    kSiteStateSelectFromDown = 23,
    kSiteStateMenuFromUp = 24,
    kSiteStateMenuFromDown = 25,
    kSiteStateEnter = 26, // the site-enter animation, where every visit starts
    kSiteStateScreenSaver = 27,
    kSiteStateLink = 28,   // travelling to a keyword's node
    kSiteStateNotice = 29, // the keyword's node is not on this site
};

// g_site_substate in the states of two steps: the first asks for the animation or the
// scene's move, the second waits for them. Every state starts at its first step.
enum SiteStep : s16 {
    kSiteStepStart = 0,
    kSiteStepRunning = 1,
};

// g_site_substate in the in-site menu state: the heroine's animation and the camera before
// the menu, the menu, and the camera back after it.
enum SiteMenuStep : s16 {
    kSiteMenuLoadAnim = 0,
    kSiteMenuPlayAnim = 1,
    kSiteMenuCameraIn = 2,
    kSiteMenuCameraInWait = 3,
    kSiteMenuOpen = 4,
    kSiteMenuRun = 5,
    kSiteMenuClose = 6,
    kSiteMenuClosing = 7,
    kSiteMenuCameraBackWait = 8,
};

// g_site_substate in the jump menu state.
enum JumpMenuStep : s16 {
    kJumpMenuOpen = 0,
    kJumpMenuSlideIn = 1,
    kJumpMenuChoose = 2,
    kJumpMenuSlideOut = 3,
    kJumpMenuEndOrScroll = 4,
    kJumpMenuLoadAnim = 5,
    kJumpMenuStartScroll = 6,
    kJumpMenuScrolling = 7,
    kJumpMenuArrive = 8,
};

// g_menu_card_state while the menu saves. The message states (no card, card error, card
// full) hold their message until the menu's timer runs out.
enum CardSaveState : s32 {
    kCardSaveAccept = 0,
    kCardSaveAcceptPoll = 1,
    kCardSaveOpen = 2,
    kCardSaveAskOverwrite = 3,
    kCardSaveOverwriteQuestion = 4,
    kCardSaveWrite = 5,
    kCardSaveWriting = 6,
    kCardSaveSaved = 7,
    kCardSaveOverwritePending = 8, // start pressed while the card's re-check runs
    kCardSaveOverwriteRecheck = 9,
    kCardSaveNoCard = 10,
    kCardSaveCardError = 20,
    kCardSaveAskFormat = 30,
    kCardSaveFormatQuestion = 31,
    kCardSaveFormat = 32,
    kCardSaveUnformatted = 35,
    kCardSaveUnformattedAccept = 36,
    kCardSaveUnformattedPoll = 37,
    kCardSaveFormatPending = 38,
    kCardSaveFormatRecheck = 39,
    kCardSaveCreate = 40,
    kCardSaveOpenCreated = 41,
    kCardSaveCardFull = 50,
    kCardSaveCancelPending = 90, // a question answered no while the card's re-check runs
};

// g_menu_card_state while the menu loads.
enum CardLoadState : s32 {
    kCardLoadAccept = 0,
    kCardLoadAcceptPoll = 1,
    kCardLoadReading = 2,
    kCardLoadLoaded = 3,
    kCardLoadNotApplied = 4,
    kCardLoadNoCard = 10,
    kCardLoadCardError = 20,
    kCardLoadUnformatted = 30,
    kCardLoadNoSaveFile = 40,
    kCardLoadOpen = 100,
    kCardLoadRead = 101,
};

// g_ring_move_state: how the ring under the cylinder follows its moves. A scroll lifts or
// drops the ring with the levels, a settle brings it past its rest height and then home;
// a turn swings it aside and back. Every move ends at rest.
enum RingMove : s32 {
    kRingMoveRest = 0,
    kRingMoveScrollUp = 1,
    kRingMoveScrollDown = 2,
    kRingMoveSettleUp = 3,   // after a scroll up, and where every visit starts
    kRingMoveSettleDown = 4,
    kRingMoveHomeFromUp = 5,
    kRingMoveHomeFromDown = 6,
    kRingMoveTurnLeft = 7,
    kRingMoveTurnRight = 8,
    kRingMoveBackFromLeft = 9,
    kRingMoveBackFromRight = 10,
};

// g_morph_mode: what the one shared vertex morph is doing. The ring's four shapes are
// also the kinds its morph starts with; the node-open and collapse morphs are stepped by
// their own animations, not by the ring.
enum MorphMode : s32 {
    kMorphNone = 0,
    kMorphRingRest = 1,
    kMorphRingBendUp = 2,
    kMorphRingBendDown = 3,
    kMorphRingIdle = 4,
    kMorphNodeOpen = 5,
    kMorphCollapse = 6,
};
