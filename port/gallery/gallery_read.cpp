// The gallery's readers: whole files and archive entries out of a raw disc image, TIM
// pictures, XA audio of one channel, the name voice's clips and sound-bank samples. All
// of them are tolerant: what can't be read gives an empty result or false, and the
// builder leaves the item out.
#include "port/gallery/gallery.h"

#include "codec/napk.h"
#include "codec/tim.h"
#include "base/malloced.h"
#include "port/host/iso9660.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr uint64_t kSectorUser = 2048;
constexpr long kRawSector = 2352;
constexpr uint32_t kMaxXaSector = 199999;
constexpr int kXaChannel = 28;
constexpr int kVoiceRate = 7914;
constexpr int kVoiceGap = 5276;
constexpr uint32_t kMaxVoiceLines = 638;
constexpr int kBankRate = 22050;

uint32_t u32_at(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t {p[3]} << 24; }
uint16_t u16_at(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The prediction filters of both ADPCM codings; numbers 5 to 7 use the first.
const int kFilters[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};

struct AdpcmHistory {
    int32_t s1 = 0;
    int32_t s2 = 0;
};

// One 4-bit sample: the nibble scaled by the shift (applied as it is, 13 to 15 included)
// plus the prediction, clamped before it becomes history.
int16_t adpcm_sample(int nibble, int shift, int filter, AdpcmHistory& h)
{
    const int* k = kFilters[filter <= 4 ? filter : 0];
    const int32_t raw = static_cast<int16_t>(static_cast<uint16_t>(nibble << 12));
    int32_t v = (raw >> shift) + ((h.s1 * k[0] + h.s2 * k[1] + 32) >> 6);
    v = std::clamp<int32_t>(v, -32768, 32767);
    h.s2 = h.s1;
    h.s1 = v;
    return static_cast<int16_t>(v);
}

// The n bytes of archive entry slot `index`, located through the table in the program.
bool entry_span(const GalleryBytes& exe, uint32_t table, uint64_t archive_size, uint32_t index, uint64_t* start,
                uint32_t* size)
{
    const uint64_t e = gallery_exe_offset(table) + 8ull * index;
    if (e + 8 > exe.size())
        return false;
    const uint64_t s = u32_at(&exe[e]);
    const uint32_t n = u32_at(&exe[e + 4]);
    if (n == 0 || archive_size < s * kSectorUser + n)
        return false;
    *start = s * kSectorUser;
    *size = n;
    return true;
}

void decode_xa_sector(const uint8_t* sector, bool stereo, AdpcmHistory h[2], std::vector<int16_t> out[2])
{
    for (int g = 0; g < 18; g++) {
        const uint8_t* group = sector + 24 + 128 * g;
        for (int u = 0; u < 8; u++) {
            const int param = group[4 + u];
            const int ch = stereo ? (u & 1) : 0;
            for (int j = 0; j < 28; j++) {
                const uint8_t byte = group[16 + (u >> 1) + 4 * j];
                const int nibble = (u & 1) ? byte >> 4 : byte & 0xF;
                out[ch].push_back(adpcm_sample(nibble, param & 0xF, (param >> 4) & 7, h[ch]));
            }
        }
    }
}

} // namespace

GalleryBytes disc_file_read(std::FILE* image, const char* name)
{
    uint32_t lba = 0, size = 0;
    if (!image || iso_find_file(image, name, &lba, &size) != 0)
        return {};
    Malloced data(iso_read_extent(image, lba, size));
    if (!data)
        return {};
    return GalleryBytes(data.get(), data.get() + size);
}

GalleryBytes exe_entry_read(const GalleryBytes& exe, uint32_t table, const GalleryBytes& archive, uint32_t index)
{
    uint64_t start = 0;
    uint32_t size = 0;
    if (!entry_span(exe, table, archive.size(), index, &start, &size))
        return {};
    return GalleryBytes(archive.begin() + static_cast<ptrdiff_t>(start),
                        archive.begin() + static_cast<ptrdiff_t>(start + size));
}

GalleryBytes entry_unpack(const GalleryBytes& entry)
{
    if (!napk_is_packed(entry.data(), entry.size()))
        return entry;
    size_t n = 0;
    Malloced data(napk_unpack(entry.data(), entry.size(), &n));
    if (!data)
        return {};
    return GalleryBytes(data.get(), data.get() + n);
}

bool tim_to_picture(const GalleryBytes& entry, GalleryItem& item)
{
    TimInfo info;
    if (!tim_parse(entry.data(), entry.size(), &info))
        return false;
    Malloced rgba(tim_to_rgba(entry.data(), entry.size(), &info, 0));
    if (!rgba)
        return false;
    item.width = info.width;
    item.height = info.height;
    const size_t bytes = static_cast<size_t>(info.width) * static_cast<size_t>(info.height) * 4;
    item.frames.emplace_back(rgba.get(), rgba.get() + bytes);
    return true;
}

int xa_name_match(const char* name, uint32_t lba, uint32_t size, void* user)
{
    XaFileMatch* m = static_cast<XaFileMatch*>(user);
    if (m->lba == 0 && std::strcmp(name, m->name) == 0) {
        m->lba = lba;
        m->size = size;
    }
    return 0;
}

bool xa_channel_read(std::FILE* image, GalleryItem& item)
{
    XaFileMatch match {"VORL13.XA"};
    if (!image)
        return false;
    iso_walk_dir(image, "XA", xa_name_match, &match);
    if (match.lba == 0)
        return false;
    const uint64_t sectors = (uint64_t {match.size} + kSectorUser - 1) / kSectorUser;
    AdpcmHistory history[2];
    std::vector<int16_t> channel[2];
    uint8_t sector[kRawSector];
    bool stereo = false;
    for (uint64_t k = 0; k < sectors && k <= kMaxXaSector; k++) {
        const uint64_t at = (match.lba + k) * static_cast<uint64_t>(kRawSector);
        if (fseeko(image, static_cast<off_t>(at), SEEK_SET) != 0 ||
            std::fread(sector, 1, kRawSector, image) != kRawSector)
            break;
        if (sector[17] != kXaChannel || !(sector[18] & 0x04))
            continue;
        stereo = sector[19] & 0x01;
        item.channels = stereo ? 2 : 1;
        item.rate = (sector[19] & 0x04) ? 18900 : 37800;
        decode_xa_sector(sector, stereo, history, channel);
    }
    if (channel[0].empty())
        return false;
    if (!stereo) {
        item.samples = std::move(channel[0]);
        return true;
    }
    const size_t frames = std::min(channel[0].size(), channel[1].size());
    item.samples.resize(2 * frames);
    for (size_t i = 0; i < frames; i++) {
        item.samples[2 * i] = channel[0][i];
        item.samples[2 * i + 1] = channel[1][i];
    }
    return true;
}

bool voice_clip_build(const GalleryBytes& exe, const GalleryBytes& bin, const GalleryBytes& voice,
                      const std::vector<std::string>& names, GalleryItem& item)
{
    item.rate = kVoiceRate;
    const GalleryBytes text = entry_unpack(exe_entry_read(exe, kGalleryBinTable, bin, 20));
    std::vector<std::string> lines;
    std::string line;
    for (uint8_t c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line.push_back(static_cast<char>(c));
        }
    }
    for (const std::string& name : names) {
        for (uint32_t j = 0; j < lines.size() && j <= kMaxVoiceLines; j++) {
            if (lines[j] != name)
                continue;
            uint64_t start = 0;
            uint32_t size = 0;
            if (!entry_span(exe, kGalleryVoiceTable, voice.size(), j, &start, &size))
                continue;
            for (uint64_t b = start; b + 1 < start + size; b += 2)
                item.samples.push_back(static_cast<int16_t>(u16_at(&voice[b])));
            item.samples.insert(item.samples.end(), kVoiceGap, 0);
        }
    }
    return !item.samples.empty();
}

bool vab_sample_read(const GalleryBytes& exe, const GalleryBytes& snd, int m, GalleryItem& item)
{
    const GalleryBytes header = exe_entry_read(exe, kGallerySndTable, snd, 0);
    const GalleryBytes data = exe_entry_read(exe, kGallerySndTable, snd, 1);
    if (header.size() < 2080 || std::memcmp(header.data(), "pBAV", 4) != 0)
        return false;
    uint64_t programs = 0;
    for (int slot = 0; slot < 128; slot++)
        programs += header[32 + 16 * slot] != 0;
    const uint64_t table = 2080 + 512 * programs;
    if (header.size() < 2592 + 512 * programs || m < 1 || m > 255)
        return false;
    auto entry = [&](int k) -> uint64_t {
        const uint64_t at = table + 2ull * k;
        return at + 2 <= header.size() ? u16_at(&header[at]) : 0;
    };
    uint64_t offset = 0;
    for (int k = 0; k < m; k++)
        offset += 8 * entry(k);
    const uint64_t size = 8 * entry(m);
    if (table + 2ull * m + 2 > header.size() || size == 0 || data.size() < offset + size)
        return false;
    AdpcmHistory h;
    std::vector<int16_t> out;
    for (uint64_t b = offset; b + 16 <= offset + size; b += 16) {
        const int shift = data[b] & 0xF, filter = (data[b] >> 4) & 7;
        for (int j = 0; j < 28; j++) {
            const uint8_t byte = data[b + 2 + j / 2];
            out.push_back(adpcm_sample((j & 1) ? byte >> 4 : byte & 0xF, shift, filter, h));
        }
    }
    if (out.empty())
        return false;
    item.samples = std::move(out);
    item.rate = kBankRate;
    return true;
}
