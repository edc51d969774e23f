// The emulated SPU behind the SPU library, and the software mixer that turns it into sound.
//
// Three neighbours build on this header:
//  - The sound library (SEQ sequences and VAB banks) drives voices directly: holding
//    vorl_snd_lock() it writes a voice's registers in spu_voices (volumes, pitch, start
//    address, ADSR1, ADSR2, envelope state and level) and spu_common.reverb_voices, puts
//    bank bodies into sound RAM with vorl_snd_write_ram, keys voices with
//    vorl_snd_key_on / vorl_snd_key_off, and asks vorl_snd_voice_active. Its sequencer
//    is clocked from inside the mix with vorl_snd_set_tick_callback.
//  - XA audio feeds the CD input: it installs its source with vorl_snd_set_cd_source.
//    The mixer calls the source on the audio thread holding none of its own mutexes, so
//    the source may take its own lock; it must never take the SPU mutex.
//  - The host sets the user's master volume (vorl_snd_set_master_volume).
//
// Lock order: the SPU mutex and the CD-input mutex are never held together. Everything
// the mixer does with the SPU state happens under the SPU mutex in chunks of at most 32
// frames; the game's IRQ and transfer callbacks run with no SPU lock held.
#pragma once

#include <cstdint>

#include "console/spu/spu.h"

enum {
    SPU_VOICE_COUNT = 24,
    SPU_RAM_SIZE = 0x80000,
    SPU_RAM_MASK = 0x7FFFF,
    SPU_OUTPUT_RATE = 44100,
    SPU_CHUNK_FRAMES = 32, // frames rendered per hold of the SPU mutex
    SPU_DEVICE_FRAMES = 512, // frames of one SDL device buffer
};

// Fixed regions of sound RAM.
enum {
    SPU_CAPTURE_CD_LEFT = 0x0000,
    SPU_CAPTURE_CD_RIGHT = 0x0400,
    SPU_CAPTURE_VOICE1 = 0x0800,
    SPU_CAPTURE_VOICE3 = 0x0C00,
    SPU_SILENT_BLOCK = 0x1000, // one looping silent block, where every voice points at reset
    SPU_ALLOC_BASE = 0x1010, // first address SpuMalloc hands out
};

enum {
    SPU_ENV_OFF = 0,
    SPU_ENV_ATTACK = 1,
    SPU_ENV_DECAY = 2,
    SPU_ENV_SUSTAIN = 3,
    SPU_ENV_RELEASE = 4,
};

// Flags in byte 1 of an ADPCM block.
enum { SPU_BLOCK_LOOP_END = 1, SPU_BLOCK_REPEAT = 2, SPU_BLOCK_LOOP_START = 4 };

// One voice: its registers and where it is in playback.
struct SpuVoiceState {
    int16_t volume_left; // volume registers (a sweep when bit 15 is set)
    int16_t volume_right;
    uint16_t pitch; // 4096 = one source sample per output frame
    uint32_t start_address; // multiple of 8
    uint32_t loop_address;
    uint16_t adsr1; // bit 15 exp. attack, 8-14 attack rate, 4-7 decay, 0-3 sustain level
    uint16_t adsr2; // bit 15 exp. sustain, 14 decrease, 6-12 rate, 5 exp. release, 0-4 rate
    uint32_t current_address; // block being played, multiple of 16
    uint32_t phase; // 12 fraction bits
    uint32_t sample_index; // 0 to 27 within the block
    int16_t decoded[28];
    int16_t history[2]; // newest first
    int16_t previous; // the two samples the output interpolates between
    int16_t current;
    int32_t envelope_state; // SPU_ENV_*
    int32_t envelope_level; // 0 to 0x7FFF
    int32_t envelope_counter;
    int32_t end_flag; // a loop-end block has finished
    int32_t loop_set; // the loop address came from the attributes
    int16_t output; // last sample after interpolation and envelope, before volume
};

struct SpuCommonState {
    int16_t main_volume_left; // volume registers
    int16_t main_volume_right;
    int16_t cd_volume_left; // used as given: 0x7FFF full
    int16_t cd_volume_right;
    int32_t cd_mix;
    int32_t cd_reverb;
    int32_t mute;
    uint32_t reverb_voices; // 24 bits
    int32_t reverb_on;
    int32_t reverb_type; // 0 to 9
    int16_t reverb_depth_left;
    int16_t reverb_depth_right;
    int32_t reverb_delay; // 0 to 127 used
    int32_t reverb_feedback; // 0 to 127 used
    int32_t reverb_reserved; // the work area lowers the allocator's ceiling
    uint32_t transfer_address;
    int32_t irq_enabled;
    int32_t irq_hit;
    uint32_t irq_address;
    int32_t irq_pending; // taken and cleared by whoever runs the IRQ callback
    uint32_t capture_position; // 0 to 511
};

// The state, guarded by the SPU mutex.
extern SpuVoiceState spu_voices[SPU_VOICE_COUNT];
extern SpuCommonState spu_common;
extern uint8_t spu_ram[SPU_RAM_SIZE];

// --- The SPU mutex -----------------------------------------------------------------------
// Recursive, created exactly once whichever thread comes first.
void vorl_snd_lock(void);
void vorl_snd_unlock(void);

// --- Voices and sound RAM (callers hold the SPU mutex unless a line says otherwise) -------
void vorl_snd_key_on(uint32_t voice_bits);
void vorl_snd_key_off(uint32_t voice_bits);
int vorl_snd_voice_active(int voice);
// Copies into sound RAM (addresses wrap at 512 KiB); fires the IRQ when its address lies
// in the written range.
void vorl_snd_write_ram(uint32_t address, const uint8_t* bytes, uint32_t length);
// Takes the SPU mutex itself.
void vorl_snd_read_ram(uint32_t address, uint8_t* buffer, uint32_t length);
// Takes and clears a pending IRQ under the mutex, then runs the IRQ callback without it.
void vorl_snd_raise_pending_callbacks(void);
// Bytes the reverb work area of that type takes at the top of sound RAM.
int32_t vorl_snd_reverb_work_size(int32_t type);
// Empties the block table and sets its capacity (<= 0: 32, above 256: 256).
void vorl_snd_init_malloc(int32_t capacity);
// Sound RAM, voices and common state back to power-on (takes the mutex).
void vorl_snd_reset(void);
// Decodes the block at the voice's current address into its decoded samples.
void vorl_snd_decode_block(int voice);

// --- The mixer ---------------------------------------------------------------------------
// Renders frames of 16-bit stereo (left first) at 44100 Hz: CD input, the 24 voices,
// capture, IRQ, reverb, main and master volume, and the sequencer tick. Tests call it
// directly with no device open.
void vorl_snd_mix(int16_t* out, int frames);
// SDL's audio callback: vorl_snd_mix over the device buffer.
void vorl_snd_audio_callback(void* user, uint8_t* stream, int length);

// Sequencer clock: called rate times a second of mixed sound, with the SPU mutex held.
typedef void (*vorl_snd_tick_fn)(void);
void vorl_snd_set_tick_callback(vorl_snd_tick_fn callback, int32_t rate);

// CD input. A source writes up to count stereo frames and returns how many it wrote; it
// is called on the audio thread with no lock of the mixer held. Null selects the ring.
typedef int (*vorl_snd_cd_source_fn)(int16_t* frames, int count, void* user);
void vorl_snd_set_cd_source(vorl_snd_cd_source_fn source, void* user);
// The ring of 65536 frames (left sample in the low half) used when no source is set.
int vorl_snd_push_cd_frames(const uint32_t* frames, int count);
int vorl_snd_cd_frames_queued(void);
void vorl_snd_cd_flush(void);

// Reverb delay lines, kept outside sound RAM.
void vorl_snd_reverb_clear(void);
// Derives the reverb parameters from type, delay time and feedback (SPU mutex held).
void vorl_snd_reverb_setup(void);

// --- Output ------------------------------------------------------------------------------
// Opens the default playback device unless one is open, output is disabled, or the
// switch VORL_SPU_NOAUDIO is on (env_on). Without a device
// the game runs silent: nothing is rendered, and one line on standard error says why.
void vorl_snd(void);
// Closes the device. Safe to call while holding the SPU mutex: the audio thread may be
// waiting for it, so it is let go for the close and taken again.
void vorl_snd_close(void);
void vorl_snd_set_enabled(int enabled);
// Nonzero while a device is open; tests ask it to tell a silent run from a failed open.
int vorl_snd_device_open(void);
// The user's volume over everything (negative gives 0); no lock, any thread.
void vorl_snd_set_master_volume(float volume);
