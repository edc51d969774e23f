// Downloading a fan subtitle pack: curl fetches the archive, what a pack may keep of it
// is written again as an archive of our own, tar unpacks that one, and its folder
// becomes the pack.
#include "port/launcher/sub_jobs.h"

#include "port/packs/packs.h"
#include "port/launcher/tar_repack.h"
#include "port/launcher/tool_run.h"
#include "base/beneath.h"
#include "base/fd_io.h"
#include "base/owned_file.h"
#include "port/packs/pack_keep.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Ending {
    JobState state;
    std::string message;
    bool work_stays = false; // the working folder could not be removed, and the message says so
};

Ending missing_tool(const char* tool)
{
    return {kJobFailed,
            std::string("This needs the system's ") + tool +
                " (built into macOS and Windows 10+; on Linux install it with the package manager)."};
}

int run_curl(const std::string& curl, const std::string& url, const std::string& archive);

// https only, and a local file for tests; a redirect may only lead to https. While curl
// runs, the archive's growing size is published as the job's progress.
int fetch(SubJob* job, const std::string& curl, const std::string& url, const std::string& archive)
{
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread watcher([&] {
        std::unique_lock lock(m);
        while (!cv.wait_for(lock, std::chrono::milliseconds(250), [&] { return done; })) {
            std::error_code ec;
            const uintmax_t size = fs::file_size(archive, ec);
            if (!ec)
                job->received.store(int64_t(size));
        }
    });
    const int result = run_curl(curl, url, archive);
    {
        std::lock_guard lock(m);
        done = true;
    }
    cv.notify_one();
    watcher.join();
    job->received.store(-1);
    return result;
}

int run_curl(const std::string& curl, const std::string& url, const std::string& archive)
{
    // curl's own words would land on the terminal, unseen by a player in the launcher: its
    // code becomes the job's message instead.
    return tool_run({curl, "-fsL", "--retry", "2", "--proto", "=https,file", "--proto-redir", "=https",
                     "--connect-timeout", "30", "--max-time", std::to_string(kDownloadSeconds), "--max-filesize",
                     std::to_string(kDownloadMaxBytes), "-o", archive, "--", url},
                    nullptr, true);
}

// What curl's exit code means to a player (curl's manual lists the codes).
std::string download_failure(int code)
{
    const char* const check = " Check the internet connection.";
    switch (code) {
    case 6: return std::string("Download failed: the server's name is unknown.") + check;
    case 7: return std::string("Download failed: the server can't be reached.") + check;
    case 28: return std::string("Download failed: it took too long.") + check;
    case 22: return "Download failed: the server has no such file.";
    case 35:
    case 60: return "Download failed: the server's secure connection was refused.";
    case 63: return "Download failed: the file is larger than a subtitle pack may be.";
    default: return "Download failed (curl's code " + std::to_string(code) + ")." + check;
    }
}

bool archive_arrived(const std::string& archive)
{
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(archive, ec);
    if (ec || !fs::is_regular_file(st))
        return false;
    const auto size = fs::file_size(archive, ec);
    return !ec && size <= uintmax_t(kDownloadMaxBytes);
}

std::string too_large(const PackBounds& bounds)
{
    return "The download unpacks to more than a subtitle pack may hold (" + pack_bounds_text(bounds) + ").";
}

// The last folder of the unpacked archive in directory order (links are gone by now).
std::string top_folder(const std::string& dir)
{
    std::string found;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        if (fs::is_directory(it->symlink_status(sec)))
            found = it->path().string();
    }
    return found;
}

Ending download(SubJob* job, const SubSource& source, const std::string& work)
{
    const std::string curl = tool_find("curl"), tar = tool_find("tar");
    if (curl.empty())
        return missing_tool("curl");
    if (tar.empty())
        return missing_tool("tar");
    std::error_code ec;
    std::string why;
    if (!pack_tree_remove(work, why))
        return {kJobFailed, "Can't create " + work + ": " + why, true};
    fs::create_directories(work, ec);
    if (ec)
        return {kJobFailed, "Can't create " + work + ": " + ec.message()};

    const std::string archive = work + "/subs.tar.gz";
    const int fetched = fetch(job, curl, source.url, archive);
    if (fetched != 0)
        return {kJobFailed, download_failure(fetched)};
    if (!archive_arrived(archive))
        return {kJobFailed, "Download failed: what arrived is no archive a pack may be."};
    const PackBounds bounds = pack_bounds;
    PackKeepReport kept;
    if (!sub_archive_unpack(archive, work, kUnpackMaxBytes, bounds, kept))
        return {kJobFailed, kept.over ? too_large(bounds) : "Couldn't unpack the download."};
    fs::remove(archive, ec);

    // The pack records where it came from, whatever the archive put at pack.txt or its
    // temporary's name: a later download knows it by that record alone.
    const std::string pack = top_folder(work);
    std::string error;
    if (!pack.empty() &&
        !(pack_tree_remove(pack + "/pack.txt", error) && pack_tree_remove(pack + "/pack.txt.tmp", error)))
        return {kJobFailed, "Couldn't install the subtitles: " + error};
    const int count = pack.empty() ? 0 : count_subtitle_files(pack);
    if (count == 0)
        return {kJobFailed, "The download has no subtitle files."};
    const std::string comment = std::string("Downloaded from ") + source.url;
    if (!pack_txt_write(pack, source.label, comment))
        return {kJobFailed, "Couldn't install the subtitles: its pack.txt can't be written."};
    // Only an earlier download of this source, as it left it, is replaced; a pack the
    // player made or changed under that name stays, and this one goes beside it.
    const std::string installed = pack_install_over(pack, source.id, pack_txt_text(source.label, comment), error);
    if (installed.empty())
        return {kJobFailed, "Couldn't install the subtitles: " + error};
    job->id = installed;
    const std::string as = installed == source.id ? "" : ", as \"" + installed + "\"";
    return {kJobDone,
            std::to_string(count) + " subtitle files installed: " + source.label + as + "." +
                sub_kept_beside_text(source.id, installed) + kept.summary()};
}

} // namespace

// Tar unpacks only an archive written here, of what was counted: see tar_repack.h. It is
// handed over as an open file whose name is gone, so no member it unpacks can take its
// place.
bool sub_archive_unpack(const std::string& archive, const std::string& folder, uint64_t max_bytes,
                        const PackBounds& bounds, PackKeepReport& report)
{
    const std::string tar = tool_find("tar");
    const VorlFd dir(vorl_open_folder(folder));
    if (tar.empty() || dir.get() < 0)
        return false;
    std::string temp;
    const VorlFd out(vorl_temp_open_at(dir.get(), &temp));
    if (out.get() < 0)
        return false;
    const VorlFd in(::openat(dir.get(), temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    ::unlinkat(dir.get(), temp.c_str(), 0);
    if (in.get() < 0 || tar_repack(archive, out.get(), max_bytes, bounds, report) != RepackEnd::kWhole)
        return false;
    return tool_run({tar, "-xf", "-", "-C", folder, "--no-same-owner", "--no-same-permissions"}, nullptr, true,
                    in.get()) == 0;
}

std::string sub_job_progress_text(const SubJob& job)
{
    const int64_t bytes = job.received.load();
    if (bytes <= 0)
        return "Working...";
    char text[64];
    if (bytes < (int64_t(1) << 20))
        std::snprintf(text, sizeof text, "Downloading: %lld KiB received", (long long)(bytes >> 10));
    else
        std::snprintf(text, sizeof text, "Downloading: %.1f MiB received", double(bytes) / double(1 << 20));
    return text;
}

void sub_download_run(SubJob* job, const SubSource& source, const std::string& lang)
{
    const std::string work = lang + "/" + vorl_own_work_name(kDownloadWork);
    Ending end;
    try {
        end = download(job, source, work);
    } catch (const std::exception& e) {
        end = {kJobFailed, std::string("Couldn't install the subtitles: ") + e.what()};
    }
    // Whatever the archive held, its folders open to their owner: nothing of it stays.
    std::string why;
    if (!end.work_stays && !pack_tree_remove(work, why))
        end.message += " Couldn't remove " + work + ": " + why;
    job->message = end.message;
    job->state.exchange(end.state);
}
