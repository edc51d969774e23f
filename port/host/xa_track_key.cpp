// Which name a text or voice pack uses for the media that plays. The CD layer reports an
// XA channel as "VORLnn.XA.chnn"; packs may instead name it after the game node that
// plays it.
#include "port/host/host_hooks.h"

#include "port/host/game_vars.h"
#include "game/registry/game_tables.h"
#include "game/registry/node_record.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kMediaEntrySize = 8;

struct TrackRow {
    char key[24];
    char first[12];
    char second[12];
};

std::vector<TrackRow> s_rows;
bool s_built = false;
int32_t s_player_media = -1;
char s_player_name[12];

// First 8 characters of the name of the first node (in table order) whose media index
// plus `bias` is `media`; empty when none.
void node_name_for_media(int media, int bias, char out[12])
{
    out[0] = 0;
    const uint8_t* nodes = game_var_bytes(VAR_g_node_table);
    if (!nodes)
        return;
    for (int n = 0; n < kNodeCount; ++n) {
        const uint8_t* node = node_record_in(nodes, n);
        if (node_record_s16(node, kNodeMediaAt) + bias != media)
            continue;
        std::memcpy(out, node + kNodeNameAt, kNodeNameBytes);
        out[kNodeNameBytes] = 0;
        return;
    }
}

void build_rows(void)
{
    s_built = true;
    s_rows.clear();
    const uint8_t* media = game_var_bytes(VAR_g_media_table);
    for (int i = 0; media && i < kMediaCount; ++i) {
        const uint8_t* entry = media + i * kMediaEntrySize;
        const int file = entry[0];
        uint16_t channel;
        std::memcpy(&channel, entry + 2, sizeof channel);
        if (file == 0 || channel > 31)
            continue;
        TrackRow row {};
        std::snprintf(row.key, sizeof row.key, "VORL%02d.XA.ch%02d", file, int(channel));
        node_name_for_media(i, 0, row.first);
        if (i >= 699 && i <= 708)
            node_name_for_media(i, 530, row.second);
        else if (i == kEndingNode)
            std::snprintf(row.second, sizeof row.second, "Xa0001");
        if (row.first[0] || row.second[0])
            s_rows.push_back(row);
    }
    TrackRow endroll {};
    std::snprintf(endroll.key, sizeof endroll.key, "ENDROLL1.STR");
    std::snprintf(endroll.first, sizeof endroll.first, "Endroll");
    s_rows.push_back(endroll);
}

const char* usable(const char* name, int (*has)(const char*)) { return name[0] && has(name) ? name : nullptr; }

} // namespace

const char* xa_track_key(const char* name, int (*has)(const char*))
{
    if (!name || !has)
        return nullptr;
    if (has(name))
        return name;
    if (!s_built)
        build_rows();
    for (const TrackRow& row : s_rows) {
        if (std::strcmp(row.key, name) != 0)
            continue;
        if (const char* first = usable(row.first, has))
            return first;
        if (const char* second = usable(row.second, has))
            return second;
        break;
    }
    // The media player names what it plays by its node.
    if (game_var_s16(VAR_g_player_done) == 0 && game_var_s32(VAR_g_player_progress_step) != 0) {
        const int32_t id = game_var_s32(VAR_g_media_id);
        if (id != s_player_media) {
            s_player_media = id;
            node_name_for_media(id, 0, s_player_name);
        }
        return usable(s_player_name, has);
    }
    return nullptr;
}

void xa_track_key_reset(void)
{
    s_rows.clear();
    s_built = false;
    s_player_media = -1;
    s_player_name[0] = 0;
}
