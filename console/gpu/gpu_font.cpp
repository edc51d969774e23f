// GPU library: the debug font (a 4-bit TIM built into the program, streams of text drawn
// as 8 x 8 sprites) and TIM headers.
#include "console/gpu/backend.h"
#include "console/gpu/gpu.h"
#include "console/gpu/gpu_internal.h"
#include "base/byte_order.h"
#include "base/tim_layout.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FONT_STREAMS 8
#define FONT_FIRST_CODE 33
#define FONT_LAST_CODE 96
// 16 words of headers and CLUT, then 32 x 32 units of 16 bits, which are 512 words.
#define FONT_TIM_WORDS 528
// Capacity cap, so the packet buffer size stays far from overflow.
#define FONT_MAX_CAPACITY (1 << 20)

struct FntStream {
    char* text; // capacity + 1 bytes
    int length; // write cursor
    uint8_t* packets; // 16 for the texture page, 24 per character, 24 for the background
    int16_t x, y, w, h;
    int32_t isbg; // 0 none, 1 opaque, 2 semi-transparent
    int32_t capacity;
};

// Open streams fill the slots from 0 up to s_stream_count - 1; printing and flushing use the last
// of them.
static FntStream s_streams[FONT_STREAMS];
static int s_stream_count;
// Set by FntLoad and put into the packets by FntFlush, so the font has to be loaded before text is
// flushed.
static uint16_t s_font_tpage, s_font_clut;

// Glyphs for codes 33 to 96: seven rows of five pixels, bit 4 the leftmost.
static const uint8_t s_glyphs[64][7] = {
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04}, {0x0A, 0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00},
    {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}, {0x04, 0x0F, 0x14, 0x0E, 0x05, 0x1E, 0x04},
    {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03}, {0x0C, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0D},
    {0x0C, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00}, {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02},
    {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}, {0x00, 0x04, 0x15, 0x0E, 0x15, 0x04, 0x00},
    {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08},
    {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C},
    {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}, {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}, {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}, {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}, {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}, {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}, {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00},
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x04, 0x08}, {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02},
    {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00}, {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}, {0x0E, 0x11, 0x01, 0x0D, 0x15, 0x15, 0x0E},
    {0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11}, {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E},
    {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}, {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C},
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}, {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10},
    {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}, {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},
    {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}, {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C},
    {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}, {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F},
    {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}, {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11},
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}, {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10},
    {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}, {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11},
    {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}, {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}, {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04},
    {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}, {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11},
    {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F},
    {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E}, {0x00, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00},
    {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E}, {0x04, 0x0A, 0x11, 0x00, 0x00, 0x00, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}, {0x08, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00},
};

// The TIM: header, a CLUT block of 16 entries (0 transparent, 1 white with STP) and a
// 32 x 32-unit image block holding 16 x 4 glyphs of 8 x 8 texels.
static void build_font_tim(uint32_t* tim)
{
    // Texels that no glyph sets stay 0, the transparent entry, and so do the two rectangle
    // positions, which FntLoad supplies.
    memset(tim, 0, FONT_TIM_WORDS * 4);
    tim[0] = 0x10;
    tim[1] = 8;
    // A block's length counts its own 12 header bytes: 12 + 16 * 2 = 44 here, and 12 + 2048 = 2060
    // for the image.
    tim[2] = 44;
    tim[4] = 16 | 1 << 16;
    tim[5] = 0xFFFFu << 16; // entry 0 = 0x0000, entry 1 = 0xFFFF
    tim[13] = 2060;
    tim[15] = 32 | 32 << 16;
    uint32_t* pixels = &tim[16];
    for (int g = 0; g < 64; g++) {
        for (int row = 0; row < 7; row++) {
            for (int col = 0; col < 5; col++) {
                if (!(s_glyphs[g][row] & (0x10 >> col)))
                    continue;
                // Glyphs stand 16 to a row, and the added 1 leaves the cell's left column blank.
                // Glyph 17 ('2'), row 0, column 1 gives tx = 10, ty = 8 and texel 1034, which is
                // word 129, shifted by 8 bits.
                int tx = (g & 15) * 8 + 1 + col, ty = (g >> 4) * 8 + row;
                int nibble = ty * 128 + tx; // texel index; 8 texels a 32-bit word
                pixels[nibble / 8] |= 1u << (4 * (nibble % 8));
            }
        }
    }
}

const uint32_t* GPU_FontTim(void)
{
    static uint32_t tim[FONT_TIM_WORDS];
    static int built;
    if (!built) {
        build_font_tim(tim);
        built = 1;
    }
    return tim;
}

// Returns 1 for a wrong id byte and 2 for a nonzero version byte, leaving the result untouched in
// both cases. On success the pointers lead into the caller's TIM, so they are good only as long as
// that memory is.
int ReadTimHeader(const void* tim, TIM_IMAGE* out)
{
    const uint8_t* p = static_cast<const uint8_t*>(tim);
    uint32_t id = base_read_le32(p);
    if ((id & 0xFF) != 0x10)
        return 1;
    if (((id >> 8) & 0xFF) != 0)
        return 2;
    BaseTimLayout layout;
    base_tim_walk(p, SIZE_MAX, 4, BaseTimRounding::whole_words, &layout);
    out->mode = layout.flags;
    if (layout.has_clut) {
        // A block starts with its length word, then the 8-byte rectangle, then the data, hence the
        // offsets 4 and 12.
        out->crect = reinterpret_cast<RECT*>(const_cast<uint8_t*>(p + layout.clut_block + 4));
        out->caddr = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(p + layout.clut_block + 12));
    } else {
        out->caddr = nullptr;
    }
    const uint8_t* image = p + layout.image_block;
    out->prect = reinterpret_cast<RECT*>(const_cast<uint8_t*>(image + 4));
    out->paddr = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(image + 12));
    return 0;
}

// Also ends the life of the packet lists FntFlush has returned, since they lie in the streams' own
// buffers.
static void free_streams(void)
{
    for (int i = 0; i < s_stream_count; i++) {
        free(s_streams[i].text);
        free(s_streams[i].packets);
        s_streams[i] = {};
    }
    s_stream_count = 0;
}

// Puts the glyphs at (x, y) and their CLUT in the row just below them, then closes every stream,
// so streams are opened after this call. FntFlush counts texture coordinates from the page's
// corner and GetTPage rounds down to it, so x should be a multiple of 64 and y a multiple of 256.
void FntLoad(int x, int y)
{
    TIM_IMAGE t;
    ReadTimHeader(GPU_FontTim(), &t);
    RECT image;
    memcpy(&image, t.prect, sizeof image);
    image.x = static_cast<int16_t>(x);
    image.y = static_cast<int16_t>(y);
    LoadImage(&image, t.paddr);
    GPU_Backend()->SyncReadback();
    RECT clut = {static_cast<int16_t>(x), static_cast<int16_t>(y + 32), 16, 1};
    LoadImage(&clut, t.caddr);
    GPU_Backend()->SyncReadback();
    s_font_tpage = GetTPage(0, 0, x, y);
    s_font_clut = GetClut(x, y + 32);
    free_streams();
}

// With all streams open, or without memory, no stream opens and -1 is returned.
int FntOpen(int x, int y, int w, int h, int isbg, int n)
{
    if (s_stream_count >= FONT_STREAMS)
        return -1;
    // A stream of capacity 0 still opens, but FntPrint stores nothing in it.
    if (n < 0)
        n = 0;
    if (n > FONT_MAX_CAPACITY)
        n = FONT_MAX_CAPACITY;
    FntStream* s = &s_streams[s_stream_count];
    s->text = static_cast<char*>(calloc(static_cast<size_t>(n) + 1, 1));
    // Sized for the worst case, one sprite per character, because FntFlush does not check for
    // room: 100 characters with a background take 2400 + 16 + 24 = 2440 bytes.
    s->packets = static_cast<uint8_t*>(malloc(24 * static_cast<size_t>(n) + 16 + (isbg ? 24 : 0)));
    if (!s->text || !s->packets) {
        // Either allocation may have succeeded; free accepts null for the other.
        free(s->text);
        free(s->packets);
        *s = {};
        return -1;
    }
    s->length = 0;
    s->x = static_cast<int16_t>(x);
    s->y = static_cast<int16_t>(y);
    s->w = static_cast<int16_t>(w);
    s->h = static_cast<int16_t>(h);
    s->isbg = isbg;
    s->capacity = n;
    // The count grows only here, so a failed open leaves its slot for the next try.
    return s_stream_count++;
}

// Appends to the stream opened last and returns its text length, or -1 with no stream open. Text
// beyond the capacity is cut off.
int FntPrint(const char* format, ...)
{
    if (!s_stream_count)
        return -1;
    FntStream* s = &s_streams[s_stream_count - 1];
    if (s->length >= s->capacity)
        return s->length;
    int room = s->capacity - s->length;
    va_list args;
    va_start(args, format);
    // The extra 1 is for the terminator, which the buffer's capacity + 1 bytes allow for. With
    // capacity 10 and length 8, a text of 5 characters stores 2 and the length becomes 10.
    int wanted = vsnprintf(s->text + s->length, static_cast<size_t>(room) + 1, format, args);
    va_end(args);
    // Advance by what was stored, never by what the format would have produced.
    if (wanted > 0)
        s->length += wanted < room ? wanted : room;
    // When formatting fails the length has not moved, and this ends the text at its old place
    // again.
    s->text[s->length] = 0;
    return s->length;
}

// Takes the next packet from the buffer and links the previous one to it. Each new packet points
// to the end tag at first, so the list is properly closed whichever packet turns out to be the
// last.
static uint8_t* next_packet(uint8_t** cursor, uint8_t* previous, unsigned len)
{
    uint8_t* p = *cursor;
    if (previous)
        setaddr(previous, p);
    setlen(p, len);
    setaddr(p, GPU_EndTag());
    *cursor += sizeof(HostTag) + 4 * len;
    return p;
}

// The glyphs end at code 96, so small letters are drawn as capitals.
static int upper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// Turns the text of the stream opened last, whatever the id, into a packet list, draws it and
// empties the text, even when the display is masked and nothing is drawn. The returned list is
// overwritten by the stream's next flush.
void* FntFlush(int)
{
    if (!s_stream_count)
        return nullptr;
    FntStream* s = &s_streams[s_stream_count - 1];
    uint8_t* cursor = s->packets;
    uint8_t* p = next_packet(&cursor, nullptr, 1);
    setword(p, 0, 0xE1000400u | (s_font_tpage & 0x9FF));
    // The background is linked ahead of the characters so that they are drawn over it. Only the
    // value 2 sets the semi-transparency bit; other nonzero values give an opaque black tile.
    if (s->isbg) {
        p = next_packet(&cursor, p, 3);
        setword(p, 0, (s->isbg == 2 ? 0x62u : 0x60u) << 24);
        // The masks keep a negative coordinate from spilling into the other half: x = -8 becomes
        // 0xFFF8.
        setword(p, 1, static_cast<uint32_t>(s->x & 0xFFFF) | static_cast<uint32_t>(s->y & 0xFFFF) << 16);
        setword(p, 2, static_cast<uint32_t>(s->w & 0xFFFF) | static_cast<uint32_t>(s->h & 0xFFFF) << 16);
    }
    int x = s->x, y = s->y;
    for (int i = 0; i < s->length; i++) {
        int c = upper(static_cast<unsigned char>(s->text[i]));
        if (c == '\n') {
            x = s->x;
            y += 8;
            continue;
        }
        // Wraps unless a whole 8-pixel cell still fits: with w = 64, offset 56 is below 57 and
        // stays, while 64 wraps, giving eight characters a row.
        if (x - s->x >= s->w - 7) {
            x = s->x;
            y += 8;
        }
        // Text below the window is dropped for good, as the length is reset after drawing.
        if (y - s->y >= s->h - 7)
            break;
        // Codes past the font's glyph rows have no glyph: they only advance.
        if (c >= FONT_FIRST_CODE && c <= FONT_LAST_CODE) {
            int g = c - FONT_FIRST_CODE;
            p = next_packet(&cursor, p, 3);
            setword(p, 0, 0x74808080u);
            setword(p, 1, static_cast<uint32_t>(x & 0xFFFF) | static_cast<uint32_t>(y & 0xFFFF) << 16);
            // The CLUT id goes in the upper half, v in the second byte and u in the lowest. Glyph
            // 17 has u = 8 and v = 8, so the lower half is 0x0808.
            setword(p, 2, static_cast<uint32_t>(s_font_clut) << 16 | ((g >> 4) * 8) << 8 | (g & 15) * 8);
        }
        x += 8;
    }
    GPU_DrawList(s->packets);
    s->length = 0;
    s->text[0] = 0;
    return s->packets;
}

int SetDumpFnt(int) { return 0; }
