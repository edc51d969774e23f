// The drive's state, shared by the command side (cd_drive.cpp) and the thread's passes
// (cd_thread.cpp). Guarded by cd_state_mutex() unless a field says otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/sector.h"
#include "console/cd/cd.h"

enum { CD_EVENT_QUEUE_SIZE = 64, CD_SECTORS_PER_PASS = 64, CD_CATCH_UP_PERIODS = 8 };

struct CdEvent {
    uint8_t interrupt;
    uint8_t result[8];
    uint64_t due;
    uint32_t sequence;
};

struct CdDrive {
    uint8_t mode;
    uint8_t filter_file;
    uint8_t filter_channel;
    int pending_position;
    int pending;
    int next_sector;
    std::atomic<int> current_sector; // read without the lock
    std::atomic<int> reading; // read without the lock
    int spinning;
    uint32_t generation;
    uint64_t next_due;
    uint64_t lid_open_until;
    uint8_t last_command;
    uint8_t last_interrupt;
    uint8_t last_result[8];
    CdlLOC last_location;
    uint8_t last_header[8];
    int speed;
    CdlCB ready_callback;
    CdlCB sync_callback;
    CdlReadCB read_callback;
    int (*read_hook)(int32_t, uint8_t*, uint64_t);
    uint64_t hook_user;
    CdEvent queue[CD_EVENT_QUEUE_SIZE];
    int head;
    int count;
    uint32_t sequence;
    std::atomic<uint32_t> last_dispatched; // read without the lock by waiting commands
    uint64_t last_due;
    // The last data sector: written by the thread under the lock, read by the game's
    // ready callback on the thread (CdGetSector) without it.
    uint8_t data[kRawSectorSize];
    int data_offset;
    int data_size;
    int read_offset;
    std::atomic<int> fetched;
    int data_valid;
};

extern CdDrive cd_drive;

std::mutex& cd_state_mutex();

// The drive's clock (performance-counter ticks).
uint64_t cd_now(void);
uint64_t cd_frequency(void);
void cd_sleep_ms(uint32_t ms);

// Ticks between sectors under the current mode and speed; 0 when data goes unpaced.
uint64_t cd_sector_period(void);
// The status byte (the lock held).
uint8_t cd_status_byte(uint64_t now);
// Whether the calling thread is running the drive's passes.
int cd_on_drive_thread(void);
// The thread starts with the first command unless the drive was shut down or tests run
// the passes themselves.
void cd_thread_start(void);
int cd_thread_running(void);
// Wakes the idle thread after work was given to the drive (the lock held).
void cd_wake_thread(void);
