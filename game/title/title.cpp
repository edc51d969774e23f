// The title screen: pictures flickering over the background curves, the two-item menu (new
// game, load), the slides and fades between them, the "Are you sure?" question before a load
// and the load from the memory card with its messages. It returns once a name was entered for
// a new game or a saved game was applied. A slowly scrolling picture lies behind the menu.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "base/log.h"
#include "console/core/vsync.h"
#include "console/gpu/gpu.h"
#include "console/gs/gs.h"
#include "game/system/game_memory.h"
#include "game/gfx/gfx_core.h"
#include "game/system/heap.h"
#include "game/gfx/poly_sprite.h"
#include "game/system/random.h"
#include "game/system/tim_loader.h"
#include "game/title/title.h"
#include "game/registry/arena_stack.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_impls.gen.h"
#include "game/registry/game_variables.gen.h"
#include "game/system/pad_command.h"
#include "game/sound/sound_effects.h"

namespace {

// One picture of the screen as the program's table describes it.
struct SpriteDef {
    s16 x, y;
    u16 w, h;
    u16 tpage;
    u8 u, v;
    s16 clut_x, clut_y;
};
static_assert(sizeof(SpriteDef) == 16);

constexpr int kSpriteCount = 21;
constexpr int kPolyCount = 8;
constexpr int kFadeFrames = 33;
constexpr int kLoadRetries = 10;

// Pictures by role.
enum Sprite {
    kIntro0 = 0,
    kIntro1 = 1,
    kIntroJitter = 2,
    kFlickerDefault = 3,
    kEmblem = 13,
    kNewGame = 14,
    kLoad = 15,
    kNewGameNote = 16,
    kLoadNote = 17,
    kQuestion0 = 18,
};
enum Poly { kIntroPoly0 = 0, kIntroPoly1 = 1, kIntroPoly2 = 2, kSpinner = 3, kChoice0 = 4, kMarker = 7 };
constexpr s16 kHighlighted = 352, kNormal = 336;
constexpr s16 kMarkerYes = 34, kMarkerNo = 230;

constexpr int kFlickerOrder[2][6] = {{3, 4, 5, 6, 7, 8}, {9, 10, 11, 6, 12, 8}};
constexpr int kFlickerLast = 4; // the intro ends once an index passes it

// The VRAM strip the screen borrows, and the buffers it takes from the heap.
constexpr RECT kSavedStrip = {320, 480, 256, 32};
constexpr u32 kStripBytes = 16 * 1024;
constexpr u32 kSaveBufferBytes = 0x6000;

// The load's steps; a failure's step shows its message until its timer runs out.
enum LoadStep {
    kAccept = 0,
    kPollCard = 1,
    kOpen = 100,
    kRead = 101,
    kReading = 2,
    kLoaded = 3,
    kCorrupt = 4,
    kNoCard = 10,
    kCardError = 20,
    kUnformatted = 30,
    kNoSave = 40,
};

enum Message {
    kMsgNoCard = 1,
    kMsgCardError = 6,
    kMsgNoSave = 13,
    kMsgCorrupt = 14,
    kMsgLoading = 15,
    kMsgLoaded = 16,
    kMsgUnformatted = 17
};

// Where the screen goes after a menu, a question or a load.
enum class Next { kMenuLoad, kNameEntry, kConfirm, kDone };

struct Screen {
    GsSPRITE sprites[kSpriteCount];
    PolySprite polys[kPolyCount];
    PolyPacket scroll_a, scroll_b;
    int selection = 0; // 0 new game, 1 load
    int count = 0; // free-running, modulo 64
    int flicker_index[2] = {0, 0};
    int flicker_timer[2][6] = {};
    int load_step = kAccept;
    int timer = 0;
    int retries = 0;
    u8* save = nullptr;
};

// ---- Frames and pictures ----

GsOT* ot() { return gfx_ot_2d(game_var<s32>(VAR_g_frame_buffer_index)); }

// Every frame of the screen: the pad is read even while nothing listens to it.
GsOT* begin_frame()
{
    DrawSync(0);
    gfx_frame_begin();
    pad_read_command();
    return ot();
}

void end_frame(GsOT* table)
{
    VSync(0);
    ResetGraph(1);
    GsSwapDispBuff();
    GsSortClear(0, 0, 0, table);
    GsDrawOt(table);
}

int fade_out(int k) { return (32 - k) * 4; }
int fade_in(int k) { return k * 4; }
int spin(int step) { return ((step % 16) + 1) * 256 % 4096; }

void set_brightness(GsSPRITE& s, int v) { s.r = s.g = s.b = static_cast<u8>(v); }
void set_brightness(PolySprite& p, int v) { p.r = p.g = p.b = static_cast<u8>(v); }

GsSPRITE sprite_from(const SpriteDef& d)
{
    GsSPRITE s;
    sprite_init(&s, d.x, d.y, d.w, d.h, d.tpage, d.u, d.v, d.clut_x, d.clut_y, 0);
    return s;
}

PolySprite poly_from(const SpriteDef& d, u32 attribute)
{
    PolySprite p {};
    p.attribute = attribute;
    p.tpage = d.tpage;
    p.clut = GetClut(d.clut_x, d.clut_y);
    p.scalex = p.scaley = kScaleOne;
    p.x = d.x;
    p.y = d.y;
    p.w = d.w;
    p.h = d.h;
    p.u = d.u;
    p.v = d.v;
    set_brightness(p, kColourAsDrawn);
    return p;
}

void build_pictures(Screen& s)
{
    const SpriteDef* defs = game_ptr<SpriteDef>(VAR_g_start_menu_sprite_defs);
    for (int i = 0; i < 14; i++)
        s.sprites[i] = sprite_from(defs[i]);
    for (int i = 0; i < 4; i++)
        s.sprites[14 + i] = sprite_from(defs[18 + i]);
    for (int i = 0; i < 3; i++)
        s.sprites[18 + i] = sprite_from(defs[26 + i]);
    constexpr u32 kMirrored = 0x800000, kSemi = 0x40000000;
    constexpr u32 kAttributes[kPolyCount] = {0, kMirrored, 0, 0, kMirrored, kSemi, kSemi | kMirrored, 0};
    for (int i = 0; i < 4; i++)
        s.polys[i] = poly_from(defs[14 + i], kAttributes[i]);
    for (int i = 4; i < 8; i++)
        s.polys[i] = poly_from(defs[22 + i - 4], kAttributes[i]);
}

// A text of the program of at most `size` bytes, ended even when the program's bytes are not.
template <size_t N> void program_text(char (&out)[N], u32 address)
{
    std::memcpy(out, game_ptr<char>(address), N - 1);
    out[N - 1] = '\0';
}

void render_question_texts()
{
    char yes[5], no[5];
    program_text(yes, VAR_g_str_yes);
    program_text(no, VAR_g_str_no);
    ArenaFrame frame;
    font_render_string(frame.text("Are you sure?"), 704, 368, 0, 0);
    font_render_string(frame.text(yes), 704, 392, 0, 0);
    font_render_string(frame.text(no), 704, 416, 0, 0);
}

void fill_flicker_timers(Screen& s)
{
    for (int i = 0; i < 6; i++) {
        s.flicker_timer[0][i] = game_rand() % 40 + 10;
        s.flicker_timer[1][i] = game_rand() % 40 + 10;
    }
}

void sort(GsSPRITE& sprite, GsOT* table, int position) { GsSortFastSprite(&sprite, table, static_cast<u16>(position)); }

void draw_scroll(Screen& s, GsOT* table)
{
    start_menu_scroll_update(&s.scroll_a, &s.scroll_b, 64);
    GsSortPolyPrim(&s.scroll_a, table, 10);
    GsSortPolyPrim(&s.scroll_b, table, 10);
}

void sort_spinner(Screen& s, GsOT* table, int step)
{
    s.polys[kSpinner].rotation.vz = static_cast<s16>(spin(step));
    sprite_sort_rotated(&s.polys[kSpinner], table, 1);
}

// The spinner in the menu and its transitions turns a quarter every 16 frames.
int menu_spin_step(const Screen& s) { return (s.count % 64) / 4; }

// The sprite of a flicker order shown this frame, counting both timers down.
int flicker_sprite(Screen& s)
{
    const bool first = --s.flicker_timer[0][s.flicker_index[0]] == 0;
    const bool second = --s.flicker_timer[1][s.flicker_index[1]] == 0;
    if (first) {
        s.flicker_index[0]++;
        if (second)
            s.flicker_index[1]++;
        return kFlickerOrder[0][s.flicker_index[0]];
    }
    if (second) {
        s.flicker_index[1]++;
        return kFlickerOrder[1][s.flicker_index[1]];
    }
    return kFlickerDefault;
}

// ---- The intro and the menu ----

void run_intro(Screen& s)
{
    for (int n = 0;; n++) {
        GsOT* table = begin_frame();
        bg_curves_update();
        sort(s.sprites[kIntro0], table, 1);
        sort(s.sprites[kIntro1], table, 1);
        sort(s.sprites[kEmblem], table, 1);
        sort(s.sprites[flicker_sprite(s)], table, 1);
        s.sprites[kIntroJitter].y = static_cast<s16>(game_rand() % 2 != 0 ? 197 : 189);
        sort(s.sprites[kIntroJitter], table, 1);
        sprite_sort_poly(&s.polys[kIntroPoly0], table, 1);
        sprite_sort_poly(&s.polys[kIntroPoly1], table, 1);
        s.polys[kSpinner].rotation.vz = static_cast<s16>(spin(n));
        sprite_sort_rotated(&s.polys[kSpinner], table, 1);
        sprite_sort_rotated(&s.polys[kIntroPoly2], table, 1);
        end_frame(table);
        if (s.flicker_index[0] > kFlickerLast || s.flicker_index[1] > kFlickerLast)
            return;
    }
}

void sort_items(Screen& s, GsOT* table, int selection, bool with_note)
{
    s.sprites[kNewGame].cx = selection == 0 ? kHighlighted : kNormal;
    s.sprites[kLoad].cx = selection == 0 ? kNormal : kHighlighted;
    sort(s.sprites[kNewGame], table, 1);
    sort(s.sprites[kLoad], table, 1);
    if (with_note)
        sort(s.sprites[selection == 0 ? kNewGameNote : kLoadNote], table, 1);
}

void run_into_menu(Screen& s)
{
    for (int k = 0; k < kFadeFrames; k++) {
        GsOT* table = begin_frame();
        for (int i : {kIntro0, kIntro1})
            set_brightness(s.sprites[i], fade_out(k));
        for (int i : {kIntroPoly0, kIntroPoly1, kIntroPoly2})
            set_brightness(s.polys[i], fade_out(k));
        sort(s.sprites[kIntro0], table, 1);
        sort(s.sprites[kIntro1], table, 1);
        sprite_sort_poly(&s.polys[kIntroPoly0], table, 1);
        sprite_sort_poly(&s.polys[kIntroPoly1], table, 1);
        sprite_sort_rotated(&s.polys[kIntroPoly2], table, 1);
        s.sprites[kEmblem].x = static_cast<s16>(111 + ((105 * k) >> 5));
        s.sprites[kEmblem].y = static_cast<s16>(100 - 78 * k / 32);
        sort(s.sprites[kEmblem], table, 1);
        s.polys[kSpinner].x = 152;
        s.polys[kSpinner].y = static_cast<s16>(172 - 54 * k / 32);
        sort_spinner(s, table, k);
        sort_items(s, table, 0, true);
        draw_scroll(s, table);
        end_frame(table);
    }
}

// The menu until the player confirms an item.
Next run_menu(Screen& s, int selection)
{
    for (;;) {
        GsOT* table = begin_frame();
        const s16 c = pad_command();
        bool confirmed = false;
        if (pad_cmd_up(c)) {
            snd_play_sfx(kSfxMove);
            selection = 0;
        } else if (pad_cmd_down(c)) {
            snd_play_sfx(kSfxMove);
            selection = 1;
        } else if (c == kCmdCircle) {
            snd_play_sfx(kSfxConfirm);
            confirmed = true;
        }
        sort(s.sprites[kEmblem], table, 1);
        sort_spinner(s, table, menu_spin_step(s));
        sort_items(s, table, selection, true);
        draw_scroll(s, table);
        end_frame(table);
        s.count = (s.count + 1) % 64;
        if (confirmed) {
            s.selection = selection;
            return selection == 0 ? Next::kNameEntry : Next::kConfirm;
        }
    }
}

// ---- Slides and the question ----

// One of the four 33-frame slides between the menu and the other states: the emblem, the
// spinner and the item that stays fade by `level`, the moving item goes where `place` says
// for step k.
template <typename Level, typename Place> void run_slide(Screen& s, int moving, Level level, Place place)
{
    const int staying = moving == kNewGame ? kLoad : kNewGame;
    for (int k = 0; k < kFadeFrames; k++) {
        GsOT* table = begin_frame();
        set_brightness(s.sprites[kEmblem], level(k));
        set_brightness(s.sprites[staying], level(k));
        set_brightness(s.polys[kSpinner], level(k));
        place(s.sprites[moving], k);
        sort(s.sprites[kEmblem], table, 1);
        sort(s.sprites[staying], table, 1);
        sort_spinner(s, table, menu_spin_step(s));
        sort(s.sprites[moving], table, 1);
        draw_scroll(s, table);
        end_frame(table);
        s.count = (s.count + 1) % 64;
    }
}

void slide_to_name_entry(Screen& s)
{
    run_slide(s, kNewGame, fade_out, [](GsSPRITE& p, int k) {
        p.x = static_cast<s16>(83 + 71 * k / 32);
        p.y = static_cast<s16>(73 - 54 * k / 32);
    });
}

void slide_back_from_name_entry(Screen& s)
{
    run_slide(s, kNewGame, fade_in, [](GsSPRITE& p, int k) {
        p.x = static_cast<s16>(154 - 71 * k / 32);
        p.y = static_cast<s16>(19 + 54 * k / 32);
    });
}

void slide_to_question(Screen& s)
{
    run_slide(s, kLoad, fade_out, [](GsSPRITE& p, int k) {
        p.x = static_cast<s16>(106 - 91 * k / 32);
        p.y = static_cast<s16>(157 + k);
    });
}

void slide_back_from_question(Screen& s)
{
    run_slide(s, kLoad, fade_in, [](GsSPRITE& p, int k) {
        p.x = static_cast<s16>(15 + 91 * k / 32);
        p.y = static_cast<s16>(189 - k);
    });
}

void sort_question(Screen& s, GsOT* table, int polys_at, int texts_at)
{
    for (int i = kChoice0; i <= kMarker; i++)
        sprite_sort_poly(&s.polys[i], table, polys_at);
    sort(s.sprites[kLoad], table, polys_at);
    for (int i = 0; i < 3; i++)
        sort(s.sprites[kQuestion0 + i], table, texts_at);
}

// "Are you sure?": true when the player chose yes.
bool run_question(Screen& s)
{
    int choice = 0;
    for (;;) {
        GsOT* table = begin_frame();
        const s16 c = pad_command();
        bool confirmed = false;
        if (pad_cmd_right(c)) {
            snd_play_sfx(kSfxMove);
            choice = 1;
        } else if (pad_cmd_left(c)) {
            snd_play_sfx(kSfxMove);
            choice = 0;
        } else if (c == kCmdCircle) {
            snd_play_sfx(choice == 0 ? kSfxYes : kSfxNo);
            confirmed = true;
        }
        s.polys[kMarker].x = choice == 0 ? kMarkerYes : kMarkerNo;
        sort_question(s, table, 1, 0);
        draw_scroll(s, table);
        end_frame(table);
        s.count = (s.count + 1) % 64;
        if (confirmed)
            return choice == 0;
    }
}

// ---- Loading a save ----

void free_save(Screen& s)
{
    heap_free(s.save);
    s.save = nullptr;
}

void fail(Screen& s, int step)
{
    snd_play_sfx(kSfxError);
    s.timer = 60;
    s.load_step = step;
}

// What mcard_poll and mcard_open_save_file report, by the step that handles it.
int card_failure_step(s32 result)
{
    switch (result) {
    case -1: return kNoCard;
    case -2: return kCardError;
    case -4: return kUnformatted;
    case -5: return kNoSave;
    default: return -1;
    }
}

void start_read(Screen& s)
{
    s.save = static_cast<u8*>(heap_alloc(kSaveBufferBytes));
    if (s.save == nullptr) {
        vorl_say(stdout, "[vorl] no heap room for the save being loaded (%u bytes); the load fails\n",
                 kSaveBufferBytes);
        mcard_close_file();
        fail(s, kCardError);
        return;
    }
    const s32 n = save_build_image(s.save); // the image's size in 128-byte frames
    mcard_read_save(reinterpret_cast<u32*>(s.save), n * 128);
    msgbox_draw(kMsgLoading);
    s.load_step = kReading;
}

// The card went away during the read: start over from the accept, a few times at most.
void retry_read(Screen& s)
{
    mcard_close_file();
    free_save(s);
    if (--s.retries <= 0)
        fail(s, kNoCard);
    else
        s.load_step = kAccept;
}

void poll_read(Screen& s)
{
    msgbox_draw(kMsgLoading);
    const s32 r = mcard_poll();
    if (r == 1) {
        const s32 ok = save_apply_image(s.save);
        mcard_close_file();
        s.timer = 30;
        s.load_step = ok != 0 ? kLoaded : kCorrupt;
    } else if (r == -2) {
        snd_play_sfx(kSfxError);
        free_save(s);
        mcard_close_file();
        s.timer = 60;
        s.load_step = kCardError;
    } else if (r == -3) {
        free_save(s);
        mcard_close_file();
        s.load_step = kAccept;
    } else if (r == -1) {
        retry_read(s);
    }
}

// A message shown while the timer runs down; true on the frame it ends.
bool show_message(Screen& s, int message)
{
    msgbox_draw(message);
    return --s.timer <= 0;
}

// One frame of the load's steps; what the screen does next once it has ended.
bool load_step(Screen& s, Next& next)
{
    switch (s.load_step) {
    case kAccept:
        mcard_accept();
        s.load_step = kPollCard;
        break;
    case kPollCard: {
        const s32 r = mcard_poll();
        if (r == 1)
            s.load_step = kOpen;
        else if (r == -3)
            s.load_step = kAccept;
        else if (card_failure_step(r) > 0 && r != -5)
            fail(s, card_failure_step(r));
        break;
    }
    case kOpen: {
        const s32 r = mcard_open_save_file(0);
        if (r == 0)
            s.load_step = kRead;
        else if (card_failure_step(r) > 0)
            fail(s, card_failure_step(r));
        break;
    }
    case kRead: start_read(s); break;
    case kReading: poll_read(s); break;
    case kLoaded:
        if (show_message(s, kMsgLoaded)) {
            site_reload();
            free_save(s);
            next = Next::kDone;
            return true;
        }
        break;
    case kCorrupt:
        if (show_message(s, kMsgCorrupt)) {
            free_save(s);
            next = Next::kMenuLoad;
            return true;
        }
        break;
    case kNoCard:
    case kCardError:
    case kUnformatted:
    case kNoSave: {
        constexpr int kMessages[] = {kMsgNoCard, kMsgCardError, kMsgUnformatted, kMsgNoSave};
        if (show_message(s, kMessages[s.load_step / 10 - 1])) {
            next = Next::kMenuLoad;
            return true;
        }
        break;
    }
    default: break;
    }
    return false;
}

// The load from the memory card, after "yes"; the card was asked for already.
Next run_load(Screen& s)
{
    s.load_step = kPollCard;
    s.retries = kLoadRetries;
    Next next = Next::kMenuLoad;
    for (bool done = false; !done;) {
        GsOT* table = begin_frame();
        sort_question(s, table, 2, 1);
        done = load_step(s, next);
        draw_scroll(s, table);
        end_frame(table);
        s.count = (s.count + 1) % 64;
    }
    return next;
}

// ---- Entering and leaving the screen ----

u8* save_vram_strip()
{
    u8* strip = static_cast<u8*>(heap_alloc(kStripBytes));
    if (strip == nullptr) {
        vorl_say(stdout, "[vorl] no heap room to keep the VRAM strip under the title (%u bytes); it is not restored\n",
                 kStripBytes);
        return nullptr;
    }
    StoreImage2(&kSavedStrip, strip);
    return strip;
}

// The screen's start: its pictures loaded behind the loading animation, its sprites built and
// its texts rendered. Returns the kept VRAM strip.
u8* enter(Screen& s)
{
    game_var<s32>(VAR_g_menu_scroll_step) = 0;
    u8* strip = save_vram_strip();
    while (gfx_bg_load_step(0) == 0) {}
    build_pictures(s);
    render_question_texts();
    fill_flicker_timers(s);
    bg_curves_init();
    SetDispMask(1);
    return strip;
}

void leave(u8* strip)
{
    DrawSync(0);
    VSync(0);
    ResetGraph(1);
    GsSwapDispBuff();
    const RECT screen = {0, 0, 640, 480};
    ClearImage(&screen, 0, 0, 0);
    bg_curves_free();
    if (strip != nullptr)
        LoadImage2(&kSavedStrip, strip);
    heap_free(g_menu_scroll_tim);
    g_menu_scroll_tim = nullptr;
    heap_free(strip);
}

// ---- The scrolling picture ----

// The rows [first, first + rows) of the scrolling picture to VRAM x 448, y; only rows that
// lie inside the picture's own pixels.
void upload_scroll_rows(const TIM_IMAGE& tim, int first, int rows, int y)
{
    RECT pr;
    std::memcpy(&pr, tim.prect, sizeof pr);
    if (first < 0 || first >= pr.h || pr.w <= 0)
        return;
    if (first + rows > pr.h)
        rows = pr.h - first;
    const int stride = pr.w; // 16-bit units a row
    const s16 w = static_cast<s16>(pr.w < 32 ? pr.w : 32);
    const u16* pixels = reinterpret_cast<const u16*>(tim.paddr) + static_cast<size_t>(first) * stride;
    if (stride == 32) {
        RECT r = {448, static_cast<s16>(y), 32, static_cast<s16>(rows)};
        LoadImage(&r, pixels);
        return;
    }
    for (int i = 0; i < rows; i++) {
        RECT r = {448, static_cast<s16>(y + i), w, 1};
        LoadImage(&r, pixels + static_cast<size_t>(i) * stride);
    }
}

void fill_scroll_polygon(PolyPacket* p, int brightness, const s16 (&xy)[8])
{
    std::memset(p, 0, sizeof *p);
    setPolyFT4(p);
    const u32 grey = static_cast<u32>(brightness & 0xFF) * 0x010101u;
    setword(p, 0, 0x2Eu << 24 | grey);
    constexpr u32 kClut = 0x3D14, kPage = 0x17;
    constexpr u8 kU[4] = {0, 128, 0, 128}, kV[4] = {0, 0, 255, 255};
    for (int i = 0; i < 4; i++) {
        setword(p, 1 + 2 * i, static_cast<u32>(static_cast<u16>(xy[2 * i + 1])) << 16 | static_cast<u16>(xy[2 * i]));
        u32 uv = static_cast<u32>(kV[i]) << 8 | kU[i];
        if (i == 0)
            uv |= kClut << 16;
        else if (i == 1)
            uv |= kPage << 16;
        setword(p, 2 + 2 * i, uv);
    }
}

} // namespace

void start_menu_scroll_update(PolyPacket* a, PolyPacket* b, int brightness)
{
    constexpr s16 kA[8] = {58, -23, 181, -7, 21, 254, 144, 270};
    constexpr s16 kB[8] = {-23, -1, 37, -22, 243, 353, 303, 332};
    fill_scroll_polygon(a, brightness, kA);
    fill_scroll_polygon(b, brightness, kB);

    s32& step = game_var<s32>(VAR_g_menu_scroll_step);
    const s32 s = step;
    TIM_IMAGE tim;
    u8* picture = g_menu_scroll_tim;
    const bool have = picture != nullptr && tim_picture_read(picture, memory_bounded_size(picture, UINT32_MAX), &tim);
    if (s <= 128) {
        const RECT page = {448, 256, 64, 256};
        ClearImage(&page, 0, 0, 0);
        if (s > 0 && have)
            upload_scroll_rows(tim, 0, 2 * s, 512 - 2 * s);
    } else if (have) {
        const int m = s % 128;
        upload_scroll_rows(tim, 2 * m, 256 - 2 * m, 256);
        if (m > 0)
            upload_scroll_rows(tim, 0, 2 * m, 512 - 2 * m);
    }
    step = s + 1;
}

// ---- The screen ----

void start_menu_run_impl(void)
{
    Screen s;
    u8* strip = enter(s);
    run_intro(s);
    run_into_menu(s);
    Next next = run_menu(s, 0);
    while (next != Next::kDone) {
        switch (next) {
        case Next::kNameEntry:
            slide_to_name_entry(s);
            if (name_entry_run() == 1) {
                next = Next::kDone;
                break;
            }
            slide_back_from_name_entry(s);
            next = run_menu(s, 0);
            break;
        case Next::kConfirm:
            slide_to_question(s);
            if (!run_question(s)) {
                next = Next::kMenuLoad;
                break;
            }
            mcard_accept();
            next = run_load(s);
            break;
        case Next::kMenuLoad:
            slide_back_from_question(s);
            next = run_menu(s, 1);
            break;
        default: next = run_menu(s, 0); break;
        }
    }
    leave(strip);
}

namespace {

constexpr s32 kNameLines = 638;
constexpr int kNameEntryMax = 16;

} // namespace

// ---- Voice clips by name ----

s32 voice_find_clip_impl(char* name)
{
    const u8* table = g_voice_name_table;
    if (table == nullptr || name == nullptr)
        return kNameLines;
    // The table comes from the disc or a mod, so its end is not trusted.
    const u32 room = memory_bounded_size(table, UINT32_MAX);
    u32 pos = 0;
    for (s32 line = 0; line < kNameLines; line++) {
        if (pos >= room || table[pos] == '\r')
            return line;
        int length = 0;
        while (length < kNameEntryMax && pos + length < room && table[pos + length] != '\r')
            length++;
        int k = 0;
        while (k < length && name[k] != '\0' && static_cast<u8>(name[k]) == table[pos + k])
            k++;
        if (k == length)
            return line;
        pos += static_cast<u32>(length) + 2; // past the entry's CR LF
    }
    return kNameLines;
}
