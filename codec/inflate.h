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

// A canonical prefix code as a two-level lookup. The next `root_bits` input bits (the
// first one in bit 0) index the root part of `entry`; an entry there is a symbol with its
// code length, a link to a sub-table for the longer codes that begin with those bits, or
// 0 where no code begins (an incomplete set of lengths). A sub-table is indexed by the
// bits after the root's and is as wide as its longest code needs, so every code is found
// in at most two looks.
struct HuffmanTable {
    static constexpr int kRootBits = 10;
    // Beyond the root, every sub-table but the last is filled by its codes; one of width w
    // holds at least w + 1 of them, so its 2^w entries cost at most 32/6 per code.
    static constexpr int kMaxEntries = (1 << kRootBits) + 288 * 32 / 6 + 32;
    // A leaf: symbol << 8 | code length. A link: kLink | sub-table offset << 8 | its width.
    static constexpr uint32_t kLink = 0x80000000u;
    int root_bits;
    uint32_t root_mask;
    uint32_t entry[kMaxEntries];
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
