// The game's sound over the synthetic discs, read by the game's CD loader through the
// drive's thread: the start-up opens the bank and both sequences, damaged banks leave the
// game silent, entries larger than their buffers stay out of the neighbouring variables,
// every sound effect reaches the voice it names (seen by pulling the mixer directly), and
// the music calls pick, stop and fade the sequence the slot selects.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console/cd/vorl_cd.h"
#include "console/snd/libsnd.h"
#include "console/spu/spu.h"
#include "console/spu/vorl_snd.h"
#include "game/system/game_memory.h"
#include "game/system/heap.h"
#include "game/registry/game_types.h"
#include "game/services/host_services.h"
#include "game/sound/sound_effects.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_variables.gen.h"
#include "game/registry/variable_registry.h"
#include "tests/fixtures/game_discs.h"
#include "tests/game/game_test_util.h"
#include "tests/support/wait_for.h"

using Bytes = std::vector<u8>;
using namespace gametest;

namespace {

// What the sound component of the synthetic discs put into SND.BIN.
constexpr int kHeaderEntry = 0, kBodyEntry = 1, kMainEntry = 2, kSecondEntry = 3;
constexpr int kPrograms = 32; // programs 0 to 31, program n playing sample n + 1
constexpr int kMainProgram = 2, kSecondProgram = 3;
constexpr u32 kHeaderRoom = 18976, kSequenceRoom = 3072;
constexpr u32 kSfxMark = VAR_g_node_kind_icons + 24;
constexpr int kMixRate = 44100;

constexpr size_t kSectorSize = 2352, kUserDataAt = 24, kUserData = 2048;

int g_draws;

struct Disc {
    std::string error;
    Bytes image; // disc 1, raw sectors
    int snd_lba = -1;
    std::vector<game_discs::Value> values;
    game_discs::Entry entries[4];

    Disc()
    {
        try {
            game_discs::Discs d({"disc_files", "sound_bank"});
            std::ifstream f(d.image(1), std::ios::binary);
            image.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
            snd_lba = d.file(1, "SND.BIN").lba;
            values = d.values;
            for (int e = 0; e < 4; e++)
                entries[e] = d.entry("SND.BIN", e);
        } catch (const std::exception& e) {
            error = e.what();
        }
    }

    // The bytes of an archive entry, as the drive hands them to the game.
    Bytes entry_bytes(int number) const
    {
        Bytes out;
        const game_discs::Entry& e = entries[number];
        for (u32 done = 0; done < e.stored; done += kUserData) {
            const size_t at = (snd_lba + e.sector + done / kUserData) * kSectorSize + kUserDataAt;
            const u32 n = std::min<u32>(kUserData, e.stored - done);
            out.insert(out.end(), image.begin() + static_cast<long>(at), image.begin() + static_cast<long>(at + n));
        }
        return out;
    }

    // Where byte `offset` of an entry lies in the image.
    size_t image_offset(int number, u32 offset) const
    {
        return (snd_lba + entries[number].sector + offset / kUserData) * kSectorSize + kUserDataAt + offset % kUserData;
    }
};

const Disc& disc()
{
    static Disc d;
    return d;
}

const GameVariableRecord* variable(const std::string& name)
{
    for (int i = 0; i < kGameVariableCount; i++)
        if (name == g_game_variables[i].name)
            return &g_game_variables[i];
    return nullptr;
}

// The program's values where the loader puts them.
void load_values()
{
    for (const game_discs::Value& v : disc().values) {
        const GameVariableRecord* rec = variable(v.name);
        ASSERT_NE(rec, nullptr) << v.name;
        if (!v.bytes.empty()) // an archive without entries has an empty table
            std::memcpy(arena_at(rec->address) + v.offset, v.bytes.data(), v.bytes.size());
    }
}

u32* snd_table() { return game_ptr<u32>(VAR_g_snd_file_table); }

bool drive_idle()
{
    EnterCriticalSection();
    const bool idle = game_var<s32>(VAR_g_cd_read_state) == 0;
    ExitCriticalSection();
    return idle;
}

// The bytes of sample k (from 1) of the bank on the disc.
Bytes sample_bytes(int k)
{
    const Bytes header = disc().entry_bytes(kHeaderEntry);
    const Bytes body = disc().entry_bytes(kBodyEntry);
    const size_t sizes = 2080 + 512 * kPrograms;
    size_t at = 0;
    for (int i = 1; i < k; i++)
        at += 8 * (header[sizes + 2 * i] | header[sizes + 2 * i + 1] << 8);
    const size_t size = 8 * (header[sizes + 2 * k] | header[sizes + 2 * k + 1] << 8);
    return Bytes(body.begin() + static_cast<long>(at), body.begin() + static_cast<long>(at + size));
}

// What a voice is set to play: the sound RAM at its start address, as long as `like`.
Bytes voice_sample(int voice, size_t size)
{
    vorl_snd_lock();
    const u32 start = spu_voices[voice].start_address;
    vorl_snd_unlock();
    Bytes out(size);
    vorl_snd_read_ram(start, out.data(), static_cast<u32>(size));
    return out;
}

int key_status(int voice)
{
    const int status = SpuGetKeyStatus(1u << voice);
    return status == 3 ? 1 : status; // 1 sounding, 2 released, 0 off
}

// Mixes `frames` and says whether any sample came out.
bool mix_is_audible(int frames)
{
    std::vector<int16_t> out(2 * static_cast<size_t>(frames));
    bool audible = false;
    for (int done = 0; done < frames; done += 512) {
        const int n = std::min(512, frames - done);
        vorl_snd_mix(out.data(), n);
        for (int i = 0; i < 2 * n; i++)
            audible = audible || out[i] != 0;
    }
    return audible;
}

// The voices (0-22) that play sample k, keyed on.
std::vector<int> voices_playing(int k)
{
    const Bytes want = sample_bytes(k);
    std::vector<int> found;
    for (int v = 0; v < 23; v++)
        if (key_status(v) == 1 && voice_sample(v, want.size()) == want)
            found.push_back(v);
    return found;
}

s16 var16(u32 address) { return game_var<s16>(address); }

class Sound : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(disc().error.empty()) << disc().error;
        ASSERT_GT(disc().snd_lba, 0);
        setenv("VORL_SPU_NOAUDIO", "1", 1);
        vorl_snd_set_master_volume(1.0f);
        init_game_heap();
        load_values();
        image_ = disc().image;
        insert();
        g_draws = 0;
    }

    void TearDown() override
    {
        EXPECT_TRUE(wait_idle());
        SsQuit();
        g_heap_start = g_heap_rover = nullptr;
    }

    static bool wait_idle() { return vorl_test::wait_for(drive_idle); }

    // The image (changed or not) into the drive, unpaced.
    void insert()
    {
        ASSERT_TRUE(wait_idle());
        ZazE_CD_SetImageMemory(image_.data(), image_.size(), 0, 2352);
        vorl_cd_set_speed(0);
        static bool loader_ready = [] {
            cd_loader_init();
            return true;
        }();
        ASSERT_TRUE(loader_ready);
    }

    // snd_init with the loading animation counted.
    void start(s32 again = 0)
    {
        ScopedOverride draw(
            GFN_loading_anim_draw, +[](s32 reset) {
                EXPECT_EQ(reset, 0);
                g_draws++;
            });
        snd_init(again);
    }

    static int blocks_in_use()
    {
        int n = 0;
        for (u8* b = g_heap_start; b != nullptr; b = heap_block_next(b))
            n += heap_block_magic(b) == kHeapMagicUsed;
        return n;
    }

    static bool sequence_open(s16 seq)
    {
        s16 l = 0, r = 0;
        SsSeqGetVol(seq, &l, &r);
        return l != 0 || r != 0;
    }

    Bytes image_;
};

TEST_F(Sound, StartUpOpensTheBankAndBothSequencesFromTheDisc)
{
    start();
    EXPECT_EQ(var16(VAR_g_snd_vab_id), 0);
    EXPECT_EQ(var16(VAR_g_bgm_seq_main), 0);
    EXPECT_EQ(var16(VAR_g_bgm_seq_credits), 1);
    EXPECT_EQ(var16(VAR_g_bgm_slot), 0);
    s16 l = 0, r = 0;
    SsGetMVol(&l, &r);
    EXPECT_EQ(l, 127);
    EXPECT_EQ(r, 127);
    EXPECT_GE(g_draws, 10);
    EXPECT_EQ(blocks_in_use(), 0) << "the body's block is released";
    EXPECT_EQ(SsIsEos(0, 0), 0) << "the music waits for bgm_play";
    EXPECT_EQ(SsUtGetReverbType(), 1);
    EXPECT_EQ(SsSetReservedVoice(0), 23) << "voice 23 stays outside the library"; // 0 only asks
    // The entries that fit sit in the game's buffers.
    const Bytes header = disc().entry_bytes(kHeaderEntry);
    ASSERT_EQ(header.size(), kHeaderRoom) << "the bank fills its buffer exactly";
    EXPECT_EQ(Bytes(game_ptr<u8>(VAR_g_snd_vab_header), game_ptr<u8>(VAR_g_snd_vab_header) + kHeaderRoom), header);
    const Bytes main = disc().entry_bytes(kMainEntry);
    EXPECT_EQ(Bytes(game_ptr<u8>(VAR_g_bgm_seq_main_data), game_ptr<u8>(VAR_g_bgm_seq_main_data) + main.size()), main);

    // A restart's call changes nothing.
    SsSetMVol(5, 6);
    g_draws = 0;
    start(1);
    SsGetMVol(&l, &r);
    EXPECT_EQ(l, 5);
    EXPECT_EQ(r, 6);
    EXPECT_EQ(g_draws, 0);
}

TEST_F(Sound, RestartCallBeforeTheStartLeavesTheLibraryAlone)
{
    SsInit();
    SsSetMVol(9, 9);
    start(1);
    s16 l = 0, r = 0;
    SsGetMVol(&l, &r);
    EXPECT_EQ(l, 9);
    EXPECT_EQ(sequence_open(0), false);
    EXPECT_EQ(g_draws, 0);
    EXPECT_TRUE(drive_idle());
}

TEST_F(Sound, EachSoundEffectReachesItsVoice)
{
    start();
    struct Case {
        const char* what;
        void (*play)();
        int program; // -1: none
        u32 voice_var; // where the voice is kept, 0: not kept
    } cases[] = {
        {"snd_play_sfx(0)", [] { snd_play_sfx(0); }, 0, VAR_g_snd_sfx_voice},
        {"snd_play_sfx(30)", [] { snd_play_sfx(30); }, 30, VAR_g_snd_sfx_voice},
        {"snd_play_anim_sfx(5)", [] { snd_play_anim_sfx(5); }, 5, VAR_g_snd_anim_sfx_voice},
        {"snd_play_sfx_18()", [] { snd_play_sfx_18(); }, kSfx18, 0},
        {"snd_play_sfx(40), no tones", [] { snd_play_sfx(40); }, -1, VAR_g_snd_sfx_voice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        snd_all_keys_off();
        SsUtAllKeyOff(0);
        mix_is_audible(kMixRate / 10); // every release runs out
        game_var<u8>(kSfxMark) = 0;
        c.play();
        if (c.voice_var != 0) {
            EXPECT_EQ(game_var<u8>(kSfxMark), c.voice_var == VAR_g_snd_sfx_voice ? 120 : 0);
        }
        if (c.program < 0) {
            EXPECT_EQ(var16(c.voice_var), -1);
            EXPECT_FALSE(mix_is_audible(kMixRate / 100));
            continue;
        }
        const std::vector<int> voices = voices_playing(c.program + 1);
        ASSERT_EQ(voices.size(), 1u);
        if (c.voice_var != 0) {
            EXPECT_EQ(var16(c.voice_var), voices[0]);
        }
        vorl_snd_lock();
        EXPECT_EQ(spu_voices[voices[0]].pitch, 4096) << "note 60 on a sample centred at 60";
        vorl_snd_unlock();
        EXPECT_TRUE(mix_is_audible(kMixRate / 100));
        vorl_snd_lock();
        EXPECT_NE(spu_voices[voices[0]].envelope_state, SPU_ENV_OFF);
        EXPECT_NE(spu_voices[voices[0]].envelope_level, 0);
        vorl_snd_unlock();
    }
}

TEST_F(Sound, KeyOffsReachOnlyTheirVoices)
{
    start();
    snd_play_sfx(0); // voice 0: the first voice whose envelope is off
    snd_play_anim_sfx(1);
    ASSERT_EQ(var16(VAR_g_snd_sfx_voice), 0);
    ASSERT_EQ(var16(VAR_g_snd_anim_sfx_voice), 1);
    snd_play_sfx(2);
    ASSERT_EQ(var16(VAR_g_snd_sfx_voice), 2);
    mix_is_audible(64);

    snd_all_keys_off();
    EXPECT_EQ(key_status(0), 2);
    EXPECT_EQ(key_status(1), 1);
    EXPECT_EQ(key_status(2), 1);

    snd_stop_anim_sfx();
    EXPECT_EQ(key_status(1), 2);
    EXPECT_EQ(key_status(2), 1);

    game_var<s16>(VAR_g_snd_anim_sfx_voice) = -1;
    snd_stop_anim_sfx();
    EXPECT_EQ(key_status(2), 1);
}

TEST_F(Sound, TheSlotSelectsWhichSequencePlaysStopsAndFades)
{
    start();
    const s16 main = var16(VAR_g_bgm_seq_main), second = var16(VAR_g_bgm_seq_credits);
    bgm_play();
    EXPECT_EQ(SsIsEos(main, 0), 1);
    EXPECT_EQ(SsIsEos(second, 0), 0);
    EXPECT_TRUE(mix_is_audible(kMixRate / 20));
    EXPECT_EQ(voices_playing(kMainProgram + 1).size(), 1u);
    EXPECT_TRUE(voices_playing(kSecondProgram + 1).empty());

    bgm_select_slot(1);
    EXPECT_EQ(var16(VAR_g_bgm_slot), 1);
    bgm_play();
    EXPECT_EQ(SsIsEos(second, 0), 1);
    mix_is_audible(kMixRate / 20);
    EXPECT_EQ(voices_playing(kSecondProgram + 1).size(), 1u);

    bgm_stop_main(); // whatever the slot
    EXPECT_EQ(SsIsEos(main, 0), 0);
    EXPECT_EQ(SsIsEos(second, 0), 1);

    // A fade takes one second of sound at 240 ticks a second.
    bgm_fade_out();
    mix_is_audible(kMixRate / 2);
    s16 l = 0, r = 0;
    SsSeqGetVol(second, &l, &r);
    EXPECT_GT(l, 40);
    EXPECT_LT(l, 90);
    mix_is_audible(kMixRate / 2 + 512);
    SsSeqGetVol(second, &l, &r);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(r, 0);
    bgm_fade_in();
    mix_is_audible(kMixRate + 512);
    SsSeqGetVol(second, &l, &r);
    EXPECT_EQ(l, 127);
    EXPECT_EQ(r, 127);

    bgm_stop();
    EXPECT_EQ(SsIsEos(second, 0), 0);
}

// Damaged banks: the start-up stops, the game runs silent, nothing is left on the heap and
// the sound calls do nothing.
TEST_F(Sound, DamagedBanksLeaveTheGameSilent)
{
    struct Case {
        const char* what;
        void (*spoil)(Bytes& image, u32* table);
        const char* said;
    } cases[] = {
        {"header entry naming a sequence",
         [](Bytes&, u32* t) {
             t[2 * kHeaderEntry] = t[2 * kMainEntry];
             t[2 * kHeaderEntry + 1] = t[2 * kMainEntry + 1];
         },
         "header is damaged"},
        {"header cut short", [](Bytes&, u32* t) { t[2 * kHeaderEntry + 1] = 4000; }, "header is damaged"},
        // 33 programs need 19488 bytes of header: more than the entry, and than its buffer.
        {"header stating 33 programs", [](Bytes& image, u32*) { image[disc().image_offset(kHeaderEntry, 18)] = 33; },
         "header is damaged"},
        {"body shorter than its samples", [](Bytes&, u32* t) { t[2 * kBodyEntry + 1] -= 16; }, "samples are damaged"},
        {"no body", [](Bytes&, u32* t) { t[2 * kBodyEntry + 1] = 0; }, "samples are damaged"},
        {"header larger than the heap", [](Bytes&, u32* t) { t[2 * kHeaderEntry + 1] = 0x7FFFF000; }, "no room"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.spoil(image_, snd_table());
        insert();
        const std::string out = stdout_of([&] { start(); });
        EXPECT_NE(out.find(c.said), std::string::npos) << out;
        s16 l = -1, r = -1;
        SsGetMVol(&l, &r);
        EXPECT_EQ(l, 0);
        EXPECT_EQ(r, 0);
        EXPECT_FALSE(sequence_open(0));
        EXPECT_FALSE(sequence_open(1));
        EXPECT_EQ(blocks_in_use(), 0);
        snd_play_sfx(0);
        snd_play_anim_sfx(1);
        snd_play_sfx_18();
        bgm_play();
        bgm_select_slot(1);
        bgm_play();
        bgm_fade_in();
        EXPECT_FALSE(mix_is_audible(kMixRate / 10));
        snd_stop_anim_sfx();
        snd_all_keys_off();
        bgm_stop_main();
        TearDown();
    }
}

// A sequence is read no further than its entry: one whose events run off its end stops
// there, whatever the rest of its buffer holds.
TEST_F(Sound, ASequenceCutShortStopsAtItsEnd)
{
    std::memset(game_ptr<u8>(VAR_g_bgm_seq_main_data), 0xA5, kSequenceRoom);
    snd_table()[2 * kMainEntry + 1] = 22; // the header, the program change and the note on
    start();
    bgm_play();
    mix_is_audible(kMixRate / 20);
    EXPECT_EQ(SsIsEos(var16(VAR_g_bgm_seq_main), 0), 0);
    EXPECT_TRUE(voices_playing(kMainProgram + 1).empty());
}

// A replaced bank or sequence may be larger than the buffer the game keeps for it: it is read
// into a heap block of its size and the variables around the buffers stay as they were.
TEST_F(Sound, EntriesLargerThanTheirBuffersStayOutOfTheirNeighbours)
{
    constexpr u8 kUntouched = 0xA5;
    const u32 first = VAR_g_snd_vab_header, last = VAR_g_msgbox_bars + 608;
    std::memset(arena_at(first), kUntouched, last - first);
    u32* t = snd_table();
    // Both read on into the archive's next sectors (the second sequence is its last).
    t[2 * kHeaderEntry + 1] = kHeaderRoom + 3000;
    t[2 * kMainEntry + 1] = kSequenceRoom + 1000;
    start();
    // Only the second sequence, which fits, is in its buffer (as whole words).
    const Bytes second = disc().entry_bytes(kSecondEntry);
    const u32 second_at = VAR_g_bgm_seq_credits_data, second_end = second_at + ((second.size() + 3) & ~3u);
    EXPECT_EQ(Bytes(arena_at(second_at), arena_at(second_at) + second.size()), second);
    for (u32 a = first; a < last; a++) {
        if (a < second_at || a >= second_end) {
            ASSERT_EQ(game_var<u8>(a), kUntouched) << std::hex << a;
        }
    }
    EXPECT_EQ(var16(VAR_g_snd_vab_id), 0);
    EXPECT_EQ(blocks_in_use(), 1) << "the main sequence is read in place; the header's block is released";
    bgm_play();
    EXPECT_TRUE(mix_is_audible(kMixRate / 20));
    EXPECT_EQ(voices_playing(kMainProgram + 1).size(), 1u);

    // The next start-up lets them go.
    load_values();
    start();
    EXPECT_EQ(blocks_in_use(), 0);
    EXPECT_TRUE(sequence_open(0));
}

} // namespace
