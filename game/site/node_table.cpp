// The node table: which nodes the site shows, the grid of the current site, keyword links,
// unlocking and the heroine's verdict on a selected node. The records and every index in
// them come from the disc executable or a mod's patch, so levels, lines, kinds and node
// numbers read from them are checked before they address the grid or a string table.
#include <cstring>

#include "game/system/cheats.h"
#include "game/system/game_memory.h"
#include "game/system/random.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_impls.gen.h"
#include "game/registry/game_variables.gen.h"
#include "game/registry/node_record.h"
#include "game/sound/sound_effects.h"

namespace {

// A level's 288 bytes are 24 cells of 12 bytes, three rows of eight columns, so changing one of
// these three sizes means changing the others.
constexpr int kLevelBytes = 288;
constexpr int kCellSize = 12;
constexpr int kCellsPerLevel = 24;
// This bounds lookups by the grid itself. It is one more than the largest level count a site
// reports, 22.
constexpr int kGridLevels = 23;
constexpr int kLabelCount = VAR_g_node_label_strings_COUNT;
constexpr int kNameShown = 6;
constexpr int kLabelShown = 15;
// Each label slot is 18 bytes apart, while 15 characters and the closing NUL use 16 of them.
constexpr int kLabelSlot = 18;

u8* node(int i) { return node_record_in(game_ptr<u8>(VAR_g_node_table), i); }

// Goes through memcpy because the records are plain bytes, so a field may be read at an odd
// address.
s16 read_s16(const u8* p)
{
    s16 v;
    memcpy(&v, p, sizeof v);
    return v;
}

void write_s16(u8* p, s16 v) { memcpy(p, &v, sizeof v); }

// Packs the column in the low three bits and the map place above them. Place 5 with column 2 is
// stored as 5 * 8 + 2 = 42. The value is unsigned so that the shift in map_place brings in no sign
// bits.
u16 position(int i) { return static_cast<u16>(read_s16(node(i) + kNodePositionAt)); }
int node_site(int i) { return node_record_site(node(i)); }
// Level * 3 + row + 1, or 0 when the node is not on the map.
int map_place(int i) { return (position(i) >> 3) & 0xFFF; }
int column(int i) { return position(i) & 7; }
int unlock_level(int i) { return node_record_unlock_level(node(i)); }
int kind(int i) { return node_record_kind(node(i)); }
// Returns a reference into the record, so setting or clearing a bit changes the node table
// directly.
u8& state(int i) { return node(i)[kNodeStateAt]; }
int depth(int i) { return node_record_depth(node(i)); }

bool valid_node(s32 i) { return i >= 0 && i < kNodeCount; }

u8* cell(int level, int index) { return game_ptr<u8>(VAR_g_site_grid) + level * kLevelBytes + index * kCellSize; }
s16 cell_node(const u8* c) { return read_s16(c); }

u16 kind_icon(int i)
{
    const int k = kind(i);
    return k < kNodeKindCount ? game_ptr<u16>(VAR_g_node_kind_icons)[k] : 0;
}

// The grid cell of node i, or null when the node has no place on the current site's map
// (a place from data beyond the site's levels is treated as none).
u8* cell_of(int i, int* level_out = nullptr, int* index_out = nullptr)
{
    const int p = map_place(i);
    if (p == 0)
        return nullptr;
    // Places count from 1, so 1 is subtracted before dividing. Place 5 gives level 4 / 3 = 1 and
    // row 4 % 3 = 1; with column 2 the index is 1 * 8 + 2 = 10.
    const int level = (p - 1) / 3;
    if (level >= site_get_level_count())
        return nullptr;
    const int index = ((p - 1) % 3) * 8 + column(i);
    if (level_out != nullptr)
        *level_out = level;
    if (index_out != nullptr)
        *index_out = index;
    return cell(level, index);
}

// Fills only the node number and the icon, the first four bytes of the cell; the other eight keep
// their contents.
void place(u8* c, int i, u16 icon)
{
    write_s16(c, static_cast<s16>(i));
    write_s16(c + 2, static_cast<s16>(icon));
}

// The cursor's cell, or null when the cursor lies off the grid.
u8* cursor_cell()
{
    // Cursor rows run on through the levels, three to each. Row 7 with column 2 is level 2, row 1,
    // index 10.
    const int row = game_var<s16>(VAR_g_site_cursor_row);
    const int col = game_var<s16>(VAR_g_site_cursor_col);
    if (row < 0 || row >= kGridLevels * 3 || col < 0 || col > 7)
        return nullptr;
    return cell(row / 3, (row % 3) * 8 + col);
}

// Gives -1 both off the grid and on an empty cell, so one valid_node test covers both for the
// callers.
s16 cursor_node()
{
    const u8* c = cursor_cell();
    return c == nullptr ? -1 : cell_node(c);
}

// Copies at most max characters of a console string into a slot and ends it with a NUL.
void copy_shown(char* out, const char* text, int max)
{
    int n = 0;
    if (text != nullptr) {
        const int room = static_cast<int>(memory_bounded_size(text, static_cast<uint32_t>(max)));
        while (n < room && text[n] != '\0') {
            out[n] = text[n];
            n++;
        }
    }
    // The first NUL ends a short text and the second closes the slot at its full length. The slot
    // therefore needs max + 1 bytes, even for a null text.
    out[n] = '\0';
    out[max] = '\0';
}

// Looks at what the grid holds, not at the node's own position, so a node whose cell was taken by
// another is not found. A miss overwrites both outputs with -1.
bool find_in_grid(int i, s16* cell_out, s16* level_out)
{
    const int levels = site_get_level_count();
    for (int level = 0; level < levels; level++) {
        for (int k = 0; k < kCellsPerLevel; k++) {
            if (cell_node(cell(level, k)) == i) {
                *cell_out = static_cast<s16>(k);
                *level_out = static_cast<s16>(level);
                return true;
            }
        }
    }
    *cell_out = -1;
    *level_out = -1;
    return false;
}

} // namespace

s32 site_get_level_count_impl(void) { return game_var<s16>(VAR_g_current_site) == 1 ? 13 : 22; }

s32 node_is_displayable_impl(s32 i)
{
    if (!valid_node(i) || !(state(i) & kNodeVisible))
        return 0;
    // Only site 0 rejects nodes of another site here; node_grid_build compares the site itself for
    // every node.
    if (game_var<s16>(VAR_g_current_site) == 0 && node_site(i) != 0)
        return 0;
    // Nodes of kind 7 disappear once the level has passed theirs: one with unlock level 2 shows at
    // level 2 and is gone at level 3.
    if (kind(i) == 7 && unlock_level(i) < game_var<s16>(VAR_g_sskn_level))
        return 0;
    // With nothing played only depth 0 shows. After that the limit is one beyond the count, so one
    // played node already shows depth 2.
    const int played = game_var<s16>(VAR_g_media_played_count);
    if (played == 0)
        return depth(i) == 0 ? 1 : 0;
    return depth(i) <= played + 1 ? 1 : 0;
}

void node_grid_build_impl(void)
{
    game_var<s32>(VAR_g_site_rotation) = 0;
    game_var<s32>(VAR_g_site_level) = 0;
    game_var<s32>(VAR_g_site_action_busy) = 0;
    const int levels = site_get_level_count();
    for (int level = 0; level < levels; level++) {
        // Zero is a valid node number, so clearing the bytes is not enough: each cell must also be
        // marked empty with -1.
        memset(cell(level, 0), 0, kLevelBytes);
        for (int k = 0; k < kCellsPerLevel; k++)
            write_s16(cell(level, k), -1);
    }
    const int site = game_var<s16>(VAR_g_current_site);
    for (int i = 0; i < kNodeCount; i++) {
        if (node_site(i) != site)
            continue;
        u8* c = cell_of(i);
        if (c == nullptr || !node_is_displayable(i))
            continue;
        // A seen node uses the icon eight places after its kind's own. If two nodes share a cell,
        // the one with the higher number stays.
        place(c, i, static_cast<u16>(kind_icon(i) + ((state(i) & kNodeSeen) ? 8 : 0)));
    }
}

s32 node_find_by_keyword_impl(s16 n, s16 slot, s16* cell_out, s16* level_out)
{
    if (!valid_node(n) || slot < 0 || slot >= kNodeKeywordCount)
        return 0;
    const s16 word = read_s16(node(n) + kNodeKeywordsAt + slot * 2);
    // Starts after n and wraps round, so repeated calls walk through the linked nodes in turn. The
    // step stops short of kNodeCount, which keeps n from finding itself.
    for (int step = 1; step < kNodeCount; step++) {
        const int i = (n + step) % kNodeCount;
        if (!node_is_displayable(i))
            continue;
        for (int k = 0; k < kNodeKeywordCount; k++) {
            if (read_s16(node(i) + kNodeKeywordsAt + k * 2) == word && find_in_grid(i, cell_out, level_out))
                return 1;
        }
    }
    return 0;
}

void node_unlock_children_impl(s32 n, s32 flag)
{
    // The seen flag makes this a one-time action: a second call for the same node returns before
    // it touches the children.
    if (!valid_node(n) || (state(n) & kNodeSeen))
        return;
    state(n) |= kNodeSeen;
    const int site = game_var<s16>(VAR_g_current_site);
    for (int i = 0; i < kNodeCount; i++) {
        if (read_s16(node(i) + kNodeParentAt) != n || map_place(i) == 0)
            continue;
        // The child becomes visible even when it cannot be drawn now, for example on another site;
        // a later grid build can then pick it up.
        state(i) |= kNodeVisible;
        int level = 0;
        int index = 0;
        u8* c = cell_of(i, &level, &index);
        if (node_site(i) != site || c == nullptr || cell_node(c) != -1 || !node_is_displayable(i))
            continue;
        // A nonzero flag silences the sound. Setting it after the first child keeps several
        // unlocked together from sounding more than once.
        if (flag == 0) {
            snd_play_sfx(kSfxUnlock);
            flag = 1;
        }
        place(c, i, kind_icon(i));
        site_node_model_reload(static_cast<u32>(level), static_cast<u32>(index));
    }
    if (kind(n) >= kNodeKindSskn && kind(n) <= kNodeKindDozavir)
        state(n) &= static_cast<u8>(~kNodeVisible);
}

s32 node_pick_select_anim_impl(void)
{
    const s16 i = cursor_node();
    if (!valid_node(i))
        return -1;
    bool accept = true;
    // The depth limit is one tighter than for display: with 3 played, a node of depth 4 is shown
    // but refused. Unlocking everything skips both tests.
    if (unlock_all_enabled() != 1) {
        accept =
            depth(i) <= game_var<s16>(VAR_g_media_played_count) && unlock_level(i) <= game_var<s16>(VAR_g_sskn_level);
    }
    // Accepting gives 0 or 1, refusing gives 2 to 4, and -1 above means there is no node to judge.
    return accept ? game_rand() % 2 : 2 + game_rand() % 3;
}

// An empty cell is no media node.
s32 node_cursor_is_media_impl(void)
{
    const s16 i = cursor_node();
    return valid_node(i) && kind(i) < kNodeKindSskn ? 1 : 0;
}

void node_reset_all_impl(void)
{
    for (int i = 0; i < kNodeCount; i++) {
        // Only the visible and seen bits are rebuilt; the others, including the visible-at-start
        // bit read next, are kept for later resets.
        u8 s = state(i) & static_cast<u8>(~(kNodeVisible | kNodeSeen));
        if (s & kNodeVisibleAtStart)
            s |= kNodeVisible;
        state(i) = s;
    }
}

void site_set_node_info_impl(s32 level, s32 index)
{
    char* name = game_ptr<char>(VAR_g_text_window_next_name);
    char* labels = game_ptr<char>(VAR_g_text_window_labels);
    const bool in_grid = level >= 0 && level < kGridLevels && index >= 0 && index < kCellsPerLevel;
    const s16 i = in_grid ? cell_node(cell(level, index)) : -1;
    if (!valid_node(i)) {
        game_var<s32>(VAR_g_site_cursor_on_node) = 0;
        strcpy(name, "Unknown");
        for (int k = 0; k < 4; k++)
            labels[k * kLabelSlot] = '\0';
        return;
    }
    copy_shown(name, reinterpret_cast<const char*>(node(i) + kNodeNameAt), kNameShown);
    for (int k = 0; k < 4; k++) {
        // A line number outside the string table becomes a null text, which copy_shown turns into
        // an empty label.
        const s16 line = read_s16(node(i) + kNodeLinesAt + k * 2);
        const char* text =
            line >= 0 && line < kLabelCount ? static_cast<const char*>(g_node_label_strings[line]) : nullptr;
        copy_shown(labels + k * kLabelSlot, text, kLabelShown);
    }
}
