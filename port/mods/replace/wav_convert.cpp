// WAV files for the voice clips: any common PCM or float WAV, mixed down to mono and
// resampled by linear interpolation to the 16-bit 7914 Hz PCM the game's voice entries hold.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "base/byte_order.h"
#include "base/saturate.h"
#include "port/mods/replace/replacements.h"

namespace {

// Walks the RIFF chunks into a WavFormat, judges the format from that record alone, then averages
// each frame's channels and interpolates between neighbouring frames. The size forecast and the
// conversion share read_format and voice_samples, so both arrive at the same length. The frame
// arithmetic divides by header fields and may run only after format_taken has accepted them.
constexpr double kVoiceRate = 7914.0;
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
const char kTaken[] = "PCM of 8, 16, 24 or 32 bits, or 32-bit float";

// A tag of 0 stands for no usable format chunk. The data range is cut to the file's end, so it can
// be read without another bounds check.
struct WavFormat {
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bits = 0;
    bool have_data = false;
    size_t data_offset = 0;
    size_t data_size = 0;
};

// Needs at least 12 bytes. `at` never passes the file's end, so the unsigned subtractions can't
// wrap. When a chunk occurs twice, the later one counts.
void walk_chunks(const std::vector<uint8_t>& wav, WavFormat& f)
{
    size_t at = 12;
    while (wav.size() - at >= 8) {
        const uint8_t* head = &wav[at];
        const size_t body = at + 8;
        size_t size = base_read_le32(head + 4);
        // A size beyond the file is cut to what is there: 0xFFFFFFFF with the body at 44 of 1000
        // bytes becomes 956.
        if (size > wav.size() - body)
            size = wav.size() - body;
        if (std::memcmp(head, "fmt ", 4) == 0 && size >= 16) {
            const uint8_t* p = &wav[body];
            f.tag = base_read_le16(p);
            f.channels = base_read_le16(p + 2);
            f.rate = base_read_le32(p + 4);
            f.bits = base_read_le16(p + 14);
            // The extensible format keeps its real tag in the first two bytes of the sub-format
            // GUID, 24 bytes into the chunk.
            if (f.tag == kFormatExtensible && size >= 26)
                f.tag = base_read_le16(p + 24);
        } else if (std::memcmp(head, "data", 4) == 0) {
            f.have_data = true;
            f.data_offset = body;
            f.data_size = size;
        }
        // Chunks are padded to even length: a 5-byte body takes 8 + 5 + 1 = 14 bytes. The pad may
        // be absent at the file's end, which ends the walk.
        const size_t step = 8 + size + (size & 1);
        if (step > wav.size() - at)
            break;
        at += step;
    }
}

// Whether the converter takes the format; false with why, naming what is wrong with the
// file. A damaged file is told apart from a format that is taken nowhere.
bool format_taken(const WavFormat& f, std::string& why)
{
    const bool pcm = f.tag == kFormatPcm && (f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32);
    const bool flt = f.tag == kFormatFloat && f.bits == 32;
    if (f.tag == 0) {
        why = "damaged WAV file: no format chunk";
    } else if (!f.have_data) {
        why = "damaged WAV file: no data chunk";
    } else if (!pcm && !flt) {
        const char* kind = f.tag == kFormatPcm ? "PCM" : f.tag == kFormatFloat ? "float" : "compressed";
        why = "unsupported WAV format: " + std::string(kind) + " of " + std::to_string(f.bits) + " bits (use " +
            kTaken + ")";
    } else if (f.channels < 1) {
        // Also keeps frames_of from dividing by zero; the bit depth was settled by the test
        // before.
        why = "damaged WAV file: no channels";
    } else if (f.rate < 1000) {
        // The lower limit bounds the growth to under 8 output samples per input frame.
        why = "unsupported WAV format: " + std::to_string(f.rate) + " Hz (use 1000 Hz or more)";
    } else {
        return true;
    }
    return false;
}

// One sample scaled so that full range is -1 to 1; float samples may lie outside it and are
// limited only at output.
double sample_at(const uint8_t* p, const WavFormat& f)
{
    switch (f.bits) {
    // 8-bit WAV samples are unsigned with silence at 128: 0 gives -1, 128 gives 0.
    case 8: return (double(p[0]) - 128.0) / 128.0;
    case 16: return double(int16_t(base_read_le16(p))) / 32768.0;
    // The three bytes go to the top of a 32-bit word so that their sign bit becomes its own: 00 00
    // 80 gives -1.
    case 24: return double(int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24)) / 2147483648.0;
    default:
        if (f.tag == kFormatFloat) {
            float v;
            const uint32_t word = base_read_le32(p);
            std::memcpy(&v, &word, sizeof v);
            return double(v);
        }
        return double(int32_t(base_read_le32(p))) / 2147483648.0;
    }
}

// The format of a WAV the converter takes; kModError with why for any other file.
ModStatus read_format(const std::vector<uint8_t>& wav, WavFormat& f, std::string& why)
{
    if (wav.size() < 12 || std::memcmp(wav.data(), "RIFF", 4) != 0 || std::memcmp(wav.data() + 8, "WAVE", 4) != 0) {
        why = "not a WAV file";
        return kModError;
    }
    // 12 bytes of RIFF header and 8 of a chunk head; anything shorter ends as a file with no
    // format chunk.
    if (wav.size() >= 20)
        walk_chunks(wav, f);
    return format_taken(f, why) ? kModOk : kModError;
}

// A partial frame at the end is dropped: 1003 bytes of 16-bit stereo make 250 frames.
size_t frames_of(const WavFormat& f) { return f.data_size / (size_t(f.bits / 8) * f.channels); }

// Rounded down: 44100 frames at 44100 Hz give 7914 samples, 5 frames give none.
size_t voice_samples(const WavFormat& f)
{
    return size_t(std::floor(double(frames_of(f)) * kVoiceRate / double(f.rate)));
}

} // namespace

size_t mod_wav_converted_size(const std::vector<uint8_t>& wav)
{
    WavFormat f;
    std::string unused;
    return read_format(wav, f, unused) == 0 ? voice_samples(f) * 2 : 0;
}

ModStatus mod_convert_wav(const std::vector<uint8_t>& wav, std::vector<uint8_t>& out, std::string& why)
{
    out.clear();
    WavFormat f;
    if (read_format(wav, f, why) != 0)
        return kModError;
    const size_t bytes_per_sample = f.bits / 8;
    const size_t frame_bytes = bytes_per_sample * f.channels;
    const size_t frames = frames_of(f);
    // Must come before the resampling, where frames - 1 would wrap for 0.
    if (frames == 0) {
        why = "no sound in the file; nothing to apply";
        return kModNote;
    }
    std::vector<float> mono(frames);
    for (size_t i = 0; i < frames; ++i) {
        const uint8_t* frame = &wav[f.data_offset + i * frame_bytes];
        double sum = 0;
        for (size_t c = 0; c < f.channels; ++c)
            sum += sample_at(frame + c * bytes_per_sample, f);
        mono[i] = float(sum / f.channels);
    }
    const size_t length = voice_samples(f);
    out.resize(length * 2);
    for (size_t i = 0; i < length; ++i) {
        // Place of output sample i among the input frames: at 44100 Hz sample 1 falls at 5.572,
        // between frames 5 and 6.
        const double p = double(i) * double(f.rate) / kVoiceRate;
        const size_t k = size_t(std::floor(p));
        // The last frame is held past the end: with 1000 frames at 1000 Hz, sample 7913 falls at
        // 999.87 and frame 1000 doesn't exist.
        const double a = mono[std::min(k, frames - 1)];
        const double b = mono[std::min(k + 1, frames - 1)];
        // Full scale 1.0 becomes 32768, one more than 16 bits hold, so the value is clamped before
        // the cast.
        const double v = base_clamp16_real(std::nearbyint((a + (b - a) * (p - double(k))) * 32768.0));
        base_write_le16(&out[2 * i], uint16_t(int16_t(v)));
    }
    // Reached by a file that has frames, but too few for one output sample.
    if (out.empty())
        why = "no sound in the file; nothing to apply";
    return out.empty() ? kModNote : kModOk;
}
