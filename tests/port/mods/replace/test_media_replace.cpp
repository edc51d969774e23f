// Movie and XA replacement files: which sector forms are taken, what they become, and the
// frame count of a movie.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/byte_order.h"
#include "port/mods/replace/replacements.h"
#include "tests/port/host/host_test_util.h"
#include "tests/support/peak_memory.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string raw_sector(bool audio, int frame)
{
    std::string s(2352, '\0');
    std::memset(&s[1], 0xFF, 10);
    s[15] = 2;
    s[18] = audio ? 0x24 : 0x08;
    if (frame >= 0) {
        s[24] = 0x60, s[25] = 0x01;
        base_write_le32(reinterpret_cast<uint8_t*>(&s[32]), uint32_t(frame));
    }
    return s;
}

// A 2336-byte sector: sub-header and data, no sync or header.
std::string form2_sector(bool audio, char fill)
{
    std::string s(2336, fill);
    s[2] = s[6] = audio ? 0x24 : 0x08;
    return s;
}

struct Checked {
    int status;
    std::string message;
    MediaReplacement media;
};

// The file stays open in the record after its folder is gone: the sectors are read from it.
void check(const std::string& content, int is_xa, Checked& c)
{
    host_test::TempDir tmp;
    host_test::write_file(tmp / "f", content);
    c.status = mod_check_media({tmp.str(), "f"}, is_xa, c.media, c.message);
}

Bytes sector_of(const MediaReplacement& media, uint32_t index)
{
    Bytes raw(2352, 0xEE);
    EXPECT_TRUE(mod_media_read_sector(media, index, raw.data())) << "sector " << index;
    return raw;
}

TEST(MediaReplace, SectorFormsAndVerdicts)
{
    std::string movie;
    for (int f = 1; f <= 300; ++f)
        movie += raw_sector(false, f);
    movie += raw_sector(false, 100000); // a stray number, the first past the limit, is passed over
    movie += raw_sector(true, 400); // frame words of audio sectors don't count
    std::string xa;
    for (int i = 0; i < 3; ++i)
        xa += form2_sector(i == 1, char('a' + i));

    struct Case {
        const char* what;
        std::string content;
        int is_xa;
        int status;
        std::string message;
        uint32_t sectors;
        uint32_t frames;
    };
    const Case cases[] = {
        {"movie of 2352-byte sectors", movie, 0, 0, "300 frames, 302 sectors", 302, 300},
        {"movie given as XA: it has audio sectors", movie, 1, 0,
         "302 sectors; set the media sizes of its channels in data/media.json if they changed", 302, 0},
        {"XA of 2336-byte sectors", xa, 1, 0,
         "3 sectors; set the media sizes of its channels in data/media.json if they changed", 3, 0},
        {"XA given as a movie", xa, 0, 2, "no video frames found (not a PS1 STR movie)", 3, 0},
        {"XA without audio sectors", form2_sector(false, 'x'), 1, 2, "no XA audio sectors in the file", 1, 0},
        {"a multiple of both sizes without sync", std::string(343392, '\x11'), 1, 2, "no XA audio sectors in the file",
         147, 0},
        {"sync but a length of neither", raw_sector(true, -1) + "x", 1, 2,
         "not Mode 2 CD sectors (2352 or 2336 bytes each), e.g. from psxavenc", 0, 0},
        {"2352 bytes without sync", std::string(2352, '\x01'), 1, 2,
         "not Mode 2 CD sectors (2352 or 2336 bytes each), e.g. from psxavenc", 0, 0},
        {"empty", "", 1, 2, "the file is empty", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Checked r {};
        check(c.content, c.is_xa, r);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.media.sector_count, c.sectors);
        EXPECT_EQ(r.media.video_frames, c.frames);
        if (c.sectors && c.content.size() == c.sectors * 2352u) {
            EXPECT_EQ(sector_of(r.media, c.sectors - 1), bytes_of(c.content.substr((c.sectors - 1) * 2352u)));
        }
        uint8_t beyond[2352];
        EXPECT_FALSE(mod_media_read_sector(r.media, c.sectors, beyond));
    }
}

TEST(MediaReplace, Form2SectorsBecomeRawSectors)
{
    std::string xa;
    for (int i = 0; i < 2; ++i)
        xa += form2_sector(true, char('a' + i));
    Checked r {};
    check(xa, 1, r);
    ASSERT_EQ(r.status, 0);
    for (uint32_t i = 0; i < 2; ++i) {
        const Bytes sector = sector_of(r.media, i);
        const uint8_t* s = sector.data();
        const Bytes sync = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
        EXPECT_EQ(Bytes(s, s + 12), sync);
        EXPECT_EQ(Bytes(s + 12, s + 15), Bytes(3, 0));
        EXPECT_EQ(s[15], 2);
        EXPECT_EQ(std::memcmp(s + 16, xa.data() + 2336 * i, 2336), 0);
    }
}

// Movie and XA files as long as a whole CD, sparse so they take almost no disc: judged
// and read a sector at a time, nothing of them is held in memory.
TEST(MediaReplace, LongFilesAreNeverHeldWhole)
{
    host_test::TempDir tmp;
    const uint32_t sectors = 332990;
    struct Case {
        const char* name;
        int is_xa;
        uint32_t sector_size;
        std::string first, last; // the first and last sectors' bytes; zeros between
        std::string message;
    };
    const Case cases[] = {
        {"movie.str", 0, 2352, raw_sector(false, 1), raw_sector(false, 7), "7 frames, 332990 sectors"},
        // The one audio sector is the last: every sector's head is looked at before it.
        {"voices.xa", 1, 2336, form2_sector(false, 'a'), form2_sector(true, 'z'),
         "332990 sectors; set the media sizes of its channels in data/media.json if they changed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tmp / c.name;
        host_test::write_file(path, c.first);
        ASSERT_EQ(truncate(path.c_str(), off_t(sectors) * c.sector_size), 0);
        {
            std::FILE* f = std::fopen(path.c_str(), "r+b");
            ASSERT_NE(f, nullptr);
            std::fseek(f, long(sectors - 1) * long(c.sector_size), SEEK_SET);
            std::fwrite(c.last.data(), 1, c.last.size(), f);
            std::fclose(f);
        }
        Checked r {};
        r.status = mod_check_media({tmp.str(), c.name}, c.is_xa, r.media, r.message);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.message, c.message);
        ASSERT_EQ(r.media.sector_count, sectors);
        const Bytes last = sector_of(r.media, sectors - 1);
        EXPECT_EQ(std::memcmp(last.data() + (2352 - c.sector_size), c.last.data(), c.sector_size), 0);
        // The files are 780 MB and 778 MB long; judging one holds a few sectors at most.
        const int64_t growth = vorl_test::peak_memory_growth([&] {
            MediaReplacement media;
            std::string message;
            mod_check_media({tmp.str(), c.name}, c.is_xa, media, message);
        });
        EXPECT_LT(growth, int64_t(32) << 20);
    }
}

// The cap is a whole CD's raw sectors (74 minutes) in bytes: a file past it is refused,
// whichever sector size it has; one at it is judged.
TEST(MediaReplace, FilesUpToTheCapAreJudged)
{
    host_test::TempDir tmp;
    ASSERT_EQ(kModMediaFileMaxSize, size_t(333000) * 2352);
    const std::string too_large = "larger than " + std::to_string(kModMediaFileMaxSize) + " bytes";
    const std::string xa_taken = "335280 sectors; set the media sizes of its channels in data/media.json if they changed";
    struct Case {
        const char* name;
        int is_xa;
        uint32_t sector_size, sectors;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"at.str", 0, 2352, 333000, 0, "3 frames, 333000 sectors"},
        {"past.str", 0, 2352, 333001, 2, too_large},
        {"at.xa", 1, 2336, 335280, 0, xa_taken}, // 2336 bytes short of the cap
        {"past.xa", 1, 2336, 335281, 2, too_large},
        {"further.xa", 1, 2336, 335282, 2, too_large},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tmp / c.name;
        host_test::write_file(path, c.is_xa ? form2_sector(true, 'a') : raw_sector(false, 3));
        ASSERT_EQ(truncate(path.c_str(), off_t(c.sectors) * c.sector_size), 0);
        Checked r {};
        r.status = mod_check_media({tmp.str(), c.name}, c.is_xa, r.media, r.message);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.media.sector_count, c.status == 0 ? c.sectors : 0u);
    }
}

} // namespace
