// The kana keyboard's rules: 13 columns of 5 rows laid out as a kana chart (column 0 is
// the rightmost), with the ya, wa, small-kana and mark columns holding only some rows, so
// the cursor jumps over the gaps; and what the cell under the cursor does to the name.
#include "game/system/pad_command.h"
#include "game/title/name_entry.h"

namespace {

constexpr int kYaColumn = 7;
constexpr int kRaColumn = 8;
constexpr int kWaColumn = 9;
constexpr int kSmallVowelColumn = 10;
constexpr int kSmallYaColumn = 11;
constexpr int kMarkColumn = 12;

bool row_is(int row, int a, int b) { return row == a || row == b; }

void cursor_right(NameEntry* e)
{
    const int c = e->cursor_column, r = e->cursor_row;
    if (c < 1 || c > kMarkColumn)
        return;
    int to = c - 1;
    if (c == kMarkColumn)
        to = r == 3 ? kSmallVowelColumn : kSmallYaColumn;
    else if (c == kSmallVowelColumn)
        to = row_is(r, 0, 4) ? kWaColumn : kRaColumn;
    else if (c == kRaColumn)
        to = row_is(r, 1, 3) ? 6 : kYaColumn;
    e->cursor_column = static_cast<s16>(to);
}

bool every_other_row(int column) { return column == kYaColumn || column == kSmallYaColumn; }

void cursor_up(NameEntry* e)
{
    const int c = e->cursor_column, r = e->cursor_row;
    if (r < 1 || r > 4)
        return;
    int to = r - 1;
    if (every_other_row(c) && row_is(r, 2, 4))
        to = r - 2;
    else if (c == kWaColumn)
        to = 0;
    else if (c == kMarkColumn && r == 2)
        to = 0;
    e->cursor_row = static_cast<s16>(to);
}

void cursor_down(NameEntry* e)
{
    const int c = e->cursor_column, r = e->cursor_row;
    if (r < 0 || r > 3)
        return;
    int to = r + 1;
    if (every_other_row(c) && row_is(r, 0, 2))
        to = r + 2;
    else if (c == kWaColumn && r == 0)
        to = 4;
    else if (c == kMarkColumn && r == 0)
        to = 2;
    e->cursor_row = static_cast<s16>(to);
}

void append(NameEntry* e, int code)
{
    if (e->length < 0 || e->length >= kNameMax)
        return;
    e->codes[e->length] = static_cast<u8>(code);
    e->length++;
}

bool is_i_kana(int code)
{
    static constexpr u8 kIKana[] = {6, 11, 16, 21, 26, 31, 39, 50, 55, 60, 65, 70};
    for (u8 k : kIKana)
        if (code == k)
            return true;
    return false;
}

// Small a to o write only where a kana of two letters takes them: de-i, do-u, fa to fo.
void add_small_vowel(NameEntry* e, int row, int last)
{
    constexpr int kDe = 62, kDo = 63, kFu = 27;
    if (last == kDe && row == 1)
        append(e, kNameSmallA + 1);
    else if (last == kDo && row == 2)
        append(e, kNameSmallA + 2);
    else if (last == kFu)
        append(e, kNameSmallA + row);
}

// Voicing turns ka..so, te and to into ga..zo, de and do, and the ha row into the ba row;
// chi and tsu have voiced forms that are not typed this way.
int voiced(int code)
{
    if ((code >= 5 && code <= 15) || code == 18 || code == 19)
        return code + 44;
    if (code >= 25 && code <= 29)
        return code + 39;
    return code;
}

void add_mark(NameEntry* e, int row, u8& last)
{
    if (row == 2) {
        last = static_cast<u8>(voiced(last));
    } else if (row == 3) {
        if (last >= 25 && last <= 29)
            last = static_cast<u8>(last + 44);
    } else if (row == 0) {
        if (last != kNameLongMark)
            append(e, kNameLongMark);
    } else if (row == 4) {
        if (last != kNameN && last != kNameLongMark && last != kNameSmallTsu)
            append(e, kNameSmallTsu);
    }
}

// The code of a cell in columns 0 to 9.
int chart_code(int column, int row)
{
    if (column <= 6)
        return 5 * column + row;
    if (column == kYaColumn)
        return 35 + row / 2;
    if (column == kRaColumn)
        return 38 + row;
    return row == 0 ? 43 : kNameN;
}

} // namespace

void name_entry_cursor_left(NameEntry* e)
{
    const int c = e->cursor_column, r = e->cursor_row;
    if (c < 0 || c > 11)
        return;
    int to = c + 1;
    if (c == 6)
        to = row_is(r, 1, 3) ? kRaColumn : kYaColumn;
    else if (c == kRaColumn)
        to = row_is(r, 0, 4) ? kWaColumn : kSmallVowelColumn;
    else if (c == kSmallVowelColumn)
        to = r == 1 ? c : r == 3 ? kMarkColumn : kSmallYaColumn;
    e->cursor_column = static_cast<s16>(to);
}

void name_entry_move_cursor(NameEntry* e, s16 command)
{
    // A diagonal is the horizontal step, then the vertical one from where that left off.
    if (command == kCmdLeft || command == kCmdUpLeft || command == kCmdDownLeft)
        name_entry_cursor_left(e);
    if (command == kCmdRight || command == kCmdUpRight || command == kCmdDownRight)
        cursor_right(e);
    if (command == kCmdUp || command == kCmdUpLeft || command == kCmdUpRight)
        cursor_up(e);
    if (command == kCmdDown || command == kCmdDownLeft || command == kCmdDownRight)
        cursor_down(e);
}

void name_entry_add_char(NameEntry* e)
{
    const int column = e->cursor_column, row = e->cursor_row;
    const int length = e->length;
    if (length < 0 || length > kNameMax || row < 0 || row >= kNameKeyRows)
        return;
    const bool voicing = column == kMarkColumn && (row == 2 || row == 3);
    if (length == kNameMax && !voicing)
        return;
    if (column >= 0 && column <= kWaColumn) {
        const int code = chart_code(column, row);
        if (code == kNameN && length == 0)
            return;
        append(e, code);
        return;
    }
    if (length == 0)
        return;
    u8& last = e->codes[length - 1];
    if (column == kSmallVowelColumn)
        add_small_vowel(e, row, last);
    else if (column == kSmallYaColumn && is_i_kana(last))
        append(e, kNameSmallYa + row / 2);
    else if (column == kMarkColumn)
        add_mark(e, row, last);
}
