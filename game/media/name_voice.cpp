// The player's name in the heroine's voice: the romaji name cut into syllables, each
// syllable's clip found by file name in the name table (BIN.BIN entry 20, one clip name a
// line, line n naming entry n of VOICE.BIN), the clips loaded, trimmed where two sounds
// join, put end to end and held under a volume envelope.
//
// The name comes from the memory card as well as from the name entry, so the walk stops at
// the name's end and never loads more clips than there are records for; the table may be a
// mod's text, so every scan of it stops at its unpacked end.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/int_wrap.h"
#include "console/spu/spu.h"
#include "game/media/media_shared.h"
#include "game/system/heap.h"
#include "game/registry/game_types.h"
#include "game/registry/arena_stack.h"
#include "game/registry/game_functions.gen.h"
#include "game/system/cd_loader.h"
#include "game/registry/game_impls.gen.h"
#include "game/registry/game_tables.h"

using namespace media;

namespace {

constexpr s32 kNameTableEntry = 20;
constexpr int kTableLines = 638; // also the entry of a name the table does not hold
constexpr size_t kLongestLine = 16;
constexpr int kClipRecords = 14;
constexpr size_t kNameRoom = 56; // bytes of the player's name
constexpr u8 kNoVowel = '\\';
constexpr int kVoiceEntries = 639;

u32 s_table_size; // unpacked bytes of the name table while it is loaded

s16& clip_count() { return game_var<s16>(VAR_g_voice_clip_count); }
s32& pcm_size() { return game_var<s32>(VAR_g_voice_pcm_size); }
u8& prev_vowel() { return game_var<u8>(VAR_g_voice_prev_vowel); }

u32 voice_entry_size(int entry)
{
    if (entry < 0 || entry >= kVoiceEntries)
        return 0;
    return game_ptr<u32>(VAR_g_voice_file_table)[2 * entry + 1];
}

void wait_for(s32 slot) { cd_wait_load(slot, loading_wait_tick); }

// The table's line that is a prefix of name, or kTableLines. A line ends at CR, LF or NUL;
// an empty line ends the table.
int find_line(const char* name)
{
    const u8* table = g_voice_name_table;
    if (table == nullptr || name == nullptr)
        return kTableLines;
    const size_t name_len = strnlen(name, kNameRoom);
    u32 at = 0;
    for (int line = 0; line < kTableLines && at < s_table_size; line++) {
        size_t len = 0;
        while (at + len < s_table_size && table[at + len] != '\r' && table[at + len] != '\n' && table[at + len] != 0)
            len++;
        if (len == 0)
            break;
        if (len <= kLongestLine && len <= name_len && std::memcmp(table + at, name, len) == 0)
            return line;
        at += static_cast<u32>(len);
        while (at < s_table_size && (table[at] == '\r' || table[at] == '\n'))
            at++;
    }
    return kTableLines;
}

bool table_has(const char* name) { return find_line(name) < kTableLines; }

void load_name_table()
{
    g_voice_name_table = nullptr;
    s_table_size = 0;
    const u32 packed = game_ptr<u32>(VAR_g_bin_file_table)[2 * kNameTableEntry + 1];
    if (packed < 8)
        return;
    u8* block = static_cast<u8*>(heap_alloc(packed));
    if (block == nullptr)
        return;
    const s32 slot =
        cd_load_archive_entry(kBinArchiveFile, kNameTableEntry, game_ptr<u32>(VAR_g_bin_file_table), block);
    wait_for(slot);
    if (slot >= 0) {
        g_voice_name_table = static_cast<u8*>(lz_decompress(block, static_cast<s32>(packed)));
        u32 size;
        std::memcpy(&size, block + 4, 4);
        s_table_size = g_voice_name_table != nullptr ? memory_bounded_size(g_voice_name_table, size) : 0;
    }
    heap_free(block);
}

void free_name_table()
{
    heap_free(g_voice_name_table);
    g_voice_name_table = nullptr;
    s_table_size = 0;
}

bool is_vowel(u8 c) { return c == 'A' || c == 'I' || c == 'U' || c == 'E' || c == 'O' || c == '#'; }

// The clip of a vowel (or '#'), '-' or a syllable, joined to the previous vowel when the
// table has that joined clip. Returns the characters used.
size_t speak_unit(const u8* name, size_t left)
{
    char clip[32];
    const u8 p = prev_vowel();
    const u8 c = name[0];
    size_t used = 1;
    if (is_vowel(c)) {
        std::snprintf(clip, sizeof clip, "%c_%c.WAV", p, c);
        if (p == kNoVowel || !table_has(clip))
            std::snprintf(clip, sizeof clip, "%c.WAV", c);
        prev_vowel() = c;
    } else if (c == '-') {
        std::snprintf(clip, sizeof clip, "%c_%c.WAV", p, p);
        prev_vowel() = '-';
    } else {
        char syllable[4] = {static_cast<char>(c), 0, 0, 0};
        if (left > 1) {
            syllable[1] = static_cast<char>(name[1]);
            used = 2;
            if ((name[1] == 'Y' || name[1] == 'H') && left > 2) {
                syllable[2] = static_cast<char>(name[2]);
                used = 3;
            }
        }
        std::snprintf(clip, sizeof clip, "%c_%s.WAV", p, syllable);
        if (p == kNoVowel || !table_has(clip))
            std::snprintf(clip, sizeof clip, "%s.WAV", syllable);
        prev_vowel() = static_cast<u8>(syllable[used - 1]);
    }
    ArenaFrame frame;
    voice_load_clip(frame.text(clip, sizeof clip));
    return used;
}

} // namespace

void loading_wait_tick_impl(void)
{
    if (media_id() != kEndingNode)
        loading_anim_draw(0);
}

void voice_load_name_table_impl(void) { load_name_table(); }

s32 voice_load_clip_impl(char* name)
{
    const int n = clip_count();
    if (n < 0 || n >= kClipRecords || name == nullptr)
        return 0;
    VoiceClip& clip = g_voice_clips[n];
    const bool joined = std::memchr(name, '_', strnlen(name, kNameRoom)) != nullptr;
    clip.head = joined && n > 0 ? 1 : 0;
    clip.underscore = joined ? 1 : 0;
    if (!joined && n > 0)
        g_voice_clips[n - 1].tail = 0;
    const int entry = find_line(name);
    const u32 size = voice_entry_size(entry);
    clip.data = size > 0 ? static_cast<u8*>(heap_alloc(size)) : nullptr;
    clip.size = 0;
    if (clip.data != nullptr) {
        const s32 slot =
            cd_load_archive_entry(kVoiceArchiveFile, entry, game_ptr<u32>(VAR_g_voice_file_table), clip.data);
        wait_for(slot);
        clip.size = slot >= 0 ? static_cast<s32>(size) : 0;
    }
    clip.tail = 1;
    clip_count() = static_cast<s16>(n + 1);
    return 1;
}

void voice_load_clip_to_impl(char* name, void* buffer)
{
    const int entry = find_line(name);
    if (buffer == nullptr || voice_entry_size(entry) == 0)
        return;
    wait_for(cd_load_archive_entry(kVoiceArchiveFile, entry, game_ptr<u32>(VAR_g_voice_file_table),
                                   static_cast<u8*>(buffer)));
}

void voice_trim_clips_impl(void)
{
    s32 total = 0;
    const int n = clip_count() < kClipRecords ? clip_count() : kClipRecords;
    for (int i = 0; i < n; i++) {
        VoiceClip& c = g_voice_clips[i];
        s32 q = c.size * 10 / 45;
        q += q & 1;
        // A clip shorter than its trims keeps nothing rather than a negative size.
        if (c.head == 1) {
            c.head = 2 * q < c.size ? 2 * q : c.size;
            c.size -= c.head;
        }
        if (c.tail == 1) {
            c.tail = q < c.size ? q : c.size;
            c.size -= c.tail;
        }
        total += c.size;
    }
    pcm_size() = total;
}

void voice_concat_clips_impl(u8* dst)
{
    const int n = clip_count() < kClipRecords ? clip_count() : kClipRecords;
    // Trimming left each clip's kept bytes inside its block, and the buffer holds their
    // total; a clip that says otherwise is left out rather than copied from or to beyond.
    uint64_t room = memory_room(dst);
    for (int i = 0; i < n; i++) {
        VoiceClip& c = g_voice_clips[i];
        const uint64_t kept = c.size > 0 ? static_cast<uint64_t>(c.size) : 0;
        const bool inside = c.head >= 0 && static_cast<uint64_t>(c.head) + kept <= memory_room(c.data);
        if (dst != nullptr && c.data != nullptr && kept > 0 && inside && kept <= room) {
            std::memcpy(dst, c.data + c.head, static_cast<size_t>(kept));
            dst += kept;
            room -= kept;
        }
        heap_free(c.data);
        c.data = nullptr;
    }
}

void voice_apply_envelope_impl(s16* pcm)
{
    struct Point {
        float time, level;
    };
    Point* env = game_ptr<Point>(VAR_g_voice_envelope);
    const s32 c = pcm_size() / 4;
    env[0].time = 0.0f;
    env[1].time = static_cast<float>(c);
    env[2].time = static_cast<float>(2 * c);
    if (pcm == nullptr || c <= 0)
        return;
    // The size lives in console memory: the samples walked stop at the end of the buffer.
    const s32 samples = static_cast<s32>(memory_sized(pcm, int64_t {4} * c).size / 2);
    for (s32 i = 0; i < samples; i++) {
        float limit;
        if (i < c) {
            const float t = static_cast<float>(i) / static_cast<float>(c);
            limit = (1.0f - t) * env[0].level + t * env[1].level;
        } else {
            const float t = static_cast<float>(i - c) / static_cast<float>(c);
            limit = (1.0f - t) * env[1].level + t * env[2].level;
        }
        const s32 l = static_cast<s32>(limit);
        s16 v;
        std::memcpy(&v, pcm + i, 2);
        if (v > l)
            v = static_cast<s16>(l);
        else if (v < -l)
            v = static_cast<s16>(-l);
        std::memcpy(pcm + i, &v, 2);
    }
}

u8* voice_synth_romaji_impl(u8* name, s32* size_out, u8* count_out)
{
    prev_vowel() = kNoVowel;
    pcm_size() = 0;
    clip_count() = 0;
    load_name_table();
    const size_t len = name != nullptr ? strnlen(reinterpret_cast<const char*>(name), kNameRoom) : 0;
    for (size_t at = 0; at < len && clip_count() < kClipRecords;)
        at += speak_unit(name + at, len - at);
    // The count is console memory's, which a hook on the clip loads may have changed.
    if (clip_count() > 0 && clip_count() <= kClipRecords)
        g_voice_clips[clip_count() - 1].tail = 0;
    voice_trim_clips();
    g_voice_pcm = static_cast<u8*>(heap_alloc(static_cast<u32>(pcm_size())));
    voice_concat_clips(g_voice_pcm);
    if (g_voice_pcm != nullptr)
        voice_apply_envelope(reinterpret_cast<s16*>(g_voice_pcm));
    // The size the caller reads the samples by is console memory's, which a hook on the
    // steps above may have changed since the buffer was made: it says no more than the
    // buffer holds.
    if (size_out != nullptr)
        *size_out = static_cast<s32>(memory_sized(g_voice_pcm, pcm_size()).size);
    if (count_out != nullptr)
        *count_out = static_cast<u8>(clip_count());
    free_name_table();
    return g_voice_pcm;
}

void snd_voice_key_on_pitched_impl(s32 n)
{
    SpuVoiceAttr a {};
    a.voice = 1u << (n & 31);
    a.mask = SPU_VOICE_PITCH;
    a.pitch = static_cast<u16>(base_wrap32(int64_t {base_wrap32(int64_t {n} * 735) / 12} + 735));
    SpuSetKeyOnWithAttr(&a);
}

void snd_voice_key_off_impl(s32 n) { SpuSetKey(0, 1u << (n & 31)); }
