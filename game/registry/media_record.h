// One row of the media table, g_media_table in console memory: kMediaCount rows of
// MediaRecord. Code reads a row as console bytes at the offsets this layout gives (the
// table may sit anywhere a patch or a scratch image puts it), so a field moves or grows
// here alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct MediaRecord {
    uint8_t xa_file; // 0 a movie, else 1-based into the XA file ids
    uint8_t spare;
    uint16_t channel_or_file; // the XA channel, or the movie's disc-file row
    uint32_t length; // movie frames, or bytes of the XA channel's data
};
static_assert(sizeof(MediaRecord) == 8);

inline constexpr int kMediaSize = sizeof(MediaRecord);
inline constexpr int kMediaXaFileAt = offsetof(MediaRecord, xa_file);
inline constexpr int kMediaChannelAt = offsetof(MediaRecord, channel_or_file);
inline constexpr int kMediaLengthAt = offsetof(MediaRecord, length);

inline uint8_t* media_record_in(uint8_t* table, int n) { return table + n * kMediaSize; }
inline const uint8_t* media_record_in(const uint8_t* table, int n) { return table + n * kMediaSize; }

inline int media_record_xa_file(const uint8_t* record) { return record[kMediaXaFileAt]; }
inline uint16_t media_record_channel(const uint8_t* record)
{
    uint16_t v;
    std::memcpy(&v, record + kMediaChannelAt, sizeof v);
    return v;
}
inline uint32_t media_record_length(const uint8_t* record)
{
    uint32_t v;
    std::memcpy(&v, record + kMediaLengthAt, sizeof v);
    return v;
}

inline void media_record_set_xa_file(uint8_t* record, uint8_t v) { record[kMediaXaFileAt] = v; }
inline void media_record_set_channel(uint8_t* record, uint16_t v)
{
    std::memcpy(record + kMediaChannelAt, &v, sizeof v);
}
inline void media_record_set_length(uint8_t* record, uint32_t v)
{
    std::memcpy(record + kMediaLengthAt, &v, sizeof v);
}
