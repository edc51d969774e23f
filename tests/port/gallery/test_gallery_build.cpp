// The gallery's four groups built from disc images: the synthetic game discs with and
// without disc 2, discs that hold none of the content, the program's size limit, and an
// exception during the build; a FIFO named as disc 1 is refused, never waited on.
#include "port/gallery/gallery.h"

#include "tests/port/gallery/gallery_test_kit.h"
#include "tests/support/hang_guard.h"

#include <gtest/gtest.h>

#include <new>
#include <sys/stat.h>

using namespace gallery_test;

namespace {

struct Want {
    std::string caption;
    int width, height;
    size_t frames;
    int rate, channels;
};

struct WantGroup {
    std::string title;
    std::vector<Want> items;
};

void expect_groups(const std::vector<GalleryGroup>& groups, const std::vector<WantGroup>& want)
{
    ASSERT_EQ(groups.size(), want.size());
    for (size_t g = 0; g < want.size(); g++) {
        EXPECT_EQ(groups[g].title, want[g].title);
        EXPECT_FALSE(groups[g].description.empty()) << want[g].title;
        ASSERT_EQ(groups[g].items.size(), want[g].items.size()) << want[g].title;
        for (size_t i = 0; i < want[g].items.size(); i++) {
            const GalleryItem& it = groups[g].items[i];
            const Want& w = want[g].items[i];
            EXPECT_EQ(it.caption, w.caption);
            EXPECT_FALSE(it.description.empty()) << w.caption;
            EXPECT_EQ(it.width, w.width) << w.caption;
            EXPECT_EQ(it.height, w.height) << w.caption;
            EXPECT_EQ(it.frames.size(), w.frames) << w.caption;
            for (const auto& f : it.frames)
                EXPECT_EQ(f.size(), static_cast<size_t>(w.width) * w.height * 4) << w.caption;
            EXPECT_EQ(it.fps, w.caption.rfind("Pack ", 0) == 0 ? 12.0f : 0.0f) << w.caption;
            EXPECT_EQ(it.rate, w.rate) << w.caption;
            EXPECT_EQ(it.channels, w.channels) << w.caption;
            EXPECT_EQ(it.samples.empty(), w.rate == 0) << w.caption;
        }
    }
}

// What unused_content.py and the other components put on the synthetic discs.
const WantGroup kAnimations = {
    "Vorl's unused animations",
    {{"Pack 6", 32, 32, 3, 0, 1}, {"Pack 10", 58, 64, 2, 0, 1}, {"Pack 51", 16, 16, 2, 0, 1}}};
const WantGroup kPhotos = {
    "Unused photos", {{"SITEA 631", 64, 32, 1, 0, 1}, {"SITEA 651", 32, 16, 1, 0, 1}, {"SITEA 744", 16, 16, 1, 0, 1}}};
const WantGroup kSounds = {"Unused sounds",
                           {{"Sound effect (bank sample 3)", 0, 0, 0, 22050, 1},
                            {"Sound effect (bank sample 23)", 0, 0, 0, 22050, 1},
                            {"Name voice: word endings", 0, 0, 0, 7914, 1},
                            {"Name voice: pi pu pe po", 0, 0, 0, 7914, 1}}};
const Want kNoData = {"NO DATA card", 240, 120, 1, 0, 1}; // the ending's card: 160 x 120 24-bit pixels
// The loader's picture 31: its tagged block with the site change prompt's sheet below it.
const Want kEyes = {"Vorl's eyes", 128, 81, 1, 0, 1};
const Want kScreensaver = {"Screensaver voice 10 of 10", 0, 0, 0, 37800, 2};

TEST(GalleryBuild, TheSyntheticDiscsGiveTheFourGroups)
{
    std::vector<GalleryGroup> groups;
    std::string error = "earlier";
    ASSERT_TRUE(gallery_build(discs().image(1).c_str(), discs().image(2).c_str(), groups, error));
    EXPECT_EQ(error, "earlier");
    expect_groups(groups, {kAnimations, kPhotos, kSounds, {"Rarely seen", {kNoData, kEyes, kScreensaver}}});
    // Pack 6's frames are greys of their luma DC (-200, -100, 0) / 4 + 128, opaque.
    const GalleryItem& pack6 = groups[0].items[0];
    for (int f = 0; f < 3; f++) {
        const uint8_t grey = static_cast<uint8_t>(128 + (-200 + 100 * f) / 4);
        EXPECT_EQ(pack6.frames[f][0], grey) << f;
        EXPECT_EQ(pack6.frames[f][4 * 32 * 32 - 1], 255) << f;
    }
    // The synthetic disc decodes 3 of the 11 packs: the group's sentence counts what its list
    // shows, not the packs it tried.
    EXPECT_NE(groups[0].description.find("No code path of the game ever loads these 3. "), std::string::npos)
        << groups[0].description;
    EXPECT_EQ(groups[3].items[0].description,
              "Shown in the ending credits in place of every short Dc movie you never watched to the end.");
    EXPECT_EQ(groups[3].items[1].description,
              "The top strip fades in on the \"end / continue\" screen with a 1-in-500 chance per frame, for six "
              "seconds.");

    // Without disc 2 the card is left out.
    ASSERT_TRUE(gallery_build(discs().image(1).c_str(), nullptr, groups, error));
    expect_groups(groups, {kAnimations, kPhotos, kSounds, {"Rarely seen", {kEyes, kScreensaver}}});
}

TEST(GalleryBuild, DiscsWithoutTheContentKeepOnlyTheFirstTwoGroupsEmpty)
{
    // Only the archives (empty) and the program: nothing can be made.
    const game_discs::Discs bare({"disc_files"});
    std::vector<GalleryGroup> groups;
    std::string error;
    ASSERT_TRUE(gallery_build(bare.image(1).c_str(), bare.image(2).c_str(), groups, error));
    expect_groups(groups, {{"Vorl's unused animations", {}}, {"Unused photos", {}}});
    // A program of exactly 0x90000 bytes, and no archives at all.
    groups.push_back(GalleryGroup {"stale", "", {}});
    ASSERT_TRUE(gallery_build((edge_discs() + "/exe_90000/disc1.bin").c_str(), nullptr, groups, error));
    expect_groups(groups, {{"Vorl's unused animations", {}}, {"Unused photos", {}}});
    EXPECT_TRUE(error.empty());
}

TEST(GalleryBuild, NoReadableProgramFailsAndKeepsTheEarlierGroups)
{
    const std::string disc1 = "Couldn't read disc 1 (import it first).";
    const launcher_test::TempDir dir;
    const std::string fifo = dir / "disc1.bin";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char* what;
        std::string path;
    } cases[] = {
        {"program one byte short of 0x90000", edge_discs() + "/exe_8ffff/disc1.bin"},
        {"not a disc image", edge_discs() + "/exe_8ffff/disc1.cue"},
        {"a program of 14 KiB", edge_discs() + "/xa_coding/disc1.bin"},
        {"no image", edge_discs() + "/none/disc1.bin"},
        {"no path", ""},
        {"a FIFO, refused rather than waited on", fifo},
    };
    for (const auto& c : cases) {
        VORL_HANG_CASE(c.what);
        std::vector<GalleryGroup> groups(1, GalleryGroup {"kept", "", {}});
        std::string error = "earlier text";
        EXPECT_FALSE(gallery_build(c.path.empty() ? nullptr : c.path.c_str(), nullptr, groups, error)) << c.what;
        EXPECT_EQ(error, disc1) << c.what;
        ASSERT_EQ(groups.size(), 1u) << c.what;
        EXPECT_EQ(groups[0].title, "kept") << c.what;
    }
}

void out_of_memory(const GalleryItem& item)
{
    if (item.caption == "SITEA 651")
        throw std::bad_alloc();
}

TEST(GalleryBuild, AnExceptionEmptiesTheGroupsWithItsText)
{
    std::vector<GalleryGroup> groups(2);
    std::string error;
    gallery_set_item_hook(out_of_memory);
    const bool ok = gallery_load(discs().image(1).c_str(), discs().image(2).c_str(), groups, error);
    gallery_set_item_hook(nullptr);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(groups.empty());
    EXPECT_EQ(error, std::string("Couldn't read the discs: ") + std::bad_alloc().what());
}

} // namespace
