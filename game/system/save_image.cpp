// The game's save on the memory card: one image of the card file header with its title,
// then the progress with a magic and 27 XOR check bytes. Only the first 3584 bytes are
// written to the card; the check bytes cover the first 3456.
#include <algorithm>
#include <cstring>

#include "game/system/cheats.h"
#include "game/system/game_memory.h"
#include "game/system/random.h"
#include "game/system/save_image.h"
#include "game/registry/arena_stack.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_impls.gen.h"
#include "game/registry/game_variables.gen.h"
#include "game/registry/node_record.h"

namespace {

constexpr u32 kMagic = 0x564F524C;
constexpr int kHeaderSize = 512;
constexpr int kTitleAt = 4;
constexpr int kCheckAt = 3456;
constexpr int kCheckCount = 27;
constexpr s32 kCountMax = 9999;

// Offsets of the progress fields.
enum : int {
    kMagicAt = 512,
    kNameAt = 516,
    kNameSize = 20,
    kSaveCountAt = 536,
    kSiteAt = 540,
    kGateLevelAt = 542,
    kDozavirPartsAt = 544,
    kSsknLevelAt = 546,
    kMediaPlayedAt = 548,
    kCursorColAt = 550,
    kCursorRowAt = 552,
    kOtherCursorColAt = 554,
    kOtherCursorRowAt = 556,
    kNodesAt = 558,
};

// What the game later uses as an index must lie in range: the grid has 23 levels of
// three rows and eight columns, two sites, four gates, six Dozavir parts, twelve kinds.
constexpr int kGridRows = 23 * 3;
constexpr int kGridCols = 8;
constexpr int kGateLevelMax = 4;
constexpr int kDozavirAllParts = 63;

s16 get16(const u8* image, int at)
{
    s16 v;
    memcpy(&v, image + at, sizeof v);
    return v;
}
s32 get32(const u8* image, int at)
{
    s32 v;
    memcpy(&v, image + at, sizeof v);
    return v;
}
void put16(u8* image, int at, s16 v) { memcpy(image + at, &v, sizeof v); }
void put32(u8* image, int at, s32 v) { memcpy(image + at, &v, sizeof v); }

u8 check_byte(const u8* image, int j)
{
    u8 x = 0;
    for (int i = 0; i < 128; ++i)
        x ^= image[128 * j + i];
    return x;
}

u8* node_state(int node) { return node_record_in(game_ptr<u8>(VAR_g_node_table), node) + kNodeSavedAt; }

// Appends a string of console memory (at most `limit` bytes of it) to the title, which
// stays inside the card file header.
void title_append(u8* image, const char* text, size_t limit)
{
    char* title = reinterpret_cast<char*>(image + kTitleAt);
    const size_t room = kHeaderSize - kTitleAt - 1;
    const size_t used = strnlen(title, room);
    const size_t add = std::min(strnlen(text, limit), room - used);
    memcpy(title + used, text, add);
    title[used + add] = '\0';
}

void title_append_var(u8* image, uint32_t address, size_t size)
{
    title_append(image, game_ptr<const char>(address), size);
}

void title_append_number(u8* image, s32 n, s32 pad)
{
    constexpr size_t kDigits = 64;
    ArenaFrame frame;
    char* digits = frame.take<char>(kDigits);
    sjis_append_number(digits, n, pad);
    title_append(image, digits, kDigits);
}

void write_title(u8* image)
{
    const bool rare = game_rand() % 70 == 0 || cheat_genome_flag;
    // The image is wherever the caller says (a script may place it over the title's text).
    memmove(image + kTitleAt, game_ptr<u8>(rare ? VAR_g_save_title_rare : VAR_g_save_title), 31);
    title_append_number(image, game_var<s32>(VAR_g_save_count) + 1, 0);
    title_append_var(image, VAR_g_save_title_count_sep, 8);
    int k = game_rand() % 4;
    if (k == 1 && game_var<s16>(VAR_g_screensaver_count) == 0)
        k = 2;
    switch (k) {
    case 0:
        title_append_var(image, VAR_g_save_title_tokimeki, 12);
        title_append_number(image, game_var<s16>(VAR_g_stat_tokimeki), 1);
        title_append_var(image, VAR_g_save_title_percent, 4);
        break;
    case 1:
        title_append_var(image, VAR_g_save_title_denpa, 8);
        title_append_number(image, game_var<s16>(VAR_g_screensaver_count), 1);
        title_append_var(image, VAR_g_save_title_denpa_unit, 6);
        break;
    case 2:
        title_append_var(image, VAR_g_save_title_harumage, 12);
        title_append_number(image, game_var<s16>(VAR_g_stat_harumage), 1);
        title_append_var(image, VAR_g_save_title_percent, 4);
        break;
    default:
        title_append_var(image, VAR_g_save_title_gakkuri, 12);
        title_append_number(image, game_var<s16>(VAR_g_stat_gakkuri), 1);
        title_append_var(image, VAR_g_save_title_percent, 4);
        break;
    }
}

bool in_range(s32 v, s32 low, s32 high) { return v >= low && v <= high; }

} // namespace

bool save_image_checks_out(const u8* image)
{
    for (int j = 0; j < kCheckCount; ++j) {
        if (image[kCheckAt + j] != check_byte(image, j))
            return false;
    }
    return static_cast<u32>(get32(image, kMagicAt)) == kMagic;
}

bool save_image_in_range(const u8* image)
{
    if (!in_range(get32(image, kSaveCountAt), 0, kCountMax) || !in_range(get16(image, kSiteAt), 0, 1) ||
        !in_range(get16(image, kGateLevelAt), 0, kGateLevelMax) ||
        !in_range(get16(image, kDozavirPartsAt), 0, kDozavirAllParts) ||
        !in_range(get16(image, kSsknLevelAt), 0, kCountMax) || !in_range(get16(image, kMediaPlayedAt), 0, kCountMax))
        return false;
    for (int at : {kCursorColAt, kOtherCursorColAt}) {
        if (!in_range(get16(image, at), 0, kGridCols - 1))
            return false;
    }
    for (int at : {kCursorRowAt, kOtherCursorRowAt}) {
        if (!in_range(get16(image, at), 0, kGridRows - 1))
            return false;
    }
    for (int n = 0; n < kNodeCount; ++n) {
        const u8* node = image + kNodesAt + kNodeSavedBytes * n;
        if (node[kNodeKindAt - kNodeSavedAt] >> 4 >= kNodeKindCount ||
            !in_range(get16(node, kNodeParentAt - kNodeSavedAt), -1, kNodeCount - 1))
            return false;
    }
    return true;
}

s32 save_build_image_impl(u8* image)
{
    memset(image, 0, kSaveImageSize);
    memcpy(image, game_ptr<u8>(VAR_g_mcard_header_template), kHeaderSize);
    write_title(image);
    put32(image, kMagicAt, static_cast<s32>(kMagic));
    memcpy(image + kNameAt, game_ptr<u8>(VAR_g_player_name), kNameSize);
    put32(image, kSaveCountAt, game_var<s32>(VAR_g_save_count));
    put16(image, kSiteAt, game_var<s16>(VAR_g_current_site));
    put16(image, kGateLevelAt, game_var<s16>(VAR_g_gate_level));
    put16(image, kDozavirPartsAt, game_var<s16>(VAR_g_dozavir_parts));
    put16(image, kSsknLevelAt, game_var<s16>(VAR_g_sskn_level));
    put16(image, kMediaPlayedAt, game_var<s16>(VAR_g_media_played_count));
    put16(image, kCursorColAt, game_var<s16>(VAR_g_site_cursor_col));
    put16(image, kCursorRowAt, game_var<s16>(VAR_g_site_cursor_row));
    put16(image, kOtherCursorColAt, game_var<s16>(VAR_g_other_site_cursor_col));
    put16(image, kOtherCursorRowAt, game_var<s16>(VAR_g_other_site_cursor_row));
    for (int n = 0; n < kNodeCount; ++n)
        memcpy(image + kNodesAt + kNodeSavedBytes * n, node_state(n), kNodeSavedBytes);
    for (int j = 0; j < kCheckCount; ++j)
        image[kCheckAt + j] = check_byte(image, j);
    return kSaveWrittenSize / 128;
}

s32 save_apply_image_impl(u8* image)
{
    // A save is outside input: one whose values would index past the game's tables is
    // refused like a damaged one, before anything changes.
    if (!save_image_checks_out(image) || !save_image_in_range(image))
        return 0;
    memcpy(game_ptr<u8>(VAR_g_player_name), image + kNameAt, kNameSize);
    game_var<s16>(VAR_g_current_site) = get16(image, kSiteAt);
    game_var<s16>(VAR_g_gate_level) = get16(image, kGateLevelAt);
    game_var<s16>(VAR_g_dozavir_parts) = get16(image, kDozavirPartsAt);
    game_var<s16>(VAR_g_sskn_level) = get16(image, kSsknLevelAt);
    game_var<s16>(VAR_g_media_played_count) = get16(image, kMediaPlayedAt);
    game_var<s16>(VAR_g_site_cursor_col) = get16(image, kCursorColAt);
    game_var<s16>(VAR_g_site_cursor_row) = get16(image, kCursorRowAt);
    game_var<s16>(VAR_g_other_site_cursor_col) = get16(image, kOtherCursorColAt);
    game_var<s16>(VAR_g_other_site_cursor_row) = get16(image, kOtherCursorRowAt);
    for (int n = 0; n < kNodeCount; ++n)
        memcpy(node_state(n), image + kNodesAt + kNodeSavedBytes * n, kNodeSavedBytes);
    const s32 count = get32(image, kSaveCountAt);
    game_var<s32>(VAR_g_save_count) = count < kCountMax ? count + 1 : count;
    game_var<s16>(VAR_g_text_window_show_options) = 0;
    return 1;
}

void sjis_append_number_impl(char* string, s32 n, s32 pad)
{
    // Digits index the table of ten digit strings: a negative count shows as 0.
    n = n > kCountMax ? kCountMax : n < 0 ? 0 : n;
    const int digits[4] = {n / 1000, n / 100 % 10, n / 10 % 10, n % 10};
    const char* blank = game_ptr<const char>(VAR_g_sjis_space);
    // A digit or the blank is one character of the game's text encoding: two bytes.
    auto append = [string](const char* text) {
        if (!text)
            return;
        const size_t length = strnlen(text, 8);
        char* end = string + strlen(string);
        memcpy(end, text, length);
        end[length] = '\0';
    };
    auto digit = [](int d) { return static_cast<const char*>(g_sjis_digit_strings[d]); };
    if (digits[0] != 0)
        append(digit(digits[0]));
    if (digits[1] != 0 || digits[0] != 0)
        append(digit(digits[1]));
    else if (pad)
        append(blank);
    if (digits[2] != 0 || digits[1] != 0 || digits[0] != 0)
        append(digit(digits[2]));
    else if (pad)
        append(blank);
    append(digit(digits[3]));
}
