// Random controller databases through the line check and on to SDL: a line the check
// passes must be one SDL takes, and nothing the check passes may upset the sanitizers in
// SDL's parser.
#include "tests/support/fuzz_target.h"
#include "console/pad/pad_state.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        std::fprintf(stderr, "no game controller subsystem: %s\n", SDL_GetError());
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (pad_mapping_line_ok(text) && SDL_GameControllerAddMapping(text.c_str()) < 0) {
        std::fprintf(stderr, "SDL refused a line the check passed: %s\n", SDL_GetError());
        std::abort();
    }
    (void)pad_add_mapping_text(text);
    // SDL keeps every new controller's mapping for the rest of the run: started afresh now
    // and then, a long run keeps its memory.
    static int inputs = 0;
    if (++inputs % 20000 == 0) {
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        LLVMFuzzerInitialize(nullptr, nullptr);
    }
    return 0;
}
