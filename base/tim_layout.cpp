/*
 * Steps from the flag word over an optional colour-table block to the image block, checking that
 * each header fits before reading it. The result is cleared first, so a walk cut short leaves
 * later fields zero.
 */
#include "base/tim_layout.h"
#include "base/byte_order.h"

namespace {

uint64_t block_length(const uint8_t* word, BaseTimRounding rounding)
{
    const uint32_t length = base_read_le32(word);
    return rounding == BaseTimRounding::whole_words ? length & ~3u : length;
}

// Whether n bytes at offset lie inside size, with no sum that could wrap.
bool fits(uint64_t offset, uint64_t n, uint64_t size) { return offset <= size && n <= size - offset; }

} // namespace

BaseTimWalk base_tim_walk(const uint8_t* data, uint64_t size, uint64_t flags_at, BaseTimRounding rounding,
                          BaseTimLayout* out)
{
    *out = BaseTimLayout {};
    if (!fits(flags_at, 4, size))
        return BaseTimWalk::no_flags;
    out->flags = base_read_le32(data + flags_at);
    uint64_t image = flags_at + 4;
    if (out->flags & kBaseTimHasClut) {
        out->has_clut = true;
        if (!fits(image, kBaseTimBlockHeader, size))
            return BaseTimWalk::clut_cut;
        out->clut_block = image;
        out->clut_length = block_length(data + image, rounding);
        image += out->clut_length;
    }
    // A colour table whose length runs past the buffer is caught here, as image_cut.
    if (!fits(image, kBaseTimBlockHeader, size))
        return BaseTimWalk::image_cut;
    out->image_block = image;
    out->image_length = block_length(data + image, rounding);
    // The length counts from the block's start: at offset 20 of 100 bytes, 80 is whole and 84 runs
    // past.
    return fits(image, out->image_length, size) ? BaseTimWalk::whole : BaseTimWalk::image_past_end;
}
