// "IMAGE.CUE": the sheet that names the image when the host set none, as the console's
// tools wrote it:
//   FILE "disc.bin" BINARY
//     TRACK 01 MODE2/2352
#include "console/cd/cd_cue_sheet.h"
#include "console/cd/cd_internal.h"
#include "console/cd/vorl_cd.h"
#include "base/data_file.h"
#include "base/log.h"

#include <cstring>
#include <string>

namespace {

constexpr const char* kCueName = "IMAGE.CUE";
constexpr size_t kCueMaxSize = 64 * 1024;

// The drive reads one data track of 2048- or 2352-byte sectors, named in a path it keeps.
bool cue_usable(const CdCue& cue)
{
    return cue.file.size() < sizeof cd_image.path && cue.track > 0 && cue.mode > 0 &&
        (cue.sector_size == kSectorDataSize || cue.sector_size == kRawSectorSize);
}

} // namespace

int ParseCueSheet(void)
{
    {
        std::lock_guard<std::mutex> lock(cd_image_mutex());
        if (cd_image.memory || cd_image.path[0]) {
            cd_open_image_locked();
            return 1;
        }
    }
    std::string text;
    if (vorl_read_data_file(kCueName, kCueMaxSize, &text) != kDataFileRead) {
        ZazE_Log_At(__func__, "%s not found.\n", kCueName);
        return 0;
    }
    text.resize(std::strlen(text.c_str())); // a NUL inside the sheet ends it
    if (text.compare(0, 4, "FILE") != 0)
        return 1;
    CdCue cue;
    if (!cd_cue_parse(text, &cue) || !cue_usable(cue)) {
        ZazE_Log_At(__func__, "%s is not a cue sheet this drive reads.\n", kCueName);
        return 0;
    }
    std::lock_guard<std::mutex> lock(cd_image_mutex());
    cd_image.track = cue.track;
    cd_image.sector_size = cue.sector_size;
    std::memcpy(cd_image.path, cue.file.data(), cue.file.size());
    cd_image.path[cue.file.size()] = '\0';
    ZazE_Log("[Zaz-E] CUE: '%s' is Mode %d image\n", cd_image.path, cue.mode);
    cd_open_image_locked();
    return 1;
}
