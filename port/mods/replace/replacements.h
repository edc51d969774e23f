#pragma once

// Replacement files: a mod's file turned into the exact bytes that take the place of an
// archive entry on the disc, of a picture, model or data block in the game program, or of
// a movie or XA file. Each returns the file's ModStatus and sets its message where there
// is something to say. The mods check judges files with these and the start applies them
// with the same calls, so both always agree.

#include <cstdint>
#include <string>
#include <vector>

#include "codec/tim.h"
#include "port/mods/replace/archives.h"
#include "port/mods/replace/disc_images.h"
#include "port/mods/common/file_io.h"
#include "port/mods/common/mod.h"

// A movie or XA replacement. Its file stays open and its sectors are read from it when
// the drive asks for them, so no movie is held in memory however long it is.
struct MediaReplacement {
    int fd = -1; // the file, open for reading; closed with the record
    uint32_t sector_size = 0; // in the file: 2352 (with sync and header) or 2336
    uint32_t sector_count = 0;
    uint32_t video_frames = 0; // highest frame number of a movie; 0 for XA audio

    MediaReplacement() = default;
    ~MediaReplacement();
    MediaReplacement(const MediaReplacement&) = delete;
    MediaReplacement& operator=(const MediaReplacement&) = delete;
};

// Bytes for entry `entry` of `archive` from the mod's file `source` whose lower-cased
// extension is `ext` (png, tim, wav, txt; anything else is raw bytes). `out` holds the
// entry as it will stand on the disc (packed like the original) unless the status is
// kModError; it is empty when nothing is to be applied (a note that says why, or an empty
// file).
ModStatus mod_convert_archive_entry(const DiscImages& images, const ArchiveInfo& archive, int32_t entry,
                                    const ModFilePath& source, const std::string& ext, std::vector<uint8_t>& out,
                                    std::string& why);

// Entry `entry` of `archive` as the disc stores it (packed or not) into `raw`: 0 when read,
// 1 for a disc-2-only archive while disc 2 isn't open, 2 when the program's table doesn't
// hold the entry, its size is 0, the archive isn't on the disc or a sector can't be read.
int mod_read_archive_entry(const DiscImages& images, const ArchiveInfo& archive, int32_t entry,
                           std::vector<uint8_t>& raw);

// At least 4 bytes of tabs, line breaks and printable ASCII with a line break among them:
// what the archive entries' texts look like.
bool mod_looks_like_text(const std::vector<uint8_t>& bytes);

// Bytes for the game variable a program/ file is named after, written from the console
// address stored in *address (set as soon as the variable is found). The bytes always lie
// inside the game program's image.
ModStatus mod_convert_program_file(const DiscImages& images, const ModFile& file, const ModFilePath& source,
                                   uint32_t* address, std::vector<uint8_t>& out, std::string& why);

// Opens and judges a movie (is_xa 0) or XA audio file (is_xa 1) of Mode 2 sectors: kModOk
// with a summary in message and the file left open in `media`, or kModError. Only the few
// head bytes of each sector are read.
ModStatus mod_check_media(const ModFilePath& source, int is_xa, MediaReplacement& media, std::string& why);

// Sector `index` of a replacement as a raw 2352-byte sector: sync and mode added for a
// file of 2336-byte sectors, the address left for the caller. False when it can't be read.
// Safe from any thread: each read names its own place in the file.
bool mod_media_read_sector(const MediaReplacement& media, uint32_t index, uint8_t* raw);

// The picture conversion shared by archive entries and program pictures: `copy` holds a
// TIM described by `tim` (a copy of the original) and receives the pixels (and palette)
// of the mod's PNG or TIM file `source`. Returns kModOk, kModNote with a note, or kModError.
ModStatus mod_convert_picture(std::vector<uint8_t>& copy, const TimInfo& tim, const ModFilePath& source,
                              const std::string& ext, std::string& why);

// A WAV file as 16-bit mono PCM at the voice clips' 7914 Hz; kModError with a message when the
// file is not a WAV that can be read. A sound shorter than one frame gives no bytes.
ModStatus mod_convert_wav(const std::vector<uint8_t>& wav, std::vector<uint8_t>& out, std::string& why);
// The bytes mod_convert_wav makes of the WAV, from its header alone: a small file of a low
// rate can ask for far more than any voice clip holds, which is judged before any work.
// 0 for a file it refuses.
size_t mod_wav_converted_size(const std::vector<uint8_t>& wav);

// Text with every line break written as the original writes them (CR LF, CR or LF); a
// leading UTF-8 byte-order mark dropped. kModNote with a note when the text has non-ASCII bytes.
ModStatus mod_convert_text(const std::vector<uint8_t>& text, const std::vector<uint8_t>& original,
                           std::vector<uint8_t>& out, std::string& why);
