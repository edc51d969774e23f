// A disc image path that names a FIFO (no writer at its other end): the media index and the
// subtitle kit refuse it as they refuse a missing image, and read the other disc, instead of
// waiting for ever in the open.
#include "port/packs/media_index.h"
#include "port/packs/pack_media.h"
#include "port/packs/subtitle_kit.h"

#include "tests/port/packs/packs_test_util.h"
#include "tests/support/hang_guard.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/stat.h>

using namespace launcher_test;

namespace {

std::string names_of(int disc)
{
    std::string out;
    for (const MediaEntry& e : media_index_entries(disc))
        out += std::string(e.name) + "|";
    return out;
}

TEST(DiscImageFifo, IsRefusedAndTheOtherDiscRead)
{
    const TempDir dir;
    const std::string fifo = dir / "disc1.bin";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string disc2 = media_discs() + "/disc2.bin";

    media_index_reset();
    media_index_build(nullptr, disc2.c_str());
    const std::string disc2_rows = names_of(1);
    ASSERT_FALSE(disc2_rows.empty());
    const char* alone[] = {disc2.c_str()};
    std::string why;
    const int disc2_templates = subtitle_pack_build(alone, 1, (dir / "alone").c_str(), "Alone", nullptr, why);
    ASSERT_GT(disc2_templates, 0) << why;

    const struct {
        const char* what;
        std::function<void()> check;
    } cases[] = {
        {"the media index",
         [&] {
             media_index_build(fifo.c_str(), disc2.c_str());
             EXPECT_EQ(names_of(0), "");
             EXPECT_EQ(names_of(1), disc2_rows);
         }},
        {"the subtitle kit",
         [&] {
             const char* both[] = {fifo.c_str(), disc2.c_str()};
             EXPECT_EQ(subtitle_pack_build(both, 2, (dir / "both").c_str(), "Both", nullptr, why),
                       disc2_templates);
         }},
    };
    for (const auto& c : cases) {
        VORL_HANG_CASE(c.what);
        c.check();
    }
    media_index_reset();
}

} // namespace
