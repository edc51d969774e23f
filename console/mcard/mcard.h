// The console's memory-card calls over card images kept in files. Every call completes
// before it returns; the calls the console ran in the background record their command
// and result for MemCardSync and call the completion callback at once.
#pragma once

#include <cstddef>
#include <cstdint>

// Result codes.
enum {
    kMcDone = 0,
    kMcNoCard = 1,
    kMcFailure = 2,
    kMcUnformatted = 4,
    kMcNoFile = 5,
    kMcFileExists = 6,
    kMcCardFull = 7,
};

// Command numbers reported through MemCardSync and the callback.
enum {
    kMcCmdExist = 1,
    kMcCmdAccept = 2,
    kMcCmdReadFile = 3,
    kMcCmdWriteFile = 4,
    kMcCmdReadData = 5,
    kMcCmdWriteData = 6,
};

// One record of MemCardGetDirentry.
struct McDirEntry {
    char name[20];
    uint8_t reserved0[4];
    uint32_t size;
    uint8_t reserved1[20];
};
static_assert(sizeof(McDirEntry) == 48);

typedef void (*McCallback)(int command, int result);

// Slot 0 or 1 gets its image file (null or "" = no card); the loaded image is forgotten.
// A path longer than 1023 characters is refused: the slot then has no card. Temporary
// files that saves killed before their end left beside the card are removed.
void vorl_mcrd_set_path(int slot, const char* path);
// The slot's path, or "" without a card (for the start-up's report and tests).
const char* vorl_mcrd_path(int slot);
// Loads the slot's image (again when another program changed its file since); 1, or 0
// without a card. Only a missing file (a blank card) or a readable regular file of exactly
// a card's size is a card: any other file in its place (shorter, longer, unreadable, a
// folder, a FIFO) is the player's, so the slot has no card for the rest of the run (until
// a new path), the file is never written, and a warning names it and says what to do.
int vorl_mcrd_load(int slot);
// Reads or writes bytes of the open card file through its block chain; a write then
// saves the image. 0 or 2.
int vorl_mcrd_transfer(void* buffer, int offset, int length, int write);

void MemCardInit(int shared);
void MemCardEnd(void);
void MemCardStart(void);
void MemCardStop(void);
int MemCardExist(int slot);
int MemCardAccept(int slot);
int MemCardOpen(int slot, const char* name, int mode);
void MemCardClose(void);
int MemCardReadData(void* buffer, int offset, int length);
int MemCardWriteData(const void* buffer, int offset, int length);
int MemCardReadFile(int slot, const char* name, void* buffer, int offset, int length);
int MemCardWriteFile(int slot, const char* name, const void* buffer, int offset, int length);
int MemCardCreateFile(int slot, const char* name, int blocks);
int MemCardDeleteFile(int slot, const char* name);
int MemCardFormat(int slot);
int MemCardUnformat(int slot);
int MemCardSync(int mode, int* command, int* result);
McCallback MemCardCallback(McCallback callback);
int MemCardGetDirentry(int slot, const char* name, McDirEntry* records, int* count, int first, int maximum);
