// The heroine's animation playback over a fixture disc whose VOPKS.BIN holds packs built
// by the test-side encoder, read by the game's CD loader through the drive thread: the
// start-up packs, the idle and default alternation, every action's load, ready and play
// pattern, the audio-node set, heap pressure (the idle pack given up, never the playing
// one) and loads that fail.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/cd/vorl_cd.h"
#include "console/gpu/gpu.h"
#include "game/site/anim_decoder.h"
#include "game/system/cd_loader.h"
#include "game/system/game_memory.h"
#include "game/system/heap.h"
#include "game/system/random.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_variables.gen.h"
#include "game/services/host_services.h"
#include "tests/game/anim_pack.h"
#include "tests/game/cd_test_disc.h"
#include "tests/game/game_test_util.h"

using cdtest::Bytes;
using cdtest::wait_for;
using gametest::ScopedOverride;

namespace {

constexpr int kEntries = 59;
constexpr u32 kPackSize = 4096; // every pack padded to two sectors, so the heap counts in packs
constexpr int kIdleChoices = 38;

// Entry numbers of the fixture's tables.
constexpr s32 kSet6[6] = {0, 1, 2, 3, 4, 5};
constexpr s32 kLevel[2] = {6, 7};
constexpr s32 kSave = 37, kSiteEnter = 38;
s32 move_entry(int set, int i) { return 10 + 3 * set + i; }
s32 select_entry(int set, int i) { return 16 + 4 * set + i; }
s16 idle_entry(int i) { return static_cast<s16>(36 + i % 23); }

// Every pack has two frames; a frame's position names its pack and its number, and the
// second frame of the packs from 36 on carries the sound mark.
Bytes pack_of(int entry, const std::vector<u16>& table)
{
    std::vector<animpack::Frame> frames(2);
    for (int i = 0; i < 2; i++) {
        animpack::Frame& f = frames[i];
        f.blocks = animpack::flat_blocks(16, 16, 8 * entry - 200);
        f.mask.assign(4 * 16, 0xFF);
        f.x = entry;
        f.y = i;
        f.extra = i == 1 && entry >= 36 ? 1 : 0;
    }
    Bytes b = animpack::pack_bytes(frames, table);
    EXPECT_LE(b.size(), kPackSize);
    b.resize(kPackSize, 0);
    return b;
}

std::vector<std::string> g_sounds;

class AnimPlayback : public ::testing::Test {
protected:
    // Built by the first test, so that a failure fails every test instead of skipping it.
    static void build_disc_once()
    {
        if (disc_ != nullptr)
            return;
        table_ = mdectest::run_level_table();
        Bytes vopks;
        for (int e = 0; e < kEntries; e++) {
            packs_.push_back(pack_of(e, table_));
            vopks.insert(vopks.end(), packs_.back().begin(), packs_.back().end());
        }
        disc_ = new cdtest::GameDisc({{"VOPKS.BIN", vopks}});
        disc_ok_ = !::testing::Test::HasFailure() && disc_->file("VOPKS.BIN").lba != -1;
    }
    static void TearDownTestSuite()
    {
        cdtest::insert_blank();
        delete disc_;
        disc_ = nullptr;
    }

    void SetUp() override
    {
        build_disc_once();
        ASSERT_TRUE(disc_ok_) << "the fixture disc could not be built";
        disc_->insert();
        cd_loader_init();
        set_vopks_start(disc_->file("VOPKS.BIN").lba);
        u32* rows = game_ptr<u32>(VAR_g_vopks_file_table);
        for (int e = 0; e < kEntries; e++) {
            rows[2 * e] = static_cast<u32>(2 * e);
            rows[2 * e + 1] = kPackSize;
        }
        write_tables();
        u8* vlc = game_ptr<u8>(VAR_g_anim_vlc_table);
        std::memset(vlc, 0, 512);
        std::memcpy(vlc, table_.data(), table_.size() * 2);
        FntLoad(960, 256);
        FntOpen(0, 0, 256, 200, 0, 1024);
        g_sounds.clear();
        game_srand(7);
        vorl_anim_init();
        ASSERT_EQ(g_vorl_anim_default[0].state, 2);
        ASSERT_EQ(g_vorl_idle_anims[0].state, 2);
    }

    void TearDown() override
    {
        // Every read queued is collected before the next test starts.
        EXPECT_TRUE(wait_for([] { return CdLoaderIdle(); }));
        g_heap_start = g_heap_rover = nullptr;
    }

    static bool CdLoaderIdle()
    {
        EnterCriticalSection();
        const bool idle = game_var<s32>(VAR_g_cd_read_state) == 0;
        ExitCriticalSection();
        return idle;
    }

    static void set_vopks_start(s32 lba)
    {
        s32* row = game_ptr<s32>(VAR_g_disc_file_table) + 2 * 4;
        row[0] = lba;
        row[1] = static_cast<s32>(kEntries * kPackSize);
    }

    static void write_tables()
    {
        s16* idle = game_ptr<s16>(VAR_g_vorl_idle_anim_files);
        for (int i = 0; i < kIdleChoices; i++)
            idle[i] = idle_entry(i);
        s32* sets3 = game_ptr<s32>(VAR_g_vorl_anim_sets3);
        for (int s = 0; s < 2; s++)
            for (int i = 0; i < 3; i++)
                sets3[3 * s + i] = move_entry(s, i);
        s32* sets4 = game_ptr<s32>(VAR_g_vorl_anim_sets4);
        for (int s = 0; s < 5; s++)
            for (int i = 0; i < 4; i++)
                sets4[4 * s + i] = select_entry(s, i);
        std::memcpy(game_ptr<s32>(VAR_g_vorl_anim_set6), kSet6, sizeof kSet6);
        std::memcpy(game_ptr<s32>(VAR_g_vorl_level_anim_files), kLevel, sizeof kLevel);
        game_var<s32>(VAR_g_vorl_save_anim_file) = kSave;
        game_var<s32>(VAR_g_vorl_site_enter_anim_file) = kSiteEnter;
        // Sound tables: 16-bit numbers in 32-bit words, the upper halves not zero.
        const s32 sfx3[3] = {0x70000 | 31, 0x70000, 0x70000 | 33};
        const s32 sfx4[4] = {41, 0, 0, 44};
        const s32 sfx6[6] = {61, 0, 0, 0, 0, 65};
        std::memcpy(game_ptr<s32>(VAR_g_vorl_anim_sets3_sfx), sfx3, sizeof sfx3);
        std::memcpy(game_ptr<s32>(VAR_g_vorl_anim_sets4_sfx), sfx4, sizeof sfx4);
        std::memcpy(game_ptr<s32>(VAR_g_vorl_anim_set6_sfx), sfx6, sizeof sfx6);
        game_var<s32>(VAR_g_vorl_level_anim_sfx) = 57;
        game_var<s32>(VAR_g_vorl_save_anim_sfx) = 77;
        game_var<s32>(VAR_g_vorl_site_enter_anim_sfx) = 88;
        const s16 order[4] = {3, 1, 0, 2};
        std::memcpy(game_ptr<s16>(VAR_g_vorl_anim_slot_order), order, sizeof order);
    }

    static const AnimFrameInfo& frame() { return *game_ptr<AnimFrameInfo>(VAR_g_vorl_anim_frame); }
    static s16 sfx() { return game_var<s16>(VAR_g_vorl_anim_sfx); }
    static s32 var(uint32_t address) { return game_var<s32>(address); }
    static AnimSlot& idle() { return g_vorl_idle_anims[0]; }
    static AnimSlot& action(int i) { return g_vorl_action_anims[i]; }
    // Characters on the debug font stream so far.
    static int debug_text_length() { return FntPrint("%s", ""); }

    // One idle frame; the pack it came from.
    static int idle_frame(s32 play_only)
    {
        vorl_anim_idle_update(play_only);
        return frame().x;
    }

    static bool ready(s32 (*fn)())
    {
        return wait_for([&] { return fn() == 1; });
    }

    // Plays the first pack of start-up (entry 8), after which the default plays.
    static void play_first_idle()
    {
        ASSERT_EQ(idle_frame(1), 8);
        ASSERT_EQ(idle_frame(1), 8);
    }

    // An idle pack loaded and waiting while the default plays.
    static s32 load_waiting_idle()
    {
        play_first_idle();
        vorl_anim_play_idle();
        EXPECT_EQ(var(VAR_g_vorl_idle_anim_cur), -1);
        vorl_anim_load_random_idle(0);
        EXPECT_EQ(idle().state, 1);
        EXPECT_TRUE(wait_for([] {
            vorl_anim_poll_loads();
            return idle().state == 2;
        }));
        return idle().handle;
    }

    // Fills the heap with pack-sized blocks and frees `room` of them, none adjacent.
    void leave_room_for(int room)
    {
        gametest::stdout_of([&] {
            while (void* p = heap_alloc(kPackSize))
                fillers_.push_back(p);
        });
        ASSERT_GT(fillers_.size(), static_cast<size_t>(2 * room));
        for (int i = 0; i < room; i++)
            heap_free(fillers_[2 * i]);
    }

    ScopedOverride load_ {GFN_loading_anim_load, +[] {}};
    ScopedOverride draw_ {GFN_loading_anim_draw, +[](s32) {}};
    ScopedOverride play_sfx_ {GFN_snd_play_anim_sfx, +[](s16 n) { g_sounds.push_back("play " + std::to_string(n)); }};
    ScopedOverride stop_sfx_ {GFN_snd_stop_anim_sfx, +[] { g_sounds.push_back("stop"); }};
    std::vector<void*> fillers_;

    static inline cdtest::GameDisc* disc_ = nullptr;
    static inline bool disc_ok_ = false;
    static inline std::vector<u16> table_;
    static inline std::vector<Bytes> packs_;
};

TEST_F(AnimPlayback, StartUpLoadsTheDefaultAndTheFirstIdlePack)
{
    ASSERT_NE(g_vorl_anim_default[0].pack, nullptr);
    ASSERT_NE(idle().pack, nullptr);
    EXPECT_EQ(Bytes(g_vorl_anim_default[0].pack, g_vorl_anim_default[0].pack + kPackSize), packs_[9]);
    EXPECT_EQ(Bytes(idle().pack, idle().pack + kPackSize), packs_[8]);
    EXPECT_GE(g_vorl_anim_default[0].pack, gametest::heap_area()) << "the game heap holds the packs";
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(action(i).state, 0) << i;
    EXPECT_EQ(var(VAR_g_vorl_idle_anim_cur), 0);
    EXPECT_EQ(var(VAR_g_vorl_anim_playing), 0);
}

// Entry 8 first, then the default; a random idle only while the player is idle, never
// right after another idle pack; an idle pack's sound on its marked frame, stopped at its end.
TEST_F(AnimPlayback, IdlePacksAlternateWithTheDefault)
{
    std::vector<int> seen;
    for (int i = 0; i < 10; i++)
        seen.push_back(idle_frame(1));
    EXPECT_EQ(seen, (std::vector<int> {8, 8, 9, 9, 9, 9, 9, 9, 9, 9})) << "no random idle while the player is active";
    EXPECT_EQ(idle().state, 0);
    EXPECT_EQ(idle().pack, nullptr);

    game_srand(7);
    const s16 chosen = idle_entry(game_rand() % kIdleChoices);
    game_srand(7);
    seen.clear();
    ASSERT_TRUE(wait_for([&] {
        seen.push_back(idle_frame(0));
        return seen.back() != 9;
    })) << "no idle pack came";
    EXPECT_EQ(seen.back(), chosen);
    EXPECT_EQ(var(VAR_g_vorl_idle_anim_cur), 0);
    EXPECT_EQ(idle().plays, 1);
    EXPECT_EQ(idle_frame(0), chosen);
    EXPECT_EQ(idle_frame(0), 9) << "the default follows an idle pack";
    EXPECT_EQ(idle().state, 0) << "no idle pack is asked for right after one";
    EXPECT_EQ(idle_frame(0), 9);
    EXPECT_EQ(idle().state, 1) << "the next idle pack loads while the default plays";
    const s16 sound = chosen == 36 ? 20 : chosen == 42 ? 21 : 0;
    const std::vector<std::string> want = sound != 0
        ? std::vector<std::string> {"play " + std::to_string(sound), "stop"}
        : std::vector<std::string> {"play 0"};
    EXPECT_EQ(g_sounds, want);
}

TEST_F(AnimPlayback, IdleSoundsBelongToTheirEntries)
{
    struct Case {
        s16 entry;
        std::vector<std::string> sounds;
    } cases[] = {{36, {"play 20", "stop"}}, {42, {"play 21", "stop"}}, {40, {"play 0"}}};
    play_first_idle();
    for (const Case& c : cases) {
        s16* files = game_ptr<s16>(VAR_g_vorl_idle_anim_files);
        for (int i = 0; i < kIdleChoices; i++)
            files[i] = c.entry;
        g_sounds.clear();
        ASSERT_TRUE(wait_for([] { return idle_frame(0) != 9; })) << c.entry;
        EXPECT_EQ(frame().x, c.entry);
        EXPECT_EQ(idle().sound, c.entry == 36 ? 20 : c.entry == 42 ? 21 : 0);
        EXPECT_EQ(idle_frame(0), c.entry);
        EXPECT_EQ(g_sounds, c.sounds) << c.entry;
        EXPECT_EQ(sfx(), 0);
    }
}

// Each action: queued, polled until ready, played a frame a call: 1 while an action pack
// plays, -1 between packs, 0 after the last; its slots freed once played.
TEST_F(AnimPlayback, ActionSequencesPlayTheirPacksInOrder)
{
    struct Case {
        const char* name;
        s32 (*load)();
        s32 (*ready)();
        s32 (*play)();
        std::vector<int> entries;
        std::vector<s16> sounds; // the sound while each pack plays
    } cases[] = {
        {"move 1",
         [] { return vorl_anim_load_move(1); },
         vorl_anim_ready_move,
         vorl_anim_play_move,
         {move_entry(1, 0), move_entry(1, 1), move_entry(1, 2)},
         {31, 0, 33}},
        {"select 2",
         [] { return vorl_anim_load_select(2); },
         vorl_anim_ready_select,
         vorl_anim_play_select,
         {select_entry(2, 0), select_entry(2, 1), select_entry(2, 2), select_entry(2, 3)},
         {41, 0, 0, 44}},
        {"level down",
         [] { return vorl_anim_load_level_move(1); },
         vorl_anim_ready_level_move,
         vorl_anim_play_level_move,
         {kLevel[1]},
         {57}},
        {"save", vorl_anim_load_save, vorl_anim_ready_save, vorl_anim_play_save, {kSave}, {77}},
        {"site enter",
         vorl_anim_load_site_enter,
         vorl_anim_ready_site_enter,
         vorl_anim_play_site_enter,
         {kSiteEnter},
         {88}},
    };
    bool first = true;
    for (const Case& c : cases) {
        const s32 free_before = heap_get_free();
        ASSERT_EQ(c.load(), 1) << c.name;
        EXPECT_EQ(action(0).state, 1) << c.name;
        ASSERT_TRUE(ready(c.ready)) << c.name;
        std::vector<int> results, entries, sounds;
        std::vector<int> want_results, want_entries, want_sounds;
        for (size_t k = 0; k < c.entries.size(); k++) {
            want_results.insert(want_results.end(), {1, k + 1 == c.entries.size() ? 0 : -1});
            want_entries.insert(want_entries.end(), {c.entries[k], c.entries[k]});
            want_sounds.insert(want_sounds.end(), {c.sounds[k], 0});
        }
        for (size_t i = 0; i < want_results.size(); i++) {
            results.push_back(c.play());
            entries.push_back(frame().x);
            sounds.push_back(sfx());
        }
        EXPECT_EQ(results, want_results) << c.name;
        EXPECT_EQ(entries, want_entries) << c.name;
        EXPECT_EQ(sounds, want_sounds) << c.name;
        for (int i = 0; i < 6; i++) {
            EXPECT_EQ(action(i).state, 0) << c.name << " slot " << i;
            EXPECT_EQ(action(i).pack, nullptr) << c.name << " slot " << i;
        }
        EXPECT_EQ(heap_get_free(), free_before) << c.name;
        // Over: the idle behaviour plays on, first entry 8 of start-up, then the default.
        EXPECT_EQ(c.play(), 0) << c.name;
        EXPECT_EQ(frame().x, first ? 8 : 9) << c.name;
        EXPECT_TRUE(g_sounds.empty()) << c.name;
        vorl_anim_play_idle();
        first = false;
    }
    EXPECT_EQ(var(VAR_g_node_select_anim_set), 2);
}

TEST_F(AnimPlayback, ASequenceAskedForDuringAnIdlePackWaitsForItsEnd)
{
    EXPECT_EQ(idle_frame(1), 8);
    ASSERT_EQ(vorl_anim_load_level_move(0), 1);
    ASSERT_TRUE(ready(vorl_anim_ready_level_move));
    EXPECT_EQ(vorl_anim_play_level_move(), -1) << "the idle pack's last frame";
    EXPECT_EQ(frame().x, 8);
    EXPECT_EQ(vorl_anim_play_level_move(), 1);
    EXPECT_EQ(frame().x, kLevel[0]);
}

TEST_F(AnimPlayback, OpenSlotShowsTheFirstFrameOfTheOrderedSlot)
{
    ASSERT_EQ(vorl_anim_load_select(4), 1);
    ASSERT_TRUE(ready(vorl_anim_ready_select));
    // The order is 3, 1, 0, 2; numbers below 0 count as 0, above 3 as 3.
    const struct {
        s32 n;
        int slot;
    } cases[] = {{0, 3}, {1, 1}, {-4, 3}, {3, 2}, {9, 2}};
    for (const auto& c : cases) {
        vorl_anim_open_slot(c.n);
        EXPECT_EQ(frame().x, select_entry(4, c.slot)) << c.n;
        EXPECT_EQ(frame().y, 0) << c.n;
    }
}

// The audio-node set: the first pack plays without being freed; the closing pack frees
// the five others when it opens and itself at its end.
TEST_F(AnimPlayback, AudioNodeSetPlaysItsFirstAndClosingPacks)
{
    const s32 free_before = heap_get_free();
    ASSERT_EQ(vorl_anim_load_set6(), 1);
    ASSERT_TRUE(ready(vorl_anim_ready_set6));
    const s32 free_loaded = heap_get_free();
    EXPECT_EQ(vorl_anim_play_next(), 1);
    EXPECT_EQ(frame().x, kSet6[0]);
    EXPECT_EQ(sfx(), 61);
    EXPECT_EQ(vorl_anim_play_next(), 0);
    EXPECT_EQ(sfx(), 0);
    EXPECT_EQ(var(VAR_g_vorl_action_anim_index), 5);
    EXPECT_EQ(action(0).state, 2) << "not freed by the first pack's end";
    EXPECT_EQ(heap_get_free(), free_loaded);

    EXPECT_EQ(vorl_anim_play_set6_last(), 1);
    EXPECT_EQ(frame().x, kSet6[5]);
    EXPECT_EQ(sfx(), 65);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(action(i).state, 0) << i;
    EXPECT_EQ(action(5).state, 2);
    EXPECT_EQ(vorl_anim_play_set6_last(), 0);
    EXPECT_EQ(frame().y, 1);
    EXPECT_EQ(action(5).state, 0);
    EXPECT_EQ(heap_get_free(), free_before);
}

// An audio node opened again when the heap has no room for the set: the load is refused,
// the index stays where the last set left it, and the closing animation ends at once
// instead of being waited for forever.
TEST_F(AnimPlayback, AudioNodeSetWithoutRoomHasNothingToClose)
{
    ASSERT_EQ(vorl_anim_load_set6(), 1);
    ASSERT_TRUE(ready(vorl_anim_ready_set6));
    EXPECT_EQ(vorl_anim_play_next(), 1);
    EXPECT_EQ(vorl_anim_play_next(), 0);
    EXPECT_EQ(vorl_anim_play_set6_last(), 1);
    EXPECT_EQ(vorl_anim_play_set6_last(), 0);

    leave_room_for(0);
    EXPECT_EQ(vorl_anim_load_set6(), 0);
    EXPECT_EQ(vorl_anim_play_next(), 0);
    EXPECT_EQ(vorl_anim_play_set6_last(), 0);
    EXPECT_EQ(var(VAR_g_vorl_action_anim_index), 6);
}

// Too little heap: the waiting idle pack is given up with "PurgeIdle" on the debug font
// stream, the playing one never; a single pack tries once more, then stays at -1 and its
// ready function says "MEMORY TOO FEW" on every call.
TEST_F(AnimPlayback, HeapPressureGivesUpOnlyTheWaitingIdlePack)
{
    const int purge = std::strlen("PurgeIdle\n");

    // Room for three of four select packs, the idle pack waiting: given up, and the load is
    // asked for again by the caller.
    load_waiting_idle();
    leave_room_for(3);
    int text = debug_text_length();
    EXPECT_EQ(vorl_anim_load_select(0), 0);
    EXPECT_EQ(debug_text_length() - text, purge);
    EXPECT_EQ(idle().state, 0);
    EXPECT_EQ(idle().pack, nullptr);
    EXPECT_EQ(action(0).state, 0) << "nothing queued";
    EXPECT_EQ(vorl_anim_load_select(0), 1) << "the idle pack's room makes the fourth";
    ASSERT_TRUE(ready(vorl_anim_ready_select));
}

TEST_F(AnimPlayback, HeapPressureNeverTakesThePlayingIdlePack)
{
    vorl_anim_play_idle(); // entry 8 plays
    ASSERT_EQ(var(VAR_g_vorl_idle_anim_cur), 0);
    leave_room_for(3);
    const int text = debug_text_length();
    EXPECT_EQ(vorl_anim_load_select(1), 0);
    EXPECT_EQ(debug_text_length() - text, static_cast<int>(std::strlen("PurgeIdle\n")));
    ASSERT_EQ(idle().state, 2);
    EXPECT_EQ(Bytes(idle().pack, idle().pack + kPackSize), packs_[8]);
    vorl_anim_play_idle();
    EXPECT_EQ(frame().x, 8);
    EXPECT_EQ(frame().y, 1);
}

TEST_F(AnimPlayback, ASinglePackTriesOnceMoreThenFails)
{
    load_waiting_idle();
    leave_room_for(0);
    int text = debug_text_length();
    EXPECT_EQ(vorl_anim_load_save(), 1) << "the waiting idle pack made room";
    EXPECT_EQ(debug_text_length() - text, static_cast<int>(std::strlen("PurgeIdle\n")));
    EXPECT_EQ(idle().state, 0);
    ASSERT_TRUE(ready(vorl_anim_ready_save));

    // No idle pack to give up now: the slot stays at -1 and never becomes ready.
    int calls = 0;
    while (vorl_anim_play_save() != 0 && ++calls < 10) {}
    ASSERT_NE(heap_alloc(kPackSize), nullptr) << "the save pack's room, taken again";
    text = debug_text_length();
    EXPECT_EQ(vorl_anim_load_site_enter(), 0);
    EXPECT_EQ(action(0).state, -1);
    EXPECT_EQ(action(0).pack, nullptr);
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(vorl_anim_ready_site_enter(), 0);
    EXPECT_EQ(debug_text_length() - text,
              static_cast<int>(std::strlen("PurgeIdle\n") + 2 * std::strlen("MEMORY TOO FEW\n")));
}

// An idle load that the drive refuses frees its buffer and leaves the slot at -1; no other
// idle pack is loaded after it, and the default plays on.
TEST_F(AnimPlayback, AFailedIdleLoadStopsTheRandomIdles)
{
    play_first_idle();
    EXPECT_EQ(idle_frame(0), 9);
    const s32 free_before = heap_get_free();
    set_vopks_start(-1);
    gametest::stdout_of([] { EXPECT_EQ(idle_frame(0), 9); });
    EXPECT_EQ(idle().state, 1);
    EXPECT_EQ(var(VAR_g_vorl_idle_loading), 1);
    EXPECT_EQ(vorl_anim_is_idle(), 0);
    set_vopks_start(disc_->file("VOPKS.BIN").lba);
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(idle_frame(0), 9) << i;
    EXPECT_EQ(idle().state, -1);
    EXPECT_EQ(idle().pack, nullptr);
    EXPECT_EQ(var(VAR_g_vorl_idle_loading), 0);
    EXPECT_EQ(var(VAR_g_vorl_idle_load_count), 0);
    EXPECT_EQ(vorl_anim_is_idle(), 1);
    EXPECT_EQ(heap_get_free(), free_before);
}

// Pack numbers from the tables are kept inside VOPKS.BIN's entry table, and set numbers
// inside their tables: such a load finds no room and queues nothing.
TEST_F(AnimPlayback, EntriesAndSetsOutsideTheirTablesLoadNothing)
{
    const s32 free_before = heap_get_free();
    // The row after the table, the next table's first, holds a size.
    game_ptr<u32>(VAR_g_bin_file_table)[1] = kPackSize;
    game_var<s32>(VAR_g_vorl_save_anim_file) = kEntries;
    game_ptr<s32>(VAR_g_vorl_anim_sets3)[4] = -3;
    int text = debug_text_length();
    EXPECT_EQ(vorl_anim_load_save(), 0);
    EXPECT_EQ(action(0).state, -1);
    EXPECT_EQ(vorl_anim_load_move(1), 0);
    EXPECT_EQ(debug_text_length() - text, 2 * static_cast<int>(std::strlen("PurgeIdle\n")));
    for (s32 set : {-1, 2, 1 << 29})
        EXPECT_EQ(vorl_anim_load_move(set), 0) << set;
    for (s32 set : {-1, 5, 1 << 29})
        EXPECT_EQ(vorl_anim_load_select(set), 0) << set;
    EXPECT_EQ(vorl_anim_load_level_move(2), 0);
    EXPECT_EQ(heap_get_free(), free_before);
    EXPECT_EQ(idle().state, 2) << "entry 8 is the one to play next";
}

} // namespace
