// The site screen's processor time a frame: the real site_run over the synthetic discs'
// scene, text window and font, with a node table on every level of the site and a pad
// script that walks the cursor, turns and scrolls the cylinder and tilts the view, so half
// the frames have the scene moving. The GPU library runs on its stand-in back end, so the
// game logic and the console layer (geometry, ordering tables, the packet walk into
// vertices and batches, VRAM, the picture decoder) are timed without the renderer and the
// GL driver behind it. The synthetic discs have none of the heroine's idle or move packs:
// her playback is stood in for by a pack built here, one frame of it decoded by the game's
// frame decoder every frame, as her playback does. Music and sounds are quiet: the mixer
// runs on the audio thread, not the frame's. The peer, timed in the same run on the same
// thread clock, is the console layer's empty frame: both ordering tables begun, ended and
// drawn, the vertical-blank wait included.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "console/cd/vorl_cd.h"
#include "console/core/vsync.h"
#include "console/gpu/backend.h"
#include "console/gpu/gpu.h"
#include "console/gs/gs.h"
#include "game/site/anim_decoder.h"
#include "game/system/game_memory.h"
#include "game/system/heap.h"
#include "game/registry/arena.h"
#include "game/registry/function_registry.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/game_impls.gen.h"
#include "game/registry/game_variables.gen.h"
#include "game/registry/variable_registry.h"
#include "game/site/site_scene.h"
#include "game/site/site_screen.h"
#include "tests/fixtures/game_discs.h"
#include "tests/game/anim_pack.h"

namespace {

constexpr int kFrames = 600; // ten seconds of the game
constexpr int kRounds = 5; // by default; the first argument asks for another number
constexpr double kGoalMs = 0.5;
constexpr int kNodeSize = 40, kNodeCount = 716;

// ---- The game's neighbours the synthetic discs cannot feed ----

template <typename F> void override_function(int index, F* fn)
{
    g_hook_slots[index].store(reinterpret_cast<void*>(fn), std::memory_order_release);
}

// The heroine: one pack of frames of a moving picture, decoded by the game's frame decoder
// a frame per site frame, as her playback does whether she idles or moves. A move's
// action plays twelve frames.
constexpr int kHeroineWidth = 320, kHeroineHeight = 352; // the largest frame the decoder takes
constexpr int kHeroineFrames = 6;
// The most codes a frame may have for the frame pacing's shortest wait, four blanks.
constexpr u32 kMostCodes = 8682;
u8* g_heroine = nullptr;
int g_heroine_codes = 0, g_heroine_bytes = 0, g_heroine_q = 0;

// An ellipse of full nibbles, half ones on its rim: 2 pixels a nibble, 4 a mask byte.
std::vector<uint8_t> silhouette()
{
    std::vector<uint8_t> mask(kHeroineWidth / 4 * kHeroineHeight);
    auto nibble = [](int x, int y) {
        const double dx = (x - kHeroineWidth / 2.0) / (kHeroineWidth * 0.42);
        const double dy = (y - kHeroineHeight / 2.0) / (kHeroineHeight * 0.48);
        const double r = dx * dx + dy * dy;
        return r < 0.9 ? 15 : r < 1.0 ? 8 : 0;
    };
    for (int y = 0; y < kHeroineHeight; y++)
        for (int b = 0; b < kHeroineWidth / 4; b++)
            mask[static_cast<size_t>(y) * (kHeroineWidth / 4) + b] =
                static_cast<uint8_t>(nibble(4 * b, y) << 4 | nibble(4 * b + 2, y));
    return mask;
}

// The finest quantiser whose first frame stays within kMostCodes codes.
void make_heroine()
{
    const std::vector<uint16_t> table = mdectest::run_level_table();
    std::memset(game_ptr<u8>(VAR_g_anim_vlc_table), 0, 512);
    std::memcpy(game_ptr<u8>(VAR_g_anim_vlc_table), table.data(), table.size() * 2);
    anim_decoder_init(320, 0);
    std::vector<animpack::Frame> frames(kHeroineFrames);
    const std::vector<uint8_t> mask = silhouette();
    auto encode = [&](int i, int q) {
        animpack::Frame& f = frames[static_cast<size_t>(i)];
        f.width = kHeroineWidth;
        f.height = kHeroineHeight;
        f.q_luma = f.q_chroma = q;
        f.blocks = mdectest::encode_picture(mdectest::test_picture(kHeroineWidth, kHeroineHeight, i), kHeroineWidth,
                                            kHeroineHeight, q);
        f.mask = mask;
    };
    // Codes fall as the quantiser grows: the first within the limit, by halving 1..63.
    auto codes_at = [&](int q) {
        encode(0, q);
        const std::vector<uint8_t> first = animpack::frame_bytes(frames[0], table);
        u32 codes;
        std::memcpy(&codes, first.data() + 12, 4);
        g_heroine_codes = static_cast<int>(codes);
        g_heroine_bytes = static_cast<int>(first.size());
        return codes;
    };
    int lo = 1, hi = 63;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (codes_at(mid) <= kMostCodes)
            hi = mid;
        else
            lo = mid + 1;
    }
    g_heroine_q = lo;
    if (codes_at(lo) > kMostCodes)
        throw std::runtime_error("no quantiser keeps the heroine's frame within the frame pacing's limit");
    for (int i = 1; i < kHeroineFrames; i++)
        encode(i, g_heroine_q);
    const std::vector<uint8_t> pack = animpack::pack_bytes(frames, table);
    g_heroine = static_cast<u8*>(heap_alloc(static_cast<u32>(pack.size())));
    if (g_heroine == nullptr)
        throw std::runtime_error("no room in the game heap for the heroine's pack");
    std::memcpy(g_heroine, pack.data(), pack.size());
    if (anim_open_archive(g_heroine) != 1)
        throw std::runtime_error("the frame decoder refused the heroine's pack");
}

double g_heroine_seconds = 0; // thread time inside the frame decoder

void heroine_frame()
{
    const double t0 = bench_thread_cpu_seconds();
    if (anim_decode_frame(game_ptr<AnimFrameInfo>(VAR_g_vorl_anim_frame)) != 1)
        throw std::runtime_error("the frame decoder refused a frame of the heroine's pack");
    if (anim_next_frame() == 0)
        anim_open_archive(g_heroine);
    g_heroine_seconds += bench_thread_cpu_seconds() - t0;
}

int g_anim_left = 0; // frames the heroine's current action still plays
s32 anim_load(s32) { return g_anim_left = 12, 1; }
s32 anim_ready() { return 1; }
s32 anim_play()
{
    heroine_frame();
    return g_anim_left > 0 ? (--g_anim_left, 1) : 0;
}
void anim_idle_frame(s32) { heroine_frame(); }
s32 anim_idle() { return 1; }
void quiet() {}
void quiet_sfx(s16) {}

// The pad: each command, then frames without one. Right along a level and on round the
// cylinder, up three levels, left and round again, down, a tilt up and back.
struct Press {
    s16 command;
    int idle;
};
const std::vector<Press> kScript = [] {
    std::vector<Press> s;
    for (int i = 0; i < 10; i++)
        s.push_back({4, 2});
    for (int i = 0; i < 7; i++)
        s.push_back({1, 3});
    for (int i = 0; i < 10; i++)
        s.push_back({5, 2});
    s.push_back({10, 20});
    s.push_back({11, 20});
    for (int i = 0; i < 7; i++)
        s.push_back({6, 3});
    return s;
}();
// The thread's clock at the end of every frame.
std::vector<double> g_frame_ends;
bool g_in_visit = false; // frames of site_run, else the peer's
size_t g_press = 0;
int g_idle_left = 0;

void scripted_pad()
{
    s16 command = 0;
    if (g_frame_ends.size() > static_cast<size_t>(kFrames)) {
        // The visit's frames are over: no new command while it comes to rest.
    } else if (g_idle_left > 0) {
        --g_idle_left;
    } else {
        const Press& p = kScript[g_press++ % kScript.size()];
        command = p.command;
        g_idle_left = p.idle;
    }
    pad_command() = command;
}

// ---- The GPU library's back end: the stand-in, counting what it is handed ----

long g_vertices = 0, g_batches = 0;
void count_vertices(const Vertex*, int n) { g_vertices += n; }
void count_batch(const Split*) { g_batches++; }

void install_counting_backend()
{
    static GpuBackend table = *GPU_StandinBackend();
    table.UpdateVertexBuffer = count_vertices;
    table.DrawSplit = count_batch;
    GPU_SetBackend(&table);
}

// ---- Frame counting ----

struct RoundOver {};

// A visit ends where a player could open the in-site menu: browsing, nothing moving, the
// text window still, so that the next visit starts as the game's would.
bool at_rest() { return site_state() == 0 && site_substate() == 0 && site_busy() == 0 && text_window_busy() == 0; }
int g_moving_frames = 0; // frames the scene was turning, scrolling or tilting

void counted_frame_end()
{
    if (site_busy() != 0)
        g_moving_frames++;
    gfx_frame_end_impl();
    g_frame_ends.push_back(bench_thread_cpu_seconds());
    if (g_frame_ends.size() > static_cast<size_t>(kFrames) && (!g_in_visit || at_rest()))
        throw RoundOver {};
}

// ---- Set-up over the synthetic discs ----

const GameVariableRecord* variable(const std::string& name)
{
    for (int i = 0; i < kGameVariableCount; i++)
        if (name == g_game_variables[i].name)
            return &g_game_variables[i];
    return nullptr;
}

void load_values(const game_discs::Discs& d)
{
    for (const game_discs::Blob& b : d.blobs)
        std::memcpy(arena_at(b.address), b.bytes.data(), b.bytes.size());
    for (const game_discs::Value& v : d.values) {
        const GameVariableRecord* rec = variable(v.name);
        if (rec == nullptr)
            throw std::runtime_error("the discs set " + v.name + ", which the program does not have");
        if (!v.bytes.empty())
            std::memcpy(arena_at(rec->address) + v.offset, v.bytes.data(), v.bytes.size());
    }
}

// A node in every cell of site A's 22 levels but cells 2, 12 and 21, of all eight kinds,
// a third of them seen.
void write_node_table()
{
    u8* table = game_ptr<u8>(VAR_g_node_table);
    std::memset(table, 0, kNodeCount * kNodeSize);
    for (int level = 0; level < 22; level++)
        for (int cell = 0; cell < kSiteCells; cell++) {
            if (cell % 10 == 2 || cell == 21)
                continue;
            const int i = level * kSiteCells + cell;
            u8* node = table + kNodeSize * i;
            std::snprintf(reinterpret_cast<char*>(node), 8, "N%03d", i);
            const u16 place = static_cast<u16>((level * 3 + cell / 8 + 1) << 3 | (cell % 8));
            std::memcpy(node + 30, &place, 2);
            node[34] = static_cast<u8>(((level * 24 + cell) % 8) << 4);
            node[35] = static_cast<u8>(0x01 | (i % 3 == 0 ? 0x04 : 0));
        }
}

void start_game(const game_discs::Discs& d, const std::vector<uint8_t>& image)
{
    heap_init(g_arena + 0x200000, 0x200000);
    load_values(d);
    if (arena_translate_pointers() != 0)
        throw std::runtime_error("the discs' pointer tables point outside console memory");
    GsSetArenaBase(g_arena, kArenaSize, kArenaConsoleBase);
    gfx_init();
    ZazE_CD_SetImageMemory(image.data(), image.size(), 0, 2352);
    vorl_cd_set_speed(0);
    cd_loader_init();
    ZazE_Sys_SetFastForward(1); // a frame's vertical-blank wait waits for nothing

    override_function(GFN_pad_read_command, scripted_pad);
    override_function(GFN_gfx_frame_end, counted_frame_end);
    for (int f : {GFN_vorl_anim_load_move, GFN_vorl_anim_load_level_move})
        override_function(f, anim_load);
    for (int f : {GFN_vorl_anim_ready_move, GFN_vorl_anim_ready_level_move})
        override_function(f, anim_ready);
    for (int f : {GFN_vorl_anim_play_move, GFN_vorl_anim_play_level_move, GFN_vorl_anim_play_site_enter})
        override_function(f, anim_play);
    override_function(GFN_vorl_anim_is_idle, anim_idle);
    override_function(GFN_vorl_anim_idle_update, anim_idle_frame);
    override_function(GFN_vorl_anim_free_idle, quiet);
    override_function(GFN_snd_play_sfx, quiet_sfx);
    for (int f : {GFN_bgm_play, GFN_bgm_fade_in, GFN_bgm_fade_out, GFN_bgm_stop_main})
        override_function(f, quiet);

    game_var<s16>(VAR_g_current_site) = 0;
    write_node_table();
    camera_init();
    light_apply_preset();
    text_window_init(68, 49);
    make_heroine();
    site_scene_init();
    site_init_new_game();
    node_grid_build();
}

// ---- The two sides ----

struct Figures {
    double mean_ms = 0; // processor time a frame, the round's mean
    double worst_ms = 0; // its slowest frame
    int frames = 0;
    int moving = 0;
    double vertices = 0, batches = 0; // a frame
    double heroine_ms = 0; // of mean_ms, the heroine's frame decoding
};

Figures figures_of(double start)
{
    Figures f;
    double last = start;
    for (double end : g_frame_ends) {
        if (end - last > f.worst_ms)
            f.worst_ms = end - last;
        last = end;
    }
    f.mean_ms = (g_frame_ends.back() - start) * 1000.0 / static_cast<double>(g_frame_ends.size());
    f.worst_ms *= 1000.0;
    f.frames = static_cast<int>(g_frame_ends.size());
    return f;
}

// One visit of kFrames frames from the same place on the same pad script.
Figures site_round()
{
    site_init_new_game();
    node_grid_build();
    g_press = 0;
    g_idle_left = 0;
    g_anim_left = 0;
    g_moving_frames = 0;
    g_frame_ends.clear();
    g_frame_ends.reserve(kFrames + 1);
    const long vertices = g_vertices, batches = g_batches;
    const double heroine = g_heroine_seconds;
    // The first frame end is the start: the visit's set-up is not a frame.
    double start = 0;
    g_in_visit = true;
    try {
        site_run();
        throw std::runtime_error("the site screen returned in the benchmark's visit");
    } catch (const RoundOver&) {
        start = g_frame_ends.front();
        g_frame_ends.erase(g_frame_ends.begin());
    }
    g_in_visit = false;
    Figures f = figures_of(start);
    f.moving = g_moving_frames;
    f.vertices = static_cast<double>(g_vertices - vertices) / f.frames;
    f.batches = static_cast<double>(g_batches - batches) / f.frames;
    f.heroine_ms = (g_heroine_seconds - heroine) * 1000.0 / f.frames;
    return f;
}

Figures empty_round()
{
    g_frame_ends.clear();
    const double start = bench_thread_cpu_seconds();
    try {
        for (;;) {
            gfx_frame_begin();
            gfx_frame_end();
        }
    } catch (const RoundOver&) {
        g_frame_ends.pop_back();
    }
    return figures_of(start);
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : kRounds;
    if (rounds < 1 || rounds > 1000) {
        std::fprintf(stderr, "usage: %s [rounds, 1 to 1000; default %d]\n", argv[0], kRounds);
        return 2;
    }
    setenv("VORL_FIXTURES", VORL_BENCH_FIXTURES, 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    try {
        game_discs::Discs discs({"disc_files", "site_scene", "text_window"});
        std::ifstream f(discs.image(1), std::ios::binary);
        const std::vector<uint8_t> image((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        start_game(discs, image);
        if (GPU_Backend()->UpdateVertexBuffer != GPU_StandinBackend()->UpdateVertexBuffer)
            throw std::runtime_error("a renderer is installed: the GL driver would be timed too");
        install_counting_backend();

        site_round(); // the intro camera's descent, the caches warmed
        Figures site, empty;
        for (int r = 0; r < rounds; r++) {
            const Figures s = site_round();
            const Figures e = empty_round();
            if (r == 0 || s.mean_ms < site.mean_ms)
                site = s;
            if (r == 0 || e.mean_ms < empty.mean_ms)
                empty = e;
        }
        std::printf("site screen: a visit of %d frames, %d of them with the cylinder turning, scrolling or tilting, "
                    "best of %d rounds; a frame hands %.0f vertices in %.1f batches to the back end and decodes one "
                    "heroine frame of %d x %d pixels (%d codes, %d bytes, quantiser %d)\n",
                    site.frames, site.moving, rounds, site.vertices, site.batches, kHeroineWidth, kHeroineHeight,
                    g_heroine_codes, g_heroine_bytes, g_heroine_q);
        std::printf("site screen: %.3f ms CPU a frame (game logic + console layer, GL driver excluded), peer: the "
                    "console layer's empty frame %.4f ms, ratio %.1f; goal %.1f ms (%.0f%% of it)\n",
                    site.mean_ms, empty.mean_ms, empty.mean_ms > 0 ? site.mean_ms / empty.mean_ms : 0.0, kGoalMs,
                    100.0 * site.mean_ms / kGoalMs);
        std::printf("site screen: of the %.3f ms, the heroine's frame decoding %.3f ms and the rest %.3f ms; the "
                    "slowest frame %.3f ms\n",
                    site.mean_ms, site.heroine_ms, site.mean_ms - site.heroine_ms, site.worst_ms);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "site screen bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
