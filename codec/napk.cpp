/*
 * Compresses bytes into napk streams and restores them. Unpacking checks the header, allocates the
 * size it states and lets one item loop fill the buffer; that loop compares each read and write
 * with the room left and takes its overrun rule as a parameter. Packing makes three passes that
 * share the arrays of PackWork: matches are found from the end backwards, costs are settled the
 * same way, and the stream is written forwards along the chosen steps. Their order is fixed, since
 * the later passes read what the earlier ones stored.
 */
#include "codec/napk.h"
#include "base/byte_order.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMinCopy = 3;
constexpr int kMaxCopy = 258;
constexpr int kWindow = 256;
constexpr uint32_t kLiteralBits = 9; // 8 data bits and the item's flag bit
constexpr uint32_t kCopyBits = 17; // 16 data bits and the item's flag bit

} // namespace

size_t napk_unpack_items(const uint8_t* in, size_t len, uint8_t* out, size_t size, NapkCopies copies, bool* whole)
{
    *whole = size == 0;
    size_t ip = 0;
    size_t op = 0;
    while (op < size && ip < len) {
        unsigned flags = in[ip++];
        for (int bit = 0; bit < 8; ++bit, flags <<= 1) {
            if (flags & 0x80) {
                if (len - ip < 2)
                    return op;
                size_t distance = size_t(in[ip]) + 1;
                size_t length = size_t(in[ip + 1]) + kMinCopy;
                ip += 2;
                // A distance equal to op reaches the first output byte; a larger one would read
                // before the buffer.
                if (distance > op)
                    return op;
                if (length > size - op) {
                    if (copies == NapkCopies::kRefuseOverrun)
                        return op;
                    // With 10 bytes of room left, a copy of 12 writes 10 and so fills the output.
                    length = size - op;
                }
                uint8_t* dst = out + op;
                const uint8_t* src = dst - distance;
                // At distance == length the source ends where the destination starts, so memcpy's
                // ban on overlap still holds.
                if (distance >= length) {
                    std::memcpy(dst, src, length);
                } else {
                    // Byte by byte: the copy overlaps the bytes it produces.
                    for (size_t i = 0; i < length; ++i)
                        dst[i] = src[i];
                }
                op += length;
            } else {
                if (ip >= len)
                    return op;
                out[op++] = in[ip++];
            }
            // A full output ends the loop even in mid-group, so leftover flag bits and trailing
            // input are ignored.
            if (op == size) {
                *whole = true;
                return op;
            }
        }
    }
    return op;
}

bool napk_is_packed(const uint8_t* data, size_t len) { return data && len >= 8 && std::memcmp(data, "napk", 4) == 0; }

uint8_t* napk_unpack(const uint8_t* data, size_t len, size_t* out_len)
{
    if (!napk_is_packed(data, len))
        return nullptr;
    uint32_t size = base_read_le32(data + 4);
    if (size > kNapkMaxSize)
        return nullptr;
    // malloc(0) may return null, which the next test would take for a failure.
    auto* out = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (!out)
        return nullptr;
    bool whole = size == 0;
    if (size > 0)
        napk_unpack_items(data + kNapkHeaderSize, len - kNapkHeaderSize, out, size, NapkCopies::kRefuseOverrun, &whole);
    if (!whole) {
        std::free(out);
        return nullptr;
    }
    if (out_len)
        *out_len = size;
    return out;
}

namespace {

// Work memory of the optimal parse, freed as one.
struct PackWork {
    uint16_t* longest = nullptr;
    uint16_t* distance = nullptr;
    // Bits needed to encode everything from a position to the end; at most 9 * 0x4000000, which
    // fits 32 bits.
    uint32_t* cost = nullptr;
    // Input bytes covered by the item chosen at a position: 1 for a literal, 3 to 258 for a copy.
    uint16_t* step = nullptr;

    // One entry more than there are bytes, because the cost at position n, the end, is read too.
    // After a partial failure the destructor frees whatever was obtained.
    bool allocate(size_t n)
    {
        longest = static_cast<uint16_t*>(std::calloc(n + 1, sizeof(uint16_t)));
        distance = static_cast<uint16_t*>(std::malloc((n + 1) * sizeof(uint16_t)));
        cost = static_cast<uint32_t*>(std::malloc((n + 1) * sizeof(uint32_t)));
        step = static_cast<uint16_t*>(std::calloc(n + 1, sizeof(uint16_t)));
        return longest && distance && cost && step;
    }
    ~PackWork()
    {
        std::free(longest);
        std::free(distance);
        std::free(cost);
        std::free(step);
    }
};

// For every position, the longest run equal to the bytes d back (d = 1..256), the
// smallest such d on ties. Walking backwards lets each run extend by one per step.
void find_matches(const uint8_t* in, size_t n, PackWork& w)
{
    uint16_t run[kWindow + 1] = {};
    for (size_t j = n; j-- > 0;) {
        uint16_t best = 0;
        uint16_t best_d = 0;
        size_t max_d = j < size_t(kWindow) ? j : size_t(kWindow);
        const uint8_t c = in[j];
        for (size_t d = 1; d <= max_d; ++d) {
            // run[d] still holds the run at j + 1, so an equal byte lengthens it by one and a
            // different byte ends it. In "aaaa", distance 1 gives 1, 2 and 3 at positions 3, 2 and
            // 1.
            uint16_t r = in[j - d] == c ? uint16_t(run[d] < kMaxCopy ? run[d] + 1 : kMaxCopy) : 0;
            run[d] = r;
            if (r > best) {
                best = r;
                best_d = uint16_t(d);
            }
        }
        for (size_t d = max_d + 1; d <= size_t(kWindow); ++d)
            run[d] = 0;
        w.longest[j] = best;
        w.distance[j] = best_d;
    }
}

void choose_steps(size_t n, PackWork& w)
{
    w.cost[n] = 0;
    for (size_t j = n; j-- > 0;) {
        uint32_t best = w.cost[j + 1] + kLiteralBits;
        uint16_t best_step = 1;
        // Any shorter piece of the longest match is a valid copy at the same distance, so one
        // stored distance serves all lengths. For "aaaa", position 1 costs 17 as a copy of 3
        // against 27 as literals, and position 0 adds a literal for 26. Ties keep the literal or
        // the shorter copy.
        for (size_t m = kMinCopy; m <= w.longest[j]; ++m) {
            uint32_t c = w.cost[j + m] + kCopyBits;
            if (c < best) {
                best = c;
                best_step = uint16_t(m);
            }
        }
        w.cost[j] = best;
        w.step[j] = best_step;
    }
}

size_t emit(const uint8_t* in, size_t n, const PackWork& w, uint8_t* out)
{
    std::memcpy(out, "napk", 4);
    base_write_le32(out + 4, uint32_t(n));
    size_t op = 8;
    size_t flag_pos = 0;
    int item = 0;
    for (size_t j = 0; j < n;) {
        if (item == 0) {
            // The flag byte is reserved ahead of its group and gets its bits as the items are
            // written.
            flag_pos = op;
            out[op++] = 0;
        }
        size_t m = w.step[j];
        if (m == 1) {
            out[op++] = in[j];
        } else {
            out[flag_pos] |= uint8_t(0x80 >> item);
            out[op++] = uint8_t(w.distance[j] - 1);
            out[op++] = uint8_t(m - kMinCopy);
        }
        j += m;
        item = (item + 1) & 7;
    }
    return op;
}

} // namespace

uint8_t* napk_pack(const uint8_t* data, size_t len, size_t* out_len)
{
    if (len > kNapkMaxSize || (len && !data))
        return nullptr;
    PackWork work;
    if (!work.allocate(len))
        return nullptr;
    // The worst case is all literals: 8 header bytes, len data bytes and one flag byte per eight
    // items, rounded up. Copies only shrink this, as each puts 2 bytes in place of at least 3.
    auto* out = static_cast<uint8_t*>(std::malloc(len + len / 8 + 10));
    if (!out)
        return nullptr;
    find_matches(data, len, work);
    choose_steps(len, work);
    size_t n = emit(data, len, work, out);
    if (out_len)
        *out_len = n;
    return out;
}
