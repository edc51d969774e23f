// The game's calls of the memory-card library: slot 0, its one save file, results negated.
#include "base/wait.h"
#include "console/mcard/mcard.h"
#include "game/system/game_memory.h"
#include "game/registry/game_impls.gen.h"
#include "game/registry/game_variables.gen.h"

namespace {

constexpr int kSlot = 0;

const char* save_file_name() { return game_ptr<const char>(VAR_g_mcard_file_name); }

} // namespace

s32 mcard_start_impl(void)
{
    MemCardInit(0);
    MemCardStart();
    return 0;
}

s32 mcard_accept_impl(void) { return MemCardAccept(kSlot); }

// Blocks until the accept command ends, where mcard_accept_impl only starts it and leaves the
// outcome to mcard_poll_impl. A wait that is given up returns 0, without a result code.
s32 mcard_accept_sync_impl(void)
{
    MemCardAccept(kSlot);
    int result = 0;
    // Captures nothing, so the result is reached through the pointer handed to wait_until.
    const auto synced = [](void* r) {
        int command = 0;
        return MemCardSync(0, &command, static_cast<int*>(r)) == 1 ? 1 : 0;
    };
    if (!wait_until(synced, &result, nullptr))
        return 0;
    return -result;
}

s32 mcard_poll_impl(void)
{
    int command = 0;
    int result = 0;
    if (MemCardSync(0, &command, &result) != 1)
        return 0;
    // 0 already means that no command has completed, so success becomes 1 and another code comes
    // back negated: a result of 3 gives -3.
    return result == kMcDone ? 1 : -result;
}

s32 mcard_open_save_file_impl(s32 write) { return -MemCardOpen(kSlot, save_file_name(), write ? 2 : 1); }

void mcard_close_file_impl(void) { MemCardClose(); }

s32 mcard_create_save_file_impl(void) { return -MemCardCreateFile(kSlot, save_file_name(), 1); }

// Starts at offset 0 of the file and, unlike open and create, hands on the library's return value
// without negating it.
s32 mcard_read_save_impl(u32* buffer, s32 length) { return MemCardReadData(buffer, 0, length); }

s32 mcard_write_save_impl(u32* buffer, s32 length) { return MemCardWriteData(buffer, 0, length); }

s32 mcard_format_impl(void) { return -MemCardFormat(kSlot); }

s32 mcard_unformat_impl(void) { return -MemCardUnformat(kSlot); }
