// The heroine's animation playback: which packs of VOPKS.BIN each action loads into the
// game heap, how their loads are queued and polled, and how a sequence of packs plays one
// frame per call, with the idle and default packs filling every frame no action plays.
// Entry numbers, sets and slot numbers come from console memory (and so from mods); each
// is checked against its table before it is used, and one that is not in the table loads
// nothing, as a pack the heap has no room for.
#include <cstring>

#include "console/gpu/gpu.h"
#include "game/site/anim_decoder.h"
#include "game/system/cd_loader.h"
#include "game/gfx/loading_anim.h"
#include "game/system/game_memory.h"
#include "game/system/heap.h"
#include "game/system/random.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_impls.gen.h"
#include "game/registry/game_variables.gen.h"

namespace {

constexpr s32 kVopksEntries = 59; // rows of g_vopks_file_table
constexpr s32 kDefaultEntry = 9;
constexpr s32 kFirstIdleEntry = 8;
constexpr int kIdleChoices = 38;
constexpr int kActionSlots = 6;
constexpr int kMoveSets = 2, kMovePacks = 3;
constexpr int kSelectSets = 5, kSelectPacks = 4;
constexpr int kSet6Last = 5; // the audio-node set's closing pack
constexpr u32 kHeapConsoleStart = 0x80200000u;
constexpr u32 kHeapSize = 0x200000u;

s32& playing() { return game_var<s32>(VAR_g_vorl_anim_playing); }
s32& action_active() { return game_var<s32>(VAR_g_vorl_action_anim_active); }
s32& action_index() { return game_var<s32>(VAR_g_vorl_action_anim_index); }
s32& idle_cur() { return game_var<s32>(VAR_g_vorl_idle_anim_cur); }
s32& idle_loading() { return game_var<s32>(VAR_g_vorl_idle_loading); }
s32& idle_load_count() { return game_var<s32>(VAR_g_vorl_idle_load_count); }
s16& anim_sfx() { return game_var<s16>(VAR_g_vorl_anim_sfx); }
AnimFrameInfo* frame_info() { return game_ptr<AnimFrameInfo>(VAR_g_vorl_anim_frame); }
AnimSlot& default_slot() { return g_vorl_anim_default[0]; }
AnimSlot& idle_slot() { return g_vorl_idle_anims[0]; }
u32* vopks_table() { return game_ptr<u32>(VAR_g_vopks_file_table); }

// A sound table entry: a signed 16-bit number in the first half of a 32-bit word.
s16 sound_at(uint32_t table, int position) { return game_ptr<s16>(table)[2 * position]; }

// The byte size of a pack; 0 (nothing to allocate) for an entry outside the table.
u32 pack_size(s32 entry)
{
    if (entry < 0 || entry >= kVopksEntries)
        return 0;
    return vopks_table()[2 * entry + 1];
}

u8* alloc_pack(s32 entry) { return static_cast<u8*>(heap_alloc(pack_size(entry))); }

void free_slot(AnimSlot& slot)
{
    heap_free(slot.pack);
    slot.pack = nullptr;
    slot.state = 0;
}

// Queues a pack into the slot's buffer: loading, with its sound.
void queue_slot(AnimSlot& slot, s32 entry, u8* buffer, s16 sound)
{
    slot.pack = buffer;
    slot.handle = static_cast<s16>(cd_load_archive_entry(kVopksArchiveFile, entry, vopks_table(), buffer));
    slot.state = 1;
    slot.sound = sound;
}

// Loads a pack and waits for it, drawing the loading animation: the packs of start-up.
// Without a buffer nothing is read, and the slot holds an empty pack.
void load_and_wait(AnimSlot& slot, s32 entry, u8* buffer)
{
    if (buffer != nullptr) {
        queue_slot(slot, entry, buffer, 0);
        cd_wait_load(slot.handle, loading_anim_tick);
    }
    slot.state = 2;
}

// No heap room for an action: the waiting idle pack gives its buffer up, never the one
// that is playing.
void purge_idle()
{
    FntPrint("PurgeIdle\n");
    if (idle_slot().state == 2 && idle_cur() != 0)
        free_slot(idle_slot());
}

// Several packs into action slots 0.. in order: all of them, or none (1 or 0).
s32 load_action_packs(const s32* entries, uint32_t sound_table, int count)
{
    u8* buffers[kActionSlots] = {};
    bool missing = false;
    for (int i = 0; i < count; i++) {
        buffers[i] = alloc_pack(entries[i]);
        if (buffers[i] == nullptr) {
            purge_idle();
            missing = true;
        }
    }
    if (missing) {
        for (int i = 0; i < count; i++)
            heap_free(buffers[i]);
        return 0;
    }
    for (int i = 0; i < count; i++)
        queue_slot(g_vorl_action_anims[i], entries[i], buffers[i], sound_at(sound_table, i));
    action_index() = 0;
    return 1;
}

// One pack into action slot 0, with one more try after the idle pack made room.
s32 load_action_pack(s32 entry, s16 sound)
{
    u8* buffer = alloc_pack(entry);
    if (buffer == nullptr) {
        purge_idle();
        buffer = alloc_pack(entry);
    }
    AnimSlot& slot = g_vorl_action_anims[0];
    if (buffer == nullptr) {
        slot.pack = nullptr;
        slot.state = -1;
        return 0;
    }
    queue_slot(slot, entry, buffer, sound);
    action_index() = 0;
    return 1;
}

// 1 when the first `count` action slots are loaded.
s32 action_packs_ready(int count)
{
    for (int i = 0; i < count; i++) {
        AnimSlot& slot = g_vorl_action_anims[i];
        if (slot.state == 2)
            continue;
        if (slot.state == -1) {
            FntPrint("MEMORY TOO FEW\n");
            return 0;
        }
        if (cd_poll_load(slot.handle) == 0)
            return 0;
        slot.state = 2;
    }
    return 1;
}

// Opens action slot n as the playing pack.
void open_action(int n)
{
    AnimSlot& slot = g_vorl_action_anims[n];
    anim_open_archive(slot.pack);
    if (slot.sound != 0)
        anim_sfx() = slot.sound;
    action_active() = 1;
    action_index() = n + 1;
    playing() = 1;
}

// Decodes the current frame and steps on: whether frames remain.
bool decode_and_advance()
{
    anim_decode_frame(frame_info());
    return anim_next_frame() != 0;
}

// Whether the next action slot exists for a sequence of `count` packs.
bool next_action_within(s32 count)
{
    const s32 index = action_index();
    return index >= 0 && index < count && index < kActionSlots;
}

} // namespace

void vorl_anim_init_impl(void)
{
    anim_decoder_init(320, 0);
    heap_init(arena_at(kHeapConsoleStart), kHeapSize);
    loading_anim_load();
    playing() = action_active() = action_index() = 0;
    idle_cur() = idle_loading() = idle_load_count() = 0;
    anim_sfx() = 0;
    std::memset(static_cast<void*>(g_vorl_anim_default), 0, sizeof g_vorl_anim_default);
    std::memset(static_cast<void*>(g_vorl_idle_anims), 0, sizeof g_vorl_idle_anims);
    std::memset(static_cast<void*>(g_vorl_action_anims), 0, sizeof g_vorl_action_anims);
    u8* default_buffer = alloc_pack(kDefaultEntry);
    u8* idle_buffer = alloc_pack(kFirstIdleEntry);
    load_and_wait(default_slot(), kDefaultEntry, default_buffer);
    load_and_wait(idle_slot(), kFirstIdleEntry, idle_buffer);
}

s32 vorl_anim_load_move_impl(s32 set)
{
    if (set < 0 || set >= kMoveSets)
        return 0;
    const s32* sets = game_ptr<s32>(VAR_g_vorl_anim_sets3);
    return load_action_packs(sets + kMovePacks * set, VAR_g_vorl_anim_sets3_sfx, kMovePacks);
}

s32 vorl_anim_load_select_impl(s32 set)
{
    if (set < 0 || set >= kSelectSets)
        return 0;
    const s32* sets = game_ptr<s32>(VAR_g_vorl_anim_sets4);
    if (load_action_packs(sets + kSelectPacks * set, VAR_g_vorl_anim_sets4_sfx, kSelectPacks) == 0)
        return 0;
    game_var<s32>(VAR_g_node_select_anim_set) = set;
    return 1;
}

s32 vorl_anim_load_set6_impl(void)
{
    return load_action_packs(game_ptr<s32>(VAR_g_vorl_anim_set6), VAR_g_vorl_anim_set6_sfx, kActionSlots);
}

// One sound for both directions: the table holds a single entry.
s32 vorl_anim_load_level_move_impl(s32 direction)
{
    if (direction < 0 || direction > 1)
        return 0;
    return load_action_pack(game_ptr<s32>(VAR_g_vorl_level_anim_files)[direction],
                            game_var<s16>(VAR_g_vorl_level_anim_sfx));
}

s32 vorl_anim_load_save_impl(void)
{
    return load_action_pack(game_var<s32>(VAR_g_vorl_save_anim_file), game_var<s16>(VAR_g_vorl_save_anim_sfx));
}

s32 vorl_anim_load_site_enter_impl(void)
{
    return load_action_pack(game_var<s32>(VAR_g_vorl_site_enter_anim_file),
                            game_var<s16>(VAR_g_vorl_site_enter_anim_sfx));
}

s32 vorl_anim_ready_move_impl(void) { return action_packs_ready(kMovePacks); }
s32 vorl_anim_ready_select_impl(void) { return action_packs_ready(kSelectPacks); }
s32 vorl_anim_ready_set6_impl(void) { return action_packs_ready(kActionSlots); }
s32 vorl_anim_ready_level_move_impl(void) { return action_packs_ready(1); }
s32 vorl_anim_ready_save_impl(void) { return action_packs_ready(1); }
s32 vorl_anim_ready_site_enter_impl(void) { return action_packs_ready(1); }

s32 vorl_anim_play_sequence_impl(s32 count)
{
    if (playing() == 0) {
        if (!next_action_within(count)) {
            vorl_anim_play_idle();
            return 0;
        }
        open_action(action_index());
    }
    if (decode_and_advance())
        return action_active() != 0 ? 1 : -1;
    anim_sfx() = 0;
    if (action_active() != 0) {
        // The playing pack's number is console memory's: only a slot's is freed.
        const s32 n = action_index() - 1;
        if (n >= 0 && n < kActionSlots)
            free_slot(g_vorl_action_anims[n]);
        action_active() = 0;
    }
    playing() = 0;
    return action_index() == count ? 0 : -1;
}

s32 vorl_anim_play_move_impl(void) { return vorl_anim_play_sequence(kMovePacks); }
s32 vorl_anim_play_level_move_impl(void) { return vorl_anim_play_sequence(1); }
s32 vorl_anim_play_select_impl(void) { return vorl_anim_play_sequence(kSelectPacks); }
s32 vorl_anim_play_save_impl(void) { return vorl_anim_play_sequence(1); }
s32 vorl_anim_play_site_enter_impl(void) { return vorl_anim_play_sequence(1); }

// The audio-node set's packs one after another; none is freed until its closing pack.
s32 vorl_anim_play_next_impl(void)
{
    if (playing() == 0) {
        if (!next_action_within(kActionSlots))
            return 0;
        open_action(action_index());
    }
    if (decode_and_advance())
        return action_active() != 0 ? 1 : -1;
    anim_sfx() = 0;
    playing() = 0;
    action_index() = kSet6Last;
    return 0;
}

s32 vorl_anim_play_set6_last_impl(void)
{
    if (playing() == 0 && action_index() == kSet6Last) {
        open_action(kSet6Last);
        for (int i = 0; i < kSet6Last; i++)
            free_slot(g_vorl_action_anims[i]);
    }
    if (playing() == 0) {
        // Past the set (its closing pack played already, or the set found no heap room and
        // the index is what the last sequence left): nothing is left to close, and a caller
        // waiting for the end would wait forever.
        if (action_index() < 0 || action_index() > kSet6Last)
            return 0;
        // Nothing open: there is no frame to show until the closing pack opens.
        return -1;
    }
    if (decode_and_advance())
        return action_active() != 0 ? 1 : -1;
    anim_sfx() = 0;
    playing() = 0;
    if (action_active() != 0 && action_index() == kSet6Last + 1) {
        free_slot(g_vorl_action_anims[kSet6Last]);
        action_active() = 0;
        return 0;
    }
    return -1;
}

void vorl_anim_open_slot_impl(s32 n)
{
    const int order = n < 0 ? 0 : n > 3 ? 3 : n;
    const s16 slot = game_ptr<s16>(VAR_g_vorl_anim_slot_order)[order];
    if (slot < 0 || slot >= kActionSlots)
        return;
    anim_open_archive(g_vorl_action_anims[slot].pack);
    anim_decode_frame(frame_info());
}

void vorl_anim_play_idle_impl(void)
{
    if (playing() == 0) {
        AnimSlot& idle = idle_slot();
        if (idle.state == 2) {
            anim_open_archive(idle.pack);
            idle.plays++;
            if (idle.sound != 0)
                anim_sfx() = idle.sound;
            idle_cur() = 0;
        } else {
            anim_open_archive(default_slot().pack);
            idle_cur() = -1;
        }
        playing() = 1;
    }
    anim_decode_frame(frame_info());
    if (frame_info()->extra != 0)
        snd_play_anim_sfx(anim_sfx());
    if (anim_next_frame() != 0)
        return;
    if (anim_sfx() != 0) {
        snd_stop_anim_sfx();
        anim_sfx() = 0;
    }
    if (idle_cur() == 0)
        free_slot(idle_slot());
    playing() = 0;
}

void vorl_anim_idle_update_impl(s32 play_only)
{
    vorl_anim_poll_loads();
    if (play_only == 0 && idle_slot().state == 0)
        vorl_anim_load_random_idle(0);
    vorl_anim_play_idle();
}

// An idle pack is never followed directly by another: the default plays in between.
void vorl_anim_load_random_idle_impl(s32 slot_number)
{
    if (action_active() == 0 && idle_cur() == slot_number)
        return;
    AnimSlot& idle = idle_slot();
    if (idle.state == 2)
        free_slot(idle);
    const s32 entry = game_ptr<s16>(VAR_g_vorl_idle_anim_files)[game_rand() % kIdleChoices];
    u8* buffer = alloc_pack(entry);
    if (buffer == nullptr) {
        idle.pack = nullptr;
        idle.state = 0;
        return;
    }
    queue_slot(idle, entry, buffer, entry == 36 ? 20 : entry == 42 ? 21 : 0);
    idle_loading() = 1;
    console_add(idle_load_count(), 1);
}

void vorl_anim_poll_loads_impl(void)
{
    AnimSlot& idle = idle_slot();
    if (idle_loading() == 0 || idle.state != 1)
        return;
    const s32 result = cd_poll_load(idle.handle);
    if (result == 0)
        return;
    if (result < 0) {
        heap_free(idle.pack);
        idle.pack = nullptr;
        idle.state = -1;
    } else {
        idle.state = 2;
        idle.plays = 0;
    }
    if (console_add(idle_load_count(), -1) <= 0) {
        idle_load_count() = 0;
        idle_loading() = 0;
    }
}

void vorl_anim_free_idle_impl(void)
{
    if (idle_loading() != 0)
        return;
    playing() = 0;
    if (idle_slot().state == 2)
        free_slot(idle_slot());
}

s32 vorl_anim_is_idle_impl(void) { return idle_loading() == 0 ? 1 : 0; }

s32 func_800220C4_impl(void) { return 1; }
void func_800220CC_impl(void) {}
void func_800220D4_impl(void) {}
void func_800220DC_impl(void) {}
