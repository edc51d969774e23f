// The check a dub file passes before the decoder sees it. A file cut short by a broken
// download, or damaged on the way, would otherwise play as far as the decoder gets and
// leave the game's voices silenced for the rest of the media; refused, it leaves them.
#include "port/packs/dubs.h"
#include "base/byte_order.h"

#include <array>
#include <cstring>

namespace {

constexpr int kHeaderSize = 27;
constexpr int kChecksumAt = 22;
constexpr uint8_t kEndOfStream = 0x04;

// Ogg's CRC-32: polynomial 0x04C11DB7, most significant bit first, no reflection, starting
// from 0 with nothing XORed at the end.
const std::array<uint32_t, 256>& crc_table()
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t {};
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t r = i << 24;
            for (int bit = 0; bit < 8; bit++)
                r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    return table;
}

uint32_t crc_add(uint32_t crc, const uint8_t* bytes, size_t size)
{
    const std::array<uint32_t, 256>& table = crc_table();
    for (size_t i = 0; i < size; i++)
        crc = (crc << 8) ^ table[((crc >> 24) ^ bytes[i]) & 0xFF];
    return crc;
}

bool fail(std::string& why, const char* what, long long at)
{
    why = std::string(what) + " at byte " + std::to_string(at);
    return false;
}

} // namespace

bool dub_ogg_pages_intact(std::FILE* file, std::string& why)
{
    std::rewind(file);
    std::vector<uint8_t> page(kHeaderSize + 255 + 255 * 255);
    long long at = 0;
    bool any = false, ended = false;
    for (;;) {
        const size_t got = std::fread(page.data(), 1, kHeaderSize, file);
        if (got == 0)
            break;
        if (got < (size_t)kHeaderSize || std::memcmp(page.data(), "OggS", 4) != 0 || page[4] != 0)
            return fail(why, got < (size_t)kHeaderSize ? "cut off inside a page" : "no Ogg page", at);
        const int segments = page[26];
        if (std::fread(page.data() + kHeaderSize, 1, (size_t)segments, file) != (size_t)segments)
            return fail(why, "cut off inside a page", at);
        size_t body = 0;
        for (int i = 0; i < segments; i++)
            body += page[kHeaderSize + (size_t)i];
        const size_t size = kHeaderSize + (size_t)segments + body;
        if (std::fread(page.data() + kHeaderSize + segments, 1, body, file) != body)
            return fail(why, "cut off inside a page", at);
        const uint32_t stored = base_read_le32(page.data() + kChecksumAt);
        std::memset(page.data() + kChecksumAt, 0, 4);
        if (crc_add(0, page.data(), size) != stored)
            return fail(why, "damaged page (wrong checksum)", at);
        any = true;
        ended = (page[5] & kEndOfStream) != 0;
        at += (long long)size;
    }
    const bool read_error = std::ferror(file) != 0;
    std::rewind(file);
    if (read_error)
        return fail(why, "read error", at);
    if (!any)
        return fail(why, "empty file", 0);
    if (!ended)
        return fail(why, "cut short (the stream does not end)", at);
    return true;
}
