// Fuzz target: a mod's file for an archive entry (PNG, TIM, WAV, text or raw and napk
// bytes) turned into the entry's bytes against the originals of the synthetic game
// discs, and the picture and text conversions on originals of every depth and line break.
// Input: one byte picking the target, then the file. The conversions read a path, so the
// file goes to an in-memory file named through /proc.
#include "tests/support/fuzz_target.h"
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/tim.h"
#include "port/mods/replace/replacements.h"
#include "tests/fixtures/game_discs.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct EntryTarget {
    const char* archive;
    int entry;
    const char* ext;
};

// Entries of each kind the discs hold: a picture, a packed picture, texts of both discs,
// raw bytes, a voice clip.
constexpr EntryTarget kEntries[] = {
    {"SITEA.BIN", 631, "png"}, {"SITEA.BIN", 631, "tim"}, {"SITEA.BIN", 632, "png"}, {"SITEA.BIN", 632, "tim"},
    {"SITEA.BIN", 632, "bin"}, {"SITEA.BIN", 20, "bin"},  {"SITEA.BIN", 10, "txt"},  {"SITEB.BIN", 7, "txt"},
    {"VOICE.BIN", 5, "wav"},   {"SITEA.BIN", 20, "png"},
};

void put16(Bytes& b, unsigned v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void put32(Bytes& b, uint32_t v) { put16(b, v & 0xFFFF), put16(b, v >> 16); }

// A TIM of that depth (4, 8 or 16 bits) and size, its palette and pixels counting up.
Bytes hand_tim(int depth, int width, int height)
{
    Bytes t;
    put32(t, 0x10);
    const int colours = depth == 4 ? 16 : depth == 8 ? 256 : 0;
    put32(t, (depth == 4 ? 0 : depth == 8 ? 1 : 2) | (colours ? 8 : 0));
    if (colours) {
        put32(t, uint32_t(12 + colours * 2));
        put16(t, 0), put16(t, 480), put16(t, unsigned(colours)), put16(t, 1);
        for (int i = 0; i < colours; ++i)
            put16(t, unsigned(i * 0x111) & 0x7FFF);
    }
    const int halfwords = width * depth / 16;
    put32(t, uint32_t(12 + halfwords * height * 2));
    put16(t, 640), put16(t, 0), put16(t, unsigned(halfwords)), put16(t, unsigned(height));
    for (int i = 0; i < halfwords * height; ++i)
        put16(t, unsigned(i * 37));
    return t;
}

const game_discs::Discs* g_discs = nullptr;
DiscImages* g_images = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_discs = new game_discs::Discs();
    g_images = new DiscImages;
    std::string why;
    if (!disc_images_open(*g_images, g_discs->image(1).c_str(), g_discs->image(2).c_str(), why))
        __builtin_trap();
    // The discs' folder goes with the run.
    std::atexit([] {
        delete g_images;
        delete g_discs;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t pick = data[0];
    static const int fd = memfd_create("mod-file", 0);
    static const ModFilePath path {"/", "proc/self/fd/" + std::to_string(fd)};
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data + 1, size - 1, 0) != ssize_t(size - 1))
        return 0;
    std::string message;
    Bytes out;
    const size_t entries = sizeof kEntries / sizeof kEntries[0];
    if (pick < 128) {
        const EntryTarget& t = kEntries[pick % entries];
        const int status = mod_convert_archive_entry(*g_images, *archive_find(t.archive), t.entry, path, t.ext, out,
                                                     message);
        // A refusal says why and leaves nothing to apply.
        if (status == 2 && (message.empty() || !out.empty()))
            __builtin_trap();
    } else if (pick < 224) {
        static const Bytes originals[] = {hand_tim(4, 16, 4), hand_tim(8, 8, 3), hand_tim(16, 5, 2),
                                          hand_tim(4, 4, 1)};
        const Bytes& original = originals[pick % 4];
        TimInfo tim {};
        if (!tim_parse(original.data(), original.size(), &tim))
            __builtin_trap();
        Bytes copy = original;
        mod_convert_picture(copy, tim, path, (pick & 8) ? "png" : "tim", message);
        if (copy.size() != original.size())
            __builtin_trap();
    } else {
        // Text: the original's line breaks from the pick, the mod's text after it.
        static const Bytes originals[] = {{'A', '\r', '\n', 'B', '\r', '\n'}, {'A', '\n', 'B', '\n'},
                                          {'A', '\r', 'B', '\r'}, {'A', 'B', 'C', 'D'}};
        const Bytes text(data + 1, data + size);
        mod_convert_text(text, originals[pick % 4], out, message);
        (void)mod_looks_like_text(text);
    }
    return 0;
}
