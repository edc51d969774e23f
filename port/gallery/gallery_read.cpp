// The gallery's readers: whole files and archive entries out of a raw disc image, TIM
// pictures, XA audio of one channel, the name voice's clips and sound-bank samples. All
// of them are tolerant: what can't be read gives an empty result or false, and the
// builder leaves the item out.
#include "port/gallery/gallery.h"

#include "base/byte_order.h"
#include "codec/napk.h"
#include "codec/tim.h"
#include "base/malloced.h"
#include "base/sector.h"
#include "console/spu/spu_adpcm.h"
#include "console/xa/xa.h"
#include "port/discs/iso9660.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// The highest sector index read, so a damaged directory size can't make the scan go on beyond
// 200,000 sectors.
constexpr uint32_t kMaxXaSector = 199999;
constexpr int kXaChannel = 28;
constexpr int kVoiceRate = 7914;
// Silence after each clip, in samples: 5276 / 7914 is two thirds of a second.
constexpr int kVoiceGap = 5276;
// The last line number looked at, counted from 0, so up to 639 lines are searched.
constexpr uint32_t kMaxVoiceLines = 638;
constexpr int kBankRate = 22050;

// The n bytes of archive entry slot `index`, located through the table in the program.
bool entry_span(const GameProgram& program, uint32_t table, uint64_t archive_size, uint32_t index, uint64_t* start,
                uint32_t* size)
{
    // Each row has 8 bytes, a start sector and a size in bytes. The sum is done in 64 bits so that
    // a large index can't wrap round to a valid address.
    const uint64_t row = uint64_t {table} + 8ull * index;
    size_t at = 0;
    if (row > UINT32_MAX || !game_program_offset(program, static_cast<uint32_t>(row), 8, &at))
        return false;
    const uint64_t s = base_read_le32(&program.file[at]);
    const uint32_t n = base_read_le32(&program.file[at + 4]);
    if (n == 0 || archive_size < s * kSectorDataSize + n)
        return false;
    *start = s * kSectorDataSize;
    *size = n;
    return true;
}

// One sector through the console's XA decoder, each channel's samples to its own list;
// the sector's format.
XaFormat decode_xa_sector(XaDecoder& decoder, const uint8_t* sector, std::vector<int16_t> out[2])
{
    int16_t samples[XA_MAX_SECTOR_SAMPLES];
    XaFormat f {};
    const int frames = vorl_xa_decode_sector(&decoder, sector, samples, &f);
    for (int i = 0; i < frames; i++) {
        if (f.channels == 2) {
            out[0].push_back(samples[2 * i]);
            out[1].push_back(samples[2 * i + 1]);
        } else {
            out[0].push_back(samples[i]);
        }
    }
    return f;
}

} // namespace

// Returns a copy of the whole file. A null image, a missing file and a failed read all give an
// empty result, so callers can pass it on untested.
GalleryBytes disc_file_read(std::FILE* image, const char* name)
{
    uint32_t lba = 0, size = 0;
    // The gallery leaves out what it can't read, so the reason goes unsaid.
    std::string why;
    if (!image || !iso_find_file(image, name, &lba, &size, why))
        return {};
    // The reader hands over a C allocation. Malloced holds it, so it is released even if copying
    // it into the vector throws.
    Malloced data(iso_read_extent(image, lba, size, why));
    if (!data)
        return {};
    return GalleryBytes(data.get(), data.get() + size);
}

GalleryBytes exe_entry_read(const GameProgram& program, uint32_t table, const GalleryBytes& archive, uint32_t index)
{
    uint64_t start = 0;
    uint32_t size = 0;
    if (!entry_span(program, table, archive.size(), index, &start, &size))
        return {};
    return GalleryBytes(archive.begin() + static_cast<ptrdiff_t>(start),
                        archive.begin() + static_cast<ptrdiff_t>(start + size));
}

// An entry that isn't packed comes back unchanged, while a packed one that won't unpack comes back
// empty. Callers needn't know which kind they have.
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

// Appends one RGBA frame and sets the size. On failure the item is left untouched.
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
    // Widened before multiplying, so the product isn't formed in int.
    const size_t bytes = static_cast<size_t>(info.width) * static_cast<size_t>(info.height) * 4;
    item.frames.emplace_back(rgba.get(), rgba.get() + bytes);
    return true;
}

// Called for the directory's files, with `user` pointing to the XaFileMatch of xa_channel_read. An
// lba of 0 means not found yet, so the first match stays and later ones are ignored.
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
    std::string why;
    iso_walk_dir(image, "XA", xa_name_match, &match, why);
    if (match.lba == 0)
        return false;
    const uint64_t sectors = base_sector_count(match.size);
    XaDecoder decoder;
    // Reset once for the whole channel, not per sector, because each sector continues the
    // prediction of the one before.
    vorl_xa_decoder_reset(&decoder);
    std::vector<int16_t> channel[2];
    uint8_t sector[kRawSectorSize];
    bool stereo = false;
    for (uint64_t k = 0; k < sectors && k <= kMaxXaSector; k++) {
        // An unreadable sector ends the scan, and the audio collected up to there is still used.
        if (!base_sector_read(image, match.lba + k, kRawSectorSize, sector, sizeof sector))
            break;
        // Byte 17 of a raw sector is the channel number in its subheader. The file interleaves
        // several channels, and sectors of other channels must not reach the decoder, or they
        // would spoil its prediction.
        if (sector[17] != kXaChannel || !vorl_xa_is_audio_sector(sector))
            continue;
        const XaFormat f = decode_xa_sector(decoder, sector, channel);
        stereo = f.channels == 2;
        item.channels = f.channels;
        item.rate = f.sample_rate;
    }
    if (channel[0].empty())
        return false;
    if (!stereo) {
        item.samples = std::move(channel[0]);
        return true;
    }
    // Interleaves left and right, stopping at the shorter list so that both are read within
    // bounds.
    const size_t frames = std::min(channel[0].size(), channel[1].size());
    item.samples.resize(2 * frames);
    for (size_t i = 0; i < frames; i++) {
        item.samples[2 * i] = channel[0][i];
        item.samples[2 * i + 1] = channel[1][i];
    }
    return true;
}

bool voice_clip_build(const GameProgram& program, const GalleryBytes& bin, const GalleryBytes& voice,
                      const std::vector<std::string>& names, GalleryItem& item)
{
    item.rate = kVoiceRate;
    const GalleryBytes text = entry_unpack(exe_entry_read(program, kGalleryBinTable, bin, 20));
    std::vector<std::string> lines;
    std::string line;
    for (uint8_t c : text) {
        if (c == '\n') {
            lines.push_back(line);
            // Lines are kept even when empty, because dropping one would shift the numbers of all
            // the lines after it.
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
            if (!entry_span(program, kGalleryVoiceTable, voice.size(), j, &start, &size))
                continue;
            // The clip is plain 16-bit little-endian samples. An odd last byte is ignored.
            for (uint64_t b = start; b + 1 < start + size; b += 2)
                item.samples.push_back(static_cast<int16_t>(base_read_le16(&voice[b])));
            item.samples.insert(item.samples.end(), kVoiceGap, 0);
        }
    }
    return !item.samples.empty();
}

// Takes sample `m`, counted from 1, out of the sound bank. Its place isn't stored but follows from
// the sizes of all the samples before it.
bool vab_sample_read(const GameProgram& program, const GalleryBytes& snd, int m, GalleryItem& item)
{
    const GalleryBytes header = exe_entry_read(program, kGallerySndTable, snd, 0);
    const GalleryBytes data = exe_entry_read(program, kGallerySndTable, snd, 1);
    if (header.size() < 2080 || std::memcmp(header.data(), "pBAV", 4) != 0)
        return false;
    uint64_t programs = 0;
    for (int slot = 0; slot < 128; slot++)
        programs += header[32 + 16 * slot] != 0;
    // The size table follows 32 + 128 * 16 = 2080 header bytes and 512 bytes for each used
    // program. With 3 used programs it starts at 3616.
    const uint64_t table = 2080 + 512 * programs;
    if (header.size() < 2592 + 512 * programs || m < 1 || m > 255)
        return false;
    auto entry = [&](int k) -> uint64_t {
        const uint64_t at = table + 2ull * k;
        return at + 2 <= header.size() ? base_read_le16(&header[at]) : 0;
    };
    // Sizes are stored in units of 8 bytes. With entries 0, 100 and 50, sample 2 starts at byte
    // 800 and has 400 bytes, which makes 25 blocks of 16 bytes and 700 output samples.
    uint64_t offset = 0;
    for (int k = 0; k < m; k++)
        offset += 8 * entry(k);
    const uint64_t size = 8 * entry(m);
    if (table + 2ull * m + 2 > header.size() || size == 0 || data.size() < offset + size)
        return false;
    // Each block is predicted from the last two samples of the one before, so the history starts
    // at zero and is carried through the loop.
    int16_t history[2] = {0, 0};
    std::vector<int16_t> out;
    for (uint64_t b = offset; b + 16 <= offset + size; b += 16) {
        int16_t block[28];
        vorl_snd_adpcm_decode_block(&data[b], block, history);
        out.insert(out.end(), block, block + 28);
    }
    if (out.empty())
        return false;
    item.samples = std::move(out);
    item.rate = kBankRate;
    return true;
}
