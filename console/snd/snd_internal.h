// State and helpers shared by the sound library's own files; nothing outside console/snd
// includes this. All of it is guarded by the SPU mutex.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/snd/libsnd.h"
#include "console/spu/vorl_snd.h"

enum {
    SND_BANK_COUNT = 16,
    SND_SEQ_COUNT = 32,
    SND_VAB_PROGRAMS = 128, // program records in every header
    SND_VAB_TONES = 16, // tone records in a program's block
    SND_VAB_MAX_VAGS = 254,
    SND_VAB_PROGRAM_TABLE = 32, // offset of the program records
    SND_VAB_TONE_BLOCKS = 2080, // offset of the first tone block
    SND_VAB_HEAD_FIXED = 2592, // header bytes besides the tone blocks
    SND_VAB_BLOCK_BYTES = 512, // one tone block: 16 records of 32 bytes
    SND_OWNER_NONE = -1,
    SND_OWNER_UTILITY = 1000,
    SND_SEQ_HEADER = 15, // the event stream starts here
    SND_EVENTS_PER_TICK = 4096,
};

// Fields of a program record (16 bytes) and a tone record (32 bytes) in the header.
enum { PROG_TONES = 0, PROG_VOLUME = 1, PROG_PRIORITY = 2, PROG_MODE = 3, PROG_PAN = 4 };
enum {
    TONE_PRIORITY = 0,
    TONE_MODE = 1,
    TONE_VOLUME = 2,
    TONE_PAN = 3,
    TONE_CENTRE = 4,
    TONE_FINE = 5,
    TONE_LOW = 6,
    TONE_HIGH = 7,
    TONE_BEND_DOWN = 12,
    TONE_BEND_UP = 13,
    TONE_ADSR1 = 16,
    TONE_ADSR2 = 18,
    TONE_VAG = 22,
};
enum { TONE_MODE_REVERB = 0x04 };

struct VabBank {
    int32_t in_use;
    uint8_t* header; // the bank's own copy
    uint32_t header_size;
    int32_t program_count;
    int32_t tone_count;
    int32_t vag_count;
    uint8_t master_volume;
    uint8_t master_pan;
    int16_t program_block[SND_VAB_PROGRAMS]; // tone block of each program, -1 none
    uint32_t vag_address[256]; // index 1 to vag_count
    uint32_t vag_size[256];
    int32_t body_address; // -1 for an empty body
    uint32_t body_size;
    int32_t body_transferred;
};

struct SeqChannel {
    uint8_t program;
    uint8_t volume;
    uint8_t pan;
    uint8_t expression;
    uint8_t damper;
    uint8_t nrpn_high;
    uint8_t nrpn_low;
    uint8_t rpn_high;
    uint8_t rpn_low;
    int32_t bend; // 8192 centre
};

enum { SEQ_STOPPED = 0, SEQ_PLAYING = 1, SEQ_PAUSED = 2 };

struct SeqSlot {
    int32_t in_use;
    int32_t bank;
    const uint8_t* data; // the caller's
    size_t size; // bytes that may be read (SIZE_MAX when not known)
    size_t stream_start;
    size_t position;
    int32_t resolution; // ticks per quarter note
    int32_t initial_tempo; // microseconds per quarter note
    int32_t tempo;
    uint8_t running_status; // 0 none
    double time_to_next; // sequence ticks
    int32_t state;
    int32_t loops_remaining; // 0 endless
    int32_t finished;
    int32_t next; // -1 none
    float volume_left;
    float volume_right;
    float fade_step;
    int32_t fade_ticks;
    int32_t has_loop_mark;
    size_t loop_mark;
    uint8_t loop_status; // running status saved with the mark
    int32_t loop_count; // -1 endless
    int32_t loop_active;
    int32_t loop_awaiting_count;
    SeqChannel channels[16];
};

struct LibVoice {
    int32_t owner; // sequence 0-31, SND_OWNER_UTILITY, SND_OWNER_NONE
    int32_t channel;
    int32_t note;
    int32_t bank;
    int32_t program;
    int32_t tone;
    int32_t velocity;
    int32_t fine;
    int32_t priority;
    uint32_t age;
    int32_t active;
    int32_t sustained;
    int32_t utility_volume; // 0-127
    int32_t utility_pan; // 0-127
};

struct SndSettings {
    int32_t reserved_voices;
    int32_t table_size;
    int32_t tick_mode;
    int32_t tick_rate;
    int32_t started;
    int32_t master_left;
    int32_t master_right;
    int32_t reverb_type;
    uint32_t age_counter;
};

extern VabBank snd_banks[SND_BANK_COUNT];
extern SeqSlot snd_seqs[SND_SEQ_COUNT];
extern LibVoice snd_voices[SPU_VOICE_COUNT];
extern SndSettings snd_settings;

// RAII hold of the SPU mutex.
struct SndLock {
    SndLock() { vorl_snd_lock(); }
    ~SndLock() { vorl_snd_unlock(); }
    SndLock(const SndLock&) = delete;
    SndLock& operator=(const SndLock&) = delete;
};

inline int32_t snd_clamp127(int32_t value) { return value < 0 ? 0 : value > 127 ? 127 : value; }

// The open bank of that number, or null.
VabBank* snd_bank(int32_t bank);
// The open sequence of that number, or null.
SeqSlot* snd_seq(int32_t seq);
// A voice's SPU envelope is running (sounding or releasing).
bool snd_voice_sounding(int voice);

// Internal operations.
const uint8_t* vorl_snd_vab_program(int32_t bank, int32_t program);
const uint8_t* vorl_snd_vab_tone(int32_t bank, int32_t program, int32_t tone);
int vorl_snd_voice_alloc(int32_t priority);
void vorl_snd_voice_note_on(int voice, int32_t owner, int32_t channel, int32_t bank, int32_t program, int32_t tone,
                            int32_t note, int32_t fine, int32_t velocity);
void vorl_snd_voice_update_volume(int voice);
void vorl_snd_voice_update_pitch(int voice);
void vorl_snd_voice_off(int voice);
void vorl_snd_owner_voices_off(int32_t owner);
void vorl_snd_seq_tick(void);
void vorl_snd_seq_rewind(int32_t seq);
void vorl_snd_seq_fade(int32_t seq, int32_t amount, int32_t ticks);

// Voices of one sequence (and channel, unless -1): volumes or pitches recomputed for those
// whose envelope runs, active ones keyed off.
void snd_seq_update_volumes(int32_t seq, int32_t channel);
void snd_seq_update_pitches(int32_t seq, int32_t channel);
void snd_seq_voices_off(int32_t seq, int32_t channel);
// Handles the event at the sequence's read position; false when the sequence ended (its
// next sequence may have started in its place), so this tick is over for it.
bool snd_seq_event(int32_t seq);
// Reads a variable-length number at the read position; false past the end of the data.
bool snd_seq_read_number(SeqSlot* slot, uint32_t* value);
// Reads one byte at the read position; false past the end of the data.
bool snd_seq_read_byte(SeqSlot* slot, uint8_t* value);
// Ends a sequence at once: its active voices keyed off, stopped.
void snd_seq_abort(int32_t seq);
