#pragma once

// The game's state as the script tests and the vorl fuzz target run it: no gtest here, so
// the fuzz target can hold one too.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/wait.h"
#include "console/core/vsync.h"
#include "console/gpu/backend.h"
#include "console/gs/hooks.h"
#include "game/registry/arena.h"
#include "game/registry/game_functions.gen.h"
#include "game/system/heap.h"
#include "port/mods/mods.h"
#include "game/services/host_services.h"

namespace script_test {

// The game's frames in this process, as the host brackets them: a frame ends when an open
// scene ends, and then the host's frame hook runs, as far as scripts see it (the frame
// counter, the frame event). The vertical-blank waits pass at once. The game's screen and
// heap are set up as the start-up leaves them, over a cleared arena.
class GameFrames {
public:
    GameFrames()
    {
        std::memset(g_arena, 0, kArenaSize);
        GpuBackend table = *GPU_StandinBackend();
        table.BeginScene = begin_scene;
        table.EndScene = end_scene;
        GPU_SetBackend(&table);
        GsNeighbours gs = *GsGetNeighbours();
        gs.ended_scene_count = scenes_ended;
        GsSetNeighbours(&gs);
        ZazE_Sys_SetFastForward(1);
        gfx_init();
        heap_init(arena_at(0x80200000u), 0x200000u);
        // One frame, so that the scene counts of the bracket and of the graphics library
        // agree whatever ran in this process before: from here on every frame the game
        // ends runs the hook once.
        loading_anim_draw(0);
    }
    ~GameFrames()
    {
        ZazE_Sys_SetFastForward(0);
        GsSetNeighbours(nullptr);
        GPU_SetBackend(nullptr);
    }
    GameFrames(const GameFrames&) = delete;
    GameFrames& operator=(const GameFrames&) = delete;

    // What the host's frame hook does for the mods.
    static void frame_hook()
    {
        frame_count_advance();
        mods_frame();
    }

private:
    static inline int open_ = 0;
    static inline uint32_t ended_ = 0;
    // A frame begins, as the console's does, by acting on the player's request to end.
    static int begin_scene()
    {
        if (wait_quit_requested())
            std::exit(0);
        if (open_)
            return 0;
        open_ = 1;
        return 1;
    }
    static void end_scene()
    {
        if (!open_)
            return;
        open_ = 0;
        ended_++;
        frame_hook();
    }
    static uint32_t scenes_ended() { return ended_; }
};

} // namespace script_test
