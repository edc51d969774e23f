// The game's sound: at start-up the one instrument bank and the two music sequences of the
// sound archive go to the sound library; afterwards a sound effect is a single tone of that
// bank, and the music is one of the two sequences, started, stopped and faded.
//
// The archive's entries land in the game's fixed buffers when they fit and in heap blocks
// of their own size when they don't: a replaced bank or sequence may be larger than the
// original, and the buffers sit among other variables. The library is handed how many
// bytes each entry has, so a damaged entry can't lead it past what was read.
#include <cstdio>

#include "base/log.h"
#include "base/wait.h"
#include "console/snd/libsnd.h"
#include "game/system/game_memory.h"
#include "game/registry/game_tables.h"
#include "game/registry/game_types.h"
#include "game/sound/sound_effects.h"
#include "game/registry/game_functions.gen.h"
#include "game/system/cd_loader.h"
#include "game/gfx/loading_anim.h"
#include "game/registry/game_impls.gen.h"
#include "game/registry/game_variables.gen.h"

namespace {

enum SoundEntry : s32 { kBankHeader = 0, kBankBody = 1, kMainSequence = 2, kSecondSequence = 3 };
constexpr u32 kBankHeaderRoom = 18976; // a header of 32 programs' tones
constexpr u32 kSequenceRoom = 3072;
constexpr s16 kLibraryVoices = 23; // voice 23 stays outside the library
constexpr s32 kTicks240 = 2;
constexpr s16 kFullVolume = 127;
constexpr s16 kFadeTicks = 240; // one second at 240 ticks a second
// The byte after the node-kind icons, which every sound effect sets.
constexpr u32 kSfxMarkAddress = VAR_g_node_kind_icons + 24;
constexpr u8 kSfxMark = 120;

s16& bank_id() { return game_var<s16>(VAR_g_snd_vab_id); }
s16& sfx_voice() { return game_var<s16>(VAR_g_snd_sfx_voice); }
s16& anim_sfx_voice() { return game_var<s16>(VAR_g_snd_anim_sfx_voice); }
s16& music_slot() { return game_var<s16>(VAR_g_bgm_slot); }
s16& main_sequence() { return game_var<s16>(VAR_g_bgm_seq_main); }
s16& second_sequence() { return game_var<s16>(VAR_g_bgm_seq_credits); }

s16 selected_sequence() { return music_slot() != 0 ? second_sequence() : main_sequence(); }

// An archive entry as read: where, how many bytes, and whether it took a heap block.
struct Entry {
    u8* data = nullptr;
    u32 size = 0;
    bool on_heap = false;
};

// Sequences read into heap blocks: the library reads them in place while they are open,
// which is until the next start-up.
u8* s_sequence_blocks[2];

void free_entry(Entry& e)
{
    if (e.on_heap && e.data != nullptr)
        heap_free(e.data);
    e = Entry {};
}

void release_sequence_blocks()
{
    for (u8*& block : s_sequence_blocks) {
        if (block != nullptr)
            heap_free(block);
        block = nullptr;
    }
}

// Reads entry `number` of the sound archive into `buffer` when it fits in `room` bytes,
// else into a heap block of its size. An entry that finds no room is left out, and said.
Entry load_entry(s32 number, u8* buffer, u32 room)
{
    u32* table = game_ptr<u32>(VAR_g_snd_file_table);
    Entry e;
    e.size = table[2 * number + 1];
    e.data = buffer;
    if (e.size == 0)
        return Entry {};
    if (buffer == nullptr || e.size > room) {
        e.data = static_cast<u8*>(heap_alloc(e.size));
        e.on_heap = true;
        room = e.size;
        if (e.data == nullptr) {
            vorl_say(stdout, "[vorl] sound archive entry %d (%u bytes) has no room; the game goes on without it\n",
                     number, e.size);
            std::fflush(stdout);
            return Entry {};
        }
    }
    const s32 slot = cd_load_archive_entry_within(kSoundArchiveFile, number, table, e.data, room);
    if (slot < 0) {
        free_entry(e);
        return e;
    }
    cd_wait_load(slot, loading_anim_tick);
    return e;
}

s16 open_sequence(Entry& e, u8*& kept, s16 bank)
{
    const s16 seq = vorl_snd_seq_open_sized(e.data, e.size, bank);
    if (seq >= 0 && e.on_heap)
        kept = e.data;
    else if (seq < 0)
        free_entry(e);
    return seq;
}

// The bank into the library; false when the header or the body is refused.
bool open_bank(Entry& header, Entry& body)
{
    const s16 bank = vorl_snd_vab_open_head_sized(header.data, header.size, -1);
    free_entry(header);
    bank_id() = bank;
    if (bank == -1) {
        vorl_say(stdout, "[vorl] the sound bank's header is damaged; the game runs silent\n");
        std::fflush(stdout);
        return false;
    }
    if (vorl_snd_vab_trans_body_sized(body.data, body.size, bank) != bank) {
        vorl_say(stdout, "[vorl] the sound bank's samples are damaged; the game runs silent\n");
        std::fflush(stdout);
        return false;
    }
    wait_until([](void*) { return SsVabTransCompleted(0) != 0 ? 1 : 0; }, nullptr, loading_anim_tick);
    return true;
}

void start_up()
{
    release_sequence_blocks();
    SsInit();
    SsSetMVol(0, 0); // silence while loading
    SsSetReservedVoice(kLibraryVoices);
    SsSetTableSize(game_ptr<char>(VAR_g_snd_seq_table), 2, 1);
    SsSetTickMode(kTicks240);

    Entry header = load_entry(kBankHeader, game_ptr<u8>(VAR_g_snd_vab_header), kBankHeaderRoom);
    Entry body = load_entry(kBankBody, nullptr, 0);
    Entry main_data = load_entry(kMainSequence, game_ptr<u8>(VAR_g_bgm_seq_main_data), kSequenceRoom);
    Entry second_data = load_entry(kSecondSequence, game_ptr<u8>(VAR_g_bgm_seq_credits_data), kSequenceRoom);

    const bool opened = open_bank(header, body);
    // The samples are in sound RAM now, or refused: either way their block has done its work.
    free_entry(body);
    if (!opened) {
        free_entry(main_data);
        free_entry(second_data);
        return;
    }
    SsUtSetReverbType(1);
    SsUtReverbOn();
    SsUtSetReverbDepth(48, 48);
    main_sequence() = open_sequence(main_data, s_sequence_blocks[0], bank_id());
    second_sequence() = open_sequence(second_data, s_sequence_blocks[1], bank_id());
    music_slot() = 0;
    SsStart();
    for (int i = 0; i < 10; i++)
        loading_anim_draw(0);
    SsSetMVol(kFullVolume, kFullVolume);
}

s16 key_on(s16 program) { return SsUtKeyOn(bank_id(), program, 0, 60, 0, kFullVolume, kFullVolume); }

} // namespace

// The game calls this again with 1 on every restart of its main loop; only 0 starts.
void snd_init_impl(s32 again)
{
    if (again == 0)
        start_up();
}

void snd_vsync_update_impl(void) {}

void snd_play_sfx_impl(s16 number)
{
    game_var<u8>(kSfxMarkAddress) = kSfxMark;
    sfx_voice() = key_on(number);
}

void snd_play_anim_sfx_impl(s16 number) { anim_sfx_voice() = key_on(number); }

void snd_stop_anim_sfx_impl(void) { SsUtKeyOffV(anim_sfx_voice()); }

void snd_play_sfx_18_impl(void) { key_on(kSfx18); }

void snd_all_keys_off_impl(void) { SsUtKeyOff(0, 0, 0, 0, 64); }

void bgm_select_slot_impl(s16 slot) { music_slot() = slot; }

void bgm_play_impl(void)
{
    SsSeqSetVol(selected_sequence(), kFullVolume, kFullVolume);
    SsSeqPlay(selected_sequence(), 1, 0);
}

void bgm_stop_impl(void) { SsSeqStop(selected_sequence()); }

void bgm_stop_main_impl(void) { SsSeqStop(main_sequence()); }

void bgm_fade_out_impl(void) { SsSeqSetDecrescendo(selected_sequence(), kFullVolume, kFadeTicks); }

void bgm_fade_in_impl(void) { SsSeqSetCrescendo(selected_sequence(), kFullVolume, kFadeTicks); }
