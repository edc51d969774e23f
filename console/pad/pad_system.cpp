// The pads' start: the maps' defaults and SDL's controller subsystem.
#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/data_file.h"

#include "base/log.h"
#include "console/pad/pad.h"
#include "console/pad/pad_state.h"

void ZazE_Pad_SetDefaultMaps(void)
{
    std::copy(kPadDefaultKeys.begin(), kPadDefaultKeys.end(), ZazE_Pad_KeyboardMap());
    std::copy(kPadDefaultController.begin(), kPadDefaultController.end(), ZazE_Pad_ControllerMap());
}

namespace {

// The community database is a few hundred KiB.
constexpr size_t kMappingFileMaxSize = size_t(4) << 20;

} // namespace

int pad_add_mapping_file(const char* name)
{
    // Read here and handed to SDL line by line once checked: SDL would open the name
    // itself, and wait for ever on a FIFO standing there. Without the file SDL's built-in
    // mappings stay.
    std::vector<uint8_t> bytes;
    const VorlDataFileStatus status = vorl_read_regular_nofollow(name, kMappingFileMaxSize, &bytes);
    if (status == kDataFileMissing)
        return 0;
    if (status != kDataFileRead) {
        ZazE_Log("[Zaz-E] %s passed over: %s\n", name,
                 errno == ELOOP ? "a link" : vorl_data_file_problem(status, kMappingFileMaxSize).c_str());
        return -1;
    }
    const PadMappingCount count =
        pad_add_mapping_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (count.dropped > 0)
        ZazE_Log("[Zaz-E] %s: %d line%s passed over: not a controller mapping in SDL's form, or past the "
                 "first %d lines\n",
                 name, count.dropped, count.dropped == 1 ? "" : "s", kPadMappingLinesMax);
    return count.added;
}

int ZazE_Pad_InitSystem(void)
{
    PadState& s = pad_state();
    if (s.system_started)
        return 1;
    for (PadPort& p : s.ports)
        p = PadPort {};
    s.keyboard = SDL_GetKeyboardState(nullptr);
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_HAPTIC) != 0) {
        ZazE_Log_Error("[Zaz-E] [%s] - Failed to initialise SDL GameController subsystem!\n", "ZazE_Pad_InitSystem");
        return 0;
    }
    pad_add_mapping_file("gamecontrollerdb.txt");
    s.system_started = true;
    return 1;
}
