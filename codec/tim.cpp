/*
 * Locates a picture in a byte buffer, decodes it to RGBA and writes edited pixels back over the
 * same bytes. Parsing fills a record of offsets and sizes; the two converters check that record
 * against the buffer again before touching any pixel, since a caller may hand in one that does not
 * match. Direct-colour pictures are written pixel by pixel. Paletted ones first look for an index
 * for each pixel in the present palette, and if that fails they either settle for the nearest
 * entries or rebuild the palette by median cut. Working memory is allocated per call, so nothing
 * is shared between calls.
 */
#include "codec/tim.h"
#include "base/byte_order.h"
#include "base/tim_layout.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kTimId = 0x10;
// With the height limit this caps a picture at 524288 pixels, so the RGBA size (2 MiB) and the
// 32-bit histogram counts cannot overflow.
constexpr int kMaxWidth = 1024;
constexpr int kMaxHeight = 512;
constexpr int kColours = 32768;
// Bit 15, above the three 5-bit channels. A colour word of 0 decodes as transparent, so opaque
// black has to be stored as this bit alone.
constexpr uint16_t kStp = 0x8000;

int channel(uint16_t c, int ch) { return (c >> (5 * ch)) & 31; }

// Drops the low three bits of each channel, red lowest: (255, 128, 8) gives 31 | 16 << 5 | 1 << 10
// = 0x061F. Bit 15 stays clear for the caller to decide.
uint16_t to15(const uint8_t* px) { return uint16_t((px[0] >> 3) | (px[1] >> 3) << 5 | (px[2] >> 3) << 10); }
bool opaque(const uint8_t* px) { return px[3] >= 128; }

// Scales by 8 without filling the low bits, so 31 becomes 248 and to15 gets the same five bits
// back. Alpha tests the whole word: 0 is transparent, while 0x8000 is opaque black.
void rgba_from15(uint16_t c, uint8_t* out)
{
    out[0] = uint8_t((c & 31) << 3);
    out[1] = uint8_t(((c >> 5) & 31) << 3);
    out[2] = uint8_t(((c >> 10) & 31) << 3);
    out[3] = c ? 255 : 0;
}

// Tries one header offset. All sums are done in 64 bits, so lengths and sizes taken from the file
// cannot wrap past the comparisons with size.
bool parse_at(const uint8_t* data, size_t size, uint64_t h, TimInfo* info)
{
    // A file's block lengths are taken to the byte, as the file states them.
    BaseTimLayout layout;
    const BaseTimWalk walk = base_tim_walk(data, size, h + 4, BaseTimRounding::exact, &layout);
    if (walk == BaseTimWalk::no_flags || base_read_le32(data + h) != kTimId)
        return false;
    uint32_t flags = layout.flags;
    uint32_t mode = flags & 7;
    if (mode > 3 || flags > 15)
        return false;
    // 4-bit and 8-bit pixels are indices and mean nothing without a palette; the direct modes may
    // carry one or not.
    if (mode <= 1 && !layout.has_clut)
        return false;
    uint32_t cw = 0, ch = 0;
    if (layout.has_clut) {
        if (walk == BaseTimWalk::clut_cut)
            return false;
        uint64_t len = layout.clut_length;
        cw = base_read_le16(data + h + 16);
        ch = base_read_le16(data + h + 18);
        // The CLUT block starts at h + 8 with 12 bytes of its own header, so its stated length
        // must cover those plus two bytes per entry, and the block must end inside the buffer.
        if (len < 12 || h + 8 + len > size || len < 12 + 2ull * cw * ch || cw == 0 || ch == 0)
            return false;
    }
    if (walk == BaseTimWalk::image_cut)
        return false;
    uint64_t d = layout.image_block;
    uint64_t block = layout.image_length;
    uint32_t w16 = base_read_le16(data + d + 8);
    uint32_t height = base_read_le16(data + d + 10);
    static const uint32_t depths[] = {4, 8, 16, 24};
    uint32_t depth = depths[mode];
    // The file states the row width in 16-bit units: one unit holds four 4-bit pixels, two 8-bit
    // ones or one 16-bit one. At 24 bits the division rounds down: 100 units are 200 bytes, which
    // hold 66 pixels with 2 bytes left over.
    uint64_t width = depth == 4 ? 4ull * w16 : depth == 8 ? 2ull * w16 : depth == 16 ? w16 : 2ull * w16 / 3;
    if (block < 12 || walk != BaseTimWalk::whole || width < 1 || width > kMaxWidth || height < 1 ||
        height > kMaxHeight || d + 12 + 2ull * w16 * height > size)
        return false;
    // Filled in after the last check, so a failed attempt leaves the record untouched for the next
    // offset.
    info->header_offset = h;
    info->depth = depth;
    info->width = int32_t(width);
    info->height = int32_t(height);
    info->clut_width = int32_t(cw);
    info->clut_height = int32_t(ch);
    info->clut_offset = layout.has_clut ? h + 20 : 0;
    info->image_offset = d + 12;
    info->row_bytes = 2ull * w16;
    return true;
}

// The record handed in must describe a picture inside the buffer; anything else is a
// caller's mistake that must not turn into reads or writes outside it.
bool info_fits(size_t size, const TimInfo* info)
{
    // The bound on row_bytes is the largest a 16-bit unit count can give. It also keeps row_bytes
    // * height far from overflowing below.
    if (!info || info->width < 1 || info->width > kMaxWidth || info->height < 1 || info->height > kMaxHeight ||
        info->row_bytes > 2 * 0xFFFFull)
        return false;
    uint64_t need_row;
    switch (info->depth) {
    // Two pixels share a byte, and an odd last pixel still needs one: a width of 5 takes 3 bytes.
    case 4: need_row = (uint64_t(info->width) + 1) / 2; break;
    case 8: need_row = uint64_t(info->width); break;
    case 16: need_row = 2ull * uint64_t(info->width); break;
    case 24: need_row = 3ull * uint64_t(info->width); break;
    default: return false;
    }
    // Comparing the offset with size first keeps the subtraction from wrapping around. Rows may be
    // longer than the pixels need, but not shorter.
    if (info->row_bytes < need_row || info->image_offset > size ||
        info->row_bytes * uint64_t(info->height) > size - info->image_offset)
        return false;
    if (info->depth <= 8) {
        if (info->clut_width < 1 || info->clut_height < 1 || info->clut_offset > size ||
            2ull * uint64_t(info->clut_width) * uint64_t(info->clut_height) > size - info->clut_offset)
            return false;
    }
    return true;
}

void set_message(char* msg, size_t msg_size, const char* text)
{
    if (msg && msg_size)
        std::snprintf(msg, msg_size, "%s", text);
}

// The even pixel of a 4-bit pair sits in the low nibble, the odd one in the high nibble.
int read_index(const uint8_t* row, uint32_t depth, int x)
{
    if (depth == 8)
        return row[x];
    uint8_t b = row[x / 2];
    return x & 1 ? b >> 4 : b & 15;
}

// A 4-bit write replaces one nibble and keeps its neighbour: index 3 at x = 0, then 10 at x = 1,
// leaves 0xA3.
void write_index(uint8_t* row, uint32_t depth, int x, uint8_t index)
{
    if (depth == 8) {
        row[x] = index;
        return;
    }
    uint8_t& b = row[x / 2];
    b = x & 1 ? uint8_t((b & 0x0F) | index << 4) : uint8_t((b & 0xF0) | (index & 15));
}

// Overwrites the pixels and leaves any spare bytes at the end of a row alone. At 24 bits the alpha
// is ignored, as there is nowhere to store it.
void write_direct(uint8_t* data, const TimInfo& info, const uint8_t* rgba)
{
    for (int y = 0; y < info.height; ++y) {
        uint8_t* row = data + info.image_offset + uint64_t(y) * info.row_bytes;
        const uint8_t* src = rgba + size_t(y) * size_t(info.width) * 4;
        for (int x = 0; x < info.width; ++x, src += 4) {
            if (info.depth == 24) {
                std::memcpy(row + 3 * x, src, 3);
                continue;
            }
            uint16_t old = base_read_le16(row + 2 * x);
            uint16_t c = to15(src);
            // Transparent becomes 0 and opaque black becomes kStp, since a plain 0 would read back
            // as transparent. Other colours keep the bit 15 the pixel had before, which RGBA
            // cannot carry.
            uint16_t v = !opaque(src) ? 0 : c == 0 ? kStp : uint16_t(c | (old & kStp));
            base_write_le16(row + 2 * x, v);
        }
    }
}

// One slot of the histogram; also remembers, per 15-bit colour, the palette index that
// the colour maps to, so that each distinct colour is searched for once.
struct ColourSlot {
    uint32_t count;
    // Kept in the slot because packing and sorting move slots away from the position that equals
    // their colour.
    uint16_t colour;
    int16_t index; // -1: not looked up yet
};

// The index of the non-zero entry nearest to c (bit 15 ignored), the first on ties; 0
// when every entry is zero.
int nearest_entry(const uint16_t* pal, int n, uint16_t c)
{
    int best = 0;
    // Negative means no candidate yet, so the first non-zero entry is taken whatever its distance.
    int best_dist = -1;
    for (int i = 0; i < n; ++i) {
        // Zero is the transparent entry; matching a colour to it would punch a hole in the
        // picture.
        if (pal[i] == 0)
            continue;
        int dist = 0;
        for (int ch = 0; ch < 3; ++ch) {
            int d = channel(pal[i], ch) - channel(c, ch);
            dist += d * d;
        }
        if (best_dist < 0 || dist < best_dist) {
            best = i;
            best_dist = dist;
        }
    }
    return best;
}

struct Box {
    int begin;
    int end; // one past the last colour
};

// Median cut of the colour list (ascending 15-bit order with counts) into at most m boxes;
// the boxes' average colours in box order. m is 1 to 256.
int median_cut(ColourSlot* list, int k, int m, uint16_t* out)
{
    Box boxes[256];
    int count = 1;
    boxes[0] = {0, k};
    while (count < m) {
        int win_box = -1, win_ch = 0, win_diff = 0;
        for (int b = 0; b < count; ++b) {
            if (boxes[b].end - boxes[b].begin < 2)
                continue;
            for (int ch = 0; ch < 3; ++ch) {
                int lo = 31, hi = 0;
                for (int i = boxes[b].begin; i < boxes[b].end; ++i) {
                    int v = channel(list[i].colour, ch);
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
                // The strict comparison gives ties to the earlier box and the lower channel, so
                // the same picture yields the same palette.
                if (hi - lo > win_diff) {
                    win_diff = hi - lo;
                    win_box = b;
                    win_ch = ch;
                }
            }
        }
        if (win_box < 0)
            break;
        Box& box = boxes[win_box];
        // A stable sort keeps colours that tie in this channel in their previous order, which
        // makes the split repeatable.
        std::stable_sort(list + box.begin, list + box.end, [win_ch](const ColourSlot& a, const ColourSlot& b) {
            return tim_color_compare(a.colour, b.colour, win_ch) < 0;
        });
        uint64_t total = 0;
        for (int i = box.begin; i < box.end; ++i)
            total += list[i].count;
        // Cuts before the first colour that has at least half the pixels ahead of it. Counts 1, 1,
        // 6, 2 total 10; the colours before the fourth hold 8, so it starts the new box. If no
        // colour qualifies, as with 1, 1, 6, the last one is split off alone. Either way both
        // parts keep at least one colour.
        int split = box.end - 1;
        uint64_t partial = list[box.begin].count;
        for (int s = box.begin + 1; s < box.end; ++s) {
            if (2 * partial >= total) {
                split = s;
                break;
            }
            partial += list[s].count;
        }
        // The upper part must be stored before box.end is cut back, because it takes its end from
        // there.
        boxes[count++] = {split, box.end};
        box.end = split;
    }
    for (int b = 0; b < count; ++b) {
        uint64_t n = 0, sum[3] = {0, 0, 0};
        for (int i = boxes[b].begin; i < boxes[b].end; ++i) {
            n += list[i].count;
            for (int ch = 0; ch < 3; ++ch)
                sum[ch] += uint64_t(list[i].count) * uint64_t(channel(list[i].colour, ch));
        }
        if (n == 0)
            n = 1;
        uint16_t c = 0;
        // Average weighted by pixel count, rounded to nearest: three pixels of 10 and one of 13
        // sum to 43, and (43 + 2) / 4 gives 11.
        for (int ch = 0; ch < 3; ++ch)
            c = uint16_t(c | ((sum[ch] + n / 2) / n) << (5 * ch));
        out[b] = c;
    }
    return count;
}

// Paletted pictures. indices holds one byte a pixel; hist 32768 slots.
int write_paletted(uint8_t* data, const TimInfo& info, const uint8_t* rgba, uint8_t* indices, ColourSlot* hist,
                   char* msg, size_t msg_size)
{
    // Palette entries that an index can reach and the CLUT row really has. Entries past n are
    // neither read nor written.
    const int n = std::min(info.clut_width, info.depth == 4 ? 16 : 256);
    uint8_t* clut = data + info.clut_offset;
    uint16_t pal[256];
    for (int i = 0; i < n; ++i)
        pal[i] = base_read_le16(clut + 2 * i);

    int non_zero = 0, with_stp = 0;
    for (int i = 0; i < n; ++i)
        if (pal[i]) {
            ++non_zero;
            with_stp += (pal[i] & kStp) != 0;
        }
    // Colours of a rebuilt palette get bit 15 when more than half of the old non-zero entries had
    // it: 3 of 5 sets it, 2 of 4 does not.
    const uint16_t new_stp = non_zero > 0 && 2 * with_stp > non_zero ? kStp : 0;

    // first index holding each colour, and the first transparent entry
    for (int c = 0; c < kColours; ++c)
        hist[c] = {0, uint16_t(c), -1};
    int first_clear = -1;
    // Runs downwards so that the lowest index is the one left when entries repeat.
    for (int i = n - 1; i >= 0; --i) {
        if (pal[i])
            hist[pal[i] & 0x7FFF].index = int16_t(i);
        else
            first_clear = i;
    }

    const int w = info.width, h = info.height;
    const size_t pixels = size_t(w) * size_t(h);
    // First pass: try to express the picture in the palette as it is. Results go to indices alone,
    // because the old indices in data are still being read and a failure must leave them whole.
    bool exact = true;
    for (int y = 0; y < h && exact; ++y) {
        const uint8_t* row = data + info.image_offset + uint64_t(y) * info.row_bytes;
        for (int x = 0; x < w; ++x) {
            const uint8_t* px = rgba + (size_t(y) * size_t(w) + size_t(x)) * 4;
            int cur = read_index(row, info.depth, x);
            int found;
            if (opaque(px)) {
                uint16_t c = to15(px);
                // A pixel whose colour has not changed keeps its index even if another entry is
                // equal. With entries 3 and 7 alike, a pixel on 7 stays on 7, which matters when
                // other palette rows colour them differently.
                bool keep = cur < n && pal[cur] != 0 && (pal[cur] & 0x7FFF) == c;
                found = keep ? cur : hist[c].index;
            } else {
                found = cur < n && pal[cur] == 0 ? cur : first_clear;
            }
            if (found < 0) {
                exact = false;
                break;
            }
            indices[size_t(y) * size_t(w) + size_t(x)] = uint8_t(found);
        }
    }
    int result = 0;
    if (!exact && info.clut_height != 1) {
        // other palettes may share the indices: match onto row 0 as it stands
        for (int c = 0; c < kColours; ++c)
            hist[c].index = -1;
        for (size_t i = 0; i < pixels; ++i) {
            const uint8_t* px = rgba + i * 4;
            if (!opaque(px) && first_clear >= 0) {
                indices[i] = uint8_t(first_clear);
                continue;
            }
            // A transparent pixel gets here when row 0 has no zero entry; it is then matched as
            // black.
            uint16_t c = opaque(px) ? to15(px) : 0;
            if (hist[c].index < 0)
                hist[c].index = int16_t(nearest_entry(pal, n, c));
            indices[i] = uint8_t(hist[c].index);
        }
        set_message(msg, msg_size, "colors matched to the original palette (the picture has several palettes)");
        result = 1;
    } else if (!exact) {
        // 1 when any pixel is transparent; it is both the number of slots set aside for that and
        // the index of the first colour.
        int t = 0;
        for (int c = 0; c < kColours; ++c)
            hist[c] = {0, uint16_t(c), -1};
        for (size_t i = 0; i < pixels; ++i) {
            const uint8_t* px = rgba + i * 4;
            if (opaque(px))
                ++hist[to15(px)].count;
            else
                t = 1;
        }
        // the colour list, ascending, packed to the front of the histogram
        int k = 0;
        for (int c = 0; c < kColours; ++c)
            if (hist[c].count)
                hist[k++] = hist[c];
        // a one-entry palette with transparency leaves no slot for any colour
        const int m = n - t;
        uint16_t colours[256];
        int count;
        // All colours fit, so each gets an entry of its own and the result stays 0 with no
        // message.
        if (k <= m) {
            for (int i = 0; i < k; ++i)
                colours[i] = hist[i].colour;
            count = k;
        } else {
            count = m > 0 ? median_cut(hist, k, m, colours) : 0;
            char text[96];
            std::snprintf(text, sizeof text, "%d colors reduced to the %d the image format holds", k, m);
            set_message(msg, msg_size, text);
            result = 1;
        }
        // Unused entries become opaque black, not 0, so that the sole transparent entry is index
        // 0, and that just when t is set.
        for (int i = 0; i < n; ++i)
            pal[i] = kStp;
        if (t)
            pal[0] = 0;
        for (int i = 0; i < count; ++i)
            pal[t + i] = colours[i] == 0 ? kStp : uint16_t(colours[i] | new_stp);
        for (int i = 0; i < n; ++i)
            base_write_le16(clut + 2 * i, pal[i]);

        // Packing and sorting have shuffled the slots, so from here hist serves purely as a lookup
        // by colour; its counts and colour fields are stale.
        for (int c = 0; c < kColours; ++c)
            hist[c].index = -1;
        for (size_t i = 0; i < pixels; ++i) {
            const uint8_t* px = rgba + i * 4;
            if (!opaque(px)) {
                indices[i] = 0;
                continue;
            }
            uint16_t c = to15(px);
            if (hist[c].index < 0)
                hist[c].index = int16_t(nearest_entry(pal, n, c));
            indices[i] = uint8_t(hist[c].index);
        }
    }
    // The old indices are overwritten last, once both the matching and any new palette are
    // settled.
    for (int y = 0; y < h; ++y) {
        uint8_t* row = data + info.image_offset + uint64_t(y) * info.row_bytes;
        for (int x = 0; x < w; ++x)
            write_index(row, info.depth, x, indices[size_t(y) * size_t(w) + size_t(x)]);
    }
    return result;
}

} // namespace

int tim_parse(const uint8_t* data, size_t size, TimInfo* info)
{
    if (!data || !info)
        return 0;
    for (uint64_t h : {0u, 4u, 8u})
        if (parse_at(data, size, h, info))
            return 1;
    return 0;
}

uint8_t* tim_to_rgba(const uint8_t* data, size_t size, const TimInfo* info, int palette)
{
    // The check must come before the allocation and the loops: it bounds the size passed to malloc
    // and keeps each row inside the buffer.
    if (!data || !info_fits(size, info))
        return nullptr;
    const int w = info->width, h = info->height;
    auto* out = static_cast<uint8_t*>(std::malloc(size_t(w) * size_t(h) * 4));
    if (!out)
        return nullptr;
    // An invalid palette number is not an error: clut stays null and an indexed picture comes out
    // fully transparent. Direct-colour pictures ignore the number.
    const bool palette_ok = info->depth <= 8 && palette >= 0 && palette < info->clut_height;
    const uint8_t* clut =
        palette_ok ? data + info->clut_offset + 2ull * uint64_t(palette) * uint64_t(info->clut_width) : nullptr;
    uint8_t* dst = out;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = data + info->image_offset + uint64_t(y) * info->row_bytes;
        for (int x = 0; x < w; ++x, dst += 4) {
            switch (info->depth) {
            case 24:
                std::memcpy(dst, row + 3 * x, 3);
                dst[3] = 255;
                break;
            case 16: rgba_from15(base_read_le16(row + 2 * x), dst); break;
            default: {
                int index = read_index(row, info->depth, x);
                // A CLUT row may be narrower than the index range, for example 200 colours with
                // 8-bit pixels, so the index is checked before the entry is read.
                if (clut && index < info->clut_width) {
                    uint16_t c = base_read_le16(clut + 2 * index);
                    rgba_from15(c, dst);
                } else {
                    std::memset(dst, 0, 4);
                }
            }
            }
        }
    }
    return out;
}

int tim_from_rgba(uint8_t* data, size_t size, const TimInfo* info, const uint8_t* rgba, char* msg, size_t msg_size)
{
    if (msg && msg_size)
        msg[0] = 0;
    if (!data || !rgba || !info_fits(size, info)) {
        set_message(msg, msg_size, "the picture does not match the TIM");
        return -1;
    }
    if (info->depth >= 16) {
        write_direct(data, *info, rgba);
        return 0;
    }
    // Both buffers are obtained before anything is written, so running out of memory leaves the
    // picture unchanged.
    auto* indices = static_cast<uint8_t*>(std::malloc(size_t(info->width) * size_t(info->height)));
    auto* hist = static_cast<ColourSlot*>(std::malloc(sizeof(ColourSlot) * kColours));
    int result;
    if (!indices || !hist) {
        set_message(msg, msg_size, "out of memory");
        result = -1;
    } else {
        result = write_paletted(data, *info, rgba, indices, hist, msg, msg_size);
    }
    // Reached on both paths; free accepts the null pointer of an allocation that failed.
    std::free(indices);
    std::free(hist);
    return result;
}

// Bit 15 does not take part. The result lies between -31 and 31, and 0 means a tie, which the
// stable sort leaves in place.
int tim_color_compare(uint16_t a, uint16_t b, int ch) { return channel(a, ch) - channel(b, ch); }
