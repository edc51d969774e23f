// The console's sound library as the game calls it: instrument banks (VAB) in sound RAM,
// sequences (SEQ) played by a sequencer that the mixer clocks, single tones of a bank on
// a voice, and the encoder from 16-bit PCM into SPU-ADPCM blocks. Everything works on the
// emulated SPU of console/spu under its mutex, which every call here holds for its whole
// body. Bank numbers are 0-15 and sequence numbers 0-31; any other number makes a call do
// nothing, or return -1 where it has a result.
#pragma once

#include <cstddef>
#include <cstdint>

// --- Start, stop and the clock ------------------------------------------------------------
void SsInit(void);
void SsInitHot(void);
void SsQuit(void);
// Mode 2: 240 ticks a second, 3: 120, 4: 50, any other: 60. Mode 0 or bit 0x1000 leaves
// the sequencer unclocked (the game calls SsSeqCalledTbyT itself).
int32_t SsSetTickMode(int32_t mode);
void SsStart(void);
void SsStart2(void);
void SsEnd(void);
// One sequencer tick.
void SsSeqCalledTbyT(void);
void SsSetTableSize(char* table, int16_t slots, int16_t seq_count);
// Voices 0 to count - 1 are the library's (1-24); returns the count in force.
int16_t SsSetReservedVoice(int16_t count);
void SsSetMVol(int16_t left, int16_t right);
void SsGetMVol(int16_t* left, int16_t* right);
// Port 0 only: attribute 0 CD mix, 1 CD reverb.
void SsSetSerialAttr(int16_t port, int16_t attribute, int16_t on_off);
void SsSetSerialVol(int16_t port, int16_t left, int16_t right);

// --- Banks --------------------------------------------------------------------------------
// The header is copied; the bank number (a free one for numbers outside 0-15) or -1.
int16_t SsVabOpenHead(const uint8_t* header, int16_t bank);
// Copies the body into the bank's place in sound RAM; the bank number or -1.
int16_t SsVabTransBody(const uint8_t* body, int16_t bank);
int16_t SsVabTransCompleted(int16_t mode);
void SsVabClose(int16_t bank);
// A header followed directly by its body.
int16_t vorl_snd_vab_open_whole(const uint8_t* vab, int16_t bank);
// As SsVabOpenHead and SsVabTransBody, for callers that know how many bytes they hold:
// -1 when the header or the body it describes is longer than that.
int16_t vorl_snd_vab_open_head_sized(const uint8_t* header, size_t size, int16_t bank);
int16_t vorl_snd_vab_trans_body_sized(const uint8_t* body, size_t size, int16_t bank);

// --- Sequences ----------------------------------------------------------------------------
// The data is read in place: the caller keeps it alive while the sequence is open.
int16_t SsSeqOpen(const uint8_t* seq, int16_t bank);
// As SsSeqOpen, but the sequence never reads beyond size bytes: running into the end
// stops it as a malformed stream does.
int16_t vorl_snd_seq_open_sized(const uint8_t* seq, size_t size, int16_t bank);
void SsSeqClose(int16_t seq);
// Mode 1 plays, any other mode leaves it paused; loops 0 repeat for ever.
void SsSeqPlay(int16_t seq, int16_t mode, int16_t loops);
void SsSeqPause(int16_t seq);
void SsSeqReplay(int16_t seq);
void SsSeqStop(int16_t seq);
void SsSeqSetVol(int16_t seq, int16_t left, int16_t right);
void SsSeqGetVol(int16_t seq, int16_t* left, int16_t* right);
void SsSeqSetCrescendo(int16_t seq, int16_t amount, int32_t ticks);
void SsSeqSetDecrescendo(int16_t seq, int16_t amount, int32_t ticks);
void SsSeqSetNext(int16_t seq, int16_t next);
int16_t SsIsEos(int16_t seq, int16_t unused);

// --- Single tones and reverb --------------------------------------------------------------
int16_t SsUtKeyOn(int16_t bank, int16_t program, int16_t tone, int16_t note, int16_t fine, int16_t volume_left,
                  int16_t volume_right);
int16_t SsUtKeyOnV(int16_t voice, int16_t bank, int16_t program, int16_t tone, int16_t note, int16_t fine,
                   int16_t volume_left, int16_t volume_right);
int16_t SsUtKeyOff(int16_t voice, int16_t bank, int16_t program, int16_t tone, int16_t note);
int16_t SsUtKeyOffV(int16_t voice);
void SsUtAllKeyOff(int16_t mode);
int16_t SsUtSetVVol(int16_t voice, int16_t left, int16_t right);
int16_t SsUtGetVVol(int16_t voice, int16_t* left, int16_t* right);
int16_t SsUtChangePitch(int16_t voice, int16_t bank, int16_t program, int16_t old_note, int16_t old_fine,
                        int16_t new_note, int16_t new_fine);
int16_t SsUtSetReverbType(int16_t type);
int16_t SsUtGetReverbType(void);
void SsUtSetReverbDepth(int16_t left, int16_t right);
void SsUtSetReverbDelay(int16_t delay);
void SsUtSetReverbFeedback(int16_t feedback);
void SsUtReverbOn(void);
void SsUtReverbOff(void);

// The pitch register of a note played on a sample recorded at centre (fine in 1/128
// semitone): 4096 x 2^((note - centre + (fine + centre_fine) / 128) / 12), rounded, at
// most 0x3FFF.
uint16_t SsPitchFromNote(int16_t note, int16_t fine, uint8_t centre, uint8_t centre_fine);
uint16_t vorl_snd_note_pitch(int32_t note, int32_t fine, int32_t centre, int32_t centre_fine);

// --- PCM into SPU-ADPCM -------------------------------------------------------------------
struct AdpcmJob {
    const int16_t* pcm; // signed 16-bit samples
    uint8_t* out; // room for vorl_snd_adpcm_size(size) bytes
    int32_t size; // bytes of PCM
    int32_t loop_start; // bytes into the PCM where the loop begins
    uint8_t loop; // nonzero: the last block jumps back to the loop block
    uint8_t swap; // nonzero: the PCM is big-endian
};
// Bytes the encoder writes for size bytes of PCM: 16 for every 28 samples begun. For
// fewer than 8 samples that is more than the PCM itself (1 to 7 samples still take 16).
int32_t vorl_snd_adpcm_size(int32_t size);
// Encodes the whole job; exactly vorl_snd_adpcm_size(size) bytes are written. The bytes
// written, or -1 for a null job or pointer or a size of 0 or less.
int32_t vorl_snd_encode_adpcm(const AdpcmJob* job);
