#pragma once

// The launcher's background pack jobs: downloading a fan subtitle pack and importing a
// folder of subtitle files as a text pack. One job runs at a time on a detached worker
// thread; the launcher polls the job record every frame.

#include <atomic>
#include <cstdint>
#include <string>

#include "base/job_state.h"
#include "port/packs/pack_keep.h"

// The one pack job. The worker writes message (and id) first and publishes them with an
// atomic exchange of state; the main thread reads them only after seeing kJobDone or
// kJobFailed, then stores kJobIdle. The record is never destroyed, so a worker still running when the program
// ends never writes into freed memory.
struct SubJob {
    std::atomic<JobState> state {kJobIdle};
    std::string message; // the result, or the reason of the failure
    std::string id; // the pack the job installs
    // While a download runs: the bytes of the archive received so far; -1 before the
    // transfer starts and once it has ended. Written by the worker, read every frame.
    std::atomic<int64_t> received {-1};
};

// One downloadable subtitle pack: five constant texts.
struct SubSource {
    const char* button; // caption of the launcher's button
    const char* id; // the text pack the download installs
    const char* label; // written into the pack's pack.txt
    const char* url; // a gzip-compressed tar archive (https; file:// in tests)
    const char* credit; // shown beside the button
};

// The built-in sources.
extern const SubSource kSubSources[];
extern const int kSubSourceCount;

// The launcher's job record, made on first use and kept for the rest of the run.
SubJob* sub_job();

// Mark the job running and start the download or the folder import on a detached thread.
// Only while the job is not running; call on the main thread after data_dir().
void sub_download_start(SubJob* job, const SubSource& source);
void sub_import_folder_start(SubJob* job, const std::string& folder);

// The job bodies (the threads run these; tests may call them directly). lang is the text
// pack folder (lang_dir()). Each ends with state 2 or 3 and its message.
void sub_download_run(SubJob* job, const SubSource& source, const std::string& lang);
void sub_import_folder_run(SubJob* job, const std::string& folder, const std::string& lang);

// What a job's message adds when the pack went in as `installed` beside a pack `id` it
// kept: " A pack "ID" was there already and is kept as it was.", or nothing.
std::string sub_kept_beside_text(const std::string& id, const std::string& installed);

// "Downloading: N KiB received" (or MiB) for the launcher, or "Working..." before any byte
// came and for other jobs.
std::string sub_job_progress_text(const SubJob& job);

// Caps on the download: the whole transfer, and the archive's size.
inline constexpr int kDownloadSeconds = 600;
inline constexpr long long kDownloadMaxBytes = 256ll << 20;
// What the archive may unpack to: its tar stream, all files and headers together.
inline constexpr uint64_t kUnpackMaxBytes = uint64_t(256) << 20;

// Unpacks a gzip-compressed tar archive into folder: what a pack may keep of it (its
// regular files within the bounds and the folders above them, tar_repack.h) is written as
// a plain tar archive, which the system's tar unpacks. True when the whole archive was
// read and tar unpacked what it kept; the report names what was passed over, and has
// `over` set when the archive holds more than `bounds` allow (then nothing was unpacked).
// What tar wrote stays for the caller to remove.
bool sub_archive_unpack(const std::string& archive, const std::string& folder, uint64_t max_bytes,
                        const PackBounds& bounds, PackKeepReport& report);

// True when path a lies inside folder b or is b, component by component, after both are
// made weakly canonical (existing parts resolved through links).
bool path_is_inside(const std::string& a, const std::string& b);

// The pack id a folder import derives from the folder's last component (empty when the
// path ends in '/'): letters, digits, '-' and '_' kept, blanks and dots as '-', at most
// 40 characters, no trailing '-', "subtitles" when nothing is left, "-subs" after a bare
// "ja" or "JA".
std::string sub_import_pack_id(const std::string& folder);
