// The name voice and the audio nodes over the synthetic discs: the clip names a name is cut
// into, the trims where clips join and the joined PCM, the envelope's limits, and a whole
// audio node heard through the mixer (voice 23 speaking the name at pitch 2143 for 18
// frames a syllable, then the node's XA recording to its end).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "console/core/vsync.h"
#include "console/snd/libsnd.h"
#include "console/spu/spu.h"
#include "console/spu/vorl_snd.h"
#include "game/media/media_shared.h"
#include "game/registry/function_registry.h"
#include "game/registry/game_impls.gen.h"
#include "tests/game/screen_fixture.h"
#include "tests/support/console_buffer.h"

using namespace screentest;
using namespace gametest;

namespace {

constexpr s32 kNameMedia = 600, kSilentMedia = 650;

const ScreenDisc& disc()
{
    static const ScreenDisc d({"disc_files", "media_files", "media_player", "unused_content", "vlc_tables"});
    return d;
}

// The name table the tests hand the game (in place of the disc's, through the LZ
// decompression): lines 20 on name the clips of the media player component's VOICE.BIN.
std::string name_table()
{
    std::string t;
    for (int i = 0; i < 20; i++)
        t += "Z" + std::to_string(i) + ".WAV\r\n";
    for (const char* n :
         {"KA.WAV", "A_YO.WAV", "YO.WAV", "SHI.WAV", "I_KA.WAV", "A.WAV", "A_A.WAV", "I.WAV", "KO.WAV", "O_KO.WAV"})
        t += std::string(n) + "\r\n";
    return t;
}

void* table_decompress(u8* data, s32)
{
    const std::string t = name_table();
    u8* out = static_cast<u8*>(heap_alloc(static_cast<u32>(t.size())));
    std::memcpy(out, t.data(), t.size());
    const u32 size = static_cast<u32>(t.size());
    std::memcpy(data + 4, &size, 4); // the packed header's unpacked size
    return out;
}

std::vector<std::string> g_clip_names;

s32 recording_load_clip(char* name)
{
    g_clip_names.push_back(name);
    return voice_load_clip_impl(name);
}

// The bytes of a VOICE.BIN clip of the component: sample i is (entry % 300) * 100 + i % 50.
std::vector<u8> clip_bytes(int entry, int size)
{
    std::vector<u8> out(static_cast<size_t>(size));
    for (int i = 0; i < size / 2; i++) {
        const s16 v = static_cast<s16>((entry % 300) * 100 + i % 50);
        std::memcpy(out.data() + 2 * i, &v, 2);
    }
    return out;
}

void set_levels(float a, float b, float c)
{
    float* env = game_ptr<float>(VAR_g_voice_envelope);
    env[1] = a;
    env[3] = b;
    env[5] = c;
}

class NameVoice : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("VORL_SPU_NOAUDIO", "1", 1);
        ZazE_Sys_SetFastForward(1);
        start_screen(disc());
        SpuInit();
        g_clip_names.clear();
        media::media_id() = kNameMedia;
    }
    void TearDown() override
    {
        CdControlB(CdlPause, nullptr, nullptr);
        while (!drive_idle()) {}
    }

    // Speaks a name; returns the PCM's bytes and writes the clip count.
    std::vector<u8> speak(const std::string& name, int* count)
    {
        vorl_test::ConsoleBuffers memory(vorl_test::kBelowTheGameStack);
        u8* room = memory.take<u8>(56);
        std::memcpy(room, name.data(), std::min<size_t>(name.size(), 56));
        s32& size = memory.item<s32>(-1);
        u8& n = memory.item<u8>(0);
        ScopedOverride lz(GFN_lz_decompress, table_decompress);
        ScopedOverride load(GFN_voice_load_clip, recording_load_clip);
        u8* pcm = voice_synth_romaji(room, &size, &n);
        *count = n;
        std::vector<u8> out;
        if (pcm != nullptr)
            out.assign(pcm, pcm + size);
        heap_free(pcm);
        return out;
    }
};

// The clip names: syllables alone at the start, joined to the previous vowel where the
// table has the joined clip; vowels, '-', a lone consonant at the end (never read past),
// and a long name from a damaged save cut at the 14 clip records.
// The hooks refuse such results and test builds stop on them where they enter the game; these
// tests stand one in on purpose to show the walk behind it stays inside its memory anyway.
struct ResultCheckPaused {
    ResultCheckPaused() { g_registry_result_check_paused.fetch_add(1); }
    ~ResultCheckPaused() { g_registry_result_check_paused.fetch_sub(1); }
    ResultCheckPaused(const ResultCheckPaused&) = delete;
    ResultCheckPaused& operator=(const ResultCheckPaused&) = delete;
};

TEST_F(NameVoice, ClipNamesOfNames)
{
    struct Case {
        const char* name;
        std::vector<std::string> clips;
    } cases[] = {
        {"KAYO", {"KA.WAV", "A_YO.WAV"}},
        {"SHIKA", {"SHI.WAV", "I_KA.WAV"}},
        {"AKO", {"A.WAV", "KO.WAV"}}, // no A_KO.WAV in the table
        {"KA-", {"KA.WAV", "A_A.WAV"}},
        {"KAI", {"KA.WAV", "I.WAV"}},
        {"KOKO", {"KO.WAV", "O_KO.WAV"}},
        {"IA", {"I.WAV", "A.WAV"}},
        {"KAYOX", {"KA.WAV", "A_YO.WAV", "X.WAV"}},
        {"KAKAKAKAKAKAKAKAKAKAKAKAKAKAKAKAKAKAKAKA", std::vector<std::string>(14, "KA.WAV")},
    };
    const int blocks = heap_blocks_in_use();
    for (const Case& c : cases) {
        g_clip_names.clear();
        int count = 0;
        speak(c.name, &count);
        EXPECT_EQ(g_clip_names, c.clips) << c.name;
        EXPECT_EQ(count, static_cast<int>(c.clips.size())) << c.name;
        EXPECT_EQ(heap_blocks_in_use(), blocks) << c.name;
    }
}

// Clips joined: the first never loses its start, the last never its end, a clip whose name
// has no '_' keeps the end of the clip before it; q = size x 10 / 45 rounded up to even
// (900: 200, 914: 203 rounded to 204). A name the table lacks plays entry 638.
TEST_F(NameVoice, TrimsWhereClipsJoin)
{
    set_levels(32767.0f, 32767.0f, 32767.0f);
    int count = 0;
    const std::vector<u8> pcm = speak("KAYO-A", &count);
    EXPECT_EQ(g_clip_names, (std::vector<std::string> {"KA.WAV", "A_YO.WAV", "O_O.WAV", "A.WAV"}));
    ASSERT_EQ(count, 4);
    const VoiceClip* clips = g_voice_clips;
    const s32 heads[4] = {0, 408, 88, 0}, tails[4] = {200, 204, 0, 0}, sizes[4] = {700, 302, 112, 500};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(clips[i].head, heads[i]) << i;
        EXPECT_EQ(clips[i].tail, tails[i]) << i;
        EXPECT_EQ(clips[i].size, sizes[i]) << i;
        EXPECT_EQ(clips[i].underscore, i == 1 || i == 2 ? 1 : 0) << i;
        EXPECT_EQ(clips[i].data, nullptr) << i; // freed once joined
    }
    std::vector<u8> want;
    const int entries[4] = {20, 21, 638, 25}, full[4] = {900, 914, 200, 500};
    for (int i = 0; i < 4; i++) {
        const std::vector<u8> b = clip_bytes(entries[i], full[i]);
        want.insert(want.end(), b.begin() + heads[i], b.begin() + heads[i] + sizes[i]);
    }
    EXPECT_EQ(game_var<s32>(VAR_g_voice_pcm_size), 1614);
    EXPECT_EQ(pcm, want);
}

// A clip too short for its two trims keeps nothing, never a negative size.
TEST_F(NameVoice, AShortClipTrimsToNothing)
{
    game_var<s16>(VAR_g_voice_clip_count) = 2;
    g_voice_clips[0] = VoiceClip {nullptr, 1, 1, 1, 5};
    g_voice_clips[1] = VoiceClip {nullptr, 0, 1, 0, 45};
    voice_trim_clips();
    EXPECT_EQ(g_voice_clips[0].size, 0);
    EXPECT_EQ(g_voice_clips[0].head + g_voice_clips[0].tail, 5);
    EXPECT_EQ(g_voice_clips[1].tail, 10);
    EXPECT_EQ(game_var<s32>(VAR_g_voice_pcm_size), 35);
}

// Joining copies a clip's kept bytes only when they lie inside the clip's block and fit
// the room left in the buffer: a head or size from elsewhere leaves the clip out.
TEST_F(NameVoice, ClipsAreJoinedOnlyFromInsideTheirBlocks)
{
    constexpr u32 kClip = 100;
    struct Case {
        s32 head, size;
        u32 buffer;
        bool copied;
    } cases[] = {
        {4, 10, 128, true}, // inside
        {0, 100, 128, true}, // the whole clip
        {-1, 10, 128, false}, // the block's header
        {-0x10000000, 16, 128, false}, // far before console memory
        {0, 0x7FFFFFFF, 128, false}, // 2 GiB
        {90, 20, 128, false}, // past the block's end
        {0, 100, 50, false}, // more than the buffer holds
        {100, 0, 128, false}, // nothing kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.head) + ", " + std::to_string(c.size) + " into " + std::to_string(c.buffer));
        u8* data = static_cast<u8*>(heap_alloc(kClip));
        u8* dst = static_cast<u8*>(heap_alloc(c.buffer));
        ASSERT_NE(data, nullptr);
        ASSERT_NE(dst, nullptr);
        for (u32 i = 0; i < kClip; i++)
            data[i] = static_cast<u8>(i + 1);
        std::memset(dst, 0xEE, c.buffer);
        std::vector<u8> want(dst, dst + c.buffer);
        if (c.copied)
            std::copy(data + c.head, data + c.head + c.size, want.begin());
        game_var<s16>(VAR_g_voice_clip_count) = 1;
        g_voice_clips[0] = VoiceClip {data, c.head, 0, 0, c.size};
        voice_concat_clips(dst);
        EXPECT_EQ(std::vector<u8>(dst, dst + c.buffer), want);
        EXPECT_EQ(g_voice_clips[0].data, nullptr); // freed all the same
        heap_free(dst);
    }
}

// The envelope: over c = size / 4 samples the limit runs from level 0 to level 1, over the
// next c to level 2 (single precision, truncated); samples beyond it are clamped both ways.
TEST_F(NameVoice, EnvelopeLimits)
{
    set_levels(16000.0f, 30000.0f, 8000.0f);
    game_var<s32>(VAR_g_voice_pcm_size) = 400; // 200 samples, c = 100
    s16* pcm = vorl_test::ConsoleBuffers(vorl_test::kBelowTheGameStack).take<s16>(200);
    for (int i = 0; i < 200; i++)
        pcm[i] = static_cast<s16>(i % 2 ? -32768 : 32767);
    pcm[60] = 1234;
    voice_apply_envelope(pcm);
    struct Row {
        int index;
        s16 want;
    } rows[] = {{0, 16000}, {25, -19500}, {50, 23000}, {60, 1234}, {100, 30000}, {150, 19000}, {175, -13500}};
    for (const Row& r : rows)
        EXPECT_EQ(pcm[static_cast<size_t>(r.index)], r.want) << r.index;
    const float* env = game_ptr<float>(VAR_g_voice_envelope);
    EXPECT_EQ(env[0], 0.0f);
    EXPECT_EQ(env[2], 100.0f);
    EXPECT_EQ(env[4], 200.0f);
}

// A hook on the heap that hands over a game variable's host copy for the samples and raises
// their size in console memory: the clips, the envelope and the size handed back all stay
// inside the copy.
bool g_copy_armed = false;
void* host_copy_for_the_samples(u32 size)
{
    const s32 pcm = game_var<s32>(VAR_g_voice_pcm_size);
    if (g_copy_armed && size == static_cast<u32>(pcm) && size > 0 && size <= sizeof g_site_open_spark_coords) {
        g_copy_armed = false;
        game_var<s32>(VAR_g_voice_pcm_size) = 0x40000;
        return g_site_open_spark_coords;
    }
    return heap_alloc_impl(size);
}

TEST_F(NameVoice, SamplesHandedAHostCopyStayInsideIt)
{
    set_levels(16000.0f, 30000.0f, 8000.0f);
    constexpr size_t kCopy = sizeof g_site_open_spark_coords;
    std::memset(g_site_open_spark_coords, 0, kCopy);
    vorl_test::ConsoleBuffers memory(vorl_test::kBelowTheGameStack);
    u8* name = memory.take<u8>(4);
    std::memcpy(name, "KA", 3);
    s32& size = memory.item<s32>(-1);
    u8& count = memory.item<u8>(0);
    g_copy_armed = true;
    ScopedOverride lz(GFN_lz_decompress, table_decompress);
    ResultCheckPaused hostile_result_gets_through;
    ScopedOverride alloc(GFN_heap_alloc, host_copy_for_the_samples);
    u8* pcm = voice_synth_romaji(name, &size, &count);
    EXPECT_FALSE(g_copy_armed) << "the samples' buffer was never asked for";
    EXPECT_EQ(pcm, g_site_open_spark_coords);
    EXPECT_GT(size, 0);
    EXPECT_LE(static_cast<size_t>(size), kCopy);
    std::memset(g_site_open_spark_coords, 0, kCopy);
}

// ---- The audio node, frame by frame through the mixer ------------------------------------

struct Frame {
    int state;
    bool audible;
    bool voice23;
    unsigned pitch, start; // voice 23's registers
};
std::vector<Frame> g_frames;

int mixed_peak(int frames)
{
    std::vector<int16_t> out(2 * static_cast<size_t>(frames));
    vorl_snd_mix(out.data(), frames);
    int peak = 0;
    for (int16_t v : out)
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    return peak;
}

// Each frame of the node: a vertical blank's worth of mixing and of the drive's progress.
void node_frame()
{
    media::store<s32>(VAR_g_vsync_counter, media::load<s32>(VAR_g_vsync_counter) + 4);
    xa_update();
    const bool voice23 = SpuGetKeyStatus(1u << 23) == 1 || SpuGetKeyStatus(1u << 23) == 3;
    vorl_snd_lock();
    const unsigned pitch = spu_voices[23].pitch, start = spu_voices[23].start_address;
    vorl_snd_unlock();
    g_frames.push_back({game_var<s16>(VAR_g_audio_node_state), mixed_peak(735) > 0, voice23, pitch, start});
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
    if (g_frames.size() > 5000) // a node that never ends
        media::store<s16>(VAR_g_player_quit, 1);
}

s32 anim_done() { return 0; }
s32 anim_ready() { return 1; }
void nothing() {}

// The node's scene around the name and the recording: animations that end at once, no
// background, no reload.
struct NodeScene {
    ScopedOverride load6 {GFN_vorl_anim_load_set6, anim_done};
    ScopedOverride ready6 {GFN_vorl_anim_ready_set6, anim_ready};
    ScopedOverride play {GFN_vorl_anim_play_next, anim_done};
    ScopedOverride last {GFN_vorl_anim_play_set6_last, anim_done};
    ScopedOverride background {GFN_site_draw_background, nothing};
    ScopedOverride reload {GFN_loading_anim_reload, nothing};
};

std::string states_of(const std::vector<Frame>& frames)
{
    std::string out;
    for (const Frame& f : frames)
        if (out.empty() || out.back() != '0' + f.state)
            out += static_cast<char>('0' + f.state);
    return out;
}

// The name's samples handed back 256 bytes before the arena's end with a size far past it:
// the audio node encodes no byte beyond the arena.
s32 g_synth_size = 0;
u8* samples_at_the_arenas_end(u8*, s32* size_out, u8* count_out)
{
    u8* at = g_arena + kArenaSize - 256;
    for (int i = 0; i < 128; i++) {
        const s16 v = static_cast<s16>(i * 200 - 12800);
        std::memcpy(at + 2 * i, &v, 2);
    }
    *size_out = g_synth_size;
    *count_out = 1;
    return at;
}
void quit_at_once() { media::store<s16>(VAR_g_player_quit, 1); }

TEST_F(NameVoice, TheNodeEncodesNoFurtherThanTheArena)
{
    const s32 sizes[] = {0x100000, 0x7FFFFFF0, 257};
    for (s32 s : sizes) {
        SCOPED_TRACE(s);
        g_synth_size = s;
        std::memcpy(arena_at(VAR_g_player_name), "KA", 3);
        media::media_id() = kNameMedia;
        game_var<s32>(VAR_g_voice_adpcm_size) = -1;
        ResultCheckPaused hostile_result_gets_through;
        ScopedOverride synth(GFN_voice_synth_romaji, samples_at_the_arenas_end);
        NodeScene scene;
        ScopedOverride end(GFN_site_end_frame, quit_at_once);
        audio_node_play();
        EXPECT_EQ(game_var<s32>(VAR_g_voice_adpcm_size), vorl_snd_adpcm_size(256));
        media::store<s16>(VAR_g_player_quit, 0);
    }
}

TEST_F(NameVoice, AnAudioNodeSpeaksTheNameThenPlaysItsRecording)
{
    for (s32 media : {kNameMedia, kSilentMedia}) {
        SCOPED_TRACE(media);
        g_frames.clear();
        set_levels(16000.0f, 30000.0f, 8000.0f);
        std::memcpy(arena_at(VAR_g_player_name), "KAYO", 5);
        media::media_id() = media;
        const int blocks = heap_blocks_in_use();
        ScopedOverride lz(GFN_lz_decompress, table_decompress);
        NodeScene scene;
        ScopedOverride end(GFN_site_end_frame, node_frame);
        audio_node_play();
        EXPECT_EQ(states_of(g_frames), media == kNameMedia ? "1245" : "245");
        const auto named = std::count_if(g_frames.begin(), g_frames.end(), [](const Frame& f) { return f.state == 1; });
        EXPECT_EQ(named, media == kNameMedia ? 2 * 18 + 1 : 0); // the last frame keys it off
        // The test's clips are short: the name sounds in the first frames of its 36 (the
        // first frame of state 1 is the one on which the heroine's animation ended).
        if (media == kNameMedia) {
            ASSERT_GE(g_frames.size(), 2u);
            EXPECT_FALSE(g_frames[0].voice23);
            EXPECT_TRUE(g_frames[1].audible);
            EXPECT_TRUE(g_frames[1].voice23);
            EXPECT_EQ(g_frames[1].pitch, 2143u);
            EXPECT_EQ(g_frames[1].start, game_var<u32>(VAR_g_voice_spu_addr));
        }
        for (const Frame& f : g_frames) {
            if (f.state > 1) {
                EXPECT_FALSE(f.voice23);
            }
        }
        EXPECT_FALSE(g_frames.back().voice23);
        const auto recording_audible =
            std::count_if(g_frames.begin(), g_frames.end(), [](const Frame& f) { return f.state == 2 && f.audible; });
        EXPECT_GT(recording_audible, 5);
        EXPECT_EQ(game_var<u8>(VAR_g_player_ending_mode), 0);
        EXPECT_EQ(heap_blocks_in_use(), blocks);
    }
}

} // namespace
