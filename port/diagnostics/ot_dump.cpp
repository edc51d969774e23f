// The ordering-table dump printed with each screenshot when VORL_OT_DUMP is set: the
// drawing and display environments, then what each of the game's two 3D ordering tables
// holds.
#include "port/diagnostics/ot_dump.h"

#include "console/gpu/gpu.h"
#include "console/gs/gs.h"
#include "port/host/game_vars.h"

#include <cstdio>
#include <cstring>

namespace {

// Ends the walk when a damaged list links back to itself.
constexpr int kMaxTags = 200000;
// Packets past this number are still counted, just not described.
constexpr int kDescribed = 400;
constexpr size_t kMaxText = 65535;

// Each half is sign-extended, so positions off the screen show as negative: 0xFFF60010 gives x 16
// and y -10.
int x_of(uint32_t w) { return int16_t(w & 0xFFFF); }
int y_of(uint32_t w) { return int16_t(w >> 16); }

void append(std::string* text, const char* piece)
{
    // The inner min keeps the subtraction from wrapping below zero. A piece that doesn't fit is
    // cut, and later ones add nothing.
    const size_t room = kMaxText - std::min(kMaxText, text->size());
    text->append(piece, std::min(room, std::strlen(piece)));
}

// Words past the packet's own count read as 0.
uint32_t word(const void* packet, unsigned count, unsigned i) { return i < count ? getword(packet, int(i)) : 0; }

// Chooses the layout from the top byte of the first word; the lower three bytes are the colour.
// Packets shorter than their layout print zeros for the missing words instead of reading beyond
// their end.
void describe(const void* p, unsigned count, std::string* text)
{
    char buf[512];
    const uint32_t w0 = word(p, count, 0);
    const unsigned code = w0 >> 24;
    const int r = w0 & 0xFF, g = (w0 >> 8) & 0xFF, b = (w0 >> 16) & 0xFF;
    // Shown as the raw word, since its low bits are not a colour.
    if (code == 0xE1) {
        std::snprintf(buf, sizeof buf, " E1[%08X]", w0);
    } else if ((code & 0xFC) == 0x2C) {
        // After the first word, position and texture words alternate: corner 0 uses words 1 and 2,
        // corner 3 uses words 7 and 8. The upper halves of the first two texture words hold the
        // clut and the tpage.
        uint32_t xy[4], uv[4];
        for (unsigned k = 0; k < 4; ++k) {
            xy[k] = word(p, count, 1 + 2 * k);
            uv[k] = word(p, count, 2 + 2 * k);
        }
        std::snprintf(buf, sizeof buf,
                      "\n[ot]   FT4 %02X xy %d,%d %d,%d %d,%d %d,%d uv %d,%d %d,%d %d,%d %d,%d tpage %04X clut %04X "
                      "rgb %d,%d,%d",
                      code, x_of(xy[0]), y_of(xy[0]), x_of(xy[1]), y_of(xy[1]), x_of(xy[2]), y_of(xy[2]), x_of(xy[3]),
                      y_of(xy[3]), int(uv[0] & 0xFF), int((uv[0] >> 8) & 0xFF), int(uv[1] & 0xFF),
                      int((uv[1] >> 8) & 0xFF), int(uv[2] & 0xFF), int((uv[2] >> 8) & 0xFF), int(uv[3] & 0xFF),
                      int((uv[3] >> 8) & 0xFF), unsigned(uv[1] >> 16), unsigned(uv[0] >> 16), r, g, b);
    } else if ((code & 0xF0) == 0x60) {
        const bool textured = code & 4;
        const uint32_t xy = word(p, count, 1);
        const uint32_t uv = textured ? word(p, count, 2) : 0;
        static const int kFixed[4] = {0, 1, 8, 16};
        // Bits 3 and 4 select the size. Code 0x7C gives 3, so 16 by 16 with no size word; code
        // 0x64 gives 0, so the size is read from the packet.
        const int size = kFixed[(code >> 3) & 3];
        // The size word follows the texture word if there is one, which moves it from word 2 to
        // word 3.
        const uint32_t wh = size ? uint32_t(size) | uint32_t(size) << 16 : word(p, count, textured ? 3 : 2);
        std::snprintf(buf, sizeof buf, "\n[ot]   %02X xy %d,%d wh %d,%d uv %d,%d clut %04X rgb %d,%d,%d", code,
                      x_of(xy), y_of(xy), int(wh & 0xFFFF), int(wh >> 16), int(uv & 0xFF), int((uv >> 8) & 0xFF),
                      unsigned(uv >> 16), r, g, b);
    } else {
        // Every remaining code is printed as if word 1 were a position and word 2 a size; for a
        // packet laid out differently, these are simply the halves of those words.
        const uint32_t xy = word(p, count, 1);
        const uint32_t wh = word(p, count, 2);
        std::snprintf(buf, sizeof buf, " %02X(%d,%d rgb %d,%d,%d w%d h%d)", code, x_of(xy), y_of(xy), r, g, b,
                      int(wh & 0xFFFF), int(wh >> 16));
    }
    append(text, buf);
}

} // namespace

// Gathers counts and descriptions in one walk, but keeps them apart because the totals are printed
// first. A null start gives a line with 0 prims.
std::string ot_dump_table(int buffer, const void* first)
{
    int counts[256] = {};
    int packets = 0;
    std::string text;
    const void* end = GPU_EndTag();
    const void* p = first;
    // GPU_LinkFollowable is asked before the tag is read, so a bad link ends the walk before its
    // length or next address is used.
    for (int walked = 0; p && p != end && walked < kMaxTags && GPU_LinkFollowable(p); ++walked) {
        const unsigned count = getlen(p);
        // A tag of length 0 is only a link in the chain: it counts towards the walk limit but not
        // as a packet.
        if (count > 0) {
            ++counts[getword(p, 0) >> 24];
            if (packets < kDescribed)
                describe(p, count, &text);
            ++packets;
        }
        p = getaddr(p);
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "[ot] buffer %d: %d prims:", buffer, packets);
    std::string out = buf;
    // Lists the codes in ascending order and leaves out those not seen, for example " 2C x12".
    for (int c = 0; c < 256; ++c) {
        if (counts[c]) {
            std::snprintf(buf, sizeof buf, " %02X x%d", c, counts[c]);
            out += buf;
        }
    }
    return out + "\n[ot]   first:" + text + "\n";
}

// A dump for a developer's tools, its long lines whole: it holds numbers only, no text of
// anyone's, and goes to standard output as it is rather than through the log's line sink.
void ot_dump(void)
{
    const DRAWENV* draw = GPU_ActiveDrawEnv();
    const DISPENV* disp = GPU_CurrentDispEnv();
    const DRAWENV* gs_draw = GsGetDrawEnv();
    std::printf("[ot] gpu disabled %d, rgb24 active %d gs %d\n", GPU_DisplayMasked(), int(disp->isrgb24),
                int(GsGetDispEnv()->isrgb24));
    std::printf("[ot] drawenv clip %d,%d %dx%d ofs %d,%d dfe %d isbg %d; dispenv %d,%d %dx%d; GsDRAWENV clip %d,%d "
                "%dx%d ofs %d,%d dfe %d\n",
                draw->clip.x, draw->clip.y, draw->clip.w, draw->clip.h, draw->ofs[0], draw->ofs[1], int(draw->dfe),
                int(draw->isbg), disp->disp.x, disp->disp.y, disp->disp.w, disp->disp.h, gs_draw->clip.x,
                gs_draw->clip.y, gs_draw->clip.w, gs_draw->clip.h, gs_draw->ofs[0], gs_draw->ofs[1], int(gs_draw->dfe));
    // The game's two 3D tables, kept in a host copy as the host's GsOT[2] (the registry's
    // size for them is the console's, smaller than that).
    const auto* tables = static_cast<const GsOT*>(game_var_host_copy(VAR_g_ot));
    // Without a host copy both tables are printed as empty, so the dump keeps its shape.
    for (int i = 0; i < 2; ++i)
        std::fputs(ot_dump_table(i, tables ? tables[i].tag : nullptr).c_str(), stdout);
    std::fflush(stdout);
}
