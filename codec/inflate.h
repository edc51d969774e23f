// Raw deflate decoder for the PNG reader.
//
// The caller knows the exact size of what it expects, so the output buffer is fixed:
// producing one byte more than its capacity is damage, not a reason to stop. Nothing is
// read beyond the input size and nothing is written beyond the output capacity, whatever
// the bytes. The zlib header and the Adler-32 trailer belong to the caller.
#pragma once

#include <cstddef>
#include <cstdint>

struct InflateState {
    const uint8_t* input = nullptr;
    uint64_t input_size = 0;
    uint64_t input_pos = 0; // index of the next byte to load

    uint32_t bit_buffer = 0; // loaded, unused bits; the next one in bit 0
    int32_t bit_count = 0;

    uint8_t* output = nullptr;
    uint64_t output_capacity = 0;
    uint64_t output_pos = 0; // bytes produced so far

    int32_t error = 0; // sticky: input ran out or a code could not be decoded
};

// A canonical Huffman code. `count` and `symbol` describe the code completely; `fast`,
// `limit` and `first_index` are derived from them for decoding.
struct HuffmanTable {
    static constexpr int kFastBits = 10;
    uint16_t count[16]; // number of codes of each length 0..15
    uint16_t symbol[288]; // symbols ordered by code: by length, then by symbol number
    // Indexed by the next kFastBits input bits: (symbol << 4) | length, or 0 when the
    // code there is longer than kFastBits or does not exist.
    uint16_t fast[1 << kFastBits];
    // For codes read as 15-bit numbers, first bit on top: per length, the number just past
    // that length's codes (where the next length's start), and the position in `symbol`
    // of the code 0 of that length (the first code's position minus the first code).
    uint32_t limit[16];
    int32_t first_index[16];
};

// Fills `table` from per-symbol code lengths (0..15). Returns 0, or -1 when the lengths
// are over-subscribed. Incomplete codes are accepted; an all-zero set decodes nothing.
int inflate_build_huffman(HuffmanTable* table, const uint8_t* lengths, int symbol_count);

// Next symbol of `table`, or -1 with the error flag set.
int inflate_decode_symbol(InflateState* s, const HuffmanTable* table);

// Decodes one block's codes up to its end-of-block symbol. 0 at the end, -1 on damage.
int inflate_block_codes(InflateState* s, const HuffmanTable* lengths, const HuffmanTable* distances);

// Decodes blocks until the final one. 0 when every block ended without damage; the
// number of bytes produced is then `output_pos`. -1 on damage; what was produced stays.
int inflate_stream(InflateState* s);

// The streaming form, for a caller whose compressed bytes come in pieces (the IDAT chunks
// of a PNG file) and who takes the output as it is produced instead of holding all of it.
struct InflatePiece {
    const uint8_t* data;
    uint64_t size;
};

struct InflateSink {
    // Receives each run of new output, in order. False stops the stream as damaged (more
    // output than the caller expects, say).
    bool (*take)(void* context, const uint8_t* bytes, uint64_t size);
    void* context;
};

// The output window of the streaming form: 32 KiB of history and room for new output.
constexpr size_t kInflateWindowSize = 128 * 1024 - 4096;

// Decodes the raw deflate data of `pieces`, read in order as one stream, up to the final
// block, handing the output to `sink`. 0 with `*produced` set to the number of bytes
// produced; -1 on damage, when the input runs out, when the sink refuses, or when the
// window cannot be allocated. With `trailer` given, the stream must be followed by that
// many whole bytes (a zlib stream's Adler-32), which are copied there; fewer is damage.
int inflate_pieces(const InflatePiece* pieces, size_t piece_count, const InflateSink* sink, uint64_t* produced,
                   uint8_t* trailer = nullptr, size_t trailer_size = 0);
