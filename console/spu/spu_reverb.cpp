// The software reverb, in single precision: four damped combs and two all-passes per side
// for the room types, one feedback delay line per side for the echo and delay types.
// Built with -ffp-contract=off: a fused multiply-add would change the sound with the
// compiler's flags.
#include "console/spu/spu_internal.h"

#include <cstring>

namespace {

// Turns spans of left and right integer samples into float reverb output, through either a pair of
// echo lines or a room of combs and all-passes. Setup reads the type, delay and feedback from
// spu_common and leaves lengths and gains in r, from which the span code works. Samples and
// positions in r persist between spans, so a tail runs on from one call to the next. A setup for a
// valid type must come before the first span, since a position never wraps at a length of 0.
// Nothing here takes the SPU mutex; the library calls that set up or clear hold it.
const int kCombMax = 2600;
const int kAllpassMax = 800;
// One more than the longest echo, 33074 frames at delay 127, so echo_position stays inside the
// line.
const int kEchoMax = 33075;

struct ReverbComb {
    float line[kCombMax];
    int length;
    int position;
    // Filter memory of the feedback path, carried from sample to sample.
    float lowpass;
};

struct ReverbAllpass {
    float line[kAllpassMax];
    int length;
    int position;
};

struct ReverbState {
    ReverbComb combs[2][4];
    ReverbAllpass allpasses[2][2];
    float comb_feedback;
    float damping;
    float input_gain;
    float echo[2][kEchoMax];
    int echo_length;
    // Shared by both sides, so it may move only after both have used it.
    int echo_position;
    float echo_feedback;
    int echo_on;
};

ReverbState r = {};

struct ReverbType {
    float scale;
    float feedback;
    float damping;
};

// Types 7 and 8 are the echo and the delay; their row is never read.
const ReverbType kTypes[10] = {
    {0.0f, 0.0f, 0.0f},    {0.45f, 0.72f, 0.40f}, {0.35f, 0.66f, 0.45f}, {0.55f, 0.76f, 0.40f}, {0.75f, 0.81f, 0.35f},
    {1.00f, 0.86f, 0.30f}, {1.45f, 0.91f, 0.25f}, {0.0f, 0.0f, 0.0f},    {0.0f, 0.0f, 0.0f},    {0.22f, 0.88f, 0.05f},
};

const int kCombBase[4] = {1116, 1277, 1422, 1617};
const int kStereoSpread = 23;
const int kAllpassLengths[2][2] = {{556, 341}, {579, 364}};

// The upper limit keeps a comb inside its line; the longest in use is type 6 on the right, 2344 +
// 23 = 2367. The lower one matters for type 0, whose scale of 0 would give the left side a length
// of 0.
int clamp_length(int n) { return n < 16 ? 16 : n > kCombMax ? kCombMax : n; }

void setup_echo(int type)
{
    r.echo_on = 1;
    const float fraction = (float)(spu_common.reverb_delay & 0x7F) / 127.0f;
    int length = (int)(fraction * 33074.0f);
    // Delay 0 would give length 0 and a division by zero in the next line.
    r.echo_length = length < 1 ? 1 : length;
    // Keeps the position inside a shortened line: 20000 with a length of 16667 becomes 3333.
    r.echo_position %= r.echo_length;
    // Type 7 reaches at most 0.9, below 1, so its repeats die away; type 8 gets 0 and repeats
    // once.
    r.echo_feedback = type == 7 ? (float)(spu_common.reverb_feedback & 0x7F) / 127.0f * 0.9f : 0.0f;
}

void setup_room(int type)
{
    r.echo_on = 0;
    const ReverbType& t = kTypes[type];
    r.comb_feedback = t.feedback;
    r.damping = t.damping;
    for (int c = 0; c < 4; c++) {
        const int base = (int)((float)kCombBase[c] * t.scale);
        for (int side = 0; side < 2; side++) {
            ReverbComb& comb = r.combs[side][c];
            // The right side is 23 samples longer, so the two sides do not repeat in step: type 2
            // gives 390 and 413 for the first comb.
            comb.length = clamp_length(base + side * kStereoSpread);
            comb.position %= comb.length;
        }
    }
    for (int side = 0; side < 2; side++) {
        for (int a = 0; a < 2; a++) {
            ReverbAllpass& ap = r.allpasses[side][a];
            ap.length = kAllpassLengths[side][a];
            ap.position %= ap.length;
        }
    }
    // A comb's steady gain is input_gain / (1 - feedback), here 0.25, so the four together pass a
    // constant input at its own level whatever the feedback. Type 5 gives 0.14 * 0.25 = 0.035.
    r.input_gain = (1.0f - r.comb_feedback) * 0.25f;
}

// Returns the sample written echo_length frames ago, without the dry input. The old value must be
// read before the cell is overwritten.
float echo_side(int side, float in)
{
    float& cell = r.echo[side][r.echo_position];
    const float y = cell;
    cell = y * r.echo_feedback + in;
    return y;
}

// The room's gains, in registers through a span: stores into the lines could otherwise
// alias them and make every comb load them again.
struct RoomGains {
    float damping;
    float undamped;
    float feedback;
    float input_gain;
};

// The four combs run in parallel on the same input and are summed; the two all-passes then run in
// series on that sum.
float room_side(int side, float in, const RoomGains& g)
{
    float a = 0.0f;
    for (ReverbComb& comb : r.combs[side]) {
        const int old = comb.position;
        const float y = comb.line[old];
        comb.position = old + 1 == comb.length ? 0 : old + 1;
        // A one-pole low-pass inside the loop: each pass loses more treble, the faster the higher
        // the damping.
        comb.lowpass = comb.lowpass * g.damping + y * g.undamped;
        comb.line[old] = comb.lowpass * g.feedback + in * g.input_gain;
        a += y;
    }
    float x = a;
    for (int i = 0; i < 2; i++) {
        ReverbAllpass& ap = r.allpasses[side][i];
        const float b = ap.line[ap.position];
        ap.line[ap.position] = b * 0.5f + x;
        ap.position = ap.position + 1 == ap.length ? 0 : ap.position + 1;
        x = b - x;
    }
    return x;
}

void echo_span(const int32_t* in_left, const int32_t* in_right, float* out_left, float* out_right, int frames)
{
    for (int k = 0; k < frames; k++) {
        out_left[k] = echo_side(0, (float)in_left[k]);
        out_right[k] = echo_side(1, (float)in_right[k]);
        // Moves once per frame, after both sides.
        r.echo_position = r.echo_position + 1 == r.echo_length ? 0 : r.echo_position + 1;
    }
}

} // namespace

// Zeroes samples and filter memory only; lengths, positions and gains stay, so no new setup is
// needed afterwards.
void vorl_snd_reverb_clear(void)
{
    for (auto& side : r.combs) {
        for (ReverbComb& comb : side) {
            std::memset(comb.line, 0, sizeof comb.line);
            comb.lowpass = 0.0f;
        }
    }
    for (auto& side : r.allpasses)
        for (ReverbAllpass& ap : side)
            std::memset(ap.line, 0, sizeof ap.line);
    std::memset(r.echo, 0, sizeof r.echo);
}

// Changes lengths and gains but no samples. A type outside 0 to 9 leaves the former setup in
// force.
void vorl_snd_reverb_setup(void)
{
    const int type = spu_common.reverb_type;
    if (type == 7 || type == 8)
        setup_echo(type);
    else if (type >= 0 && type <= 9)
        setup_room(type);
}

void spu_reverb_span(const int32_t* in_left, const int32_t* in_right, float* out_left, float* out_right, int frames)
{
    if (r.echo_on) {
        echo_span(in_left, in_right, out_left, out_right, frames);
        return;
    }
    const RoomGains g = {r.damping, 1.0f - r.damping, r.comb_feedback, r.input_gain};
    for (int k = 0; k < frames; k++) {
        out_left[k] = room_side(0, (float)in_left[k], g);
        out_right[k] = room_side(1, (float)in_right[k], g);
    }
}
