// The background-picture loader and the loading animation it shows while it works. All
// pictures are LZ-packed TIM entries of BIN.BIN. The loaders share the load entry,
// request and buffer variables, so one sequence runs at a time.
#include <cstring>

#include "console/core/vsync.h"
#include "console/gpu/gpu.h"
#include "game/system/cd_loader.h"
#include "game/system/game_memory.h"
#include "console/gs/gs.h"
#include "game/registry/game_tables.h"
#include "game/registry/game_types.h"
#include "game/gfx/gfx_core.h"
#include "game/gfx/loading_anim.h"
#include "game/system/tim_loader.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_impls.gen.h"
#include "game/registry/game_variables.gen.h"

namespace {

constexpr s32 kBinEntries = 44;
constexpr int kAnimFrames = 29;
constexpr int kAnimColumns = 10; // the sheet: 10 columns of 24 x 40 cells
constexpr int kAnimCellW = 24;
constexpr int kAnimCellH = 40;

// One background picture: the state pair that loads it, where its palette and its
// pixels go. An image x of -1 keeps the picture in the heap instead (the menu scroll).
struct BgPicture {
    s16 entry;
    s16 clut_x, clut_y;
    s16 image_x, image_y;
};

constexpr BgPicture kBgPictures[12] = {
    {13, 320, 489, 320, 409}, {6, 320, 241, 384, 0},   {7, 320, 241, 344, 0},  {5, 320, 241, 448, 0},
    {4, 320, 242, 384, 256},  {8, 320, 243, 384, 321}, {22, 0, 485, 896, 256}, {23, 0, 486, 832, 256},
    {24, 0, 487, 768, 256},   {31, 0, 488, 768, 408},  {14, 320, 244, -1, 0},  {3, 320, 408, 320, 256},
};
constexpr int kMenuScrollState = 23;
constexpr int kLastState = 25;

s16& load_step() { return game_var<s16>(VAR_g_gfx_load_step); }
s16& load_entry() { return game_var<s16>(VAR_g_gfx_load_entry); }
s16& load_req() { return game_var<s16>(VAR_g_gfx_load_req); }
s16& anim_frame() { return game_var<s16>(VAR_g_loading_anim_frame); }

u32* bin_table() { return game_ptr<u32>(VAR_g_bin_file_table); }

u32 bin_entry_size(s32 entry)
{
    if (entry < 0 || entry >= kBinEntries)
        return 0;
    return bin_table()[2 * entry + 1];
}

// Queues an entry into a new heap block. Without a block nothing is queued.
void start_load(s32 entry)
{
    u8* block = static_cast<u8*>(heap_alloc(bin_entry_size(entry)));
    load_entry() = static_cast<s16>(entry);
    g_gfx_load_buf = block;
    load_req() = static_cast<s16>(block ? cd_load_archive_entry(kBinArchiveFile, entry, bin_table(), block) : -1);
}

// A queued read that has not completed yet.
bool load_pending() { return g_gfx_load_buf != nullptr && load_req() >= 0 && cd_poll_load(load_req()) == 0; }

// The unpacked picture of the finished read (the packed block freed), or null when
// there was no block, the read was refused or the data does not unpack. *size gets
// the unpacked size.
u8* finish_load(u32* size)
{
    u8* block = g_gfx_load_buf;
    g_gfx_load_buf = nullptr;
    if (block == nullptr)
        return nullptr;
    u8* picture = nullptr;
    u32 packed = bin_entry_size(load_entry());
    if (load_req() >= 0 && packed >= 8) {
        picture = static_cast<u8*>(lz_decompress(block, static_cast<s32>(packed)));
        memcpy(size, block + 4, sizeof *size);
        *size = memory_bounded_size(picture, *size);
    }
    heap_free(block);
    return picture;
}

// Uploads a picture's palette and, unless image_x is negative, its pixels.
void upload_picture(u8* picture, u32 size, int clut_x, int clut_y, int image_x, int image_y, bool with_clut = true)
{
    TIM_IMAGE tim;
    if (!tim_picture_read(picture, size, &tim))
        return;
    if (with_clut)
        tim_picture_load_clut(tim, picture, size, clut_x, clut_y);
    if (image_x >= 0) {
        RECT r;
        memcpy(&r, tim.prect, sizeof r);
        r.x = static_cast<int16_t>(image_x);
        r.y = static_cast<int16_t>(image_y);
        LoadImage(&r, tim.paddr);
    }
    DrawSync(0);
}

// The odd state of a picture: its read has completed.
void finish_bg_picture(const BgPicture& pic, int state, s32 discard)
{
    if (state == kMenuScrollState && discard) {
        heap_free(g_gfx_load_buf);
        g_gfx_load_buf = nullptr;
        return;
    }
    u32 size = 0;
    u8* picture = finish_load(&size);
    if (picture == nullptr)
        return;
    upload_picture(picture, size, pic.clut_x, pic.clut_y, pic.image_x, pic.image_y);
    if (state == kMenuScrollState)
        g_menu_scroll_tim = picture; // the menu scrolls it later
    else
        heap_free(picture);
}

// A loading-animation picture, loaded while nothing else is drawn.
void load_anim_picture(s32 entry, bool with_clut)
{
    start_load(entry);
    if (g_gfx_load_buf != nullptr && !cd_wait_load(load_req()))
        load_req() = -1; // given up: nothing to unpack
    u32 size = 0;
    u8* picture = finish_load(&size);
    if (picture != nullptr) {
        upload_picture(picture, size, 640, 376, 640, 256, with_clut);
        heap_free(picture);
    }
    anim_frame() = 0;
}

} // namespace

s32 gfx_bg_load_step_impl(s32 discard)
{
    int state = load_step();
    if (state < 0 || state > kLastState)
        state = 0; // a state a mod wrote out of range starts over
    if (state <= 1) {
        state++;
    } else if (state % 2 == 0) {
        start_load(kBgPictures[(state - 2) / 2].entry);
        state++;
    } else if (!load_pending()) {
        finish_bg_picture(kBgPictures[(state - 3) / 2], state, discard);
        if (state == kLastState) {
            load_step() = 0;
            anim_frame() = 0;
            return 1;
        }
        state++;
    }
    load_step() = static_cast<s16>(state);
    if (state > 1)
        loading_anim_draw(0);
    return 0;
}

void loading_anim_load_impl(void) { load_anim_picture(42, true); }

void loading_anim_reload_impl(void) { load_anim_picture(43, false); }

void loading_anim_draw_impl(s32 reset)
{
    if (reset)
        anim_frame() = 0;
    DrawSync(0);
    gfx_frame_begin();
    int f = anim_frame();
    if (f < 0 || f >= kAnimFrames)
        f = 0;
    GsSPRITE* sprites = game_ptr<GsSPRITE>(VAR_g_loading_anim_sprites);
    sprites[0].u = static_cast<u8>((f % kAnimColumns) * kAnimCellW);
    sprites[0].v = static_cast<u8>((f / kAnimColumns) * kAnimCellH);
    GsOT* ot = gfx_ot_2d(game_var<s32>(VAR_g_frame_buffer_index));
    GsSortFastSprite(&sprites[0], ot, 0);
    GsSortFastSprite(&sprites[1], ot, 0);
    VSync(0);
    ResetGraph(1);
    GsSwapDispBuff();
    GsSortClear(0, 0, 0, ot);
    GsDrawOt(ot);
    anim_frame() = static_cast<s16>(f + 1 == kAnimFrames ? 0 : f + 1);
}

// Through the dispatch entry, so that hooks on the animation see the loads' frames too.
void loading_anim_tick(void) { loading_anim_draw(0); }
