// The player name entry: a kana keyboard bent over a curved mesh, up to eight kana held as
// name codes while the screen runs, and their upper-case romaji in g_player_name on leaving.
#pragma once

#include "console/gs/gs.h"
#include "game/registry/game_types.h"

// Name codes: the number also selects the glyph on the glyph sheet.
enum : u8 {
    kNameN = 44,
    kNameLongMark = 45,
    kNameSmallYa = 46,
    kNameInputMark = 74,
    kNameSmallA = 75,
    kNameSmallTsu = 80,
};

constexpr int kNameMax = 8;
constexpr int kNameKeyColumns = 13;
constexpr int kNameKeyRows = 5;
constexpr int kNameMeshSize = 9; // cells a side; the mesh has 10 x 10 points

// A textured four-point polygon: the list tag, then its 9 GPU words.
struct NameEntryQuad {
    u8 bytes[48];
};

// The working record of one call of the screen.
struct NameEntry {
    NameEntryQuad cells[kNameMeshSize * kNameMeshSize]; // mesh row-major
    NameEntryQuad highlight;
    GsSPRITE captions[5];
    GsSPRITE letters[9];
    PolySprite marks[kNameMax];
    s16 cursor_column;
    s16 cursor_row;
    s16 length;
    u8 codes[kNameMax];
};

void name_entry_init(NameEntry* e);
// Runs frames until the player accepts a name (1) or backs out of an empty one (0).
s32 name_entry_loop(NameEntry* e);
void name_entry_draw_keyboard(NameEntry* e);
void name_entry_draw_name(NameEntry* e);

// The keyboard's rules: cursor moves by pad command (1 to 8) and the cell under the cursor.
void name_entry_cursor_left(NameEntry* e);
void name_entry_move_cursor(NameEntry* e, s16 command);
void name_entry_add_char(NameEntry* e);

// The name codes as upper-case romaji into g_player_name.
void name_entry_make_romaji(NameEntry* e);
