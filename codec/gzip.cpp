/*
 * Decodes one gzip member in a single pass: the header is skipped, then the rest goes as one piece
 * to the inflater, whose output passes through a callback that updates a running CRC and length
 * before forwarding it. Both totals are compared with the trailer last, so `take` has already
 * received the bytes when a mismatch returns false.
 */
#include "codec/gzip.h"

#include "codec/checksum.h"
#include "codec/inflate.h"

namespace {

enum : uint8_t { kText = 1, kHeaderCrc = 2, kExtra = 4, kName = 8, kComment = 16 };

// The offset of the deflate data after the member's header, or 0 when the header is not
// one of a deflate member.
uint64_t data_start(const uint8_t* data, uint64_t size)
{
    if (size < 10 || data[0] != 0x1f || data[1] != 0x8b || data[2] != 8 || (data[3] & 0xe0) != 0)
        return 0;
    const uint8_t flags = data[3];
    uint64_t at = 10;
    if (flags & kExtra) {
        if (size - at < 2)
            return 0;
        // The two length bytes are little-endian: 0x05 0x01 skips 2 + 261 bytes.
        at += 2 + (uint64_t(data[at]) | uint64_t(data[at + 1]) << 8);
    }
    for (uint8_t text : {kName, kComment}) {
        if (!(flags & text))
            continue;
        while (at < size && data[at] != 0)
            at++;
        at++;
    }
    if (flags & kHeaderCrc)
        at += 2;
    // Skipped fields may carry `at` past the end; this one check rejects them all.
    return at < size ? at : 0;
}

struct Member {
    const std::function<bool(const uint8_t*, uint64_t)>& take;
    uint32_t crc = 0;
    uint64_t length = 0;
};

bool take_output(void* context, const uint8_t* bytes, uint64_t size)
{
    auto* member = static_cast<Member*>(context);
    member->crc = checksum_crc32(member->crc, bytes, size_t(size));
    member->length += size;
    return member->take(bytes, size);
}

uint32_t little32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

} // namespace

bool gzip_inflate(const uint8_t* data, uint64_t size, const std::function<bool(const uint8_t*, uint64_t)>& take)
{
    const uint64_t start = data_start(data, size);
    if (start == 0)
        return false;
    Member member {take};
    const InflatePiece piece {data + start, size - start};
    const InflateSink sink {take_output, &member};
    uint64_t produced = 0;
    uint8_t trailer[8];
    if (inflate_pieces(&piece, 1, &sink, &produced, trailer, sizeof trailer) != 0)
        return false;
    // The stored length is modulo 2^32, so 4 GiB + 5 bytes compares as 5.
    return little32(trailer) == member.crc && little32(trailer + 4) == uint32_t(member.length);
}
