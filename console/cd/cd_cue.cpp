// "IMAGE.CUE": the sheet that names the image when the host set none.
//
// The sheet is read with fixed token widths, as the console's tools wrote it:
//   FILE "disc.bin" BINARY
//     TRACK 01 MODE2/2352
// Every step checks that the text goes on, so a short or odd sheet fails cleanly.
#include "console/cd/cd_internal.h"
#include "console/cd/vorl_cd.h"
#include "base/data_file.h"
#include "base/log.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kCueName = "IMAGE.CUE";
constexpr size_t kCueMaxSize = 64 * 1024;

struct CueCursor {
    const char* text;
    size_t length;
    size_t at;
};

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool skip(CueCursor* c, size_t n)
{
    if (c->length - c->at < n)
        return false;
    c->at += n;
    return true;
}

void skip_space(CueCursor* c)
{
    while (c->at < c->length && is_space(c->text[c->at]))
        c->at++;
}

bool read_number(const CueCursor* c, size_t offset, long* out)
{
    if (c->length - c->at <= offset)
        return false;
    const char* start = c->text + c->at + offset;
    char* end = nullptr;
    long v = std::strtol(start, &end, 10);
    if (end == start)
        return false;
    *out = v;
    return true;
}

// The file name: a quoted name loses its quotes; either kind ends at whitespace.
bool read_name(CueCursor* c, char* name, size_t size)
{
    size_t start = c->at;
    while (c->at < c->length && !is_space(c->text[c->at]))
        c->at++;
    size_t first = start, last = c->at;
    if (first < last && c->text[first] == '"') {
        first++;
        if (first < last && c->text[last - 1] == '"')
            last--;
    }
    if (first == last || last - first >= size)
        return false;
    std::memcpy(name, c->text + first, last - first);
    name[last - first] = '\0';
    return true;
}

struct CueSheet {
    char name[sizeof cd_image.path];
    long track;
    long mode;
    long sector_size;
};

bool parse_cue(const char* text, size_t length, CueSheet* sheet)
{
    CueCursor c = {text, length, 0};
    if (!skip(&c, 5))
        return false;
    if (c.at < c.length && is_space(c.text[c.at]))
        c.at++;
    if (!read_name(&c, sheet->name, sizeof sheet->name))
        return false;
    skip_space(&c);
    if (!skip(&c, 6)) // the file type word
        return false;
    skip_space(&c);
    if (!skip(&c, 5)) // TRACK
        return false;
    skip_space(&c);
    if (!read_number(&c, 0, &sheet->track) || !skip(&c, 2))
        return false;
    skip_space(&c);
    if (!read_number(&c, 4, &sheet->mode) || !read_number(&c, 6, &sheet->sector_size))
        return false;
    return sheet->sector_size == kSectorDataSize || sheet->sector_size == kRawSectorSize;
}

// The whole sheet, terminated; null when it can't be read.
char* read_cue_file(size_t* length)
{
    std::string sheet;
    if (vorl_read_data_file(kCueName, kCueMaxSize, &sheet) != kDataFileRead)
        return nullptr;
    char* text = static_cast<char*>(std::malloc(sheet.size() + 1));
    if (text) {
        std::memcpy(text, sheet.data(), sheet.size());
        text[sheet.size()] = '\0';
        *length = std::strlen(text); // a NUL inside the sheet ends it
    }
    return text;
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
    size_t length = 0;
    char* text = read_cue_file(&length);
    if (!text) {
        ZazE_Log_At(__func__, "%s not found.\n", kCueName);
        return 0;
    }
    if (std::strncmp(text, "FILE", 4) != 0) {
        std::free(text);
        return 1;
    }
    CueSheet sheet;
    bool ok = parse_cue(text, length, &sheet);
    std::free(text);
    if (!ok) {
        ZazE_Log_At(__func__, "%s is not a cue sheet this drive reads.\n", kCueName);
        return 0;
    }
    std::lock_guard<std::mutex> lock(cd_image_mutex());
    cd_image.track = int(sheet.track);
    cd_image.sector_size = int(sheet.sector_size);
    std::memcpy(cd_image.path, sheet.name, sizeof cd_image.path);
    ZazE_Log("[Zaz-E] CUE: '%s' is Mode %d image\n", cd_image.path, int(sheet.mode));
    cd_open_image_locked();
    return 1;
}
