// The game's CD loader. Requests wait in 24 slots and are read one at a time: Setloc,
// Setmode (double speed, whole sectors), ReadN, then the ready callback stores each
// sector and pauses the drive after the last one, and the sync callback moves on to the
// next request. A missing sector, a data end or a disk error starts the request again
// from its first sector, without a limit, as the console did; a request that keeps
// failing is reported once so that a damaged image shows why the game waits.
//
// The callbacks run on the CD thread under the CD callback mutex; requests are queued on
// the main thread under the same mutex (EnterCriticalSection). cd_poll_load reads and
// clears a slot's flags without it, so those two flags are atomic.
#include "base/log.h"
#include "game/system/cd_loader.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/sector.h"
#include "base/wait.h"
#include "console/cd/cd.h"
#include "game/system/game_memory.h"
#include "game/system/heap.h"
#include "game/registry/game_tables.h"
#include "game/registry/game_types.h"
#include "game/services/host_services.h"
#include "game/registry/arena.h"
#include "game/registry/arena_stack.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_impls.gen.h"
#include "game/registry/game_variables.gen.h"

namespace {

constexpr u8 kReadMode = CdlModeSpeed | CdlModeSize1;

enum ReadState : s32 { kIdle = 0, kSeeking = 1, kModeSet = 2, kReadStarted = 3, kReading = 4 };

// Slots whose waiter gave up: what they read is dropped, and they end without a poll.
// Host state, out of a script's reach; written under the critical section.
std::atomic<bool> s_abandoned[kCdSlotCount];
// How far into its file each request's attempts have got: an attempt that starts again
// reads what an earlier one stored, which is no progress of the read. Host state, written
// under the critical section.
s32 s_reached[kCdSlotCount];

s32& read_state() { return game_var<s32>(VAR_g_cd_read_state); }
s32& error_count() { return game_var<s32>(VAR_g_cd_error_count); }
s32& sectors_received() { return game_var<s32>(VAR_g_cd_sectors_received); }
s32& queue_len() { return game_var<s32>(VAR_g_cd_queue_len); }
s32& cur_slot() { return game_var<s32>(VAR_g_cd_cur_slot); }
s32& start_sector() { return game_var<s32>(VAR_g_cd_start_sector); }
s32& last_sector() { return game_var<s32>(VAR_g_cd_last_sector); }
s32& read_remaining() { return game_var<s32>(VAR_g_cd_read_remaining); }

// The drive's answer (its status and result bytes) lay in the console's RAM, where the
// library's callbacks read it; the registered callbacks, which a script may hook, are
// handed a copy in console memory on the drive thread's stack there, not the console
// layer's own buffer.
constexpr size_t kDriveResultBytes = 8;
template <void (*callback)(u8, u8*)> void with_result_in_console_memory(u8 intr, u8* result)
{
    ArenaFrame frame;
    u8* copy = nullptr;
    if (result != nullptr) {
        copy = frame.take<u8>(kDriveResultBytes);
        std::memcpy(copy, result, kDriveResultBytes);
    }
    callback(intr, copy);
}
constexpr CdlCB kSyncCallback = with_result_in_console_memory<cd_sync_callback>;
constexpr CdlCB kReadyCallback = with_result_in_console_memory<cd_ready_callback>;

s32 load_flag(s32& flag) { return std::atomic_ref<s32>(flag).load(std::memory_order_acquire); }
void store_flag(s32& flag, s32 v) { std::atomic_ref<s32>(flag).store(v, std::memory_order_release); }

// The slot being read, or null when the variable holds no slot.
CdSlot* current_slot()
{
    s32 i = cur_slot();
    return i >= 0 && i < kCdSlotCount ? &g_cd_slots[i] : nullptr;
}

// What the destination can hold: the size rounded up to whole words as callers promise,
// within the room behind it (a size from a table in console memory may be anything).
u32 destination_capacity(const u8* dest, u32 size)
{
    return memory_bounded_size(dest, (uint64_t {size} + 3) & ~uint64_t {3});
}

void refuse(const char* why, s32 a, s32 b) { vorl_say(stdout, "[vorl] CD request refused: %s (%d, %d)\n", why, a, b); }

// Queues a request under the critical section and starts it when the drive is idle.
s32 queue_request(s32 start, s32 size, u8* dest, u32 capacity, const CdlLOC* location)
{
    if (start < 0 || size < 0) {
        refuse("bad start sector or size", start, size);
        return -1;
    }
    if (dest == nullptr && size > 0) {
        refuse("no destination", start, size);
        return -1;
    }
    EnterCriticalSection();
    s32 slot = -1;
    for (s32 i = 0; i < kCdSlotCount && slot < 0; i++)
        if (!load_flag(g_cd_slots[i].busy))
            slot = i;
    if (slot < 0) {
        ExitCriticalSection();
        return -1;
    }
    CdSlot& s = g_cd_slots[slot];
    s.start_sector = start;
    s.size = size;
    s.dest = dest;
    s.capacity = capacity;
    s.attempts = 0;
    s_abandoned[slot].store(false);
    s_reached[slot] = 0;
    if (location != nullptr)
        std::memcpy(s.location, location, sizeof s.location);
    if (queue_len() < 0)
        queue_len() = 0;
    s.order = queue_len();
    console_add(queue_len(), 1);
    store_flag(s.done, 0);
    store_flag(s.busy, 1);
    if (read_state() == kIdle) {
        CdSyncCallback(kSyncCallback);
        read_state() = kSeeking;
        cur_slot() = slot;
        cd_seek_current_slot();
    }
    ExitCriticalSection();
    return slot;
}

// A failed attempt of the current request, which is about to start again.
void note_failed_attempt()
{
    CdSlot* s = current_slot();
    if (s == nullptr)
        return;
    if (++s->attempts == kCdAttemptsBeforeReport) {
        vorl_say(stdout, "[vorl] CD read of %d bytes at sector %d failed %u times; retrying\n", s->size,
                 s->start_sector, s->attempts);
        std::fflush(stdout);
    }
}

// Ends the current attempt: the sync callback starts the request again once the
// drive has paused.
void abandon_attempt()
{
    read_remaining() = -1;
    CdReadyCallback(nullptr);
    CdControlF(CdlPause, nullptr);
}

// Stores `bytes` of the sector (whole words) at the read destination, within what the
// slot's destination holds.
void store_sector_bytes(CdSlot& s, u32 bytes)
{
    u32 words = (bytes + 3) / 4;
    if (words == 0)
        return;
    if (s_abandoned[&s - g_cd_slots].load()) {
        u8 sector[kSectorDataSize];
        CdGetSector(sector, static_cast<int>(words));
        return;
    }
    u8* dest = g_cd_read_dest;
    uint64_t done = static_cast<uint64_t>(dest - s.dest);
    uint64_t room = s.capacity > done ? s.capacity - done : 0;
    if (uint64_t {words} * 4 <= room) {
        CdGetSector(dest, static_cast<int>(words));
        return;
    }
    u8 sector[kSectorDataSize];
    CdGetSector(sector, static_cast<int>(words));
    std::memcpy(dest, sector, static_cast<size_t>(room));
    // Said once: on the first attempt, at the sector that reaches the buffer's end. A file
    // that fills its buffer exactly is not cut, although its last word is read whole.
    if (bytes > room && done <= s.capacity && s.attempts == 0) {
        vorl_say(stdout,
                 "[vorl] CD file of %d bytes at sector %d is larger than its %u-byte buffer; the rest is dropped\n",
                 s.size, s.start_sector, s.capacity);
        std::fflush(stdout);
    }
}

// A sector stored past the request's furthest point tells a waiter that the read goes on.
void note_reach(const CdSlot& s)
{
    s32& reached = s_reached[&s - g_cd_slots];
    const s32 now = s.size - read_remaining();
    if (now <= reached)
        return;
    reached = now;
    wait_progress();
}

// The request after the finished one, or -1: every waiting slot moves up one place.
s32 advance_queue()
{
    s32 next = -1;
    for (s32 i = 0; i < kCdSlotCount; i++) {
        CdSlot& s = g_cd_slots[i];
        if (!load_flag(s.busy) || load_flag(s.done))
            continue;
        s.order -= 1;
        if (s.order == 0 && next < 0)
            next = i;
    }
    return next;
}

void finish_request()
{
    CdSlot* s = current_slot();
    console_add(queue_len(), -1);
    if (s != nullptr && s_abandoned[s - g_cd_slots].exchange(false)) {
        store_flag(s->done, 0);
        store_flag(s->busy, 0);
    } else if (s != nullptr) {
        store_flag(s->done, 1);
    }
    s32 next = queue_len() > 0 ? advance_queue() : -1;
    if (next < 0) {
        queue_len() = 0;
        read_state() = kIdle;
        CdSyncCallback(nullptr);
        return;
    }
    cur_slot() = next;
    cd_seek_current_slot();
    read_state() = kModeSet;
}

} // namespace

void cd_loader_init_impl(void)
{
    EnterCriticalSection();
    for (CdSlot& s : g_cd_slots) {
        store_flag(s.busy, 0);
        store_flag(s.done, 0);
    }
    for (std::atomic<bool>& a : s_abandoned)
        a.store(false);
    queue_len() = 0;
    read_state() = kIdle;
    CdReadyCallback(nullptr);
    CdSyncCallback(nullptr);
    ExitCriticalSection();
    CdInit();
}

s32 cd_load_file_by_id_impl(s32 index, u8* dest)
{
    if (index < 0 || index >= kDiscFileCount) {
        refuse("no such disc file", index, 0);
        return -1;
    }
    const s32* entry = game_ptr<s32>(VAR_g_disc_file_table) + 2 * index;
    return queue_request(entry[0], entry[1], dest, destination_capacity(dest, static_cast<u32>(entry[1])), nullptr);
}

s32 cd_load_archive_entry_within(s32 file, s32 entry, u32* table, u8* dest, u32 capacity)
{
    if (file < 0 || file >= kDiscFileCount || entry < 0) {
        refuse("no such archive entry", file, entry);
        return -1;
    }
    // An entry number must not lead out of the table's memory.
    u8* bytes = reinterpret_cast<u8*>(table);
    if (memory_items_within(bytes, uint64_t {static_cast<u32>(entry)} + 1, 8) <= static_cast<u32>(entry)) {
        refuse("entry outside console memory", file, entry);
        return -1;
    }
    const s32* disc = game_ptr<s32>(VAR_g_disc_file_table) + 2 * file;
    u32 offset, size;
    std::memcpy(&offset, bytes + uint64_t {static_cast<u32>(entry)} * 8, 4);
    std::memcpy(&size, bytes + uint64_t {static_cast<u32>(entry)} * 8 + 4, 4);
    int64_t start = int64_t {disc[0]} + offset;
    if (disc[0] < 0 || start > INT32_MAX || size > INT32_MAX) {
        refuse("entry past the disc", file, entry);
        return -1;
    }
    u32 room = destination_capacity(dest, size);
    return queue_request(static_cast<s32>(start), static_cast<s32>(size), dest, capacity < room ? capacity : room,
                         nullptr);
}

s32 cd_load_archive_entry(s32 file, s32 entry, u32* table, u8* dest)
{
    return cd_load_archive_entry_within(file, entry, table, dest, UINT32_MAX);
}

s32 cd_find_file_impl(char* path, s32* size)
{
    CdlFILE f;
    if (path == nullptr || CdSearchFile(&f, path) == nullptr)
        return -1;
    if (size != nullptr)
        *size = static_cast<s32>(f.size);
    return CdPosToInt(&f.pos);
}

s32 cd_load_file_by_name_impl(char* path, u8* dest)
{
    CdlFILE f;
    if (path == nullptr || CdSearchFile(&f, path) == nullptr)
        return -1;
    s32 start = CdPosToInt(&f.pos);
    if (start < 0 || f.size > INT32_MAX)
        return -1;
    return queue_request(start, static_cast<s32>(f.size), dest, destination_capacity(dest, f.size), &f.pos);
}

s32 cd_poll_load_impl(s32 slot)
{
    if (slot < 0 || slot >= kCdSlotCount)
        return -1;
    CdSlot& s = g_cd_slots[slot];
    if (!load_flag(s.busy))
        return -1;
    if (!load_flag(s.done))
        return 0;
    store_flag(s.done, 0);
    store_flag(s.busy, 0);
    return 1;
}

bool cd_wait_load(s32 slot, void (*tick)(void))
{
    if (slot < 0)
        return false;
    const auto ended = [](void* s) { return cd_poll_load(*static_cast<s32*>(s)) != 0 ? 1 : 0; };
    if (wait_until(ended, &slot, tick))
        return true;
    if (slot >= kCdSlotCount)
        return false;
    EnterCriticalSection();
    if (load_flag(g_cd_slots[slot].done)) {
        // Ended meanwhile: nothing more will land.
        store_flag(g_cd_slots[slot].done, 0);
        store_flag(g_cd_slots[slot].busy, 0);
    } else if (load_flag(g_cd_slots[slot].busy)) {
        s_abandoned[slot].store(true);
    }
    ExitCriticalSection();
    return false;
}

void cd_seek_current_slot_impl(void)
{
    CdSlot* s = current_slot();
    if (s == nullptr)
        return;
    last_sector() = 0;
    start_sector() = s->start_sector;
    CdlLOC location;
    CdIntToPos(s->start_sector, &location);
    CdControlF(CdlSetloc, reinterpret_cast<const u8*>(&location));
    read_remaining() = s->size;
    g_cd_read_dest = s->dest;
}

void cd_sync_callback_impl(u8 intr, u8*)
{
    if (intr == CdlDiskError) {
        console_add(error_count(), 1);
        if (read_state() == kReading) {
            CdControlF(CdlPause, nullptr);
        } else {
            read_state() = kSeeking;
            note_failed_attempt();
            cd_seek_current_slot();
        }
        return;
    }
    if (intr != CdlComplete)
        return;
    switch (read_state()) {
    case kSeeking: {
        const u8 mode[4] = {kReadMode, 0, 0, 0};
        CdControlF(CdlSetmode, mode);
        read_state() = kModeSet;
        break;
    }
    case kModeSet:
        CdReadyCallback(kReadyCallback);
        // Counted from here: at full speed sectors may arrive before ReadN's answer.
        sectors_received() = 0;
        CdControlF(CdlReadN, nullptr);
        read_state() = kReadStarted;
        break;
    case kReadStarted: read_state() = kReading; break;
    case kReading:
        if (read_remaining() != 0) {
            read_state() = kModeSet;
            note_failed_attempt();
            cd_seek_current_slot();
        } else {
            finish_request();
        }
        break;
    default: break;
    }
}

void cd_ready_callback_impl(u8 intr, u8*)
{
    console_add(sectors_received(), 1);
    CdSlot* s = current_slot();
    if (intr != CdlDataReady || s == nullptr || read_remaining() < 0) {
        abandon_attempt();
        return;
    }
    u8 header[12];
    CdGetSector(header, 3);
    CdlLOC position = {header[0], header[1], header[2], 0};
    s32 number = CdPosToInt(&position);
    s32 expected = last_sector() != 0 ? last_sector() + 1 : start_sector();
    last_sector() = number;
    // A sector out of sequence is not stored: the attempt starts again from the first.
    if (number != expected) {
        abandon_attempt();
        return;
    }
    s32 remaining = read_remaining();
    if (remaining < kSectorDataSize) {
        store_sector_bytes(*s, static_cast<u32>(remaining));
        read_remaining() = 0;
    } else {
        store_sector_bytes(*s, kSectorDataSize);
        g_cd_read_dest += kSectorDataSize;
        read_remaining() = remaining - kSectorDataSize;
    }
    note_reach(*s);
    if (read_remaining() == 0) {
        CdReadyCallback(nullptr);
        CdControlF(CdlPause, nullptr);
    }
}

void vsync_counter_tick_impl(void)
{
    std::atomic_ref<s32>(game_var<s32>(VAR_g_vsync_counter)).fetch_add(1, std::memory_order_relaxed);
}
