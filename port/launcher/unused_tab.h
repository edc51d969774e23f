#pragma once

// The launcher's Unused tab: content of the discs that the game never shows.

// Draws the tab's page inside the launcher's interface frame.
void unused_tab_draw();
// Called when the launcher leaves: stops any sound the page plays.
void unused_tab_shutdown();
