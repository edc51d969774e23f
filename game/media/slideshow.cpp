// The slideshow of an XA track: up to three pictures of the site's archive, one shown at a
// time in a scaled sprite that shrinks away and grows back with the next picture whenever
// the track's progress passes a threshold (6, then 12; 9 then 18 with two pictures).
#include <cstring>

#include "console/gpu/gpu.h"
#include "game/media/media_shared.h"
#include "game/system/cd_loader.h"
#include "console/gs/gs.h"
#include "game/registry/game_types.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_impls.gen.h"
#include "game/system/tim_loader.h"
#include "game/registry/game_tables.h"

using namespace media;

namespace {

constexpr s16 kScaleStep = 1024;
struct Place {
    s16 x, y;
};
constexpr Place kPicturePlace[3] = {{320, 0}, {320, 256}, {448, 256}};
// Kept from loading until showing, because the sprite needs the table's position again each time
// its picture comes up.
u16 s_clut[3]; // colour table of each picture as loaded

GsSPRITE& sprite() { return *reinterpret_cast<GsSPRITE*>(g_slideshow_sprite); }
GsSPRITE& cursor() { return game_var<GsSPRITE>(VAR_g_player_cursor_sprite); }
// Width and height pairs: picture n has its width at 2 * n and its height at 2 * n + 1.
s16* sizes() { return game_ptr<s16>(VAR_g_slideshow_sizes); }
u8& state() { return game_var<u8>(VAR_g_slideshow_state); }
s16& next_at() { return game_var<s16>(VAR_g_slideshow_next_at); }

s16 picture_file(int n)
{
    static constexpr u32 kFiles[3] = {VAR_g_slideshow_file0, VAR_g_slideshow_file1, VAR_g_slideshow_file2};
    return game_var<s16>(kFiles[n]);
}

// Loads site-archive entry `entry` (packed TIM) and uploads it to the picture's place;
// false when it could not be read.
bool load_picture(s32 entry, int n)
{
    // The bound depends on the current site, since the two archives differ in their number of
    // entries.
    const int entries = game_var<s16>(VAR_g_current_site) == 1 ? kSiteBEntries : kSiteAEntries;
    if (entry < 0 || entry >= entries)
        return false;
    u32* table = site_table();
    // The table holds two words per entry, and the second is the packed size in bytes. Under 8
    // bytes, the size read from bytes 4 to 7 of the block would lie outside it.
    const u32 packed = table[2 * entry + 1];
    if (packed < 8)
        return false;
    u8* block = static_cast<u8*>(heap_alloc(packed));
    if (block == nullptr)
        return false;
    const s32 slot = cd_load_archive_entry(kSiteArchiveFile, entry, table, block);
    const bool read = cd_wait_load(slot);
    bool ok = false;
    u8* picture = read ? static_cast<u8*>(lz_decompress(block, static_cast<s32>(packed))) : nullptr;
    u32 size;
    // The unpacked size must be copied out before the block is freed. After a failed read it goes
    // unused, as picture is then null.
    std::memcpy(&size, block + 4, 4);
    heap_free(block);
    if (picture != nullptr) {
        size = memory_bounded_size(picture, size);
        TIM_IMAGE tim;
        if (tim_picture_read(picture, size, &tim)) {
            RECT image, clut = {0, 0, 0, 0};
            std::memcpy(&image, tim.prect, sizeof image);
            if (tim.caddr != nullptr)
                std::memcpy(&clut, tim.crect, sizeof clut);
            s_clut[n] = GetClut(clut.x, clut.y);
            // Only the position is replaced, so the picture keeps its own width and height, while
            // the colour table stays where the TIM puts it.
            image.x = kPicturePlace[n].x;
            image.y = kPicturePlace[n].y;
            tim_picture_upload_within(picture, size, clut.x, clut.y, image);
            const bool eight_bit = (tim.mode & 7) == 1;
            // Image widths count 16-bit words of video memory, two pixels each at 8 bits: 128
            // words give 256 - 17 = 239 pixels.
            sizes()[2 * n] = static_cast<s16>((eight_bit ? image.w * 2 : image.w) - 17);
            sizes()[2 * n + 1] = static_cast<s16>(image.h - 3);
            ok = true;
        }
        heap_free(picture);
    }
    return ok;
}

} // namespace

// Points the one shared sprite at picture n and centres it on a 320 by 240 screen: a width of 239
// gives x = 81 / 2 = 40. The scale is left alone, so a swap made at scale 0 stays hidden.
void slideshow_show_image_impl(s16 n)
{
    if (n < 0 || n > 2)
        return;
    GsSPRITE& s = sprite();
    const s16 w = sizes()[2 * n];
    const s16 h = sizes()[2 * n + 1];
    // A picture that was not loaded still has size -1, which becomes 0 here.
    s.w = static_cast<u16>(w < 0 ? 0 : w);
    s.h = static_cast<u16>(h < 0 ? 0 : h);
    s.x = static_cast<s16>((320 - s.w) / 2);
    s.y = static_cast<s16>((240 - s.h) / 2);
    s.attribute = (s.attribute & ~0x03000000u) | 0x01000000u; // 8-bit pixels
    s.tpage = GetTPage(1, 0, kPicturePlace[n].x, kPicturePlace[n].y);
    s.cx = static_cast<s16>(gpu_clut_x(s_clut[n]));
    s.cy = static_cast<s16>(gpu_clut_y(s_clut[n]));
    s.u = 0;
    s.v = 0;
    // With the pivot in the middle, the picture shrinks and grows around its centre.
    s.mx = static_cast<s16>(s.w / 2);
    s.my = static_cast<s16>(s.h / 2);
    s.r = s.g = s.b = kColourAsDrawn;
    GsSPRITE& c = cursor();
    c.x = static_cast<s16>(s.x + 5);
    c.y = static_cast<s16>(s.y + 5);
}

void slideshow_load_images_impl(void)
{
    // Marks all three pictures as absent first, so one that has no file or fails to load keeps -1
    // and no size from an earlier track.
    for (int i = 0; i < 6; i++)
        sizes()[i] = -1;
    for (int n = 0; n < 3; n++)
        if (picture_file(n) != -1)
            load_picture(picture_file(n), n);
    GsSPRITE& s = sprite();
    // Clearing has to come before slideshow_show_image, which fills in the picture's fields but
    // not the scale.
    std::memset(&s, 0, sizeof s);
    s.scalex = s.scaley = kScaleOne;
    slideshow_show_image(0);
}

// Once progress reaches the threshold, each call makes one step: state 0 shrinks, state 1 swaps
// the picture at scale 0, state 2 grows. The threshold moves only when growth ends, so the calls
// in between keep passing the test below.
void slideshow_update_impl(void)
{
    if (load<s32>(VAR_g_player_progress) < next_at())
        return;
    GsSPRITE& s = sprite();
    switch (state()) {
    case 0:
        s.scalex = static_cast<s16>(s.scalex - kScaleStep);
        if (s.scalex <= 0) {
            s.scalex = 0;
            state() = 1;
        }
        break;
    case 1:
        // The threshold picks the picture: 12 gives picture 2, while 6, 9 and 18 give picture 1.
        slideshow_show_image(next_at() >= 12 && next_at() <= 14 ? 2 : 1);
        state() = 2;
        break;
    default:
        s.scalex = static_cast<s16>(s.scalex + kScaleStep);
        // Growth from 0 goes 1024, 2048, 3072, 4096, so the fourth step ends it. Doubling then
        // turns 6 into 12, or 9 into 18.
        if (s.scalex > 4095) {
            state() = 0;
            next_at() *= 2;
            game_var<u8>(VAR_g_slideshow_index)++;
        }
        break;
    }
    s.scaley = s.scalex;
}
