#include "port/discs/disc_import.h"

#include "base/data_file.h"
#include "base/fd_io.h"
#include "base/owned_file.h"
#include "base/sector.h"
#include "port/host/data_dir.h"
#include "port/discs/iso9660.h"
#include "codec/sha1.h"

#include <SDL.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#ifndef VORL_RETAIL_SHA1_DISC1
#define VORL_RETAIL_SHA1_DISC1 ""
#endif
#ifndef VORL_RETAIL_SHA1_DISC2
#define VORL_RETAIL_SHA1_DISC2 ""
#endif

namespace {

// The last address a CD's minute:second:frame form can name (99:59:74), so the most any
// disc holds.
constexpr long long kLargestCdSectors = 100LL * 60 * 75;

// Lowercase 40-digit form of a configured digest; empty when it isn't one.
std::string normalise_digest(const char* text)
{
    std::string d = text ? text : "";
    if (d.size() != 40)
        return {};
    for (char& c : d) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return {};
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return d;
}

std::string g_expected[2] = {normalise_digest(VORL_RETAIL_SHA1_DISC1), normalise_digest(VORL_RETAIL_SHA1_DISC2)};

struct ImportArgs {
    ImportJob* job;
    char path[kDiscPathSize];
    char folder[kDiscPathSize];
    std::string expected[2];
};

void say(ImportJob* job, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void say(ImportJob* job, const char* fmt, ...)
{
    // Room for two paths and the words around them: a message is never cut.
    char text[2 * kDiscPathSize + 256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    job->message = text;
}

// Copies the image into dst while hashing it. On failure the message is set and false
// returned.
bool copy_and_hash(ImportJob* job, int src, long long size, int dst, uint8_t digest[20])
{
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kImportBlockSize]);
    Sha1 sha;
    sha1_init(&sha);
    long long copied = 0;
    bool ok = block != nullptr;
    if (!block)
        say(job, "Not enough memory to copy the image");
    while (ok && copied < size) {
        if (job->stop.load(std::memory_order_relaxed)) {
            say(job, "Stopped before the image was copied whole; nothing was imported");
            return false;
        }
        const size_t want = size_t(std::min<long long>(kImportBlockSize, size - copied));
        const ssize_t n = read_full(src, block.get(), want);
        if (n <= 0)
            break;
        sha1_update(&sha, block.get(), size_t(n));
        if (!write_full(dst, block.get(), size_t(n))) {
            say(job, "Disk full while copying");
            ok = false;
            break;
        }
        copied += n;
        job->progress.store(float(double(copied) / double(size)), std::memory_order_relaxed);
    }
    if (ok && copied != size) {
        say(job, "Read error while copying");
        ok = false;
    }
    if (!ok)
        return false;
    sha1_final(&sha, digest);
    return true;
}

// Where ISO 9660 puts its first volume descriptor.
constexpr long long kVolumeDescriptorSector = 16;

// Whether the file begins as raw CD sectors do, with the 12 sync bytes.
bool starts_raw(int fd)
{
    static const uint8_t sync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    uint8_t head[sizeof sync];
    return ::pread(fd, head, sizeof head, 0) == ssize_t(sizeof head) && std::memcmp(head, sync, sizeof sync) == 0;
}

// The sector count the image's ISO descriptor declares; false when it has none, which
// leaves the length alone to judge, so the reason is not told.
bool volume_of(int fd, uint32_t* sectors)
{
    // A second descriptor shares the file's place, which the caller reads on from.
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    const int own = ::dup(fd);
    std::FILE* f = own >= 0 ? ::fdopen(own, "rb") : nullptr;
    if (!f) {
        if (own >= 0)
            ::close(own);
        return false;
    }
    std::string why;
    const bool known = iso_volume_sectors(f, sectors, why);
    std::fclose(f);
    return ::lseek(fd, at, SEEK_SET) == at && known;
}

// Whether a raw image of `size` bytes, open as `fd`, holds the whole disc, as the import
// judges a dump; false when it is cut short, with why the words that follow "cut short"
// (": it holds 425 sectors, its volume takes 600"). An image of another format counts as
// whole here: it is refused as such.
bool raw_image_whole(int fd, long long size, std::string& why)
{
    if (!starts_raw(fd))
        return true;
    char text[160] = {};
    // An interrupted copy leaves a raw image ending inside a sector: that is a dump cut
    // short, not one of another format.
    const long long sectors = size / kRawSectorSize;
    uint32_t volume = 0;
    if (size % kRawSectorSize != 0)
        std::snprintf(text, sizeof text,
                      " at %lld bytes: a raw image whose length isn't a whole number of 2352-byte sectors", size);
    else if (sectors <= kVolumeDescriptorSector)
        std::snprintf(text, sizeof text, ": it holds %lld sectors, too few to reach its volume descriptor", sectors);
    else if (volume_of(fd, &volume) && uint64_t(sectors) < volume)
        std::snprintf(text, sizeof text, ": it holds %lld sectors, its volume takes %u", sectors, volume);
    else
        return true;
    why = text;
    return false;
}

// The same for the image at the path, for the copy judged once more after it is made.
bool raw_image_whole_at(const std::string& path, long long size, std::string& why)
{
    VorlFd fd(vorl_open_data_file(path.c_str()));
    return !fd.ok() || raw_image_whole(fd.get(), size, why);
}

} // namespace

bool disc_image_whole(const char* path, int disc, std::string& why)
{
    VorlFd fd(vorl_open_data_file(path));
    struct stat st {};
    std::string shortfall;
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || raw_image_whole(fd.get(), st.st_size, shortfall))
        return true;
    char text[512];
    std::snprintf(text, sizeof text,
                  "the disc %d image %s is cut short%s; the game can't read it. Import disc %d again "
                  "(vorl --import disc%d.cue, or Add disc... in the launcher).",
                  disc, path, shortfall.c_str(), disc, disc);
    why = text;
    return false;
}

DiscsVerdict discs_verdict(const char* folder)
{
    DiscsVerdict v;
    char path[kDiscPathSize];
    for (int disc = 1; disc <= 2 && v.disc == 0; ++disc) {
        if (!disc_image_path(folder, disc, path, sizeof path)) {
            // Disc 2 is only needed at Site B: the game starts without it.
            if (disc == 1) {
                v = {1, true,
                     "disc 1 is not imported; import it (vorl --import disc1.cue, or Add disc... in the launcher).",
                     "Import disc 1 to play. Disc 2 is needed for Site B."};
            }
            continue;
        }
        std::string why;
        if (!disc_image_whole(path, disc, why))
            v = {disc, false, std::move(why),
                 "Disc " + std::to_string(disc) + " is cut short: import it again (see Discs above)."};
    }
    return v;
}

namespace {

// The import itself; returns the final state (2 or 3). Every field but state is set here.
JobState run_import(ImportJob* job, const ImportArgs& a)
{
    char image[kDiscPathSize];
    if (!disc_path_resolve(a.path, image, sizeof image, job->message))
        return kJobFailed;

    // A FIFO or device given as the image must be refused, not waited on.
    VorlFd src(vorl_open_data_file(image));
    const bool not_regular = !src.ok() && (errno == EISDIR || errno == EINVAL);
    struct stat st {};
    if (!not_regular && (!src.ok() || ::fstat(src.get(), &st) != 0)) {
        say(job, "Can't open %s: %s", image, errno == ENOENT ? "no such file" : std::strerror(errno));
        return kJobFailed;
    }
    const long long size = st.st_size;
    std::string shortfall;
    if (!not_regular && !raw_image_whole(src.get(), size, shortfall)) {
        say(job, "The image is cut short%s. Dump the whole disc again.", shortfall.c_str());
        return kJobFailed;
    }
    if (not_regular || size <= 0 || size % kRawSectorSize != 0) {
        say(job, "Not a raw (2352-byte sector) image. Dump in Redump format (BIN/CUE).");
        return kJobFailed;
    }
    // Judged before the copy: a sparse file of any length would otherwise become as
    // many bytes of real disk.
    if (size / kRawSectorSize > kLargestCdSectors) {
        say(job, "The image holds %lld sectors; no CD holds more than %lld. Choose the disc's own image.",
            size / kRawSectorSize, kLargestCdSectors);
        return kJobFailed;
    }

    // The data folder followed directly by the name: with an empty folder this is the
    // working directory, never the file-system root.
    const char* shown_folder = a.folder[0] ? a.folder : "./";
    // A file of its own for every import, beside the disc images: two imports into one
    // folder never write into the same file, and the last one to finish wins whole.
    std::string tmp;
    VorlFd dst(open_temp_beside(std::string(a.folder) + "disc.bin", &tmp));
    if (!dst.ok()) {
        say(job, "Can't write to %s: %s", shown_folder, std::strerror(errno));
        return kJobFailed;
    }
    uint8_t digest[20];
    if (!copy_and_hash(job, src.get(), size, dst.get(), digest)) {
        dst.close();
        std::remove(tmp.c_str());
        return kJobFailed;
    }
    src.close();
    sha1_hex(digest, job->sha1);

    // A dump that stopped early may still name the right disc, but the game's files
    // past its end are gone: it must not take the place of a whole one.
    if (!raw_image_whole_at(tmp, size, shortfall)) {
        dst.close();
        std::remove(tmp.c_str());
        say(job, "The image is cut short%s. Dump the whole disc again.", shortfall.c_str());
        return kJobFailed;
    }

    if (job->sha1 == a.expected[0]) {
        job->disc = 1;
        job->verified = 1;
    } else if (job->sha1 == a.expected[1]) {
        job->disc = 2;
        job->verified = 1;
    } else {
        job->disc = disc_identify(tmp.c_str());
        job->verified = 0;
        if (job->disc == 0) {
            dst.close();
            std::remove(tmp.c_str());
            say(job, "This isn't a Quorvane disc");
            return kJobFailed;
        }
    }

    // The rename replaces the old image in one step: until it succeeds the earlier image
    // stays as it was. The copy reaches the disk only now, once it is known to be kept.
    char target[kDiscPathSize + 16];
    if (!path_format(target, sizeof target, "%sdisc%d.bin", a.folder, job->disc)) {
        dst.close();
        std::remove(tmp.c_str());
        say(job, "Can't save %s", target[0] ? target : a.folder);
        return kJobFailed;
    }
    if (!replace_durably(dst.release(), tmp, target)) {
        say(job, "Can't save %s", target);
        return kJobFailed;
    }
    if (job->verified)
        say(job, "Disc %d imported (verified retail dump)", job->disc);
    else
        say(job, "Disc %d imported (unverified dump: it may be modified or a different release)", job->disc);
    job->progress.store(1.f, std::memory_order_relaxed);
    return kJobDone;
}

int import_thread(void* data)
{
    std::unique_ptr<ImportArgs> args(static_cast<ImportArgs*>(data));
    ImportJob* job = args->job;
    const JobState state = run_import(job, *args);
    args.reset();
    job->state.store(state, std::memory_order_release);
    return 0;
}

void fail_at_start(ImportJob* job, const char* fmt, const char* detail)
{
    say(job, fmt, detail);
    job->state.store(kJobFailed, std::memory_order_release);
}

} // namespace

void disc_import_set_expected_digests(const char* disc1, const char* disc2)
{
    g_expected[0] = normalise_digest(disc1);
    g_expected[1] = normalise_digest(disc2);
}

void import_job_reset(ImportJob* job)
{
    job->progress.store(0.f, std::memory_order_relaxed);
    job->disc = 0;
    job->verified = 0;
    std::memset(job->sha1, 0, sizeof job->sha1);
    job->message.clear();
    job->stop.store(false, std::memory_order_relaxed);
    job->state.store(kJobIdle, std::memory_order_release);
}

void disc_import_start(ImportJob* job, const char* chosen_path, const char* folder)
{
    import_job_reset(job);
    job->state.store(kJobRunning, std::memory_order_release);

    auto args = std::make_unique<ImportArgs>();
    args->job = job;
    if (!path_format(args->path, sizeof args->path, "%s", chosen_path ? chosen_path : "")) {
        fail_at_start(job, "The path of %s is too long", "the chosen file");
        return;
    }
    if (!path_format(args->folder, sizeof args->folder, "%s", folder ? folder : "")) {
        fail_at_start(job, "Can't write to %s", "the data folder (its path is too long)");
        return;
    }
    args->expected[0] = g_expected[0];
    args->expected[1] = g_expected[1];

    SDL_Thread* thread = SDL_CreateThread(import_thread, "disc import", args.get());
    if (!thread) {
        fail_at_start(job, "Can't start the import: %s", SDL_GetError());
        return;
    }
    args.release(); // the worker owns and frees it
    SDL_DetachThread(thread);
}
