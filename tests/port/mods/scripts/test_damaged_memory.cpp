// Sizes, counts, indexes and pointers the game keeps in console memory, damaged by a
// script, then the game function that uses them called from the script. Console memory is
// the script's to write, so each such value is input: the function may do what the game
// would with it, but every walk it drives stops at the end of console memory (under the
// sanitizers a read or write past it ends the test with a report, in the plain build the
// guard pages after it do).
#include <cstdio>
#include <cstring>
#include <string>

#include "game/registry/arena.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_variables.gen.h"
#include "game/system/game_memory.h"
#include "game/system/heap.h"
#include "tests/port/mods/script_test_util.h"
#include "tests/support/console_buffer.h"

using script_test::GameFrames;
using script_test::Scripts;

namespace {

struct Started {
    Scripts s;
    Started()
    {
        s.mod("M", "-- empty");
        s.start();
    }
    std::string operator()(const std::string& chunk) const { return s.eval("M", chunk); }
};

// Problems of the game heap over the arena's upper half, walked from its first block:
// each block's magic sound, each link naming the block that starts where the last ended,
// linking back, and the last block ending at the arena's end. Empty when sound.
std::string heap_problems()
{
    char at[64];
    int count = 0;
    for (const u8* b = g_heap_start; b != nullptr; b = heap_block_next(b)) {
        std::snprintf(at, sizeof at, " (block %d at %08X)", count, arena_console_address(b));
        if (++count > 200000)
            return std::string("the list runs in a loop") + at;
        const u32 magic = heap_block_magic(b);
        if (magic != kHeapMagicFree && magic != kHeapMagicUsed)
            return std::string("a damaged magic") + at;
        const uint64_t ends = uint64_t(b - g_arena) + kHeapHeaderSize + heap_block_size(b);
        const u8* next = heap_block_next(b);
        if (next == nullptr)
            return ends == kArenaSize ? "" : std::string("the last block ends short of the arena's end") + at;
        if (uint64_t(next - g_arena) != ends || heap_block_prev(next) != b)
            return std::string("a damaged size or link") + at;
    }
    return "no heap";
}

int16_t sample_at(uint32_t address)
{
    int16_t v;
    std::memcpy(&v, arena_at(address), 2);
    return v;
}

} // namespace

// Each case: what the script damages, then its call, both from a frame handler's chunk.
// The call may end in a script error or run; either way nothing outside console memory is
// touched.
TEST(DamagedMemory, SizesCountsAndIndexesStopAtTheEndOfConsoleMemory)
{
    GameFrames frames;
    Started run;
    struct Case {
        const char* damage;
        const char* call;
    } cases[] = {
        // The joined clips' size, far larger than the buffer near the end of memory.
        {"vorl.write32(vorl.sym('g_voice_pcm_size'), 0x100000)", "vorl.call('voice_apply_envelope', 0x803FFF00)"},
        {"vorl.write32(vorl.sym('g_voice_pcm_size'), 0x7FFFFFFF)", "vorl.call('voice_apply_envelope', 0x803FFFFE)"},
        // The playing action pack's number, far past the slots and below them, with a pack
        // said to be playing and no frames left.
        {"vorl.write32(vorl.sym('g_vorl_anim_playing'), 1) vorl.write32(vorl.sym('g_vorl_action_anim_active'), 1) "
         "vorl.write32(vorl.sym('g_vorl_action_anim_index'), 100000)",
         "vorl.call('vorl_anim_play_sequence', 6)"},
        {"vorl.write32(vorl.sym('g_vorl_anim_playing'), 1) vorl.write32(vorl.sym('g_vorl_action_anim_active'), 1) "
         "vorl.write32(vorl.sym('g_vorl_action_anim_index'), -40)",
         "vorl.call('vorl_anim_play_sequence', 6)"},
        // A movie slice's width and height far past its buffer: the decoder's output and
        // the finished slice's upload stop at the buffer's end.
        {"vorl.write16(vorl.sym('g_movie_width'), 320) vorl.write16(vorl.sym('g_movie_height'), 0x7FFF) "
         "vorl.write16(vorl.sym('g_movie_slice_bytes'), 64) vorl.call('movie_start_stream', 0) "
         "vorl.write16(vorl.sym('g_movie_slice_w'), 0x7FFF)",
         "vorl.call('movie_decode_frame') vorl.call('movie_stop_stream')"},
        {"vorl.write16(vorl.sym('g_movie_width'), 320) vorl.write16(vorl.sym('g_movie_height'), 240) "
         "vorl.write16(vorl.sym('g_movie_slice_bytes'), 64) vorl.call('movie_start_stream', 0) "
         "vorl.write16(vorl.sym('g_movie_slice_w'), 16)",
         "vorl.call('movie_decode_frame') vorl.call('movie_stop_stream')"},
        // The node-opening effect's frame counter far past its frames both ways: the path
        // points it reads by frame stay in console memory.
        {"vorl.write32(vorl.sym('g_site_open_anim'), 0) vorl.write32(vorl.sym('g_site_open_timer'), 100000)",
         "vorl.call('node_open_anim_effect')"},
        {"vorl.write32(vorl.sym('g_site_open_anim'), 1) vorl.write32(vorl.sym('g_site_open_timer'), -0x80000000)",
         "vorl.call('node_open_anim_effect')"},
        // A slice width of none and one below, with the stream running: the frame ends
        // rather than its slices never reaching the right edge.
        {"vorl.write16(vorl.sym('g_movie_width'), 320) vorl.write16(vorl.sym('g_movie_height'), 240) "
         "vorl.write16(vorl.sym('g_movie_slice_bytes'), 7680) vorl.call('movie_start_stream', 0) "
         "vorl.write16(vorl.sym('g_movie_stream_state'), 1) vorl.write16(vorl.sym('g_movie_slice_w'), 0)",
         "vorl.call('movie_decode_frame') vorl.write16(vorl.sym('g_movie_slice_w'), -16) "
         "vorl.call('movie_decode_frame') vorl.write16(vorl.sym('g_movie_stream_state'), 0) "
         "vorl.call('movie_stop_stream')"},
        // A frame count far past the frames of a pack that was refused: no entry steps on.
        {"vorl.call('anim_open_archive', 0x803FFFFC) vorl.write32(vorl.sym('g_anim_frame_count'), 0x7FFFFFFF) "
         "vorl.write32(vorl.sym('g_anim_frame_index'), 0)",
         "for i = 1, 100 do vorl.call('anim_next_frame') end"},
        // A masked strip handed at an odd byte, with every kind of mask nibble.
        {"vorl.write32(vorl.sym('g_anim_mask_buf'), 0x00FF1F21)", "vorl.call('anim_apply_mask', 0x80100001, 0, 16, 3)"},
        // The site's level at the end of its range while the node-opening effect places the
        // opening model on it.
        {"vorl.write32(vorl.sym('g_site_open_anim'), 0) vorl.write32(vorl.sym('g_site_open_timer'), 20) "
         "vorl.write32(vorl.sym('g_site_level'), 0x7FFFFFFF)",
         "vorl.call('node_open_anim_effect')"},
        // The site's scroll and level near the ends of their range while the cylinder
        // travels a level up or down, or the jump menu scrolls: each step's sums wrap.
        {"vorl.write32(vorl.sym('g_site_level_delta'), 1) vorl.write32(vorl.sym('g_site_scroll_accum'), 0x7FFFFFF0)",
         "vorl.call('site_goto_step')"},
        {"vorl.write32(vorl.sym('g_site_level_delta'), 1) vorl.write32(vorl.sym('g_site_scroll_accum'), 900) "
         "vorl.write32(vorl.sym('g_site_level'), 0x7FFFFFFF)",
         "vorl.call('site_goto_step')"},
        {"vorl.write32(vorl.sym('g_site_level_delta'), -1) vorl.write32(vorl.sym('g_site_scroll_accum'), 0x7FFFFFF0)",
         "vorl.call('site_goto_step')"},
        {"vorl.write32(vorl.sym('g_site_level_delta'), -1) vorl.write32(vorl.sym('g_site_scroll_accum'), 900) "
         "vorl.write32(vorl.sym('g_site_level'), -0x80000000)",
         "vorl.call('site_goto_step')"},
        {"vorl.write32(vorl.sym('g_site_level_delta'), 1) vorl.write16(vorl.sym('g_scene_wait_frames'), 20) "
         "vorl.write32(vorl.sym('g_site_scroll_speed'), 0x7FFFFFFF) vorl.write32(vorl.sym('g_site_scroll_accum'), 1)",
         "vorl.call('site_jump_scroll_step')"},
        {"vorl.write32(vorl.sym('g_site_level_delta'), 1) vorl.write16(vorl.sym('g_scene_wait_frames'), 20) "
         "vorl.write32(vorl.sym('g_site_scroll_speed'), 900) vorl.write32(vorl.sym('g_site_scroll_accum'), 0) "
         "vorl.write32(vorl.sym('g_site_level'), 0x7FFFFFFF)",
         "vorl.call('site_jump_scroll_step')"},
        {"vorl.write32(vorl.sym('g_site_level_delta'), -1) vorl.write16(vorl.sym('g_scene_wait_frames'), 20) "
         "vorl.write32(vorl.sym('g_site_scroll_speed'), 900) vorl.write32(vorl.sym('g_site_scroll_accum'), 0) "
         "vorl.write32(vorl.sym('g_site_level'), -0x80000000)",
         "vorl.call('site_jump_scroll_step')"},
        // A glyph's place in cells far past the staging row, with a glyph there to copy.
        {"vorl.write16(vorl.sym('g_font_glyphs_large') + 2 * 65, 0x0800)",
         "vorl.call('font_copy_glyph', 0x7FFFFFFF, 65, 1) vorl.call('font_copy_glyph', 0x10000000, 65, 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.damage) + "; " + c.call);
        ASSERT_EQ(heap_init(arena_at(0x80200000u), 0x200000u), 1);
        const std::string damaged = run(std::string("(function() ") + c.damage + " end)()");
        EXPECT_EQ(damaged.rfind("error: ", 0), std::string::npos) << damaged;
        run(std::string("(function() ") + c.call + " end)()");
        // Console memory is the script's, the heap's headers in it are not: whatever the
        // call did with the damaged values, every block of the heap is whole.
        EXPECT_EQ(heap_problems(), "");
    }
}

// The envelope over a buffer at the end of memory with a size running past it: every
// sample up to the last one inside is still held under the envelope, none beyond is.
TEST(DamagedMemory, TheEnvelopeHoldsEverySampleUpToTheEndOfMemory)
{
    GameFrames frames;
    Started run;
    const uint32_t start = 0x803FFF00u;
    for (uint32_t a = start; a < kArenaConsoleBase + kArenaSize; a += 2) {
        const int16_t loud = 32767;
        std::memcpy(arena_at(a), &loud, 2);
    }
    const float levels[3] = {1000.0f, 1000.0f, 1000.0f};
    for (int k = 0; k < 3; k++)
        std::memcpy(arena_at(VAR_g_voice_envelope + 8 * k + 4), &levels[k], 4);
    EXPECT_EQ(run("vorl.write32(vorl.sym('g_voice_pcm_size'), 0x100000)"), "");
    EXPECT_EQ(run("vorl.call('voice_apply_envelope', 0x803FFF00)"), "");
    EXPECT_EQ(sample_at(start), 1000);
    EXPECT_EQ(sample_at(kArenaConsoleBase + kArenaSize - 2), 1000);
}

// A count that changes under the game's feet: a hook on the clip loads leaves the clip
// count far past the clip records while the name is spoken. The loop stops, and the last
// clip's mark goes to no record.
TEST(DamagedMemory, AClipCountAHookLeavesPastTheRecordsMarksNoClip)
{
    GameFrames frames;
    Scripts s;
    s.mod("M",
          "vorl.hook('voice_load_clip', function(original, name)\n"
          "  vorl.write16(vorl.sym('g_voice_clip_count'), 30000) return 1\n"
          "end)\n");
    s.start();
    std::memcpy(arena_at(0x80100000u), "KAYO", 5);
    voice_synth_romaji(arena_at(0x80100000u), nullptr, nullptr);
    int16_t count;
    std::memcpy(&count, arena_at(VAR_g_voice_clip_count), 2);
    EXPECT_EQ(count, 30000);
}

// The joined clips' size grown by a hook after their buffer was made: the size handed to
// the caller, who encodes that many bytes of samples, is no more than the buffer holds.
TEST(DamagedMemory, TheNameVoiceSizeIsNoMoreThanItsBufferHolds)
{
    GameFrames frames;
    Scripts s;
    s.mod("M",
          "vorl.hook('voice_trim_clips', function(original)\n"
          "  vorl.write32(vorl.sym('g_voice_pcm_size'), 64)\n"
          "end)\n"
          "vorl.hook('voice_concat_clips', function(original, dst)\n"
          "  vorl.write32(vorl.sym('g_voice_pcm_size'), 0x100000) return original(dst)\n"
          "end)\n");
    s.start();
    std::memcpy(arena_at(0x80100000u), "KA", 3);
    vorl_test::ConsoleBuffers memory(vorl_test::kBelowTheGameStack);
    s32& size = memory.item<s32>(-1);
    u8& count = memory.item<u8>(0);
    u8* pcm = voice_synth_romaji(arena_at(0x80100000u), &size, &count);
    ASSERT_NE(pcm, nullptr);
    EXPECT_GE(size, 64);
    EXPECT_LE(static_cast<u32>(size), memory_room(pcm));
    heap_free(pcm);
}
