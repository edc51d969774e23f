#pragma once

// The launcher's Unused tab: the gallery of disc content that the game never shows, with
// its pictures as textures, its animations running and a sound preview.

#include <cstdint>
#include <string>
#include <vector>

struct GalleryItem;

// Draws the tab's page inside the launcher's interface frame (its GL context current).
void unused_tab_draw();
// Called when the launcher leaves: stops any sound the page plays and closes the device.
void unused_tab_shutdown();

// How large a picture is shown: whole-number zoom up to 160 pixels, its size up to 256,
// scaled down beyond; the cell is at least 170 wide so that captions fit.
struct UnusedDisplaySize {
    float width;
    float height;
    float cell;
};
UnusedDisplaySize unused_display_size(int width, int height);
// A sound item as 44100 Hz stereo frames (left, right), linearly interpolated.
std::vector<int16_t> unused_to_44100_stereo(const GalleryItem& item);
// A sound's length as its line shows it: tenths of a second, or milliseconds for one
// shorter than a tenth ("(0.0 s)" would say it is silent), "(empty)" for none.
std::string unused_sound_length(const GalleryItem& item);
// Plays item k: opens the device on first use and queues the item in place of whatever
// played. False with why when audio can't be opened.
bool unused_sound_play(int k, const GalleryItem& item, std::string& why);
// What the Play button does for item k: plays it, or says beside the button that nothing
// can play, the reason going to standard error the first time.
void unused_play_pressed(int k, const GalleryItem& item);
// The item playing, -1 for none.
int unused_playing_item();
