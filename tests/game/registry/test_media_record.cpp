// The media table's row as console bytes: each field sits at its own offset, little-endian,
// and writing one leaves the rest of the row and its neighbours alone.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "game/registry/media_record.h"

namespace {

struct FieldCase {
    const char* name;
    int at; // the byte the field starts at in the console's row
    int bytes;
    uint32_t value;
    void (*write)(uint8_t*, uint32_t);
    uint32_t (*read)(const uint8_t*);
};

const FieldCase kFields[] = {
    {"xa_file", 0, 1, 0x15,
     [](uint8_t* r, uint32_t v) { media_record_set_xa_file(r, uint8_t(v)); },
     [](const uint8_t* r) { return uint32_t(media_record_xa_file(r)); }},
    {"channel_or_file", 2, 2, 0xBEEF,
     [](uint8_t* r, uint32_t v) { media_record_set_channel(r, uint16_t(v)); },
     [](const uint8_t* r) { return uint32_t(media_record_channel(r)); }},
    {"length", 4, 4, 0x89ABCDEF,
     [](uint8_t* r, uint32_t v) { media_record_set_length(r, v); },
     [](const uint8_t* r) { return media_record_length(r); }},
};

TEST(MediaRecord, EachFieldIsReadAndWrittenAtItsBytes)
{
    for (const FieldCase& f : kFields) {
        SCOPED_TRACE(f.name);
        std::array<uint8_t, 3 * kMediaSize> table;
        table.fill(0x5A);
        uint8_t* row = media_record_in(table.data(), 1);
        ASSERT_EQ(row, table.data() + 8);
        f.write(row, f.value);
        for (int i = 0; i < int(table.size()); ++i) {
            const int in_row = i - 8;
            if (in_row >= f.at && in_row < f.at + f.bytes)
                EXPECT_EQ(table[i], uint8_t(f.value >> (8 * (in_row - f.at)))) << "byte " << i;
            else
                EXPECT_EQ(table[i], 0x5A) << "byte " << i;
        }
        EXPECT_EQ(f.read(row), f.value);
    }
}

TEST(MediaRecord, ReadsARowTheConsoleWrote)
{
    const uint8_t table[2 * kMediaSize] = {0, 0, 0, 0, 0, 0, 0, 0, //
                                           3, 0xEE, 0x1F, 0x00, 0x00, 0x40, 0x02, 0x00};
    const uint8_t* row = media_record_in(table, 1);
    EXPECT_EQ(media_record_xa_file(row), 3);
    EXPECT_EQ(media_record_channel(row), 0x1F);
    EXPECT_EQ(media_record_length(row), 0x24000u);
}

} // namespace
