// An archive's entry table is pairs of words, a sector and a size; the media player's
// helper answers an entry's size, and nothing for an entry before the first.
#include <gtest/gtest.h>

#include "game/media/media_player.h"

namespace {

TEST(ArchiveEntrySize, AnswersTheSecondWordOfTheEntrysPair)
{
    const u32 table[] = {24, 2048, 25, 70000, 60, 0};
    struct Case {
        s32 entry;
        u32 size;
    } const cases[] = {{0, 2048}, {1, 70000}, {2, 0}, {-1, 0}, {-40, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(archive_entry_size(table, c.entry), c.size) << "entry " << c.entry;
}

} // namespace
