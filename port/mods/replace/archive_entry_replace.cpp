// A mod's file for an archive entry, turned into the bytes the entry gets on the disc:
// converted to the entry's own format, packed when the original is packed, and never
// longer than the original, so it fits the sectors the entry already has.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/byte_order.h"
#include "base/malloced.h"
#include "codec/napk.h"
#include "port/discs/iso9660.h"
#include "port/mods/common/file_io.h"
#include "port/mods/replace/replacements.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...)
{
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

// The entry as the disc stores it (raw) and unpacked (original).
struct Original {
    Bytes raw;
    Bytes unpacked;
    bool packed = false;
};

ModStatus fetch_original(const DiscImages& images, const ArchiveInfo& archive, int32_t entry, Original& original,
                         std::string& message)
{
    const int read = mod_read_archive_entry(images, archive, entry, original.raw);
    if (read == 1) {
        message = "import disc 2 to use this";
        return kModNote;
    }
    if (read != 0) {
        message = "can't read the original from the disc";
        return kModError;
    }
    original.packed = napk_is_packed(original.raw.data(), original.raw.size());
    if (!original.packed) {
        original.unpacked = original.raw;
        return kModOk;
    }
    size_t length = 0;
    Malloced unpacked(napk_unpack(original.raw.data(), original.raw.size(), &length));
    if (!unpacked) {
        message = "the original entry is damaged on the disc";
        return kModError;
    }
    original.unpacked.assign(unpacked.get(), unpacked.get() + length);
    return kModOk;
}

ModStatus convert_picture_entry(const Original& original, const ModFilePath& path, const std::string& ext,
                                Bytes& converted, std::string& message)
{
    TimInfo tim {};
    if (!tim_parse(original.unpacked.data(), original.unpacked.size(), &tim)) {
        message = mod_looks_like_text(original.unpacked) ? "this entry isn't a picture (use .bin or .txt)"
                                                         : "this entry isn't a picture (use .bin)";
        return kModError;
    }
    converted = original.unpacked;
    return mod_convert_picture(converted, tim, path, ext, message);
}

// kModOk with `converted` unpacked, or packed already (then *packed is set: it goes to the
// disc as it is), or kModError.
ModStatus convert_raw_entry(const Original& original, const ModFilePath& path, Bytes& converted, bool* packed,
                            std::string& message)
{
    if (!file_read_all(path, kModEntryFileMaxSize, converted, message))
        return kModError;
    if (!napk_is_packed(converted.data(), converted.size()))
        return kModOk;
    size_t length = 0;
    Malloced unpacked(napk_unpack(converted.data(), converted.size(), &length));
    if (!unpacked) {
        message = "damaged napk data";
        return kModError;
    }
    if (!original.packed) {
        message = "packed, but the original entry isn't";
        return kModError;
    }
    if (length > original.unpacked.size()) {
        message = format("too big: %zu bytes unpacked, the original is %zu", length, original.unpacked.size());
        return kModError;
    }
    *packed = true;
    return kModOk;
}

// Why converted bytes of `size` can't take the original's place: an original that is
// packed takes them unpacked, one that is not takes them as they are.
std::string too_big(const Original& original, size_t size)
{
    if (original.packed)
        return format("too big: %zu bytes, the original is %zu", size, original.unpacked.size());
    const double over = (double(size) / double(original.raw.size()) - 1.0) * 100.0;
    return format("too big: %zu bytes on the disc, the original takes %zu (%.0f%% over)", size, original.raw.size(),
                  over);
}

// Packs like the original and checks that the result fits the original's sectors.
ModStatus fit_onto_disc(const Original& original, const std::string& ext, bool already_packed, const Bytes& converted,
                        Bytes& out, std::string& message)
{
    if (original.packed && !already_packed) {
        if (converted.size() > original.unpacked.size()) {
            message = too_big(original, converted.size());
            return kModError;
        }
        size_t length = 0;
        Malloced packed(napk_pack(converted.data(), converted.size(), &length));
        if (!packed) {
            message = "out of memory";
            return kModError;
        }
        out.assign(packed.get(), packed.get() + length);
    } else {
        out = converted;
    }
    if (out.size() > original.raw.size()) {
        const double over = (double(out.size()) / double(original.raw.size()) - 1.0) * 100.0;
        message = format("too big: %zu bytes on the disc, the original takes %zu (%.0f%% over)", out.size(),
                         original.raw.size(), over);
        if (ext == "png")
            message += "; fewer details or colors pack smaller";
        return kModError;
    }
    return kModOk;
}

} // namespace

ModStatus mod_convert_archive_entry(const DiscImages& images, const ArchiveInfo& archive, int32_t entry,
                                    const ModFilePath& path, const std::string& ext, std::vector<uint8_t>& out,
                                    std::string& why)
{
    // Whatever happens, nothing stale is left for the caller to apply.
    out.clear();
    const std::string before = why;
    Original original;
    const ModStatus fetched = fetch_original(images, archive, entry, original, why);
    if (fetched != kModOk)
        return fetched;

    Bytes converted;
    ModStatus status = kModOk;
    bool already_packed = false;
    if (ext == "png" || ext == "tim") {
        status = convert_picture_entry(original, path, ext, converted, why);
    } else if (ext == "wav") {
        if (std::strcmp(archive.name, "VOICE.BIN") != 0) {
            why = "WAV files replace VOICE.BIN entries only";
            return kModError;
        }
        Bytes wav;
        if (!file_read_all(path, kModEntryFileMaxSize, wav, why))
            return kModError;
        // Resampling a sound that can never fit would only cost time and memory.
        const size_t size = mod_wav_converted_size(wav);
        if (size > original.unpacked.size()) {
            why = too_big(original, size);
            return kModError;
        }
        status = mod_convert_wav(wav, converted, why);
    } else if (ext == "txt") {
        Bytes text;
        if (!file_read_all(path, kModEntryFileMaxSize, text, why))
            return kModError;
        status = mod_convert_text(text, original.unpacked, converted, why);
    } else {
        status = convert_raw_entry(original, path, converted, &already_packed, why);
    }
    if (status == kModError)
        return kModError;
    if (converted.empty()) {
        // Nothing to lay over the entry: say so, so the check and the start agree.
        if (why == before)
            why = "empty file; nothing to apply";
        return kModNote;
    }

    if (fit_onto_disc(original, ext, already_packed, converted, out, why) == kModError) {
        out.clear();
        return kModError;
    }
    if (why == before && (out == original.raw || converted == original.unpacked))
        why = "same as the original";
    return status;
}

int mod_read_archive_entry(const DiscImages& images, const ArchiveInfo& archive, int32_t entry,
                           std::vector<uint8_t>& raw)
{
    std::FILE* disc = archive.on_disc1 ? images.disc[0] : images.disc[1];
    if (!disc)
        return archive.on_disc1 ? 2 : 1;
    size_t at = 0;
    if (entry < 0 || uint32_t(entry) >= archive.entry_count ||
        !game_program_offset(images.program, archive.table_address, 8 * uint64_t(entry) + 8, &at))
        return 2;
    at += 8 * size_t(entry);
    const uint32_t sector = base_read_le32(&images.program.file[at]);
    const uint32_t size = base_read_le32(&images.program.file[at + 4]);
    uint32_t archive_lba = 0, archive_size = 0;
    std::string why; // the result 2 is what the caller words
    if (size == 0 || !iso_find_file(disc, archive.name, &archive_lba, &archive_size, why))
        return 2;
    Malloced bytes(iso_read_extent(disc, archive_lba + sector, size, why));
    if (!bytes)
        return 2;
    raw.assign(bytes.get(), bytes.get() + size);
    return 0;
}

bool mod_looks_like_text(const std::vector<uint8_t>& bytes)
{
    if (bytes.size() < 4)
        return false;
    bool line_break = false;
    for (uint8_t b : bytes) {
        if (b == '\n' || b == '\r')
            line_break = true;
        else if (b != '\t' && (b < 0x20 || b > 0x7E))
            return false;
    }
    return line_break;
}
