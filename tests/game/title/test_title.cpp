// The title screen over the synthetic discs, driven by a scripted pad: the way into the name
// entry and back, the question before a load and the load from the memory card with every
// answer the card can give (a card file made here, or the card calls overridden), the
// scrolling picture behind the menu, and the lookup in the voice name table.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "console/core/vsync.h"
#include "console/mcard/mcard.h"
#include "game/system/save_image.h"
#include "game/title/title.h"
#include "game/registry/game_impls.gen.h"
#include "tests/game/screen_fixture.h"
#include "tests/support/console_buffer.h"

using namespace gametest;
using namespace screentest;

namespace {

const ScreenDisc& disc()
{
    static ScreenDisc d({"disc_files", "boot_pictures", "text_window", "menu_grid", "title"});
    return d;
}

char g_magic[] = "napk";

constexpr s16 kUp = 1, kRight = 5, kDown = 6, kCircle = 17;

// A press of the scripted pad: on the frame `offset` frames after its anchor.
enum class Anchor { kIntroEnd, kPrevious, kLastMessage };
struct Press {
    Anchor anchor;
    int offset;
    s16 command;
};

// What the screen did, frame by frame.
struct Record {
    std::vector<Press> script;
    size_t next = 0;
    int frames = 0; // pad reads: one a frame
    int intro_frames = 0; // curve updates: one an intro frame
    int pressed_at = 0;
    int last_message_at = 0;
    std::vector<std::pair<int, int>> messages; // message, frames in a row
    std::vector<int> sounds;
    std::vector<int> name_entry_answers; // what each call of the name entry answers
    int name_entries = 0;
    int site_reloads = 0;
    int accepts = 0;
    int reads = 0;
    std::vector<s32> poll_answers; // overrides mcard_poll in the read while not empty
    bool reading = false;
    std::vector<std::vector<std::pair<int, int>>> corners; // each drawn frame's packet corners
};
Record g_rec;

int anchor_frame(const Press& p)
{
    switch (p.anchor) {
    case Anchor::kIntroEnd:
        // The intro ended once a frame passed without a curve update.
        return g_rec.intro_frames < g_rec.frames - 1 ? g_rec.intro_frames : -1000000;
    case Anchor::kPrevious: return g_rec.pressed_at;
    default: return g_rec.last_message_at;
    }
}

void scripted_pad()
{
    // The frame before this one lies in the other buffer's table, still whole.
    std::vector<std::pair<int, int>> corners;
    for (const Packet& p : ot_packets(gfx_ot_2d(game_var<s32>(VAR_g_frame_buffer_index) ^ 1)))
        if (p.words.size() > 1)
            corners.push_back({p.x(1), p.y(1)});
    g_rec.corners.push_back(std::move(corners));
    g_rec.frames++;
    s16 command = 0;
    if (g_rec.next < g_rec.script.size()) {
        const Press& p = g_rec.script[g_rec.next];
        if (g_rec.frames == anchor_frame(p) + p.offset) {
            command = p.command;
            g_rec.pressed_at = g_rec.frames;
            g_rec.next++;
        }
    }
    game_var<s16>(VAR_g_pad_command) = command;
}

void count_curve_update()
{
    g_rec.intro_frames++;
    bg_curves_update_impl();
}

void record_message(s32 n)
{
    if (!g_rec.messages.empty() && g_rec.messages.back().first == n && g_rec.last_message_at == g_rec.frames - 1)
        g_rec.messages.back().second++;
    else
        g_rec.messages.push_back({n, 1});
    g_rec.last_message_at = g_rec.frames;
}

s32 scripted_name_entry()
{
    const int i = g_rec.name_entries++;
    return i < static_cast<int>(g_rec.name_entry_answers.size()) ? g_rec.name_entry_answers[static_cast<size_t>(i)] : 1;
}

s32 counted_accept()
{
    g_rec.accepts++;
    g_rec.reading = false;
    return mcard_accept_impl();
}

s32 counted_read(u32* buffer, s32 length)
{
    g_rec.reads++;
    g_rec.reading = true;
    EXPECT_EQ(length, kSaveWrittenSize);
    return mcard_read_save_impl(buffer, length);
}

// The card's answers while a read is under way can be scripted.
s32 scripted_poll()
{
    if (g_rec.reading && !g_rec.poll_answers.empty()) {
        const s32 r = g_rec.poll_answers.front();
        g_rec.poll_answers.erase(g_rec.poll_answers.begin());
        return r;
    }
    return mcard_poll_impl();
}

// The screen runs in an arena prepared like the game's start: the discs' values, the font
// and the message pictures loaded, a fresh heap.
class Title : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(start_screen(disc()));
        fill_vram(0);
        g_lz_magic[0] = g_magic;
        g_rec = Record {};
        card_ = std::filesystem::temp_directory_path() / ("vorl-title-" + std::to_string(::getpid()) + ".mcd");
        std::filesystem::remove(card_);
        vorl_mcrd_set_path(0, card_.c_str());
        MemCardInit(0);
        ZazE_Sys_SetFastForward(1); // no vertical-blank thread runs here: VSync returns at once
    }
    void TearDown() override
    {
        ZazE_Sys_SetFastForward(0);
        vorl_mcrd_set_path(0, nullptr);
        std::filesystem::remove(card_);
        g_lz_magic[0] = nullptr;
        g_heap_start = g_heap_rover = nullptr;
    }

    // A formatted card holding a save of this player's name (made by the game's own calls).
    void write_save(const char* name, int flip_at = -1)
    {
        ASSERT_EQ(MemCardFormat(0), 0);
        ASSERT_EQ(mcard_create_save_file_impl(), 0);
        std::vector<u8> image(kSaveImageSize);
        std::snprintf(game_ptr<char>(VAR_g_player_name), 20, "%s", name);
        const s32 n = save_build_image_impl(image.data());
        if (flip_at >= 0)
            image[static_cast<size_t>(flip_at)] ^= 0x40;
        ASSERT_EQ(mcard_open_save_file_impl(1), 0);
        ASSERT_EQ(MemCardWriteData(image.data(), 0, n * 128), 1);
        MemCardClose();
        std::memset(game_ptr<char>(VAR_g_player_name), 0, 20);
        vorl_mcrd_set_path(0, card_.c_str()); // read again from the file
    }

    // Runs the screen with the pad, the name entry, the sounds, the messages and the card's
    // calls observed.
    void run(std::vector<Press> script)
    {
        g_rec.script = std::move(script);
        ScopedOverride pad(GFN_pad_read_command, scripted_pad);
        ScopedOverride curves(GFN_bg_curves_update, count_curve_update);
        ScopedOverride message(GFN_msgbox_draw, record_message);
        ScopedOverride names(GFN_name_entry_run, scripted_name_entry);
        ScopedOverride sound(
            GFN_snd_play_sfx, +[](s16 n) { g_rec.sounds.push_back(n); });
        ScopedOverride reload(
            GFN_site_reload, +[] { g_rec.site_reloads++; });
        ScopedOverride accept(GFN_mcard_accept, counted_accept);
        ScopedOverride read(GFN_mcard_read_save, counted_read);
        ScopedOverride poll(GFN_mcard_poll, scripted_poll);
        start_menu_run();
    }

    std::vector<u8> file_bytes() const
    {
        std::ifstream f(card_, std::ios::binary);
        return std::vector<u8>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

    std::filesystem::path card_;
};

// Down, circle, then yes in the question.
std::vector<Press> load_yes()
{
    return {{Anchor::kIntroEnd, 34, kDown}, {Anchor::kPrevious, 1, kCircle}, {Anchor::kPrevious, 34, kCircle}};
}

// After a failed load, back in the menu with load selected: circle asks again, no answers
// it, then up and circle start a new game (the name entry says yes).
std::vector<Press> then_no_and_new_game()
{
    return {{Anchor::kLastMessage, 34, kCircle},
            {Anchor::kPrevious, 34, kRight},
            {Anchor::kPrevious, 1, kCircle},
            {Anchor::kPrevious, 34, kUp},
            {Anchor::kPrevious, 1, kCircle}};
}

std::vector<Press> operator+(std::vector<Press> a, const std::vector<Press>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(Title, NewGameGoesToTheNameEntryAndComesBackWhenItIsLeft)
{
    // The strip the screen borrows holds something of the game's.
    std::vector<u16> strip(256 * 32);
    for (size_t i = 0; i < strip.size(); i++)
        strip[i] = static_cast<u16>(i * 7 + 3);
    RECT r = {320, 480, 256, 32};
    LoadImage(&r, strip.data());
    const int before = heap_blocks_in_use();
    g_rec.name_entry_answers = {0, 1};
    // Circle on the first menu frame; after the name entry is left, circle again at once.
    run({{Anchor::kIntroEnd, 34, kCircle}, {Anchor::kPrevious, 67, kCircle}});

    EXPECT_EQ(g_rec.next, 2u) << "both presses were taken";
    EXPECT_EQ(g_rec.name_entries, 2) << "new game stays selected after the name entry is left";
    EXPECT_EQ(g_rec.sounds, (std::vector<int> {0, 0}));
    EXPECT_EQ(g_rec.frames, g_rec.intro_frames + 33 + 1 + 33 + 33 + 1 + 33);
    EXPECT_GE(g_rec.intro_frames, 5 * 10) << "five flicker steps of at least ten frames";
    EXPECT_TRUE(g_rec.messages.empty());
    EXPECT_EQ(g_rec.accepts, 0);
    // What the screen leaves: the strip back, the screen black, the heap as before, the
    // scrolling picture given back.
    EXPECT_EQ(vram(320, 480, 256, 32), strip);
    EXPECT_EQ(vram(0, 0, 640, 480), std::vector<u16>(640 * 480, 0));
    EXPECT_EQ(g_menu_scroll_tim, nullptr);
    EXPECT_EQ(heap_blocks_in_use(), before);
}

TEST_F(Title, LoadSlidesDownLeftToTheQuestionAndBack)
{
    // Down and circle: the load item slides to the question's corner; no: it slides back.
    // Then up and circle leave through a new game.
    g_rec.name_entry_answers = {1};
    run({{Anchor::kIntroEnd, 34, kDown},
         {Anchor::kPrevious, 1, kCircle},
         {Anchor::kPrevious, 34, kRight},
         {Anchor::kPrevious, 1, kCircle},
         {Anchor::kPrevious, 34, kUp},
         {Anchor::kPrevious, 1, kCircle}});
    ASSERT_EQ(g_rec.next, 6u);
    // Each slide frame k of 33 draws the item at one point of the line; found in order.
    auto slide = [](int from_x, int to_x, int from_y, int dy) {
        std::vector<std::pair<int, int>> points;
        for (int k = 0; k < 33; k++)
            points.push_back({from_x + (to_x - from_x) * k / 32, from_y + dy * k});
        return points;
    };
    std::vector<std::pair<int, int>> path = slide(106, 15, 157, 1);
    const std::vector<std::pair<int, int>> back = slide(15, 106, 189, -1);
    path.insert(path.end(), back.begin(), back.end());
    size_t found = 0;
    for (const auto& frame : g_rec.corners)
        if (found < path.size() && std::count(frame.begin(), frame.end(), path[found]) > 0)
            found++;
    EXPECT_EQ(found, path.size()) << "point " << found << " of the two slides never drawn";
}

TEST_F(Title, QuestionTextsAreRenderedWhereItsSpritesShowThem)
{
    std::vector<std::string> texts;
    std::vector<std::pair<int, int>> places;
    g_rec.name_entry_answers = {1};
    {
        static std::vector<std::string>* seen;
        static std::vector<std::pair<int, int>>* at;
        seen = &texts;
        at = &places;
        ScopedOverride font(
            GFN_font_render_string, +[](char* text, s32 x, s32 y, s32 mode, s32 cells) -> s32 {
                seen->push_back(text);
                at->push_back({x, y});
                EXPECT_EQ(mode, 0);
                EXPECT_EQ(cells, 0);
                return 0;
            });
        run({{Anchor::kIntroEnd, 34, kCircle}});
    }
    EXPECT_EQ(texts, (std::vector<std::string> {"Are you sure?", "Yes", "No"}));
    EXPECT_EQ(places, (std::vector<std::pair<int, int>> {{704, 368}, {704, 392}, {704, 416}}));
}

struct LoadCase {
    const char* what;
    enum Card { kValid, kFlipped, kFormattedEmpty, kMissingFile, kNoCard } card;
    std::vector<s32> poll_answers; // the card's answers during the read, overriding it
    std::vector<std::pair<int, int>> messages;
    bool loaded;
    int reads;
};

TEST_F(Title, LoadAnswersEveryCardAndComesBackToTheMenuWhenItFails)
{
    const std::vector<std::pair<int, int>> loading = {{15, 2}};
    const LoadCase cases[] = {
        {"a valid save", LoadCase::kValid, {}, {{15, 2}, {16, 30}}, true, 1},
        {"a flipped byte", LoadCase::kFlipped, {}, {{15, 2}, {14, 30}}, false, 1},
        {"no save file", LoadCase::kFormattedEmpty, {}, {{13, 60}}, false, 0},
        {"no card file: unformatted", LoadCase::kMissingFile, {}, {{17, 60}}, false, 0},
        {"no card", LoadCase::kNoCard, {}, {{1, 60}}, false, 0},
        {"card error while reading", LoadCase::kValid, {-2}, {{15, 2}, {6, 60}}, false, 1},
        {"a new card while reading starts over", LoadCase::kValid, {-3}, {{15, 2}, {15, 2}, {16, 30}}, true, 2},
        {"the card gone while reading: ten tries", LoadCase::kValid, std::vector<s32>(10, -1), {}, false, 10},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        switch (c.card) {
        case LoadCase::kValid: write_save("NAOKO"); break;
        case LoadCase::kFlipped: write_save("NAOKO", 700); break;
        case LoadCase::kFormattedEmpty: ASSERT_EQ(MemCardFormat(0), 0); break;
        case LoadCase::kMissingFile: break;
        case LoadCase::kNoCard: vorl_mcrd_set_path(0, ""); break;
        }
        const std::vector<u8> card_before = file_bytes();
        const int before = heap_blocks_in_use();
        g_rec.poll_answers = c.poll_answers;
        run(c.loaded ? load_yes() : load_yes() + then_no_and_new_game());

        std::vector<std::pair<int, int>> messages = c.messages;
        if (c.reads == 10) {
            messages.clear();
            for (int i = 0; i < 10; i++)
                messages.push_back({15, 2});
            messages.push_back({1, 60});
        }
        EXPECT_EQ(g_rec.messages, messages);
        EXPECT_EQ(g_rec.reads, c.reads);
        EXPECT_EQ(g_rec.site_reloads, c.loaded ? 1 : 0);
        EXPECT_EQ(std::string(game_ptr<char>(VAR_g_player_name)), c.loaded ? "NAOKO" : "");
        if (c.loaded) {
            EXPECT_EQ(g_rec.sounds, (std::vector<int> {1, 0, 26}));
            EXPECT_EQ(g_rec.name_entries, 0);
        } else {
            // The failure's sound, then the menu with load still selected: circle asks the
            // question again (no), and only up and circle reach the name entry.
            const std::vector<int> after_failure = {0, 1, 27, 1, 0};
            std::vector<int> sounds = {1, 0, 26};
            if (c.messages.empty() || c.messages.back().first != 14)
                sounds.push_back(28);
            sounds.insert(sounds.end(), after_failure.begin(), after_failure.end());
            EXPECT_EQ(g_rec.sounds, sounds);
            EXPECT_EQ(g_rec.name_entries, 1);
            EXPECT_EQ(g_rec.next, g_rec.script.size());
        }
        EXPECT_EQ(g_rec.accepts, c.reads == 10 ? 10 : c.poll_answers == std::vector<s32> {-3} ? 2 : 1);
        EXPECT_EQ(heap_blocks_in_use(), before) << "the save buffer never outlives the load";
        EXPECT_EQ(file_bytes(), card_before) << "a load never writes the card";
        TearDown();
    }
}

TEST_F(Title, WithoutHeapRoomTheStripIsNotKeptAndTheLoadFailsWithACardError)
{
    write_save("NAOKO");
    std::vector<u16> strip(256 * 32, 0x0F0F);
    RECT r = {320, 480, 256, 32};
    LoadImage(&r, strip.data());
    const int before = heap_blocks_in_use();
    ScopedOverride refuse(
        GFN_heap_alloc,
        +[](u32 size) -> void* { return size == 16 * 1024 || size == 0x6000 ? nullptr : heap_alloc_impl(size); });
    const std::string out = stdout_of([&] { run(load_yes() + then_no_and_new_game()); });
    EXPECT_NE(out.find("[vorl] no heap room to keep the VRAM strip under the title (16384 bytes); it is not restored"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[vorl] no heap room for the save being loaded (24576 bytes); the load fails"),
              std::string::npos)
        << out;
    EXPECT_EQ(g_rec.messages, (std::vector<std::pair<int, int>> {{6, 60}}));
    EXPECT_EQ(g_rec.reads, 0);
    EXPECT_EQ(std::string(game_ptr<char>(VAR_g_player_name)), "");
    EXPECT_EQ(g_rec.name_entries, 1) << "back in the menu, and on to a new game";
    EXPECT_EQ(heap_blocks_in_use(), before);
}

// The scrolling picture: a 4-bit TIM of 128 x 256 pixels whose words say their row.
std::vector<u16> scroll_row(int row)
{
    std::vector<u16> words(32);
    for (int c = 0; c < 32; c++)
        words[static_cast<size_t>(c)] = static_cast<u16>(0x6000 | row << 5 | c);
    return words;
}

std::vector<u16> page_rows(int first_row_shown)
{
    std::vector<u16> out;
    for (int i = 0; i < 256; i++) {
        const std::vector<u16> row = scroll_row((first_row_shown + i) % 256);
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

TEST_F(Title, ScrollingPictureRisesIntoPlaceThenWrapsTwoRowsACall)
{
    while (gfx_bg_load_step_impl(0) == 0) {}
    ASSERT_NE(g_menu_scroll_tim, nullptr);
    game_var<s32>(VAR_g_menu_scroll_step) = 0;
    PolyPacket a {}, b {};
    std::vector<u16> at_129;
    for (int call = 1; call <= 257; call++) {
        fill_vram(0x1234);
        start_menu_scroll_update(&a, &b, 64);
        const std::vector<u16> page = vram(448, 256, 32, 256);
        const int s = call - 1;
        if (s <= 128) {
            // The first 2s rows at the page's bottom, black above.
            std::vector<u16> want(static_cast<size_t>(32 * (256 - 2 * s)), 0);
            for (int r = 0; r < 2 * s; r++) {
                const std::vector<u16> row = scroll_row(r);
                want.insert(want.end(), row.begin(), row.end());
            }
            ASSERT_EQ(page, want) << "call " << call;
            EXPECT_EQ(vram(480, 256, 32, 256), std::vector<u16>(32 * 256, 0)) << "the page is cleared 64 wide";
        } else {
            ASSERT_EQ(page, page_rows(2 * (s % 128))) << "call " << call;
            EXPECT_EQ(vram(480, 256, 1, 1)[0], 0x1234) << "scrolling clears nothing";
        }
        if (call == 129)
            at_129 = page;
    }
    EXPECT_EQ(vram(448, 256, 32, 256), at_129);
    EXPECT_EQ(game_var<s32>(VAR_g_menu_scroll_step), 257);

    // Both packets: semi-transparent, the brightness, the page and colours of the picture.
    struct Want {
        PolyPacket* p;
        int xy[8];
    } wants[] = {{&a, {58, -23, 181, -7, 21, 254, 144, 270}}, {&b, {-23, -1, 37, -22, 243, 353, 303, 332}}};
    for (const Want& w : wants) {
        EXPECT_EQ(getword(w.p, 0), 0x2E404040u);
        for (int i = 0; i < 4; i++) {
            const u32 xy = getword(w.p, 1 + 2 * i);
            EXPECT_EQ(static_cast<s16>(xy & 0xFFFF), w.xy[2 * i]);
            EXPECT_EQ(static_cast<s16>(xy >> 16), w.xy[2 * i + 1]);
        }
        EXPECT_EQ(getword(w.p, 2), 0x3D140000u);
        EXPECT_EQ(getword(w.p, 4), 0x00170080u);
        EXPECT_EQ(getword(w.p, 6), 0x0000FF00u);
        EXPECT_EQ(getword(w.p, 8) & 0xFFFF, 0xFF80u);
    }
    heap_free(g_menu_scroll_tim);
    g_menu_scroll_tim = nullptr;
}

TEST_F(Title, VoiceNameLookupTakesTheFirstLineThatIsAPrefixOfTheName)
{
    auto set_table = [](const std::string& text) {
        u8* block = static_cast<u8*>(heap_alloc(static_cast<u32>(text.size())));
        std::memcpy(block, text.data(), text.size());
        g_voice_name_table = block;
        return block;
    };
    std::string lines = "A\r\nKA\r\nKAN\r\nKI\r\n\r\n";
    struct Case {
        const char* name;
        s32 line;
    } cases[] = {{"KANA", 1}, {"KAN", 1}, {"KI", 3}, {"A", 0}, {"K", 4}, {"ZZ", 4}, {"", 4}};
    u8* block = set_table(lines);
    for (const Case& c : cases) {
        EXPECT_EQ(voice_find_clip(vorl_test::ConsoleBuffers(vorl_test::kBelowTheGameStack).text(c.name)), c.line)
            << c.name;
    }
    heap_free(block);

    // An entry is at most 16 letters; the next line starts three bytes after its last one.
    block = set_table("ABCDEFGHIJKLMNOPQRS\r\nKA\r\n\r\n");
    for (const Case& c :
         {Case {"ABCDEFGHIJKLMNOPXX", 0}, Case {"SUN", 1}, Case {"KA", 2}, Case {"ABCDEFGHIJKLMNOQ", 3}}) {
        EXPECT_EQ(voice_find_clip(vorl_test::ConsoleBuffers(vorl_test::kBelowTheGameStack).text(c.name)), c.line)
            << c.name;
    }
    heap_free(block);

    // 700 lines without an empty one: 638. A table that ends without its empty line stops at
    // its block's end.
    std::string many;
    for (int i = 0; i < 700; i++)
        many += "Q" + std::to_string(i) + "\r\n";
    block = set_table(many);
    char* nobody = vorl_test::ConsoleBuffers(vorl_test::kBelowTheGameStack).text("NOBODY");
    EXPECT_EQ(voice_find_clip(nobody), 638);
    heap_free(block);
    // What lies past the table's block is never read as lines of it.
    block = set_table("KA\r\nKI\r\n");
    u8* next = set_table("NOBODY\r\nNOBODY\r\nNOBODY\r\nNOBODY\r\n\r\n");
    g_voice_name_table = block;
    EXPECT_EQ(voice_find_clip(nobody), 2);
    heap_free(next);
    heap_free(block);
    g_voice_name_table = nullptr;
    EXPECT_EQ(voice_find_clip(nobody), 638);
}

} // namespace
