// The console's SPU library as the game calls it: 24 voices playing SPU-ADPCM out of a
// 512 KiB sound RAM, the common attributes (main and CD-input volume, reverb), transfers
// into sound RAM, the address interrupt and the sound RAM allocator. Every call works on
// the emulated SPU of vorl_snd.h under the SPU mutex; what the console did by DMA is
// complete when the call returns. Voice numbers above 23 are ignored.
#pragma once

#include <cstdint>

struct SpuVolume {
    int16_t left;
    int16_t right;
};

// Attribute mask bits of SpuVoiceAttr (0 in the mask means all but ADSR1 and ADSR2).
enum {
    SPU_VOICE_VOLL = 0x00001,
    SPU_VOICE_VOLR = 0x00002,
    SPU_VOICE_VOLMODEL = 0x00004,
    SPU_VOICE_VOLMODER = 0x00008,
    SPU_VOICE_PITCH = 0x00010,
    SPU_VOICE_NOTE = 0x00020,
    SPU_VOICE_SAMPLE_NOTE = 0x00040,
    SPU_VOICE_WDSA = 0x00080,
    SPU_VOICE_ADSR_AMODE = 0x00100,
    SPU_VOICE_ADSR_SMODE = 0x00200,
    SPU_VOICE_ADSR_RMODE = 0x00400,
    SPU_VOICE_ADSR_AR = 0x00800,
    SPU_VOICE_ADSR_DR = 0x01000,
    SPU_VOICE_ADSR_SR = 0x02000,
    SPU_VOICE_ADSR_RR = 0x04000,
    SPU_VOICE_ADSR_SL = 0x08000,
    SPU_VOICE_LSAX = 0x10000,
    SPU_VOICE_ADSR_ADSR1 = 0x20000,
    SPU_VOICE_ADSR_ADSR2 = 0x40000,
};

struct SpuVoiceAttr {
    uint32_t voice; // bit n: voice n
    uint32_t mask; // attribute bits above
    SpuVolume volume;
    SpuVolume volmode;
    SpuVolume volumex; // current volume, written by the getters only
    uint16_t pitch; // 4096: one source sample per output frame at 44100 Hz
    uint16_t note; // (semitone << 8) | fine, fine in 1/128 semitone
    uint16_t sample_note;
    int16_t envx; // envelope level, written by the getters only
    uint32_t addr; // start address in sound RAM
    uint32_t loop_addr;
    int32_t a_mode; // 5 exponential attack, else linear
    int32_t s_mode; // 1, 3, 5 or 7
    int32_t r_mode; // 7 exponential release, else linear
    uint16_t ar;
    uint16_t dr;
    uint16_t sr;
    uint16_t rr;
    uint16_t sl;
    uint16_t adsr1;
    uint16_t adsr2;
};

struct SpuLVoiceAttr {
    int16_t voice_num;
    SpuVoiceAttr attr;
};

struct SpuExtAttr {
    SpuVolume volume;
    int32_t reverb;
    int32_t mix;
};

// Attribute mask bits of SpuCommonAttr (0 means all of them).
enum {
    SPU_COMMON_MVOLL = 0x001,
    SPU_COMMON_MVOLR = 0x002,
    SPU_COMMON_MVOLMODEL = 0x004,
    SPU_COMMON_MVOLMODER = 0x008,
    SPU_COMMON_CDVOLL = 0x040,
    SPU_COMMON_CDVOLR = 0x080,
    SPU_COMMON_CDREV = 0x100,
    SPU_COMMON_CDMIX = 0x200,
};

struct SpuCommonAttr {
    uint32_t mask;
    SpuVolume mvol;
    SpuVolume mvolmode;
    SpuVolume mvolx; // written by the getter only
    SpuExtAttr cd; // CD input: volume as given (0x7FFF full), reverb, mix
    SpuExtAttr ext; // external input: ignored
};

// Mask bits of SpuReverbAttr (0 means all of them).
enum {
    SPU_REV_MODE = 0x01,
    SPU_REV_DEPTHL = 0x02,
    SPU_REV_DEPTHR = 0x04,
    SPU_REV_DELAYTIME = 0x08,
    SPU_REV_FEEDBACK = 0x10,
};
enum { SPU_REV_MODE_CLEAR_WA = 0x100 };

struct SpuReverbAttr {
    uint32_t mask;
    int32_t mode; // reverb type 0 to 9, plus 0x100 to clear the delay lines
    SpuVolume depth;
    int32_t delay; // 0 to 127, types 7 and 8
    int32_t feedback; // 0 to 127, type 7
};

// The capture area: CD input left and right, voice 1 and voice 3 after their envelopes.
struct SpuDecodedData {
    int16_t cd_left[512];
    int16_t cd_right[512];
    int16_t voice1[512];
    int16_t voice3[512];
};

typedef void (*SpuIRQCallbackProc)(void);
typedef void (*SpuTransferCallbackProc)(void);

enum { SPU_OFF = 0, SPU_ON = 1, SPU_RESET = 3, SPU_BIT = 8 };

// --- Start and stop ----------------------------------------------------------------------
void SpuInit(void);
void SpuInitHot(void);
void SpuStart(void);
void SpuQuit(void);

// --- Transfers into sound RAM ------------------------------------------------------------
int32_t SpuSetTransferMode(int32_t mode);
int32_t SpuGetTransferMode(void);
uint32_t SpuSetTransferStartAddr(uint32_t addr);
uint32_t SpuGetTransferStartAddr(void);
uint32_t SpuWrite(const uint8_t* data, uint32_t size);
uint32_t SpuWritePartly(const uint8_t* data, uint32_t size);
uint32_t SpuWrite0(uint32_t size);
int32_t SpuIsTransferCompleted(int32_t flag);
SpuTransferCallbackProc SpuSetTransferCallback(SpuTransferCallbackProc func);
int32_t SpuReadDecodedData(SpuDecodedData* data, int32_t flag);

// --- Address interrupt -------------------------------------------------------------------
int32_t SpuSetIRQ(int32_t on_off);
int32_t SpuGetIRQ(void);
uint32_t SpuSetIRQAddr(uint32_t addr);
uint32_t SpuGetIRQAddr(void);
SpuIRQCallbackProc SpuSetIRQCallback(SpuIRQCallbackProc func);

// --- Voices ------------------------------------------------------------------------------
void SpuSetVoiceAttr(SpuVoiceAttr* attr);
void SpuNSetVoiceAttr(int32_t voice, SpuVoiceAttr* attr);
int32_t SpuRSetVoiceAttr(int32_t min_voice, int32_t max_voice, SpuVoiceAttr* attr);
void SpuLSetVoiceAttr(int32_t count, SpuLVoiceAttr* list);
void SpuGetVoiceAttr(SpuVoiceAttr* attr);
void SpuNGetVoiceAttr(int32_t voice, SpuVoiceAttr* attr);
void SpuSetKey(int32_t on_off, uint32_t voice_bits);
void SpuSetKeyOnWithAttr(SpuVoiceAttr* attr);
// 0 off, 1 sounding, 2 released, 3 sounding at level 0; -1 for a mask without voices.
int32_t SpuGetKeyStatus(uint32_t voice_bit);
void SpuGetAllKeysStatus(char* status);
int32_t SpuRGetAllKeysStatus(int32_t min_voice, int32_t max_voice, char* status);
void SpuGetVoiceEnvelopeAttr(int32_t voice, int32_t* key_status, int16_t* envx);
void SpuGetVoiceEnvelope(int32_t voice, int16_t* envx);
uint32_t SpuSetNoiseVoice(int32_t on_off, uint32_t voice_bits);
uint32_t SpuGetNoiseVoice(void);
uint32_t SpuSetPitchLFOVoice(int32_t on_off, uint32_t voice_bits);
uint32_t SpuGetPitchLFOVoice(void);
int32_t SpuSetNoiseClock(int32_t clock);
int32_t SpuGetNoiseClock(void);

void SpuSetVoiceVolume(int32_t voice, int16_t left, int16_t right);
void SpuSetVoiceVolumeAttr(int32_t voice, int16_t left, int16_t right, int16_t left_mode, int16_t right_mode);
void SpuSetVoicePitch(int32_t voice, uint16_t pitch);
void SpuSetVoiceNote(int32_t voice, uint16_t note);
void SpuSetVoiceSampleNote(int32_t voice, uint16_t note);
void SpuSetVoiceStartAddr(int32_t voice, uint32_t addr);
void SpuSetVoiceLoopStartAddr(int32_t voice, uint32_t addr);
void SpuSetVoiceAR(int32_t voice, uint16_t rate);
void SpuSetVoiceDR(int32_t voice, uint16_t rate);
void SpuSetVoiceSR(int32_t voice, uint16_t rate);
void SpuSetVoiceRR(int32_t voice, uint16_t rate);
void SpuSetVoiceSL(int32_t voice, uint16_t level);
void SpuSetVoiceARAttr(int32_t voice, uint16_t rate, int32_t mode);
void SpuSetVoiceSRAttr(int32_t voice, uint16_t rate, int32_t mode);
void SpuSetVoiceRRAttr(int32_t voice, uint16_t rate, int32_t mode);
void SpuSetVoiceADSR(int32_t voice, uint16_t ar, uint16_t dr, uint16_t sr, uint16_t rr, uint16_t sl);
void SpuSetVoiceADSRAttr(int32_t voice, uint16_t ar, uint16_t dr, uint16_t sr, uint16_t rr, uint16_t sl, int32_t a_mode,
                         int32_t s_mode, int32_t r_mode);

void SpuGetVoiceVolume(int32_t voice, int16_t* left, int16_t* right);
void SpuGetVoiceVolumeAttr(int32_t voice, int16_t* left, int16_t* right, int16_t* left_mode, int16_t* right_mode);
void SpuGetVoiceVolumeX(int32_t voice, int16_t* left, int16_t* right);
void SpuGetVoicePitch(int32_t voice, uint16_t* pitch);
void SpuGetVoiceNote(int32_t voice, uint16_t* note);
void SpuGetVoiceSampleNote(int32_t voice, uint16_t* note);
void SpuGetVoiceStartAddr(int32_t voice, uint32_t* addr);
void SpuGetVoiceLoopStartAddr(int32_t voice, uint32_t* addr);
void SpuGetVoiceAR(int32_t voice, int16_t* rate);
void SpuGetVoiceDR(int32_t voice, int16_t* rate);
void SpuGetVoiceSR(int32_t voice, int16_t* rate);
void SpuGetVoiceRR(int32_t voice, int16_t* rate);
void SpuGetVoiceSL(int32_t voice, int16_t* level);
void SpuGetVoiceARAttr(int32_t voice, int16_t* rate, int32_t* mode);
void SpuGetVoiceSRAttr(int32_t voice, int16_t* rate, int32_t* mode);
void SpuGetVoiceRRAttr(int32_t voice, int16_t* rate, int32_t* mode);
void SpuGetVoiceADSR(int32_t voice, int16_t* ar, int16_t* dr, int16_t* sr, int16_t* rr, int16_t* sl);
void SpuGetVoiceADSRAttr(int32_t voice, int16_t* ar, int16_t* dr, int16_t* sr, int16_t* rr, int16_t* sl,
                         int32_t* a_mode, int32_t* s_mode, int32_t* r_mode);

// --- Common attributes -------------------------------------------------------------------
void SpuSetCommonAttr(SpuCommonAttr* attr);
void SpuGetCommonAttr(SpuCommonAttr* attr);
void SpuSetCommonMasterVolume(int16_t left, int16_t right);
void SpuSetCommonMasterVolumeAttr(int16_t left, int16_t right, int16_t left_mode, int16_t right_mode);
void SpuGetCommonMasterVolume(int16_t* left, int16_t* right);
void SpuGetCommonMasterVolumeX(int16_t* left, int16_t* right);
void SpuGetCommonMasterVolumeAttr(int16_t* left, int16_t* right, int16_t* left_mode, int16_t* right_mode);
void SpuSetCommonCDMix(int32_t on_off);
void SpuSetCommonCDReverb(int32_t on_off);
void SpuSetCommonCDVolume(int16_t left, int16_t right);
void SpuGetCommonCDMix(int32_t* on_off);
void SpuGetCommonCDReverb(int32_t* on_off);
void SpuGetCommonCDVolume(int16_t* left, int16_t* right);
int32_t SpuSetMute(int32_t on_off);
int32_t SpuGetMute(void);

// --- Reverb ------------------------------------------------------------------------------
int32_t SpuSetReverb(int32_t on_off);
int32_t SpuGetReverb(void);
// 0, or -1 for a type above 9 (nothing changes then).
int32_t SpuSetReverbModeParam(SpuReverbAttr* attr);
void SpuGetReverbModeParam(SpuReverbAttr* attr);
int32_t SpuSetReverbDepth(SpuReverbAttr* attr);
int32_t SpuSetReverbModeType(int32_t mode);
void SpuSetReverbModeDepth(int16_t left, int16_t right);
void SpuSetReverbModeDelayTime(int32_t delay);
void SpuSetReverbModeFeedback(int32_t feedback);
void SpuGetReverbModeType(int32_t* mode);
void SpuGetReverbModeDepth(int16_t* left, int16_t* right);
void SpuGetReverbModeDelayTime(int32_t* delay);
void SpuGetReverbModeFeedback(int32_t* feedback);
int32_t SpuReserveReverbWorkArea(int32_t on_off);
int32_t SpuIsReverbWorkAreaReserved(void);
uint32_t SpuSetReverbVoice(int32_t on_off, uint32_t voice_bits);
uint32_t SpuGetReverbVoice(void);
int32_t SpuClearReverbWorkArea(int32_t mode);

// --- Sound RAM allocator -----------------------------------------------------------------
// Blocks from 0x1010 up to the top of sound RAM (below the reverb work area when it is
// reserved), in multiples of 16 bytes; -1 when there is no room or the table is full.
int32_t SpuInitMalloc(int32_t capacity);
int32_t SpuMalloc(int32_t size);
int32_t SpuMallocWithStartAddr(uint32_t addr, int32_t size);
void SpuFree(uint32_t addr);
