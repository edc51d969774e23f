// The resampler from the disc's 18900 or 37800 Hz to the mixer's 44100 Hz: a 32-tap
// Blackman-windowed sinc, its phase interpolated between 257 tabulated ones. Single
// precision in a fixed order (this file is built without FMA contraction), so the output
// is the same on every machine.
#include "console/xa/xa.h"

#include "base/saturate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

const int kHalf = 16; // taps on each side of the position
const int kHistory = 15; // samples kept behind the position

double blackman(double w)
{
    if (w < 0.0 || w > 1.0)
        return 0.0;
    return 0.42 - 0.5 * std::cos(2.0 * M_PI * w) + 0.08 * std::cos(4.0 * M_PI * w);
}

double sinc(double x, double cutoff)
{
    if (std::fabs(x) < 1e-9)
        return 2.0 * cutoff;
    return std::sin(2.0 * M_PI * cutoff * x) / (M_PI * x);
}

// Sum of the 32 taps of a phase, interpolated by f towards the next phase, over the
// buffer from `at`.
float convolve(const float* tap, const float* next, float f, const float* at)
{
    float sum = 0.0f;
    for (int t = 0; t < XA_RESAMPLER_TAPS; t++)
        sum += (tap[t] + (next[t] - tap[t]) * f) * at[t];
    return sum;
}

int16_t to_sample(float v) { return (int16_t)std::nearbyint(base_clamp16_real(v)); }

} // namespace

void vorl_xa_resampler_init(XaResampler* r, int source_rate, int destination_rate, int channels)
{
    r->source_rate = source_rate;
    r->destination_rate = destination_rate;
    r->channels = channels;
    r->step = (double)source_rate / (double)destination_rate;
    const double cutoff = destination_rate < source_rate ? (double)destination_rate / source_rate * 0.5 * 0.9 : 0.45;
    for (int p = 0; p <= XA_RESAMPLER_PHASES; p++) {
        double product[XA_RESAMPLER_TAPS];
        double sum = 0.0;
        for (int t = 0; t < XA_RESAMPLER_TAPS; t++) {
            const double x = t - 15 - (double)p / XA_RESAMPLER_PHASES;
            product[t] = sinc(x, cutoff) * blackman((kHalf + x) / (2 * kHalf));
            sum += product[t];
        }
        // Each phase sums to one: a constant signal passes unchanged.
        for (int t = 0; t < XA_RESAMPLER_TAPS; t++)
            r->taps[p][t] = (float)(product[t] / sum);
    }
    std::memset(r->input, 0, sizeof r->input);
    r->fill = kHalf;
    r->position = kHalf;
}

int vorl_xa_resample(XaResampler* r, const int16_t* source, int count, int16_t* output, int capacity)
{
    // Never more than the buffers hold, whatever a caller that left output unread sends.
    const int n = std::clamp(std::min(count, (int)XA_MAX_SECTOR_SAMPLES), 0, XA_RESAMPLER_BUFFER - r->fill);
    const int channels = r->channels;
    const int kept = std::min(channels, 2);
    for (int i = 0; i < n; i++)
        for (int c = 0; c < kept; c++)
            r->input[c][r->fill + i] = (float)source[i * channels + c];
    r->fill += n;

    int written = 0;
    while (written < capacity && (int)r->position + kHalf < r->fill) {
        const int i = (int)r->position;
        const double phase = (r->position - i) * XA_RESAMPLER_PHASES;
        const int k = (int)phase;
        const float f = (float)(phase - k);
        for (int c = 0; c < kept; c++)
            output[written * channels + c] =
                to_sample(convolve(r->taps[k], r->taps[k + 1], f, &r->input[c][i - kHistory]));
        written++;
        r->position += r->step;
    }

    const int consumed = (int)r->position - kHistory;
    if (consumed > 0) {
        const int drop = std::min(consumed, r->fill);
        for (int c = 0; c < 2; c++)
            std::memmove(r->input[c], r->input[c] + drop, sizeof(float) * (size_t)(r->fill - drop));
        r->fill -= drop;
        r->position -= drop;
    }
    return written;
}
