// State shared by the CD library's own files; nothing outside console/cd includes this.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>

// The image setting and the front end's own stream over it. Every field is guarded by
// cd_image_mutex(): the drive thread reads the setting while the host may swap discs.
struct CdImageSetting {
    int set; // a path or memory block was given
    char path[2048]; // "_MEMORY" for a memory image
    int track;
    int sector_size;
    int64_t frames; // sectors in the image, for the log only
    std::FILE* file; // the front end's stream
    const uint8_t* memory; // memory image, or null
    uint64_t memory_size;
    int64_t cursor; // position of the stream within the memory block
};

extern CdImageSetting cd_image;
extern const char kCdMemoryPath[];

std::mutex& cd_image_mutex();

// The stream, under cd_image_mutex().
int cd_stream_seek(int64_t offset, int whence);
int cd_stream_is_open(void);
// Reads the sector at the stream's position as a 2352-byte raw sector (a 2048-byte
// sector gets the form the drive synthesises) and moves past it; 1 or 0.
int cd_stream_read_sector(uint8_t* sector);
int cd_stream_seek_sector(int32_t lba);
// Opens the stream (the lock held).
int cd_open_image_locked(void);

// The raw form of a sector from an image of 2048-byte (or other) sectors: sync pattern,
// header of lba + 150, mode 2, zero sub-header, then up to 2048 bytes of data.
void cd_synthesise_sector(int32_t lba, const uint8_t* data, int data_size, uint8_t* sector);
// Whether the old streaming thread is running (it never is; searches refuse meanwhile).
int cd_spooler_streaming(void);
// Closes the drive thread's own reader of the image (at shutdown).
void cd_image_reader_close(void);
// Forgets every read the old sector queue still had pending (at CdInit).
void cd_legacy_queue_reset(void);
