#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "port/loader/exe_loader.h"

// The imported disc images as the mods read them: both raw images (2352-byte sectors)
// open for reading, and the game executable read whole from disc 1. One record belongs to
// one caller on one thread; it owns its handles and closes them when destroyed.
struct DiscImages {
    std::FILE* disc[2] = {nullptr, nullptr}; // disc 1, disc 2; null when not open
    GameProgram program; // the executable, its load address from its own header

    DiscImages() = default;
    ~DiscImages();
    DiscImages(const DiscImages&) = delete;
    DiscImages& operator=(const DiscImages&) = delete;
};

// Opens the images (a null or empty path is skipped; a disc 2 that does not open is no
// error) and reads the game program from disc 1. True on success; false with `why` set to
// "import disc 1 first", "can't read the game program from disc 1" or, for a program
// whose header can't be trusted, "the game program on disc 1 is damaged". Whatever the
// result, the caller closes the record (disc_images_close or its destructor).
bool disc_images_open(DiscImages& images, const char* disc1_path, const char* disc2_path, std::string& why);

// Closes both handles and empties the program; the record can be opened again.
void disc_images_close(DiscImages& images);

// Looks up "FOLDER/NAME" (any case; a mod's movie/f001.str finds MOVIE/F001.STR) in a
// folder of the root directory. 1 with the file's first sector and byte size stored; 0
// with both set to 0 when the folder or file is missing or unreadable. With a null disc
// it returns 0 and stores nothing.
int disc_find_file(std::FILE* disc, const char* path, uint32_t* out_lba, uint32_t* out_size);
