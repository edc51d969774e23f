// The numbers the text window and the in-site menu's drawing keep in their state
// variables, by name. The values are the game's own: saves, memory patches and scripts
// that watch these variables read the same numbers, so a name never changes its value.
#pragma once

#include "game/registry/game_types.h"

// g_text_window_state: the window's title letters at rest, flying off to the next place,
// or coming in there.
enum TextWindowState : s16 {
    kTextWindowIdle = 0,
    kTextWindowLeave = 1,
    kTextWindowEnter = 2,
};

// g_text_window_frame_mode: what is drawn around the letters.
enum TextFrameMode : s16 {
    kTextFrameFull = 0,    // the bars and the label boxes
    kTextFrameLetters = 1, // the letters only
    kTextFrameSelect = 2,  // the letters only, while a node is selected
};

// g_text_window_next_frame_mode: the frame mode to take when the next leave ends; it also
// picks the letters' palette.
enum TextNextFrame : s16 {
    kTextNextUnchanged = 0,
    kTextNextLetters = 1,
    kTextNextFull = 2,
};

// g_menu_state: the in-site menu.
enum MenuState : s16 {
    kMenuRows = 0,
    kMenuConfirm = 1, // "Are you sure?"
    kMenuRowChange = 2,
    kMenuConfirmOpening = 3,
    kMenuConfirmClosing = 4,
    kMenuSaving = 5,
    kMenuLoading = 6,
    kMenuChangeSite = 7,
    kMenuDenied = 8, // the site may not be changed yet
};
