// The TIM file loaders: a BIN.BIN entry read through the CD loader into a heap block,
// unpacked, and its colour table and pixels uploaded to VRAM at the picture's own
// position or a given one.
#include "base/log.h"
#include "base/tim_layout.h"
#include "game/system/tim_loader.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "game/system/cd_loader.h"
#include "game/system/game_memory.h"
#include "console/gpu/gpu.h"
#include "game/registry/game_tables.h"
#include "game/registry/game_types.h"
#include "game/services/host_services.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_impls.gen.h"
#include "game/registry/game_variables.gen.h"

namespace {

// The unpacked picture of a BIN.BIN entry in a new heap block (size in *size), or null.
// Waits for the read as the game did; a read that keeps failing is reported by the loader.
u8* load_bin_picture(s32 entry, u32* size)
{
    if (entry < 0 || entry >= kBinArchiveEntries) {
        vorl_say(stdout, "[vorl] no picture entry %d\n", entry);
        return nullptr;
    }
    u32* table = game_ptr<u32>(VAR_g_bin_file_table);
    u32 packed = table[2 * entry + 1];
    // An entry of no bytes is a hole in the disc's archive, not a full heap: the heap
    // gives no block for 0 bytes, and the message must not send anyone looking there.
    if (packed == 0) {
        vorl_say(stdout, "[vorl] picture entry %d is empty: nothing to load\n", entry);
        return nullptr;
    }
    u8* buffer = static_cast<u8*>(heap_alloc(packed));
    if (buffer == nullptr) {
        vorl_say(stdout, "[vorl] no heap room for picture entry %d (%u bytes)\n", entry, packed);
        return nullptr;
    }
    s32 slot = cd_load_archive_entry(kBinArchiveFile, entry, table, buffer);
    if (slot < 0) {
        heap_free(buffer);
        return nullptr;
    }
    if (!cd_wait_load(slot)) {
        heap_free(buffer);
        return nullptr;
    }
    u8* picture = nullptr;
    if (packed >= 8 && packed <= INT32_MAX) {
        picture = static_cast<u8*>(lz_decompress(buffer, static_cast<s32>(packed)));
        if (picture != nullptr) {
            std::memcpy(size, buffer + 4, sizeof *size);
            *size = memory_bounded_size(picture, *size);
        }
    }
    heap_free(buffer);
    if (picture == nullptr)
        vorl_say(stdout, "[vorl] picture entry %d does not unpack\n", entry);
    return picture;
}

// Loads an entry and uploads it: colours at (clut_x, clut_y), pixels at (x, y) with the
// picture's own size, or at the picture's own positions. With keep, only the colours are
// uploaded and the picture is returned (null when it is not a TIM).
u8* load_and_upload(s32 entry, int x, int y, int clut_x, int clut_y, bool own, bool keep)
{
    u32 size = 0;
    u8* picture = load_bin_picture(entry, &size);
    if (picture == nullptr)
        return nullptr;
    TIM_IMAGE tim;
    if (!tim_picture_read(picture, size, &tim)) {
        vorl_say(stdout, "[vorl] picture entry %d is not a TIM\n", entry);
        heap_free(picture);
        return nullptr;
    }
    RECT rect;
    std::memcpy(&rect, tim.prect, sizeof rect);
    if (tim.crect != nullptr) {
        RECT colours;
        std::memcpy(&colours, tim.crect, sizeof colours);
        tim_picture_load_clut(tim, picture, size, own ? colours.x : clut_x, own ? colours.y : clut_y);
    }
    if (keep)
        return picture;
    if (!own) {
        rect.x = static_cast<int16_t>(x);
        rect.y = static_cast<int16_t>(y);
    }
    LoadImage(&rect, tim.paddr);
    DrawSync(0);
    heap_free(picture);
    return nullptr;
}

} // namespace

bool tim_picture_read(u8* picture, u32 size, TIM_IMAGE* tim)
{
    if (picture == nullptr)
        return false;
    // ReadTIM reads the image block's length word wherever the colour table's length
    // says it is: that word must lie inside the picture before ReadTIM runs.
    BaseTimLayout layout;
    if (base_tim_walk(picture, size, 4, BaseTimRounding::whole_words, &layout) < BaseTimWalk::image_past_end)
        return false;
    OpenTIM(picture);
    if (ReadTIM(tim) == nullptr)
        return false;
    const u8* end = picture + size;
    auto inside = [&](const void* p, size_t n) {
        const u8* q = static_cast<const u8*>(p);
        return q >= picture && q <= end && n <= static_cast<size_t>(end - q);
    };
    if (!inside(tim->prect, sizeof(RECT)))
        return false;
    if (tim->crect != nullptr && !inside(tim->crect, sizeof(RECT)))
        return false;
    RECT r;
    std::memcpy(&r, tim->prect, sizeof r);
    return r.w >= 0 && r.h >= 0 && inside(tim->paddr, size_t {2} * r.w * r.h);
}

void tim_picture_load_clut(const TIM_IMAGE& tim, const u8* picture, u32 size, int x, int y)
{
    if (tim.caddr == nullptr)
        return;
    const u8* colours = reinterpret_cast<const u8*>(tim.caddr);
    size_t left = colours >= picture && colours <= picture + size ? picture + size - colours : 0;
    u8 clut[512] = {};
    std::memcpy(clut, colours, left < sizeof clut ? left : sizeof clut);
    LoadClut(clut, x, y);
}

void tim_load_file_impl(s32 entry) { load_and_upload(entry, -1, -1, -1, -1, true, false); }

void tim_picture_upload_within(u8* picture, u32 size, int clut_x, int clut_y, RECT image)
{
    TIM_IMAGE tim;
    if (picture == nullptr || !tim_picture_read(picture, size, &tim))
        return;
    tim_picture_load_clut(tim, picture, size, clut_x, clut_y);
    RECT own;
    std::memcpy(&own, tim.prect, sizeof own);
    if (own.w * own.h < image.w * image.h) {
        image.w = own.w;
        image.h = own.h;
    }
    LoadImage(&image, tim.paddr);
    DrawSync(0);
}

void tim_bin_picture_upload(s32 entry, int x, int y, int clut_x, int clut_y)
{
    load_and_upload(entry, x, y, clut_x, clut_y, false, false);
}

u8* tim_bin_picture_keep(s32 entry, int clut_x, int clut_y)
{
    return load_and_upload(entry, 0, 0, clut_x, clut_y, false, true);
}

void tim_load_file_at_impl(s32 entry, s32 x, s32 y, s32 clut_x, s32 clut_y)
{
    tim_bin_picture_upload(entry, x, y, clut_x, clut_y);
}

void* tim_load_file_clut_impl(s32 entry, s32 x, s32 y) { return tim_bin_picture_keep(entry, x, y); }
