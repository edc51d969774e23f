// The site's node table, g_node_table in console memory: kNodeCount records of NodeRecord.
// Code reads a record as console bytes at the offsets this layout gives (the table may sit
// anywhere a patch or a scratch image puts it), so a field moves or grows here alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct NodeRecord {
    char name[8]; // up to 7 characters and a NUL
    int16_t lines[4]; // the text window's label lines (g_node_label_strings)
    int16_t keywords[3]; // g_node_text_strings; -1 none; a shared keyword links nodes
    int16_t slideshow[3]; // pictures of the site's picture archive; -1 none
    int16_t media; // handed to the media player
    uint16_t position; // bit 15 the site; bits 3-14 level * 3 + row + 1 (0 off the map);
        // bits 0-2 the column
    uint16_t flags_low; // the low half of the flag word, left as loaded
    uint8_t kind_level; // low nibble the unlock level, high nibble the kind
    uint8_t state; // kNodeVisible, kNodeVisibleAtStart, kNodeSeen, kNodeEnding; the depth in bits 4-7
    int16_t parent; // the node whose viewing unlocks this one; -1 none
    uint16_t spare;
};
static_assert(sizeof(NodeRecord) == 40);

inline constexpr int kNodeCount = 716;
inline constexpr int kNodeSize = sizeof(NodeRecord);

// The kinds (high nibble of the kind byte): 0 to 6 play the node's media, 7 to 9 start a
// special scene, 10 and 11 do nothing.
enum NodeKind : int {
    kNodeKindVda = 0,
    kNodeKindTda = 2,
    kNodeKindCou = 3,
    kNodeKindDc = 4, // a movie
    kNodeKindDia = 5,
    kNodeKindEda = 6,
    kNodeKindSskn = 7,
    kNodeKindGate = 8,
    kNodeKindDozavir = 9,
    kNodeKindCount = 12,
};

inline constexpr int kNodeNameAt = offsetof(NodeRecord, name);
inline constexpr int kNodeNameBytes = sizeof(NodeRecord::name);
inline constexpr int kNodeLinesAt = offsetof(NodeRecord, lines);
inline constexpr int kNodeLineCount = sizeof(NodeRecord::lines) / sizeof(int16_t);
inline constexpr int kNodeKeywordsAt = offsetof(NodeRecord, keywords);
inline constexpr int kNodeKeywordCount = sizeof(NodeRecord::keywords) / sizeof(int16_t);
inline constexpr int kNodeSlideshowAt = offsetof(NodeRecord, slideshow);
inline constexpr int kNodeMediaAt = offsetof(NodeRecord, media);
inline constexpr int kNodePositionAt = offsetof(NodeRecord, position);
// The flag word: bytes 32 to 35 read as one little-endian word (kind in bits 20-23).
inline constexpr int kNodeFlagsAt = offsetof(NodeRecord, flags_low);
inline constexpr int kNodeKindAt = offsetof(NodeRecord, kind_level);
inline constexpr int kNodeStateAt = offsetof(NodeRecord, state);
inline constexpr int kNodeParentAt = offsetof(NodeRecord, parent);
// What a memory-card save keeps of each node: the kind byte, the state byte and the parent.
inline constexpr int kNodeSavedAt = kNodeKindAt;
inline constexpr int kNodeSavedBytes = kNodeParentAt + sizeof(NodeRecord::parent) - kNodeSavedAt;

inline constexpr uint8_t kNodeVisible = 0x01;
inline constexpr uint8_t kNodeVisibleAtStart = 0x02;
inline constexpr uint8_t kNodeSeen = 0x04;
inline constexpr uint8_t kNodeEnding = 0x08;

inline uint8_t* node_record_in(uint8_t* table, int n) { return table + n * kNodeSize; }
inline const uint8_t* node_record_in(const uint8_t* table, int n) { return table + n * kNodeSize; }

inline int16_t node_record_s16(const uint8_t* record, int at)
{
    int16_t v;
    std::memcpy(&v, record + at, sizeof v);
    return v;
}
inline int node_record_kind(const uint8_t* record) { return record[kNodeKindAt] >> 4; }
inline int node_record_unlock_level(const uint8_t* record) { return record[kNodeKindAt] & 0x0F; }
// 0 site A (disc 1), 1 site B (disc 2).
inline int node_record_site(const uint8_t* record)
{
    return static_cast<uint16_t>(node_record_s16(record, kNodePositionAt)) >> 15;
}
inline int node_record_depth(const uint8_t* record) { return record[kNodeStateAt] >> 4; }
