/*
 * Opens the two disc images, reads the game program out of disc 1 and looks up files in a folder
 * of an image. Opening first closes whatever the record held, and closing leaves null handles and
 * an empty program, so one record can be opened again and again. A lookup walks a single folder,
 * and its callback notes each match in a state record on the caller's stack.
 */
#include "port/mods/replace/disc_images.h"
#include "base/data_file.h"

#include <cstdlib>
#include <cstring>

#include "port/discs/iso9660.h"
#include "port/mods/common/text_case.h"

namespace {

std::FILE* open_image(const char* path)
{
    if (!path || !*path)
        return nullptr;
    return vorl_fopen_data_file(path);
}

struct FindState {
    const std::string* wanted;
    bool found = false;
    uint32_t lba = 0;
    uint32_t size = 0;
};

// Keeps walking after a match: the last record of that name wins.
int disc_find_file_cb(const char* name, uint32_t lba, uint32_t size, void* user)
{
    FindState* state = static_cast<FindState*>(user);
    if (*state->wanted == name) {
        state->found = true;
        state->lba = lba;
        state->size = size;
    }
    return 0;
}

} // namespace

DiscImages::~DiscImages() { disc_images_close(*this); }

void disc_images_close(DiscImages& images)
{
    for (std::FILE*& f : images.disc) {
        if (f)
            std::fclose(f);
        // The destructor closes again after an explicit close; the null keeps fclose from running
        // twice on one handle.
        f = nullptr;
    }
    images.program = GameProgram();
}

bool disc_images_open(DiscImages& images, const char* disc1_path, const char* disc2_path, std::string& why)
{
    disc_images_close(images);
    images.disc[0] = open_image(disc1_path);
    images.disc[1] = open_image(disc2_path);

    // The loader's sentence names no disc: the mods say which one, and what to do.
    switch (game_program_read(images.disc[0], GameProgramNames::kDisc1, &images.program, why)) {
    case GameProgramRead::kRead:
        why.clear();
        return true;
    case GameProgramRead::kNotFound:
        why = "import disc 1 first";
        return false;
    case GameProgramRead::kReadError:
        why = "can't read the game program from disc 1";
        return false;
    case GameProgramRead::kNotValid:
    case GameProgramRead::kBadLayout:
        break;
    }
    why = "the game program on disc 1 is damaged";
    return false;
}

int disc_find_file(std::FILE* disc, const char* path, uint32_t* out_lba, uint32_t* out_size)
{
    if (!disc)
        return 0;
    FindState state;
    // The first slash splits the path: "movie/f001.str" gives folder "MOVIE" and file "F001.STR".
    // With no slash, or a null path, nothing is walked and the result is 0 with zeroed outputs.
    const char* slash = path ? std::strchr(path, '/') : nullptr;
    if (slash) {
        const std::string folder = str_upper(std::string_view(path, size_t(slash - path)));
        const std::string wanted = str_upper(slash + 1);
        // The state holds only a pointer, so the walk must end before this string goes out of
        // scope.
        state.wanted = &wanted;
        std::string unwalked; // a folder the disc lacks holds no such file
        iso_walk_dir(disc, folder.c_str(), disc_find_file_cb, &state, unwalked);
    }
    if (out_lba)
        *out_lba = state.lba;
    if (out_size)
        *out_size = state.size;
    return state.found ? 1 : 0;
}
