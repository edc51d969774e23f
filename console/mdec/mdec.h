// Movie decoder: the variable-length bitstream of the game's movie and animation frames,
// and the MDEC picture decoder behind the console SDK's DecDCT calls.
//
// Main thread only. Decoding completes inside DecDCTin and DecDCTout; the callbacks run
// synchronously on the caller's thread and are never re-entered.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Variable-length half -------------------------------------------------------------

// Number of run/level words the game supplies for the code table.
#define MDEC_VLC_SYMBOLS 111

// Builds the code lookup table from the game's run/level table (at least
// MDEC_VLC_SYMBOLS little-endian 16-bit words: run in bits 10-15, level in bits 0-9).
// The table is usable only when its self-test passes (see mdec_vlc_is_ready).
void mdec_vlc_build(const void* run_level_table);

// 1 when the last mdec_vlc_build produced a usable table, else 0.
int mdec_vlc_is_ready(void);

// Decodes one frame (8-byte header: luma quantiser, chroma quantiser, u16 0x3800,
// s32 code count n; then the bitstream) of frame_size bytes into a run-length stream of
// at most out_words 32-bit words. Bits past frame_size read as zero; nothing is written
// past out_words. Returns the number of words written (command word included) or -1.
int32_t mdec_vlc_decode(const void* frame, size_t frame_size, void* out, size_t out_words);

// The game's frame form: codes points at the s32 count n, the bitstream follows it, and
// the quantisers come from the caller instead of the header word in front of n. The
// frame is taken as 3 * n + 4 bytes from codes, but never more than codes_avail bytes,
// and the output capacity as the one the count implies, but never more than
// out_avail_words. Same result as mdec_vlc_decode.
int32_t mdec_vlc_decode_codes(const void* codes, size_t codes_avail, int q_luma, int q_chroma, void* out,
                              size_t out_avail_words);

// ---- MDEC ------------------------------------------------------------------------------

typedef void (*DecDCTCallback)(void);

// Command word of a run-length stream.
#define MDEC_CMD_COUNT_MASK 0xFFFFu
#define MDEC_CMD_STP (1u << 25)
#define MDEC_CMD_SIGNED (1u << 26)
#define MDEC_CMD_DEPTH_SHIFT 27
#define MDEC_CMD_DECODE 0x20000000u

// Output depths.
#define MDEC_DEPTH_4BIT 0
#define MDEC_DEPTH_8BIT 1
#define MDEC_DEPTH_24BIT 2
#define MDEC_DEPTH_15BIT 3

// Modes of DecDCTin.
#define MDEC_MODE_24BIT 1
#define MDEC_MODE_STP 2

// Code that ends a block (and pads between blocks).
#define MDEC_CODE_END 0xFE00u

// Mode 0 resets everything (quantisation tables, depth, flags); other modes only drop
// the current stream and the pending work.
void DecDCTReset(int mode);

// Starts decoding a run-length stream (command word, then 16-bit codes); the stream's
// own count of words is trusted.
void DecDCTin(const void* stream, int mode);

// DecDCTin for a stream of a known size: codes past stream_bytes are not read.
void mdec_dct_in_sized(const void* stream, size_t stream_bytes, int mode);

// Copies words 32-bit words of decoded pixels to dest, decoding as needed. Input that
// has run out decodes as mid-grey.
void DecDCTout(void* dest, int words);

int DecDCTinSync(int mode);
int DecDCToutSync(int mode);
void DecDCTinCallback(DecDCTCallback callback);
void DecDCToutCallback(DecDCTCallback callback);
