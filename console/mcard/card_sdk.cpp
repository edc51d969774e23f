// The console SDK's memory-card calls. The console ran some of them in the background and
// reported their end through MemCardSync and a callback; here each completes at once.
#include "console/mcard/mcard.h"

#include <cstring>

#include "console/mcard/card_slots.h"

namespace {

struct Completion {
    int command = -1;
    int result = -1;
    bool pending = false;
    McCallback callback = nullptr;
};

Completion s_done;

void complete(int command, int result)
{
    s_done.result = result;
    s_done.command = command;
    s_done.pending = true;
    if (s_done.callback)
        s_done.callback(command, result);
}

// The slot's image when it holds a formatted card, else the result that says why not.
uint8_t* formatted_card(int slot, int* result)
{
    uint8_t* image = mc_slot_image(slot);
    if (!image) {
        *result = kMcNoCard;
        return nullptr;
    }
    if (!mc_formatted(image)) {
        *result = kMcUnformatted;
        return nullptr;
    }
    *result = kMcDone;
    return image;
}

// Runs `edit` on the slot's card, held and as its file holds it now, and saves what it
// changed when it returns kMcDone; with `formatted`, an unformatted card is not edited.
template <class Edit> int edit_card(int slot, bool formatted, Edit edit)
{
    uint8_t* image = mc_slot_hold(slot);
    if (!image)
        return kMcNoCard;
    return mc_slot_release(slot, formatted && !mc_formatted(image) ? kMcUnformatted : edit(image));
}

// Open, read or write, close: the result of the whole.
int file_transfer(int slot, const char* name, void* buffer, int offset, int length, int write)
{
    const int opened = MemCardOpen(slot, name, write ? 2 : 1);
    if (opened != kMcDone)
        return opened;
    const int result = vorl_mcrd_transfer(buffer, offset, length, write);
    MemCardClose();
    return result;
}

} // namespace

void MemCardInit(int)
{
    s_done.command = -1;
    s_done.result = -1;
    s_done.pending = false;
}

// Entry points of the console's interface that have nothing to do here.
void MemCardEnd(void) {}
void MemCardStart(void) {}
void MemCardStop(void) {}

int MemCardExist(int slot)
{
    complete(kMcCmdExist, vorl_mcrd_path(slot)[0] != '\0' ? kMcDone : kMcNoCard);
    return 1;
}

int MemCardAccept(int slot)
{
    int result;
    formatted_card(slot, &result);
    complete(kMcCmdAccept, result);
    return 1;
}

int MemCardOpen(int slot, const char* name, int)
{
    int result;
    uint8_t* image = formatted_card(slot, &result);
    if (!image)
        return result;
    const int block = name ? mc_find_file(image, name) : 0;
    if (block == 0)
        return kMcNoFile;
    McOpenFile& file = mc_open_file();
    file.slot = slot;
    file.first_block = block;
    file.size = mc_block_size(image, block);
    return kMcDone;
}

void MemCardClose(void) { mc_open_file() = McOpenFile {}; }

int MemCardReadData(void* buffer, int offset, int length)
{
    complete(kMcCmdReadData, vorl_mcrd_transfer(buffer, offset, length, 0));
    return 1;
}

int MemCardWriteData(const void* buffer, int offset, int length)
{
    complete(kMcCmdWriteData, vorl_mcrd_transfer(const_cast<void*>(buffer), offset, length, 1));
    return 1;
}

int MemCardReadFile(int slot, const char* name, void* buffer, int offset, int length)
{
    complete(kMcCmdReadFile, file_transfer(slot, name, buffer, offset, length, 0));
    return 1;
}

int MemCardWriteFile(int slot, const char* name, const void* buffer, int offset, int length)
{
    complete(kMcCmdWriteFile, file_transfer(slot, name, const_cast<void*>(buffer), offset, length, 1));
    return 1;
}

int MemCardCreateFile(int slot, const char* name, int blocks)
{
    return edit_card(slot, true, [&](uint8_t* image) { return name ? mc_create(image, name, blocks) : kMcFailure; });
}

int MemCardDeleteFile(int slot, const char* name)
{
    return edit_card(slot, true, [&](uint8_t* image) {
        const int block = name ? mc_find_file(image, name) : 0;
        if (block == 0)
            return int(kMcNoFile);
        mc_delete(image, block);
        return int(kMcDone);
    });
}

int MemCardFormat(int slot)
{
    return edit_card(slot, false, [](uint8_t* image) {
        mc_format(image);
        return int(kMcDone);
    });
}

int MemCardUnformat(int slot)
{
    return edit_card(slot, false, [](uint8_t* image) {
        memset(image, 0, kMcImageSize);
        return int(kMcDone);
    });
}

int MemCardSync(int, int* command, int* result)
{
    if (!s_done.pending)
        return -1;
    if (command)
        *command = s_done.command;
    if (result)
        *result = s_done.result;
    return 1;
}

McCallback MemCardCallback(McCallback callback)
{
    const McCallback old = s_done.callback;
    s_done.callback = callback;
    return old;
}

int MemCardGetDirentry(int slot, const char*, McDirEntry* records, int* count, int first, int maximum)
{
    int written = 0;
    const uint8_t* image = mc_slot_image(slot);
    if (image && mc_formatted(image) && maximum > 0 && records)
        written = mc_list(image, records, first, maximum);
    if (count)
        *count = written;
    return 0;
}
