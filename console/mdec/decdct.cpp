// The console SDK's MDEC interface. Decoding happens inside DecDCTin and DecDCTout; the
// game's callbacks run from one dispatch loop so that a callback which feeds the next
// slice never recurses.
#include "console/mdec/mdec_internal.h"

// Runs callbacks until neither flag leads to one, input before output. A callback that calls
// DecDCTin or DecDCTout gets back here with dispatch_depth above 0 and returns at once; the flag
// it set is picked up by the outer loop.
static void mdec_dispatch(void)
{
    MdecState& s = g_mdec;
    if (s.dispatch_depth > 0)
        return;
    for (;;) {
        if (s.in_pending && s.in_callback) {
            s.in_pending = 0;
            s.dispatch_depth++;
            s.in_callback();
            s.dispatch_depth--;
            continue;
        }
        if (s.out_pending) {
            s.out_pending = 0;
            if (s.out_callback) {
                // Still set here only when no input callback is installed; clearing it keeps one
                // that out_callback installs from firing for that earlier input.
                s.in_pending = 0;
                s.dispatch_depth++;
                s.out_callback();
                s.dispatch_depth--;
                continue;
            }
        }
        s.in_pending = 0;
        return;
    }
}

// Installed callbacks survive a reset in either mode.
void DecDCTReset(int mode)
{
    MdecState& s = g_mdec;
    mdec_init_tables();
    s.in_base = nullptr;
    s.in_pos = 0;
    s.in_end = 0;
    s.out_size = 0;
    s.out_pos = 0;
    s.in_pending = 0;
    s.out_pending = 0;
    if (mode == 0) {
        mdec_load_default_quant();
        s.depth = MDEC_DEPTH_15BIT;
        s.stp = 0;
        s.is_signed = 0;
    }
}

void mdec_dct_in_sized(const void* stream, size_t stream_bytes, int mode)
{
    MdecState& s = g_mdec;
    mdec_init_tables();
    // Pixels left over from the previous stream's last macroblock are dropped.
    s.out_size = 0;
    s.out_pos = 0;
    s.in_pending = 1;
    s.in_base = nullptr;
    s.in_pos = 0;
    s.in_end = 0;
    if (stream && stream_bytes >= 4) {
        uint32_t c;
        std::memcpy(&c, stream, 4);
        unsigned depth_bits = (c >> MDEC_CMD_DEPTH_SHIFT) & 3;
        // 24-bit mode clears the low depth bit (3 becomes 2); otherwise it is set (2 becomes 3, 0
        // becomes 1).
        s.depth = (mode & MDEC_MODE_24BIT) ? (int)(depth_bits & 2) : (int)(depth_bits | 1);
        s.is_signed = (c & MDEC_CMD_SIGNED) ? 1 : 0;
        s.stp = (mode & MDEC_MODE_STP) ? 1 : ((c & MDEC_CMD_STP) ? 1 : 0);
        size_t bytes = (size_t)(c & MDEC_CMD_COUNT_MASK) * 4;
        // A count beyond the buffer is cut to whole 16-bit codes: 11 stream bytes leave 7, of
        // which 6 are used.
        if (bytes > stream_bytes - 4)
            bytes = (stream_bytes - 4) & ~(size_t)1;
        s.in_base = (const uint8_t*)stream + 4;
        s.in_end = bytes;
    }
    mdec_dispatch();
}

void DecDCTin(const void* stream, int mode)
{
    size_t bytes = 0;
    if (stream) {
        uint32_t c;
        std::memcpy(&c, stream, 4);
        bytes = 4 + (size_t)(c & MDEC_CMD_COUNT_MASK) * 4;
    }
    mdec_dct_in_sized(stream, bytes, mode);
}

void DecDCTout(void* dest, int words)
{
    MdecState& s = g_mdec;
    mdec_init_tables();
    uint8_t* d = (uint8_t*)dest;
    size_t left = words > 0 && d ? (size_t)words * 4 : 0;
    while (left > 0) {
        // out_pos outlives the call, so a copy that ends inside a macroblock resumes there next
        // time.
        if (s.out_pos >= s.out_size)
            mdec_decode_macroblock();
        size_t n = (size_t)(s.out_size - s.out_pos);
        if (n > left)
            n = left;
        std::memcpy(d, s.out + s.out_pos, n);
        d += n;
        s.out_pos += (int)n;
        left -= n;
    }
    // Set even when nothing was copied, so the output callback still runs.
    s.out_pending = 1;
    mdec_dispatch();
}

int DecDCTinSync(int) { return 0; }

int DecDCToutSync(int) { return 0; }

void DecDCTinCallback(DecDCTCallback callback) { g_mdec.in_callback = callback; }

// Null is allowed: mdec_dispatch then drops the notification.
void DecDCToutCallback(DecDCTCallback callback) { g_mdec.out_callback = callback; }
